#pragma once
// The small pieces of the quick-connect syntax shared by the address field of the application
// and the command palette: "[address]:port" for IPv6 and a leading "ssh://"-like scheme.

#include "model/SessionType.h"

#include <QString>
#include <optional>

namespace kol::QuickConnectSyntax {

struct Bracketed {
    QString address;
    std::optional<qint64> port;
    bool operator==(const Bracketed&) const = default;
};

// "[address]" or "[address]:port" (decimal digits); none for anything else, an empty address included.
std::optional<Bracketed> bracketed(const QString& text);

// A leading "<type>://" whose type (lower-cased) is a session type other than shell and browser is
// removed, with every trailing "/"; the type is taken from it unless one was already given. Any
// other text is left as it is.
void stripScheme(QString& text, SessionType& type, bool& typed);

} // namespace kol::QuickConnectSyntax
