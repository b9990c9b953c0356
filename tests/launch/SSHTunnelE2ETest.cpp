// The ad-hoc tunnel through a real OpenSSH server to a web server on loopback: it opens and
// carries a request; a gateway that refuses the connection, or whose key cannot be checked, gives
// the user's message; a gateway that only offers ssh-rsa is remembered and relaunched.
#include "launch/SSHLegacyStore.h"
#include "launch/SSHTunnel.h"
#include "peers/SshdFixture.h"
#include "peers/TestPorts.h"
#include "platform/Process.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kol;

namespace {

// python3's web server serving one folder on 127.0.0.1, ended with the test.
class WebServer {
public:
    // The page is on disk before python starts, and the port is known as soon as the constructor
    // returns. Nothing answers on it until ready() says so.
    WebServer()
    {
        QFile page(dir_.filePath(QStringLiteral("page.txt")));
        if (page.open(QIODevice::WriteOnly))
            page.write("through the tunnel\n");
        // Closing flushes the line to disk, so the server never serves a page that is still in
        // QFile's buffer.
        page.close();
        port_ = test::freeLoopbackPort();
        SpawnOptions options;
        options.program = "/usr/bin/python3";
        options.arguments = {"-m", "http.server", "--bind", "127.0.0.1", "--directory", dir_.path().toStdString(),
                             std::to_string(port_)};
        // http.server logs its requests on stderr; merged, both streams share the one pipe held by
        // child_.
        options.mergeStderr = true;
        // Its output stays open and unread: it would stop on a closed pipe, and its few log
        // lines fit in the pipe.
        child_ = spawnProcess(options);
    }
    ~WebServer()
    {
        // The server ends first and its pipes are closed after, so it cannot hit a closed pipe
        // while it is still logging.
        terminateProcess(child_.pid, 2000);
        ::close(child_.stdoutFd);
        ::close(child_.stdinFd);
    }
    // Python needs a moment to start, so a test asserts this before it sends anything to port().
    // It gives up after 30 seconds.
    bool ready() const { return test::waitForListener(port_, 30000); }
    int port() const { return port_; }

private:
    QTemporaryDir dir_;
    int port_ = -1;
    SpawnedProcess child_;
};

// A plain HTTP/1.0 GET on 127.0.0.1:port; the whole answer.
std::string httpGet(int port, const std::string& path)
{
    // Every failure here ends in an empty or partial answer rather than an error, so the callers
    // simply search the returned text.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    // A tunnel that accepts the connection but carries nothing would block read() for good; after
    // 30 silent seconds it returns -1 and the loop ends.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        // A short write counts as a failure: half a request would leave the server waiting for the
        // rest.
        if (::write(fd, request.data(), request.size()) == ssize_t(request.size())) {
            char buffer[4096];
            ssize_t n;
            // With HTTP/1.0 the server closes the connection after its answer, so a read of 0
            // marks the end and no length header has to be parsed.
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                answer.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return answer;
}

// The fixture's client options without its port (the gateway text carries it), at the given level.
QStringList clientOptions(const test::SshdFixture& server, const QString& logLevel = QStringLiteral("ERROR"))
{
    QStringList options = server.clientOptions();
    // The flag and its value are two separate items, hence the removal of two. This relies on the
    // fixture's list holding "-p".
    const qsizetype port = options.indexOf(QStringLiteral("-p"));
    options.remove(port, 2);
    // The replacement works inside the items, so "LogLevel=ERROR" becomes for example
    // "LogLevel=INFO" while the "-o" before it stays.
    options.replaceInStrings(QStringLiteral("LogLevel=ERROR"), QStringLiteral("LogLevel=") + logLevel);
    return options;
}

// Builds the text a user would type, destination then ":port", which SSHTunnel splits again into
// "-p" and the destination.
QString gateway(const test::SshdFixture& server)
{
    return server.destination() + QLatin1Char(':') + QString::number(server.port());
}

// Nothing is written to disk. The supported names come from the installed ssh, because here a real
// ssh has to accept the options the store gives.
std::unique_ptr<SSHLegacyStore> memoryStore()
{
    return std::make_unique<SSHLegacyStore>(std::nullopt, std::nullopt, SSHLegacyAlgorithms::Supported::system());
}

} // namespace

TEST(SSHTunnelE2ETest, ForwardsToWebServerBehindGateway)
{
    // Locals are destroyed in reverse order: the tunnel goes first, then the store it was given by
    // reference, the web server and last the gateway.
    test::SshdFixture server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    WebServer web;
    ASSERT_TRUE(web.ready());
    auto store = memoryStore();

    auto tunnel = SSHTunnel::open(gateway(server), QStringLiteral("127.0.0.1"), web.port(), currentEnvironmentMap(),
                                  clientOptions(server), *store);
    ASSERT_TRUE(tunnel);
    EXPECT_TRUE(tunnel->isRunning());
    // Were the two ports equal, the request below could reach the web server directly and prove
    // nothing about the tunnel.
    EXPECT_NE(tunnel->localPort(), web.port());
    const std::string answer = httpGet(tunnel->localPort(), "/page.txt");
    // The spaces tie the match to the status line, as in "HTTP/1.0 200 OK", and not to digits
    // elsewhere in the answer.
    EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
    EXPECT_NE(answer.find("through the tunnel"), std::string::npos) << answer;

    // Closing ends ssh, and the port no longer forwards.
    const int port = tunnel->localPort();
    tunnel->close();
    // ssh may still be running when close() returns, so its end is awaited for up to 600 times 50
    // ms, or 30 seconds.
    for (int i = 0; i < 600 && tunnel->isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(tunnel->isRunning());
    EXPECT_FALSE(SSHTunnel::isListening(port, 1000));
}

TEST(SSHTunnelE2ETest, RefusedGatewayExplainsWhy)
{
    // Nothing listens on this port, so the kernel refuses the connection at once.
    const int closedPort = test::freeLoopbackPort();
    auto store = memoryStore();
    try {
        // "-F /dev/null" keeps the machine's own ssh configuration out of the result. Port 80 of
        // the target is never reached.
        SSHTunnel::open(QStringLiteral("127.0.0.1:%1").arg(closedPort), QStringLiteral("127.0.0.1"), 80,
                        currentEnvironmentMap(), {"-F", "/dev/null", "-o", "ConnectTimeout=15"}, *store);
        // FAIL() returns from the test, so this line is reached only when open() did not throw.
        FAIL() << "opened";
    } catch (const SSHTunnelError& error) {
        // ssh gave up by itself, which is reported apart from a tunnel that never answers in time.
        EXPECT_EQ(error.kind(), SSHTunnelError::Kind::exited);
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Le tunnel SSH s'est arrêté : ")));
        EXPECT_TRUE(error.message().contains(QLatin1String("Connection refused"))) << error.message().toStdString();
    }
}

TEST(SSHTunnelE2ETest, UnknownGatewayKeyGivesTheHint)
{
    test::SshdFixture server;
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    auto store = memoryStore();
    QStringList options = clientOptions(server);
    // The pattern covers the whole value, whatever path the fixture put there. With an empty file
    // the key is unknown, and the tunnel's BatchMode=yes leaves ssh no way to ask about it.
    options.replaceInStrings(QRegularExpression(QStringLiteral("^UserKnownHostsFile=.*")),
                             QStringLiteral("UserKnownHostsFile=/dev/null"));
    try {
        SSHTunnel::open(gateway(server), QStringLiteral("127.0.0.1"), 80, currentEnvironmentMap(), options, *store);
        FAIL() << "opened";
    } catch (const SSHTunnelError& error) {
        EXPECT_EQ(error.kind(), SSHTunnelError::Kind::exited);
        // text() carries what ssh printed, while message() is the French text for the user with
        // the hint on a line of its own.
        EXPECT_TRUE(error.text().contains(QLatin1String("Host key verification failed"))) << error.text().toStdString();
        EXPECT_TRUE(error.message().contains(QStringLiteral("\nLa clé de ce serveur n'est pas encore connue")))
            << error.message().toStdString();
    }
}

TEST(SSHTunnelE2ETest, RSAOnlyGatewayIsRememberedAndRelaunched)
{
    test::SshdFixture server;
    ASSERT_TRUE(server.start(test::SshdFixture::Options::rsaOnly())) << server.error().toStdString();
    WebServer web;
    ASSERT_TRUE(web.ready());
    auto store = memoryStore();

    // ssh's refusal is an INFO-level message.
    auto tunnel = SSHTunnel::open(gateway(server), QStringLiteral("127.0.0.1"), web.port(), currentEnvironmentMap(),
                                  clientOptions(server, QStringLiteral("INFO")), *store);
    ASSERT_TRUE(tunnel);
    // The entry is filed under the host and port of the gateway, not those of the web server. Its
    // presence shows that a first run was refused before the one that opened.
    const auto entry = store->entry(server.host(), server.port());
    ASSERT_TRUE(entry.has_value());
    // One refused host key type yields two options: the server's key and the user's own key must
    // both be allowed to sign with ssh-rsa.
    EXPECT_EQ(store->options(server.host(), server.port()),
              (QStringList{"-o", "HostKeyAlgorithms=+ssh-rsa", "-o", "PubkeyAcceptedAlgorithms=+ssh-rsa"}));
    EXPECT_NE(httpGet(tunnel->localPort(), "/page.txt").find("through the tunnel"), std::string::npos);
}
