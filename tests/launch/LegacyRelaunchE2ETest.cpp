// A server whose only host key is ssh-rsa: the real ssh refuses it, the refusal is read and
// remembered, and the relaunch with the remembered options gets in.
#include "launch/SSHLegacyStore.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The fixture's options, at ssh's usual log level: the refusal is an INFO-level message.
ProcessResult runSSH(const test::SshdFixture& server, const QStringList& extra, const std::string& command)
{
    ProcessRequest request;
    request.program = "/usr/bin/ssh";
    QStringList options = server.clientOptions();
    options.replaceInStrings(QStringLiteral("LogLevel=ERROR"), QStringLiteral("LogLevel=INFO"));
    for (const QString& option : options + extra)
        request.arguments.push_back(option.toStdString());
    request.arguments.push_back("--");
    request.arguments.push_back(server.destination().toStdString());
    request.arguments.push_back(command);
    request.mergeStderr = true;
    request.timeoutMs = 60000;
    return runProcess(request);
}

} // namespace

TEST(LegacyRelaunchE2ETest, RefusedRememberedRelaunchedConnected)
{
    test::SshdFixture server;
    ASSERT_TRUE(server.start(test::SshdFixture::Options::rsaOnly())) << server.error().toStdString();

    const ProcessResult refused = runSSH(server, {}, "echo legacy-ok");
    ASSERT_EQ(refused.statusCode(), 255) << refused.out;
    const auto refusal = SSHLegacyAlgorithms::parse(QString::fromStdString(refused.out));
    ASSERT_TRUE(refusal.has_value()) << refused.out;
    EXPECT_EQ(refusal->kind, SSHLegacyKind::hostKeys);
    EXPECT_EQ(refusal->host, server.host());
    EXPECT_EQ(refusal->port, server.port());
    ASSERT_TRUE(refusal->offered.has_value());
    EXPECT_TRUE(refusal->offered->contains(QStringLiteral("ssh-rsa")));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(SSHLegacyStore::fileName());
    {
        SSHLegacyStore store(file, std::nullopt, SSHLegacyAlgorithms::Supported::system());
        const auto outcome = store.remember(*refusal, server.host(), server.port());
        ASSERT_EQ(outcome.type, SSHLegacyAlgorithms::Outcome::Type::added);
        EXPECT_EQ(outcome.names, QStringList{QStringLiteral("ssh-rsa")});
    }

    // A later run of the application reads the file and relaunches with the additive options.
    SSHLegacyStore reopened(file, std::nullopt, SSHLegacyAlgorithms::Supported::system());
    const QStringList legacy = reopened.options(server.host(), server.port());
    EXPECT_EQ(legacy, (QStringList{"-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"}));
    const ProcessResult connected = runSSH(server, legacy, "echo legacy-ok");
    EXPECT_EQ(connected.statusCode(), 0) << connected.out << server.log().toStdString();
    EXPECT_NE(connected.out.find("legacy-ok"), std::string::npos) << connected.out;
}
