#pragma once
// The pure rules a remote file browser pane uses to sort its listing and plan its transfers.

#include "files/SFTPWire.h"
#include "platform/Error.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace kol {

// A name already taken in a remote folder, met by a rename, a move or a new entry.
class TransferConflict : public Error {
public:
    TransferConflict(const QString& name, const QString& directory);
    const QString& name() const { return name_; }
    const QString& directory() const { return directory_; }

private:
    QString name_;
    QString directory_;
};

namespace BrowserRules {

// A folder, or a link to one; an entry without permissions is not a folder.
bool isFolder(const SFTPEntry& entry);

// Folders (and links to folders) first, then names in French natural order: case-insensitive,
// digits compared as numbers.
bool order(const SFTPEntry& a, const SFTPEntry& b);
// Sorts a listing by `order`, stably (entries that compare equal keep the server's order).
// Long listings are sorted with precomputed collation keys.
void sortEntries(std::vector<SFTPEntry>& entries);

struct LocalPlan {
    int64_t files = 0;
    uint64_t bytes = 0;
    bool operator==(const LocalPlan&) const = default;
};
// What an upload of these local items will send: regular files and their bytes, folders walked
// (hidden files included, links inside not followed), missing items skipped.
LocalPlan localPlan(const QStringList& paths);

// Whether moving or copying the named entries of `source` into `target` makes sense: not into
// the same folder, not into one of the entries, nor below one.
bool canTransfer(const QStringList& names, const QString& source, const QString& target);

// The name of a copy made in the same folder: "rapport copie.txt", then "rapport copie 2.txt"…
QString copyName(const QString& name, const QSet<QString>& taken);

} // namespace BrowserRules

} // namespace kol
