// The relay server's update side, run in this process over TLS on loopback with a clock the test
// moves, answering the application's own clients: the feed published by kolvenmark-release is sent
// byte for byte with its signature and believed, the release archive it names is downloaded and
// verified; install reports of exactly {"version": …} are counted once per version and day, every
// other body is 400, and neither the client's address nor its User-Agent is kept.
#include "HttpServer.h"
#include "UpdateService.h"

#include "ReleaseToolHelpers.h"
#include "peers/InProcessRelayServer.h"
#include "peers/RelayServerPeer.h"
#include "platform/AppInfo.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"
#include "updates/InstallCounter.h"
#include "updates/UpdateChecker.h"
#include "updates/UpdateInstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <mutex>
#include <thread>

using namespace kol;
using namespace kol::relay;
using namespace kol::test;

namespace {

constexpr std::int64_t day = 24LL * 3600 * 1000;

class UpdateServer {
public:
    UpdateServer()
    {
        QDir().mkpath(folder() + "/releases");
        counts = std::make_shared<SqliteInstallCounts>(databaseFile().toStdString());
        auto router = std::make_shared<Router>();
        UpdateService::add(*router, folder().toStdString(), counts, [this] { return now.load(); });
        server_ = std::make_unique<test::InProcessRelayServer>(ServerOptions{}, router);
        ServiceSession::Options session;
        session.extraCertificates = RelayServerPeer::shared().certificates();
        session_ = std::make_shared<ServiceSession>(session);
    }
    QString folder() const { return dir_.filePath("data/updates"); }
    QString databaseFile() const { return dir_.filePath("data/relay.sqlite3"); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1/").arg(server_->port()); }
    std::shared_ptr<ServiceSession> session() const { return session_; }
    std::string log() const { return server_->log(); }
    ServiceReply call(const QByteArray& method, const QString& path, const std::optional<QByteArray>& body = std::nullopt)
    {
        ServiceRequest request;
        request.method = method;
        request.url = QUrl(base() + path);
        if (body)
            request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = body;
        return session_->send(request, 500'000'000);
    }

    std::atomic<std::int64_t> now {1'800'000'000'000};  // 2027-01-15
    std::shared_ptr<SqliteInstallCounts> counts;

private:
    QTemporaryDir dir_;
    std::unique_ptr<test::InProcessRelayServer> server_;
    std::shared_ptr<ServiceSession> session_;
};

UpdateChecker::State check(const UpdateServer& server, const QByteArray& publicKey, const QString& settings)
{
    SettingsStore defaults(settings);
    ManualClock clock;
    UpdateChecker::Config config;
    config.baseURL = QUrl(server.base());
    config.feedKey = publicKey;
    config.version = "0";
    config.session = server.session()->options();
    UpdateChecker checker(defaults, clock, config);
    const QFuture<void> done = checker.check();
    EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }, 60'000)) << "the check did not end";
    return checker.state();
}

} // namespace

