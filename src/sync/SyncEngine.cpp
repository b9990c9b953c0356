#include "sync/SyncEngine.h"

#include "credentials/CredentialStore.h"
#include "crypto/SyncCrypto.h"
#include "crypto/SyncFileCodec.h"
#include "crypto/SyncText.h"
#include "model/AppPaths.h"
#include "platform/Cancelled.h"
#include "relay/RelayError.h"
#include "relay/RelaySyncStorage.h"
#include "relay/RelayWire.h"
#include "sync/SyncGuiStep.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace kol {

namespace {

QString managementText(SyncEngine::ManagementError::Kind kind, const std::optional<QString>& other)
{
    switch (kind) {
    case SyncEngine::ManagementError::Kind::changedElsewhere:
        return (other ? QStringLiteral("Un autre appareil (« %1 ») a changé la clé en même temps que celui-ci : c'est "
                                       "son changement qui compte. ")
                            .arg(*other)
                      : QStringLiteral("Un autre appareil a changé la clé en même temps que celui-ci : c'est son "
                                       "changement qui compte. "))
            + QStringLiteral("La clé notée ici n'a pas été mise en usage et rien n'a été retiré ; saisissez la "
                             "nouvelle clé de cet autre appareil.");
    case SyncEngine::ManagementError::Kind::thisDevice:
        return QStringLiteral("Cet appareil ne peut pas se retirer lui-même de la synchronisation.");
    case SyncEngine::ManagementError::Kind::invalidDevice:
        return QStringLiteral("Cet identifiant ne désigne aucun appareil de la synchronisation.");
    case SyncEngine::ManagementError::Kind::sameKey:
        return QStringLiteral("La nouvelle clé est la même que la clé actuelle.");
    case SyncEngine::ManagementError::Kind::notWritten:
        return QStringLiteral("Les données de cet appareil n'ont pas pu être écrites avec la nouvelle clé : la clé "
                              "actuelle reste en usage.");
    }
    return {};
}

// The text an issue records for a failure: the project's own French message, else what() says.
QString description(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

SyncIssue issue(const QString& file, std::optional<QString> deviceName, SyncIssue::Kind kind, QString detail = {},
                int64_t version = 0)
{
    SyncIssue out;
    out.file = file;
    out.deviceName = std::move(deviceName);
    out.kind = kind;
    out.detail = std::move(detail);
    out.version = version;
    return out;
}

SyncIssue fileIssue(const QString& file, const SyncFileError& error)
{
    using K = SyncFileError::Kind;
    switch (error.kind()) {
    case K::newerFormat:
        return issue(file, std::nullopt, SyncIssue::Kind::newerFormat, {}, error.version());
    case K::invalidContent:
        return issue(file, std::nullopt, SyncIssue::Kind::invalid, error.content());
    case K::tooLarge:
        return issue(file, std::nullopt, SyncIssue::Kind::invalid, QStringLiteral("trop gros"));
    case K::tooShort:
    case K::notASyncFile:
    case K::damaged:
        return issue(file, std::nullopt, SyncIssue::Kind::damaged);
    case K::unsupportedSuite:
    case K::unavailable:
        return issue(file, std::nullopt, SyncIssue::Kind::unreadable, error.text());
    case K::otherKey:
        return issue(file, std::nullopt, SyncIssue::Kind::otherKey);
    }
    return issue(file, std::nullopt, SyncIssue::Kind::damaged);
}

// One file read and opened in this pass.
struct Loaded {
    QString name;
    QString hash;
    QString deviceID; // of the header, as hexadecimal text
    SyncFileCodec::Header header;
    SyncDocument document;
};

// What reading and opening one box file gave.
struct FileOutcome {
    std::optional<Loaded> file;
    std::optional<SyncFileError> openError;
    std::optional<QString> readFailure; // a local failure to read: the file becomes an issue
    std::exception_ptr failure;         // what ends the pass (a relay error, a stop)
};

struct Slot {
    QString name;
    bool own = false;
    std::optional<SyncIssue> issue;
    QFuture<FileOutcome> outcome;
};

// The box's files, read and opened on readers of their own. Each reader blocks on the network
// and then spends a few milliseconds opening what came, so they stay off the shared pool. There is
// a reader for every file a box listing may name: all are asked for at once, the storage sends
// them over as many connections as it keeps, and each file is opened as soon as it is in while
// the others still download (a reader that opened its file before asking for the next would leave
// a connection idle meanwhile). However the pass leaves, the reads still running are stopped and
// every reader is awaited: nothing outlives the pass.
class BoxReading {
public:
    static constexpr int readers = RelaySyncStorage::maximumFiles;

    explicit BoxReading(std::stop_token stop) : forward_(stop, [this] { halt_.request_stop(); }) {}
    ~BoxReading() { finish(); }
    BoxReading(const BoxReading&) = delete;
    BoxReading& operator=(const BoxReading&) = delete;

    QFuture<FileOutcome> start(std::shared_ptr<SyncStorage> storage, const SyncKeyMaterial& key, const QString& name)
    {
        QFuture<FileOutcome> future = QtConcurrent::run(
            &pool(), [storage = std::move(storage), key, name, stop = halt_.get_token()]() -> FileOutcome {
                FileOutcome out;
                SyncFileBytes bytes;
                try {
                    bytes = storage->readHashed(name, stop);
                } catch (const SyncPassAbortingError&) {
                    out.failure = std::current_exception();
                    return out;
                } catch (const Cancelled&) {
                    out.failure = std::current_exception();
                    return out;
                } catch (const std::exception& error) {
                    out.readFailure = description(error);
                    return out;
                } catch (...) {
                    out.failure = std::current_exception();
                    return out;
                }
                try {
                    SyncFileCodec::Decoded decoded = SyncFileCodec::decode(bytes.data, key, name);
                    out.file = Loaded{name, std::move(bytes.sha256), hexString(decoded.header.deviceID),
                                      std::move(decoded.header), std::move(decoded.document)};
                } catch (const SyncFileError& error) {
                    out.openError = error;
                } catch (...) {
                    out.failure = std::current_exception();
                }
                return out;
            });
        started_.push_back(future);
        return future;
    }

    // Stops what still runs and waits for every reader whose outcome was not taken (a taken one
    // has ended, and its future no longer reports it).
    void finish()
    {
        halt_.request_stop();
        for (QFuture<FileOutcome>& future : started_)
            if (future.isValid())
                future.waitForFinished();
        started_.clear();
    }

private:
    static QThreadPool& pool()
    {
        static QThreadPool* const threads = [] {
            auto* created = new QThreadPool;
            created->setMaxThreadCount(readers);
            return created;
        }();
        return *threads;
    }

    std::stop_source halt_;
    std::stop_callback<std::function<void()>> forward_;
    std::vector<QFuture<FileOutcome>> started_;
};

// Ends the credential vault's batch once, whichever way the pass leaves after opening it.
struct BatchEnd {
    CredentialStore* store = nullptr;
    bool open = false;
    std::stop_token stop;

    void end()
    {
        if (!open || !store)
            return;
        open = false;
        SyncGuiStep::run(stop, [this] { store->secrets().endBatch(); });
    }
    ~BatchEnd()
    {
        try {
            end();
        } catch (...) {
            // Only a stop during teardown gets here: the vault is written when the application quits.
        }
    }
};

} // namespace

SyncEngine::EngineError::EngineError(Kind kind)
    : Error(QStringLiteral("Le compteur de synchronisation est au maximum : le fichier de cet appareil ne peut plus "
                           "être écrit. Arrêtez puis réactivez la synchronisation.")),
      kind_(kind)
{
}

SyncEngine::ManagementError::ManagementError(Kind kind, const std::optional<QString>& other)
    : Error(managementText(kind, other)), kind_(kind)
{
}

QString SyncEngine::deviceMarkPath(const QString& statePath)
{
    return QFileInfo(statePath).dir().filePath(QStringLiteral("sync-device-id"));
}

std::optional<SyncState> SyncEngine::readState(const QString& path, std::optional<QString>* setAsideDevice)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    file.close();
    try {
        return SyncState::decode(bytes);
    } catch (const DecodeError&) {
        if (setAsideDevice) {
            // The rest may be unreadable while the id still names this computer's file in the box.
            const nlohmann::json root = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (root.is_object())
                if (const auto id = root.find("deviceID"); id != root.end() && id->is_string())
                    if (const QString text = QString::fromStdString(id->get<std::string>());
                        SyncState::isDeviceID(text))
                        *setAsideDevice = text;
        }
        // Kept beside the new state for the user: it may hold held approvals or kept passwords.
        try {
            AppPaths::setAside(path, QStringLiteral("illisible"));
        } catch (const FileError&) {
        }
        return std::nullopt;
    }
}

