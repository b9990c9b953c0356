// What the user asks of sync besides passes: approving or declining held items, removing another
// device's file, and moving the whole box to a new key.
#include "sync/SyncEngine.h"

#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"
#include "platform/Cancelled.h"
#include "relay/RelayError.h"
#include "relay/RelayWire.h"
#include "sync/SyncGuiStep.h"

#include <QCryptographicHash>
#include <nlohmann/json.hpp>

namespace kol {

namespace {

QString fileName(const QString& deviceID)
{
    return deviceID + QStringLiteral(".kolsync");
}

// The note of a key change, sealed under the key it leaves: which device moved the box, and its name
// to tell the others.
constexpr char noteContext[] = "kolvenmark-key-change";

struct KeyChangeNote {
    QString device;
    QString name;
};

QByteArray sealNote(const SyncKeyMaterial& key, const KeyChangeNote& note)
{
    const std::string text =
        nlohmann::json{{"device", note.device.toStdString()}, {"name", note.name.toStdString()}}.dump();
    const QByteArray nonce = SyncCrypto::randomBytes(SyncCrypto::nonceSize);
    if (nonce.size() != SyncCrypto::nonceSize)
        throw SyncCrypto::CryptoError(SyncCrypto::CryptoErrorCode::unavailable);
    return nonce + SyncCrypto::encrypt(QByteArrayView(text.data(), qsizetype(text.size())), key.encryptionKey(), nonce,
                                       QByteArrayView(noteContext));
}

std::optional<KeyChangeNote> openNote(const QByteArray& sealed, const SyncKeyMaterial& key)
{
    if (sealed.size() < SyncCrypto::nonceSize + SyncCrypto::tagSize || sealed.size() > 64 * 1024)
        return std::nullopt;
    try {
        const QByteArray text = SyncCrypto::decrypt(QByteArrayView(sealed).sliced(SyncCrypto::nonceSize),
                                                    key.encryptionKey(),
                                                    QByteArrayView(sealed).first(SyncCrypto::nonceSize),
                                                    QByteArrayView(noteContext));
        const nlohmann::json note = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
        if (!note.is_object())
            return std::nullopt;
        auto field = [&](const char* name) -> QString {
            const auto found = note.find(name);
            return found != note.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                             : QString();
        };
        return KeyChangeNote{field("device"), field("name")};
    } catch (...) {
        return std::nullopt;
    }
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

QString SyncEngine::keyChangeNoteName(const SyncKeyMaterial& key)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray(noteContext) + '/' + key.relayBoxID().toLatin1(), QCryptographicHash::Sha256);
    return fileName(hexString(digest).left(32));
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
    keyChangeUnsettled_ = false;
    performSync(false, stop);

    const QString ownName = SyncGuiStep::call(stop, [this] { return fileName(state_.deviceID); });
    struct Candidate {
        QString name;
        QString hash;
    };
    const QString noteName = keyChangeNoteName(key_);
    std::vector<Candidate> candidates;
    for (const SyncRemoteFile& file : storage_->listFiles(stop)) {
        if (file.name == ownName || file.name == noteName || file.size > maxFileSize)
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

    // Two devices changing the key at the same moment would each move to a box of its own, and
    // the others could follow only one. The old box elects one change: the device that creates its
    // note first. The other is told, and has moved and retired nothing.
    const QString ownID = ownName.chopped(8);
    const QByteArray sealedNote =
        sealNote(key_, {ownID, SyncGuiStep::call(stop, [this] { return state_.deviceName; })});
    std::optional<QString> noteHash; // of the note of this change in the old box
    for (int attempt = 0; attempt < 2 && !noteHash; ++attempt) {
        bool created = false;
        try {
            created = storage_->createOnly(sealedNote, noteName, stop);
        } catch (const RelayError& error) {
            // A box full of devices has no room for the note: this device's own old file makes
            // room (a pass writes it again should the change not go through).
            if (error.kind() != RelayError::Kind::tooManyDevices || attempt > 0)
                throw;
            retireOwnFile(ownID, *storage_, stop);
            continue;
        }
        if (created) {
            noteHash = RelayWire::sha256Hex(sealedNote);
            break;
        }
        SyncFileBytes there;
        try {
            there = storage_->readCurrent(noteName, stop);
        } catch (const RelayError& error) {
            if (error.kind() == RelayError::Kind::notFound)
                continue; // taken back meanwhile by a change that failed: try once more
            throw;
        }
        const std::optional<KeyChangeNote> found = openNote(there.data, key_);
        // This device's own note, from an earlier attempt at a change left to finish.
        if (found && found->device == ownID) {
            noteHash = there.sha256;
            break;
        }
        std::optional<QString> other;
        if (found && !found->name.isEmpty())
            other = found->name;
        throw ManagementError(ManagementError::Kind::changedElsewhere, other);
    }
    if (!noteHash)
        throw ManagementError(ManagementError::Kind::changedElsewhere);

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
    // A write to the new box whose answer was lost may have landed: left there, that file would
    // stand for this device under the new key while it goes on under the old one, and a computer
    // given the new key would take it as this device's word. It is taken back only while it still
    // holds what this pass sent; when even that cannot be done the change stays to be finished.
    // The note goes too: the old box is this device's again, and another may change the key.
    auto takeBackNewFile = [&] {
        auto takeBack = [&](SyncStorage& box, const QString& name, const QString& hash) {
            try {
                box.removeIfUnchanged(name, hash, stop);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                keyChangeUnsettled_ = true;
            }
        };
        if (!ownBox && replacement->sentOwnFile_)
            takeBack(*newStorage, ownName, *replacement->sentOwnFile_);
        if (!keyChangeUnsettled_)
            takeBack(*storage_, noteName, *noteHash);
    };
    SyncReport report;
    try {
        report = replacement->performSync(true, stop);
    } catch (...) {
        restoreOldState();
        takeBackNewFile();
        throw;
    }
    if (!report.published) {
        restoreOldState();
        takeBackNewFile();
        throw ManagementError(ManagementError::Kind::notWritten);
    }

    int retired = 0;
    for (const Candidate& candidate : candidates) {
        try {
            // A file rewritten meanwhile stays: that device is still at work under the old key.
            // One already gone was retired by someone else: not counted as retired here.
            if (storage_->removeIfUnchanged(candidate.name, candidate.hash, stop) == SyncRemoval::removed)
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
