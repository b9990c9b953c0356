#pragma once
// Turns every known version of every item into one winner per item id, the same on every device:
// each choice is made by fixed orders and tie-breaks, never by the order in which files were read.
// Losing live versions of the copied types survive as conflict copies under derived ids.

#include "crypto/SyncDocument.h"

#include <QString>
#include <map>
#include <optional>
#include <vector>

namespace kol::SyncMerge {

// An item on which different live versions competed at the same time.
struct Conflict {
    QString itemID;
    std::optional<QString> copyID; // the last copy made for it; absent for types not copied

    bool operator==(const Conflict&) const = default;
};

struct Result {
    std::map<QString, SyncItem> items; // winner per id, tombstones and kept copies included
    std::vector<Conflict> conflicts;   // ordered by item id

    bool operator==(const Result&) const = default;
};

// Takes the versions by value: the winners move into the result instead of being copied.
Result merge(std::vector<SyncItem> versions);
// The copy of a losing live version: a derived id, "(conflit)" added to its name, counter 0.
SyncItem conflictCopy(const SyncItem& version);
// A lower-case UUID text from SHA-256 of "kolvenmark-sync/id/<kind>/<name>", alike on every device.
QString derivedID(const QString& kind, const QString& name);

} // namespace kol::SyncMerge
