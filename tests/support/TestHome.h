#pragma once
#include <QString>

namespace kol::test {

// Points HOME, the XDG user folders, XDG_RUNTIME_DIR and TMPDIR at folders (0700) below `root`, so
// no test reads or writes the real account; the system search paths stay on the system folders,
// where icons and fonts live, and the desktop session's names are cleared.
void pointUserFoldersAt(const QString& root);

} // namespace kol::test
