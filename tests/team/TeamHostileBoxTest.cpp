// Boxes built by an independent peer without our writer, as a hostile relay, an outsider or an
// overstepping member would leave them: the reader refuses each forgery with its issue and keeps
// what is genuine.
#include "crypto/SyncCrypto.h"
#include "peers/CheckoutPaths.h"
#include "peers/SyncVectors.h"
#include "team/TeamReader.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

using Code = TeamIssue::Code;

// What one scenario yields: the identity that opens the box and the files as pairs of name and
// bytes, held in memory.
struct Box {
    TeamIdentity reader;
    QList<TeamReader::BoxFile> files;
};

// Runs the Python peer for one scenario, which leaves reader.json and the .kolteam files in a
// temporary directory. The result is nullopt on failure, so the caller must check it before use.
std::optional<Box> build(const QString& scenario)
{
    // The directory is deleted when this function returns, which is why the contents of the files
    // are returned and not their paths.
    QTemporaryDir dir;
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {kol::test::sourceDir() + QStringLiteral("/tests/peers/team_box.py"), QStringLiteral("build"), scenario,
                   dir.path()});
    // The wait returns false after 60 seconds, and also when the interpreter could not be started.
    // The second wait lets the killed process end before its QProcess is destroyed.
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished(5'000);
        ADD_FAILURE() << "the peer did not finish";
        return std::nullopt;
    }
    // The exit code means something only after a normal exit, so the status is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    Box box;
    QFile identity(dir.filePath(QStringLiteral("reader.json")));
    if (!identity.open(QIODevice::ReadOnly))
        return std::nullopt;
    const nlohmann::json json = nlohmann::json::parse(identity.readAll().toStdString());
    box.reader = TeamIdentity{fixtureText(json["name"]), fromHex(json["encSecret"]), fromHex(json["signSeed"])};
    // The order a relay lists in: by name.
    for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("*.kolteam")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        box.files.append({name, file.readAll()});
    }
    return box;
}

} // namespace

TEST(TeamHostileBoxTest, ForgeriesAreRefusedWithTheirIssue)
{
    struct Case {
        const char* scenario;
        TeamFolderOutcome::Kind kind;
        qint64 headVersion;
        QList<Code> issues;
        qint64 minVersion = 0;
    };
    // Issues are compared as an ordered list. In "replayed-head" the box shows version 2 while
    // this computer has already seen 3, which is what adds the rollback; the other cases start
    // with a floor of 0. The refused genesis gives no folder state, so its 0 is never compared.
    const QList<Case> cases{
        {"forged-author", TeamFolderOutcome::Kind::open, 2, {Code::authorUnauthorized}},
        {"bad-signature", TeamFolderOutcome::Kind::open, 2, {Code::signature}},
        {"skipped-epoch", TeamFolderOutcome::Kind::open, 2, {Code::transition}},
        {"two-member-genesis", TeamFolderOutcome::Kind::revoked, 0, {}},
        {"replayed-head", TeamFolderOutcome::Kind::open, 2, {Code::modified, Code::rollback}, 3},
        {"cut-journal", TeamFolderOutcome::Kind::open, 2, {Code::journalTruncated}},
        {"item-without-right", TeamFolderOutcome::Kind::open, 2, {Code::authorUnauthorized}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        const std::optional<Box> box = build(QString::fromLatin1(c.scenario));
        ASSERT_TRUE(box);
        TeamFolderLocal local;
        local.minVersion = c.minVersion;
        // The local record must be filed under the id the reader will look up, and that id is read
        // from the first file. Taking the first needs a box with at least one file.
        const QString folder = hexString(TeamFileCodec::parse(box->files.first().second).folderID);
        const TeamReader::Result result = TeamReader(box->reader).load(box->files, {{folder, local}});
        // The forgeries must be reported on the folder's own outcome, not on the result as a
        // whole.
        EXPECT_TRUE(result.issues.isEmpty());
        ASSERT_EQ(result.outcomes.size(), 1);
        const TeamFolderOutcome& outcome = result.outcomes[0];
        EXPECT_EQ(outcome.kind, c.kind);
        // The state is dereferenced below only for an open folder; any other kind stops here,
        // after checking that no name is given.
        if (outcome.kind != TeamFolderOutcome::Kind::open) {
            EXPECT_EQ(outcome.name, std::nullopt);
            continue;
        }
        EXPECT_EQ(outcome.state->head.version, c.headVersion);
        QList<Code> codes;
        for (const TeamIssue& issue : outcome.state->issues)
            codes.append(issue.code);
        EXPECT_EQ(codes, c.issues);
        // No item or subfolder may come out of these boxes, even where the folder itself opens.
        EXPECT_TRUE(outcome.state->itemBodies.empty());
        EXPECT_TRUE(outcome.state->subfolders.isEmpty());
    }
}
