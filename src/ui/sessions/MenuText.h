#pragma once
// A name shown as a menu entry: "&" would mark the next letter as the entry's shortcut, so it is
// doubled and the name reads as typed.

#include <QString>

namespace kol {

inline QString menuText(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

} // namespace kol
