/*
 * Recolours the label through the widget's own palette, in the active and inactive groups alone;
 * the disabled group stays untouched.
 */
#include "ui/brand/DestructiveButton.h"

#include <QPalette>
#include <QWidget>

namespace kol::Brand {

void markDestructive(QWidget* button)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, destructive());
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, destructive());
    button->setPalette(palette);
}

} // namespace kol::Brand
