#pragma once
// The name of a numbered copy: the one rule for every copy put beside a name already taken, whether
// uploaded, downloaded, dragged out or a release saved into the user's folder. The number goes
// before the extension, and a compressed tar archive's double extension stays whole:
// "report (1).pdf", "archive (1).tar.gz", "README (1)", ".bashrc (1)", "a. (1)".

#include <QSet>
#include <QString>

namespace kol::NumberedName {

// `name` with " (<number>)" before its extension.
QString with(const QString& name, int number);
// The first of `name` numbered from `from` upwards that is not in `avoiding`.
QString firstFree(const QString& name, const QSet<QString>& avoiding, int from = 1);

} // namespace kol::NumberedName
