#pragma once
// Servers that refuse an ssh connection before any authentication (a limit of simultaneous
// connections, a temporary block of the client's address, something that is not an SSH server):
// ssh's terse "kex_exchange_identification:" report read back and explained in French.

#include <QString>
#include <optional>

namespace kol {

struct ServerRefusal {
    enum class Kind {
        banner,         // the server sent lines that are not an SSH identification, then closed
        notSSH,         // ssh gave another reason; the text is that reason
        penalty,        // OpenSSH's penalty notice: the address is blocked for a while
        closedSilently, // closed or reset without a word
    };
    Kind kind = Kind::closedSilently;
    QString text; // banner, notSSH: cleaned, at most 300 characters

    bool operator==(const ServerRefusal&) const = default;
};

namespace ServerRefusalOutput {

inline constexpr auto penaltyText = "Not allowed at this time";
inline constexpr int maxTextLength = 300;
// Text longer than this is read only up to this size: a refusal comes first in the output.
inline constexpr qsizetype maxParsedLength = 1 << 20;

// The refusal that ssh reported in its output, or nothing.
std::optional<ServerRefusal> parse(const QString& output);
// The explanation shown in the tab's banner.
QString message(const ServerRefusal& refusal);

// Makes text that came from a server safe to show on one line: terminal escape and control
// sequences (ESC or a C1 control, with their parameters and strings) are skipped whole; tab, line
// feed, carriage return and the Unicode line and paragraph separators become spaces; other control
// and format characters and the directional marks are dropped; private-use and unassigned
// characters become spaces; white space is folded to single spaces with none at either end. A
// result longer than maxLength characters is cut to maxLength - 1 characters followed by "…".
QString clean(const QString& text, int maxLength);

} // namespace ServerRefusalOutput

} // namespace kol
