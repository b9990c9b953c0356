/*
 * Turns the files of a shared box into one outcome per team folder. load parses and groups the
 * files by folder id, and loadFolder then works on each group: it collects the keys that this
 * identity's envelopes open, links the members lists into a chain checked version by version, and
 * judges everything else by that chain and its last list, the head. A deletion ends the read
 * early; otherwise items, the floors kept from earlier reads, and journals follow in that order,
 * all filling one TeamFolderState and one list of issues. EarlyChecks can run beside the download
 * and verify item signatures ahead of time, but it decides nothing: load asks it with the key the
 * chain gives and verifies by itself when there is no answer.
 */
#include "team/TeamReader.h"

#include "crypto/SyncCrypto.h"
#include "model/SessionSafety.h"
#include "model/SessionTree.h"
#include "platform/ParallelFor.h"
#include "team/TeamCrypto.h"
#include "team/TeamJournal.h"
#include "team/TeamPath.h"

#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <QUuid>
#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <vector>
#include <nlohmann/json.hpp>

namespace kol {

namespace {

using Code = TeamIssue::Code;

void report(QList<TeamIssue>& issues, Code code, const QString& file, const QString& detail = {})
{
    issues.append(TeamIssue{code, file, detail});
}

using KeyRing = std::map<qint64, QList<QByteArray>>;

// A members file that passed the name and extension checks but is not yet decrypted or validated.
// Its place in the chain is still only what it claims.
struct Candidate {
    QString name;
    TeamParsedFile file;
    // Hash of the list this one follows, as its extension states it. The chain loop compares it
    // with the hash of the last accepted link.
    QByteArray previous;
    QStringList recipients;  // envelope member ids, hex, in extension order
};

// Tries each key held for the file's epoch, since different envelopes may have delivered different
// keys for one epoch. A key that does not fit makes decryption or decoding throw, and the next one
// is tried; nullopt means none fitted, without saying why.
std::optional<TeamMembersBody> decryptBody(const TeamParsedFile& file, const KeyRing& ring)
{
    const auto keys = ring.find(file.epoch);
    if (keys == ring.end())
        return std::nullopt;
    const QString folder = hexString(file.folderID);
    for (const QByteArray& key : keys->second) {
        try {
            const QByteArray plain = SyncCrypto::decrypt(file.cipher, key, file.nonce, file.aad);
            TeamMembersBody body = TeamMembersBody::decode(plain);
            // The header is readable without a key, so the encrypted body must repeat its version,
            // epoch and folder id. Later code uses the header and body numbers interchangeably
            // because of this match.
            if (body.version == file.mv && body.epoch == file.epoch && body.folder.id == folder)
                return body;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Absent rights and an empty list give the same empty set, and order and repeats vanish, so
// comparing two sets shows real differences only.
QSet<QString> rightsSet(const std::optional<QStringList>& rights)
{
    return rights ? QSet<QString>(rights->begin(), rights->end()) : QSet<QString>();
}

// Whether a content file (item or deletion) was written under the folder's current key and members
// version, so it can be read. A renamed file or a bad extension is reported; a file of an older key
// is set aside for the sweep; one from a version not yet seen waits silently for the next read.
// `nameMatches`, when given, is whether the name is the content's, worked out beforehand.
bool inCurrentEpoch(const QString& name, const TeamParsedFile& file, bool extensionFits, TeamFolderState& state,
                    QList<TeamIssue>& issues, std::optional<bool> nameMatches = std::nullopt)
{
    const TeamMembersBody& head = state.head;
    // The name is tested before the epoch, so a renamed file is reported even when it belongs to
    // an older key and would otherwise only be set aside.
    if (!(nameMatches ? *nameMatches : name == TeamFileCodec::contentName(file.raw))) {
        report(issues, Code::modified, name);
        return false;
    }
    if (!extensionFits) {
        report(issues, Code::malformed, name);
        return false;
    }
    if (file.epoch < head.epoch) {
        state.staleNames.append(name);
        return false;
    }
    // Nothing is reported here: the members list this file was written under may simply not have
    // arrived yet.
    if (file.epoch > head.epoch || file.mv > head.version)
        return false;
    // The file has the current epoch but names a list from before that epoch began, which
    // contradicts itself. With epochStart 5 and head version 7, mv 4 is refused while 5, 6 and 7
    // pass. Callers index the chain with mv - 1 only after this range check.
    if (file.mv < head.epochStart) {
        report(issues, Code::staleEpoch, name);
        return false;
    }
    return true;
}

bool isConnectRole(TeamRole role) { return role == TeamRole::connect || role == TeamRole::connectHidden; }

// What the holder of an old record could do, the yardstick a member's rights change is measured by.
QSet<QString> holderRights(const TeamMember& member)
{
    switch (member.role) {
    // An admin is measured by these content rights only, without invite, remove or rights. An
    // admin turned into a member with exactly these five therefore shows no difference to the
    // member who signs the change.
    case TeamRole::admin:
        return {"connect", "passwords", "create", "edit", "delete"};
    case TeamRole::member:
        return rightsSet(member.rights);
    case TeamRole::connect:
        return {"connect", "passwords"};
    case TeamRole::connectHidden:
        return {"connect"};
    // Leaves the switch for the general rule below. The rights check in validate refuses a change
    // to an owner before it calls this function.
    case TeamRole::owner:
        break;
    }
    return TeamRights::effective(member.role, member.rights);
}

// Tells whether a role or rights change must bring a new key. Gaining rights does not count, but
// swapping one writing right for another does, because the old one is lost.
bool lostWritingRight(const TeamMember& before, const TeamMember& after)
{
    const QSet<QString> old = TeamRights::effective(before.role, before.rights);
    const QSet<QString> now = TeamRights::effective(after.role, after.rights);
    // One lost right is enough; the roles themselves are not compared, only what they effectively
    // allow.
    return std::any_of(TeamRights::writing().begin(), TeamRights::writing().end(),
                       [&](const QString& right) { return old.contains(right) && !now.contains(right); });
}

// The difference between two successive members lists. The ids in added are keys of after and
// those in removedNow are keys of before, which is why the rules can look them up with at().
struct Change {
    std::map<QString, TeamMember> before;
    std::map<QString, TeamMember> after;
    QStringList added;
    QStringList removedNow;
    // Old and new record of members present in both lists whose role or rights differ.
    QList<std::pair<TeamMember, TeamMember>> changed;
};

// Rules for folders with one owner and no holder of the member role on either side. Ownership may
// pass on here under strict conditions, and a new key is tied to leaving an administrative role
// instead of losing a writing right.
std::optional<Code> validateLegacy(const TeamMember& signer, const TeamMembersBody& previous,
                                   const TeamMembersBody& body, const Change& change)
{
    if (signer.role == TeamRole::admin) {
        // validate comes here only when neither list has a member role, so in practice just the
        // two connect roles satisfy this test. An admin can thus not add, remove, promote or
        // demote another admin.
        const auto plain = [](TeamRole role) { return role == TeamRole::member || isConnectRole(role); };
        for (const QString& id : change.added)
            if (!plain(change.after.at(id).role))
                return Code::transition;
        for (const QString& id : change.removedNow)
            if (!plain(change.before.at(id).role))
                return Code::transition;
        for (const auto& [old, now] : change.changed)
            if (!plain(old.role) || !plain(now.role))
                return Code::transition;
    } else if (signer.role != TeamRole::owner) {
        return Code::authorUnauthorized;
    }
    const std::optional<TeamMember> oldOwner = previous.owner();
    const std::optional<TeamMember> newOwner = body.owner();
    if (!oldOwner || !newOwner)
        return Code::malformed;
    // With the owner unchanged, the owner's own record must stay as it was too: a pair in changed
    // that involves the owner role is refused.
    if (oldOwner->id == newOwner->id) {
        for (const auto& [old, now] : change.changed)
            if (old.role == TeamRole::owner || now.role == TeamRole::owner)
                return Code::transition;
    } else {
        // A handover must be signed by the outgoing owner and go to someone who was already in the
        // folder.
        if (signer.id != oldOwner->id || !change.before.count(newOwner->id))
            return Code::transition;
        // A handover may change nobody else. If A hands over to B and stays, A must become admin
        // and the changed ids must be exactly A and B; if A leaves, only B may have changed.
        QSet<QString> expected{newOwner->id};
        if (const auto stays = change.after.find(oldOwner->id); stays != change.after.end()) {
            if (stays->second.role != TeamRole::admin)
                return Code::transition;
            expected.insert(oldOwner->id);
        }
        QSet<QString> changedIDs;
        for (const auto& pair : change.changed)
            changedIDs.insert(pair.first.id);
        if (changedIDs != expected)
            return Code::transition;
    }
    // Someone leaving the list or stepping down from an administrative role calls for a new key;
    // other changes on this path do not.
    bool rotate = !change.removedNow.isEmpty();
    for (const auto& [old, now] : change.changed)
        rotate = rotate || (isAdministrative(old.role) && !isAdministrative(now.role));
    return TeamReader::checkEpoch(rotate, body, previous);
}

} // namespace

// The id is computed from identity_ after the move, which works only while identity_ is declared
// before myID_ in the class, since members are initialized in declaration order.
TeamReader::TeamReader(TeamIdentity identity)
    : identity_(std::move(identity)), myID_(hexString(identity_.publicIdentity().memberID()))
{
}

// A signing key that cannot be turned into bytes counts as a failed check, so callers need no
// separate test unless they want to report it differently.
bool TeamReader::hasValidSignature(const TeamParsedFile& file, const QString& signHex)
{
    const std::optional<QByteArray> key = bytesFromHex(signHex);
    return key && TeamCrypto::verify(file.signed_, file.signature, TeamCrypto::fileContext(), *key);
}

// --- Signatures checked while the box is read ---------------------------------------------------

struct TeamReader::EarlyChecks::State {
    // Items checked at each arrival, beside the arriving file: enough to work off, before the
    // read ends, the items that came before their members file.
    static constexpr int checksPerArrival = 3;

    struct Item {
        QString name;
        TeamParsedFile file;
    };
    // The result of one signature check with everything it depended on. Keeping the signed bytes
    // and the signature lets a later reader confirm that the result belongs to the very bytes it
    // holds.
    struct Verdict {
        QString signHex;
        QByteArray signedBytes;
        QByteArray signature;
        bool valid = false;
    };

    // A copy, so the state does not depend on the reader staying alive.
    TeamIdentity identity;
    QString myID;
    // Guards all the fields after it. The identity and the id above are set once by the
    // constructor and read without it. Opening envelopes and verifying signatures happen outside
    // the lock so that arrivals do not wait for each other's cryptography.
    mutable std::mutex lock;
    KeyRing ring;                                         // every key this computer's envelopes opened
    QList<TeamParsedFile> closed;                         // members files no key opened yet
    std::map<qint64, std::map<QString, QSet<QString>>> signers;  // version, author id, signing keys (hex)
    std::map<qint64, QList<Item>> waiting;                // items of a version no members file opened
    // Items whose version has known signers, checked first in, first out.
    std::deque<Item> ready;
    // Results by file name, one for each signing key tried. An empty list means the item was
    // looked at but its author had no key in the opened lists.
    QHash<QString, QList<Verdict>> verdicts;

    // Takes in the keys of an arriving members file, then opens whatever lists those keys fit and
    // releases the items waiting for them. Errors are passed over in silence because load parses
    // the same file again and reports them.
    void openMembers(const TeamParsedFile& file)
    {
        TeamFileCodec::MembersExtension extension;
        try {
            extension = TeamFileCodec::parseMembersExtension(file.ext);
        } catch (const std::exception&) {
            return;
        }
        TeamCrypto::KeyMap opened;
        // Only the first envelope addressed to this identity is tried, as in loadFolder.
        for (const TeamFileCodec::Envelope& envelope : extension.envelopes) {
            if (hexString(envelope.member) != myID)
                continue;
            try {
                opened = TeamCrypto::open(envelope.sealed, file.folderID, file.epoch, envelope.member,
                                          identity.encryptionSecret);
            } catch (const std::exception&) {
            }
            break;
        }
        // Taken only now, after the costly envelope opening, and held to the end so that the ring,
        // the closed lists and the waiting items change together.
        std::lock_guard guard(lock);
        for (const auto& [epoch, key] : opened)
            if (!ring[epoch].contains(key))
                ring[epoch].append(key);
        // The file is queued even without an envelope for this identity, since a key from another
        // file's envelope may open its body. One pass over the queue is enough because keys come
        // from envelopes and not from opened bodies.
        closed.append(file);
        // A key just opened may be the one an earlier members file waited for.
        for (auto it = closed.begin(); it != closed.end();) {
            if (const std::optional<TeamMembersBody> body = decryptBody(*it, ring)) {
                // Keys are gathered from whatever list opens, before validation, and rival lists
                // of one version add to the same set. This only selects which checks to run ahead;
                // load still asks for the key of the list it accepted.
                for (const TeamMember& member : body->members)
                    signers[it->mv][member.id].insert(member.sign);
                if (const auto held = waiting.find(it->mv); held != waiting.end()) {
                    for (Item& item : held->second)
                        ready.push_back(std::move(item));
                    waiting.erase(held);
                }
                it = closed.erase(it);
            } else {
                ++it;
            }
        }
    }

    // An item that arrives before its members list waits under its version number, and openMembers
    // moves it on once a list of that version opens.
    void addItem(Item item)
    {
        std::lock_guard guard(lock);
        const qint64 version = item.file.mv;
        if (signers.count(version))
            ready.push_back(std::move(item));
        else
            waiting[version].append(std::move(item));
    }

    // Verifies one queued item against each signing key known for its author. False means only
    // that the queue was empty; an item without a known author key still counts as handled.
    bool checkOne()
    {
        Item item;
        // Copied under the lock so the checks below can run without it while other arrivals extend
        // the signers.
        QSet<QString> keys;
        {
            std::lock_guard guard(lock);
            if (ready.empty())
                return false;
            item = std::move(ready.front());
            ready.pop_front();
            const auto version = signers.find(item.file.mv);
            if (version != signers.end())
                if (const auto author = version->second.find(hexString(item.file.author));
                    author != version->second.end())
                    keys = author->second;
        }
        QList<Verdict> found;
        for (const QString& key : std::as_const(keys))
            found.append(Verdict{key, item.file.signed_, item.file.signature, hasValidSignature(item.file, key)});
        std::lock_guard guard(lock);
        // Results are added to earlier ones, because a file of the same name may have arrived
        // before. The lookup compares bytes, so several results under one name do not get mixed
        // up.
        verdicts[item.name] += found;
        return true;
    }
};

TeamReader::EarlyChecks::EarlyChecks(const TeamReader& reader) : state_(std::make_unique<State>())
{
    state_->identity = reader.identity_;
    state_->myID = reader.myID_;
}

// Defined here because the unique_ptr needs the complete State type to destroy it.
TeamReader::EarlyChecks::~EarlyChecks() = default;

// Called for each file as it comes in. Members files and items are sorted to their handlers, and
// other kinds are left to load, as are files that do not parse.
void TeamReader::EarlyChecks::arrived(const QString& name, const QByteArray& data)
{
    if (TeamFileCodec::isTeamFileName(name)) {
        std::optional<TeamParsedFile> file;
        try {
            file = TeamFileCodec::parse(data);
        } catch (const std::exception&) {
        }
        if (file && file->kind == quint8(TeamFileKind::members))
            state_->openMembers(*file);
        else if (file && file->kind == quint8(TeamFileKind::item))
            state_->addItem(State::Item{name, std::move(*file)});
    }
    // Runs for each arrival, whatever its kind, so waiting work drains steadily. If ten items came
    // before their members file, its arrival releases ten and checks three, and the next item
    // brings the remaining seven to eight and then down to five.
    for (int n = 0; n < State::checksPerArrival && state_->checkOne(); ++n) {
    }
}

// Gives a result checked earlier, or nullopt when there is none, which means unknown and not
// invalid. The caller must then verify the signature itself.
std::optional<bool> TeamReader::EarlyChecks::signature(const QString& name, const TeamParsedFile& file,
                                                       const QString& signHex) const
{
    std::lock_guard guard(state_->lock);
    const auto found = state_->verdicts.constFind(name);
    if (found == state_->verdicts.cend())
        return std::nullopt;
    // Key, signature and signed bytes must all agree. A file that changed under the same name, or
    // an author whose key in the chain differs, finds no match here.
    for (const State::Verdict& verdict : *found)
        if (verdict.signHex == signHex && verdict.signature == file.signature && verdict.signedBytes == file.signed_)
            return verdict.valid;
    return std::nullopt;
}

// Counts checks and not files: an item tried against two keys adds two.
qsizetype TeamReader::EarlyChecks::checkedCount() const
{
    std::lock_guard guard(state_->lock);
    qsizetype count = 0;
    for (const QList<State::Verdict>& verdicts : std::as_const(state_->verdicts))
        count += verdicts.size();
    return count;
}

// --- Reading -------------------------------------------------------------------------------------

TeamReader::Result TeamReader::load(const QList<BoxFile>& files, const TeamFolderLocals& local,
                                    const EarlyChecks* early) const
{
    Result result;
    // An ordered map, so the outcomes come out by ascending folder id whatever the order of the
    // input files.
    std::map<QString, QList<NamedFile>> folders;
    for (const auto& [name, data] : files) {
        // The box may hold files of other kinds, and these are passed over without an issue.
        if (!TeamFileCodec::isTeamFileName(name))
            continue;
        try {
            TeamParsedFile file = TeamFileCodec::parse(data);
            folders[hexString(file.folderID)].append({name, std::move(file)});
        } catch (const TeamFileError& error) {
            // These issues belong to the whole result: a file that does not parse has no known
            // folder to attach them to.
            report(result.issues, error.kind() == TeamFileError::Kind::newerFormat ? Code::newerFormat : Code::malformed,
                   name);
        }
    }
    for (const auto& [id, group] : folders) {
        const TeamFolderLocal folderLocal = local.value(id);
        // No outcome means the group had no members file, or no list could be accepted and no
        // envelope was meant for this identity. Such a folder does not appear in the result.
        if (std::optional<TeamFolderOutcome> outcome = loadFolder(id, group, folderLocal, early))
            result.outcomes.append(std::move(*outcome));
    }
    return result;
}

// The task works on its own copies of the reader and the input, so the caller may drop its objects
// before the future finishes. No early checks are handed over, so this route verifies the
// signatures itself.
QFuture<TeamReader::Result> TeamReader::loadOnPool(QList<BoxFile> files, TeamFolderLocals local) const
{
    return QtConcurrent::run([reader = *this, files = std::move(files), local = std::move(local)] {
        return reader.load(files, local);
    });
}

// Reads one folder in fixed stages, where each needs the one before: keys, chain, removal check,
// state, deletion, items, floors, journals. The issues gathered here leave only inside an opened
// state; the revoked and deleted outcomes do not carry them.
std::optional<TeamFolderOutcome> TeamReader::loadFolder(const QString& id, const QList<NamedFile>& files,
                                                        const TeamFolderLocal& local, const EarlyChecks* early) const
{
    QList<TeamIssue> issues;
    QList<Candidate> candidates;
    // Keys by epoch from every envelope addressed to this identity, old lists included. It must be
    // complete before the chain is built, because a list may open only with a key delivered by
    // another file.
    KeyRing ring;
    QSet<QString> envelopeNames;
    bool anyMembers = false;

    // Members candidates, and every key my envelopes open.
    for (const auto& [name, file] : files) {
        if (file.kind != quint8(TeamFileKind::members))
            continue;
        anyMembers = true;
        // The name is derived from the content, so a mismatch means that one of the two was
        // changed.
        if (name != TeamFileCodec::contentName(file.raw)) {
            report(issues, Code::modified, name);
            continue;
        }
        TeamFileCodec::MembersExtension extension;
        try {
            extension = TeamFileCodec::parseMembersExtension(file.ext);
        } catch (const std::exception&) {
            report(issues, Code::malformed, name);
            continue;
        }
        Candidate candidate{name, file, extension.previous, {}};
        // This list needs every recipient for the later checks, so it is filled apart from the
        // loop below, which stops at the first envelope for this identity.
        for (const TeamFileCodec::Envelope& envelope : extension.envelopes)
            candidate.recipients.append(hexString(envelope.member));
        for (const TeamFileCodec::Envelope& envelope : extension.envelopes) {
            if (hexString(envelope.member) != myID_)
                continue;
            // Noted before the envelope is opened. If the list then cannot be read, the chain loop
            // knows it was meant for this identity and reports it, instead of taking it for a list
            // that leaves the reader out.
            envelopeNames.insert(name);
            try {
                const TeamCrypto::KeyMap keys = TeamCrypto::open(envelope.sealed, file.folderID, file.epoch,
                                                                 envelope.member, identity_.encryptionSecret);
                for (const auto& [epoch, key] : keys)
                    if (!ring[epoch].contains(key))
                        ring[epoch].append(key);
            } catch (const std::exception&) {
            }
            break;
        }
        candidates.append(std::move(candidate));
    }
    if (!anyMembers)
        return std::nullopt;

    // The chain, version by version: the owner's successor first, then the smaller hash.
    Chain chain;
    // Names of lists already refused and reported. The removal scan after the chain skips them, so
    // a list refused by validate is not judged a second time as a removal.
    QSet<QString> rejected;
    while (true) {
        // The first list must name 32 zero bytes as its predecessor, and each later one the
        // SHA-256 of the raw file before it.
        const QByteArray expected = chain.isEmpty() ? QByteArray(32, '\0') : chain.last().hash;
        // The link at index k therefore holds version k + 1, which is what makes chain[mv - 1] the
        // right lookup elsewhere. A gap ends the chain: with versions 1, 2 and 4 present it stops
        // at 2.
        const qint64 next = chain.size() + 1;
        // Points into the chain and is valid only until the append at the end of this round, which
        // may move the links. Each round takes it anew.
        const TeamMembersBody* previous = chain.isEmpty() ? nullptr : &chain.last().body;
        std::optional<ChainLink> best;
        int bestRank = 2;
        QStringList successors;
        // A successor that takes out the author of another one wins over it: the list that removed
        // someone no longer trusts what that person signs at the same version.
        const auto removesAuthorOf = [&](const ChainLink& one, const ChainLink& other) {
            const QString author = hexString(other.file.author);
            // The author must have been in the list before. Without a previous list nobody can be
            // taken out, so the first version is decided by rank and hash alone.
            return previous && previous->member(author) && !one.body.member(author);
        };
        for (const Candidate& candidate : candidates) {
            if (candidate.file.mv != next || candidate.previous != expected || rejected.contains(candidate.name))
                continue;
            std::optional<TeamMembersBody> body = decryptBody(candidate.file, ring);
            if (!body) {
                // A list with an envelope for this identity should have opened, so the failure is
                // reported. One without an envelope is passed over here and looked at after the
                // loop as a possible removal.
                if (envelopeNames.contains(candidate.name)) {
                    rejected.insert(candidate.name);
                    report(issues, Code::modified, candidate.name);
                }
                continue;
            }
            if (const std::optional<Code> code =
                    validate(candidate.file, *body, candidate.recipients, previous, local.ownerSigningKey)) {
                rejected.insert(candidate.name);
                report(issues, *code, candidate.name);
                continue;
            }
            ChainLink link{candidate.file, std::move(*body), TeamCrypto::sha256({candidate.file.raw}), candidate.name};
            successors.append(candidate.name);
            // Rank 0 is a list signed by the owner named in the previous list, rank 1 any other.
            // First lists all get 1, so there the smaller hash decides.
            int rank = 1;
            if (previous) {
                const std::optional<TeamMember> author = previous->member(hexString(candidate.file.author));
                rank = author && author->role == TeamRole::owner ? 0 : 1;
            }
            // When two lists take out each other's authors, both flags stay false and rank and
            // hash decide as usual. Only a one-sided removal overrides them.
            const bool distrusts = best && removesAuthorOf(link, *best) && !removesAuthorOf(*best, link);
            const bool distrusted = best && removesAuthorOf(*best, link) && !removesAuthorOf(link, *best);
            // Suppose the best so far is signed by an admin and the new link by the owner: rank 0
            // beats 1. With equal ranks, a hash starting 0a beats one starting 3f, so readers
            // holding the same files settle on the same list.
            if (!best || distrusts
                || (!distrusted
                    && (rank < bestRank || (rank == bestRank && hexString(link.hash) < hexString(best->hash))))) {
                best = std::move(link);
                bestRank = rank;
            }
        }
        if (!best)
            break;
        // Two valid lists of one version: someone wrote beside the chain. Told, with the one left out.
        if (successors.size() > 1)
            for (const QString& name : successors)
                if (name != best->name) {
                    report(issues, Code::fork, name);
                    break;
                }
        chain.append(std::move(*best));
    }

    // An envelope for this identity shows that it once belonged to the folder, though no list can
    // be accepted now, so the outcome is revoked without name or version. Without an envelope the
    // folder is not this reader's concern.
    if (chain.isEmpty()) {
        if (!envelopeNames.isEmpty())
            return TeamFolderOutcome::revoked(id, std::nullopt, 0);
        return std::nullopt;
    }
    const ChainLink& headLink = chain.last();
    const TeamMembersBody& head = headLink.body;
    const std::optional<TeamMember> me = head.member(myID_);
    // The head could be read with a key from elsewhere in the ring, but it no longer names this
    // identity.
    if (!me)
        return TeamFolderOutcome::revoked(id, head.folder.name, head.version);

    // A successor of the head that leaves me out: my removal when its author could do that.
    bool transitionReported = false;
    // Only direct successors of the head that carry no envelope for this identity are of interest.
    // Their bodies cannot be expected to open, so they are judged from the outside.
    for (const Candidate& candidate : candidates) {
        if (candidate.file.mv != head.version + 1 || candidate.previous != headLink.hash
            || envelopeNames.contains(candidate.name) || rejected.contains(candidate.name))
            continue;
        const std::optional<TeamMember> author = head.member(hexString(candidate.file.author));
        if (!author || !canRemoveSomeone(*author))
            continue;
        // The version given is the one that removed the reader, one above the last list it could
        // read.
        if (isGenuineRemoval(candidate.file, candidate.recipients, *me, head))
            return TeamFolderOutcome::revoked(id, head.folder.name, head.version + 1);
        // Signed by someone with removal rights, yet not a permitted removal: told once for the
        // folder, however many such lists there are. A list with a bad signature is ignored, as
        // anyone could have put the author's id on it.
        if (hasValidSignature(candidate.file, author->sign)) {
            rejected.insert(candidate.name);
            if (!transitionReported)
                report(issues, Code::transition, candidate.name);
            transitionReported = true;
        }
    }

    TeamFolderState state;
    state.meta = head.folder;
    state.head = head;
    state.headHash = headLink.hash;
    state.me = *me;
    // The state gets just the keys carried by the head's own envelope, not the wider ring that
    // built the chain. If it does not open, the keys stay empty and files that need them are
    // reported as modified.
    try {
        const TeamFileCodec::MembersExtension extension = TeamFileCodec::parseMembersExtension(headLink.file.ext);
        for (const TeamFileCodec::Envelope& envelope : extension.envelopes) {
            if (hexString(envelope.member) != myID_)
                continue;
            state.keys = TeamCrypto::open(envelope.sealed, headLink.file.folderID, headLink.file.epoch,
                                          envelope.member, identity_.encryptionSecret);
            break;
        }
    } catch (const std::exception&) {
        state.keys.clear();
    }
    // Taken from version 1 and not from the head, so a later handover does not change it.
    if (const std::optional<TeamMember> founder = chain.first().body.owner())
        state.founderSign = founder->sign;
    for (qsizetype k = 0; k < chain.size(); ++k) {
        const TeamMembersBody& body = chain[k].body;
        QSet<QString> present;
        for (const TeamMember& member : body.members) {
            present.insert(member.id);
            // Keeps the version at which the present stay began, since an existing entry is left
            // alone. Someone who joined in 2, was gone in 4 and came back in 6 loses the entry at
            // 4 and gets 6.
            state.memberSince.try_emplace(member.id, body.version);
        }
        for (auto it = state.memberSince.begin(); it != state.memberSince.end();)
            it = present.contains(it->first) ? std::next(it) : state.memberSince.erase(it);
        // A list is signed under the roles of the one before it, so a handover still counts as
        // signed by the owner. The first list has no predecessor and is judged by itself.
        const TeamMembersBody& lookup = k == 0 ? body : chain[k - 1].body;
        const std::optional<TeamMember> author = lookup.member(hexString(chain[k].file.author));
        if (author && author->role == TeamRole::owner)
            state.ownerVersion = std::max(state.ownerVersion, body.version);
        // Pairs the relay that was left with the name of the list that moved away from it.
        if (k > 0 && body.relay != chain[k - 1].body.relay)
            state.boxMoves.append({chain[k - 1].body.relay, chain[k].name});
        state.versionAuthors[body.version] = hexString(chain[k].file.author);
    }
    // True only when this computer has stored an owner key and it is the founder's. Without a
    // stored key the founder stays unconfirmed.
    state.ownerConfirmed = local.ownerSigningKey && *local.ownerSigningKey == state.founderSign;
    state.headAuthor = hexString(headLink.file.author);

    // The detail shows both numbers, for example 3 < 5. The read goes on regardless, and the state
    // carries the warning. disowns looks at the state, so the fields above must be set first.
    if (head.version < local.minVersion && !local.disowns(state))
        report(issues, Code::rollback, headLink.name,
               QString::number(head.version) + QStringLiteral(" < ") + QString::number(local.minVersion));

    // Comes before items and journals because a deleted folder needs neither.
    if (const std::optional<std::pair<QString, qint64>> deletion = readDeletion(files, chain, state, issues))
        return TeamFolderOutcome::deleted(id, head.folder.name, deletion->first, deletion->second);
    // The floors compare against the item versions filled here, so this order must hold. The
    // issues are moved into the state only after the last step that can add to them.
    readItems(files, chain, state, issues, early);
    holdItemFloors(local, state, issues);
    readJournals(files, chain, local, state, issues);
    state.issues = std::move(issues);
    return TeamFolderOutcome::opened(std::move(state));
}

// Compares the items just read with the newest version this computer saw before, and takes out
// those that went back in time or are missing without a known reason.
void TeamReader::holdItemFloors(const TeamFolderLocal& local, TeamFolderState& state, QList<TeamIssue>& issues)
{
    for (auto floor = local.items.cbegin(); floor != local.items.cend(); ++floor) {
        const QString& id = floor.key();
        const auto versions = state.itemVersions.find(id);
        const bool present = versions != state.itemVersions.end() && !versions->second.isEmpty();
        // Versions run oldest first, so the last is the newest. With a floor of 200, a newest
        // version of 200 or 250 passes, while 150 falls through to the removal below.
        if (present && versions->second.last().modified >= floor->modified)
            continue;
        // A deletion is not carried to a new box at a key change, so its absence is no loss; nor is
        // the absence of an item first seen under older keys, which may have been deleted before
        // they changed. A body kept for the owner's repair is already told as refused.
        if ((!present && (floor->deleted || floor->epoch < state.head.epoch)) || state.damaged.count(id))
            continue;
        // The folder path is read from the stored body first, because that body is erased further
        // down. An item known as deleted also lands here when only an older live version is
        // present, so it does not reappear.
        if (present) {
            // An older version put back in place of the newest: it does not come back.
            if (const auto body = state.itemBodies.find(id); body != state.itemBodies.end()
                && body->second.type == QLatin1String("folder") && body->second.path)
                state.subfolders.removeAll(*body->second.path);
            state.sessions.removeIf([&](const TeamSessionItem& item) { return TeamItemBody::idText(item.session.id) == id; });
            state.credentials.removeIf(
                [&](const TeamCredentialItem& item) { return TeamItemBody::idText(item.credential.id) == id; });
            // All the tables keyed by item id must lose the entry together; one left behind would
            // still present the old version as current.
            state.itemBodies.erase(id);
            state.itemFiles.erase(id);
            state.itemVersions.erase(id);
            state.itemModified.erase(id);
            state.deletedItems.remove(id);
        }
        report(issues, Code::vanished, floor->name);
    }
}

// Decides whether a members list may follow the previous one, or may start a chain when there is
// none. nullopt means accepted and otherwise the first broken rule is returned. The signature is
// checked before the changes are compared, so rule breaks are reported only for lists their author
// really signed.
std::optional<TeamIssue::Code> TeamReader::validate(const TeamParsedFile& link, const TeamMembersBody& body,
                                                    const QStringList& envelopes, const TeamMembersBody* previous,
                                                    const std::optional<QString>& pinnedOwner)
{
    // Structure.
    TeamFileCodec::MembersExtension extension;
    // The structure check takes an extension, so one is rebuilt from the recipient ids with empty
    // sealed parts. An id that is not hex becomes an empty one.
    for (const QString& id : envelopes)
        extension.envelopes.append({bytesFromHex(id).value_or(QByteArray()), {}});
    if (!body.isWellFormed(extension) || body.owners().isEmpty())
        return Code::malformed;
    const QString author = hexString(link.author);

    // The first list has nobody before it to vouch for it: it must be version 1 and epoch 1 with a
    // single member, the owner, who is also its author.
    if (!previous) {
        if (body.version != 1 || body.epoch != 1 || !body.removed.isEmpty() || body.members.size() != 1
            || body.epochStart != 1)
            return Code::malformed;
        const std::optional<TeamMember> owner = body.owner();
        if (!owner || owner->id != author)
            return Code::malformed;
        // Tested before the signature, so a list from a different founder is reported as such and
        // not as a bad signature.
        if (pinnedOwner && *pinnedOwner != owner->sign)
            return Code::ownerMismatch;
        if (!hasValidSignature(link, owner->sign))
            return Code::signature;
        return std::nullopt;
    }

    // Author and integrity.
    const std::optional<TeamMember> signer = previous->member(author);
    if (!signer || isConnectRole(signer->role))
        return Code::authorUnauthorized;
    const QSet<QString> signerRights = TeamRights::effective(signer->role, signer->rights);
    // A member needs at least one of these rights to write a list at all. Which changes each of
    // them permits is checked further down.
    if (signer->role == TeamRole::member && !signerRights.contains("invite") && !signerRights.contains("remove")
        && !signerRights.contains("rights"))
        return Code::authorUnauthorized;
    if (!hasValidSignature(link, signer->sign))
        return Code::signature;
    // The folder's id, team and creation are fixed for its whole life. The name is absent here
    // because the owner may change it.
    if (body.version != previous->version + 1 || body.folder.id != previous->folder.id
        || body.folder.team != previous->folder.team || body.folder.created != previous->folder.created)
        return Code::transition;

    // Change sets.
    Change change;
    for (const TeamMember& m : previous->members)
        change.before.emplace(m.id, m);
    for (const TeamMember& m : body.members)
        change.after.emplace(m.id, m);
    for (const auto& [id, record] : change.after)
        if (!change.before.count(id))
            change.added.append(id);
    for (const auto& [id, old] : change.before) {
        const auto now = change.after.find(id);
        if (now == change.after.end()) {
            change.removedNow.append(id);
            continue;
        }
        // Name and keys stay as they are for as long as someone is in the folder; only role and
        // rights can change between lists.
        if (old.name != now->second.name || old.enc != now->second.enc || old.sign != now->second.sign)
            return Code::transition;
        if (old.role != now->second.role || rightsSet(old.rights) != rightsSet(now->second.rights))
            change.changed.append({old, now->second});
    }

    // The removed list only grows by the members removed now, copied as they were.
    QSet<QString> removedIDs;
    for (const TeamRemovedMember& former : body.removed) {
        if (removedIDs.contains(former.id))
            return Code::transition;
        removedIDs.insert(former.id);
    }
    // Leaving the members list without an entry in the removed list is refused, and so is being
    // added while still listed as removed.
    for (const QString& id : change.removedNow)
        if (!removedIDs.contains(id))
            return Code::transition;
    for (const QString& id : change.added)
        if (removedIDs.contains(id))
            return Code::transition;
    QSet<QString> previouslyRemoved;
    for (const TeamRemovedMember& former : previous->removed) {
        previouslyRemoved.insert(former.id);
        // Someone who came back is no longer expected in the removed list. If X was removed in
        // version 3 and is added in 6, the check above already demands that version 6 drops the
        // entry.
        if (change.after.count(former.id))
            continue;
        const auto kept = std::find_if(body.removed.begin(), body.removed.end(),
                                       [&](const TeamRemovedMember& r) { return r.id == former.id; });
        // Entries of everyone else must be carried over unchanged, so past removals cannot be
        // edited or forgotten.
        if (kept == body.removed.end() || !(*kept == former))
            return Code::transition;
    }
    for (const TeamRemovedMember& former : body.removed) {
        if (previouslyRemoved.contains(former.id))
            continue;
        // A new entry must describe someone who was in the previous list and is not in this one.
        const auto old = change.before.find(former.id);
        if (old == change.before.end() || change.after.count(former.id))
            return Code::transition;
        const TeamMember& record = old->second;
        // Rights are compared as stored here, order and absence included, unlike the set
        // comparison used to find changed members.
        if (former.name != record.name || former.enc != record.enc || former.sign != record.sign
            || former.role != record.role || former.rights != record.rights)
            return Code::transition;
    }

    // Kind of change.
    const bool sameName = body.folder.name == previous->folder.name;
    const bool keysChanged =
        body.epoch != previous->epoch || body.epochStart != previous->epochStart || body.relay != previous->relay;
    // A list that alters keys or relay and nothing else. Only the owner's makes a new epoch
    // mandatory, through rotate below.
    const bool pureRotation =
        change.added.isEmpty() && change.removedNow.isEmpty() && change.changed.isEmpty() && sameName && keysChanged;

    const auto hasRole = [](const TeamMembersBody& b, TeamRole role) {
        return std::any_of(b.members.begin(), b.members.end(), [&](const TeamMember& m) { return m.role == role; });
    };
    // A pure rotation is kept out of the older rules, because there an unchanged set of members
    // would give rotate as false.
    if (!hasRole(body, TeamRole::member) && !hasRole(*previous, TeamRole::member)
        && body.owners().size() == 1 && previous->owners().size() == 1 && !pureRotation)
        return validateLegacy(*signer, *previous, body, change);

    switch (signer->role) {
    case TeamRole::owner:
        break;
    case TeamRole::admin:
        if (!sameName)
            return Code::transition;
        // An admin may add and remove holders of the connect roles and switch them between those
        // two, but may not rename the folder or touch other roles.
        for (const QString& id : change.added)
            if (!isConnectRole(change.after.at(id).role))
                return Code::transition;
        for (const QString& id : change.removedNow)
            if (!isConnectRole(change.before.at(id).role))
                return Code::transition;
        for (const auto& [old, now] : change.changed)
            if (!isConnectRole(old.role) || !isConnectRole(now.role))
                return Code::transition;
        break;
    // Only the member role gets this far, since the connect roles were refused as authors above.
    default: {
        if (!sameName || change.removedNow.contains(author))
            return Code::transition;
        // The rights as stored in the signer's record, the limit for what can be given or taken
        // below.
        const QSet<QString> own = rightsSet(signer->rights);
        // Whoever is invited starts as a member with connect alone. More has to come in a later
        // list from someone who may change rights.
        for (const QString& id : change.added) {
            const TeamMember& added = change.after.at(id);
            if (!signerRights.contains("invite") || added.role != TeamRole::member
                || added.rights != std::optional<QStringList>(QStringList{"connect"}))
                return Code::transition;
        }
        for (const QString& id : change.removedNow)
            if (!signerRights.contains("remove") || change.before.at(id).role == TeamRole::owner)
                return Code::transition;
        for (const auto& [old, now] : change.changed) {
            if (old.id == author || !signerRights.contains("rights") || old.role == TeamRole::owner
                || now.role != TeamRole::member)
                return Code::transition;
            const QSet<QString> after = rightsSet(now.rights);
            const QSet<QString> before = holderRights(old);
            const QSet<QString> difference = (after - before) | (before - after);
            // Asks whether the signer holds every right that differs, whether given or taken. A
            // signer with rights and edit may move someone from connect to connect and edit,
            // because only edit differs; adding delete as well is refused.
            if (!own.contains(difference))
                return Code::transition;
        }
        break;
    }
    }

    // Collects the reasons for a new key: someone left, the owner asked for a rotation, or a
    // writing right was lost.
    bool rotate = !change.removedNow.isEmpty() || (pureRotation && signer->role == TeamRole::owner);
    for (const auto& [old, now] : change.changed)
        rotate = rotate || lostWritingRight(old, now);
    return checkEpoch(rotate, body, *previous);
}

// Both sets of rules end here. The epoch rule itself lives in the members body, and breaking it is
// reported like any other forbidden change.
std::optional<TeamIssue::Code> TeamReader::checkEpoch(bool rotate, const TeamMembersBody& body,
                                                      const TeamMembersBody& previous)
{
    if (body.followsEpochRule(previous, rotate))
        return std::nullopt;
    return Code::transition;
}

// A first filter only: whether the person could remove anybody at all. Whom they may remove is
// answered by removableBy.
bool TeamReader::canRemoveSomeone(const TeamMember& member)
{
    switch (member.role) {
    case TeamRole::owner:
    case TeamRole::admin:
        return true;
    case TeamRole::member:
        return TeamRights::effective(member.role, member.rights).contains("remove");
    default:
        return false;
    }
}

namespace {

// Mirrors the removal limits in validate and must change along with them, since it judges lists
// whose bodies the reader cannot open.
bool removableBy(const TeamMember& author, const TeamMember& target)
{
    switch (author.role) {
    case TeamRole::owner:
        return true;
    case TeamRole::admin:
        return isConnectRole(target.role);
    case TeamRole::member:
        return target.role != TeamRole::owner && target.id != author.id;
    default:
        return false;
    }
}

} // namespace

// Judges a list the reader is shut out of by what is visible: header, signature and recipients. It
// passes only if its author was allowed to remove the reader and everyone else who is missing.
bool TeamReader::isGenuineRemoval(const TeamParsedFile& file, const QStringList& recipients, const TeamMember& reader,
                                  const TeamMembersBody& head)
{
    const std::optional<TeamMember> author = head.member(hexString(file.author));
    if (!author || !canRemoveSomeone(*author) || !hasValidSignature(file, author->sign))
        return false;
    // A removal always brings a new key, so the epoch must rise by one together with the version.
    if (file.epoch != head.epoch + 1 || file.mv != head.version + 1)
        return false;
    const QSet<QString> unique(recipients.begin(), recipients.end());
    // Repeated recipients are refused, as is a list without any, and one that still includes the
    // reader is no removal.
    if (recipients.isEmpty() || unique.size() != recipients.size() || unique.contains(reader.id))
        return false;
    if (!removableBy(*author, reader))
        return false;
    // Head members without an envelope count as removed too. If an admin's list leaves out both
    // the reader, who has a connect role, and a holder of the member role, the second is beyond an
    // admin's reach and the whole list fails.
    for (const TeamMember& member : head.members)
        if (!unique.contains(member.id) && !removableBy(*author, member))
            return false;
    return true;
}

// Looks for a valid deletion of the folder and returns its author's name and time. Files that fail
// a check are reported and do not stop the search.
std::optional<std::pair<QString, qint64>> TeamReader::readDeletion(const QList<NamedFile>& files, const Chain& chain,
                                                                   TeamFolderState& state,
                                                                   QList<TeamIssue>& issues) const
{
    std::optional<std::pair<QString, qint64>> chosen;
    for (const auto& [name, file] : files) {
        if (file.kind != quint8(TeamFileKind::folderDeleted))
            continue;
        if (!inCurrentEpoch(name, file, file.ext.isEmpty(), state, issues))
            continue;
        // The author is looked up in the list the file was written under, so the name, key and
        // role of that version apply and not those of the head.
        const std::optional<TeamMember> author = chain[file.mv - 1].body.member(hexString(file.author));
        // A key that is not usable hex is reported as a missing authorization, before the
        // signature check could call it a bad signature.
        if (!author || !bytesFromHex(author->sign)) {
            report(issues, Code::authorUnauthorized, name);
            continue;
        }
        if (!hasValidSignature(file, author->sign)) {
            report(issues, Code::signature, name);
            continue;
        }
        // The role is judged after the signature, so a file that merely claims an author is
        // reported for its signature.
        if (!isAdministrative(author->role)) {
            report(issues, Code::authorUnauthorized, name);
            continue;
        }
        const auto key = state.keys.find(file.epoch);
        if (key == state.keys.end()) {
            report(issues, Code::modified, name);
            continue;
        }
        QByteArray plain;
        try {
            plain = SyncCrypto::decrypt(file.cipher, key->second, file.nonce, file.aad);
        } catch (const std::exception&) {
            report(issues, Code::modified, name);
            continue;
        }
        try {
            const TeamDeletionBody body = TeamDeletionBody::decode(plain);
            if (body.v != 1)
                throw std::runtime_error("version");
            // The earliest deletion counts: of times 500 and 300 the one at 300 is returned. At
            // equal times the first in input order stays.
            if (!chosen || body.time < chosen->second)
                chosen = std::pair{author->name, body.time};
        } catch (const std::exception&) {
            report(issues, Code::malformed, name);
        }
    }
    return chosen;
}

// Opens one item and checks that it is consistent in itself. On failure the flag tells the reasons
// apart: still false means it could not be decrypted, true means the content was refused.
std::optional<TeamItemBody> TeamReader::openItem(const TeamParsedFile& file, QByteArrayView key, bool& decrypted)
{
    decrypted = false;
    QByteArray plain;
    try {
        plain = SyncCrypto::decrypt(file.cipher, key, file.nonce, file.aad);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    decrypted = true;
    try {
        TeamItemBody body = TeamItemBody::decode(plain);
        // The visible extension must belong to the encrypted body, so the two cannot come from
        // different items.
        if (!body.matches(file.ext))
            return std::nullopt;
        // A path must already be in its normal form, which prevents two spellings of one
        // subfolder.
        if (body.path && !body.path->isEmpty() && TeamPath::normalize(*body.path) != *body.path)
            return std::nullopt;
        // A subfolder's id is derived from the team folder and its path. Everyone who creates the
        // same path gets the same id, and the versions meet in one group.
        if (body.type == QLatin1String("folder") && !body.deleted) {
            if (!body.path || body.path->isEmpty()
                || TeamItemBody::idText(TeamPath::folderItemID(file.folderID, *body.path)) != body.id)
                return std::nullopt;
        }
        return body;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

// Needs a body with data, which callers test first. A session that does not decode, carries
// another id than its item or fails the safety rules gives nullopt.
std::optional<Session> sharedSession(const TeamItemBody& body)
{
    try {
        Session session = Session::fromJson(body.data->toJson());
        if (TeamItemBody::idText(session.id) != body.id)
            return std::nullopt;
        SessionSafety::validate(session);
        return session;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Credential> sharedCredential(const TeamItemBody& body)
{
    try {
        Credential credential = Credential::fromJson(body.data->toJson());
        if (TeamItemBody::idText(credential.id) != body.id)
            return std::nullopt;
        return credential;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Deleted items and bodies without data have no content to decode and pass, as do types other than
// session and credential.
bool TeamReader::isSafe(const TeamItemBody& body)
{
    if (body.deleted || !body.data)
        return true;
    if (body.type == QLatin1String("session"))
        return sharedSession(body).has_value();
    if (body.type == QLatin1String("credential"))
        return sharedCredential(body).has_value();
    return true;
}

// Works in stages: costly checks side by side, decisions in file order, versions grouped by item,
// a winner for each item, and finally the lists the user sees. All changes to the state and the
// issues stay on the calling thread.
void TeamReader::readItems(const QList<NamedFile>& files, const Chain& chain, TeamFolderState& state,
                           QList<TeamIssue>& issues, const EarlyChecks* early) const
{
    // One accepted file with its opened body and the author's record from the list it was written
    // under. The pointer refers to the input list and is valid during this call only.
    struct ItemCandidate {
        QString name;
        const TeamParsedFile* file;
        TeamItemBody body;
        TeamMember author;
    };
    const TeamMembersBody& head = state.head;
    // Filled when the head was signed by someone it no longer names, such as an owner who handed
    // the folder over and left.
    std::optional<TeamRemovedMember> departedHeadAuthor;
    if (!head.member(state.headAuthor)) {
        for (const TeamRemovedMember& former : head.removed)
            if (former.id == state.headAuthor) {
                departedHeadAuthor = former;
                break;
            }
    }
    // Open only to the present owner, and only while the head is itself the list that began the
    // current epoch. A later list without a new key closes it.
    const bool repairOpen =
        state.me.role == TeamRole::owner && departedHeadAuthor && head.epochStart == head.version;

    // The costly checks of an item file (its content hash, its signature, opening its body) depend
    // on nothing the loop below changes: they run side by side first, for the files the loop will
    // take that far, and the loop, which decides and reports in file order, takes their results.
    struct Checked {
        // Empty optionals mean the check was not made, in which case the loop below makes it
        // itself.
        std::optional<bool> nameMatches;
        std::optional<bool> signatureValid;
        bool opened = false;
        bool decrypted = false;
        std::optional<TeamItemBody> body;
    };
    std::vector<Checked> checked(size_t(files.size()));
    // Each call writes only its own slot of the vector and otherwise reads, so no lock is needed.
    parallelFor(checked.size(), [&](size_t i) {
        const auto& [name, file] = files[qsizetype(i)];
        if (file.kind != quint8(TeamFileKind::item))
            return;
        Checked& check = checked[i];
        check.nameMatches = name == TeamFileCodec::contentName(file.raw);
        // Repeats the tests of inCurrentEpoch without reporting, and must be kept in step with it.
        // It also makes sure the version lies within the chain before it is used as an index.
        if (!*check.nameMatches || file.ext.size() != 16 || file.epoch != head.epoch || file.mv > head.version
            || file.mv < head.epochStart)
            return;
        const std::optional<TeamMember> author = chain[file.mv - 1].body.member(hexString(file.author));
        const auto key = state.keys.find(file.epoch);
        if (!author)
            return;
        // Asks with the key from the accepted chain, so a check made earlier against another key
        // finds no match and the signature is verified here.
        const std::optional<bool> known = early ? early->signature(name, file, author->sign) : std::nullopt;
        check.signatureValid = known ? *known : hasValidSignature(file, author->sign);
        if (!*check.signatureValid || isConnectRole(author->role) || key == state.keys.end())
            return;
        check.body = openItem(file, key->second, check.decrypted);
        // Set even when opening failed, so the loop can tell a refused body from one that was not
        // tried.
        check.opened = true;
    });

    std::map<QString, QList<ItemCandidate>> groups;
    std::map<QString, TeamItemBody> damaged;
    for (qsizetype index = 0; index < files.size(); ++index) {
        const auto& [name, file] = files[index];
        Checked& check = checked[size_t(index)];
        if (file.kind != quint8(TeamFileKind::item))
            continue;
        if (!inCurrentEpoch(name, file, file.ext.size() == 16, state, issues, check.nameMatches))
            continue;
        const QString authorID = hexString(file.author);
        const std::optional<TeamMember> author = chain[file.mv - 1].body.member(authorID);
        const auto key = state.keys.find(file.epoch);
        if (!author) {
            // Items the departed author wrote under the head are still refused and reported, but a
            // readable one is kept aside for the owner. As the epoch began with the head, mv can
            // only be the head's own version here.
            if (repairOpen && file.mv == head.epochStart && authorID == state.headAuthor && key != state.keys.end()
                && hasValidSignature(file, departedHeadAuthor->sign)) {
                bool decrypted = false;
                const std::optional<TeamItemBody> body = openItem(file, key->second, decrypted);
                if (body && isSafe(*body)) {
                    const auto kept = damaged.find(body->id);
                    // Of several such versions the most recently modified one is kept.
                    if (kept == damaged.end() || kept->second.modified < body->modified)
                        damaged[body->id] = *body;
                }
            }
            report(issues, Code::authorUnauthorized, name);
            continue;
        }
        if (!(check.signatureValid ? *check.signatureValid : hasValidSignature(file, author->sign))) {
            report(issues, Code::signature, name);
            continue;
        }
        if (isConnectRole(author->role)) {
            report(issues, Code::authorUnauthorized, name);
            continue;
        }
        if (key == state.keys.end()) {
            report(issues, Code::modified, name);
            continue;
        }
        bool decrypted = check.decrypted;
        // Moves the body out of the prepared result, which is not needed again. If it was not
        // tried before, it is opened now and sets the flag itself.
        std::optional<TeamItemBody> body =
            check.opened ? std::move(check.body) : openItem(file, key->second, decrypted);
        if (!body) {
            report(issues, decrypted ? Code::malformed : Code::modified, name);
            continue;
        }
        const QString id = body->id;
        groups[id].append(ItemCandidate{name, &file, std::move(*body), *author});
    }

    // Versions, oldest first; a member's version needs the right its place in the history asks for.
    // Groups go by ascending id, so the issues of a read keep one order.
    std::map<QString, const ItemCandidate*> winners;
    for (auto& [id, group] : groups) {
        // Author and name break ties between equal times, so the same files give the same winner
        // in whatever order they were listed.
        std::stable_sort(group.begin(), group.end(), [](const ItemCandidate& a, const ItemCandidate& b) {
            if (a.body.modified != b.body.modified)
                return a.body.modified < b.body.modified;
            const QString authorA = hexString(a.file->author), authorB = hexString(b.file->author);
            if (authorA != authorB)
                return authorA < authorB;
            return a.name < b.name;
        });
        const ItemCandidate* previous = nullptr;
        QList<TeamItemVersion> versions;
        QStringList names;
        for (const ItemCandidate& candidate : group) {
            bool accepted = isAdministrative(candidate.author.role);
            if (candidate.author.role == TeamRole::member) {
                // The right depends on the last accepted version. An item written at 10 needs
                // create, its deletion at 20 needs delete, and a new version at 30 needs create
                // again because the one before it is a deletion.
                const char* right = candidate.body.deleted ? "delete"
                                    : (!previous || previous->body.deleted) ? "create"
                                                                            : "edit";
                accepted = TeamRights::effective(TeamRole::member, candidate.author.rights).contains(right);
            }
            // A refused version does not become the previous one, so later versions are judged as
            // if it were not there.
            if (!accepted) {
                report(issues, Code::authorUnauthorized, candidate.name);
                continue;
            }
            versions.append({candidate.name, candidate.body.modified, hexString(candidate.file->author),
                             candidate.body.deleted});
            names.append(candidate.name);
            previous = &candidate;
        }
        // None of the versions was permitted, so the item does not enter the state at all.
        if (!previous)
            continue;
        state.itemFiles[id] = names;
        state.itemVersions[id] = versions;
        // Points into the sorted group, which must stay unchanged from here on.
        winners[id] = previous;
    }

    // A shared session is decoded and made safe side by side with the others, before the loop.
    struct ShownSession {
        std::optional<Session> session;
        QStringList ignored;
    };
    // Gives the map's entries an index for the parallel step, in the same ascending id order that
    // the loop below follows.
    std::vector<const ItemCandidate*> ordered;
    ordered.reserve(winners.size());
    for (const auto& [id, winner] : winners)
        ordered.push_back(winner);
    std::vector<ShownSession> shownSessions(ordered.size());
    parallelFor(ordered.size(), [&](size_t i) {
        const TeamItemBody& body = ordered[i]->body;
        if (body.deleted || !body.data || body.type != QLatin1String("session"))
            return;
        ShownSession& shown = shownSessions[i];
        shown.session = sharedSession(body);
        if (!shown.session)
            return;
        // Listed before the next line replaces the session by its neutralized form, so the user
        // can be told what was left out.
        shown.ignored = SessionSafety::riskyOptions(*shown.session);
        shown.session = SessionSafety::neutralized(*shown.session);
        shown.session->lastUsed.reset();
    });

    size_t index = 0;
    for (const auto& [id, winner] : winners) {
        // The index has to move for every winner, also those skipped further down, or the sessions
        // would be matched to the wrong items.
        ShownSession& decoded = shownSessions[index++];
        const TeamItemBody& body = winner->body;
        // Set for deletions too, so the time of the last change is known even when nothing is
        // shown.
        state.itemModified[id] = body.modified;
        if (body.deleted) {
            state.deletedItems.insert(id);
            continue;
        }
        if (!body.data)
            continue;
        // Stored before the content is decoded. An item reported as unsafe below therefore keeps
        // its body in the state, though it is not listed for use.
        state.itemBodies[id] = body;
        const QString author = hexString(winner->file->author);
        const QString path = body.path.value_or(QString());
        if (body.type == QLatin1String("session")) {
            if (!decoded.session) {
                report(issues, Code::unsafeContent, winner->name);
                continue;
            }
            state.sessions.append(
                TeamSessionItem{std::move(*decoded.session), body.modified, author, path, std::move(decoded.ignored)});
        } else if (body.type == QLatin1String("credential")) {
            std::optional<Credential> credential = sharedCredential(body);
            if (!credential) {
                report(issues, Code::unsafeContent, winner->name);
                continue;
            }
            QString password;
            // A missing password, or one that is not a string, leaves the text empty and does not
            // refuse the credential.
            if (const JSONValue* value = body.data->member("password"); value && value->string())
                password = QString::fromStdString(*value->string());
            state.credentials.append(
                TeamCredentialItem(*credential, SecretText(password), body.modified, author, path));
            // The plain string is cleared as soon as the item has been built from it.
            wipeString(password);
        } else if (body.type == QLatin1String("folder")) {
            if (!path.isEmpty())
                state.subfolders.append(path);
        }
    }
    state.damaged = std::move(damaged);
    // The three sorts are stable, so entries with equal names keep the ascending id order in which
    // they were added.
    std::stable_sort(state.subfolders.begin(), state.subfolders.end(),
                     [](const QString& a, const QString& b) { return SessionTree::compareNames(a, b) < 0; });
    std::stable_sort(state.sessions.begin(), state.sessions.end(), [](const auto& a, const auto& b) {
        return SessionTree::compareNames(a.session.displayName(), b.session.displayName()) < 0;
    });
    std::stable_sort(state.credentials.begin(), state.credentials.end(), [](const auto& a, const auto& b) {
        return SessionTree::compareNames(a.credential.name, b.credential.name) < 0;
    });
}

// Verifies each author's journal as one hash chain across its segments, looks for journals that
// became shorter, and merges what remains into one timeline. Authors are checked against the head,
// so the chain is not needed.
void TeamReader::readJournals(const QList<NamedFile>& files, const Chain&, const TeamFolderLocal& local,
                              TeamFolderState& state, QList<TeamIssue>& issues) const
{
    struct Segment {
        quint32 number;
        QString name;
        QList<TeamFileCodec::JournalEntry> entries;
    };
    // An entry that passed, with the hash the next entry must name as its predecessor.
    struct Accepted {
        TeamJournalPayload payload;
        QString hash;
    };
    const TeamMembersBody& head = state.head;
    std::map<QString, QList<Segment>> recorded;
    for (const auto& [name, file] : files) {
        if (file.kind != quint8(TeamFileKind::journal))
            continue;
        const std::optional<TeamJournal::SegmentHeader> header = TeamJournal::parseSegmentExtension(file.ext);
        if (!header) {
            report(issues, Code::malformed, name);
            continue;
        }
        // A segment is named after folder, author and number instead of its content, so one cannot
        // be passed off as another.
        if (name != TeamFileCodec::journalName(file.folderID, file.author, header->segment)) {
            report(issues, Code::modified, name);
            continue;
        }
        const QString author = hexString(file.author);
        const std::optional<QByteArray> key = head.signingKey(author);
        if (!key) {
            report(issues, Code::authorUnauthorized, name);
            continue;
        }
        if (!TeamCrypto::verify(file.signed_, file.signature, TeamCrypto::fileContext(), *key)) {
            report(issues, Code::signature, name);
            continue;
        }
        // Written under a key from a list not seen yet, so it waits without an issue. Older epochs
        // are still read as long as the head's envelope carries their key.
        if (file.epoch > head.epoch)
            continue;
        const auto folderKey = state.keys.find(file.epoch);
        QList<TeamFileCodec::JournalEntry> entries;
        try {
            // Thrown into the handler below, so a missing key, a failed decryption and a wrong
            // entry count end in the same report.
            if (folderKey == state.keys.end())
                throw std::runtime_error("key");
            entries = TeamFileCodec::parseJournalBody(
                SyncCrypto::decrypt(file.cipher, folderKey->second, file.nonce, file.aad));
            if (entries.size() != qsizetype(header->count))
                throw std::runtime_error("count");
        } catch (const std::exception&) {
            report(issues, Code::modified, name);
            continue;
        }
        recorded[author].append(Segment{header->segment, name, std::move(entries)});
    }

    std::map<QString, QList<Accepted>> chains;
    for (auto& [author, segments] : recorded) {
        const std::optional<QByteArray> key = head.signingKey(author);
        if (!key)
            continue;
        std::stable_sort(segments.begin(), segments.end(),
                         [](const Segment& a, const Segment& b) { return a.number < b.number; });
        const QString firstName = segments.first().name;
        const QString authorID = author;
        // Problems of a whole journal are reported on its lowest numbered segment, with the author
        // as detail.
        const auto fail = [&](Code code) { report(issues, code, firstName, authorID); };
        bool numbered = true;
        // The numbers must run 0, 1, 2 and so on. Both a gap such as 0, 2 and a repeat such as 0,
        // 1, 1 fail, and the journal is not read further.
        for (qsizetype i = 0; i < segments.size(); ++i)
            numbered = numbered && segments[i].number == quint32(i);
        if (!numbered) {
            fail(Code::journalChain);
            continue;
        }
        QList<Accepted> accepted;
        // Carried over from one segment to the next, so the segments form a single chain and
        // cannot be exchanged or dropped in the middle.
        QString running = TeamJournal::startHash();
        std::optional<Code> failure;
        for (const Segment& segment : segments) {
            for (const auto& [payload, signature] : segment.entries) {
                if (!TeamJournal::verify(payload, signature, *key)) {
                    failure = Code::signature;
                    break;
                }
                TeamJournalPayload entry;
                try {
                    entry = TeamJournalPayload::decode(payload);
                } catch (const std::exception&) {
                    failure = Code::journalChain;
                    break;
                }
                // After four accepted entries the next must have number 5 and name the hash of the
                // fourth. Its members version must be one this chain has reached.
                if (entry.seq != accepted.size() + 1 || entry.prev != running || entry.mv < 1
                    || entry.mv > head.version) {
                    failure = Code::journalChain;
                    break;
                }
                running = TeamJournal::hashOf(payload);
                accepted.append({std::move(entry), running});
            }
            if (failure)
                break;
        }
        // One bad entry discards the author's whole journal, including the entries before it. The
        // author then stands in recorded but not in chains, a difference used below.
        if (failure) {
            fail(*failure);
            continue;
        }
        if (!accepted.isEmpty())
            state.journalHeads[author] = TeamAnchor{accepted.last().payload.seq, accepted.last().hash};
        // Keeps the signed entries of this identity's own journal as they were read, by segment
        // number.
        if (author == myID_)
            for (const Segment& segment : segments)
                state.ownSegments[segment.number] = segment.entries;
        chains[author] = std::move(accepted);
    }

    // Journals shortened or rewound by the relay: what other entries anchor, and what was seen before.
    QSet<QString> suspicious;
    for (const auto& [author, entries] : chains)
        for (const Accepted& entry : entries) {
            if (!entry.payload.anchors)
                continue;
            for (const auto& [member, anchor] : *entry.payload.anchors) {
                const auto chain = chains.find(member);
                if (chain != chains.end() && anchor.seq >= 1) {
                    // Another author once saw this journal at a given number and hash. An anchor
                    // at 7 is broken by a journal of five entries, and with nine entries by a
                    // different hash at index 6.
                    if (chain->second.size() < anchor.seq || chain->second[anchor.seq - 1].hash != anchor.hash)
                        suspicious.insert(member);
                } else if (!recorded.count(member)) {
                    suspicious.insert(member);
                }
            }
        }
    for (auto it = local.journalSeen.begin(); it != local.journalSeen.end(); ++it) {
        const auto chain = chains.find(it.key());
        // Fewer entries than this computer has seen before: 12 then and 10 now means the end was
        // cut off. A journal missing altogether counts as soon as anything had been seen.
        if ((chain == chains.end() && it.value() > 0) || (chain != chains.end() && chain->second.size() < it.value()))
            suspicious.insert(it.key());
    }
    // A set has no dependable order, so the members are sorted to report them the same way each
    // time.
    QStringList ordered(suspicious.begin(), suspicious.end());
    std::sort(ordered.begin(), ordered.end());
    for (const QString& member : ordered) {
        QString file;
        const auto segments = recorded.find(member);
        if (segments != recorded.end()) {
            // The first file recorded in input order, not the lowest segment.
            for (const NamedFile& named : files)
                if (named.second.kind == quint8(TeamFileKind::journal)
                    && std::any_of(segments->second.begin(), segments->second.end(),
                                   [&](const Segment& s) { return s.name == named.first; })) {
                    file = named.first;
                    break;
                }
        } else {
            // Without a recorded segment the report names the file that would be the first one of
            // this journal.
            file = TeamFileCodec::journalName(bytesFromHex(state.meta.id).value_or(QByteArray()),
                                              bytesFromHex(member).value_or(QByteArray()), 0);
        }
        report(issues, Code::journalTruncated, file, member);
    }

    const auto displayName = [&](const QString& author) { return head.nameOf(author).value_or(QStringLiteral("?")); };
    for (const auto& [author, entries] : chains) {
        // Counts every verified entry, including those ignored below because their author had left
        // by then.
        state.journalCounts[author] = entries.size();
        const TeamRemovedMember* departed = nullptr;
        if (!head.member(author))
            for (const TeamRemovedMember& former : head.removed)
                if (former.id == author) {
                    departed = &former;
                    break;
                }
        const QString name = displayName(author);
        for (const Accepted& entry : entries) {
            if (departed) {
                const qint64 seq = entry.payload.seq;
                // A removed author's journal ends at the anchor stored with the removal. With an
                // anchor at 8, entries 1 to 8 are shown and 9 is noted as ignored; without an
                // anchor all of them are.
                if (!departed->journal || seq > departed->journal->seq) {
                    state.ignoredAfterDeparture.append(author + QLatin1Char('#') + QString::number(seq));
                    continue;
                }
                // The entry at the anchor must be the very one seen at the removal. If its hash
                // differs, it is reported and left out.
                if (seq == departed->journal->seq && entry.hash != departed->journal->hash) {
                    report(issues, Code::journalChain, author);
                    continue;
                }
            }
            state.journal.append(TeamJournalEntry{author, name, entry.payload.bounded()});
        }
    }
    // Times come from different authors and may coincide. Author and then number settle ties,
    // which keeps one author's entries of the same moment in their written order.
    std::stable_sort(state.journal.begin(), state.journal.end(), [](const auto& a, const auto& b) {
        if (a.payload.time != b.payload.time)
            return a.payload.time < b.payload.time;
        if (a.author != b.author)
            return a.author < b.author;
        return a.payload.seq < b.payload.seq;
    });
}

} // namespace kol
