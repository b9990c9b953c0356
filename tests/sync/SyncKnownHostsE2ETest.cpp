// A host key read from a real sshd with ssh-keyscan, judged and appended for sync: afterwards ssh
// checks the server strictly against the file and logs in without asking anything.
#include "KnownHostsToolHelpers.h"
#include "peers/SshdFixture.h"
#include "sync/SyncKnownHosts.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using SyncKnownHosts::Entry;
using SyncKnownHosts::Outcome;

namespace {

class SyncKnownHostsE2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(SshdFixture::shared().start()) << SshdFixture::shared().error().toStdString();
    }
    SshdFixture& server() { return SshdFixture::shared(); }

    // The server's keys as entries, read the way a user's other computer would have learnt them.
    std::vector<Entry> scanned()
    {
        const ToolRun run = runTool(QStringLiteral("/usr/bin/ssh-keyscan"),
                                    {QStringLiteral("-T"), QStringLiteral("10"), QStringLiteral("-p"),
                                     QString::number(server().port()), server().host()});
        return SyncKnownHosts::parse(QString::fromUtf8(run.output));
    }

    // ssh with the fixture's options, but this known_hosts file.
    ToolRun login(const QString& knownHosts)
    {
        QStringList options = server().clientOptions();
        for (QString& option : options)
            if (option.startsWith(QLatin1String("UserKnownHostsFile=")))
                option = QStringLiteral("UserKnownHostsFile=") + knownHosts;
        return runTool(QStringLiteral("/usr/bin/ssh"), options << QStringLiteral("--") << server().destination()
                                                               << QStringLiteral("echo connected"));
    }
};

} // namespace

TEST_F(SyncKnownHostsE2ETest, AppliedKeyLetsStrictSshIn)
{
    const std::vector<Entry> keys = scanned();
    ASSERT_FALSE(keys.empty());
    const QString bracketed = QStringLiteral("[127.0.0.1]:%1").arg(server().port());
    for (const Entry& key : keys)
        EXPECT_EQ(key.host, bracketed);

    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/home/.ssh/known_hosts");
    EXPECT_NE(login(file).exitCode, 0); // unknown: batch-mode ssh refuses

    const std::vector<Entry> one = {keys.front()};
    EXPECT_EQ(SyncKnownHosts::apply(one, file, true), std::vector<Outcome>{Outcome::added});
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(dir.path() + QStringLiteral("/home/.ssh")), 0700);
    const ToolRun run = login(file);
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("connected"));
    EXPECT_EQ(SyncKnownHosts::apply(one, file, true), std::vector<Outcome>{Outcome::unchanged});
}

TEST_F(SyncKnownHostsE2ETest, OutcomesAgainstFilesOfTheRealServer)
{
    const std::vector<Entry> keys = scanned();
    ASSERT_FALSE(keys.empty());
    const auto ed = std::find_if(keys.begin(), keys.end(), [](const Entry& e) { return e.keyType == QLatin1String("ssh-ed25519"); });
    ASSERT_NE(ed, keys.end()); // the fixture's host key type
    const Entry real = *ed;
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/known_hosts");

    // ssh-keygen -H of the real line: the key may be known, so nothing is added.
    writeFileBytes(file, hashedLine(real.host, real.keyType, real.key) + '\n');
    EXPECT_EQ(SyncKnownHosts::apply({real}, file, false), std::vector<Outcome>{Outcome::unchanged});

    // A wildcard line with another key of the same type: the received key conflicts.
    const QStringList other = toolKey(QStringLiteral("ed25519"));
    writeFileBytes(file, QStringLiteral("[127.0.0.?]:%1 %2\n").arg(server().port()).arg(other.join(u' ')).toUtf8());
    EXPECT_EQ(SyncKnownHosts::apply({real}, file, false), std::vector<Outcome>{Outcome::mismatch});
    EXPECT_NE(login(file).exitCode, 0);
}
