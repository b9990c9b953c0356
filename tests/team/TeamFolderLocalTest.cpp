// What this computer remembers of each shared folder, and its file team-state.json: strict
// decoding of every entry, optional keys left out, and a damaged file set aside, never lost.
#include "team/TeamFolderLocal.h"
#include "team/TeamFolderState.h"

#include "model/Errors.h"
#include "support/ErrorOf.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace kol;
using kol::test::errorOf;

namespace {

// Two well-formed ids of 32 hex digits that differ everywhere. The tests also use them as member
// ids, box names and journal keys, so a field holding one of them does not always mean a folder.
const QString folderA = QStringLiteral("00112233445566778899aabbccddeeff");
const QString folderB = QStringLiteral("ffeeddccbbaa99887766554433221100");

// Builds an entry whose values would show a loss in encoding: accented names, a date of 0 next to
// one in milliseconds, a count beyond 32 bits and lists of more than one element. A field added to
// the entry needs a non-default value here, or the round trip would not notice it being dropped.
TeamFolderLocal fullEntry()
{
    TeamFolderLocal local;
    local.ownerSigningKey = QStringLiteral("ab").repeated(32);
    local.minVersion = 12;
    // 9 000 000 000 lies above 4 294 967 295, so a count squeezed into 32 bits on the way would
    // not come back equal.
    local.journalSeen = {{folderA, 3}, {folderB, 9'000'000'000LL}};
    local.toChange = {{QStringLiteral("C1"), QStringLiteral("Routeur « cœur »"), QStringLiteral("Zoé"), 1'700'000'000'123LL},
                      {QStringLiteral("C2"), QStringLiteral("NAS"), QStringLiteral("Léo"), 0}};
    local.restoredAtVersion = 11;
    local.removedAtVersion = 12;
    local.signers = {{11, folderA}, {12, folderB}};
    local.leftBoxes = {folderB, folderA};
    // The two floors differ in time, name, flag and epoch alike, so a value read from the wrong
    // item, or a flag left at its default, breaks the equality.
    local.items = {{QStringLiteral("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f"), {1'700'000'000'456LL, folderA + ".kolteam", false, 3}},
                   {QStringLiteral("1b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f"), {5, folderB + ".kolteam", true, 1}}};
    return local;
}

// ASSERT_TRUE leaves only this helper, which must therefore return void; the calling test goes on
// after a failed open. The bytes are flushed when the QFile is destroyed on return, so the caller
// can load the path at once.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(TeamFolderLocalTest, EntriesRoundTripAndTheOptionalKeysAreLeftOutWhenAbsent)
{
    // The default entry beside the full one shows which keys are written even when nothing is
    // known yet.
    const TeamFolderLocals locals{{folderA, fullEntry()}, {folderB, TeamFolderLocal()}};
    const QByteArray bytes = TeamStateFile::encode(locals);
    EXPECT_EQ(TeamStateFile::decode(bytes), locals);

    const nlohmann::json document = nlohmann::json::parse(bytes.toStdString());
    // Comparing the whole object, and not key by key, makes an extra key fail too: an empty entry
    // is written with exactly these three keys.
    EXPECT_EQ(document.at(folderB.toStdString()),
              nlohmann::json::parse(R"({"minVersion":0,"journalSeen":{},"toChange":[]})"));
    // This searches the raw text of both entries: an absent value has its key dropped and is not
    // written as null, although the decoder accepts null for the optional keys tested below.
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_EQ(document.at(folderA.toStdString()).at("toChange").at(0).at("date"), 1'700'000'000'123LL);
}

TEST(TeamFolderLocalTest, DecodingIsStrictForTheWholeDocument)
{
    // The fragment is spliced between the outer braces of a case, so that "f" maps to a complete
    // entry holding only the required keys.
    const std::string entry = R"({"minVersion":4,"journalSeen":{"a":1},"toChange":[]})";
    const std::string password = R"({"credentialID":"C","credentialName":"N","memberName":"M","date":5})";
    struct Case {
        const char* what;
        std::string document;
        bool decodes;
    };
    // In the case without "toChange", a valid entry "g" follows the bad "f" and the document is
    // still refused: decoding returns the whole map or throws, never the good part. Unknown keys
    // pass, but a known key of the wrong type does not, even when it is optional.
    const Case cases[] = {
        {"only the required keys", R"({"f":)" + entry + "}", true},
        {"unknown keys are ignored", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"x":[1]}})", true},
        {"null optional keys read as absent",
         R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"ownerSigningKey":null,"restoredAtVersion":null}})", true},
        {"a full password entry", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[)" + password + "]}}", true},
        {"an empty document", "{}", true},
        {"no toChange", R"({"f":{"minVersion":4,"journalSeen":{}},"g":)" + entry + "}", false},
        {"no minVersion", R"({"f":{"journalSeen":{},"toChange":[]}})", false},
        {"no journalSeen", R"({"f":{"minVersion":4,"toChange":[]}})", false},
        {"a null required key", R"({"f":{"minVersion":null,"journalSeen":{},"toChange":[]}})", false},
        {"a text version", R"({"f":{"minVersion":"4","journalSeen":{},"toChange":[]}})", false},
        {"a fractional version", R"({"f":{"minVersion":4.5,"journalSeen":{},"toChange":[]}})", false},
        {"a text count", R"({"f":{"minVersion":4,"journalSeen":{"a":"1"},"toChange":[]}})", false},
        {"a password without its date",
         R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[{"credentialID":"C","credentialName":"N","memberName":"M"}]}})",
         false},
        {"a numeric owner key", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"ownerSigningKey":7}})", false},
        {"an item floor", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"items":{"i":{"modified":5,"name":"n"}}}})",
         true},
        {"an item floor without its time",
         R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"items":{"i":{"name":"n"}}}})", false},
        {"an item floor with a text time",
         R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"items":{"i":{"modified":"5","name":"n"}}}})", false},
        {"left boxes", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"leftBoxes":["b"]}})", true},
        {"a left box that is a number", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"leftBoxes":[7]}})",
         false},
        {"left boxes that are an object", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"leftBoxes":{}}})",
         false},
        {"item floors that are a list", R"({"f":{"minVersion":4,"journalSeen":{},"toChange":[],"items":[]}})", false},
        {"an entry that is not an object", R"({"f":[]})", false},
        {"an array document", "[]", false},
        {"not JSON", "{", false},
    };
    for (const Case& c : cases) {
        const QByteArray bytes = QByteArray::fromStdString(c.document);
        if (c.decodes)
            EXPECT_NO_THROW(TeamStateFile::decode(bytes)) << c.what;
        else
            EXPECT_TRUE(errorOf<DecodeError>([&] { TeamStateFile::decode(bytes); })) << c.what;
    }
    // value("f") would return a default entry if the key were missing, and the two nullopt checks
    // would pass on it. The check for version 4 proves that the entry was really decoded.
    const TeamFolderLocal onlyRequired = TeamStateFile::decode(QByteArray::fromStdString(R"({"f":)" + entry + "}")).value("f");
    EXPECT_EQ(onlyRequired.ownerSigningKey, std::nullopt);
    EXPECT_EQ(onlyRequired.restoredAtVersion, std::nullopt);
    EXPECT_EQ(onlyRequired.minVersion, 4);
}