SyncEngine::SyncEngine(Setup setup)
    : categories(setup.categories),
      key_(std::move(setup.key)),
      storage_(std::move(setup.storage)),
      data_(std::move(setup.data)),
      stateURL_(std::move(setup.stateURL)),
      platform_(std::move(setup.platform)),
      appLabel_(std::move(setup.appLabel)),
      clock_(setup.clock ? *setup.clock : Clock::shared()),
      hasher_(setup.hashKey)
{
    std::optional<SyncState> state = std::move(setup.initialState);
    std::optional<QString> setAsideDevice;
    if (!state)
        state = readState(stateURL_, &setAsideDevice);
    const bool startsOver = !state;
    if (!state)
        state = SyncState::fresh(setup.deviceName);
    state_ = std::move(*state);
    QFile mark(deviceMarkPath(stateURL_));
    if (mark.open(QIODevice::ReadOnly))
        markedDeviceID_ = QString::fromLatin1(mark.read(64)).trimmed();
    if (startsOver) {
        // A new id for a computer that had one: its earlier file would stay in the box as a second
        // device of the same name, taking a place. Known from the state set aside, or else from the
        // mark, it is retired at the next pass.
        for (const std::optional<QString>& former : {setAsideDevice, std::optional<QString>(markedDeviceID_)})
            if (former && SyncState::isDeviceID(*former) && *former != state_.deviceID
                && std::find(state_.formerDeviceIDs.begin(), state_.formerDeviceIDs.end(), *former)
                    == state_.formerDeviceIDs.end())
                state_.formerDeviceIDs.push_back(*former);
    }

    const QString keyHex = hexString(key_.keyID());
    if (state_.keyID && *state_.keyID != keyHex)
        leaveBoxViews(state_);
    state_.keyID = keyHex;
    state_.deviceName = setup.deviceName;
    sanitize(state_, clock_.now().toMSecsSinceEpoch());
    if (state_.hashScheme == QLatin1String(SyncHasher::scheme) && state_.hashKeyCheck != hasher_.check()) {
        state_.ledger.clear();
        state_.lastWrittenDigest.reset();
    }
}

