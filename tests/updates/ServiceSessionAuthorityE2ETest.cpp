// The update service's session trusts a self-hosted service's private authority (made by
// server/make-certificates) from the file KOL_SERVICE_CA names, as the relay's connections do: the
// authority is made afresh by the test, so without the file the service is refused.
#include "HttpServer.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"

#include "peers/CheckoutPaths.h"
#include "platform/Process.h"
#include "updates/ServiceSession.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace kol;

TEST(ServiceSessionAuthorityE2ETest, TheServicesAuthorityIsTrustedFromItsFile)
{
    // Declared first so that it is destroyed last: the certificates and the relay's database lie
    // in this folder while the server and the store still exist.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString tls = folder.filePath(QStringLiteral("tls"));
    ProcessRequest make;
    make.program = (kol::test::sourceDir() + QStringLiteral("/server/make-certificates")).toStdString();
    make.arguments = {tls.toStdString(), "localhost", "127.0.0.1"};
    make.mergeStderr = true;
    make.timeoutMs = 60'000;
    const ProcessResult made = runProcess(make);
    // Standard error is merged into the output above, so a failing script shows its own message
    // here, and the test ends before a server is built on missing certificates.
    ASSERT_EQ(made.exitCode, 0) << made.out;

    auto store = std::make_shared<relay::SqliteRelayStore>(folder.filePath(QStringLiteral("relay.sqlite3")).toStdString(), 1);
    relay::ServerOptions options;
    // Port 0 lets the system pick a free port; listen() returns the one chosen, which the URL
    // below needs.
    options.port = 0;
    options.ioThreads = 1;
    options.workers = 1;
    options.certificateFile = (tls + QStringLiteral("/server.crt")).toStdString();
    options.keyFile = (tls + QStringLiteral("/server.key")).toStdString();
    relay::HttpServer server(options, relay::makeRouter(store, relay::systemClock), [](const std::string&) {});
    const int port = server.listen();
    std::thread runner([&] { server.run(); });

    // The environment is set before each session is built, and each pass has a new session, so the
    // refused pass leaves nothing behind for the trusted one.
    for (const bool givenTheFile : {false, true}) {
        SCOPED_TRACE(givenTheFile ? "with the authority's file" : "without it");
        if (givenTheFile)
            qputenv("KOL_SERVICE_CA", (tls + QStringLiteral("/ca.crt")).toLocal8Bit());
        else
            qunsetenv("KOL_SERVICE_CA");
        ServiceSession session;
        ServiceRequest request;
        request.url = QUrl(QStringLiteral("https://127.0.0.1:%1/healthz").arg(port));
        // No HTTP answer has status 0, so it survives only when send() throws before the
        // assignment; another kind of exception would still fail the test.
        int status = 0;
        try {
            status = session.send(request, 64 * 1024).status;
        } catch (const ServiceNetworkError&) {
        }
        EXPECT_EQ(status, givenTheFile ? 200 : 0);
    }
    // The variable belongs to the whole process and would reach later tests.
    qunsetenv("KOL_SERVICE_CA");
    server.stop();
    // run() uses the server by reference, so its thread has to end before the server is destroyed;
    // a thread still joinable at its destruction would also terminate the process.
    runner.join();
}