TEST(TeamFolderLocalTest, FloorsOnlyEverRise)
{
    const QString item = QStringLiteral("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f");
    // Builds a fresh state for each call, with two versions of the item. The newest stands last in
    // the list, so raise must take the floor from that one and not from "first" at time 1.
    const auto stateWith = [&](qint64 version, qint64 epoch, qint64 journal, TeamItemVersion newest) {
        TeamFolderState state;
        state.head.version = version;
        state.head.epoch = epoch;
        state.journalCounts[folderA] = journal;
        state.itemVersions[item] = {TeamItemVersion{QStringLiteral("first"), 1, folderA, false}, newest};
        return state;
    };
    TeamFolderLocal local;
    local.raise(stateWith(5, 2, 4, {QStringLiteral("v2"), 20, folderA, false}));
    EXPECT_EQ(local.minVersion, 5);
    EXPECT_EQ(local.journalSeen.value(folderA), 4);
    // Time 20 and the name "v2" come from the last item version, while the closing 2 is the epoch
    // of the head.
    EXPECT_EQ(local.items.value(item), (TeamItemFloor{20, QStringLiteral("v2"), false, 2}));

    // An older read lowers nothing.
    local.raise(stateWith(3, 1, 2, {QStringLiteral("old"), 10, folderA, false}));
    EXPECT_EQ(local.minVersion, 5);
    EXPECT_EQ(local.journalSeen.value(folderA), 4);
    EXPECT_EQ(local.items.value(item), (TeamItemFloor{20, QStringLiteral("v2"), false, 2}));

    // A key change rewrites the same version under a new name: the floor follows it.
    local.raise(stateWith(6, 3, 4, {QStringLiteral("carried"), 20, folderB, false}));
    // Time 20 equals the recorded one, yet the name goes from "v2" to "carried" and the epoch from
    // 2 to 3. A rule that replaced the floor only on a strictly later time would keep the old
    // name.
    EXPECT_EQ(local.items.value(item), (TeamItemFloor{20, QStringLiteral("carried"), false, 3}));
}

