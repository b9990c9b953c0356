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

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

const TeamIdentity alice = fixedIdentity(QStringLiteral("Alice"), 1);
const TeamIdentity bob = fixedIdentity(QStringLiteral("Bob"), 11);
const TeamIdentity carol = fixedIdentity(QStringLiteral("Carol"), 21);

template <typename F>
std::optional<TeamError::Kind> teamError(F&& call)
{
    try {
        call();
    } catch (const TeamError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Boxes by relay secret, a settable clock, and one vault per identity.
struct Relay {
    std::map<QByteArray, std::shared_ptr<MemoryTeamStorage>> boxes;
    double seconds = 1000.0;

    std::shared_ptr<MemoryTeamStorage> box(const QByteArray& secret)
    {
        auto& box = boxes[secret];
        if (!box)
            box = std::make_shared<MemoryTeamStorage>();
        return box;
    }
    std::shared_ptr<MemoryTeamStorage> boxOf(const TeamFolderState& state) { return box(*bytesFromHex(state.head.relay)); }
    TeamVault vault(const TeamIdentity& identity, std::shared_ptr<TeamStorage> storage = nullptr)
    {
        if (!storage)
            storage = std::make_shared<UnavailableTeamStorage>();
        return TeamVault(storage, identity, [this](const QByteArray& secret) { return box(secret); },
                         [this] { return seconds; });
    }
    TeamVault vaultIn(const TeamIdentity& identity, const TeamFolderState& state) { return vault(identity, boxOf(state)); }
};

// What a written file is, for comparing write orders: "members 3", "journal", "session b",
// "folder a", "folder -a" (a withdrawal), "deleted session".
QString describe(const QByteArray& data, const TeamCrypto::KeyMap& keys)
{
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
        if (body->deleted)
            return QStringLiteral("%1 -").arg(body->type);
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
        const QString& call = box.calls[i];
        if (call.startsWith(QLatin1String("write ")))
            out.append(describe(box.everWritten.value(call.mid(6)), keys));
        else if (call.startsWith(QLatin1String("remove ")))
            out.append(QStringLiteral("remove"));
    }
    return out;
}

QString sessionID(int n) { return QStringLiteral("%1-2222-4333-8444-555555555555").arg(n, 8, 10, QLatin1Char('0')); }

JSONValue sessionData(const QString& id, const QString& name)
{
    Session session;
    session.id = QUuid::fromString(id);
    session.name = name;
    session.host = QStringLiteral("db.example");
    return JSONValue::fromJson(session.toJson());
}

JSONValue credentialData(const QString& id, const QString& name)
{
    nlohmann::json json{{"id", id.toStdString()}, {"name", name.toStdString()}, {"password", "s3cret"}};
    return JSONValue::fromJson(json);
}

QStringList journalNames(const TeamFolderState& state)
{
    QStringList names;
    for (const TeamJournalEntry& entry : state.journal)
        names.append(entry.payload.action + QLatin1Char(':') + entry.payload.name.value_or(QString()));
    return names;
}

} // namespace

TEST(TeamVaultTest, CreateWritesTheGenesisThenTheFirstJournalEntry)
{
    Relay relay;
    EXPECT_EQ(teamError([&] { TeamVault(nullptr, alice).createFolder("", ""); }), TeamError::Kind::unavailable);
    EXPECT_EQ(teamError([&] { relay.vault(alice).createFolder("  ", "Ops"); }), TeamError::Kind::invalidName);
    EXPECT_TRUE(relay.boxes.empty());

    const TeamFolderState state = relay.vault(alice).createFolder(QStringLiteral(" Prod "), QStringLiteral("Ops"));
    EXPECT_EQ(state.meta.name, QStringLiteral("Prod"));
    EXPECT_EQ(state.me.role, TeamRole::owner);
    EXPECT_EQ(state.head.version, 1);
    EXPECT_EQ(journalNames(state), QStringList{"folder-create:Prod"});
    EXPECT_TRUE(state.issues.isEmpty());
    const auto& box = *relay.boxOf(state);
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
    const TeamVault aliceVault = relay.vaultIn(alice, state);
    EXPECT_EQ(teamError([&] { aliceVault.addMember(alice.publicIdentity(), state); }), TeamError::Kind::alreadyMember);
    const qsizetype before = relay.boxOf(state)->calls.size();
    state = aliceVault.addMember(bob.publicIdentity(), state);
    EXPECT_EQ(writesSince(*relay.boxOf(state), before, state.keys), (QStringList{"members 2", "journal"}));

    const QString id = sessionID(1);
    state = aliceVault.put("session", QUuid::fromString(id), sessionData(id, "Base"), state, "Base", QStringLiteral("a"));
    const QString cred = sessionID(2);
    state = aliceVault.put("credential", QUuid::fromString(cred), credentialData(cred, "root"), state, "root");

    const TeamFolderState seen = relay.vaultIn(bob, state).state(state.meta.id);
    EXPECT_EQ(seen.me.id, idOf(bob));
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
    Relay relay;
    TeamFolderState state;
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
    qsizetype mark() { return relay.boxOf(state)->calls.size(); }
};

