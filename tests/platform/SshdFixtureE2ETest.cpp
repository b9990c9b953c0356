/*
 * Runs the system ssh client against the sshd that the fixture shares and checks three outcomes: a
 * remote command runs with the client key, the SFTP subsystem answers, and a host key ssh does not
 * know is refused. Each test takes its arguments from sshArguments() and appends the command or
 * subsystem name last. A failed assertion in SetUp keeps the test body from starting.
 */
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;
using kol::test::SshdFixture;

class SshdFixtureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sshd = &SshdFixture::shared();
        ASSERT_TRUE(sshd->running()) << sshd->error().toStdString();
    }
    SshdFixture* sshd = nullptr;
};

TEST_F(SshdFixtureTest, RunsACommandWithTheClientKey)
{
    ProcessRequest r;
    r.program = "/usr/bin/ssh";
    r.arguments = sshd->sshArguments();
    // The remote shell expands $(id -un), so the output names the account that was logged in to.
    r.arguments.push_back("echo connected-as-$(id -un)");
    r.timeoutMs = 60000;
    ProcessResult p = runProcess(r);
    EXPECT_TRUE(p.succeeded()) << p.err << sshd->log().toStdString();
    EXPECT_EQ(p.out, "connected-as-" + sshd->user().toStdString() + "\n");
}

TEST_F(SshdFixtureTest, OffersTheSftpSubsystem)
{
    // SSH_FXP_INIT version 3: length 5, type 1, version 3. The server answers SSH_FXP_VERSION (2).
    // sftp-server stops at the end of its input without answering, so the pipe stays open until
    // the answer is read.
    SpawnOptions o;
    o.program = "/usr/bin/ssh";
    o.arguments = sshd->sshArguments({"-s"});
    o.arguments.push_back("sftp");
    SpawnedProcess p = spawnProcess(o);
    // The size is given because the literal starts with a zero byte, where a plain C string would
    // end.
    const std::string init("\x00\x00\x00\x05\x01\x00\x00\x00\x03", 9);
    ASSERT_EQ(::write(p.stdinFd, init.data(), init.size()), 9);
    std::string reply;
    char buf[4096];
    // The answer may come in pieces; nine bytes hold its length, type and version.
    while (reply.size() < 9) {
        ssize_t n = ::read(p.stdoutFd, buf, sizeof buf);
        if (n <= 0)
            break;
        reply.append(buf, size_t(n));
    }
    ::close(p.stdinFd);
    EXPECT_EQ(waitProcess(p.pid, 30000), 0);
    ::close(p.stdoutFd);
    ::close(p.stderrFd);
    ASSERT_GE(reply.size(), 9u) << sshd->log().toStdString();
    EXPECT_EQ(static_cast<unsigned char>(reply[4]), 2);
    EXPECT_EQ(reply.substr(5, 4), std::string("\x00\x00\x00\x03", 4));
}

TEST_F(SshdFixtureTest, RefusesAnUnknownHostKey)
{
    ProcessRequest r;
    r.program = "/usr/bin/ssh";
    auto args = sshd->sshArguments();
    for (auto& a : args)
        if (a.rfind("UserKnownHostsFile=", 0) == 0)
            a = "UserKnownHostsFile=/dev/null";
    r.arguments = args;
    r.arguments.push_back("true");
    r.timeoutMs = 60000;
    ProcessResult p = runProcess(r);
    EXPECT_EQ(p.end, ProcessResult::End::Exited);
    // ssh keeps 255 for its own errors, while a remote true would give 0.
    EXPECT_EQ(p.exitCode, 255);
}
