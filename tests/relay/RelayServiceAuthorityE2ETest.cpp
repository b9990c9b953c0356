// The private authority a self-hosted relay is given by server/make-certificates, as the
// application trusts it: from the file KOL_SERVICE_CA names, for the relay's own connections, and
// for the names and addresses it was made for only. The authority is made afresh by the test, so
// the system's store cannot hold it: without the file the relay is refused.
#include "HttpServer.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"

#include "peers/CheckoutPaths.h"
#include "platform/Process.h"
#include "relay/RelayTransport.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace kol;
using namespace kol::relay;

namespace {

// A relay node over TLS on `address` (a loopback one), serving /healthz among its routes.
class TlsNode {
public:
    TlsNode(const std::string& address, const QString& certificate, const QString& key, const QString& storeFile)
        : store_(std::make_shared<SqliteRelayStore>(storeFile.toStdString(), 1))
    {
        ServerOptions options;
        options.address = address;
        options.port = 0;
        options.ioThreads = 1;
        options.workers = 1;
        options.certificateFile = certificate.toStdString();
        options.keyFile = key.toStdString();
        server_ = std::make_unique<HttpServer>(options, makeRouter(store_, systemClock), [](const std::string&) {});
        port_ = server_->listen();
        thread_ = std::thread([this] { server_->run(); });
    }
    ~TlsNode()
    {
        server_->stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    std::shared_ptr<SqliteRelayStore> store_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
    int port_ = 0;
};

ProcessResult run(const std::string& program, std::vector<std::string> arguments)
{
    ProcessRequest request;
    request.program = program;
    request.arguments = std::move(arguments);
    request.mergeStderr = true;
    request.timeoutMs = 60'000;
    return runProcess(request);
}

// The status of GET /healthz through a transport made now (it reads KOL_SERVICE_CA when made);
// 0 when the connection was refused.
int healthThroughTheTransport(const QString& host, int port)
{
    RelayTransport transport;
    RelayRequest request;
    request.url = QUrl(QStringLiteral("https://%1:%2/healthz").arg(host).arg(port));
    request.timeoutMs = 20'000;
    try {
        return transport.send(request, std::nullopt, 64 * 1024).status;
    } catch (const RelayError&) {
        return 0;
    }
}

} // namespace

TEST(RelayServiceAuthorityE2ETest, TheRelaysAuthorityIsTrustedFromItsFileForItsOwnNamesOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tls = folder.filePath(QStringLiteral("data/tls"));
    const QString apart = folder.filePath(QStringLiteral("authority"));
    const ProcessResult made = run((kol::test::sourceDir() + QStringLiteral("/server/make-certificates")).toStdString(),
                                   {"--ca-key", apart.toStdString(), tls.toStdString(), "localhost", "127.0.0.1", "::1"});
    ASSERT_EQ(made.exitCode, 0) << made.out;
    // The data's folder holds the certificates and the server's key, never the authority's.
    EXPECT_EQ(QDir(tls).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("ca.crt"), QStringLiteral("server.crt"), QStringLiteral("server.key")}));
    // With the key kept apart, the authority signs a certificate for an address the relay was
    // not made for.
    const std::string other = folder.filePath(QStringLiteral("other")).toStdString();
    const ProcessResult request = run("/usr/bin/openssl", {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                                           "-nodes", "-subj", "/CN=127.0.0.2", "-keyout", other + ".key",
                                                           "-out", other + ".csr"});
    ASSERT_EQ(request.exitCode, 0) << request.out;
    {
        QFile extensions(QString::fromStdString(other + ".ext"));
        ASSERT_TRUE(extensions.open(QIODevice::WriteOnly));
        extensions.write("subjectAltName=IP:127.0.0.2\nextendedKeyUsage=serverAuth\nbasicConstraints=critical,CA:FALSE\n");
    }
    const ProcessResult signedOther = run("/usr/bin/openssl",
                                          {"x509", "-req", "-in", other + ".csr", "-CA", (apart + QStringLiteral("/ca.crt")).toStdString(),
                                           "-CAkey", (apart + QStringLiteral("/ca.key")).toStdString(), "-CAcreateserial", "-CAserial",
                                           other + ".srl", "-days", "2", "-extfile", other + ".ext", "-out", other + ".crt"});
    ASSERT_EQ(signedOther.exitCode, 0) << signedOther.out;

    TlsNode relay("127.0.0.1", tls + QStringLiteral("/server.crt"), tls + QStringLiteral("/server.key"),
                  folder.filePath(QStringLiteral("relay.sqlite3")));
    TlsNode impostor("127.0.0.2", QString::fromStdString(other + ".crt"), QString::fromStdString(other + ".key"),
                     folder.filePath(QStringLiteral("impostor.sqlite3")));
    struct Case {
        const char* what;
        bool givenTheFile;
        const char* host;
        int port;
        int status;  // 0: refused
    };
    const Case cases[] = {
        {"the relay, without the authority's file", false, "127.0.0.1", relay.port(), 0},
        {"the relay, with it", true, "127.0.0.1", relay.port(), 200},
        {"the relay by its name, with it", true, "localhost", relay.port(), 200},
        {"another address the authority signed for, with it", true, "127.0.0.2", impostor.port(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.givenTheFile)
            qputenv("KOL_SERVICE_CA", (tls + QStringLiteral("/ca.crt")).toLocal8Bit());
        else
            qunsetenv("KOL_SERVICE_CA");
        EXPECT_EQ(healthThroughTheTransport(QString::fromLatin1(c.host), c.port), c.status);
    }
    qunsetenv("KOL_SERVICE_CA");
}