QString SyncEngine::backupDirectory() const
{
    return QFileInfo(stateURL_).absolutePath() + QStringLiteral("/sync-backups");
}

void SyncEngine::saveState()
{
    AppPaths::write(state_.encode(), stateURL_);
    // After the state, which names the earlier ids still to retire, so neither is ever lost.
    if (markedDeviceID_ != state_.deviceID) {
        try {
            AppPaths::write(state_.deviceID.toLatin1() + '\n', deviceMarkPath(stateURL_));
            markedDeviceID_ = state_.deviceID;
        } catch (const FileError&) {
            // Only the retiring of a later lost state's file depends on it.
        }
    }
}

void SyncEngine::saveChangedState()
{
    QFile file(stateURL_);
    if (markedDeviceID_ == state_.deviceID && file.open(QIODevice::ReadOnly)) {
        const QByteArray encoded = state_.encode();
        // Read no further than the new text's length and one byte more: a longer file differs.
        if (file.read(encoded.size() + 1) == encoded)
            return;
    }
    saveState();
}

void SyncEngine::leaveBoxViews(SyncState& state)
{
    // What this computer took in of the other devices' files, and what it last wrote, belong to the
    // box: they are read again in the new one. The ledger and the counter stay: they are true of this
    // computer's own data whatever key seals it, and without them every local item would meet the
    // new box as a first contact dated now, undoing what the others did meanwhile (a deletion coming
    // back, a later edit turned into a conflict copy of the stale one).
    state.lastSeen.clear();
    state.lastSeenFileHash.clear();
    state.lastWrittenDigest.reset();
    state.boxPeers.clear();
}

