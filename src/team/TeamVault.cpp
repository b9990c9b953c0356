/*
 * Reads and changes shared team folders kept as files in a storage box. A change starts from the
 * TeamFolderState the caller holds, checks the user's rights against it, writes member, item or
 * journal files, then reads the box again. Member changes go through publish, which either adds a
 * members file to the current box or, when the key rotates, moves the folder to a new box that
 * following() opens. Item changes go through writeVersion. Both are logged by record, after the
 * change itself has been written.
 */
#include "team/TeamVault.h"

#include "crypto/SyncCrypto.h"
#include "platform/Cancelled.h"
#include "relay/RelayError.h"
#include "team/TeamError.h"
#include "team/TeamFileCodec.h"
#include "team/TeamFileWriter.h"
#include "team/TeamJournal.h"
#include "team/TeamPath.h"
#include "team/TeamReader.h"

#include <QDateTime>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <tuple>
#include <vector>

namespace kol {

namespace {

// An id that is not hex or has the wrong length gives an empty array instead of an error. epochKey
// relies on that empty result to refuse a malformed state.
QByteArray folderBytes(const TeamFolderState& state)
{
    const std::optional<QByteArray> id = bytesFromHex(state.meta.id);
    return id && id->size() == TeamCrypto::folderIDSize ? *id : QByteArray();
}

// The item id of a subfolder declaration follows from the folder id and the path. Declaring a path
// again therefore adds a version to the same item, and undeclare finds the item without a lookup.
QString folderItemText(const TeamFolderState& state, const QString& path)
{
    return TeamItemBody::idText(TeamPath::folderItemID(folderBytes(state), path));
}

// The files of one folder and of one of `kinds`, in listing order; files that do not parse are left out.
QList<std::pair<QString, QByteArray>> folderFiles(QList<std::pair<QString, QByteArray>> files,
                                                  const QByteArray& folderID, std::initializer_list<TeamFileKind> kinds)
{
    // The list is a by-value copy, so filtering it leaves the caller's files untouched. The folder
    // id and kind are read from the file's content, not from its name.
    files.removeIf([&](const std::pair<QString, QByteArray>& file) {
        TeamParsedFile parsed;
        try {
            parsed = TeamFileCodec::parse(file.second);
        } catch (const TeamFileError&) {
            return true;
        }
        return parsed.folderID != folderID
               || std::find(kinds.begin(), kinds.end(), TeamFileKind(parsed.kind)) == kinds.end();
    });
    return files;
}

// The effective rights combine the role with the stored list. The list alone would not do:
// makeOwner clears it, so an owner may have none.
QSet<QString> myRights(const TeamFolderState& state) { return TeamRights::effective(state.me.role, state.me.rights); }

// The rest of `path` behind `prefix` and its "/"; empty when they are equal.
QString restBehind(const QString& path, const QString& prefix)
{
    // The extra 1 skips the slash: path "a/b/c" behind prefix "a" gives "b/c". Nothing here checks
    // that the path lies at or under the prefix; callers must have done so.
    return path.size() > prefix.size() ? path.mid(prefix.size() + 1) : QString();
}

QList<QString> declaredUnder(const QString& path, const TeamFolderState& state)
{
    // The set drops repeated declarations. The sort then puts a parent before its children,
    // because a text sorts before its own extensions, so relocate declares from the top down.
    QSet<QString> found;
    for (const QString& declared : state.subfolders)
        if (isAtOrUnder(declared, path))
            found.insert(declared);
    QStringList sorted(found.begin(), found.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Looks at sessions and credentials only. Declared subfolders are tested apart through
// declaredUnder, since moving them takes other rights.
bool hasItemsUnder(const QString& path, const TeamFolderState& state)
{
    return std::any_of(state.sessions.begin(), state.sessions.end(),
                       [&](const TeamSessionItem& item) { return isAtOrUnder(item.path, path); })
           || std::any_of(state.credentials.begin(), state.credentials.end(),
                          [&](const TeamCredentialItem& item) { return isAtOrUnder(item.path, path); });
}

bool holdsAll(const TeamFolderState& state, std::initializer_list<const char*> rights)
{
    const QSet<QString> mine = myRights(state);
    return std::all_of(rights.begin(), rights.end(), [&](const char* right) { return mine.contains(right); });
}

// Exactly one key for every epoch from 1 to `epoch`.
void checkKeyMap(const TeamCrypto::KeyMap& keys, qint64 epoch)
{
    // With the count checked, finding 1 to `epoch` in the loop leaves no room for a stray key: at
    // epoch 3, a map of 1, 2, 3 and 4 fails here.
    if (qint64(keys.size()) != epoch)
        throw TeamError(TeamError::Kind::unavailable);
    for (qint64 e = 1; e <= epoch; ++e) {
        const auto key = keys.find(e);
        if (key == keys.end() || key->second.size() != TeamCrypto::keySize)
            throw TeamError(TeamError::Kind::unavailable);
    }
}

// The reference points into `state.keys`, so the state must outlive it. The folder id is tested
// here as well, which lets callers use folderBytes afterwards without looking for an empty result.
const QByteArray& epochKey(const TeamFolderState& state)
{
    const auto key = state.keys.find(state.head.epoch);
    if (key == state.keys.end() || folderBytes(state).isEmpty())
        throw TeamError(TeamError::Kind::unavailable);
    return key->second;
}

} // namespace

// ownID_ is derived from the member identity_, as the parameter has been moved from by then. This
// needs identity_ to be declared before ownID_ in the class, because members are initialised in
// declaration order.
TeamVault::TeamVault(std::shared_ptr<TeamStorage> storage, TeamIdentity identity, OpenBox openBox, Clock clock,
                     QString platform)
    : storage_(std::move(storage)), identity_(std::move(identity)), openBox_(std::move(openBox)),
      clock_(std::move(clock)), platform_(std::move(platform)),
      ownID_(hexString(identity_.publicIdentity().memberID()))
{
    // The clock counts seconds as a double; nowMs turns them into whole milliseconds.
    if (!clock_)
        clock_ = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
}

qint64 TeamVault::nowMs() const
{
    const double ms = std::round(clock_() * 1000.0);
    // Comparisons with NaN decide nothing, so the clamp below could not bound it, and converting
    // it to an integer is undefined. It becomes 0 first.
    if (std::isnan(ms))
        return 0;
    // A clock far off either way must not wrap the times every reader sorts by.
    constexpr double top = double(std::numeric_limits<qint64>::max() / 2);
    // Half of the integer range also leaves later versions room to add 1 to such a time.
    return qint64(std::clamp(ms, -top, top));
}

TeamVault TeamVault::inBox(std::shared_ptr<TeamStorage> storage) const
{
    // Only the storage differs in the copy: identity, clock and box opener stay, so what it writes
    // is signed by the same member. This vault keeps its own box, which lets publish work on the
    // old and the new one side by side.
    TeamVault copy = *this;
    copy.storage_ = std::move(storage);
    return copy;
}

TeamVault TeamVault::following(const TeamFolderState& state) const
{
    // After a rotation the published head carries the secret of the new box in `head.relay`; the
    // result is a vault on that box. Without an opener, or when the text is empty or not hex, work
    // goes on in the current box.
    const std::optional<QByteArray> secret = bytesFromHex(state.head.relay);
    if (!openBox_ || !secret || secret->isEmpty())
        return *this;
    return inBox(openBox_(*secret));
}

void TeamVault::removeQuietly(const QString& name, std::stop_token stop) const
{
    // Used for clean-up around a write that has already succeeded: a file that cannot be removed
    // stays behind and must not turn the change into a failure. Cancellation still passes through.
    try {
        storage_->remove(name, stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
    }
}

// Works in three stages: list the box and bound its announced size, fetch with helper threads
// beside the calling one, then assemble the result on the calling thread. `arrived` is called from
// whichever thread read the file, possibly from several at once and out of listing order, so it
// has to cope with both.
QList<std::pair<QString, QByteArray>> TeamVault::readFiles(std::stop_token stop, const Arrived& arrived) const
{
    QList<SyncRemoteFile> listed = storage_->listFiles(stop);
    // A file above the codec's limit is skipped rather than failing the read, so it does not make
    // the rest of the box unreadable.
    listed.removeIf([](const SyncRemoteFile& file) { return file.size > TeamFileCodec::largestFile; });
    qint64 announced = 0;
    // A negative listed size counts as 0, so it cannot offset the size of another file in the sum.
    for (const SyncRemoteFile& file : listed)
        announced += std::max<int64_t>(file.size, 0);
    if (announced > largestBox)
        throw SyncStorageError(SyncStorageError::Kind::tooLarge);
    // Most of a small file's time is its round trip: the storage may serve several reads at once.
    // What comes back is what reading one file after another in listing order gives: the same files
    // in that order, vanished ones skipped, and the first failure in that order.
    struct Read {
        QByteArray data;
        bool vanished = false;
        std::exception_ptr failure;
    };
    // Sized before the threads start and not resized after. Each index is handed out once, so a
    // slot has a single writer and needs no lock; the slots are read back after the threads are
    // joined.
    std::vector<Read> reads(size_t(listed.size()));
    std::atomic<size_t> next{0};
    std::atomic<qint64> received{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        // Indices are taken in order: once a read failed, every earlier one was taken and finishes.
        for (size_t i; !failed && (i = next.fetch_add(1)) < reads.size();) {
            Read& read = reads[i];
            // Failures, a stop request included, are kept in the slot and rethrown later on the
            // calling thread. An exception that escaped from a helper thread would end the
            // program.
            try {
                Cancelled::check(stop);
                read.data = storage_->read(listed[qsizetype(i)].name, stop);
                // A relay that sends more than it listed is stopped as soon as all it sent is too much.
                if (received += read.data.size(); received > largestBox)
                    throw SyncStorageError(SyncStorageError::Kind::tooLarge);
                if (arrived)
                    arrived(listed[qsizetype(i)].name, read.data);
            } catch (const RelayError& error) {
                if (error.kind() == RelayError::Kind::notFound) {
                    // The file was listed but is gone by now, as happens when another member
                    // cleans up between the two calls. The remaining reads go on.
                    read.vanished = true;
                    continue;
                }
                read.failure = std::current_exception();
                failed = true;
            } catch (...) {
                read.failure = std::current_exception();
                failed = true;
            }
        }
    };
    // A value below 1 counts as 1, and no more threads are used than there are files. With 4 reads
    // at once and 10 files, 3 helpers are started and the calling thread is the fourth; an empty
    // box gives 0 helpers.
    const size_t atOnce = std::min<size_t>(size_t(std::max(storage_->readsAtOnce(), 1)), reads.size());
    const size_t helpers = atOnce > 0 ? atOnce - 1 : 0;
    {
        // The guard's destructor pairs this with endReads even when starting a thread throws. The
        // inner scope ends before the guard does, so the helpers are joined by the time endReads
        // runs.
        storage_->beginReads();
        struct Ended {
            TeamStorage& storage;
            ~Ended() { storage.endReads(); }
        } ended{*storage_};
        {
            // Joined when the scope ends, also when a thread cannot be started.
            std::vector<std::jthread> threads;
            threads.reserve(helpers);
            for (size_t h = 0; h < helpers; ++h)
                threads.emplace_back(work);
            // The calling thread takes its share of the files, so the box is read even with no
            // helpers.
            work();
        }
    }

    QList<std::pair<QString, QByteArray>> files;
    qint64 total = 0;
    for (size_t i = 0; i < reads.size(); ++i) {
        Read& read = reads[i];
        // Reads after the first failure may not have run: that failure is met first.
        if (read.failure)
            std::rethrow_exception(read.failure);
        if (read.vanished)
            continue;
        total += read.data.size();
        if (total > largestBox)
            throw SyncStorageError(SyncStorageError::Kind::tooLarge);
        files.append({listed[qsizetype(i)].name, std::move(read.data)});
    }
    return files;
}

TeamFolderState TeamVault::state(const QString& folderID, const TeamFolderLocals& local, std::stop_token stop) const
{
    // Each call lists, fetches and checks the whole box. A method that already holds the files
    // uses stateIn instead.
    return stateIn(readFiles(stop), folderID, local);
}

TeamFolderState TeamVault::stateIn(const QList<std::pair<QString, QByteArray>>& files, const QString& folderID,
                                   const TeamFolderLocals& local) const
{
    // A deleted folder is reported as folderUnreachable. A folder that is absent from the
    // outcomes, or whose outcome is neither open nor deleted, ends in notAMember, which publish
    // takes as a possible lost race.
    const TeamReader reader(identity_);
    const TeamReader::Result result = reader.load(files, local);
    for (const TeamFolderOutcome& outcome : result.outcomes) {
        if (outcome.folderID != folderID)
            continue;
        if (outcome.kind == TeamFolderOutcome::Kind::open)
            return *outcome.state;
        if (outcome.kind == TeamFolderOutcome::Kind::deleted)
            throw TeamError(TeamError::Kind::folderUnreachable);
    }
    throw TeamError(TeamError::Kind::notAMember);
}

std::pair<QString, QByteArray> TeamVault::writeMembers(const TeamMembersBody& body, const QByteArray& previous,
                                                       const TeamCrypto::KeyMap& keys, std::stop_token stop) const
{
    // Name and bytes are returned as written because a rotation stores the very same file a second
    // time, in the old box.
    TeamFileWriter::File file = TeamFileWriter::members(body, previous, keys, identity_);
    Cancelled::check(stop);
    storage_->write(file.data, file.name, stop);
    return {file.name, std::move(file.data)};
}

QString TeamVault::writeItem(const TeamItemBody& item, const QByteArray& folderID, qint64 epoch, qint64 mv,
                             const QByteArray& key, const QString& itemID, std::stop_token stop) const
{
    // The stored id comes from `itemID`, not from the body, so in a rotation the map's key decides
    // which item a body is sealed for.
    TeamItemBody body = item;
    body.id = itemID;
    const TeamFileWriter::File file = TeamFileWriter::item(body, folderID, epoch, mv, key, identity_);
    Cancelled::check(stop);
    storage_->write(file.data, file.name, stop);
    return file.name;
}

TeamFolderState TeamVault::publishMembers(const TeamFolderState& given, const QList<TeamMember>& members,
                                          const QList<TeamRemovedMember>& removed, bool rotate,
                                          const std::optional<TeamFolderMeta>& meta,
                                          const std::map<QString, TeamItemBody>& repaired, std::stop_token stop) const
{
    // The form without a departing member: the empty id leaves the journal anchors in `removed` as
    // they were given.
    return publish(given, members, removed, rotate, meta, repaired, {}, stop);
}

// Replaces the member list and, with `rotate`, starts a new key epoch in a new box. In both cases
// the change counts only when the head read back from the current box is the file just written;
// otherwise another writer got there first and conflict is thrown. The caller has to check the
// right to the change itself, as only the right that a rotation needs is tested here.
TeamFolderState TeamVault::publish(const TeamFolderState& given, const QList<TeamMember>& members,
                                   QList<TeamRemovedMember> removed, bool rotate,
                                   const std::optional<TeamFolderMeta>& meta,
                                   const std::map<QString, TeamItemBody>& repaired, const QString& departing,
                                   std::stop_token stop) const
{
    // From version 7 with epoch 2 begun at version 5, a plain change gives version 8, epoch 2,
    // start 5; a rotation gives version 8, epoch 3, start 8. `removed` is captured by reference,
    // so the journal anchor set further down is part of the body built after it.
    const auto buildBody = [&](const TeamFolderState& from, bool rotating, const QByteArray& relaySecret) {
        TeamMembersBody body;
        body.version = from.head.version + 1;
        body.epoch = rotating ? from.head.epoch + 1 : from.head.epoch;
        body.epochStart = rotating ? body.version : from.head.epochStart;
        body.written = nowMs();
        body.folder = meta.value_or(from.meta);
        body.members = members;
        body.removed = removed;
        body.relay = rotating ? hexString(relaySecret) : from.head.relay;
        return body;
    };
    // The version alone would not tell two writers apart, since both build n + 1 on the same head.
    // The file name carries the first 16 bytes of the hash as 32 hex digits, so comparing it
    // identifies the exact file.
    const auto isPublished = [](const TeamFolderState& back, const TeamMembersBody& body, const QString& name) {
        return back.head.version == body.version && hexString(back.headHash.first(16)) + ".kolteam" == name;
    };

    if (!rotate) {
        // The key map goes into the making of the members file, so a gap in it is refused before
        // anything is written.
        checkKeyMap(given.keys, given.head.epoch);
        const TeamMembersBody body = buildBody(given, false, {});
        const QString name = writeMembers(body, given.headHash, given.keys, stop).first;
        TeamFolderState back = state(given.meta.id, {}, stop);
        if (!isPublished(back, body, name))
            throw TeamError(TeamError::Kind::conflict);
        return back;
    }

    // A rotation writes the folder's items again under the new key, which takes the `create` right
    // whatever change led to it.
    if (!myRights(given).contains("create"))
        throw TeamError(TeamError::Kind::notAllowed);
    // One read serves both the check and the copy: the journals carried into the new box are the
    // ones the fresh state was verified from.
    const QList<std::pair<QString, QByteArray>> files = readFiles(stop);
    const TeamFolderState fresh = stateIn(files, given.meta.id, {});
    // The change was worked out from `given`. If another members file has been published since,
    // carrying on would undo it without notice.
    if (fresh.headHash != given.headHash)
        throw TeamError(TeamError::Kind::conflict);
    // A departing member's journal is anchored where the carried copy of it ends, so that what they
    // did up to their removal, however recent, stays shown.
    for (TeamRemovedMember& former : removed)
        if (!departing.isEmpty() && former.id == departing) {
            const auto head = fresh.journalHeads.find(departing);
            former.journal = head == fresh.journalHeads.end() ? std::nullopt : std::optional(head->second);
        }

    std::map<QString, TeamItemBody> bodies = fresh.itemBodies;
    // Repaired bodies are laid over the fresh ones unless the box holds a newer version, the
    // newest being last in its list. Repaired at 1000 and newest at 1005 keeps the fresh body; at
    // equal times the fresh one stays only if its author id sorts after that of the head's author.
    for (const auto& [id, body] : repaired) {
        const auto versions = fresh.itemVersions.find(id);
        if (versions != fresh.itemVersions.end() && !versions->second.isEmpty()) {
            const TeamItemVersion& newest = versions->second.last();
            const bool newer = newest.modified > body.modified
                               || (newest.modified == body.modified && newest.author > fresh.headAuthor);
            if (newer)
                continue;
        }
        // A repaired deletion takes the item out of what is written to the new box instead of
        // being copied there.
        if (body.deleted)
            bodies.erase(id);
        else
            bodies[id] = body;
    }

    // The keys of earlier epochs are kept beside the new one, and checkKeyMap then confirms that
    // the epochs run from 1 to the new one without a gap.
    TeamCrypto::KeyMap keys = fresh.keys;
    const qint64 epoch = fresh.head.epoch + 1;
    keys[epoch] = TeamCrypto::randomKey();
    checkKeyMap(keys, epoch);
    if (!openBox_)
        throw TeamError(TeamError::Kind::unavailable);
    // Nothing has been written up to here, so the failures above need no clean-up. The random
    // secret opens the new box and reaches the members through the body's `relay` field.
    const QByteArray relaySecret = TeamCrypto::randomKey();
    const TeamVault next = inBox(openBox_(relaySecret));
    const TeamMembersBody body = buildBody(fresh, true, relaySecret);
    const QByteArray folderID = folderBytes(fresh);

    QString name;
    QByteArray data;
    try {
        // The order matters: the new box is sealed before content arrives, then filled, and its
        // members file follows the items. The write of that file to the old box comes last,
        // because it is what sends readers to the new box; done earlier, it would lead them to an
        // incomplete one.
        next.sealBox(body, stop);
        // These files are copied byte for byte. Journal entries are signed by their authors, so
        // another member's entries could not be signed again here.
        const auto carried = folderFiles(files, folderID, {TeamFileKind::members, TeamFileKind::journal});
        for (const auto& [fileName, bytes] : carried) {
            Cancelled::check(stop);
            next.storage_->write(bytes, fileName, stop);
        }
        for (const auto& [id, item] : bodies)
            next.writeItem(item, folderID, epoch, body.version, keys[epoch], id, stop);
        std::tie(name, data) = next.writeMembers(body, fresh.headHash, keys, stop);
        storage_->write(data, name, stop);
    } catch (...) {
        // Nothing points at the new box until the old one holds the new head: leave it empty rather
        // than half filled.
        next.emptyBox();
        throw;
    }
    TeamFolderState back;
    bool published = false;
    try {
        back = state(given.meta.id, {}, stop);
        published = isPublished(back, body, name);
    } catch (const TeamError& error) {
        // notAMember may mean that a competing head no longer lists this user, so it counts as not
        // published. Other errors are passed on without emptying the new box: the head may well
        // have been stored, and members may already depend on what that box holds.
        if (error.kind() != TeamError::Kind::notAMember)
            throw;
    }
    if (!published) {
        next.emptyBox();
        throw TeamError(TeamError::Kind::conflict);
    }
    // The old item files go only after the new head has been confirmed. Removing them earlier
    // could lose the items if the publication failed.
    for (const auto& [id, names] : fresh.itemFiles)
        for (const QString& old : names)
            removeQuietly(old, stop);
    for (const QString& stale : fresh.staleNames)
        removeQuietly(stale, stop);
    // The old box now only shows the way to the new one: nobody who kept its token (a member just
    // removed) may change it any more. Best effort: every reader who may retire it tries again.
    retireBox(*storage_, identity_, stop);
    // This state was read from the old box while its head names the new one. Callers pass it to
    // following() before they write anything more.
    return back;
}

// These bytes go into the signature of a retire request, so the side that checks it must use
// exactly the same ones.
const QByteArray& retireContext()
{
    static const QByteArray context("kolvenmark-team/v1/relay-retire");
    return context;
}

bool retireBox(TeamStorage& box, const TeamIdentity& identity, std::stop_token stop)
{
    // The result is false both for a storage that cannot be retired and for a request that failed,
    // so a caller may simply try again later. Cancellation is thrown on.
    RetirableBox* relay = box.retirable();
    if (!relay)
        return false;
    try {
        relay->retire(TeamCrypto::sign(relay->boxID().toLatin1(), retireContext(), identity.signingSeed), stop);
        return true;
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

void TeamVault::sealBox(const TeamMembersBody& body, std::stop_token stop) const
{
    // Gives the relay the signing keys of the administrative members named in the body. A storage
    // without a retirable relay is left as it is.
    RetirableBox* relay = storage_->retirable();
    if (!relay)
        return;
    QList<QByteArray> keepers;
    // A signing key that is not valid hex is passed over, and a key that occurs twice is sent
    // once.
    for (const TeamMember& member : body.members)
        if (isAdministrative(member.role))
            if (const std::optional<QByteArray> key = bytesFromHex(member.sign); key && !keepers.contains(*key))
                keepers.append(*key);
    // An empty list is not sent; the box then stays unsealed.
    if (!keepers.isEmpty())
        relay->seal(keepers, stop);
}

void TeamVault::emptyBox() const
{
    // Runs while another failure, possibly a cancellation, is being reported, so it passes on no
    // stop token and swallows its own errors in order not to replace the first one. A failed
    // listing leaves nothing to remove, and a file that resists does not stop the others.
    QList<SyncRemoteFile> listed;
    try {
        listed = storage_->listFiles();
    } catch (const std::exception&) {
    }
    for (const SyncRemoteFile& file : listed) {
        try {
            storage_->remove(file.name);
        } catch (const std::exception&) {
        }
    }
}

// Sets up a folder with the user as its one owner: open and seal a new box, write the first
// members file, read it back, log the creation, then read again so that the returned state
// includes the log entry. The state belongs to the new box, not to this vault's own; later work on
// it goes through following().
TeamFolderState TeamVault::createFolder(const QString& name, const QString& team, std::stop_token stop) const
{
    if (!openBox_)
        throw TeamError(TeamError::Kind::unavailable);
    const std::optional<QString> folderName = TeamPublicIdentity::cleanName(name);
    // The team name is looked at only when the folder name is valid. Either one failing ends the
    // call before a box is opened.
    const std::optional<QString> teamName = folderName ? TeamPublicIdentity::cleanName(team) : std::nullopt;
    if (!folderName || !teamName)
        throw TeamError(TeamError::Kind::invalidName);
    const QByteArray folderID = SyncCrypto::randomBytes(TeamCrypto::folderIDSize);
    const QByteArray relaySecret = TeamCrypto::randomKey();
    const TeamPublicIdentity mine = identity_.publicIdentity();
    const qint64 now = nowMs();
    TeamMember owner{ownID_, identity_.name, hexString(mine.encryptionKey), hexString(mine.signingKey),
                     TeamRole::owner, now, ownID_, std::nullopt};
    TeamMembersBody body;
    // Epochs count from 1, which is what lets checkKeyMap compare the number of keys with the
    // epoch.
    body.version = 1;
    body.epoch = 1;
    body.epochStart = 1;
    body.written = now;
    body.folder = TeamFolderMeta{hexString(folderID), *folderName, *teamName, now};
    body.members = {owner};
    body.relay = hexString(relaySecret);
    const TeamVault box = inBox(openBox_(relaySecret));
    box.sealBox(body, stop);
    // The first members file has no predecessor, so 32 zero bytes stand where a later one is given
    // the hash of the head before it.
    box.writeMembers(body, QByteArray(32, '\0'), {{1, TeamCrypto::randomKey()}}, stop);
    const TeamFolderState created = box.state(body.folder.id, {}, stop);
    box.record(created, QStringLiteral("folder-create"), std::nullopt, *folderName, {}, {}, {}, {}, stop);
    return box.state(body.folder.id, {}, stop);
}

TeamFolderState TeamVault::renameSharedFolder(const QString& name, const TeamFolderState& given,
                                              std::stop_token stop) const
{
    if (given.me.role != TeamRole::owner)
        throw TeamError(TeamError::Kind::notAllowed);
    const std::optional<QString> clean = TeamPublicIdentity::cleanName(name);
    if (!clean)
        throw TeamError(TeamError::Kind::invalidName);
    // The cleaned name is compared, so input that cleans to the present name writes nothing.
    if (*clean == given.meta.name)
        return given;
    TeamFolderMeta meta = given.meta;
    meta.name = *clean;
    // The member lists go in unchanged and only the folder's description differs. Nobody loses
    // access by it, so the key is not rotated.
    publishMembers(given, given.head.members, given.head.removed, false, meta, {}, stop);
    record(given, QStringLiteral("update"), given.meta.id, *clean, {}, {}, {}, {}, stop);
    return state(given.meta.id, {}, stop);
}

// The deletion is written before the content is removed, so an interrupted call leaves a folder
// already marked as deleted rather than an open one with missing files. The result is the number
// of item and journal files that could not be removed; members files are left in the box.
int TeamVault::deleteSharedFolder(const TeamFolderState& given, std::stop_token stop) const
{
    if (given.me.role != TeamRole::owner)
        throw TeamError(TeamError::Kind::notAllowed);
    const QByteArray& key = epochKey(given);
    const QByteArray folderID = folderBytes(given);
    const TeamFileWriter::File deletion = TeamFileWriter::folderDeleted(
        TeamDeletionBody{1, nowMs()}, folderID, given.head.epoch, given.head.version, key, identity_);
    storage_->write(deletion.data, deletion.name, stop);
    int failed = 0;
    const auto content = folderFiles(readFiles(stop), folderID, {TeamFileKind::item, TeamFileKind::journal});
    for (const auto& [name, bytes] : content) {
        try {
            storage_->remove(name, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (const std::exception&) {
            // One stubborn file is counted and the rest still go; a stop request ends the loop at
            // once.
            ++failed;
        }
    }
    return failed;
}

TeamFolderState TeamVault::repair(const TeamFolderState& given, std::stop_token stop) const
{
    if (given.me.role != TeamRole::owner)
        throw TeamError(TeamError::Kind::notAllowed);
    if (given.damaged.empty())
        return given;
    // Publishes the same members with a rotation, which seals the items again under a new key and
    // lays the bodies from `damaged` over them.
    const TeamFolderState published =
        publishMembers(given, given.head.members, given.head.removed, true, std::nullopt, given.damaged, stop);
    const TeamVault next = following(published);
    // The entry goes through the vault on the new box, because that is where the folder continues.
    next.record(published, QStringLiteral("rotate"), {}, {}, {}, {}, {}, {}, stop);
    return next.state(given.meta.id, {}, stop);
}

// Appends one signed entry to the user's own journal. The box is read again, and `given` supplies
// just the folder id, so the sequence number, the previous hash and the key fit what is stored
// now. Two calls in a row with the same `given` therefore chain correctly, as removeMember needs.
void TeamVault::record(const TeamFolderState& given, const QString& action, const std::optional<QString>& item,
                       const std::optional<QString>& name, const std::optional<QString>& target,
                       const std::optional<QString>& targetName, const std::optional<QString>& role,
                       const std::optional<QStringList>& rights, std::stop_token stop) const
{
    const TeamFolderState fresh = state(given.meta.id, {}, stop);
    const QByteArray& key = epochKey(fresh);
    const QByteArray folderID = folderBytes(fresh);
    const QByteArray me = identity_.publicIdentity().memberID();
    // No own segment was accepted, yet a file with the name of the first one may exist. Starting
    // over at segment 0 would overwrite it, so this is a conflict.
    if (fresh.ownSegments.empty()) {
        const QString first = TeamFileCodec::journalName(folderID, me, 0);
        for (const SyncRemoteFile& file : storage_->listFiles(stop))
            if (file.name == first)
                throw TeamError(TeamError::Kind::conflict);
    }
    qint64 count = 0;
    for (const auto& [segment, entries] : fresh.ownSegments)
        count += entries.size();
    // The map is ordered by segment number, so its last key is the segment being filled; a new
    // journal starts at 0.
    qint64 segment = fresh.ownSegments.empty() ? 0 : fresh.ownSegments.rbegin()->first;
    QList<TeamFileCodec::JournalEntry> entries;
    if (const auto last = fresh.ownSegments.find(segment); last != fresh.ownSegments.end())
        entries = last->second;
    // A full segment is left alone and the entry opens the next one. Below capacity the last
    // segment is written again with its old entries and the new one.
    if (entries.size() >= TeamJournal::segmentCapacity) {
        ++segment;
        entries.clear();
    }
    TeamJournalPayload payload;
    // Numbering runs across segments and starts at 1: with 5 entries stored, the next one is 6.
    payload.seq = count + 1;
    const auto head = fresh.journalHeads.find(ownID_);
    // Chains the entry to the user's previous one by its hash. The first entry has none and uses
    // the fixed start hash.
    payload.prev = head != fresh.journalHeads.end() ? head->second.hash : TeamJournal::startHash();
    payload.time = nowMs();
    payload.action = action;
    payload.mv = fresh.head.version;
    payload.platform = platform_;
    payload.item = item;
    payload.name = name;
    payload.target = target;
    payload.targetName = targetName;
    payload.role = role;
    payload.rights = rights;
    // Notes the journal heads of the other current members as seen at this moment. Former members
    // and the user's own journal are left out, and an empty map is not stored.
    std::map<QString, TeamAnchor> anchors;
    for (const auto& [author, anchor] : fresh.journalHeads)
        if (author != ownID_ && fresh.head.member(author))
            anchors.emplace(author, anchor);
    if (!anchors.empty())
        payload.anchors = anchors;
    // The entry is encoded once, and the bytes that are signed are the bytes that are stored.
    // Encoding it a second time could give a signature that does not match.
    const QByteArray bytes = payload.encoded();
    entries.append({bytes, TeamJournal::sign(bytes, identity_.signingSeed)});
    const TeamFileWriter::File file = TeamFileWriter::journal(folderID, fresh.head.epoch, fresh.head.version,
                                                              quint32(segment), entries, key, identity_);
    Cancelled::check(stop);
    storage_->write(file.data, file.name, stop);
}

// Members.

TeamFolderState TeamVault::addMember(const TeamPublicIdentity& person, const TeamFolderState& given,
                                     std::stop_token stop) const
{
    if (!myRights(given).contains("invite"))
        throw TeamError(TeamError::Kind::notAllowed);
    const QString id = hexString(person.memberID());
    if (given.head.member(id))
        throw TeamError(TeamError::Kind::alreadyMember);
    if (!TeamPublicIdentity::cleanName(person.name))
        throw TeamError(TeamError::Kind::invalidName);
    const TeamMember entry{id,         person.name, hexString(person.encryptionKey), hexString(person.signingKey),
                           TeamRole::member, nowMs(), ownID_, TeamRights::defaults()};
    QList<TeamRemovedMember> removed = given.head.removed;
    // A returning person leaves the list of former members, so that one id is not listed as
    // current and former at once.
    removed.removeIf([&](const TeamRemovedMember& former) { return former.id == id; });
    QList<TeamMember> members = given.head.members;
    members.append(entry);
    // The newcomer is meant to read the folder, so the present key and box stay in use.
    publishMembers(given, members, removed, false, std::nullopt, {}, stop);
    record(given, QStringLiteral("member-add"), {}, {}, id, person.name, QStringLiteral("member"),
           TeamRights::defaults(), stop);
    return state(given.meta.id, {}, stop);
}

// Takes a member out and rotates the key and the box, so the key they hold does not open what is
// sealed afterwards. The report is drawn up from `given`, where the member is still listed with
// their rights. Both log entries go to the new box, as the old one may be retired by then.
std::pair<TeamFolderState, TeamDepartureReport> TeamVault::removeMember(const QString& memberID,
                                                                        const TeamFolderState& given,
                                                                        std::stop_token stop) const
{
    const std::optional<TeamMember> member = given.head.member(memberID);
    if (!member)
        throw TeamError(TeamError::Kind::unknownMember);
    // canRemove refuses the user's own entry as well; testing it here first gives the same error
    // whatever the user's role.
    if (memberID == ownID_)
        throw TeamError(TeamError::Kind::cannotChangeOwner);
    if (!canRemove(*member, given))
        throw TeamError(member->role == TeamRole::owner ? TeamError::Kind::cannotChangeOwner
                                                        : TeamError::Kind::notAllowed);
    TeamDepartureReport report = passwordsToChange(memberID, given).value_or(TeamDepartureReport{});
    QList<TeamMember> members = given.head.members;
    members.removeIf([&](const TeamMember& m) { return m.id == memberID; });
    QList<TeamRemovedMember> removed = given.head.removed;
    // An earlier record of the same person gives way to the new one, so a former member is listed
    // once.
    removed.removeIf([&](const TeamRemovedMember& former) { return former.id == memberID; });
    // The journal anchor is set from the box as it is read for the publication.
    removed.append(TeamRemovedMember{member->id, member->name, member->enc, member->sign, member->role, nowMs(),
                                     std::nullopt, member->rights});
    const TeamFolderState published = publish(given, members, removed, true, std::nullopt, {}, memberID, stop);
    const TeamVault next = following(published);
    next.record(published, QStringLiteral("member-remove"), {}, {}, memberID, member->name, {}, {}, stop);
    next.record(published, QStringLiteral("rotate"), {}, {}, {}, {}, {}, {}, stop);
    return {next.state(given.meta.id, {}, stop), report};
}

TeamFolderState TeamVault::makeOwner(const QString& memberID, const TeamFolderState& given,
                                     std::stop_token stop) const
{
    // Ownership is shared, not handed over: the user stays an owner and has to call stepDown to
    // give it up.
    if (given.me.role != TeamRole::owner || memberID == ownID_)
        throw TeamError(TeamError::Kind::notAllowed);
    const std::optional<TeamMember> member = given.head.member(memberID);
    if (!member)
        throw TeamError(TeamError::Kind::unknownMember);
    if (member->role == TeamRole::owner)
        return given;
    QList<TeamMember> members = given.head.members;
    for (TeamMember& m : members)
        if (m.id == memberID) {
            m.role = TeamRole::owner;
            // Ownership is expressed by the role alone, so the list of single rights is dropped.
            m.rights.reset();
        }
    publishMembers(given, members, given.head.removed, false, std::nullopt, {}, stop);
    record(given, QStringLiteral("member-role"), {}, {}, memberID, member->name, QStringLiteral("owner"), {}, stop);
    return state(given.meta.id, {}, stop);
}

TeamFolderState TeamVault::stepDown(const TeamFolderState& given, std::stop_token stop) const
{
    // Two owners are needed at the start, so that one is left after the user steps down.
    if (given.me.role != TeamRole::owner || given.head.owners().size() < 2)
        throw TeamError(TeamError::Kind::notAllowed);
    QList<TeamMember> members = given.head.members;
    for (TeamMember& m : members)
        if (m.id == ownID_) {
            m.role = TeamRole::member;
            m.rights = TeamRights::content();
        }
    publishMembers(given, members, given.head.removed, false, std::nullopt, {}, stop);
    record(given, QStringLiteral("member-role"), {}, {}, ownID_, given.me.name, QStringLiteral("member"),
           TeamRights::content(), stop);
    return state(given.meta.id, {}, stop);
}

// Gives another member a new list of rights and makes them a plain member, whatever their role
// was. An owner may do this to anyone else; a member needs the `rights` right, may touch only keys
// from their own stored list and may not change an owner; other roles are refused. Withdrawing a
// writing right rotates the key, which also takes `create`.
TeamFolderState TeamVault::setRights(const QStringList& wanted, const QString& memberID, const TeamFolderState& given,
                                     std::stop_token stop) const
{
    const std::optional<TeamMember> member = given.head.member(memberID);
    if (!member)
        throw TeamError(TeamError::Kind::unknownMember);
    if (memberID == ownID_)
        throw TeamError(TeamError::Kind::notAllowed);
    const QStringList rights = rightsAfter(*member, wanted);
    const QSet<QString> next(rights.begin(), rights.end());
    const QSet<QString> current = TeamRights::effective(member->role, member->rights);
    // The role is part of the test because someone with another role and the same effective rights
    // still has to be rewritten as a member.
    if (member->role == TeamRole::member && next == current)
        return given;
    // The keys that differ on either side: current {a, b} and next {b, c} give a and c. The
    // unchanged b needs no permission.
    const QSet<QString> changed = (next - current) | (current - next);
    const QSet<QString> mine = myRights(given);
    if (given.me.role != TeamRole::owner) {
        // What a member may pass on is read from their stored list, not from the effective rights;
        // without a stored list they may pass on nothing.
        const QSet<QString> own = given.me.rights ? QSet<QString>(given.me.rights->begin(), given.me.rights->end())
                                                  : QSet<QString>();
        if (given.me.role != TeamRole::member || !mine.contains("rights") || member->role == TeamRole::owner)
            throw TeamError(TeamError::Kind::notAllowed);
        for (const QString& key : changed) {
            if (!own.contains(key))
                throw TeamError(TeamError::Kind::notAllowed);
            if (TeamRights::writing().contains(key) && current.contains(key) && !mine.contains("create"))
                throw TeamError(TeamError::Kind::notAllowed);
        }
    }
    // True when a writing right held before is missing afterwards. Granting rights, or withdrawing
    // one that is not for writing, leaves key and box as they are.
    const bool rotate = std::any_of(TeamRights::writing().begin(), TeamRights::writing().end(),
                                    [&](const QString& key) { return current.contains(key) && !next.contains(key); });
    if (rotate && !mine.contains("create"))
        throw TeamError(TeamError::Kind::notAllowed);
    QList<TeamMember> members = given.head.members;
    for (TeamMember& m : members)
        if (m.id == memberID) {
            m.role = TeamRole::member;
            m.rights = rights;
        }
    const TeamFolderState published = publishMembers(given, members, given.head.removed, rotate, std::nullopt, {}, stop);
    // After a rotation the log continues in the new box; otherwise this vault is still on the
    // right one.
    const TeamVault box = rotate ? following(published) : *this;
    // Taking ownership away is logged as a change of role, other cases as a change of rights.
    if (member->role == TeamRole::owner)
        box.record(published, QStringLiteral("member-role"), {}, {}, memberID, member->name,
                   QStringLiteral("member"), rights, stop);
    else
        box.record(published, QStringLiteral("member-rights"), {}, {}, memberID, member->name, {}, rights, stop);
    if (rotate)
        box.record(published, QStringLiteral("rotate"), {}, {}, {}, {}, {}, {}, stop);
    return box.state(given.meta.id, {}, stop);
}

// Lists the passwords to change when a member leaves. Someone with the `passwords` right is taken
// to know every stored one; for others it is those behind the sessions they connected to, and
// usedButNotShown says so. An unknown id gives no report, and nothing is written.
std::optional<TeamDepartureReport> TeamVault::passwordsToChange(const QString& memberID,
                                                                const TeamFolderState& given) const
{
    const std::optional<TeamMember> member = given.head.member(memberID);
    if (!member)
        return std::nullopt;
    TeamDepartureReport report{member->name, member->role, {}, false};
    const bool sees = TeamRights::effective(member->role, member->rights).contains("passwords");
    QSet<QString> used;
    if (!sees) {
        report.usedButNotShown = true;
        // Goes from the member's "connect" entries to the sessions and from there to their
        // credentials. It uses the credential a session refers to now, and a session no longer in
        // the folder adds nothing.
        QSet<QString> opened;
        for (const TeamJournalEntry& entry : given.journal)
            if (entry.author == memberID && entry.payload.action == QLatin1String("connect") && entry.payload.item)
                opened.insert(*entry.payload.item);
        for (const TeamSessionItem& item : given.sessions)
            if (opened.contains(TeamItemBody::idText(item.session.id)) && item.session.credentialID)
                used.insert(TeamItemBody::idText(*item.session.credentialID));
    }
    const qint64 now = nowMs();
    for (const TeamCredentialItem& item : given.credentials) {
        if (item.password.isEmpty())
            continue;
        const QString id = TeamItemBody::idText(item.credential.id);
        if (sees || used.contains(id))
            report.passwords.append(TeamPasswordToChange{id, item.credential.name, member->name, now});
    }
    return report;
}

// Items.

QString TeamVault::requiredRight(const TeamFolderState& state, const QString& key, bool deleted)
{
    // Saving over an item whose newest version is live takes `edit`. A new item, or one whose
    // newest version is a deletion, takes `create`, so bringing a deleted item back counts as
    // creating it.
    if (deleted)
        return QStringLiteral("delete");
    const auto versions = state.itemVersions.find(key);
    if (versions != state.itemVersions.end() && !versions->second.isEmpty() && !versions->second.last().deleted)
        return QStringLiteral("edit");
    return QStringLiteral("create");
}

QStringList TeamVault::replaced(const QList<TeamItemVersion>& versions)
{
    QStringList names;
    // With the versions oldest first, this names those that repeat the state of the one before.
    // Live A, live B, deleted C, live D, live E gives B and E: the first of each run stays, as the
    // version that created or deleted the item. The list comes from before the new write, so the
    // version just written is not in it.
    for (qsizetype i = 0; i + 1 < versions.size(); ++i)
        if (versions[i].deleted == versions[i + 1].deleted)
            names.append(versions[i + 1].name);
    std::sort(names.begin(), names.end());
    return names;
}

QString TeamVault::itemName(const TeamItemBody& body)
{
    // The first of the two keys that holds a text wins, so `host` counts only when `name` is
    // absent or is not a text. The id serves when neither does, or when there is no data.
    if (body.data)
        for (const char* key : {"name", "host"})
            if (const JSONValue* value = body.data->member(key); value && value->string())
                return QString::fromStdString(*value->string());
    return body.id;
}

// Writes one item version for the methods below: check the right, choose a time, store the file,
// then remove superseded ones. The removal comes last so that a failed write leaves the earlier
// versions in place. No journal entry is made here; the caller adds one, which lets a move of many
// items be logged once.
TeamItemVersion TeamVault::writeVersion(const TeamFolderState& given, TeamItemBody body, const QString& right,
                                        std::stop_token stop) const
{
    if (!myRights(given).contains(right))
        throw TeamError(TeamError::Kind::readOnly);
    const QByteArray& key = epochKey(given);
    // The time of the last known version, taken from itemModified or else from the body; 0 for a
    // new item.
    qint64 previous = 0;
    if (const auto modified = given.itemModified.find(body.id); modified != given.itemModified.end())
        previous = modified->second;
    else if (const auto existing = given.itemBodies.find(body.id); existing != given.itemBodies.end())
        previous = existing->second.modified;
    // Another member's file may carry any time; one past the largest integer has no successor.
    if (previous == std::numeric_limits<qint64>::max())
        throw TeamError::invalidItem(body.id);
    // The new version must sort after the last one even when this clock is behind: with now at
    // 5000 and the last version at 8000 it gets 8001.
    body.modified = std::max(nowMs(), previous + 1);
    const QString name = writeItem(body, folderBytes(given), given.head.epoch, given.head.version, key, body.id, stop);
    if (const auto versions = given.itemVersions.find(body.id); versions != given.itemVersions.end())
        for (const QString& old : replaced(versions->second))
            removeQuietly(old, stop);
    return TeamItemVersion{name, body.modified, ownID_, body.deleted};
}

// A subfolder is declared by an item of type "folder" with an empty data object, so it can exist
// with nothing in it. Declaring a path whose declaration is live counts as an edit, otherwise as a
// creation.
void TeamVault::declare(const TeamFolderState& given, const QString& path, std::stop_token stop) const
{
    TeamItemBody body;
    body.type = QStringLiteral("folder");
    body.id = folderItemText(given, path);
    body.data = JSONValue(JSONValue::Object{});
    if (!path.isEmpty())
        body.path = path;
    writeVersion(given, body, requiredRight(given, body.id, false), stop);
}

void TeamVault::undeclare(const TeamFolderState& given, const QString& path, std::stop_token stop) const
{
    // The deletion needs neither path nor data, since the id already follows from the path.
    TeamItemBody body;
    body.type = QStringLiteral("folder");
    body.id = folderItemText(given, path);
    body.deleted = true;
    writeVersion(given, body, QStringLiteral("delete"), stop);
}

// Creates or updates one item. Without `path` the item keeps its present place, while an empty
// path puts it at the root. With `editedFrom`, a check against `given` comes before the write and
// one against a fresh read after it. The log entry comes after both, so a version that was
// withdrawn again leaves no trace in the journal.
TeamFolderState TeamVault::put(const QString& type, const QUuid& id, const JSONValue& data,
                               const TeamFolderState& given, const QString& name, const std::optional<QString>& path,
                               std::stop_token stop, std::optional<qint64> editedFrom) const
{
    const QString itemID = TeamItemBody::idText(id);
    // The edit began from another version than the one this computer now holds: someone saved, or
    // removed, the item meanwhile.
    if (editedFrom) {
        const auto seen = given.itemModified.find(itemID);
        if (seen == given.itemModified.end() || seen->second != *editedFrom || given.deletedItems.contains(itemID))
            throw TeamError(TeamError::Kind::editedMeanwhile);
    }
    const auto existing = given.itemBodies.find(itemID);
    QString target = path.value_or(existing != given.itemBodies.end() ? existing->second.path.value_or(QString())
                                                                      : QString());
    if (!target.isEmpty()) {
        const std::optional<QString> normal = TeamPath::normalize(target);
        if (!normal)
            throw TeamError(TeamError::Kind::invalidName);
        target = *normal;
    }
    // The 0 stands in the place of the modification time, which writeVersion sets.
    TeamItemBody body{type, itemID, 0, false, data, std::nullopt};
    if (!target.isEmpty())
        body.path = target;
    const TeamItemVersion written = writeVersion(given, body, requiredRight(given, itemID, false), stop);
    if (editedFrom) {
        // Another version this computer had not seen when it wrote, saved before ours: someone saved
        // the item at the same time. Theirs stays: ours goes, and this user is told rather than
        // either change being lost without a word. The other writer, if it reads ours, finds it
        // saved after its own and keeps its own, so one of the two always stays.
        const TeamFolderState after = state(given.meta.id, {}, stop);
        if (savedMeanwhile(given, after, itemID, written)) {
            removeQuietly(written.name, stop);
            throw TeamError(TeamError::Kind::editedMeanwhile);
        }
    }
    // Whether this counts as an update is judged from `given`, the state before the write.
    record(given, existing != given.itemBodies.end() ? QStringLiteral("update") : QStringLiteral("create"), itemID,
           name, {}, {}, {}, {}, stop);
    return state(given.meta.id, {}, stop);
}

bool TeamVault::savedMeanwhile(const TeamFolderState& before, const TeamFolderState& after, const QString& itemID,
                               const TeamItemVersion& written)
{
    // Say `before` knew a version at 100 and ours was written at 205. A version at 203 that turns
    // up now makes ours give way; one at 207 does not, because its writer finds ours ahead of it.
    QSet<qint64> seen;
    if (const auto known = before.itemVersions.find(itemID); known != before.itemVersions.end())
        for (const TeamItemVersion& version : known->second)
            seen.insert(version.modified);
    const auto now = after.itemVersions.find(itemID);
    if (now == after.itemVersions.end())
        return false;
    // Versions are told apart by their time: a rotation seals the same version again under another
    // name and author. Two versions go in the reader's order: by time, then author, then name.
    const auto precedes = [](const TeamItemVersion& x, const TeamItemVersion& y) {
        return std::tie(x.modified, x.author, x.name) < std::tie(y.modified, y.author, y.name);
    };
    return std::any_of(now->second.begin(), now->second.end(), [&](const TeamItemVersion& version) {
        const bool mine = version.modified == written.modified && version.author == written.author;
        return !mine && !seen.contains(version.modified) && precedes(version, written);
    });
}

TeamFolderState TeamVault::deleteItem(const QString& type, const QUuid& id, const TeamFolderState& given,
                                      const QString& name, std::stop_token stop) const
{
    const QString itemID = TeamItemBody::idText(id);
    // A deletion is a further version without data or path. It goes through writeVersion like a
    // save, so it sorts after the last known version and needs the `delete` right.
    writeVersion(given, TeamItemBody{type, itemID, 0, true, std::nullopt, std::nullopt}, QStringLiteral("delete"), stop);
    record(given, QStringLiteral("delete"), itemID, name, {}, {}, {}, {}, stop);
    return state(given.meta.id, {}, stop);
}

// Moves items by writing each again with another path. Ids that are unknown, of another type or
// already in place are skipped, and when none is left nothing is written. One log entry covers
// them all and carries the id of the first.
TeamFolderState TeamVault::move(const QList<QUuid>& ids, const QString& toPath, const TeamFolderState& given,
                                std::stop_token stop) const
{
    if (!myRights(given).contains("edit"))
        throw TeamError(TeamError::Kind::readOnly);
    const std::optional<QString> target = TeamPath::normalize(toPath);
    if (!target)
        throw TeamError(TeamError::Kind::invalidName);
    QList<std::pair<QString, QString>> moved;  // id, name before the move
    for (const QUuid& uuid : ids) {
        const QString id = TeamItemBody::idText(uuid);
        const auto existing = given.itemBodies.find(id);
        if (existing == given.itemBodies.end())
            continue;
        const TeamItemBody& current = existing->second;
        if ((current.type != QLatin1String("session") && current.type != QLatin1String("credential"))
            || current.path.value_or(QString()) == *target)
            continue;
        TeamItemBody body{current.type, id, 0, false, current.data, std::nullopt};
        if (!target->isEmpty())
            body.path = *target;
        writeVersion(given, body, requiredRight(given, id, false), stop);
        moved.append({id, itemName(current)});
    }
    if (moved.isEmpty())
        return given;
    // A target the folder does not know yet is declared, so that it outlives the items in it.
    // Without the right to do so this step is left out, and the move itself still stands.
    if (!target->isEmpty() && !given.folderPaths().contains(*target)
        && myRights(given).contains(requiredRight(given, folderItemText(given, *target), false)))
        declare(given, *target, stop);
    // Three items moved to "prod" are logged as "3 → prod", a single one under its own name.
    const QString name = moved.size() == 1 ? moved.first().second
                                           : QString::number(moved.size()) + QStringLiteral(" → ") + *target;
    record(given, QStringLiteral("update"), moved.first().first, name, {}, {}, {}, {}, stop);
    return state(given.meta.id, {}, stop);
}

TeamFolderState TeamVault::createSubfolder(const QString& path, const TeamFolderState& given,
                                           std::stop_token stop) const
{
    const std::optional<QString> normal = TeamPath::normalize(path);
    // An empty path is the root, which cannot be created.
    if (!normal || normal->isEmpty())
        throw TeamError(TeamError::Kind::invalidName);
    // A path that is already known is no error: nothing is written or logged.
    if (given.folderPaths().contains(*normal))
        return given;
    declare(given, *normal, stop);
    record(given, QStringLiteral("create"), folderItemText(given, *normal), *normal, {}, {}, {}, {}, stop);
    return state(given.meta.id, {}, stop);
}

// Moves what lies at or under `from` to the same relative place under `to`: from "a/b" to "a/c",
// "a/b/x" becomes "a/c/x". The old declarations are withdrawn last, after the items and the new
// declarations are written. Without `declareTop` the declaration of `from` itself gets no
// successor, as when a subfolder is dissolved into its parent. Rights must be checked beforehand
// for the whole set.
void TeamVault::relocate(const TeamFolderState& given, const QString& from, const QString& to, bool declareTop,
                         std::stop_token stop) const
{
    const auto newPath = [&](const QString& old) { return TeamPath::join(to, restBehind(old, from)); };
    // Collected from the parsed sessions and credentials, which carry the path, while the data to
    // write again comes from itemBodies.
    QList<QPair<QString, QString>> items;  // id, old path
    for (const TeamSessionItem& item : given.sessions)
        if (isAtOrUnder(item.path, from))
            items.append({TeamItemBody::idText(item.session.id), item.path});
    for (const TeamCredentialItem& item : given.credentials)
        if (isAtOrUnder(item.path, from))
            items.append({TeamItemBody::idText(item.credential.id), item.path});
    for (const auto& [id, oldPath] : items) {
        const auto existing = given.itemBodies.find(id);
        if (existing == given.itemBodies.end())
            continue;
        TeamItemBody body{existing->second.type, id, 0, false, existing->second.data, std::nullopt};
        const QString path = newPath(oldPath);
        if (!path.isEmpty())
            body.path = path;
        writeVersion(given, body, requiredRight(given, id, false), stop);
    }
    const QStringList declared = declaredUnder(from, given);
    for (const QString& path : declared)
        if (declareTop || path != from)
            declare(given, newPath(path), stop);
    for (const QString& path : declared)
        undeclare(given, path, stop);
}

TeamFolderState TeamVault::renameSubfolder(const QString& path, const QString& newName, const TeamFolderState& given,
                                           std::stop_token stop) const
{
    if (!given.folderPaths().contains(path))
        throw TeamError::invalidItem(QStringLiteral("dossier"));
    const std::optional<QString> name = TeamPath::cleanName(newName);
    if (!name)
        throw TeamError(TeamError::Kind::invalidName);
    const QString target = TeamPath::join(TeamPath::parent(path), *name);
    // A name that is clean by itself must also give a path that normalize returns unchanged;
    // otherwise it is refused.
    if (TeamPath::normalize(target) != target)
        throw TeamError(TeamError::Kind::invalidName);
    if (target == path)
        return given;
    // Asked before the first write, because relocate works file by file: a right found missing
    // halfway would leave the subfolder split between two paths.
    if (!canReorganize(path, given))
        throw TeamError(TeamError::Kind::readOnly);
    relocate(given, path, target, true, stop);
    record(given, QStringLiteral("update"), folderItemText(given, target), target, {}, {}, {}, {}, stop);
    return state(given.meta.id, {}, stop);
}

TeamFolderState TeamVault::deleteSubfolder(const QString& path, const TeamFolderState& given,
                                           std::stop_token stop) const
{
    if (!given.folderPaths().contains(path))
        throw TeamError::invalidItem(QStringLiteral("dossier"));
    if (!canDeleteSubfolder(path, given))
        throw TeamError(TeamError::Kind::readOnly);
    // The content is kept and moves up one level: deleting "a/b" turns "a/b/x" into "a/x".
    relocate(given, path, TeamPath::parent(path), false, stop);
    record(given, QStringLiteral("delete"), folderItemText(given, path), path, {}, {}, {}, {}, stop);
    return state(given.meta.id, {}, stop);
}

bool TeamVault::canReorganize(const QString& path, const TeamFolderState& state)
{
    const bool items = hasItemsUnder(path, state);
    const bool declared = !declaredUnder(path, state).isEmpty();
    if (!items && !declared)
        return false;
    // Follows what relocate writes for a rename: items are saved again, which takes `edit`, while
    // declarations are made at the new path and withdrawn at the old one, which takes `create` and
    // `delete`. A part that is absent asks for nothing.
    return (!items || holdsAll(state, {"edit"})) && (!declared || holdsAll(state, {"create", "delete"}));
}

bool TeamVault::canDeleteSubfolder(const QString& path, const TeamFolderState& state)
{
    const bool items = hasItemsUnder(path, state);
    const QStringList declared = declaredUnder(path, state);
    if (!items && declared.isEmpty())
        return false;
    // Subfolders declared below are declared again one level up, which takes `create`; the deleted
    // one is only withdrawn. With "a" and "a/b" declared, deleting "a/b" takes `delete`, and
    // deleting "a" takes `create` as well.
    const bool below = std::any_of(declared.begin(), declared.end(), [&](const QString& d) { return d != path; });
    return (!items || holdsAll(state, {"edit"})) && (declared.isEmpty() || holdsAll(state, {"delete"}))
           && (!below || holdsAll(state, {"create"}));
}

bool TeamVault::canRemove(const TeamMember& member, const TeamFolderState& state)
{
    if (member.id == state.me.id || !state.head.member(member.id))
        return false;
    // An owner may remove anyone else, other owners included, and an admin only the two connect
    // roles. A member needs `create` beside `remove`, because a removal rotates the key and
    // publish refuses that without it.
    switch (state.me.role) {
    case TeamRole::owner:
        return true;
    case TeamRole::admin:
        return member.role == TeamRole::connect || member.role == TeamRole::connectHidden;
    case TeamRole::member:
        return holdsAll(state, {"remove", "create"}) && member.role != TeamRole::owner;
    default:
        return false;
    }
}

QList<TeamMember> TeamVault::successors(const TeamFolderState& state)
{
    QList<TeamMember> others = state.head.members;
    others.removeIf([&](const TeamMember& m) { return m.id == state.me.id; });
    // The longest-standing member comes first. The id settles equal times, so the order does not
    // depend on the order of the member list.
    std::stable_sort(others.begin(), others.end(), [](const TeamMember& a, const TeamMember& b) {
        return a.added != b.added ? a.added < b.added : a.id < b.id;
    });
    return others;
}

QStringList TeamVault::rightsAfter(const TeamMember& member, const QStringList& wanted)
{
    // Unknown keys in `wanted` are dropped, but unknown keys already stored for a plain member are
    // kept, so saving here does not strip them. If `edit` is known and x and y are not, wanted
    // {edit, x} with stored {y} gives edit and y.
    QStringList result;
    for (const QString& key : wanted)
        if (TeamRights::all().contains(key))
            result.append(key);
    if (member.role == TeamRole::member && member.rights)
        for (const QString& key : *member.rights)
            if (!TeamRights::all().contains(key))
                result.append(key);
    return TeamRights::ordered(result);
}

// Answers for one key what setRights checks for a whole change, so the two have to be kept in
// step.
bool TeamVault::canChangeRight(const QString& right, const TeamMember& member, const TeamFolderState& state)
{
    if (member.id == state.me.id)
        return false;
    if (state.me.role == TeamRole::owner)
        return true;
    if (state.me.role != TeamRole::member || !holdsAll(state, {"rights"}) || member.role == TeamRole::owner)
        return false;
    if (!state.me.rights || !state.me.rights->contains(right))
        return false;
    if (!TeamRights::writing().contains(right))
        return true;
    // The member does not have the right yet, so the change would grant it, and granting does not
    // rotate the key.
    if (!TeamRights::effective(member.role, member.rights).contains(right))
        return true;
    // Withdrawing a writing right rotates the key, which takes `create`.
    return holdsAll(state, {"create"});
}

} // namespace kol