TEST(UpdateServiceE2ETest, TheFeedIsSentByteForByteWithItsSignatureAndItsArchiveIsServed)
{
    ASSERT_TRUE(release().failure.empty()) << release().failure;
    UpdateServer server;
    QTemporaryDir home;

    // Nothing published yet: the check cannot tell anything.
    EXPECT_EQ(server.call("GET", "api/v1/updates").status, 404);
    const UpdateChecker::State none = check(server, QByteArray(32, 'k'), home.filePath("none.conf"));
    EXPECT_EQ(none.failure, "Impossible de joindre le serveur de mises à jour (réponse inattendue).");

    // Published as the README says: the archive in releases/, the feed beside it.
    Maker maker;
    ASSERT_TRUE(tool({"keys", "new", "--key", maker.key()}).succeeded());
    const QString name = QFileInfo(release().archive).fileName();
    ASSERT_TRUE(QFile::copy(release().archive, server.folder() + "/releases/" + name));
    const QString feed = server.folder() + "/updates.json";
    const ProcessResult added = tool(feedAdd(maker, feed, server.folder() + "/releases/" + name, server.base() + "releases/" + name));
    ASSERT_TRUE(added.succeeded()) << describe(added);

    const ServiceReply reply = server.call("GET", "api/v1/updates");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, readAll(feed));
    EXPECT_EQ(reply.header("X-Kolvenmark-Signature"), readAll(feed + ".sig").trimmed());

    const UpdateChecker::State state = check(server, maker.publicKey(), home.filePath("published.conf"));
    ASSERT_EQ(state.kind, UpdateChecker::State::Kind::result) << state.failure.toStdString();
    ASSERT_TRUE(state.outcome.available);
    EXPECT_EQ(state.outcome.available->version, AppInfo::version());
    EXPECT_EQ(state.outcome.available->notes, "Transferts plus rapides.\nCorrections diverses.");

    UpdateInstaller::Config config;
    config.session = server.session();
    config.currentVersion = "0";
    config.workFolder = home.filePath("cache");
    config.destination = home.filePath("Téléchargements");
    UpdateInstaller installer(config);
    const QFuture<void> done = installer.install(*state.outcome.available);
    ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }, 120'000));
    ASSERT_EQ(installer.phase().kind, UpdateInstaller::Phase::Kind::ready) << installer.phase();
    EXPECT_EQ(readAll(installer.phase().text), readAll(release().archive));
    EXPECT_EQ(entries(home.filePath("cache")), QStringList());

    // Only what is published, only as asked.
    const struct {
        QByteArray method;
        QString path;
        int status;
    } others[] = {
        {"POST", "api/v1/updates", 405},
        {"GET", "api/v1/updates/autre", 404},
        {"GET", "releases/absent.tar.gz", 404},
        {"GET", "releases/.hidden", 404},
        {"GET", "releases/%2E%2E%2Frelay.sqlite3", 404},
        {"GET", "releases", 404},
        {"PUT", "releases/" + name, 405},
    };
    for (const auto& other : others)
        EXPECT_EQ(server.call(other.method, other.path, other.method == "GET" ? std::nullopt : std::optional<QByteArray>("")).status,
                  other.status)
            << other.method.constData() << ' ' << other.path.toStdString();
}

// The document and its signature are read as one: a check made while the maker publishes (one of
// the two files already replaced, the other not yet) gets a pair that verifies, the old or the
// new, never the new document with the old signature.
TEST(UpdateServiceE2ETest, AFeedIsNeverSentWithTheSignatureOfAnother)
{
    ASSERT_TRUE(release().failure.empty()) << release().failure;
    UpdateServer server;
    QTemporaryDir home;
    Maker maker;
    ASSERT_TRUE(tool({"keys", "new", "--key", maker.key()}).succeeded());
    const QString name = QFileInfo(release().archive).fileName();
    const QString url = server.base() + "releases/" + name;

    // Made in the maker's own folder, then published into the service's with one command.
    const QString working = home.filePath("updates.json");
    ASSERT_TRUE(tool(feedAdd(maker, working, release().archive, url)).succeeded());
    const ProcessResult published = tool({"feed", "publish", "--feed", working, "--to", server.folder()});
    ASSERT_TRUE(published.succeeded()) << describe(published);
    ServiceReply reply = server.call("GET", "api/v1/updates");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, readAll(working));
    EXPECT_EQ(reply.header("X-Kolvenmark-Signature"), readAll(working + ".sig").trimmed());
    EXPECT_EQ(check(server, maker.publicKey(), home.filePath("first.conf")).kind, UpdateChecker::State::Kind::result);

    // Written in place by feed add, then caught half-way through a copy of the two files: the
    // document is the next one, its signature still the last one's.
    const QString feed = server.folder() + "/updates.json";
    ASSERT_TRUE(QFile::copy(working, feed) && QFile::copy(working + ".sig", feed + ".sig"));
    const QByteArray before = readAll(feed);
    const QByteArray signatureBefore = readAll(feed + ".sig");
    QStringList next = feedAdd(maker, home.filePath("next.json"), release().archive, url);
    next << "--obsolete-up-to" << "0";
    ASSERT_TRUE(tool(next).succeeded());
    ASSERT_TRUE(writeAll(feed, readAll(home.filePath("next.json"))));
    ASSERT_NE(readAll(feed), before);
    reply = server.call("GET", "api/v1/updates");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, before) << "the document of the pair last published as one";
    EXPECT_EQ(reply.header("X-Kolvenmark-Signature"), signatureBefore.trimmed());
    const UpdateChecker::State state = check(server, maker.publicKey(), home.filePath("during.conf"));
    EXPECT_EQ(state.kind, UpdateChecker::State::Kind::result) << state.failure.toStdString();

    // The next publication replaces the pair at once.
    ASSERT_TRUE(tool({"feed", "publish", "--feed", home.filePath("next.json"), "--to", server.folder()}).succeeded());
    reply = server.call("GET", "api/v1/updates");
    EXPECT_EQ(reply.body, readAll(home.filePath("next.json")));
    EXPECT_EQ(reply.header("X-Kolvenmark-Signature"), readAll(home.filePath("next.json.sig")).trimmed());
}

