#pragma once
// Makes a link printed by a remote program honest to show before it is opened: invisible and
// look-alike characters become visible code points, and a very long link is shortened in the
// middle while its scheme, host and end stay whole.

#include <QString>

namespace kol::TerminalLinkDisplay {

inline constexpr int maxShown = 300;

QString makeVisible(const QString& text);
QString shown(const QString& link);
// Length in user-perceived characters.
int characterCount(const QString& text);

} // namespace kol::TerminalLinkDisplay
