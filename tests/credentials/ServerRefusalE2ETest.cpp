// Real ssh against servers that refuse before any SSH exchange: what ssh prints must be read back
// as the right refusal.
#include "model/ServerRefusalOutput.h"
#include "peers/TcpRefusalStub.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

using namespace kol;
using kol::test::TcpRefusalStub;

namespace {

QString sshAgainst(int port)
{
    ProcessRequest request;
    request.program = "/usr/bin/ssh";
    // ssh 9.2 reports a server's banner lines only at debug level: -v shows them (as "debug1:").
    request.arguments = {"-v", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
                         "-o", "UserKnownHostsFile=/dev/null", "-o", "ConnectTimeout=10",
                         "-p", std::to_string(port), "--", "127.0.0.1", "true"};
    request.mergeStderr = true;
    request.timeoutMs = 30000;
    const ProcessResult result = runProcess(request);
    EXPECT_EQ(result.exitCode, 255) << result.out;
    return QString::fromUtf8(result.out);
}

} // namespace

TEST(ServerRefusalE2ETest, RealSshAgainstRefusingServers)
{
    using K = ServerRefusal::Kind;
    struct Case {
        const char* name;
        TcpRefusalStub::Mode mode;
        QByteArray text;
        ServerRefusal expected;
    } const cases[] = {
        {"closed", TcpRefusalStub::Mode::close, {}, {K::closedSilently, {}}},
        {"reset", TcpRefusalStub::Mode::reset, {}, {K::closedSilently, {}}},
        {"penalty", TcpRefusalStub::Mode::text, "Not allowed at this time\r\n", {K::penalty, {}}},
        {"banner", TcpRefusalStub::Mode::text, "Trop de connexions\r\nReessayez plus tard\r\n",
         {K::banner, QStringLiteral("Trop de connexions Reessayez plus tard")}},
        {"penalty after another line", TcpRefusalStub::Mode::text, "Bonjour\r\nnot allowed at this time  \r\n",
         {K::penalty, {}}},
        // ssh itself writes escapes and non-ASCII bytes as visible octal text; the bell is dropped here.
        {"coloured banner", TcpRefusalStub::Mode::text, "\x1b[31mFerm\xc3\xa9\x1b[0m\x07\r\n",
         {K::banner, QStringLiteral("\\033[31mFerm\\303\\251\\033[0m")}},
    };
    for (const Case& c : cases) {
        TcpRefusalStub stub;
        ASSERT_TRUE(stub.start(c.mode, c.text)) << c.name;
        const QString output = sshAgainst(stub.port());
        EXPECT_EQ(ServerRefusalOutput::parse(output), c.expected) << c.name << ": " << output.toStdString();
        EXPECT_GE(stub.accepted(), 1) << c.name;
    }
}
