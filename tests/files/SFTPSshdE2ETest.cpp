// The client through a real ssh to a real sshd, the way the file browser reaches its servers.
#include "SftpHelpers.h"

#include "files/SFTPClient.h"
#include "files/SFTPPath.h"
#include "peers/SshdFixture.h"

#include <csignal>
#include <future>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::SshdFixture;

namespace {

// Builds the command line in the order ssh expects: options, then the destination that
// sshArguments() puts last, then "sftp", which "-s" makes a subsystem name instead of a command.
// BatchMode keeps ssh from waiting for a password nobody will type.
SpawnOptions sshTransport(const SshdFixture& sshd, const QStringList& extra = {})
{
    SpawnOptions o;
    o.program = "/usr/bin/ssh";
    o.arguments = sshd.sshArguments(QStringList{QStringLiteral("-o"), QStringLiteral("BatchMode=yes")} + extra
                                    + QStringList{QStringLiteral("-s")});
    o.arguments.push_back("sftp");
    return o;
}

// The server is shared between tests and not owned here. When it is not running, the assertion in
// SetUp() ends the test before its body.
class SFTPSshdE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        sshd = &SshdFixture::shared();
        ASSERT_TRUE(sshd->running()) << sshd->error().toStdString();
    }
    SshdFixture* sshd = nullptr;
};

} // namespace

TEST_F(SFTPSshdE2E, WorksThroughSsh)
{
    auto client = SFTPClient::connect(sshTransport(*sshd), 10);
    SFTPLimits expected{261120, 261120, 64, 32};
    // The files it can hold open follow its descriptor limit: half of them, within 16 and 512.
    expected.openFiles = client->limits().openFiles;
    // openFiles was copied from the client's own answer, so this compares the other three values;
    // the next two lines bound the copied one.
    EXPECT_EQ(client->limits(), expected);
    EXPECT_GE(expected.openFiles, 16);
    EXPECT_LE(expected.openFiles, 512);

    const QString home = client->realPath(QStringLiteral("."), {});
    // The process id keeps two runs at once out of each other's folder.
    const QString folder = SFTPPath::join(home, QStringLiteral("sftp-e2e-%1").arg(::getpid()));
    client->makeDirectory(folder, {});
    const QString file = SFTPPath::join(folder, QStringLiteral("fichier é.txt"));
    client->createFile(file, {});
    EXPECT_THROW(client->createFile(file, {}), SFTPError);
    const QString other = SFTPPath::join(folder, QStringLiteral("other"));
    // The mode differs from what createFile() is asked for above, so "-rw-------" in the listing
    // below proves that this file took the place of the first. The single entry also shows that
    // "." and ".." are left out.
    client->createFile(other, 0600, {});
    client->renameReplacing(other, file, {});

    auto entries = client->list(folder, {});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, QStringLiteral("fichier é.txt"));
    EXPECT_EQ(entries[0].attributes.permissionString(), QStringLiteral("-rw-------"));
    EXPECT_TRUE(entries[0].longName.contains(QStringLiteral("fichier é.txt")));

    client->removeFile(file, {});
    client->removeDirectory(folder, {});
    EXPECT_FALSE(client->exists(folder, {}));
    client->close();
}

TEST_F(SFTPSshdE2E, ARefusedLoginCarriesSshsWords)
{
    SpawnOptions o;
    o.program = "/usr/bin/ssh";
    o.arguments = sshd->sshArguments({QStringLiteral("-o"), QStringLiteral("BatchMode=yes"), QStringLiteral("-s")});
    // The destination is the last argument at this point; "sftp" has to be added after the swap.
    o.arguments.back() = "nobody-such-user@" + sshd->host().toStdString(); // an account the server refuses
    o.arguments.push_back("sftp");
    try {
        SFTPClient::connect(o, 10);
        FAIL() << "connected";
    } catch (const SFTPError& e) {
        EXPECT_EQ(e.kind(), SFTPError::Kind::closed);
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Connexion SFTP fermée : "))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("Permission denied"))) << e.message().toStdString();
    }
}

TEST_F(SFTPSshdE2E, TheEndOfSshEndsTheClient)
{
    auto client = SFTPClient::connect(sshTransport(*sshd), 10);
    std::promise<SFTPError> closed;
    // Set before the kill, or the end could be missed and get() would wait for ever. The promise
    // accepts one value, so the handler must run once.
    client->setOnClose([&](const SFTPError& e) { closed.set_value(e); });
    ::kill(client->processId(), SIGKILL);
    const SFTPError error = closed.get_future().get();
    EXPECT_EQ(error.kind(), SFTPError::Kind::closed);
    // A request made after the end fails at once instead of waiting for an answer.
    EXPECT_THROW(client->realPath(QStringLiteral("."), {}), SFTPError);
}
