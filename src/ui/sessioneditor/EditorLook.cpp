/*
 * Small helpers that give the session editor's views one look; the widgets they make belong to the
 * parent passed in.
 */
#include "ui/sessioneditor/EditorLook.h"

#include "ui/brand/Brand.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace kol::EditorLook {

QColor accent(const QWidget* widget)
{
    // A null widget is accepted and falls back to a default palette.
    return Brand::accent(widget ? widget->palette() : QPalette());
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    // Relative to the label's own font: 10 pt becomes 8.5 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace kol::EditorLook
