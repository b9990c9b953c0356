#pragma once
// The texts of the application's alerts: a title and an explanation, both plain text (outside
// text is never read as markup), in a box wide enough for the title to stay whole.

#include <QString>

class QMessageBox;

namespace kol::AlertBox {

// The narrowest an alert is drawn: a short explanation would otherwise make a box so narrow that
// the desktop cuts the title in its title bar.
inline constexpr int minimumWidth = 380;

// Sets the title (window title and first line) and the explanation, and widens the box to
// minimumWidth, or to its title in full when that is wider.
void setTexts(QMessageBox& box, const QString& title, const QString& informative);
// The width the box is given at least for `title`.
int widthFor(const QMessageBox& box, const QString& title);

} // namespace kol::AlertBox
