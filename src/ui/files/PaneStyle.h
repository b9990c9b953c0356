/*
 * Builds the fonts from the application's current font or the system's fixed-width one, and the
 * grey from a palette the caller passes in. The three signal colours are constants and do not
 * adapt to a dark theme.
 */
#pragma once
// Type sizes and colours shared by the browser pane's views.

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QPalette>

namespace kol::PaneStyle {

inline QFont font(int pixels, bool bold = false)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}
inline QFont largeTitle() { return font(28); }
inline QFont headline() { return font(14, true); }
inline QFont callout() { return font(13); }
inline QFont caption(bool bold = false) { return font(12, bold); }
inline QFont caption2() { return font(11); }
inline QFont monospaced(int pixels = 12)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(pixels);
    return f;
}

inline QColor secondary(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }
inline QColor orange() { return QColor(0xE6, 0x8A, 0x00); }
inline QColor red() { return QColor(0xD7, 0x3A, 0x2F); }
inline QColor green() { return QColor(0x2E, 0xA0, 0x43); }

// Labels draw with WindowText, text fields with Text and buttons with ButtonText, so setting all
// three lets one call serve these kinds of widget. The colour is stored as a value: one taken from
// a palette stays as it was when the theme changes.
inline void setColour(QWidget* widget, const QColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    p.setColor(QPalette::ButtonText, colour);
    widget->setPalette(p);
}

// A label for outside text: never rich text.
inline QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace kol::PaneStyle
