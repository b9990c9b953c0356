#pragma once
// What every reader of another tool's session file returns: sessions not yet validated nor
// stored, the folders to create, the names of entries left out and French remarks.

#include "model/Session.h"

#include <QList>
#include <QStringList>

namespace kol {

struct SessionImportResult {
    QList<Session> sessions;  // in file order, each with a fresh id
    QStringList folders;      // folder paths to create, in order of appearance (repeats allowed)
    QStringList skipped;      // names of entries recognised but not imported
    QStringList warnings;     // one per problem, beginning with the session's name and " : "

    friend bool operator==(const SessionImportResult&, const SessionImportResult&) = default;
};

} // namespace kol
