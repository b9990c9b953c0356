// The agent status against a real ssh-agent: with no key, with two keys, and a socket nobody
// listens on.
#include "launch/AgentStatus.h"
#include "peers/SshAgentPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kol;
using State = AgentStatus::State;

namespace {

bool spinUntil(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(60000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

using test::SshAgentPeer;

State probed(AgentStatus& status, const QString& socket)
{
    status.refresh(socket);
    spinUntil([&] { return status.state() != State::unknown(); });
    return status.state();
}

} // namespace

TEST(AgentStatusE2ETest, EmptyAgentThenTwoKeys)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString socket = dir.filePath(QStringLiteral("agent.sock"));
    SshAgentPeer agent(socket);
    ASSERT_TRUE(agent.ready());

    AgentStatus empty;
    EXPECT_EQ(probed(empty, socket), State::empty());
    EXPECT_EQ(empty.origin(), AgentStatus::originSetting());
    EXPECT_EQ(empty.summary(), QStringLiteral("Agent SSH (personnalisé) : aucune clé chargée"));

    for (const char* name : {"one", "two"})
        ASSERT_TRUE(agent.addNewKey(dir.path(), QString::fromLatin1(name)));
    AgentStatus loaded;
    EXPECT_EQ(probed(loaded, socket), State::keys(2));
    ASSERT_EQ(loaded.fingerprints().size(), 2);
    EXPECT_TRUE(loaded.fingerprints()[0].contains(QLatin1String("SHA256:")));
    EXPECT_TRUE(loaded.fingerprints()[0].endsWith(QLatin1String("one (ED25519)")));
    EXPECT_TRUE(loaded.fingerprints()[1].endsWith(QLatin1String("two (ED25519)")));
    EXPECT_EQ(loaded.summary(), QStringLiteral("Agent SSH (personnalisé) : 2 clés"));
}

TEST(AgentStatusE2ETest, DeadAndMissingSocketsAreUnreachable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A socket file left behind by an agent that is gone: connecting to it is refused.
    const QString dead = dir.filePath(QStringLiteral("dead.sock"));
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(dead);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    for (const QString& socket : {dead, dir.filePath(QStringLiteral("missing.sock"))}) {
        AgentStatus status;
        const State state = probed(status, socket);
        ASSERT_EQ(state.kind, State::Kind::unreachable) << socket.toStdString();
        EXPECT_TRUE(state.message.contains(QLatin1String("agent"))) << state.message.toStdString();
        EXPECT_EQ(state.message, state.message.trimmed());
        EXPECT_TRUE(status.fingerprints().isEmpty());
        EXPECT_EQ(status.summary(), QStringLiteral("Agent SSH (personnalisé) : injoignable"));
    }
}

// Nothing chosen, nothing in the (empty) ssh configuration, no inherited variable.
TEST(AgentStatusE2ETest, NoAgentAnywhere)
{
    const QByteArray saved = qgetenv("SSH_AUTH_SOCK");
    qunsetenv("SSH_AUTH_SOCK");
    AgentStatus status;
    status.refresh(std::nullopt);
    spinUntil([&] { return status.state() != State::unknown(); });
    if (!saved.isNull())
        qputenv("SSH_AUTH_SOCK", saved);
    EXPECT_EQ(status.state().kind, State::Kind::unreachable);
    EXPECT_EQ(status.socketPath(), std::nullopt);
    EXPECT_EQ(status.origin(), QStringLiteral("SSH_AUTH_SOCK"));
    EXPECT_EQ(status.summary(), QStringLiteral("Agent SSH : injoignable"));
}
