#pragma once
// The brand colours and the handful of standard named colours the views use (the green of a
// local terminal, the orange of an ended session). Light and dark follow the palette in use.

#include <QColor>
#include <QPalette>

namespace kol::Brand {

// Highlight colour of the whole interface: the selected tab's outline, insertion marks, badges.
QColor accent(const QPalette& palette);
QColor accent(); // for the application's palette

QColor deep();
QColor deeper();
QColor leafLight();
QColor leaf();
QColor leafDark();
QColor stem();

// True when the palette draws light text on a dark window.
bool isDark(const QPalette& palette);

} // namespace kol::Brand

namespace kol::StandardColour {

QColor green();
QColor cyan();
QColor orange();
QColor red();
QColor yellow();
QColor blue();
QColor gray();
QColor purple();
QColor brown();
QColor teal();
QColor indigo();
QColor mint();

} // namespace kol::StandardColour