TEST(TeamVaultTest, RenamingAndDeletingASubfolderWriteInOrder)
{
    Reorganised folder;
    EXPECT_EQ(folder.state.subfolders, (QStringList{"a", "a/x"}));
    const qsizetype start = folder.mark();
    const TeamFolderState renamed = folder.vault.renameSubfolder("a", "b", folder.state);
    EXPECT_EQ(writesSince(*folder.relay.boxOf(renamed), start, renamed.keys),
              (QStringList{"session b", "credential b/x", "folder b", "folder b/x", "folder -", "folder -", "journal"}));
    EXPECT_EQ(renamed.subfolders, (QStringList{"b", "b/x"}));
    EXPECT_EQ(journalNames(renamed).last(), QStringLiteral("update:b"));
    EXPECT_EQ(folder.vault.renameSubfolder("a", "a", folder.state), folder.state);

    const qsizetype again = folder.mark();
    const TeamFolderState deleted = folder.vault.deleteSubfolder("a", folder.state);
    // The stale state still sees "a": each item's second version makes nothing obsolete yet.
    EXPECT_EQ(writesSince(*folder.relay.boxOf(deleted), again, deleted.keys),
              (QStringList{"session /", "credential x", "folder x", "folder -", "folder -", "journal"}));
    EXPECT_EQ(journalNames(deleted).last(), QStringLiteral("delete:a"));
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
    const TeamFolderState moved = vault.move(ids + QList<QUuid>{QUuid::fromString(sessionID(9))}, " A / B ", state);
    EXPECT_EQ(writesSince(*relay.boxOf(moved), start, moved.keys),
              (QStringList{"session A/B", "session A/B", "session A/B", "folder A/B", "journal"}));
    EXPECT_EQ(journalNames(moved).last(), QStringLiteral("update:3 → A/B"));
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
    EXPECT_EQ(state.itemModified.at(sessionID(1)), 2000);
    relay.seconds = 1.0;  // this computer's clock went back
    state = vault.put("session", id, sessionData(sessionID(1), "B"), state, "B");
    EXPECT_EQ(state.itemModified.at(sessionID(1)), 2001);

    // Another member's version at the largest time leaves no later one: refused, nothing written.
    TeamFolderState far = state;
    far.itemModified[sessionID(1)] = std::numeric_limits<qint64>::max();
    const qsizetype calls = relay.boxOf(state)->calls.size();
    EXPECT_EQ(teamError([&] { vault.put("session", id, sessionData(sessionID(1), "C"), far, "C"); }),
              TeamError::Kind::invalidItem);
    EXPECT_EQ(relay.boxOf(state)->calls.size(), calls);
}

TEST(TeamVaultTest, ObsoleteVersionsAreRemovedAfterTheNewOne)
{
    const auto v = [](const char* name, bool deleted) { return TeamItemVersion{name, 0, {}, deleted}; };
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
    EXPECT_EQ(writesSince(*relay.boxOf(state), start, state.keys), (QStringList{"session -", "remove", "journal"}));
    EXPECT_EQ(state.itemFiles.at(sessionID(1)).size(), 2);  // the creation and the deletion
    EXPECT_TRUE(state.deletedItems.contains(sessionID(1)));
    EXPECT_EQ(TeamVault::itemName(TeamItemBody{"session", "x", 0, false, JSONValue::fromJson({{"name", ""}, {"host", "h"}}), {}}),
              QString());
}
