#pragma once
// What one pass did, for the controller and the settings page: counts, the problems with files in
// the box, the devices seen, and the received items that were refused or held.

#include "relay/SyncIssue.h"
#include "sync/SyncMerge.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace kol {

struct SyncDeviceSummary {
    QString id;
    QString name;
    QString platform;
    QString app;
    uint64_t counter = 0;
    QDateTime written;
    bool isThisDevice = false;

    bool operator==(const SyncDeviceSummary&) const = default;
};

struct SyncReport {
    int applied = 0;  // received live versions applied here, held ones included
    int removed = 0;  // received deletions applied here
    bool published = false;
    std::vector<SyncMerge::Conflict> conflicts;
    std::vector<SyncIssue> issues;
    std::vector<SyncDeviceSummary> devices; // this device first, then the others by name
    int pendingDeletions = 0;               // received deletions held back
    int deletionsInDay = 0;                 // when some are held: those and the day's others together
    QStringList heldDeletionNames;          // their names here, sorted
    QStringList heldDeletionIDs;            // their item ids, sorted: what a confirmation covers
    bool backupFailed = false;
    QStringList rejected; // one French line per refused item
    int proposedHostKeys = 0;
    QStringList hostKeyMismatches;
    // Kinds left out of this pass because their store could not be read whole: nothing of them
    // was sent or applied.
    bool sessionsUnread = false;
    bool credentialsUnread = false;
    // This computer had dated some of its data more than a day after the time its clock gives now:
    // its clock is off, or was when it wrote them. The pass dated them again.
    bool clockAhead = false;
    // A device whose file the relay received after this one's while it was dated more than a day
    // earlier: its clock or this one is off.
    std::optional<QString> clockDiffersFrom;

    bool operator==(const SyncReport&) const = default;
};

} // namespace kol