TEST(UpdateServiceE2ETest, InstallReportsAreCountedOncePerVersionAndDayAndNothingElseIsKept)
{
    UpdateServer server;
    const struct {
        const char* name;
        QByteArray body;
    } refused[] = {
        {"empty", ""},
        {"not JSON", "version=1.2"},
        {"empty object", "{}"},
        {"array", R"(["1.2"])"},
        {"number", R"({"version": 1.2})"},
        {"null", R"({"version": null})"},
        {"another member", R"({"version": "1.2", "machine": "poste-3"})"},
        {"not a version", R"({"version": "v1.2"})"},
        {"too long", R"({"version": "1.)" + QByteArray(70, '1') + R"("})"},
    };
    for (const auto& row : refused) {
        const ServiceReply reply = server.call("POST", "api/v1/install", row.body);
        EXPECT_EQ(reply.status, 400) << row.name;
        EXPECT_EQ(reply.body, R"({"error":"bad_request"})") << row.name;
    }
    EXPECT_EQ(server.call("GET", "api/v1/install").status, 405);
    EXPECT_EQ(server.counts->all(), std::vector<InstallCount>());

    // The application's own report, once per home: a second launch sends nothing.
    const std::string today = UpdateService::day(server.now);
    QTemporaryDir homes;
    const ServiceClient client {QUrl(server.base()), server.session()};
    SettingsStore first(homes.filePath("first.conf"));
    EXPECT_TRUE(InstallCounter::reportFirstLaunch(first, client));
    EXPECT_FALSE(InstallCounter::reportFirstLaunch(first, client));
    SettingsStore second(homes.filePath("second.conf"));
    EXPECT_TRUE(InstallCounter::reportFirstLaunch(second, client));
    EXPECT_EQ(server.call("POST", "api/v1/install", R"({"version":"1.4-beta"})").status, 200);
    server.now += day;
    SettingsStore third(homes.filePath("third.conf"));
    EXPECT_TRUE(InstallCounter::reportFirstLaunch(third, client));
    const std::string version = AppInfo::version().toStdString();
    const std::string tomorrow = UpdateService::day(server.now);
    std::vector<InstallCount> expected {{version, today, 2}, {version, tomorrow, 1}, {"1.4-beta", today, 1}};
    std::sort(expected.begin(), expected.end(),
              [](const InstallCount& a, const InstallCount& b) { return std::tie(a.version, a.day) < std::tie(b.version, b.day); });
    EXPECT_EQ(server.counts->all(), expected);

    // Neither the address nor the User-Agent is kept: not in the counter's file, not in the log.
    QByteArray stored;
    for (const QString& file : QDir(QFileInfo(server.databaseFile()).path()).entryList(QDir::Files))
        stored += readAll(QFileInfo(server.databaseFile()).path() + "/" + file);
    EXPECT_TRUE(stored.contains(QByteArray::fromStdString(version))) << "the counter's own file was read";
    EXPECT_FALSE(stored.contains("127.0.0.1"));
    EXPECT_FALSE(stored.contains("Kolvenmark/"));
    const std::string log = server.log();
    std::size_t reports = 0;
    for (std::size_t at = log.find("/api/v1/install"); at != std::string::npos; at = log.find("/api/v1/install", at + 1)) {
        const std::size_t line = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
        EXPECT_EQ(log.substr(line, at - line).find("127.0.0.1"), std::string::npos) << log.substr(line, at - line);
        ++reports;
    }
    EXPECT_EQ(reports, std::size(refused) + 5);
    EXPECT_EQ(log.find("Kolvenmark/"), std::string::npos);
}

// The folder the maker copies release archives into is made by the server's first start.
TEST(UpdateServiceE2ETest, TheReleasesFolderIsThereFromTheFirstStart)
{
    RelayServerPeer server;
    const QString data = QFileInfo(server.databaseFile()).path();
    EXPECT_TRUE(QFileInfo(data + "/updates/releases").isDir()) << data.toStdString();
}
