// The middle of a pass: what changed here since the last pass (against the ledger), the merge with
// what the other devices sent, the safety nets before anything local changes, the apply, and the
// ledger of what is now in step.
#include "sync/SyncEngine.h"

#include "credentials/CredentialStore.h"
#include "model/Json.h"
#include "model/SessionStore.h"
#include "sync/SyncBackup.h"
#include "sync/SyncMerge.h"

#include <QSet>
#include <algorithm>
#include <set>

namespace kol {

namespace {

const QSet<QString>& deletableTypes()
{
    static const QSet<QString> types = {SyncItemType::session, SyncItemType::folder, SyncItemType::credential,
                                        SyncItemType::macro, SyncItemType::tunnel};
    return types;
}

// Item types whose ids are random, not derived from a name or path that two computers may make alike.
const QSet<QString>& uniqueIDTypes()
{
    static const QSet<QString> types = {SyncItemType::session, SyncItemType::credential, SyncItemType::macro,
                                        SyncItemType::tunnel};
    return types;
}

std::optional<QUuid> credentialID(const QString& id)
{
    return json::parseUuid(id);
}

int64_t after(int64_t nowMs, int64_t previous)
{
    const int64_t next = previous == INT64_MAX ? INT64_MAX : previous + 1;
    return std::max(nowMs, next);
}

SyncItem version(const QString& id, const SyncLedgerEntry& entry, bool deleted, std::optional<JSONValue> data)
{
    return SyncItem{id, entry.type, entry.modified, entry.counter, entry.device, deleted, std::move(data)};
}

// What the user calls a local item: its name, a folder's path.
QString localName(const SyncLocalEntry& entry)
{
    for (const char* key : {"name", "path"})
        if (const JSONValue* value = entry.data.member(key); value && value->string() && !value->string()->empty())
            return QString::fromStdString(*value->string());
    return entry.type;
}

// Both sides moved on from the version the ledger records as last shared: the local item changed
// since (its hash differs, which the caller has checked) and the newest received version is a
// later live one with other content.
bool concurrentEdit(const SyncLedgerEntry* ledger, const SyncItem* remote, const SyncLocalEntry& entry)
{
    return ledger && !ledger->deleted && ledger->hash && remote && !remote->deleted && remote->type == entry.type
        && remote->modified > ledger->modified && remote->data && !(*remote->data == entry.data);
}


// The device that wrote `device`'s file had not taken in `version` (of another device) yet.
bool unaware(const SyncEngine::Knowledge& knowledge, const QString& device, const SyncItem& version)
{
    const auto seen = knowledge.find(device);
    if (seen == knowledge.end())
        return false; // nothing known of that device's view: the later version wins as always
    const auto taken = seen->second.find(version.device);
    return (taken == seen->second.end() ? 0 : taken->second) < version.counter;
}

// Changed here since the version the ledger records as last shared, while another device, not
// having seen this change, deleted that version: the deletion was of what this computer had before.
bool editAgainstUnseenDeletion(const SyncLedgerEntry* ledger, const SyncItem* remote)
{
    return ledger && !ledger->deleted && remote && remote->deleted && remote->modified > ledger->modified;
}

using Versions = std::set<std::pair<QString, int64_t>>; // (device, modified) of one item's versions

struct UnawareCopy {
    QString itemID;
    SyncItem copy;
};

// For each item of the copied types: every received live version that the newest one would erase
// although neither device had heard of the other's version when it wrote its own.
std::vector<UnawareCopy> copiesOfUnawareLosers(const std::vector<SyncItem>& received,
                                               const SyncEngine::Knowledge& knowledge)
{
    std::map<QString, std::map<QString, const SyncItem*>> newestByDevice; // item id → device → version
    for (const SyncItem& version : received) {
        if (version.deleted || !version.data || !SyncItemType::copiedOnConflict().contains(version.type))
            continue;
        const SyncItem*& slot = newestByDevice[version.id][version.device];
        if (!slot || version.modified > slot->modified)
            slot = &version;
    }
    std::vector<UnawareCopy> out;
    for (const auto& [id, versions] : newestByDevice) {
        if (versions.size() < 2)
            continue;
        const SyncItem* newest = nullptr;
        for (const auto& [device, version] : versions)
            if (!newest || version->modified > newest->modified)
                newest = version;
        for (const auto& [device, version] : versions) {
            // Versions of one moment are the merge's own conflict; equal content is no conflict.
            if (version->modified == newest->modified || *version->data == *newest->data)
                continue;
            if (unaware(knowledge, newest->device, *version) && unaware(knowledge, version->device, *newest))
                out.push_back({id, SyncMerge::conflictCopy(*version)});
        }
    }
    return out;
}

// A deletion dated after a live version of the same item that the deleting device had not taken in:
// it deleted what it had before, not that version, which stands however the clocks are set. Only a
// version whose device is still in the box counts (its file read in this pass): one that outlives
// its device in the others' files, never read by a device that joined later, must not make the
// item impossible to delete there.
bool deletionOverruled(const SyncItem& deletion, const SyncItem& live, const SyncEngine::Knowledge& knowledge)
{
    return deletion.deleted && !live.deleted && live.device != deletion.device && live.modified < deletion.modified
        && knowledge.contains(live.device) && unaware(knowledge, deletion.device, live);
}

// Item id → the received deletions that an edit their device had not seen overrules.
std::map<QString, Versions> overruledDeletions(const std::vector<SyncItem>& received,
                                               const SyncEngine::Knowledge& knowledge)
{
    std::map<QString, std::vector<const SyncItem*>> byItem;
    for (const SyncItem& version : received)
        byItem[version.id].push_back(&version);
    std::map<QString, Versions> out;
    for (const auto& [id, versions] : byItem)
        for (const SyncItem* deletion : versions)
            if (deletion->deleted && std::any_of(versions.begin(), versions.end(), [&](const SyncItem* live) {
                    return deletionOverruled(*deletion, *live, knowledge);
                }))
                out[id].insert({deletion->device, deletion->modified});
    return out;
}

} // namespace

void SyncEngine::migrateLedgerHashes()
{
    SyncCategories all;
    all.sessions = all.credentials = all.passwords = all.macros = all.tunnels = all.hostKeys = all.settings = true;
    const std::map<QString, SyncLocalEntry> local = data_.collect(all, hasher_);
    for (auto& [id, entry] : state_.ledger) {
        if (entry.deleted || !entry.hash)
            continue;
        const auto found = local.find(id);
        if (found != local.end() && *entry.hash == SyncHasher::legacyHash(found->second.data))
            entry.hash = found->second.hash;
    }
}

SyncEngine::Reconciled SyncEngine::reconcile(std::vector<std::vector<SyncItem>> received, const Knowledge& knowledge,
                                             int64_t nowMs, bool allowMassDeletion,
                                             const QSet<QString>& confirmedDeletions, SyncReport& report,
                                             bool& batchOpen)
{
    Reconciled out;
    if (state_.hashScheme != QLatin1String(SyncHasher::scheme)) {
        migrateLedgerHashes();
        out.hashesConverted = true;
    }
    // A kind whose store could not be read is left as if it were switched off here: its ledger and
    // what the box holds of it stay as they are until the list is whole again.
    const SyncCategories active = data_.readable(categories);
    report.sessionsUnread = categories.sessions && !active.sessions;
    report.credentialsUnread = categories.credentials && !active.credentials;
    const std::map<QString, SyncLocalEntry> local = data_.collect(active, hasher_);

    // Received versions, but none dated more than a day ahead.
    const int64_t future = nowMs > INT64_MAX - dayMs ? INT64_MAX : nowMs + dayMs;

    // What this computer dated with its clock more than a day ahead, looked for at every pass: a
    // clock put right while the program runs is not seen at its start. Left as it was, such a
    // version would win over every later edit elsewhere while the others refuse it for its date;
    // dated now instead, it goes out as this computer's current version.
    QSet<QString> redated;
    for (auto& [id, entry] : state_.ledger)
        if (entry.modified > future) {
            entry.modified = nowMs;
            redated.insert(id);
        }
    const size_t loggedDeletions = state_.deletionLog.size();
    std::erase_if(state_.deletionLog, [future](int64_t time) { return time > future; });
    if (!redated.isEmpty() || state_.deletionLog.size() != loggedDeletions)
        report.clockAhead = true;
    std::vector<SyncItem> candidates;
    int tooNew = 0;
    // This computer's own file comes last when the box had it. Its versions dated ahead are this
    // computer's own doing, and they are what it holds of them once a start has dropped them from
    // the ledger: dated now, like the ledger's, rather than refused.
    const bool ownFileLast = knowledge.contains(state_.deviceID);
    std::vector<size_t> redatedOwn; // where they are among the candidates
    for (size_t document = 0; document < received.size(); ++document)
        for (SyncItem& item : received[document]) {
            if (item.modified > future) {
                if (ownFileLast && document + 1 == received.size() && item.device == state_.deviceID) {
                    item.modified = nowMs;
                    report.clockAhead = true;
                    redatedOwn.push_back(candidates.size());
                } else {
                    ++tooNew;
                    continue;
                }
            }
            candidates.push_back(std::move(item));
        }
    // Dated again just now, such a version must not erase an edit made meanwhile by a device that had
    // not taken it in (it refused it for its date) while this one had not seen that edit either: the
    // two are kept side by side, as for any edits made unaware of each other.
    for (const size_t at : redatedOwn) {
        SyncItem& own = candidates[at];
        for (const SyncItem& other : candidates)
            if (other.id == own.id && !other.deleted && other.data && own.data && !(*other.data == *own.data)
                && other.device != state_.deviceID && unaware(knowledge, other.device, own)
                && unaware(knowledge, state_.deviceID, other))
                own.modified = other.modified;
    }
    if (tooNew > 0)
        report.rejected << QString::number(tooNew) + QStringLiteral(" élément(s) daté(s) trop loin dans le futur");
    // A deletion never erases an edit its device had not seen: it leaves the merge, so the edit
    // comes back to the devices that had applied the deletion already.
    const std::map<QString, Versions> overruled = overruledDeletions(candidates, knowledge);
    auto isOverruled = [&](const QString& id, const QString& device, int64_t modified) {
        const auto found = overruled.find(id);
        return found != overruled.end() && found->second.contains({device, modified});
    };
    std::erase_if(candidates, [&](const SyncItem& item) {
        return item.deleted && isOverruled(item.id, item.device, item.modified);
    });

    std::map<QString, const SyncItem*> newest;
    for (const SyncItem& item : candidates) {
        auto [it, inserted] = newest.try_emplace(item.id, &item);
        if (!inserted && item.modified > it->second->modified)
            it->second = &item;
    }
    auto newestOf = [&](const QString& id) -> const SyncItem* {
        const auto found = newest.find(id);
        return found == newest.end() ? nullptr : found->second;
    };
    // Made when first needed: only items this computer holds without a record of them ask for it.
    std::optional<std::map<QString, std::vector<const SyncItem*>>> receivedOf;
    // Whether this computer's item is one of the versions the box holds behind the newest: what it
    // kept of the box while it had no record of it (its state lost, or joining again), not an edit.
    auto isEarlierVersion = [&](const QString& id, const SyncLocalEntry& entry, const SyncItem* newestOne) {
        if (!receivedOf) {
            receivedOf.emplace();
            for (const SyncItem& item : candidates)
                (*receivedOf)[item.id].push_back(&item);
        }
        const auto found = receivedOf->find(id);
        if (found == receivedOf->end())
            return false;
        for (const SyncItem* earlier : found->second) {
            if (earlier == newestOne || earlier->deleted || !earlier->data || earlier->type != entry.type
                || earlier->modified > newestOne->modified)
                continue;
            if (*earlier->data == entry.data)
                return true;
            if (const std::optional<JSONValue> stored = data_.storedForm(*earlier); stored && *stored == entry.data)
                return true;
            if (const std::optional<JSONValue> held = data_.heldForm(*earlier); held && *held == entry.data)
                return true;
        }
        return false;
    };

    if (state_.counter >= maxCounter)
        throw EngineError(EngineError::Kind::counterExhausted);
    out.counter = state_.counter + 1;

    // Sessions and folders just restored from the backup are what was lost here coming back: what
    // the box holds of them stays as the box has it (the newer versions the others made, and this
    // computer's own since the backup was saved), and an item the backup lacks is not deleted but
    // comes back from the box. Only what the box does not know goes out as new.
    std::map<QString, JSONValue> restored;
    const bool restoring = active.sessions && data_.sessions && data_.sessions->restoredCopy();
    if (restoring) {
        const SessionStore::RestoredCopy& copy = *data_.sessions->restoredCopy();
        for (const Session& session : copy.sessions)
            if (std::optional<JSONValue> item = SyncLocalData::sessionData(session))
                restored.emplace(session.id.toString(QUuid::WithoutBraces).toLower(), std::move(*item));
        for (const QString& folder : copy.folders)
            if (!folder.isEmpty())
                restored.emplace(SyncMerge::derivedID(QStringLiteral("folder"), folder),
                                 JSONValue(JSONValue::Object{{"path", folder}}));
        std::erase_if(state_.ledger, [&](const auto& entry) {
            const SyncLedgerEntry& e = entry.second;
            return !e.deleted && (e.type == SyncItemType::session || e.type == SyncItemType::folder)
                && !local.contains(entry.first) && !restored.contains(entry.first) && newestOf(entry.first);
        });
        data_.sessions->forgetRestoredCopy();
    }
    auto asRestored = [&](const QString& id, const SyncLocalEntry& entry) {
        const auto found = restored.find(id);
        return found != restored.end() && found->second == entry.data;
    };

    // Local versions. The candidates vector is only appended to from here on; keep the received
    // versions apart so the pointers of `newest` stay valid.
    std::vector<SyncItem> localVersions;
    for (const auto& [id, entry] : local) {
        const auto ledgerIt = state_.ledger.find(id);
        const SyncLedgerEntry* ledger = ledgerIt == state_.ledger.end() ? nullptr : &ledgerIt->second;
        const SyncItem* remote = newestOf(id);
        if (ledger && !ledger->deleted && ledger->hash && *ledger->hash == entry.hash) {
            if (!remote || remote->modified < ledger->modified) {
                SyncItem own = version(id, *ledger, false, entry.data);
                // Dated again just now, it must not erase an edit made meanwhile by a device that
                // had not taken it in (it refused it for its date) while this one had not seen that
                // edit either: the two are kept side by side, as for any edits made unaware.
                if (redated.contains(id) && remote && !remote->deleted && remote->data && !(*remote->data == entry.data)
                    && remote->device != state_.deviceID && unaware(knowledge, remote->device, own)
                    && unaware(knowledge, state_.deviceID, *remote))
                    own.modified = remote->modified;
                localVersions.push_back(std::move(own));
            }
            continue;
        }
        if (remote && asRestored(id, entry))
            continue;
        // First contact with an item this computer already holds as received (it joined again, or its
        // state was lost): the same record, even where this computer's stores write it otherwise (a
        // conflict copy's id in other letter case), is no edit and must not be copied.
        if (!ledger && remote && !remote->deleted && remote->type == entry.type && remote->data) {
            if (*remote->data == entry.data)
                continue;
            if (const std::optional<JSONValue> stored = data_.storedForm(*remote); stored && *stored == entry.data)
                continue;
        }
        if (!ledger && remote && (entry.type == SyncItemType::setting || entry.type == SyncItemType::hostkey))
            continue;
        // Without a record of it, the box decides: an item equal to a version the box has moved past
        // (renamed, deleted since) is that version, and the newer one comes here as everywhere.
        if (!ledger && remote && isEarlierVersion(id, entry, remote))
            continue;
        // Nor does an item the box holds deleted come back: these ids are drawn at random, never made
        // twice, so this computer had it from the box, and the deletion is what the box says of it now.
        if (!ledger && remote && remote->deleted && uniqueIDTypes().contains(entry.type))
            continue;
        // First contact with an item this computer holds for approval (it joined the box again): its
        // restricted form is the received version, not an edit, and the apply below holds it again.
        if (!ledger && remote && !remote->deleted && remote->type == entry.type) {
            const std::optional<JSONValue> held = data_.heldForm(*remote);
            if (held && *held == entry.data)
                continue;
        }
        int64_t modified = ledger ? after(nowMs, ledger->modified) : nowMs;
        // First contact with an item another device already has in another form (a lost state, or
        // the same record made on both sides): this side's version keeps the other's time, so the
        // merge sees two versions of one moment and keeps both rather than letting data that may be
        // stale overwrite the newer edits everywhere.
        if (!ledger && remote && !remote->deleted && remote->type == entry.type)
            modified = remote->modified;
        // Changed here and, differently, on another device since the version both last shared: a
        // true concurrent edit. Dated to the other's time, the merge keeps both (the loser as a
        // conflict copy) instead of the later pass silently erasing the other edit. Anything else
        // (an older remote, the same change on both sides) keeps the later-wins rule; a deletion is
        // the next case.
        if (concurrentEdit(ledger, remote, entry))
            modified = remote->modified;
        // Changed here while another device deleted the version this computer had: that device had
        // not seen this change, which outlives the deletion whatever either clock says.
        if (editAgainstUnseenDeletion(ledger, remote))
            modified = std::max(modified, after(nowMs, remote->modified));
        localVersions.push_back(SyncItem{id, entry.type, modified, out.counter, state_.deviceID, false,
                                         preservingUnknownFields(entry.data, entry.type,
                                                                 remote ? remote->data : std::nullopt)});
    }
    for (const auto& [id, ledger] : state_.ledger) {
        if (local.contains(id) || !active.includes(ledger.type) || ledger.type == SyncItemType::setting)
            continue;
        const SyncItem* remote = newestOf(id);
        if (ledger.deleted) {
            // A deletion taken in earlier and since overruled by an edit it had not seen stays out.
            if ((!remote || remote->modified < ledger.modified) && !isOverruled(id, ledger.device, ledger.modified))
                localVersions.push_back(version(id, ledger, true, std::nullopt));
        } else if (!remote || remote->deleted || remote->modified <= ledger.modified) {
            localVersions.push_back(SyncItem{id, ledger.type, after(nowMs, ledger.modified), out.counter,
                                             state_.deviceID, true, std::nullopt});
        }
        // Else deleted here while another device, unseen, changed the version this computer had:
        // that edit is kept and comes back here, whatever either clock says.
    }
    // Two published versions whose devices each wrote theirs before taking in the other's (both
    // passed while neither had heard of the other): the earlier one would lose silently, so it is
    // kept as its conflict copy, the same on every device that meets the pair.
    std::vector<SyncMerge::Conflict> unawareConflicts;
    for (UnawareCopy& made : copiesOfUnawareLosers(candidates, knowledge)) {
        unawareConflicts.push_back({made.itemID, made.copy.id});
        localVersions.push_back(std::move(made.copy));
    }
    candidates.insert(candidates.end(), std::make_move_iterator(localVersions.begin()),
                      std::make_move_iterator(localVersions.end()));

    SyncMerge::Result merged = SyncMerge::merge(std::move(candidates));
    report.conflicts = merged.conflicts;
    report.conflicts.insert(report.conflicts.end(), unawareConflicts.begin(), unawareConflicts.end());
    out.items = std::move(merged.items);
    auto mergedOf = [&](const QString& id) -> const SyncItem* {
        const auto found = out.items.find(id);
        return found == out.items.end() ? nullptr : &found->second;
    };

    std::erase_if(state_.declined, [&](const auto& entry) {
        const SyncItem* item = mergedOf(entry.first);
        return !item || item->modified != entry.second.modified || item->device != entry.second.device;
    });

    std::vector<SyncItem> changes;
    std::vector<SyncItem> removals;
    for (const auto& [id, winner] : out.items) {
        if (!active.includes(winner.type) || state_.declined.contains(id))
            continue;
        const auto localIt = local.find(id);
        const SyncLocalEntry* here = localIt == local.end() ? nullptr : &localIt->second;
        const auto ledgerIt = state_.ledger.find(id);
        const SyncLedgerEntry* ledger = ledgerIt == state_.ledger.end() ? nullptr : &ledgerIt->second;
        const bool sameAsRecorded = ledger && ledger->modified == winner.modified && ledger->device == winner.device
            && ledger->deleted == winner.deleted && (!here || (ledger->hash && *ledger->hash == here->hash));
        if (winner.deleted) {
            if (here && !sameAsRecorded)
                removals.push_back(winner);
            continue;
        }
        if (!winner.data || sameAsRecorded || (here && here->data == *winner.data))
            continue;
        changes.push_back(winner);
    }
    std::erase_if(removals, [](const SyncItem& item) { return !deletableTypes().contains(item.type); });
    QSet<QString> held;

    std::erase_if(state_.deletionLog, [nowMs](int64_t time) { return time <= nowMs - dayMs; });
    if (allowMassDeletion) {
        state_.deletionLog.clear();
    } else if (!removals.empty()) {
        // Deletions the user confirmed from the list shown are applied; they stand for the day's
        // earlier deletions and count with them, so what arrived since is held and asked again
        // when it is many.
        const auto confirmedEnd = std::stable_partition(removals.begin(), removals.end(), [&](const SyncItem& item) {
            return confirmedDeletions.contains(item.id);
        });
        const qsizetype confirmed = qsizetype(confirmedEnd - removals.begin());
        if (confirmed > 0)
            state_.deletionLog.clear();
        const qsizetype asked = qsizetype(removals.end() - confirmedEnd);
        const qsizetype total = asked + confirmed + qsizetype(state_.deletionLog.size());
        const qsizetype localCount = qsizetype(local.size());
        if (asked > 0 && (total > 10 || (total >= 4 && localCount * 10 < total * 100))) {
            report.pendingDeletions = int(asked);
            report.deletionsInDay = int(total);
            for (auto item = confirmedEnd; item != removals.end(); ++item) {
                held.insert(item->id);
                report.heldDeletionNames << localName(local.at(item->id));
                report.heldDeletionIDs << item->id;
            }
            report.heldDeletionNames.sort(Qt::CaseInsensitive);
            report.heldDeletionIDs.sort();
            removals.erase(confirmedEnd, removals.end());
        }
    }

    const bool backupNeeded = !removals.empty()
        || std::any_of(changes.begin(), changes.end(),
                       [](const SyncItem& item) { return deletableTypes().contains(item.type); });
    if (backupNeeded) {
        try {
            SyncBackup::write(data_, backupDirectory(), clock_.now());
        } catch (const std::exception&) {
            report.backupFailed = true;
            for (const SyncItem& item : removals)
                held.insert(item.id);
            removals.clear();
        }
    }

    std::sort(changes.begin(), changes.end(), [](const SyncItem& a, const SyncItem& b) { return a.id < b.id; });
    const std::map<QString, SyncApplyResult> results =
        data_.apply(changes, removals, active, {}, !allowMassDeletion);

    for (const SyncItem& item : removals) {
        const auto result = results.find(item.id);
        if (result == results.end() || result->second.kind != SyncApplyResult::Kind::applied)
            continue;
        state_.deletionLog.push_back(nowMs);
        if (item.type == SyncItemType::credential && !allowMassDeletion)
            state_.retainedSecrets[item.id] = nowMs;
    }

    if (CredentialStore* store = data_.credentials) {
        store->beginSecretBatch();
        batchOpen = true;
        std::erase_if(state_.retainedSecrets, [&](const auto& entry) {
            const std::optional<QUuid> id = credentialID(entry.first);
            const bool exists = id && store->credential(*id).has_value();
            if (entry.second >= nowMs - keepPasswordMs && !exists)
                return false;
            if (id)
                store->purgeSecret(*id);
            return true;
        });
    }

    std::erase_if(state_.pending, [&](const auto& entry) {
        const SyncItem* item = mergedOf(entry.first);
        return !item || item->deleted || item->modified != entry.second.item.modified
            || item->device != entry.second.item.device;
    });

    for (const auto& [id, result] : results) {
        const SyncItem* item = mergedOf(id);
        switch (result.kind) {
        case SyncApplyResult::Kind::applied:
            if (item && item->deleted)
                ++report.removed;
            else if (item)
                ++report.applied;
            break;
        case SyncApplyResult::Kind::skipped:
            break;
        case SyncApplyResult::Kind::proposed:
            ++report.proposedHostKeys;
            break;
        case SyncApplyResult::Kind::hostKeyMismatch:
            report.hostKeyMismatches << result.text;
            break;
        case SyncApplyResult::Kind::held:
            if (result.pending)
                state_.pending[id] = *result.pending;
            ++report.applied;
            break;
        case SyncApplyResult::Kind::rejected:
            report.rejected << (item ? item->type : QStringLiteral("?")) + QLatin1Char(' ') + id.left(8)
                    + QStringLiteral(" : ") + result.text;
            break;
        }
    }

    const std::map<QString, SyncLocalEntry> afterApply = data_.collect(active, hasher_);
    for (const auto& [id, winner] : out.items) {
        if (!active.includes(winner.type))
            continue;
        const auto now = afterApply.find(id);
        if (winner.deleted) {
            if (now == afterApply.end() && !held.contains(id))
                state_.ledger[id] = {winner.type, winner.modified, winner.counter, winner.device, true, std::nullopt};
            continue;
        }
        const auto result = results.find(id);
        const bool refused = result != results.end()
            && (result->second.kind == SyncApplyResult::Kind::rejected
                || result->second.kind == SyncApplyResult::Kind::hostKeyMismatch);
        if (now != afterApply.end() && !refused)
            state_.ledger[id] = {winner.type, winner.modified, winner.counter, winner.device, false, now->second.hash};
    }
    std::erase_if(state_.ledger,
                  [nowMs](const auto& entry) { return entry.second.deleted && entry.second.modified < nowMs - yearMs; });
    return out;
}

} // namespace kol