void SyncEngine::sanitize(SyncState& state, int64_t nowMs)
{
    const int64_t limit = nowMs > INT64_MAX - dayMs ? INT64_MAX : nowMs + dayMs;
    if (state.counter > maxCounter)
        state.counter = 0;
    std::erase_if(state.lastSeen, [](const auto& entry) { return entry.second > maxCounter; });
    std::erase_if(state.ledger, [limit](const auto& entry) {
        const SyncLedgerEntry& e = entry.second;
        return e.counter > maxCounter || e.modified < 0 || e.modified > limit;
    });
    std::erase_if(state.deletionLog, [limit](int64_t time) { return time > limit; });
}

const std::map<QString, QSet<QString>>& SyncEngine::knownKeys()
{
    static const std::map<QString, QSet<QString>> keys = {
        {SyncItemType::session,
         {"id", "name", "type", "folder", "host", "port", "username", "ssh", "rdp", "terminal", "notes", "lastUsed",
          "credentialID", "ftpSecure", "s3", "startupMacroID", "startupMacroDelay", "icon", "iconTint"}},
        {SyncItemType::macro, {"id", "name", "steps"}},
        {SyncItemType::tunnel,
         {"id", "name", "kind", "listenHost", "listenPort", "destinationHost", "destinationPort", "sshHost", "sshPort",
          "sshUser", "privateKeyPath"}},
        {SyncItemType::credential, {"id", "name", "username", "domain", "notes", "password"}},
    };
    return keys;
}

JSONValue SyncEngine::preservingUnknownFields(const JSONValue& value, const QString& type,
                                              const std::optional<JSONValue>& previous)
{
    const auto known = knownKeys().find(type);
    if (known == knownKeys().end() || !value.object() || !previous || !previous->object())
        return value;
    JSONValue out = value;
    JSONValue::Object& members = *out.object();
    for (const auto& [key, old] : *previous->object()) {
        if (known->second.contains(QString::fromStdString(key)) || members.contains(key))
            continue;
        members.emplace(key, old);
    }
    return out;
}

