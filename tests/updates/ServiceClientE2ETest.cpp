// The maker-service client against real peers on loopback: nginx for replies and redirects, the
// scriptable HTTPS server for the request's exact shape and for slow or unusual replies, an
// openssl server that offers only TLS 1.1, and a computer without any network. Also the install
// counter, which rides on the client.
#include "updates/InstallCounter.h"
#include "updates/ServiceClient.h"

#include "peers/FakeHttpServer.h"
#include "peers/NginxFixture.h"
#include "peers/PeerLaunch.h"
#include "peers/TestPorts.h"
#include "platform/AppInfo.h"
#include "platform/Cancelled.h"
#include "platform/NetworkError.h"
#include "platform/SettingsStore.h"
#include "support/ErrorOf.h"
#include "support/WithoutNetwork.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

using namespace kol;
using namespace kol::test;

namespace kol {
// GoogleTest finds this by argument-dependent lookup, which is why it stands in the error's own
// namespace and not in the anonymous one below. A failed comparison then prints the kind's number
// and the detail.
void PrintTo(const ServiceClientError& error, std::ostream* out)
{
    *out << int(error.kind()) << " " << error.detail().toStdString();
}
} // namespace kol

namespace {

using K = ServiceClientError::Kind;

// The self-signed certificate that the HTTPS servers of these tests present and that their clients
// are told to accept. Sharing one object keeps both sides in agreement and makes the key pair once
// per test program.
struct Certificate {
    // Has to be declared before files: members are initialised in this order, and the constructor
    // writes the certificate into this folder.
    QTemporaryDir folder;
    TlsFiles files;
    Certificate() : files(makeSelfSignedCertificate(folder.path(), QStringLiteral("service"))) {}
    static Certificate& shared()
    {
        static Certificate* made = new Certificate;
        return *made;
    }
    // Session options that accept the shared certificate as an extra one. idleMs is how long a
    // silent server is waited for.
    ServiceSession::Options trusted(int idleMs = 15'000) const
    {
        ServiceSession::Options options;
        options.extraCertificates = QSslCertificate::fromPath(files.certificate);
        options.idleMs = idleMs;
        return options;
    }
};

ServiceClient client(const QString& base, int idleMs = 15'000)
{
    return ServiceClient{QUrl(base), ServiceClient::makeSession(Certificate::shared().trusted(idleMs))};
}

// nginx with the replies of the maker service's install endpoint under several bases.
class ServiceNginx {
public:
    ServiceNginx()
    {
        // The certificate and the directives are given to nginx before it starts.
        nginx.useCertificate(Certificate::shared().files.certificate, Certificate::shared().files.key);
        nginx.setServerDirectives(QStringLiteral(R"(
    merge_slashes off;
    location = /ok/api/v1/install { return 200 ''; }
    location = /busy/api/v1/install { default_type application/json; return 500 '{"error":"busy"}'; }
    location = /html/api/v1/install { default_type text/html; return 500 '<html><body>Erreur</body></html>'; }
    location = /numeric/api/v1/install { default_type application/json; return 404 '{"error":42}'; }
    location = /elsewhere/api/v1/install { return 307 https://localhost:$server_port/ok/api/v1/install; }
    location = /plain/api/v1/install { return 302 http://127.0.0.1:$server_port/ok/api/v1/install; }
    location = /echo { default_type text/plain; return 200 '$http_authorization|$request_method'; }
    location = /to-localhost { return 301 https://localhost:$server_port/echo; }
    location = /to-same-host { return 301 https://127.0.0.1:$server_port/echo; }
    location = /shouted { return 301 HTTPS://127.0.0.1:$server_port/echo; }
    location = /relative { return 302 /echo; }
    location = /loop { return 302 https://127.0.0.1:$server_port/loop; }
)"));
        // ASSERT_TRUE can't be used in a constructor, so the outcome is kept for the test to check
        // before it sends anything.
        started = nginx.start(true);
    }
    QString base(const QString& path) const { return nginx.baseURL() + path; }
    NginxFixture nginx;
    bool started = false;
};

// An empty authorization adds no header at all, rather than an Authorization header without a
// value.
ServiceRequest get(const QString& url, const QByteArray& authorization = {})
{
    ServiceRequest request;
    request.url = QUrl(url);
    if (!authorization.isEmpty())
        request.headers = {{"Authorization", authorization}};
    return request;
}

} // namespace

TEST(ServiceClientE2ETest, PostAnswersWithTheBodyOrTheServersCode)
{
    ServiceNginx server;
    ASSERT_TRUE(server.started) << server.nginx.error().toStdString() << server.nginx.errorLog().toStdString();
    const std::map<QString, QString> fields{{"version", "1.0"}};
    const QString path = QStringLiteral("api/v1/install");

    EXPECT_EQ(client(server.base("/ok")).post(path, fields), QByteArray());
    // One slash between the base and the path, with or without a trailing slash (nginx keeps
    // doubled slashes here, so a doubled one would miss the location).
    EXPECT_EQ(client(server.base("/ok/")).post(path, fields), QByteArray());

    // The server's own code is taken when the JSON member "error" is a string, as with "busy". An
    // HTML page or the number 42 falls back to "http_" and the status. /missing matches no
    // location, so nginx itself answers 404.
    const struct {
        QString base;
        ServiceClientError expected;
    } failures[] = {
        {"/busy", ServiceClientError::server("busy")},
        {"/html", ServiceClientError::server("http_500")},
        {"/numeric", ServiceClientError::server("http_404")},
        {"/missing", ServiceClientError::server("http_404")},
        // A redirect to plain http is not followed: the 3xx is the answer.
        {"/plain", ServiceClientError::server("http_302")},
    };
    for (const auto& c : failures)
        EXPECT_EQ(errorOf<ServiceClientError>([&] { client(server.base(c.base)).post(path, fields); }), c.expected)
            << c.base.toStdString();

    // A 307 to another https host is followed, POST and all.
    EXPECT_EQ(client(server.base("/elsewhere")).post(path, fields), QByteArray());
}

// Each case sends the same token, and the body from /echo shows what was left of it after the
// redirect: "|GET" means that the header was dropped, "Bearer secret-token|GET" that it was kept.
TEST(ServiceClientE2ETest, RedirectsGoOnlyToHttpsAndCredentialsStayWithTheirHost)
{
    ServiceNginx server;
    ASSERT_TRUE(server.started) << server.nginx.error().toStdString();
    ServiceSession session(Certificate::shared().trusted());
    const QByteArray token = "Bearer secret-token";
    const struct {
        const char* path;
        int status;
        QByteArray body;
    } cases[] = {
        {"/to-localhost", 200, "|GET"},             // another host: followed without Authorization
        {"/to-same-host", 200, token + "|GET"},     // the same host keeps it
        {"/relative", 200, token + "|GET"},         // resolved against the https address
        {"/shouted", 301, {}},                      // the scheme as written is not "https"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ServiceReply reply = session.send(get(server.base(c.path), token), 4096);
        EXPECT_EQ(reply.status, c.status);
        // A redirect that isn't followed carries nginx's own page as its body, which is not
        // compared.
        if (c.status == 200) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
    // /loop redirects to itself, so the session has to give up by its own count. That ends in an
    // exception, unlike the unfollowed 301 above, which comes back as a normal reply.
    const auto loop = errorOf<ServiceNetworkError>([&] { session.send(get(server.base("/loop")), 4096); });
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->code(), URLError::httpTooManyRedirects);
}

TEST(ServiceClientE2ETest, TheReportIsOneJsonMemberWithTheVersion)
{
    FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse{}; }, Certificate::shared().files);
    // The base has a path and a final slash of its own; "/root/" and the endpoint must join to
    // "/root/api/v1/install", with a single slash between them.
    client(server.baseUrl() + "/root/").reportInstall();
    // Stops the test here when nothing arrived, since first() must not be called on an empty list.
    ASSERT_EQ(server.requests().size(), 1);
    const FakeHttpRequest request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/root/api/v1/install");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Kolvenmark/" + AppInfo::version().toUtf8());
    EXPECT_EQ(request.header("Cookie"), QByteArray());
    EXPECT_EQ(request.header("Authorization"), QByteArray());
    // Compared as parsed JSON, so spacing doesn't matter, but an additional member in the report
    // would fail the test.
    EXPECT_EQ(nlohmann::json::parse(request.body.toStdString()),
              nlohmann::json({{"version", AppInfo::version().toStdString()}}));
}

TEST(ServiceClientE2ETest, UnusualRepliesAndSilentServers)
{
    // The first part of the path picks the reply: each case puts it in the base address, and the
    // client appends the endpoint to it. A path that matches no branch gets the default response.
    FakeHttpServer server(
        [](const FakeHttpRequest& request) {
            FakeHttpResponse response;
            const QByteArray path = request.path();
            if (path.startsWith("/unavailable")) {
                response.status = 503;
                response.body = "<html><body>Maintenance</body></html>";
            } else if (path.startsWith("/busy")) {
                response.status = 500;
                response.body = R"({"error":"busy"})";
            } else if (path.startsWith("/numeric")) {
                response.status = 500;
                response.body = R"({"error":7})";
            } else if (path.startsWith("/created")) {
                response.status = 201;
            } else if (path.startsWith("/chunked")) {
                // With no length announced, the client has to find the end of the body by itself;
                // the test then expects the 5000 bytes complete.
                response.announceLength = false;
                response.body = QByteArray(5000, 'c');
            } else if (path.startsWith("/stall")) {
                // Five seconds of silence against the client's idle limit of one second, so the
                // request expires well before the reply.
                response.delayMs = 5000;
            }
            return response;
        },
        Certificate::shared().files);
    const QString path = QStringLiteral("api/v1/install");
    const struct {
        const char* base;
        // Without a value, the case is a success and its body is checked instead.
        std::optional<ServiceClientError> expected;
    } cases[] = {
        {"/unavailable", ServiceClientError::server("http_503")},
        {"/busy", ServiceClientError::server("busy")},
        {"/numeric", ServiceClientError::server("http_500")},
        {"/created", ServiceClientError::server("http_201")},  // only 200 is a success
        {"/chunked", std::nullopt},
        {"/stall", ServiceClientError::offline("La requête a expiré.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const ServiceClient idleOneSecond = client(server.baseUrl() + c.base, 1000);
        if (c.expected)
            EXPECT_EQ(errorOf<ServiceClientError>([&] { idleOneSecond.post(path, {}); }), *c.expected);
        else
            EXPECT_EQ(idleOneSecond.post(path, {}), QByteArray(5000, 'c'));
    }
}

TEST(ServiceClientE2ETest, NothingIsSentWithoutAnHttpsBase)
{
    FakeHttpServer server([](const FakeHttpRequest&) { return FakeHttpResponse{}; });  // plain http
    const auto session = ServiceClient::makeSession(Certificate::shared().trusted());
    // No address at all, an http one and an ftp one. The last two point at a server that is really
    // listening, so its empty request list shows that the refusal comes before anything is sent.
    const ServiceClient cases[] = {
        {std::nullopt, session},
        {QUrl(server.baseUrl()), session},
        {QUrl(server.baseUrl().replace("http:", "ftp:")), session},
    };
    for (const ServiceClient& c : cases)
        EXPECT_EQ(errorOf<ServiceClientError>([&] { c.reportInstall(); }), ServiceClientError(K::notConfigured));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST(ServiceClientE2ETest, ATls11OnlyServerIsRefused)
{
    const Certificate& certificate = Certificate::shared();
    int pid = -1;
    int port = 0;
    QString error;
    // A port that was free when asked for can be taken before openssl listens on it. A negative
    // pid therefore leads to another try with a new port, five at most, while 0 ends the test at
    // once with the error text.
    for (int attempt = 0; attempt < 5 && pid <= 0; ++attempt) {
        port = freeLoopbackPort();
        SpawnOptions spawn;
        spawn.program = "/usr/bin/openssl";
        // OpenSSL refuses TLS 1.1 above security level 0, so the level is lowered here and in the
        // probe below; otherwise the handshake would fail for a reason that has nothing to do with
        // the client. -www makes the server answer HTTP requests with a status page.
        spawn.arguments = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-tls1_1",
                           "-cipher", "DEFAULT@SECLEVEL=0", "-cert", certificate.files.certificate.toStdString(),
                           "-key", certificate.files.key.toStdString(), "-www", "-quiet"};
        spawn.mergeStderr = true;
        pid = startListening(spawn, port, error);
        ASSERT_NE(pid, 0) << error.toStdString();
    }
    ASSERT_GT(pid, 0);
    // The server does answer a client that accepts TLS 1.1, so the refusal below is ours.
    ProcessRequest probe;
    probe.program = "/usr/bin/openssl";
    probe.arguments = {"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-tls1_1", "-cipher",
                       "DEFAULT@SECLEVEL=0"};
    // Puts openssl's error messages into the same text, so that a failed probe shows them.
    probe.mergeStderr = true;
    probe.timeoutMs = 20'000;
    const ProcessResult reached = runProcess(probe);
    EXPECT_NE(reached.out.find("TLSv1.1"), std::string::npos) << reached.out;

    const ServiceClient tls11 = client(QStringLiteral("https://127.0.0.1:%1").arg(port));
    // A failed handshake is reported with the offline kind, and the detail tells it apart from a
    // missing network.
    EXPECT_EQ(errorOf<ServiceClientError>([&] { tls11.reportInstall(); }),
              ServiceClientError::offline(NetworkError::description(URLError::secureConnectionFailed)));
    // Since the server started, the checks have been EXPECTs, which let the test go on after a
    // failure. An ASSERT among them would return early and leave openssl running.
    terminateProcess(pid, 2000);
}

// Run by the next test inside a network namespace where nothing, not even loopback, is up.
TEST(ServiceClientE2ETest, DISABLED_WithoutAnyNetworkTheReportFailsOfflineAndStaysDue)
{
    QTemporaryDir folder;
    SettingsStore defaults(folder.filePath("settings.conf"));
    // The address is https so that the report gets past the check of the base and fails at the
    // connection. No extra certificate is needed, as no handshake is reached.
    const ServiceClient offline{QUrl("https://127.0.0.1:9/"), ServiceClient::makeSession()};
    EXPECT_EQ(errorOf<ServiceClientError>([&] { offline.reportInstall(); }),
              ServiceClientError::offline("La connexion Internet semble être hors ligne."));
    EXPECT_FALSE(InstallCounter::reportFirstLaunch(defaults, offline));
    // A report that failed leaves no mark in the settings, so the next launch tries again.
    EXPECT_FALSE(defaults.contains(InstallCounter::sentKey));
}

TEST(ServiceClientE2ETest, AComputerWithoutNetworkIsOffline)
{
    // The name is given without its DISABLED_ prefix. It is a plain string, so renaming the test
    // above means changing it here too.
    const auto run = runWithoutNetwork("ServiceClientE2ETest", "WithoutAnyNetworkTheReportFailsOfflineAndStaysDue");
    // No result means that the namespace couldn't be made, which says nothing about the client:
    // the test is skipped, not failed.
    if (!run)
        GTEST_SKIP() << "no network namespace can be made here";
    EXPECT_TRUE(run->passed) << run->output.toStdString();
}

TEST(ServiceClientE2ETest, TheInstallReportIsSentUntilOneIsAccepted)
{
    int status = 500;
    // Guards status, which the server's handler reads while the test body changes it. Both
    // variables are declared before the server, so they outlive the handler that refers to them.
    std::mutex lock;
    FakeHttpServer server(
        [&](const FakeHttpRequest&) {
            std::lock_guard guard(lock);
            FakeHttpResponse response;
            response.status = status;
            response.body = "anything";
            return response;
        },
        Certificate::shared().files);
    QTemporaryDir folder;
    SettingsStore defaults(folder.filePath("settings.conf"));
    const ServiceClient counter = client(server.baseUrl());

    // Refused: not delivered, still due.
    EXPECT_FALSE(InstallCounter::reportFirstLaunch(defaults, counter));
    EXPECT_FALSE(defaults.contains(InstallCounter::sentKey));
    EXPECT_EQ(server.requests().size(), 1);

    // Accepted, whatever the body: remembered, and never sent again.
    {
        std::lock_guard guard(lock);
        status = 200;
    }
    EXPECT_TRUE(InstallCounter::reportFirstLaunch(defaults, counter));
    EXPECT_EQ(defaults.storedBool(InstallCounter::sentKey), true);
    // False here means that nothing was sent, not that a report failed. The count below stays at
    // 2: the refused report and the accepted one.
    EXPECT_FALSE(InstallCounter::reportFirstLaunch(defaults, counter));
    EXPECT_EQ(server.requests().size(), 2);

    // No base, or an http one: nothing sent, nothing stored.
    QTemporaryDir other;
    // Needs settings of its own: in the first ones the report is already marked as sent, which
    // alone would give false and hide the effect of the base.
    SettingsStore fresh(other.filePath("settings.conf"));
    FakeHttpServer plain([](const FakeHttpRequest&) { return FakeHttpResponse{}; });
    EXPECT_FALSE(InstallCounter::reportFirstLaunch(fresh, ServiceClient{std::nullopt, ServiceClient::makeSession()}));
    EXPECT_FALSE(InstallCounter::reportFirstLaunch(fresh, ServiceClient{QUrl(plain.baseUrl()), ServiceClient::makeSession()}));
    EXPECT_FALSE(fresh.contains(InstallCounter::sentKey));
    EXPECT_TRUE(plain.requests().isEmpty());
}

TEST(ServiceClientE2ETest, StoppingTheCallerCancelsAWaitingRequest)
{
    FakeHttpServer server(
        [](const FakeHttpRequest&) {
            FakeHttpResponse response;
            // The reply never comes, so a stop request is what should end the wait.
            response.hang = true;
            return response;
        },
        Certificate::shared().files);
    ServiceSession session(Certificate::shared().trusted());
    std::stop_source early;
    // The stop is requested before send is called, so the call must throw without reaching the
    // server.
    early.request_stop();
    EXPECT_THROW(session.send(get(server.baseUrl() + "/x"), 100, early.get_token()), Cancelled);
    EXPECT_TRUE(server.requests().isEmpty());

    std::stop_source during;
    // send blocks the test's thread, so the stop has to come from another one. It waits for the
    // request to arrive, at most 500 times 20 ms, or ten seconds, and then stops in either case.
    // That is below the session's idle limit of fifteen seconds.
    std::thread stopper([&] {
        // Once the server holds the request, stop the caller.
        for (int i = 0; i < 500 && server.requests().isEmpty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        during.request_stop();
    });
    EXPECT_THROW(session.send(get(server.baseUrl() + "/hang"), 100, during.get_token()), Cancelled);
    // Joined before the test ends: the thread uses server and during by reference, and destroying
    // a std::thread that is still joinable ends the program.
    stopper.join();
    // One request in total: the early call left none, and the cancelled one was not sent a second
    // time.
    EXPECT_EQ(server.requests().size(), 1);
}
