// The agent status: which socket is asked, what the listing means, how the status line reads, and
// that a slow earlier probe never overwrites a later one.
#include "launch/AgentStatus.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace kol;
using State = AgentStatus::State;

namespace {

// Runs the event loop until the condition holds (or a minute has passed, which fails the test).
template <typename Condition>
bool spinUntil(Condition condition)
{
    QDeadlineTimer deadline(60000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Every probe has finished on its worker and its result has been handed to the event loop.
void settle()
{
    QThreadPool::globalInstance()->waitForDone(60000);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(AgentStatusTest, SummaryReadsStateAndAgent)
{
    struct Case {
        State state;
        std::optional<QString> socket;
        QString summary;
    };
    const std::vector<Case> cases = {
        {State::unknown(), QStringLiteral("/tmp/x/bitwarden.sock"), QStringLiteral("Agent SSH : …")},
        {State::keys(2), QStringLiteral("/run/user/1000/keyring/ssh"), QStringLiteral("Agent SSH (GNOME Keyring) : 2 clés")},
        {State::keys(1), QStringLiteral("/srv/agents/ops.sock"), QStringLiteral("Agent SSH (personnalisé) : 1 clé")},
        {State::keys(0), QStringLiteral("/srv/agents/ops.sock"), QStringLiteral("Agent SSH (personnalisé) : 0 clé")},
        {State::empty(), QStringLiteral("/home/a/.gnupg/S.gpg-agent.ssh"), QStringLiteral("Agent SSH (gpg-agent) : aucune clé chargée")},
        {State::unreachable(QStringLiteral("Error connecting to agent: No such file or directory")), std::nullopt,
         QStringLiteral("Agent SSH : injoignable")},
        {State::unreachable(QStringLiteral("refused")), QStringLiteral("/run/user/1000/ssh-agent.socket"),
         QStringLiteral("Agent SSH (ssh-agent de systemd) : injoignable")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgentStatus::summary(c.state, AgentStatus::agentName(c.socket)), c.summary) << c.summary.toStdString();
}

TEST(AgentStatusTest, AgentNameBySocketPath)
{
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {std::nullopt, QString()},
        {QStringLiteral("/home/a/.BitWarden-ssh-agent.sock"), QStringLiteral("Bitwarden")},
        {QStringLiteral("/home/a/snap/bitwarden/current/.bitwarden-ssh-agent.sock"), QStringLiteral("Bitwarden")},
        {QStringLiteral("/run/user/1000/keyring/ssh"), QStringLiteral("GNOME Keyring")},
        {QStringLiteral("/run/user/1000/gnupg/S.gpg-agent.ssh"), QStringLiteral("gpg-agent")},
        {QStringLiteral("/run/user/1000/ssh-agent.socket"), QStringLiteral("ssh-agent de systemd")},
        // Only where the desktop's agents put their sockets, not any path that mentions them.
        {QStringLiteral("/run/user/1000/keyring/ssh.bak"), QStringLiteral("personnalisé")},
        {QStringLiteral("/tmp/ssh-XXXX/agent.42"), QStringLiteral("personnalisé")},
    };
    for (const auto& [socket, name] : cases)
        EXPECT_EQ(AgentStatus::agentName(socket), name) << socket.value_or(QStringLiteral("(none)")).toStdString();
}

TEST(AgentStatusTest, ListingInterpretation)
{
    struct Case {
        AgentStatus::Listing listing;
        State state;
        QStringList fingerprints;
    };
    const QString a = QStringLiteral("256 SHA256:abc ops@laptop (ED25519)");
    const QString b = QStringLiteral("3072 SHA256:def deploy (RSA)");
    const std::vector<Case> cases = {
        {{0, a + "\n\n\n" + b + "\n"}, State::keys(2), {a, b}},
        {{1, QStringLiteral("The agent has no identities.\n")}, State::empty(), {}},
        {{2, QStringLiteral("\n  Error connecting to agent: Connection refused\n")},
         State::unreachable(QStringLiteral("Error connecting to agent: Connection refused")), {}},
        {{-1, QStringLiteral("No such file or directory")}, State::unreachable(QStringLiteral("No such file or directory")), {}},
    };
    for (const Case& c : cases) {
        QStringList fingerprints{QStringLiteral("stale")};
        EXPECT_EQ(AgentStatus::interpret(c.listing, fingerprints), c.state) << c.listing.text.toStdString();
        EXPECT_EQ(fingerprints, c.fingerprints);
    }
}

TEST(AgentStatusTest, SocketComesFromSettingThenConfigurationThenEnvironment)
{
    struct Case {
        std::optional<QString> chosen;
        std::optional<QString> configured;
        std::optional<QString> inherited;
        std::optional<QString> asked;
        QString origin;
    };
    const std::vector<Case> cases = {
        {"/s/chosen", "/s/config", "/s/env", "/s/chosen", AgentStatus::originSetting()},
        {std::nullopt, "/s/config", "/s/env", "/s/config", AgentStatus::originSSHConfig()},
        {std::nullopt, std::nullopt, "/s/env", "/s/env", QStringLiteral("SSH_AUTH_SOCK")},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("SSH_AUTH_SOCK")},
    };
    for (const Case& c : cases) {
        AgentStatus::Probe probe;
        if (c.inherited)
            probe.environment.insert(QStringLiteral("SSH_AUTH_SOCK"), *c.inherited);
        probe.configuredSocket = [&c] { return c.configured; };
        std::optional<std::optional<QString>> asked;
        probe.listKeys = [&asked](const std::optional<QString>& socket) {
            asked = socket;
            return AgentStatus::Listing{1, {}};
        };
        AgentStatus status(probe);
        status.refresh(c.chosen);
        ASSERT_TRUE(spinUntil([&] { return status.state() != State::unknown(); }));
        EXPECT_EQ(*asked, c.asked);
        EXPECT_EQ(status.socketPath(), c.asked);
        EXPECT_EQ(status.origin(), c.origin);
        EXPECT_EQ(status.state(), State::empty());
    }
}

// Two refreshes overlap and the earlier one finishes last: the later socket's answer stays.
TEST(AgentStatusTest, LaterRefreshWinsOverSlowerEarlierOne)
{
    std::promise<void> releaseFirst;
    std::shared_future<void> firstReleased = releaseFirst.get_future().share();
    std::atomic<bool> firstDone{false};
    AgentStatus::Probe probe;
    probe.configuredSocket = [] { return std::optional<QString>(); };
    probe.listKeys = [&](const std::optional<QString>& socket) {
        if (socket == QStringLiteral("/s/slow")) {
            firstReleased.wait();
            firstDone = true;
            return AgentStatus::Listing{0, QStringLiteral("k1\nk2\nk3\n")};
        }
        return AgentStatus::Listing{1, QStringLiteral("The agent has no identities.")};
    };
    AgentStatus status(probe);
    status.refresh(QStringLiteral("/s/slow"));
    status.refresh(QStringLiteral("/s/fast"));
    ASSERT_TRUE(spinUntil([&] { return status.state() == State::empty(); }));

    releaseFirst.set_value();
    settle();
    ASSERT_TRUE(firstDone.load());
    EXPECT_EQ(status.state(), State::empty());
    EXPECT_TRUE(status.fingerprints().isEmpty());
    EXPECT_EQ(status.socketPath(), QStringLiteral("/s/fast"));
}

// The configuration lookup of an earlier refresh that ends late does not move origin or socket.
TEST(AgentStatusTest, LateConfigurationAnswerOfEarlierRefreshIsDropped)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> lookedUp{false};
    AgentStatus::Probe probe;
    probe.configuredSocket = [&] {
        released.wait();
        lookedUp = true;
        return std::optional<QString>(QStringLiteral("/s/config"));
    };
    probe.listKeys = [](const std::optional<QString>&) { return AgentStatus::Listing{0, QStringLiteral("k\n")}; };
    AgentStatus status(probe);
    status.refresh(std::nullopt);
    status.refresh(QStringLiteral("/s/chosen"));
    ASSERT_TRUE(spinUntil([&] { return status.state() == State::keys(1); }));
    release.set_value();
    settle();
    ASSERT_TRUE(lookedUp.load());
    EXPECT_EQ(status.socketPath(), QStringLiteral("/s/chosen"));
    EXPECT_EQ(status.origin(), AgentStatus::originSetting());
}
