#include "ui/brand/Brand.h"

#include <QGuiApplication>

namespace kol::Brand {

bool isDark(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor accent(const QPalette& palette)
{
    return isDark(palette) ? QColor(95, 184, 156) : QColor(47, 138, 114);
}

QColor accent() { return accent(QGuiApplication::palette()); }

QColor deep() { return QColor(15, 43, 38); }
QColor deeper() { return QColor(8, 28, 24); }
QColor leafLight() { return QColor(194, 222, 207); }
QColor leaf() { return QColor(156, 200, 179); }
QColor leafDark() { return QColor(111, 165, 145); }
QColor stem() { return QColor(217, 166, 140); }

} // namespace kol::Brand

namespace kol::StandardColour {

// The system's standard colours, light appearance; they read well on dark windows too.
QColor green() { return QColor(0x34, 0xC7, 0x59); }
QColor cyan() { return QColor(0x32, 0xAD, 0xE6); }
QColor orange() { return QColor(0xFF, 0x95, 0x00); }
QColor red() { return QColor(0xFF, 0x3B, 0x30); }
QColor yellow() { return QColor(0xFF, 0xCC, 0x00); }
QColor blue() { return QColor(0x00, 0x7A, 0xFF); }
QColor gray() { return QColor(0x8E, 0x8E, 0x93); }
QColor purple() { return QColor(0xAF, 0x52, 0xDE); }
QColor brown() { return QColor(0xA2, 0x84, 0x5E); }
QColor teal() { return QColor(0x30, 0xB0, 0xC7); }
QColor indigo() { return QColor(0x58, 0x56, 0xD6); }
QColor mint() { return QColor(0x00, 0xC7, 0xBE); }

} // namespace kol::StandardColour