// The floor comes down only past versions this computer accepted from someone the newer verified
// list removed: a removed member's fork, never the genuine chain, never a version nobody recorded.
TEST(TeamFolderLocalTest, OnlyVersionsSignedByAMemberTheListRemovedAreDisowned)
{
    const QString alice = QString(32, QLatin1Char('a'));
    const QString bob = QString(32, QLatin1Char('b'));
    TeamFolderState genuine;
    genuine.head.version = 6;
    // Alice is listed and Bob is removed, both with the owner role, so the outcome hangs on which
    // list holds the signer and not on the role.
    genuine.head.members = {TeamMember{alice, QStringLiteral("Alice"), {}, {}, TeamRole::owner, 0, alice, std::nullopt}};
    genuine.head.removed = {TeamRemovedMember{bob, QStringLiteral("Bob"), {}, {}, TeamRole::owner, 0, std::nullopt, std::nullopt}};
    struct Case {
        const char* what;
        qint64 floor;
        QMap<qint64, QString> signers;
        bool disowned;
    };
    // The list is at version 6, so a floor of 8 puts versions 7 and 8 in question, and both need a
    // removed signer. With {7: bob} alone, nothing is known of 8 and the floor stays. A floor of 6
    // leaves no version to judge, whoever signed the sixth.
    const Case cases[] = {
        {"every version above signed by the removed member", 8, {{6, bob}, {7, bob}, {8, bob}}, true},
        {"one of them signed by a member still listed", 8, {{7, bob}, {8, alice}}, false},
        {"one of them signed by nobody recorded", 8, {{7, bob}}, false},
        {"signed by someone the list never knew", 7, {{7, QString(32, QLatin1Char('c'))}}, false},
        {"no version above the list", 6, {{6, bob}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TeamFolderLocal local;
        local.minVersion = c.floor;
        local.signers = c.signers;
        // The question is asked before disown runs, because a successful disown lowers the floor
        // to 6 and leaves nothing above the list to disown.
        EXPECT_EQ(local.disowns(genuine), c.disowned);
        // Called for the refused cases too: disown must apply the same test itself and leave the
        // entry alone when it fails.
        local.disown(genuine);
        EXPECT_EQ(local.minVersion, c.disowned ? 6 : c.floor);
        // The disowned versions are forgotten with their signers; the others stay as they were.
        EXPECT_EQ(local.signers.isEmpty() ? 0 : local.signers.lastKey(), c.disowned ? 6 : c.signers.lastKey());
    }
}

// The version that removed this member is a floor: no list older than it, or forked at it, names
// him again; a newer list that names him (a new invitation) clears it.
TEST(TeamFolderLocalTest, ARemovalIsAFloorUntilANewerListNamesTheMemberAgain)
{
    TeamFolderLocal local;
    local.minVersion = 4;
    // One call moves both values: the general floor goes from 4 to 6 and the removal is recorded
    // at 6. The later call with 5 must lower neither.
    local.raiseToRemoval(6);
    EXPECT_EQ(local.minVersion, 6);
    EXPECT_EQ(local.removedAtVersion, 6);
    local.raiseToRemoval(5);
    EXPECT_EQ(local.removedAtVersion, 6);
    TeamFolderState invited;
    // A list at 6 equals the removal version and does not clear it; only a strictly higher one, 7
    // below, counts as a new invitation.
    invited.head.version = 6;
    local.raise(invited);
    EXPECT_EQ(local.removedAtVersion, 6);
    invited.head.version = 7;
    local.raise(invited);
    EXPECT_EQ(local.removedAtVersion, std::nullopt);
    EXPECT_EQ(local.minVersion, 7);
}

TEST(TeamFolderLocalTest, TheFileIsPrivateAndADamagedOneIsSetAsideBeforeTheNextSave)
{
    QTemporaryDir temporary;
    // The "data" directory does not exist yet: loading must treat that as a missing file and not a
    // damaged one, and the first save has to create it.
    const QString path = temporary.path() + QStringLiteral("/data/team-state.json");

    const TeamStateFile::Loaded missing = TeamStateFile::load(path);
    EXPECT_TRUE(missing.locals.isEmpty());
    EXPECT_FALSE(missing.unreadable);

    const TeamFolderLocals locals{{folderA, fullEntry()}};
    TeamStateFile::save(locals, false, path);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions: read and write for
    // the owner, nothing for the group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(TeamStateFile::load(path).locals, locals);

    // One entry without "toChange" drops the whole map, and the file is kept aside.
    writeFile(path, R"({"a":{"minVersion":1,"journalSeen":{},"toChange":[]},"b":{"minVersion":2,"journalSeen":{}}})");
    // Damage is reported through the flag and an empty map, not an exception. Entry "a" is valid
    // on its own and is dropped with the rest.
    const TeamStateFile::Loaded damaged = TeamStateFile::load(path);
    EXPECT_TRUE(damaged.locals.isEmpty());
    EXPECT_TRUE(damaged.unreadable);
    // The flag from load has to be handed on to save: it tells save that the present file holds
    // data nobody could read and must be kept under another name before the path is written again.
    TeamStateFile::save(locals, damaged.unreadable, path);
    EXPECT_EQ(TeamStateFile::load(path).locals, locals);
    const QStringList aside = QDir(temporary.path() + QStringLiteral("/data"))
                                  .entryList({QStringLiteral("team-state.json.illisible-*")}, QDir::Files);
    // Exactly one file matches, so the earlier save with false set nothing aside.
    ASSERT_EQ(aside.size(), 1);
}
