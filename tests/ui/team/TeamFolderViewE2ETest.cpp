// The shared folder page between two computers that share nothing but the fake relay service,
// each with its own data folder and connection: Alice shares a session of the real ssh server on
// loopback with its password; Bob's "Se connecter" opens a terminal that ssh logs in with that
// password; then rights, the password copy, and Bob's removal, as on the relay in memory.
#include "TeamFolderFlow.h"

#include "ControllerHelpers.h"
#include "peers/FakeRelay.h"
#include "peers/SshdFixture.h"
#include "relay/RelayTeamStorage.h"
#include "terminal/KolvenmarkTerminalView.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kol;
using namespace kol::test;

namespace {

// ssh keeps the servers it trusts under the home the password database gives the account,
// whatever HOME says. This program runs in a mount namespace of its own with an empty folder over
// that home, so the server key Bob accepts below is written there and never into the account's
// real known_hosts. Made before main, while the process has a single thread: the namespace goes
// to the threads and processes started afterwards.
struct PrivateAccountHome {
    std::string path;
    std::string error;

    PrivateAccountHome()
    {
        if (::geteuid() != 0) {
            error = "password logins need sshd running as root";
            return;
        }
        const passwd* account = ::getpwuid(::geteuid());
        if (!account || !account->pw_dir || std::string(account->pw_dir).size() < 2) {
            error = "the account has no home folder";
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            error = std::string("no mount namespace of our own: ") + std::strerror(errno);
            return;
        }
        // Nothing mounted here may reach the rest of the machine.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = std::string("mounts stay shared: ") + std::strerror(errno);
            return;
        }
        if (::mount("tmpfs", account->pw_dir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=4m") != 0) {
            error = std::string("no private home: ") + std::strerror(errno);
            return;
        }
        const std::string ssh = std::string(account->pw_dir) + "/.ssh";
        if (::mkdir(ssh.c_str(), 0700) != 0) {
            error = std::string("no ~/.ssh: ") + std::strerror(errno);
            return;
        }
        path = account->pw_dir;
    }
};

const PrivateAccountHome& privateHome()
{
    static const PrivateAccountHome home;
    return home;
}
[[maybe_unused]] const bool homeMadeBeforeMain = !privateHome().path.empty();

struct TeamFolderPageOverTheRelay : ::testing::Test, TeamFolderPair {
    std::vector<std::unique_ptr<TeamRelayHub>> hubs;
    SshdFixture server;

    void SetUp() override
    {
        FakeRelay& relay = FakeRelay::fresh();
        start([this, &relay] {
            RelayTransport::Options options;
            options.extraCertificates = relay.certificates();
            hubs.push_back(std::make_unique<TeamRelayHub>(relay.baseURL(), options, clock));
            TeamRelayHub* hub = hubs.back().get();
            return [hub](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
                return hub->storage(address);
            };
        });
    }
    void TearDown() override
    {
        stop();
        hubs.clear();
    }
};

} // namespace

TEST_F(TeamFolderPageOverTheRelay, BobLogsInWithTheSharedPasswordAndLosesAccessWhenRemoved)
{
    if (privateHome().path.empty())
        GTEST_SKIP() << privateHome().error;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    ASSERT_FALSE(server.password().isEmpty());
    const QString knownHosts = QString::fromStdString(privateHome().path) + QStringLiteral("/.ssh/known_hosts");

    SharedLogin shared;
    shared.host = server.host();
    shared.port = server.port();
    shared.username = server.user();
    shared.password = server.password();
    shared.loggedIn = [&](OpenTab& tab) {
        TerminalController* terminal = tab.terminal();
        ASSERT_NE(terminal, nullptr);
        const auto screen = [terminal] { return screenText(terminal->view()->emulator()); };
        // A first visit: ssh asks about the server's key, and Bob accepts it as anyone would.
        ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("continue connecting")); }, 30000))
            << screen().toStdString();
        EXPECT_FALSE(terminal->autofillSent());
        typeText(*terminal->view(), QStringLiteral("yes\r"));
        // Then the shared password, typed by the application at ssh's question, and a shell.
        ASSERT_TRUE(waitUntil([&] { return terminal->autofillSent(); }, 30000)) << screen().toStdString();
        ASSERT_TRUE(waitUntil(
            [&] {
                const TerminalEmulator& t = terminal->view()->emulator();
                const QString line = t.lineText(t.cursorRow());
                return !line.isEmpty() && !line.contains(QStringLiteral("password:"));
            },
            30000))
            << screen().toStdString();
        // The shell computes the marker, so the echo of the typed command does not count.
        typeText(*terminal->view(), QStringLiteral("echo team-$((6*7))-$(whoami)\r"));
        ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("team-42-") + server.user()); }, 30000))
            << screen().toStdString();
        EXPECT_FALSE(outputText(terminal->view()->emulator()).contains(server.password()));
        // The key went where this program's ssh keeps it.
        QFile known(knownHosts);
        ASSERT_TRUE(known.open(QIODevice::ReadOnly));
        EXPECT_FALSE(known.readAll().isEmpty());
    };
    shareConnectRightsCopyRemove(*this, shared);
}
