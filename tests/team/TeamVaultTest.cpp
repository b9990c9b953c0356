// The team vault against boxes in memory: what each operation writes and in which order, that
// another member's reader opens the result, rotations into a new box, conflicts, journal segments,
// and the rules of who may do what.
#include "MemoryTeamStorage.h"
#include "TeamBoxBuilder.h"
#include "TeamFixtures.h"
#include "team/TeamError.h"
#include "team/TeamFileWriter.h"
#include "team/TeamVault.h"
#include "team/UnavailableTeamStorage.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace {

const TeamIdentity alice = fixedIdentity(QStringLiteral("Alice"), 1);
const TeamIdentity bob = fixedIdentity(QStringLiteral("Bob"), 11);
const TeamIdentity carol = fixedIdentity(QStringLiteral("Carol"), 21);

// Boxes by relay secret, a settable clock, and one vault per identity.
struct Relay {
    // The secret in a state's head leads back to the box that createFolder or a rotation filled,
    // because the same secret gives the same object. That also lets tests compare two boxes by
    // pointer.
    std::map<QByteArray, std::shared_ptr<MemoryTeamStorage>> boxes;
    // In seconds, while item times are in milliseconds: 2.0 here becomes 2000 there. Vaults read
    // it through a lambda at the time of each call, so changing it also affects vaults that
    // already exist.
    double seconds = 1000.0;

    std::shared_ptr<MemoryTeamStorage> box(const QByteArray& secret)
    {
        // Creates the box on first request. An entry in the map therefore means that somebody
        // asked for it, and an empty map proves that an operation stopped before opening any box.
        auto& box = boxes[secret];
        if (!box)
            box = std::make_shared<MemoryTeamStorage>();
        return box;
    }
    std::shared_ptr<MemoryTeamStorage> boxOf(const TeamFolderState& state) { return box(*bytesFromHex(state.head.relay)); }
    // Without a storage the vault gets one that is unavailable, enough for createFolder, which
    // obtains its new box through the callback.
    TeamVault vault(const TeamIdentity& identity, std::shared_ptr<TeamStorage> storage = nullptr)
    {
        if (!storage)
            storage = std::make_shared<UnavailableTeamStorage>();
        // Both lambdas keep a pointer to this Relay, so it must outlive the vaults it made and
        // must not be moved or copied from under them.
        return TeamVault(storage, identity, [this](const QByteArray& secret) { return box(secret); },
                         [this] { return seconds; });
    }
    // A vault is bound to one box. After a rotation the state names another one, and a new vault
    // has to be made from the new state to go on.
    TeamVault vaultIn(const TeamIdentity& identity, const TeamFolderState& state) { return vault(identity, boxOf(state)); }
};

// What a written file is, for comparing write orders: "members 3", "journal", "session b",
// "folder a", "folder -a" (a withdrawal), "deleted session".
QString describe(const QByteArray& data, const TeamCrypto::KeyMap& keys)
{
    // The kind, the members version and the epoch can be read without a key; only an item has to
    // be opened. Its key is looked up by the file's epoch, so the map passed in must already hold
    // that epoch.
    const TeamParsedFile file = TeamFileCodec::parse(data);
    switch (TeamFileKind(file.kind)) {
    case TeamFileKind::members:
        return QStringLiteral("members %1").arg(file.mv);
    case TeamFileKind::journal:
        return QStringLiteral("journal");
    case TeamFileKind::folderDeleted:
        return QStringLiteral("deletion");
    case TeamFileKind::item: {
        bool decrypted = false;
        const std::optional<TeamItemBody> body = TeamReader::openItem(file, keys.at(file.epoch), decrypted);
        if (!body)
            return QStringLiteral("bad item");
        // A deleted body gives its type and a dash, without a path. Two withdrawn subfolders
        // therefore look the same in the lists below, "folder -" twice, and only their number and
        // place are checked.
        if (body->deleted)
            return QStringLiteral("%1 -").arg(body->type);
        // A body without a path sits at the root of the shared folder and is shown as "/".
        return body->type + QLatin1Char(' ') + body->path.value_or(QStringLiteral("/"));
    }
    default:
        return QStringLiteral("other");
    }
}

// The box's writes since `from` (an index into its calls), described, and removals as "remove".
QStringList writesSince(const MemoryTeamStorage& box, qsizetype from, const TeamCrypto::KeyMap& keys)
{
    QStringList out;
    for (qsizetype i = from; i < box.calls.size(); ++i) {
        // A call is recorded as its verb, a space and the file name, so mid(6) cuts off "write ".
        // The bytes come from everWritten and not from files, because a file written in this span
        // may have been removed before its end. Lists and reads are left out.
        const QString& call = box.calls[i];
        if (call.startsWith(QLatin1String("write ")))
            out.append(describe(box.everWritten.value(call.mid(6)), keys));
        else if (call.startsWith(QLatin1String("remove ")))
            out.append(QStringLiteral("remove"));
    }
    return out;
}

// Pads the number to eight decimal digits, which are also valid hexadecimal: 1 gives
// "00000001-2222-4333-8444-555555555555". The same text is the key of the state's item maps.
QString sessionID(int n) { return QStringLiteral("%1-2222-4333-8444-555555555555").arg(n, 8, 10, QLatin1Char('0')); }

// The id goes into the record as well as into the call to put, so both must be made from the same
// text.
JSONValue sessionData(const QString& id, const QString& name)
{
    Session session;
    session.id = QUuid::fromString(id);
    session.name = name;
    session.host = QStringLiteral("db.example");
    return JSONValue::fromJson(session.toJson());
}

// Built directly as JSON to include a password, which the reader's side is later checked to get
// back.
JSONValue credentialData(const QString& id, const QString& name)
{
    nlohmann::json json{{"id", id.toStdString()}, {"name", name.toStdString()}, {"password", "s3cret"}};
    return JSONValue::fromJson(json);
}

// An entry without a name leaves nothing after the colon, so "member-add:" in an expected list is
// a complete entry.
QStringList journalNames(const TeamFolderState& state)
{
    QStringList names;
    for (const TeamJournalEntry& entry : state.journal)
        names.append(entry.payload.action + QLatin1Char(':') + entry.payload.name.value_or(QString()));
    return names;
}

// Puts in `box` Alice's members file of `rival`, its folder named "Rival n" for the first n whose
// file name sorts before `ours`: of two versions of one number by the owner, that one wins. File
// names are hashes of content with a fresh nonce, so each try succeeds with the share of names
// below ours: a name of ours near the bottom takes thousands of tries, and a few hundred failed
// one run in two hundred. False when even the last try sorted after ours.
bool placeRivalBefore(MemoryTeamStorage& box, TeamMembersBody rival, const TeamFolderState& given, const QString& ours)
{
    for (int attempt = 0; attempt < 100'000; ++attempt) {
        rival.folder.name = QStringLiteral("Rival %1").arg(attempt);
        // Sealed as Alice on the same head hash and keys as the version it competes with, so it is
        // an equally valid successor and only the order of the file names decides between the two.
        const TeamFileWriter::File file = TeamFileWriter::members(rival, given.headHash, given.keys, alice);
        if (file.name < ours) {
            // Goes straight into the map instead of through write, so it is neither recorded as a
            // call nor seen by the beforeCall hook, from which this function is run.
            box.files.insert(file.name, file.data);
            return true;
        }
    }
    return false;
}

} // namespace

