/*
 * Builds the widgets a sync sheet is made of; the caller places them in the column that frame
 * returns and connects the buttons, as no signal is connected here. The parent passed in owns each
 * widget. Relative font sizes and the secondary colour are worked out from the font and palette
 * the widget has at that moment, so the order and number of such calls matter.
 */
#include "ui/sync/SyncSheetParts.h"

#include "ui/brand/Brand.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kol::SyncSheetParts {

QVBoxLayout* frame(QDialog* sheet, int width, int padding, int spacing)
{
    sheet->setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    // The width is fixed, the height follows the step shown: the layout sizes the sheet, and the
    // strut holds the content at its width.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The strut is a minimum for the content alone, since the layout adds the margins: 540 wide
    // with 22 of padding gives 496, and 496 + 44 is 540 again. A child that needs more widens the
    // sheet.
    column->addStrut(width - 2 * padding);
    return column;
}

QLabel* title(const QString& text, QWidget* parent, const QString& name)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    // A font sized in pixels reports a point size of -1; 10 then stands in for it and the title
    // gets 13.5.
    font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10) * 1.35);
    font.setBold(true);
    label->setFont(font);
    label->setAccessibleName(text);
    return label;
}

QLabel* text(const QString& text, QWidget* parent, const QString& name, bool secondaryColour)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    // secondary reads the label's current text colour, so this suits a fresh label; a second pass
    // would fade it further.
    if (secondaryColour)
        setColour(label, secondary(label));
    return label;
}

void callout(QWidget* widget)
{
    QFont font = widget->font();
    font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10) * 0.92);
    widget->setFont(font);
}

void setColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    // Given no colour group, setColor sets all of them, so the widget keeps this colour when
    // inactive or disabled.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QColor secondary(const QWidget* widget)
{
    // Opaque: a printer takes anything translucent, and what is drawn over it, as a picture.
    const QColor text = widget->palette().color(QPalette::WindowText);
    const QColor ground = widget->palette().color(QPalette::Window);
    // 60 % text colour and 40 % ground, rounded by the added 0.5: black on white gives 255 * 0.4 +
    // 0.5 = 102.5, cut to 102 per channel.
    const auto mix = [](int a, int b) { return int(a * 0.6 + b * 0.4 + 0.5); };
    return QColor(mix(text.red(), ground.red()), mix(text.green(), ground.green()), mix(text.blue(), ground.blue()));
}

QColor red() { return QColor(0xD7, 0x26, 0x26); }
QColor orange() { return QColor(0xE6, 0x7E, 0x22); }

QLabel* errorLine(QWidget* parent, const QString& name)
{
    QLabel* line = text(QString(), parent, name);
    callout(line);
    setColour(line, red());
    line->hide();
    return line;
}

void showError(QLabel* line, const std::optional<QString>& error)
{
    line->setText(error.value_or(QString()));
    line->setAccessibleName(error.value_or(QString()));
    // Visibility follows the presence of a value, not its length: an empty string still shows the
    // line.
    line->setVisible(error.has_value());
}

QWidget* busyRow(const QString& label, QWidget* parent, const QString& name)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* spinner = new QProgressBar(row);
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 10);
    spinner->setAccessibleName(label);
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    QLabel* words = text(label, row, name + QStringLiteral("Text"), true);
    // text turned wrapping on; here the words stay on one line beside the bar.
    words->setWordWrap(false);
    layout->addWidget(words, 0, Qt::AlignVCenter);
    return row;
}

QPushButton* cancelButton(QWidget* parent)
{
    auto* button = new QPushButton(QObject::tr("Annuler"), parent);
    button->setObjectName(QStringLiteral("cancel"));
    // A push button in a dialog is auto-default from the start, and would take Return while it has
    // the focus.
    button->setAutoDefault(false);
    return button;
}

QPushButton* mainButton(const QString& label, QWidget* parent, const QString& name)
{
    auto* button = new QPushButton(label, parent);
    button->setObjectName(name);
    button->setDefault(true);
    button->setAutoDefault(true);
    // Accent colours while it can be pressed; a disabled one keeps the style's greyed look.
    QPalette palette = button->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, Brand::accent(palette));
        palette.setColor(group, QPalette::ButtonText, Qt::white);
    }
    button->setPalette(palette);
    return button;
}

} // namespace kol::SyncSheetParts
