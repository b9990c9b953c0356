#pragma once
// Join links, "kolvenmark://rejoindre/<code>": the link an invited person opens with the
// application. Only the invitation code is taken from it.

#include <QString>
#include <QUrl>
#include <optional>

namespace kol::TeamJoinLink {

// The invitation code of a join link as "XXXX-XXXX" (upper case, hyphen after the fourth symbol);
// nothing when the URL is not a join link (scheme and host compared without case; no user part, no
// port; exactly one non-empty path piece, read fully decoded) or its code does not read as an
// invitation code. Query and fragment are not looked at.
std::optional<QString> code(const QUrl& url);

// An 8-symbol code as "XXXX-XXXX": the first four symbols, "-", the rest.
QString grouped(const QString& code);

} // namespace kol::TeamJoinLink