TEST(TeamVaultTest, CreateWritesTheGenesisThenTheFirstJournalEntry)
{
    Relay relay;
    // Both names are empty too, so this shows that a vault without a storage or a way to open
    // boxes is refused before the names are looked at.
    EXPECT_EQ(teamError([&] { TeamVault(nullptr, alice).createFolder("", ""); }), TeamError::Kind::unavailable);
    EXPECT_EQ(teamError([&] { relay.vault(alice).createFolder("  ", "Ops"); }), TeamError::Kind::invalidName);
    // A blank name is refused before a box is even asked for, so no empty box is left behind.
    EXPECT_TRUE(relay.boxes.empty());

    // The spaces around the name are removed before it is sealed, and the journal entry carries
    // the trimmed name too.
    const TeamFolderState state = relay.vault(alice).createFolder(QStringLiteral(" Prod "), QStringLiteral("Ops"));
    EXPECT_EQ(state.meta.name, QStringLiteral("Prod"));
    EXPECT_EQ(state.me.role, TeamRole::owner);
    EXPECT_EQ(state.head.version, 1);
    EXPECT_EQ(journalNames(state), QStringList{"folder-create:Prod"});
    EXPECT_TRUE(state.issues.isEmpty());
    const auto& box = *relay.boxOf(state);
    // Two writes and no removal. The order matters to a reader: the members file says who may
    // write, so it has to be there before the first journal entry.
    ASSERT_EQ(box.changes().size(), 2);
    EXPECT_EQ(describe(box.files.value(box.callsOf("write")[0]), state.keys), QStringLiteral("members 1"));
    EXPECT_EQ(box.callsOf("write")[1], TeamFileCodec::journalName(*bytesFromHex(state.meta.id),
                                                                  alice.publicIdentity().memberID(), 0));
    // Read back before the entry, inside the journal writer (with its own listing), and at the end.
    EXPECT_EQ(box.calls.count("list"), 4);
}

TEST(TeamVaultTest, AddedMemberOpensTheFolderAndItems)
{
    Relay relay;
    TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    // Adding a member and putting items stay in the same box, so this one vault serves the whole
    // test. Only the state has to be carried from one call to the next.
    const TeamVault aliceVault = relay.vaultIn(alice, state);
    EXPECT_EQ(teamError([&] { aliceVault.addMember(alice.publicIdentity(), state); }), TeamError::Kind::alreadyMember);
    const qsizetype before = relay.boxOf(state)->calls.size();
    state = aliceVault.addMember(bob.publicIdentity(), state);
    // No item is written again: the newcomer is given the current key through the members file and
    // can open what is already there.
    EXPECT_EQ(writesSince(*relay.boxOf(state), before, state.keys), (QStringList{"members 2", "journal"}));

    const QString id = sessionID(1);
    state = aliceVault.put("session", QUuid::fromString(id), sessionData(id, "Base"), state, "Base", QStringLiteral("a"));
    const QString cred = sessionID(2);
    state = aliceVault.put("credential", QUuid::fromString(cred), credentialData(cred, "root"), state, "root");

    // Bob starts from the box and his own identity only; the state is used just for the box and
    // the folder's id. What he sees has therefore been read and decrypted on his side.
    const TeamFolderState seen = relay.vaultIn(bob, state).state(state.meta.id);
    EXPECT_EQ(seen.me.id, idOf(bob));
    // A new member starts with "connect" alone, which is why the write attempted below is refused.
    EXPECT_EQ(seen.me.rights, QStringList{"connect"});
    ASSERT_EQ(seen.sessions.size(), 1);
    EXPECT_EQ(seen.sessions[0].path, QStringLiteral("a"));
    ASSERT_EQ(seen.credentials.size(), 1);
    EXPECT_EQ(seen.credentials[0].password.utf8(), "s3cret");
    EXPECT_EQ(journalNames(seen), (QStringList{"folder-create:Prod", "member-add:", "create:Base", "create:root"}));
    // Bob only connects: writing is refused before anything reaches the box.
    const qsizetype calls = relay.boxOf(state)->calls.size();
    EXPECT_EQ(teamError([&] { relay.vaultIn(bob, state).put("session", QUuid::fromString(id), sessionData(id, "X"), seen, "X"); }),
              TeamError::Kind::readOnly);
    EXPECT_EQ(relay.boxOf(state)->calls.size(), calls);
}

// A folder owned by Alice holding a session in "a" and a credential in "a/x", both declared.
struct Reorganised {
    // Declared before the vault and never replaced: the vault's callbacks point into it. Use the
    // structure where it was built, since a copy's vault would still point at the first relay.
    Relay relay;
    TeamFolderState state;
    // Only a placeholder. The real vault needs the box of the folder, which is not known until
    // createFolder has returned its state.
    TeamVault vault{nullptr, alice};
    Reorganised()
    {
        state = relay.vault(alice).createFolder("Prod", "Ops");
        vault = relay.vaultIn(alice, state);
        state = vault.createSubfolder("a", state);
        state = vault.createSubfolder("a/x", state);
        state = vault.put("session", QUuid::fromString(sessionID(1)), sessionData(sessionID(1), "Base"), state, "Base",
                          QStringLiteral("a"));
        state = vault.put("credential", QUuid::fromString(sessionID(2)), credentialData(sessionID(2), "root"), state,
                          "root", QStringLiteral("a/x"));
    }
    // An index into the calls so far, to be handed to writesSince so that it describes only what
    // comes later.
    qsizetype mark() { return relay.boxOf(state)->calls.size(); }
};

TEST(TeamVaultTest, RenamingAndDeletingASubfolderWriteInOrder)
{
    Reorganised folder;
    EXPECT_EQ(folder.state.subfolders, (QStringList{"a", "a/x"}));
    const qsizetype start = folder.mark();
    const TeamFolderState renamed = folder.vault.renameSubfolder("a", "b", folder.state);
    // Items move first, then the new subfolders are declared, then the old ones are withdrawn, and
    // the journal comes last. If the work stopped halfway, the items would already be at their new
    // paths and the old names would merely remain. The nested credential follows its parent: "a/x"
    // becomes "b/x".
    EXPECT_EQ(writesSince(*folder.relay.boxOf(renamed), start, renamed.keys),
              (QStringList{"session b", "credential b/x", "folder b", "folder b/x", "folder -", "folder -", "journal"}));
    EXPECT_EQ(renamed.subfolders, (QStringList{"b", "b/x"}));
    EXPECT_EQ(journalNames(renamed).last(), QStringLiteral("update:b"));
    // Renaming to the same name is no error: the state given comes back as it was.
    EXPECT_EQ(folder.vault.renameSubfolder("a", "a", folder.state), folder.state);

    const qsizetype again = folder.mark();
    // Deleting a subfolder keeps its content and lifts it one level: the session in "a" goes to
    // the root, the credential in "a/x" goes to "x", and "x" is declared in place of "a/x". This
    // starts from the state before the rename, not from its result.
    const TeamFolderState deleted = folder.vault.deleteSubfolder("a", folder.state);
    // The stale state still sees "a": each item's second version makes nothing obsolete yet.
    EXPECT_EQ(writesSince(*folder.relay.boxOf(deleted), again, deleted.keys),
              (QStringList{"session /", "credential x", "folder x", "folder -", "folder -", "journal"}));
    EXPECT_EQ(journalNames(deleted).last(), QStringLiteral("delete:a"));
    // A subfolder that does not exist is refused instead of being treated as already deleted.
    EXPECT_EQ(teamError([&] { folder.vault.deleteSubfolder("zz", folder.state); }), TeamError::Kind::invalidItem);
}