SyncReport SyncEngine::performSync(bool allowMassDeletion, std::stop_token stop, const QSet<QString>& confirmedDeletions)
{
    const int64_t nowMs = clock_.now().toMSecsSinceEpoch();
    SyncReport report;
    const QString ownID = SyncGuiStep::call(stop, [this] { return state_.deviceID; });
    const QString ownName = ownID + QStringLiteral(".kolsync");
    SyncGuiStep::call(stop, [this] { seenDevices_.clear(); });

    // Reading the box: several files download at once, each opened on its reader as soon as it is
    // in. The outcomes are taken in listing order, so issues and loaded files come out as a strictly
    // sequential reading would give them, and a failure that ends the pass is the first one in
    // listing order, as if the files after it had not been asked for.
    // The note a key change away from this box left is no device's file.
    QList<SyncRemoteFile> listing = storage_->listFiles(stop);
    const QString noteName = keyChangeNoteName(key_);
    listing.removeIf([&](const SyncRemoteFile& file) { return file.name == noteName; });
    BoxReading reading(stop);
    std::vector<Slot> slots;
    for (const SyncRemoteFile& file : listing) {
        const std::optional<QString> nameDevice = SyncFileCodec::deviceID(file.name);
        if (!nameDevice)
            continue;
        Slot slot{file.name, *nameDevice == ownID, std::nullopt, {}};
        if (file.size > maxFileSize)
            slot.issue = issue(file.name, std::nullopt, SyncIssue::Kind::invalid, QStringLiteral("trop gros"));
        else
            slot.outcome = reading.start(storage_, key_, file.name);
        slots.push_back(std::move(slot));
    }
    std::vector<Loaded> loaded;
    for (Slot& slot : slots) {
        if (slot.issue) {
            report.issues.push_back(*slot.issue);
            continue;
        }
        FileOutcome outcome = slot.outcome.takeResult();
        if (outcome.failure)
            std::rethrow_exception(outcome.failure); // the reading's end stops and awaits the others
        if (outcome.readFailure) {
            report.issues.push_back(issue(slot.name, std::nullopt, SyncIssue::Kind::unreadable, *outcome.readFailure));
            continue;
        }
        if (outcome.file) {
            loaded.push_back(std::move(*outcome.file));
            continue;
        }
        // Our own file under another key is simply not there: this pass writes it anew.
        if (outcome.openError->kind() == SyncFileError::Kind::otherKey && slot.own)
            continue;
        report.issues.push_back(fileIssue(slot.name, *outcome.openError));
    }
    reading.finish();

    BatchEnd batch;
    batch.store = data_.credentials;
    batch.stop = stop;
    struct Publication {
        std::optional<SyncDocument> document;
        QString digest;
        bool peersRead = false; // the box's other devices are those this pass read
    };
    std::vector<Loaded*> accepted;
    QSet<QString> retired; // this computer's earlier ids whose files left the box in this pass
    // This device first, the others by name. GUI thread.
    auto deviceSummaries = [&]() {
        std::vector<SyncDeviceSummary> devices;
        for (const Loaded* file : accepted) {
            const SyncDeviceInfo& device = file->document.device;
            if (retired.contains(device.id))
                continue;
            devices.push_back({device.id, device.name, device.platform, device.app, file->header.counter,
                               QDateTime::fromMSecsSinceEpoch(file->header.writtenAt, Qt::UTC), false});
        }
        std::stable_sort(devices.begin(), devices.end(), [](const SyncDeviceSummary& a, const SyncDeviceSummary& b) {
            return SyncText::compare(a.name, b.name) < 0;
        });
        devices.insert(devices.begin(), SyncDeviceSummary{state_.deviceID, state_.deviceName, platform_, appLabel_,
                                                          state_.counter, clock_.now(), true});
        return devices;
    };

    // Everything that touches the state and the stores happens on the GUI thread.
    Publication publication = SyncGuiStep::call(stop, [&]() -> Publication {
        struct StoresRead {
            const std::function<void(bool)>& hook;
            explicit StoresRead(const std::function<void(bool)>& h) : hook(h)
            {
                if (hook)
                    hook(true);
            }
            ~StoresRead()
            {
                if (hook)
                    hook(false);
            }
        } storesRead(readingStores);
        const Loaded* ownFile = nullptr;
        for (const Loaded& file : loaded)
            if (file.deviceID == state_.deviceID) {
                ownFile = &file;
                break;
            }
        // A state restored from an older copy must not publish a counter the box already holds.
        if (ownFile && ownFile->header.counter > state_.counter)
            state_.counter = ownFile->header.counter;
        // The other way round, the box went back (the relay restored from an older copy): the file it
        // holds is not the one this device last wrote, whatever its digest says, and is written
        // again at once so that nobody reads the older one as this device's word.
        const bool ownBehind = ownFile && ownFile->header.counter < state_.counter;
        SyncDocument* ownDocument = nullptr;
        int64_t ownWritten = 0;
        for (Loaded& file : loaded)
            if (SyncFileCodec::deviceID(file.name) == state_.deviceID) {
                ownDocument = &file.document;
                ownWritten = file.header.writtenAt;
            }

        // Checks of the other devices' files.
        std::vector<Loaded*> candidates;
        for (Loaded& file : loaded)
            if (file.deviceID != state_.deviceID)
                candidates.push_back(&file);
        const int64_t future = nowMs > INT64_MAX - dayMs ? INT64_MAX : nowMs + dayMs;
        std::erase_if(candidates, [&](const Loaded* file) {
            if (file->header.writtenAt <= future)
                return false;
            report.issues.push_back(issue(file->name, file->document.device.name, SyncIssue::Kind::invalid,
                                          QStringLiteral("date dans le futur")));
            return true;
        });
        std::erase_if(candidates, [&](const Loaded* file) {
            const auto last = state_.lastSeen.find(file->deviceID);
            if (last == state_.lastSeen.end())
                return false;
            if (file->header.counter < last->second) {
                report.issues.push_back(issue(file->name, file->document.device.name, SyncIssue::Kind::rollback));
                return true;
            }
            const auto hash = state_.lastSeenFileHash.find(file->deviceID);
            if (file->header.counter == last->second && hash != state_.lastSeenFileHash.end() && hash->second != file->hash) {
                report.issues.push_back(
                    issue(file->name, file->document.device.name, SyncIssue::Kind::duplicateDeviceID));
                return true;
            }
            return false;
        });
        // What the other devices say they have seen sets a floor under each device's counter,
        // believed only a little above what this device knows, so one forged claim cannot shut a
        // device out.
        std::map<QString, uint64_t> baseline = state_.lastSeen;
        for (const Loaded& file : loaded) {
            auto [it, inserted] = baseline.try_emplace(file.deviceID, file.header.counter);
            if (!inserted && file.header.counter > it->second)
                it->second = file.header.counter;
        }
        std::map<QString, uint64_t> floor;
        auto believe = [&](const SyncDocument& document) {
            for (const auto& [device, claimed] : document.seen) {
                if (device == state_.deviceID)
                    continue;
                const auto base = baseline.find(device);
                const bool believed = base == baseline.end()
                    ? claimed <= 16
                    : base->second <= UINT64_MAX - 16 && claimed <= base->second + 16;
                if (!believed)
                    continue;
                auto [it, inserted] = floor.try_emplace(device, claimed);
                if (!inserted && claimed > it->second)
                    it->second = claimed;
            }
        };
        for (const Loaded* file : candidates)
            believe(file->document);
        if (ownDocument)
            believe(*ownDocument);
        std::erase_if(candidates, [&](const Loaded* file) {
            const auto low = floor.find(file->deviceID);
            if (low == floor.end() || low->second <= file->header.counter)
                return false;
            report.issues.push_back(issue(file->name, file->document.device.name, SyncIssue::Kind::rollback));
            return true;
        });
        for (const Loaded* file : candidates) {
            uint64_t& last = state_.lastSeen[file->deviceID];
            last = std::max(last, file->header.counter);
            state_.lastSeenFileHash[file->deviceID] = file->hash;
        }
        accepted = candidates;
        seenDevices_ = deviceSummaries();

        // The received items move into the merge; what the files say of their devices stays.
        std::vector<std::vector<SyncItem>> documents;
        documents.reserve(accepted.size() + 1);
        Knowledge knowledge;
        for (Loaded* file : accepted) {
            knowledge[file->document.device.id] = file->document.seen;
            documents.push_back(std::move(file->document.items));
        }
        if (ownDocument) {
            knowledge[state_.deviceID] = ownDocument->seen;
            documents.push_back(std::move(ownDocument->items));
        }

        Reconciled reconciled =
            reconcile(std::move(documents), knowledge, nowMs, allowMassDeletion, confirmedDeletions, report, batch.open);
        saveChangedState();

        // Publishing: every merged item, of every category, but tombstones older than a year.
        std::vector<SyncItem> list;
        // The merged items are not needed past this point: they move into the list.
        for (auto& [id, item] : reconciled.items)
            if (!(item.deleted && item.modified < nowMs - yearMs))
                list.push_back(std::move(item));
        std::stable_sort(list.begin(), list.end(), [](const SyncItem& a, const SyncItem& b) {
            const int byType = SyncText::compare(a.type, b.type);
            return byType != 0 ? byType < 0 : SyncText::compare(a.id, b.id) < 0;
        });
        const QString digest = hasher_.digest(list);
        if (reconciled.hashesConverted && state_.lastWrittenDigest
            && *state_.lastWrittenDigest == SyncHasher::legacyDigest(list))
            state_.lastWrittenDigest = digest;
        state_.hashScheme = QString::fromLatin1(SyncHasher::scheme);
        state_.hashKeyCheck = hasher_.check();

        const bool ownSeen = ownDocument != nullptr;
        // A file of this computer dated more than a day ahead is refused by the others: written again.
        const bool ownAhead = ownSeen && ownWritten > future;
        report.clockAhead = report.clockAhead || ownAhead;
        // Another device that wrote after this one, in the relay's own order, while its clock said
        // more than a day earlier: one of the two clocks is off, and this one may be ahead.
        auto listedAt = [&](const QString& name) -> std::optional<QDateTime> {
            for (const SyncRemoteFile& file : listing)
                if (file.name == name)
                    return file.modified;
            return std::nullopt;
        };
        if (const std::optional<QDateTime> ownListed = ownSeen ? listedAt(ownName) : std::nullopt)
            for (const Loaded& file : loaded) {
                const std::optional<QDateTime> listed = listedAt(file.name);
                if (file.deviceID != state_.deviceID && listed && *listed > *ownListed
                    && file.header.writtenAt < ownWritten - dayMs)
                    report.clockDiffersFrom = file.document.device.name;
            }
        const bool refreshDue = (refreshInterval && ownSeen && nowMs - ownWritten >= *refreshInterval) || ownAhead;
        // Emptied, or left by every other device at once (the key changed elsewhere while this
        // computer wrote again, so its file stayed): publishing on here would keep it alone, up to
        // date with nobody. Gone from two listings in a row, not from one that may lag behind.
        const bool othersListed = std::any_of(listing.begin(), listing.end(), [&](const SyncRemoteFile& file) {
            const std::optional<QString> device = SyncFileCodec::deviceID(file.name);
            return device && *device != state_.deviceID
                && std::find(state_.formerDeviceIDs.begin(), state_.formerDeviceIDs.end(), *device)
                == state_.formerDeviceIDs.end();
        });
        const bool othersLeft = !state_.boxPeers.empty() && !othersListed;
        const bool leftAlone = othersLeft && othersMissing_;
        othersMissing_ = othersLeft;
        const bool peersRead = othersListed || republishAllowed;
        if (holdsBackWhenBoxEmptied && (listing.isEmpty() || leftAlone) && state_.lastWrittenDigest
            && !republishAllowed) {
            report.issues.push_back(issue(ownName, std::nullopt, SyncIssue::Kind::boxEmptied));
            return {std::nullopt, digest, false};
        }
        if (state_.lastWrittenDigest == digest && ownSeen && !refreshDue && !ownBehind)
            return {std::nullopt, digest, peersRead};
        if (ownBehind)
            report.issues.push_back(issue(ownName, std::nullopt, SyncIssue::Kind::boxRestored));

        SyncDocument document;
        document.device = {state_.deviceID, state_.deviceName, platform_, appLabel_};
        document.counter = reconciled.counter;
        document.written = nowMs;
        document.seen = state_.lastSeen;
        document.items = std::move(list);
        return {std::move(document), digest, peersRead};
    });

    // This computer's files under earlier ids: read and merged above like any other device's, so
    // what they held is in this pass's publication. They leave the box once that publication is
    // there: deleted first, a write that then failed would lose what only they still carried. Only a
    // box too full for this device's file has them retired first to make room. One that cannot be
    // deleted is tried again at the next pass.
    const std::vector<QString> former = SyncGuiStep::call(stop, [this] { return state_.formerDeviceIDs; });
    auto retireFormer = [&] {
        for (const QString& id : former) {
            const QString name = id + QStringLiteral(".kolsync");
            if (retired.contains(id))
                continue;
            if (std::any_of(listing.begin(), listing.end(),
                            [&](const SyncRemoteFile& file) { return file.name == name; })) {
                try {
                    storage_->remove(name, stop);
                } catch (const Cancelled&) {
                    throw;
                } catch (...) {
                    continue;
                }
            }
            retired.insert(id);
        }
    };
    if (publication.document) {
        const QByteArray sealed = SyncFileCodec::encode(*publication.document, key_);
        sentOwnFile_ = RelayWire::sha256Hex(sealed);
        try {
            storage_->write(sealed, ownName, stop);
        } catch (const RelayError& error) {
            const bool full = error.kind() == RelayError::Kind::tooManyDevices
                || error.kind() == RelayError::Kind::quotaExceeded;
            if (!full || former.empty())
                throw;
            retireFormer();
            if (retired.isEmpty())
                throw;
            storage_->write(sealed, ownName, stop);
        }
    }
    retireFormer();

    return SyncGuiStep::call(stop, [&]() -> SyncReport {
        std::erase_if(state_.formerDeviceIDs, [&](const QString& id) { return retired.contains(id); });
        if (publication.peersRead) {
            state_.boxPeers.clear();
            for (const Loaded* file : accepted)
                if (!retired.contains(file->deviceID))
                    state_.boxPeers.push_back(file->deviceID);
        }
        if (publication.document) {
            state_.counter = publication.document->counter;
            state_.lastWrittenDigest = publication.digest;
            report.published = true;
            republishAllowed = false;
        }
        state_.lastSyncAt = clock_.now();
        saveChangedState();

        report.devices = deviceSummaries();
        seenDevices_ = report.devices;
        batch.end();
        return std::move(report);
    });
}

} // namespace kol
