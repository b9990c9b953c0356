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

const QString folderA = QStringLiteral("00112233445566778899aabbccddeeff");
const QString folderB = QStringLiteral("ffeeddccbbaa99887766554433221100");

TeamFolderLocal fullEntry()
{
    TeamFolderLocal local;
    local.ownerSigningKey = QStringLiteral("ab").repeated(32);
    local.minVersion = 12;
    local.journalSeen = {{folderA, 3}, {folderB, 9'000'000'000LL}};
    local.toChange = {{QStringLiteral("C1"), QStringLiteral("Routeur « cœur »"), QStringLiteral("Zoé"), 1'700'000'000'123LL},
                      {QStringLiteral("C2"), QStringLiteral("NAS"), QStringLiteral("Léo"), 0}};
    local.restoredAtVersion = 11;
    local.items = {{QStringLiteral("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f"), {1'700'000'000'456LL, folderA + ".kolteam", false, 3}},
                   {QStringLiteral("1b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f"), {5, folderB + ".kolteam", true, 1}}};
    return local;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(TeamFolderLocalTest, EntriesRoundTripAndTheOptionalKeysAreLeftOutWhenAbsent)
{
    const TeamFolderLocals locals{{folderA, fullEntry()}, {folderB, TeamFolderLocal()}};
    const QByteArray bytes = TeamStateFile::encode(locals);
    EXPECT_EQ(TeamStateFile::decode(bytes), locals);

    const nlohmann::json document = nlohmann::json::parse(bytes.toStdString());
    EXPECT_EQ(document.at(folderB.toStdString()),
              nlohmann::json::parse(R"({"minVersion":0,"journalSeen":{},"toChange":[]})"));
    EXPECT_FALSE(bytes.contains("null"));
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_EQ(document.at(folderA.toStdString()).at("toChange").at(0).at("date"), 1'700'000'000'123LL);
}

TEST(TeamFolderLocalTest, DecodingIsStrictForTheWholeDocument)
{
    const std::string entry = R"({"minVersion":4,"journalSeen":{"a":1},"toChange":[]})";
    const std::string password = R"({"credentialID":"C","credentialName":"N","memberName":"M","date":5})";
    struct Case {
        const char* what;
        std::string document;
        bool decodes;
    };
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
    const TeamFolderLocal onlyRequired = TeamStateFile::decode(QByteArray::fromStdString(R"({"f":)" + entry + "}")).value("f");
    EXPECT_EQ(onlyRequired.ownerSigningKey, std::nullopt);
    EXPECT_EQ(onlyRequired.restoredAtVersion, std::nullopt);
    EXPECT_EQ(onlyRequired.minVersion, 4);
}

TEST(TeamFolderLocalTest, FloorsOnlyEverRise)
{
    const QString item = QStringLiteral("0b1c2d3e-4f50-4617-8829-3a4b5c6d7e8f");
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
    EXPECT_EQ(local.items.value(item), (TeamItemFloor{20, QStringLiteral("v2"), false, 2}));

    // An older read lowers nothing.
    local.raise(stateWith(3, 1, 2, {QStringLiteral("old"), 10, folderA, false}));
    EXPECT_EQ(local.minVersion, 5);
    EXPECT_EQ(local.journalSeen.value(folderA), 4);
    EXPECT_EQ(local.items.value(item), (TeamItemFloor{20, QStringLiteral("v2"), false, 2}));

    // A key change rewrites the same version under a new name: the floor follows it.
    local.raise(stateWith(6, 3, 4, {QStringLiteral("carried"), 20, folderB, false}));
    EXPECT_EQ(local.items.value(item), (TeamItemFloor{20, QStringLiteral("carried"), false, 3}));
}

TEST(TeamFolderLocalTest, TheFileIsPrivateAndADamagedOneIsSetAsideBeforeTheNextSave)
{
    QTemporaryDir temporary;
    const QString path = temporary.path() + QStringLiteral("/data/team-state.json");

    const TeamStateFile::Loaded missing = TeamStateFile::load(path);
    EXPECT_TRUE(missing.locals.isEmpty());
    EXPECT_FALSE(missing.unreadable);

    const TeamFolderLocals locals{{folderA, fullEntry()}};
    TeamStateFile::save(locals, false, path);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(TeamStateFile::load(path).locals, locals);

    // One entry without "toChange" drops the whole map, and the file is kept aside.
    writeFile(path, R"({"a":{"minVersion":1,"journalSeen":{},"toChange":[]},"b":{"minVersion":2,"journalSeen":{}}})");
    const TeamStateFile::Loaded damaged = TeamStateFile::load(path);
    EXPECT_TRUE(damaged.locals.isEmpty());
    EXPECT_TRUE(damaged.unreadable);
    TeamStateFile::save(locals, damaged.unreadable, path);
    EXPECT_EQ(TeamStateFile::load(path).locals, locals);
    const QStringList aside = QDir(temporary.path() + QStringLiteral("/data"))
                                  .entryList({QStringLiteral("team-state.json.illisible-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
}