TEST(TeamVaultTest, MovingItemsJournalsOneEntryAndDeclaresTheTarget)
{
    Relay relay;
    TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    const TeamVault vault = relay.vaultIn(alice, state);
    QList<QUuid> ids;
    for (int n = 1; n <= 3; ++n) {
        ids.append(QUuid::fromString(sessionID(n)));
        state = vault.put("session", ids.last(), sessionData(sessionID(n), QString("S%1").arg(n)), state,
                          QString("S%1").arg(n));
    }
    const qsizetype start = relay.boxOf(state)->calls.size();
    // The fourth id belongs to no item and is passed over: three sessions are written and the
    // journal says 3, not 4. The spaces around the parts of the path are removed, so " A / B " is
    // stored as "A/B".
    const TeamFolderState moved = vault.move(ids + QList<QUuid>{QUuid::fromString(sessionID(9))}, " A / B ", state);
    EXPECT_EQ(writesSince(*relay.boxOf(moved), start, moved.keys),
              (QStringList{"session A/B", "session A/B", "session A/B", "folder A/B", "journal"}));
    EXPECT_EQ(journalNames(moved).last(), QStringLiteral("update:3 → A/B"));
    // Only the target itself is declared. "A" is implied by the path and gets no declaration of
    // its own.
    EXPECT_EQ(moved.subfolders, QStringList{"A/B"});
    // Nothing to move: the same state back and no entry.
    const qsizetype quiet = relay.boxOf(moved)->calls.size();
    EXPECT_EQ(vault.move(ids.mid(0, 1), "A/B", moved), moved);
    EXPECT_EQ(relay.boxOf(moved)->calls.size(), quiet);
}

TEST(TeamVaultTest, VersionTimesFollowTheNewestSeenVersion)
{
    Relay relay;
    relay.seconds = 2.0;
    TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    const TeamVault vault = relay.vaultIn(alice, state);
    const QUuid id = QUuid::fromString(sessionID(1));
    state = vault.put("session", id, sessionData(sessionID(1), "A"), state, "A");
    // The clock stands at 2.0 seconds, which gives 2000 milliseconds.
    EXPECT_EQ(state.itemModified.at(sessionID(1)), 2000);
    relay.seconds = 1.0;  // this computer's clock went back
    state = vault.put("session", id, sessionData(sessionID(1), "B"), state, "B");
    // The clock now says 1000, earlier than the 2000 already seen, so the version takes the seen
    // time plus one. With the clock's own value the new name would sort behind the old one and the
    // save would seem lost.
    EXPECT_EQ(state.itemModified.at(sessionID(1)), 2001);

    // Another member's version at the largest time leaves no later one: refused, nothing written.
    TeamFolderState far = state;
    // Nothing can be added to the largest qint64 without overflowing, so no later time exists for
    // a new version.
    far.itemModified[sessionID(1)] = std::numeric_limits<qint64>::max();
    const qsizetype calls = relay.boxOf(state)->calls.size();
    EXPECT_EQ(teamError([&] { vault.put("session", id, sessionData(sessionID(1), "C"), far, "C"); }),
              TeamError::Kind::invalidItem);
    EXPECT_EQ(relay.boxOf(state)->calls.size(), calls);
}

TEST(TeamVaultTest, ObsoleteVersionsAreRemovedAfterTheNewOne)
{
    // Only the name and the deleted flag differ between these versions. The time is 0 throughout,
    // so the result follows from the order of the list and not from the times.
    const auto v = [](const char* name, bool deleted) { return TeamItemVersion{name, 0, {}, deleted}; };
    // Of the five, the two ends A and E stay, and so does C, the first of the deletions. B, a live
    // version in between, and D, the second deletion, are the ones to remove.
    EXPECT_EQ(TeamVault::replaced({v("A", false), v("B", false), v("C", true), v("D", true), v("E", false)}),
              (QStringList{"B", "D"}));
    EXPECT_TRUE(TeamVault::replaced({v("A", false)}).isEmpty());

    Relay relay;
    TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    const TeamVault vault = relay.vaultIn(alice, state);
    const QUuid id = QUuid::fromString(sessionID(1));
    for (const char* name : {"A", "B", "C"})
        state = vault.put("session", id, sessionData(sessionID(1), name), state, name);
    const QStringList versions = state.itemFiles.at(sessionID(1));
    ASSERT_EQ(versions.size(), 2);  // C's write removed B
    const qsizetype start = relay.boxOf(state)->calls.size();
    state = vault.deleteItem("session", id, state, "C");
    // The new version goes in before the old one is taken out, so at no moment does the box hold
    // the item without its latest version. The one removal is the version called C, which now lies
    // between the creation and the deletion.
    EXPECT_EQ(writesSince(*relay.boxOf(state), start, state.keys), (QStringList{"session -", "remove", "journal"}));
    EXPECT_EQ(state.itemFiles.at(sessionID(1)).size(), 2);  // the creation and the deletion
    EXPECT_TRUE(state.deletedItems.contains(sessionID(1)));
    // An empty name stays empty; the host is not used in its place.
    EXPECT_EQ(TeamVault::itemName(TeamItemBody{"session", "x", 0, false, JSONValue::fromJson({{"name", ""}, {"host", "h"}}), {}}),
              QString());
}

