// What the user asks of sync besides passes: approving or declining held items, removing another
// device's file, and moving the whole box to a new key.
#include "sync/SyncEngine.h"

#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"
#include "platform/Cancelled.h"
#include "sync/SyncGuiStep.h"


namespace kol {

namespace {

QString fileName(const QString& deviceID)
{
    return deviceID + QStringLiteral(".kolsync");
}

} // namespace

void SyncEngine::approve(const QStringList& ids)
{
    // An item of a kind whose list could not be read waits: written now, it would replace the file
    // the user may still restore.
    const SyncCategories active = data_.readable(categories);
    std::vector<SyncPendingApproval> approvals;
    for (const QString& id : ids)
        if (const auto found = state_.pending.find(id);
            found != state_.pending.end() && active.includes(found->second.item.type))
            approvals.push_back(found->second);
    if (approvals.empty())
        return;
    std::vector<SyncItem> items;
    QSet<QString> approved;
    for (const SyncPendingApproval& approval : approvals) {
        items.push_back(approval.item);
        approved.insert(approval.id);
    }
    const std::map<QString, SyncApplyResult> results = data_.apply(items, {}, active, approved, false);
    const std::map<QString, SyncLocalEntry> local = data_.collect(active, hasher_);
    for (const SyncPendingApproval& approval : approvals) {
        state_.pending.erase(approval.id);
        const auto result = results.find(approval.id);
        const auto entry = local.find(approval.id);
        if (result == results.end() || result->second.kind != SyncApplyResult::Kind::applied || entry == local.end())
            continue;
        const SyncItem& item = approval.item;
        state_.ledger[approval.id] = {item.type, item.modified, item.counter, item.device, false, entry->second.hash};
    }
    saveState();
}

void SyncEngine::dismiss(const QStringList& ids)
{
    for (const QString& id : ids) {
        const auto found = state_.pending.find(id);
        if (found == state_.pending.end())
            continue;
        state_.declined[id] = {found->second.item.modified, found->second.item.device};
        state_.pending.erase(found);
    }
    saveState();
}

void SyncEngine::removeDevice(const QString& id, std::stop_token stop)
{
    const QString own = SyncGuiStep::call(stop, [this] { return state_.deviceID; });
    if (id == own)
        throw ManagementError(ManagementError::Kind::thisDevice);
    const QString name = fileName(id);
    if (!SyncFileCodec::deviceID(name))
        throw ManagementError(ManagementError::Kind::invalidDevice);
    storage_->remove(name, stop);
    // Removed from here: its leaving is no sign that the others moved to another key.
    SyncGuiStep::run(stop, [&] { std::erase(state_.boxPeers, id); });
}

bool SyncEngine::retireOwnFile(const QString& deviceID, SyncStorage& storage, std::stop_token stop)
{
    try {
        storage.remove(fileName(deviceID), stop);
        return true;
    } catch (...) {
        return false;
    }
}

SyncEngine::KeyChange SyncEngine::changeKey(const SyncKeyMaterial& newKey, std::shared_ptr<SyncStorage> newStorage,
                                            std::stop_token stop)
{
    if (newKey.keyID() == key_.keyID())
        throw ManagementError(ManagementError::Kind::sameKey);
    performSync(false, stop);

    const QString ownName = SyncGuiStep::call(stop, [this] { return fileName(state_.deviceID); });
    struct Candidate {
        QString name;
        QString hash;
    };
    std::vector<Candidate> candidates;
    for (const SyncRemoteFile& file : storage_->listFiles(stop)) {
        if (file.name == ownName || file.size > maxFileSize)
            continue;
        try {
            const SyncFileBytes bytes = storage_->readHashed(file.name, stop);
            SyncFileCodec::decode(bytes.data, key_, file.name);
            candidates.push_back({file.name, bytes.sha256});
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            // Files of another key, damaged or newer files are never retired.
        }
    }

    const bool ownBox = newStorage == nullptr;
    std::shared_ptr<SyncEngine> replacement = SyncGuiStep::call(stop, [&] {
        SyncState moved = state_;
        moved.keyID = hexString(newKey.keyID());
        leaveBoxViews(moved);
        Setup setup{newKey, ownBox ? storage_ : newStorage, data_, categories, stateURL_, hasher_.keyData(),
                    state_.deviceName, platform_, appLabel_, &clock_, std::move(moved)};
        auto engine = std::make_shared<SyncEngine>(std::move(setup));
        engine->refreshInterval = refreshInterval;
        engine->holdsBackWhenBoxEmptied = holdsBackWhenBoxEmptied;
        return engine;
    });

    // Until the new key holds this device's data, the state file must stay the old key's, so this
    // engine can go on.
    auto restoreOldState = [&] {
        try {
            SyncGuiStep::run(stop, [this] { saveState(); });
        } catch (...) {
        }
    };
    SyncReport report;
    try {
        report = replacement->performSync(true, stop);
    } catch (...) {
        restoreOldState();
        throw;
    }
    if (!report.published) {
        restoreOldState();
        throw ManagementError(ManagementError::Kind::notWritten);
    }

    int retired = 0;
    for (const Candidate& candidate : candidates) {
        try {
            // A file rewritten meanwhile stays: that device is still at work under the old key.
            if (storage_->removeIfUnchanged(candidate.name, candidate.hash, stop))
                ++retired;
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
        }
    }
    if (!ownBox)
        retireOwnFile(ownName.chopped(8), *storage_, stop);
    return {replacement, retired};
}

} // namespace kol
