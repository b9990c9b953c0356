#pragma once
#include <QString>

namespace kol::ServerRefusalOutput {

// Makes text that came from a server safe to show on one line: terminal escape and control
// sequences (ESC or a C1 control, with their parameters and strings) are skipped whole; tab, line
// feed, carriage return and the Unicode line and paragraph separators become spaces; other control
// and format characters and the directional marks are dropped; private-use and unassigned
// characters become spaces; white space is folded to single spaces with none at either end. A
// result longer than maxLength characters is cut to maxLength - 1 characters followed by "…".
QString clean(const QString& text, int maxLength);

} // namespace kol::ServerRefusalOutput