namespace {

// Kinds of the files a box holds, sorted: "item", "journal", "members 1"...
QStringList kindsIn(const MemoryTeamStorage& box)
{
    // Uses only what parse gives without a key, so it works on a box whatever epoch its files were
    // sealed in. The files come in the order of their names, which are mostly hashes, hence the
    // sort at the end.
    QStringList kinds;
    for (const QByteArray& data : box.files) {
        const TeamParsedFile file = TeamFileCodec::parse(data);
        kinds.append(file.kind == quint8(TeamFileKind::members) ? QStringLiteral("members %1").arg(file.mv)
                     : file.kind == quint8(TeamFileKind::item)  ? QStringLiteral("item")
                     : file.kind == quint8(TeamFileKind::journal) ? QStringLiteral("journal")
                                                                   : QStringLiteral("other"));
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

// Alice's folder with Bob as a member who connected once, and one session.
struct Shared {
    Relay relay;
    TeamFolderState state;
    // Replaced in the constructor once the folder's box is known. After a rotation it still looks
    // at the old box, which some tests below rely on and others avoid by making a new vault.
    TeamVault vault{nullptr, alice};
    Shared()
    {
        state = relay.vault(alice).createFolder("Prod", "Ops");
        vault = relay.vaultIn(alice, state);
        state = vault.addMember(bob.publicIdentity(), state);
        state = vault.put("session", QUuid::fromString(sessionID(1)), sessionData(sessionID(1), "Base"), state, "Base");
        const TeamVault bobs = relay.vaultIn(bob, state);
        // Gives Bob a journal of his own, so the box holds one journal file for each of the two.
        bobs.record(bobs.state(state.meta.id), "connect", sessionID(1));
        // Read again by Alice so that her state knows the head of Bob's journal. The removal below
        // puts that head on record, and a state from before his entry would not have it.
        state = vault.state(state.meta.id);
    }
};

} // namespace

TEST(TeamVaultTest, RemovingAMemberMovesTheFolderToANewBox)
{
    Shared folder;
    // Kept from before the removal: afterwards the new state leads to the other box, and this one
    // is still needed to check what was left behind.
    const auto oldBox = folder.relay.boxOf(folder.state);
    // One members file for the creation and one for adding Bob, a journal each for Alice and Bob,
    // and the session.
    ASSERT_EQ(kindsIn(*oldBox), (QStringList{"item", "journal", "journal", "members 1", "members 2"}));
    const qsizetype start = oldBox->calls.size();
    const auto [state, report] = folder.vault.removeMember(idOf(bob), folder.state);
    EXPECT_EQ(report.memberName, QStringLiteral("Bob"));
    EXPECT_EQ(state.head.epoch, 2);
    // The new key counts from members version 3, the version that removes Bob.
    EXPECT_EQ(state.head.epochStart, 3);
    EXPECT_NE(state.head.relay, folder.state.head.relay);
    // The record of a former member holds the last journal head seen from him, which fixes where
    // his entries end.
    EXPECT_EQ(state.head.removed.value(0).journal, folder.state.journalHeads.at(idOf(bob)));
    const auto newBox = folder.relay.boxOf(state);
    // The chain of members files and both journals are copied, so the history can be checked in
    // the new box alone. The old box keeps the same files except the item, and it gets members 3
    // as well, the only way for Bob to learn of his removal.
    EXPECT_EQ(kindsIn(*newBox), (QStringList{"item", "journal", "journal", "members 1", "members 2", "members 3"}));
    EXPECT_EQ(kindsIn(*oldBox), (QStringList{"journal", "journal", "members 1", "members 2", "members 3"}));
    // The new head is written to the old box before the item is taken away. In the reverse order a
    // reader could find the folder without its sessions and with nothing to explain it.
    EXPECT_EQ(writesSince(*oldBox, start, state.keys), (QStringList{"members 3", "remove"}));
    QStringList actions;
    // The state's journal mixes the entries of both members, so it is narrowed to Alice's before
    // her last two are looked at.
    for (const TeamJournalEntry& entry : state.journal)
        if (entry.author == idOf(alice))
            actions.append(entry.payload.action);
    EXPECT_EQ(actions.mid(actions.size() - 2), (QStringList{"member-remove", "rotate"}));
    ASSERT_EQ(state.sessions.size(), 1);

    // Bob, reading the old box (the only one he can find), learns he was removed.
    EXPECT_EQ(teamError([&] { TeamVault(oldBox, bob).state(state.meta.id); }), TeamError::Kind::notAMember);
    // Reads the same box one level lower, where the reader reports a revoked folder as an outcome
    // instead of the exception that state throws.
    const auto outcome = TeamReader(bob).load(TeamVault(oldBox, bob).readFiles(), {});
    ASSERT_EQ(outcome.outcomes.size(), 1);
    EXPECT_EQ(outcome.outcomes[0].kind, TeamFolderOutcome::Kind::revoked);
}

TEST(TeamVaultTest, ConcurrentPublicationsEndInConflict)
{
    // Another computer of the owner publishes its own version 2 while ours is written; when theirs
    // has the smaller hash it becomes the head, and ours is told.
    Shared folder;
    const TeamFolderState given = folder.state;
    const auto box = folder.relay.boxOf(given);
    // Starts from the head both sides know and takes the next version number, the same one our
    // rename is about to use. Two members files with one number are what makes the conflict.
    TeamMembersBody rival = given.head;
    rival.version += 1;
    rival.written = 1;
    bool placed = false;
    // Runs just before the call reaches the box, when our file name is already known but the file
    // is not yet stored. The rival is therefore in place when our own write is read back.
    box->beforeCall = [&](const QString& call) {
        if (!call.startsWith("write "))  // the rename's first write is its members file
            return;
        placed = placeRivalBefore(*box, rival, given, call.mid(6));
        // Only the first write gets a rival. Without this, later writes would each bring another
        // one and the outcome would no longer be that of a single meeting.
        box->beforeCall = nullptr;
    };
    // Our file was written without an error. It is reading the box back that shows another head in
    // its place, and the caller must hear of it instead of believing the rename took effect.
    EXPECT_EQ(teamError([&] { folder.vault.renameSharedFolder("Autre", given); }), TeamError::Kind::conflict);
    ASSERT_TRUE(placed) << "no rival name sorted before ours";

    // A rotation from a stale state stops before writing anything.
    const qsizetype writes = box->callsOf("write").size();
    // The state given still names the old head while the box now shows the rival's. The rotation
    // finds this by reading, so the number of writes stays the same.
    EXPECT_EQ(teamError([&] { folder.vault.removeMember(idOf(bob), given); }), TeamError::Kind::conflict);
    EXPECT_EQ(box->callsOf("write").size(), writes);
}

TEST(TeamVaultTest, RotationLosingAtTheReadBackEmptiesItsNewBox)
{
    Shared folder;
    const TeamFolderState given = folder.state;
    const auto box = folder.relay.boxOf(given);
    std::shared_ptr<MemoryTeamStorage> newBox;
    // When our new head reaches the old box, a rival version 3 by the owner is already there.
    TeamMembersBody rival = given.head;
    rival.version += 1;
    bool placed = false;
    // The new head is stored in the new box first and then, under the same name, in the old one. A
    // write to the old box whose name already exists elsewhere is therefore the head, and the box
    // that holds it is the new one.
    box->beforeCall = [&](const QString& call) {
        if (!call.startsWith("write "))
            return;
        const QString name = call.mid(6);
        // The new box's secret is made inside removeMember and is not known here, so the box has
        // to be found by its content.
        for (const auto& [secret, other] : folder.relay.boxes)
            if (other != box && other->files.contains(name))
                newBox = other;
        // No other box holds this name yet, so this is not the write being waited for; the hook
        // stays in place for the next one.
        if (!newBox)
            return;
        placed = placeRivalBefore(*box, rival, given, name);
        box->beforeCall = nullptr;
    };
    EXPECT_EQ(teamError([&] { folder.vault.removeMember(idOf(bob), given); }), TeamError::Kind::conflict);
    ASSERT_TRUE(newBox);
    ASSERT_TRUE(placed) << "no rival name sorted before ours";
    // The copies made for the rotation are taken out again, since the folder's valid head does not
    // lead to this box.
    EXPECT_TRUE(newBox->files.isEmpty());
    // The folder now reads as the rival's version. The number after "Rival " depends on how many
    // tries were needed, so only the first six characters are compared.
    EXPECT_EQ(folder.vault.state(given.meta.id).meta.name.left(6), QStringLiteral("Rival "));
    // The old box keeps its items: nothing was moved.
    EXPECT_TRUE(kindsIn(*box).contains("item"));
}

TEST(TeamVaultTest, TheTwoHundredAndFirstEntryOpensSegmentOne)
{
    Relay relay;
    TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    const TeamVault vault = relay.vaultIn(alice, state);
    // createFolder wrote entry 1, so counting from 2 adds 199 and makes 200. The state passed in
    // stays the same throughout: record must find the end of the journal in the box and not in the
    // state.
    for (int n = 2; n <= 200; ++n)
        vault.record(state, "connect");
    state = vault.state(state.meta.id);
    ASSERT_EQ(state.ownSegments.size(), 1u);
    // Segment 0 is full at 200 entries, and one segment is still all there is.
    EXPECT_EQ(state.ownSegments.at(0).size(), 200);
    vault.record(state, "connect");
    state = vault.state(state.meta.id);
    ASSERT_EQ(state.ownSegments.size(), 2u);
    EXPECT_EQ(state.ownSegments.at(1).size(), 1);
    // Numbering goes on across segments. A count starting again at 1 in segment 1 would look like
    // a second journal by the same author.
    EXPECT_EQ(TeamJournalPayload::decode(state.ownSegments.at(1)[0].first).seq, 201);
    EXPECT_EQ(state.journalCounts.at(idOf(alice)), 201);
}

TEST(TeamVaultTest, JournalWriterRefusesToRestartAnExistingJournal)
{
    Relay relay;
    const TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    // The first write of createFolder is the members file and the second is Alice's segment 0.
    const auto box = relay.boxOf(state);
    // The relay hides our segment 0 from reads while still listing it.
    box->goneOnRead.insert(box->callsOf("write")[1]);
    const qsizetype writes = box->callsOf("write").size();
    // A segment that is listed but cannot be read does not count as missing. Taking it for missing
    // would start the journal again at entry 1 and write over the entries that exist.
    EXPECT_EQ(teamError([&] { relay.vaultIn(alice, state).record(state, "connect"); }), TeamError::Kind::conflict);
    EXPECT_EQ(box->callsOf("write").size(), writes);
}

namespace {

// A state as the reader would give it to `me`, with the listed members (owner Alice first).
TeamFolderState stateFor(const TeamMember& me, const QList<TeamMember>& others)
{
    // Built by hand, without keys or a head hash and with no files behind it. That is enough for
    // permission checks, but an operation that passes them cannot finish in the empty boxes used
    // here.
    TeamFolderState state;
    state.meta.id = QString(32, 'a');
    state.head.folder = state.meta;
    state.head.members = {memberOf(alice, TeamRole::owner, std::nullopt, 10)};
    // Alice is already in the list as owner, so she is not added again when she is the one acting.
    if (me.id != state.head.members[0].id)
        state.head.members.append(me);
    state.head.members += others;
    state.me = me;
    return state;
}

} // namespace

TEST(TeamVaultTest, MemberPermissions)
{
    const auto member = [](const TeamIdentity& who, TeamRole role, std::optional<QStringList> rights = std::nullopt) {
        return memberOf(who, role, rights);
    };
    struct Case {
        const char* what;
        TeamMember me;
        TeamMember target;
        bool canRemove;
        // Kept apart from canRemove because the reason matters too: an owner as target gives
        // cannotChangeOwner, a lack of rights gives notAllowed.
        std::optional<TeamError::Kind> removal;  // what removeMember throws before writing (none: allowed)
    };
    // The owner may remove anyone but an owner. An admin may remove someone with connect-hidden
    // but not a plain member. A member with chosen rights needs "create" beside "remove" to remove
    // a member, and having both is enough even for an admin. No set of rights reaches the owner.
    const QList<Case> cases{
        {"owner removes an admin", member(alice, TeamRole::owner), member(carol, TeamRole::admin), true, std::nullopt},
        {"owner removes itself", member(alice, TeamRole::owner), member(alice, TeamRole::owner), false,
         TeamError::Kind::cannotChangeOwner},
        {"admin removes connect-hidden", member(bob, TeamRole::admin), member(carol, TeamRole::connectHidden), true,
         std::nullopt},
        {"admin removes a member", member(bob, TeamRole::admin), member(carol, TeamRole::member), false,
         TeamError::Kind::notAllowed},
        {"remover without create", member(bob, TeamRole::member, QStringList{"connect", "remove"}),
         member(carol, TeamRole::member), false, TeamError::Kind::notAllowed},
        {"remover with create removes an admin", member(bob, TeamRole::member, QStringList{"create", "remove"}),
         member(carol, TeamRole::admin), true, std::nullopt},
        {"remover with create and the owner", member(bob, TeamRole::member, QStringList{"create", "remove"}),
         member(alice, TeamRole::owner), false, TeamError::Kind::cannotChangeOwner},
        {"connect removes nobody", member(bob, TeamRole::connect), member(carol, TeamRole::connectHidden), false,
         TeamError::Kind::notAllowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<TeamMember> others;
        // stateFor already lists Alice and the one acting, so the target is added only when it is
        // neither; otherwise the same person would be in the folder twice.
        if (c.target.id != c.me.id && c.target.id != idOf(alice))
            others.append(c.target);
        const TeamFolderState state = stateFor(c.me, others);
        // The sheet's question and the vault's own check must agree, so both are asked on the same
        // state.
        EXPECT_EQ(TeamVault::canRemove(c.target, state), c.canRemove);
        auto box = std::make_shared<MemoryTeamStorage>();
        const TeamVault vault(box, c.me.id == idOf(alice) ? alice : bob);
        const auto error = teamError([&] { vault.removeMember(c.target.id, state); });
        if (c.removal) {
            EXPECT_EQ(error, c.removal);
            // Not even a listing is made: the refusal comes from the state alone.
            EXPECT_TRUE(box->calls.isEmpty());
        } else {
            // An allowed removal still cannot succeed, since the box is empty. What counts is that
            // it got past the permission check, whatever stopped it afterwards.
            EXPECT_NE(error, TeamError::Kind::notAllowed);
        }
    }
    // Someone listed only among the former members.
    TeamFolderState state = stateFor(member(alice, TeamRole::owner), {});
    // Carol is a target by her id and role, but she is no longer among the members, so even the
    // owner cannot remove her again.
    state.head.removed.append(removedOf(member(carol, TeamRole::member)));
    EXPECT_FALSE(TeamVault::canRemove(member(carol, TeamRole::member), state));
}

TEST(TeamVaultTest, RightPermissions)
{
    const TeamMember editorWithRights = memberOf(bob, TeamRole::member, QStringList{"connect", "edit", "rights"});
    const TeamMember lacking = memberOf(carol, TeamRole::member, QStringList{"connect"});
    const TeamMember having = memberOf(carol, TeamRole::member, QStringList{"connect", "edit"});
    struct Case {
        const char* what;
        TeamMember me;
        TeamMember target;
        QString right;
        bool allowed;
    };
    // Each row asks whether one right may be switched. Giving "edit" needs "rights" and "edit";
    // taking it away also needs "create", while "connect" can be taken away without it. A right
    // one does not hold cannot be passed on, and nobody changes an owner's rights or their own.
    const QList<Case> cases{
        {"grant edit", editorWithRights, lacking, "edit", true},
        {"withdraw edit without create", editorWithRights, having, "edit", false},
        {"a right it lacks itself", editorWithRights, lacking, "delete", false},
        {"a plain right it holds", editorWithRights, having, "connect", true},
        {"the owner's rights", editorWithRights, memberOf(alice, TeamRole::owner, std::nullopt, 10), "connect", false},
        {"admin", memberOf(bob, TeamRole::admin), lacking, "connect", false},
        {"owner", memberOf(alice, TeamRole::owner, std::nullopt, 10), having, "edit", true},
        {"itself", editorWithRights, editorWithRights, "edit", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<TeamMember> others;
        if (c.target.id != c.me.id && c.target.id != idOf(alice))
            others.append(c.target);
        const TeamFolderState state = stateFor(c.me, others);
        EXPECT_EQ(TeamVault::canChangeRight(c.right, c.target, state), c.allowed);
        // The vault's own check agrees, before anything is written.
        if (c.me.role == TeamRole::member && c.target.id != c.me.id) {
            auto box = std::make_shared<MemoryTeamStorage>();
            // setRights takes the complete list and not one change, so the test starts from the
            // rights in force and switches just the one in question. The order of a QSet is not
            // fixed, which does no harm here because setRights compares contents.
            const QSet<QString> now = TeamRights::effective(c.target.role, c.target.rights);
            QStringList wanted(now.begin(), now.end());
            if (now.contains(c.right))
                wanted.removeAll(c.right);
            else
                wanted.append(c.right);
            const auto error = teamError([&] { TeamVault(box, bob).setRights(wanted, c.target.id, state); });
            // An allowed change fails too, for want of files in the box, but with another error.
            // Only the presence or absence of notAllowed is compared with the table.
            EXPECT_EQ(error == TeamError::Kind::notAllowed, !c.allowed);
        }
    }

    const TeamMember keeper = memberOf(bob, TeamRole::member, QStringList{"connect", "x-later"});
    // "x-later" is not known here but was already stored, so it is kept, and an unknown right does
    // not vanish because somebody saved the sheet. "y-unknown" was only asked for and is dropped.
    EXPECT_EQ(TeamVault::rightsAfter(keeper, {"edit", "y-unknown", "connect"}), (QStringList{"connect", "edit", "x-later"}));
    // The admin has no stored list, so there is nothing unknown to carry over and only the known
    // rights asked for remain.
    EXPECT_EQ(TeamVault::rightsAfter(memberOf(bob, TeamRole::admin), {"edit", "y-unknown", "connect"}),
              (QStringList{"connect", "edit"}));
}

TEST(TeamVaultTest, SuccessorsByAgeThenID)
{
    // The last argument gives the order: 5 comes before the two with 20. The role plays no part,
    // since Carol only connects and still comes before Bob, who is an admin.
    TeamMember older = memberOf(carol, TeamRole::connect, std::nullopt, 5);
    TeamMember sameAsBob = memberOf(fixedIdentity("Dan", 41), TeamRole::member, std::nullopt, 20);
    TeamMember bobs = memberOf(bob, TeamRole::admin, std::nullopt, 20);
    const TeamFolderState state = stateFor(memberOf(alice, TeamRole::owner, std::nullopt, 1), {bobs, sameAsBob, older});
    const QList<TeamMember> next = TeamVault::successors(state);
    ASSERT_EQ(next.size(), 3);
    EXPECT_EQ(next[0].id, older.id);
    // Bob and Dan are equal at 20, so the smaller id comes first. The ids follow from the keys,
    // and min avoids relying on which of the two it is.
    EXPECT_EQ(next[1].id, std::min(bobs.id, sameAsBob.id));
    EXPECT_TRUE(TeamVault::successors(stateFor(memberOf(alice, TeamRole::owner), {})).isEmpty());
}

TEST(TeamVaultTest, OwnerOnlyOperationsRefuseOthersBeforeWriting)
{
    const TeamFolderState state = stateFor(memberOf(bob, TeamRole::admin), {});
    auto box = std::make_shared<MemoryTeamStorage>();
    const TeamVault vault(box, bob);
    EXPECT_EQ(teamError([&] { vault.renameSharedFolder("Autre", state); }), TeamError::Kind::notAllowed);
    EXPECT_EQ(teamError([&] { vault.deleteSharedFolder(state); }), TeamError::Kind::notAllowed);
    EXPECT_EQ(teamError([&] { vault.repair(state); }), TeamError::Kind::notAllowed);
    EXPECT_EQ(teamError([&] { vault.makeOwner(idOf(alice), state); }), TeamError::Kind::notAllowed);
    EXPECT_EQ(teamError([&] { vault.stepDown(state); }), TeamError::Kind::notAllowed);
    EXPECT_EQ(teamError([&] { vault.addMember(carol.publicIdentity(), state); }), TeamError::Kind::notAllowed);
    EXPECT_EQ(teamError([&] { vault.setRights({}, idOf(bob), state); }), TeamError::Kind::notAllowed);
    // After seven refusals the box has not been asked for anything, not even its list.
    EXPECT_TRUE(box->calls.isEmpty());
    // The only owner cannot step down, since the folder would be left without one.
    const TeamFolderState sole = stateFor(memberOf(alice, TeamRole::owner), {});
    EXPECT_EQ(teamError([&] { TeamVault(box, alice).stepDown(sole); }), TeamError::Kind::notAllowed);
    // With nothing set aside as damaged, repair gives the same state back and does not rotate.
    EXPECT_EQ(TeamVault(box, alice).repair(sole), sole);
    EXPECT_TRUE(box->calls.isEmpty());
}

TEST(TeamVaultTest, WithdrawingAWritingRightRotatesAndTheOwnerCanHandOver)
{
    Shared folder;
    TeamFolderState state = folder.vault.setRights({"connect", "edit"}, idOf(bob), folder.state);
    EXPECT_EQ(state.head.epoch, 1);  // a grant keeps the key
    EXPECT_EQ(state.head.member(idOf(bob))->rights, (QStringList{"connect", "edit"}));
    // The same two rights in another order are no change, so the state comes back as it was.
    EXPECT_EQ(folder.vault.setRights({"edit", "connect"}, idOf(bob), state), state);
    state = folder.vault.setRights({"connect"}, idOf(bob), state);
    // Taking "edit" away gives the folder a new key, unlike the grant above, and the next check
    // shows that it also gets a new box.
    EXPECT_EQ(state.head.epoch, 2);
    EXPECT_NE(folder.relay.boxOf(state), folder.relay.boxOf(folder.state));
    // Bob still reads the folder, in its new box.
    EXPECT_EQ(folder.relay.vaultIn(bob, state).state(state.meta.id).me.rights, QStringList{"connect"});

    // folder.vault still looks at the box from before the rotation, so the steps that follow need
    // a vault on the new one.
    const TeamVault vault = folder.relay.vaultIn(alice, state);
    state = vault.makeOwner(idOf(bob), state);
    // Handing over takes two steps: first there are two owners, and only then may Alice step down.
    // At no moment is the folder without an owner.
    EXPECT_EQ(state.head.owners().size(), 2);
    state = vault.stepDown(state);
    EXPECT_EQ(state.me.role, TeamRole::member);
    // The former owner is left as a plain member with the content rights, not with "connect" alone
    // as a newcomer would be.
    EXPECT_EQ(state.me.rights, TeamRights::content());
    EXPECT_TRUE(state.issues.isEmpty());
}

TEST(TeamVaultTest, RenameRepairAndDeletionOfTheSharedFolder)
{
    Shared folder;
    const TeamFolderState renamed = folder.vault.renameSharedFolder(" Prod 2 ", folder.state);
    EXPECT_EQ(renamed.meta.name, QStringLiteral("Prod 2"));
    // Compared with the trimmed name, so this is no change and nothing new is published.
    EXPECT_EQ(folder.vault.renameSharedFolder("Prod 2", renamed), renamed);

    // Bodies set aside for repair are sealed again, by the owner, in a new box.
    TeamFolderState damaged = renamed;
    const QString id = sessionID(7);
    // Puts a body into the state as if the reader had set it aside; the box holds no file for it.
    // It must come out of the repair as a second session beside "Base".
    damaged.damaged[id] = TeamItemBody{"session", id, 1, false, sessionData(id, "Repris"), std::nullopt};
    const TeamFolderState repaired = folder.vault.repair(damaged);
    EXPECT_EQ(repaired.head.epoch, 2);
    EXPECT_EQ(repaired.sessions.size(), 2);
    // The new version is signed by the one who repaired it, so Alice is its author whoever wrote
    // it before.
    EXPECT_EQ(repaired.itemVersions.at(id).value(0).author, idOf(alice));

    const auto box = folder.relay.boxOf(repaired);
    const TeamVault vault = folder.relay.vaultIn(alice, repaired);
    EXPECT_EQ(vault.deleteSharedFolder(repaired), 0);
    // The four are the creation, Bob's arrival, the rename and the repair. They stay after the
    // deletion so that a reader can still check that whoever deleted the folder was its owner.
    EXPECT_EQ(kindsIn(*box).filter("members").size(), 4);
    EXPECT_EQ(kindsIn(*box).filter("item").size() + kindsIn(*box).filter("journal").size(), 0);
    // For the vault a deleted folder can no longer be opened, while the reader below can still say
    // that it was deleted and by whom.
    EXPECT_EQ(teamError([&] { vault.state(repaired.meta.id); }), TeamError::Kind::folderUnreachable);
    const auto outcome = TeamReader(bob).load(vault.readFiles(), {});
    ASSERT_EQ(outcome.outcomes.size(), 1);
    EXPECT_EQ(outcome.outcomes[0].kind, TeamFolderOutcome::Kind::deleted);
    EXPECT_EQ(outcome.outcomes[0].by, QStringLiteral("Alice"));
}

TEST(TeamVaultTest, WholeBoxReadSkipsOversizedAndVanishedFiles)
{
    // A box whose listing announces sizes the files do not have.
    class Announcing final : public TeamStorage {
    public:
        QList<SyncRemoteFile> listed;
        QList<SyncRemoteFile> listFiles(std::stop_token) override { return listed; }
        QByteArray read(const QString& name, std::stop_token) override
        {
            // Like a file removed between the listing and the read. It has to be skipped without
            // failing the whole read.
            if (name.startsWith("gone"))
                throw RelayError(RelayError::Kind::notFound);
            return name.toUtf8();
        }
        void write(const QByteArray&, const QString&, std::stop_token) override {}
        void remove(const QString&, std::stop_token) override {}
        void maintain(std::stop_token) override {}
    };
    auto box = std::make_shared<Announcing>();
    // The limit for one file is 16 MiB and is itself allowed: "edge" is read, and "big", one byte
    // more, is not. A negative size does not exclude "small".
    box->listed = {{"big", 16 * 1024 * 1024 + 1, {}}, {"edge", 16 * 1024 * 1024, {}}, {"gone", 10, {}}, {"small", -5, {}}};
    const auto files = TeamVault(box, alice).readFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].first, QStringLiteral("edge"));
    EXPECT_EQ(files[1].first, QStringLiteral("small"));
    // Each file is within its own limit, but together they announce 17 times 16 MiB, 272 MiB,
    // which is too much for one box. The refusal rests on the announced sizes, as each read would
    // return a single byte. Unlike a file that is too large, this ends in an exception.
    box->listed = QList<SyncRemoteFile>(17, SyncRemoteFile{"x", 16 * 1024 * 1024, {}});
    EXPECT_THROW(TeamVault(box, alice).readFiles(), SyncStorageError);
}

TEST(TeamVaultTest, RotationFailingInItsNewBoxLeavesItEmpty)
{
    Shared folder;
    // The new box fails on its fourth request, while the copies are written.
    std::shared_ptr<MemoryTeamStorage> newBox;
    // Gives the same box for any secret, so that the test can hold on to the one the rotation
    // fills.
    const TeamVault vault(folder.relay.boxOf(folder.state), alice, [&](const QByteArray&) {
        if (!newBox) {
            newBox = std::make_shared<MemoryTeamStorage>();
            newBox->failAtCall = 4;
        }
        return newBox;
    });
    const auto oldBox = folder.relay.boxOf(folder.state);
    // A copy taken before the attempt, to show afterwards that the old box has not changed at all.
    const QMap<QString, QByteArray> before = oldBox->files;
    EXPECT_THROW(vault.removeMember(idOf(bob), folder.state), RelayError);
    ASSERT_TRUE(newBox);
    // The refused call is recorded too, which is why four are counted although three files were
    // stored.
    EXPECT_EQ(newBox->callsOf("write").size(), 4);  // three copies made, the fourth refused
    EXPECT_TRUE(newBox->files.isEmpty());
    // The old box is written only once the new one is complete, so a failure this early leaves the
    // folder as it was and the removal can be tried again.
    EXPECT_EQ(oldBox->files, before);
}

TEST(TeamVaultTest, ReadsSurviveVanishedFilesAndShowReplayedJournals)
{
    Relay relay;
    TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    const auto box = relay.boxOf(state);
    const TeamVault vault = relay.vaultIn(alice, state);
    // The second write of createFolder, Alice's segment 0. Its name depends on the folder, the
    // author and the segment number, so the later entry is stored under the same name with other
    // bytes.
    const QString segment = box->callsOf("write")[1];
    const QByteArray firstSegment = box->files.value(segment);
    state = vault.put("session", QUuid::fromString(sessionID(1)), sessionData(sessionID(1), "Base"), state, "Base");
    ASSERT_EQ(state.journalCounts.at(idOf(alice)), 2);

    // The session's file is listed but gone when read: the folder still opens, without it.
    const QString item = state.itemFiles.at(sessionID(1)).first();
    // The file stays in the listing and only its read fails, which is what a reader meets when
    // someone removes a file in between.
    box->goneOnRead.insert(item);
    EXPECT_TRUE(vault.state(state.meta.id).sessions.isEmpty());
    box->goneOnRead.clear();

    // The relay serves the journal segment as it was before the last entry.
    box->replayed.insert(segment, firstSegment);
    TeamFolderLocal seen;
    // What this computer remembers: two entries of Alice's were seen before. The old segment still
    // reads well and holds one, and only this memory shows that something is missing.
    seen.journalSeen.insert(idOf(alice), 2);
    const TeamFolderState replayed = vault.state(state.meta.id, {{state.meta.id, seen}});
    EXPECT_EQ(replayed.journalCounts.at(idOf(alice)), 1);
    // A shortened journal is reported as an issue with its file and author. It does not keep the
    // folder from opening.
    EXPECT_EQ(replayed.issues, (QList<TeamIssue>{{TeamIssue::Code::journalTruncated, segment, idOf(alice)}}));
}

TEST(TeamVaultTest, ReadsSideBySideGiveWhatOneAfterAnotherGives)
{
    // A box that serves reads from several threads, some slower than others, so that they end out
    // of order; names starting "gone" have vanished, "bad" fail as a server error would.
    class SideBySide final : public TeamStorage {
    public:
        QList<SyncRemoteFile> listed;
        std::atomic<int> reads{0};
        std::atomic<int> inFlight{0};
        std::atomic<int> mostAtOnce{0};
        QList<SyncRemoteFile> listFiles(std::stop_token) override { return listed; }
        QByteArray read(const QString& name, std::stop_token) override
        {
            reads += 1;
            // The value after adding this read, so it counts the read itself.
            const int now = ++inFlight;
            // Raises the maximum without a lock. When another thread changes it first, the
            // exchange fails and loads the new value into seen, and the loop ends as soon as that
            // is no longer below now.
            for (int seen = mostAtOnce; now > seen && !mostAtOnce.compare_exchange_weak(seen, now);) {
            }
            // The first read waits (a bounded while) for a second one to start beside it.
            if (name == QLatin1String("file0"))
                for (int waited = 0; inFlight < 2 && waited < 10'000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Early names take longest, so later ones come back first.
            const bool slow = name.size() == 5 || name == QLatin1String("bad1");
            // Names of five characters are those with a number below ten. They take 5 ms against
            // 0.2 ms for the others, so a result put together in order of arrival would come out
            // wrong.
            std::this_thread::sleep_for(std::chrono::microseconds(slow ? 5000 : 200));
            // Counted down before the failures below, so that a read that throws does not stay
            // counted as running.
            --inFlight;
            if (name.startsWith("gone"))
                throw RelayError(RelayError::Kind::notFound);
            // The two failures differ in kind so that the test can tell which of them was passed
            // on.
            if (name.startsWith("bad"))
                throw RelayError(name.endsWith('1') ? RelayError::Kind::server : RelayError::Kind::unauthorized);
            return name.toUtf8();
        }
        void write(const QByteArray&, const QString&, std::stop_token) override {}
        void remove(const QString&, std::stop_token) override {}
        void maintain(std::stop_token) override {}
        // Allows up to four reads together. The test checks both sides: more than one was seen at
        // once, and no more than four.
        int readsAtOnce() const override { return 4; }
    };
    auto box = std::make_shared<SideBySide>();
    QStringList kept;
    for (int i = 0; i < 40; ++i) {
        // The numbers 4, 13, 22 and 31 become vanished files, spread over the list, which leaves
        // 36 of the 40 to be returned.
        const QString name = (i % 9 == 4 ? QStringLiteral("gone%1") : QStringLiteral("file%1")).arg(i);
        box->listed.append({name, 10, {}});
        if (!name.startsWith("gone"))
            kept.append(name);
    }
    const auto files = TeamVault(box, alice).readFiles();
    QStringList names;
    for (const auto& [name, data] : files) {
        names.append(name);
        EXPECT_EQ(data, name.toUtf8());
    }
    EXPECT_EQ(names, kept) << "listing order, vanished files skipped";
    EXPECT_GT(box->mostAtOnce.load(), 1);
    EXPECT_LE(box->mostAtOnce.load(), 4);

    // Two failing files: the error is the first one's in listing order, whichever failed first.
    box->listed.insert(30, {"bad2", 10, {}});
    // Inserted at 12, before "bad2", which moves from 30 to 31. "bad1" is also among the slow
    // reads, and its server error is the one expected.
    box->listed.insert(12, {"bad1", 10, {}});
    try {
        TeamVault(box, alice).readFiles();
        // Reached only when readFiles returned normally although two of its files fail.
        ADD_FAILURE() << "the failure was not passed on";
    } catch (const RelayError& error) {
        EXPECT_EQ(error.kind(), RelayError::Kind::server);
    }
}

TEST(TeamVaultTest, EachFileIsHandedOverAsSoonAsItIsRead)
{
    // One read at a time: the calls come in one order, and a file handed over only once the whole
    // box is in would come after every read.
    const auto storage = std::make_shared<MemoryTeamStorage>();
    // Kept as a reference to the concrete type, because the vault sees only the storage interface
    // and the test needs the box's files and calls.
    MemoryTeamStorage& box = *storage;
    for (const char* name : {"a", "b", "c", "gone"})
        box.files.insert(QString::fromLatin1(name), QByteArray("bytes of ") + name);
    box.goneOnRead.insert(QStringLiteral("gone"));
    QStringList arrived;
    const auto files = TeamVault(storage, alice).readFiles({}, [&](const QString& name, const QByteArray& data) {
        arrived.append(name);
        // Written into the box's own list of calls, so that arrivals and reads stand in one
        // sequence. A separate list would show which files arrived but not when.
        box.calls.append(QStringLiteral("arrived ") + name);
        EXPECT_EQ(data, box.files.value(name));
    });
    EXPECT_EQ(box.calls, (QStringList{"list", "read a", "arrived a", "read b", "arrived b", "read c", "arrived c",
                                      "read gone"}));
    EXPECT_EQ(files.size(), 3);
    EXPECT_EQ(arrived, (QStringList{"a", "b", "c"})) << "a vanished file is not handed over";
}

namespace {

// One box that two writers share, each through a door of its own. Neither writes its item before
// both are about to; a writer's read after it wrote an item waits until the other has written its
// own too, and its removal of an item waits until the other has removed one or finished: two saves
// of one item as close together as they can be.
struct TwoWriters {
    // Held during each call to the box and while the counters change, so the two threads never use
    // the box at the same time.
    std::mutex lock;
    std::condition_variable changed;
    MemoryTeamStorage box;
    int itemsArriving = 0;
    int itemsWritten = 0;
    int removals = 0;
    // Counts writers that are done, whether they saved or were refused. It frees a writer that
    // would otherwise wait for a step the other will not take.
    int finished = 0;

    template <typename Ready>
    void waitFor(std::unique_lock<std::mutex>& held, Ready ready)
    {
        // The wait gives the lock back, so the other writer can go on meanwhile. The 30 seconds
        // are only a limit: a meeting that does not happen makes the test fail instead of hanging.
        EXPECT_TRUE(changed.wait_for(held, std::chrono::seconds(30), ready)) << "the other writer never came";
    }
    void finish()
    {
        // Must also be called after a save that threw, or the other writer could wait in remove
        // until the time limit.
        std::lock_guard guard(lock);
        ++finished;
        changed.notify_all();
    }

    class Door final : public TeamStorage {
    public:
        explicit Door(TwoWriters& shared) : shared_(shared) {}
        QList<SyncRemoteFile> listFiles(std::stop_token stop) override
        {
            std::unique_lock held(shared_.lock);
            // Once this writer has stored its item, its next listing waits for the other's. Both
            // therefore find two new versions when they check, and neither can believe it was
            // alone.
            if (wrote_)
                shared_.waitFor(held, [&] { return shared_.itemsWritten >= 2; });
            return shared_.box.listFiles(stop);
        }
        QByteArray read(const QString& name, std::stop_token stop) override
        {
            std::lock_guard guard(shared_.lock);
            return shared_.box.read(name, stop);
        }
        void write(const QByteArray& data, const QString& name, std::stop_token stop) override
        {
            std::unique_lock held(shared_.lock);
            // Only the first item written through this door takes part in the meeting. Journal
            // files and later items go straight through.
            const bool item = TeamFileCodec::parse(data).kind == quint8(TeamFileKind::item) && !wrote_;
            if (item) {
                // Neither item goes in before both writers have come this far: a writer that
                // started late would otherwise see the other's version and never write its own.
                ++shared_.itemsArriving;
                shared_.changed.notify_all();
                // The second condition is for a partner that ended before writing an item; without
                // it this writer would wait in vain.
                shared_.waitFor(held, [&] { return shared_.itemsArriving >= 2 || shared_.finished >= 1; });
            }
            shared_.box.write(data, name, stop);
            if (item) {
                wrote_ = true;
                ++shared_.itemsWritten;
                shared_.changed.notify_all();
            }
        }
        void remove(const QString& name, std::stop_token stop) override
        {
            std::unique_lock held(shared_.lock);
            // Counted before the wait, so two writers that both remove something free each other.
            ++shared_.removals;
            shared_.changed.notify_all();
            shared_.waitFor(held, [&] { return shared_.removals >= 2 || shared_.finished >= 1; });
            shared_.box.remove(name, stop);
        }
        void maintain(std::stop_token) override {}

    private:
        TwoWriters& shared_;
        // Belongs to the door and not to the shared part, so each writer needs its own door for
        // the count of its first item to be right.
        bool wrote_ = false;
    };
};

} // namespace

// Alice and Bob save the same credential at the same moment, each from the version both saw. One
// save stays, the one the reader's order puts first, and only the other writer is told, truly:
// the folder then shows the version of the one who was not told.
TEST(TeamVaultTest, OfTwoSavesOfOneCredentialAtOnceOneStaysAndOnlyTheOtherIsTold)
{
    Relay relay;
    TeamFolderState state = relay.vault(alice).createFolder("Prod", "Ops");
    const TeamVault owner = relay.vaultIn(alice, state);
    state = owner.addMember(bob.publicIdentity(), state);
    // Replaces the whole list, so "connect" has to be repeated. Bob needs "edit" to save at all,
    // and as a grant it keeps the box that owner is bound to.
    state = owner.setRights({"connect", "passwords", "edit"}, hexString(bob.publicIdentity().memberID()), state);
    const QString id = QStringLiteral("7d444840-9dc0-11d1-b245-5ffdce74fad2");
    state = owner.put("credential", QUuid::fromString(id), credentialData(id, "routeur"), state, "routeur");
    // Moves on by one second before both saves, and both writers read this same clock. Their
    // versions are later than the first one, and the time alone does not favour either.
    relay.seconds += 1;

    TwoWriters shared;
    // A copy of the folder as it stands, so that the threads work on the shared box and the
    // relay's own box stays still.
    shared.box.files = relay.boxOf(state)->files;
    // The time of the version both started from. It is handed to put, which can then tell that the
    // credential was changed in the meantime.
    const qint64 from = state.itemModified.at(id);
    // Each thread writes only its own entry, and the test reads them after join, so they need no
    // lock.
    std::optional<TeamError::Kind> told[2];
    std::thread writers[2];
    const TeamIdentity* who[2] = {&alice, &bob};
    for (int i = 0; i < 2; ++i)
        writers[i] = std::thread([&, i] {
            // No way to open other boxes is given, since a save stays in its box.
            const TeamVault vault(std::make_shared<TwoWriters::Door>(shared), *who[i], {}, [&] { return relay.seconds; });
            try {
                vault.put("credential", QUuid::fromString(id), credentialData(id, who[i]->name), vault.state(state.meta.id),
                          who[i]->name, {}, {}, from);
            } catch (const TeamError& error) {
                told[i] = error.kind();
            }
            // After the catch, so that it runs for the writer who is refused as well.
            shared.finish();
        });
    for (std::thread& writer : writers)
        writer.join();

    const int toldCount = int(told[0].has_value()) + int(told[1].has_value());
    // With none told a save would be lost in silence; with both told nobody would know that one
    // had stayed.
    ASSERT_EQ(toldCount, 1);
    // The writer who was not told is the one whose save should stand: if Alice, at 0, was told, it
    // is Bob, at 1.
    const int kept = told[0] ? 1 : 0;
    EXPECT_EQ(told[1 - kept], TeamError::Kind::editedMeanwhile);
    // Brings the result back to the relay's box, where Alice's first vault can read it as any
    // later reader would.
    relay.boxOf(state)->files = shared.box.files;
    const TeamFolderState after = owner.state(state.meta.id);
    ASSERT_EQ(after.credentials.size(), 1);
    // Each writer saved under their own name, so the name shows whose version the folder now
    // displays.
    EXPECT_EQ(after.credentials.first().credential.name, who[kept]->name);
    // Of the two versions written, the one that stays is the one the reader's order puts first.
    const QList<TeamItemVersion>& versions = after.itemVersions.at(id);
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions.last().author, hexString(who[kept]->publicIdentity().memberID()));
}
