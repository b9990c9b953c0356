// The update checker against HTTPS servers on loopback: the three failure sentences, signed feeds
// (served by the scriptable server and by nginx with the signature as a header), and what it
// remembers across launches, on a hand-moved clock.
#include "updates/UpdateChecker.h"

#include "peers/FakeHttpServer.h"
#include "peers/NginxFixture.h"
#include "platform/AppInfo.h"
#include "platform/ServiceConfig.h"
#include "platform/SettingsStore.h"
#include "support/Wait.h"
#include "FeedSigningKey.h"

#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <mutex>

using namespace kol;
using namespace kol::test;

namespace {

using Kind = UpdateChecker::State::Kind;

// The tests compare whole sentences, so a change of wording in the checker has to be made here
// too.
const QString unreachable = "Impossible de joindre le serveur de mises à jour (réponse inattendue).";
const QString unreadable = "Le fichier de mises à jour reçu n'est pas lisible.";
const QString notConfigured = "Le serveur de mises à jour n'est pas encore configuré.";
const QString noService = ServiceConfig::noServiceText();

using Maker = test::FeedSigningKey;

// For "1.1" the address ends in /1.1: both places of %1 take the version, and %2 takes the scheme.
QByteArray releaseJson(const QString& version, const QString& scheme = "https")
{
    return QStringLiteral(R"({"version":"%1","publishedAt":"2025-06-01T00:00:00Z","url":"%2://example.invalid/%1"})")
        .arg(version, scheme)
        .toUtf8();
}

// The floor's key is left out altogether when none is given: {"1.1"} with "1.5" ends in
// "obsoleteUpTo":"1.5"}, without it in ]}. Signatures are made over these exact bytes, so a test
// signs the very array it serves.
QByteArray feedJson(const QStringList& versions, const std::optional<QString>& floor = std::nullopt)
{
    QByteArrayList releases;
    for (const QString& version : versions)
        releases << releaseJson(version);
    QByteArray body = "{\"releases\":[" + releases.join(',') + "]";
    if (floor)
        body += ",\"obsoleteUpTo\":\"" + floor->toUtf8() + "\"";
    return body + "}";
}

// A TLS server of feeds: the next answer to /api/v1/updates is whatever the test set.
class FeedServer {
public:
    // Members are initialised in the order of their declaration, not of this list: the folder must
    // exist before the certificate is written into it, and the server comes last so that it is
    // destroyed before the lock and the answer its handler uses.
    FeedServer()
        : server_([this](const FakeHttpRequest& request) { return answer(request); },
                  makeSelfSignedCertificate(folder_.path(), "feeds"))
    {
    }
    // Replaces the whole answer, so no signature or delay is left from the previous one. The
    // signature's header is spelt in mixed case on purpose to the eye: header names are compared
    // without regard to case, and nginx sends the usual spelling below.
    void serve(int status, const QByteArray& body, const std::optional<QByteArray>& signature,
               const std::optional<QByteArray>& retryAfter = std::nullopt)
    {
        std::lock_guard guard(lock_);
        response_ = FakeHttpResponse{};
        response_.status = status;
        response_.body = body;
        if (signature)
            response_.headers = {{"x-kolvenmark-SIGNATURE", *signature}};
        if (retryAfter)
            response_.headers.append({"Retry-After", *retryAfter});
    }
    // The base has a path of its own, so a checker that dropped "/service/" when adding the feed's
    // path would get a 404.
    QString base() const { return server_.baseUrl() + "/service/"; }
    QList<FakeHttpRequest> requests() const { return server_.requests(); }
    QList<QSslCertificate> certificates() const { return QSslCertificate::fromPath(folder_.filePath("feeds.crt")); }

private:
    // Takes the same lock as serve(), so a request gets the old answer or the new one, never a
    // mixture. Any other path is a 404, which a check would report as a failure.
    FakeHttpResponse answer(const FakeHttpRequest& request)
    {
        std::lock_guard guard(lock_);
        if (request.path() != "/service/api/v1/updates")
            return FakeHttpResponse{404, {}, {}};
        return response_;
    }
    QTemporaryDir folder_;
    std::mutex lock_;
    FakeHttpResponse response_;
    FakeHttpServer server_;
};

// One start of the application. Two of them built one after the other on the same settings file
// show what is remembered between launches; the checker is declared after the store it is given,
// so it is destroyed first.
class Launch {
public:
    Launch(const QString& settingsFile, const std::optional<QString>& base, const Maker& maker,
           const QList<QSslCertificate>& certificates, const QString& version, ManualClock& clock)
        : defaults(settingsFile)
    {
        // Without a base the configuration keeps its default address. The version is the one the
        // checker takes as running, so a test can play an old or an updated program.
        UpdateChecker::Config config;
        if (base)
            config.baseURL = QUrl(*base);
        config.feedKey = maker.publicKey;
        config.version = version;
        config.session.extraCertificates = certificates;
        checker = std::make_unique<UpdateChecker>(defaults, clock, config);
    }
    UpdateChecker::State check()
    {
        const QFuture<void> done = checker->check();
        // A check that does not end within 60 seconds is recorded as a failure, and the state is
        // returned all the same.
        EXPECT_TRUE(waitUntil([&] { return done.isFinished(); }, 60'000)) << "the check did not end";
        return checker->state();
    }
    SettingsStore defaults;
    std::unique_ptr<UpdateChecker> checker;
};

} // namespace

TEST(UpdateCheckerE2ETest, FailuresAreToldInTheirSentencesAndChangeNothingStored)
{
    const Maker maker;
    FeedServer server;
    QTemporaryDir folder;
    ManualClock clock;
    const QString settings = folder.filePath("settings.conf");

    // No base, or one that is not https: nothing is sent.
    Launch none(settings, std::nullopt, maker, server.certificates(), "1.0", clock);
    // A missing base counts as not configured, while an http one does count as configured and is
    // turned down only when the check runs, with another sentence.
    EXPECT_FALSE(none.checker->isConfigured());
    EXPECT_EQ(none.check(), (UpdateChecker::State{Kind::failed, {}, noService}));
    Launch plain(settings, QString(server.base()).replace("https:", "http:"), maker, server.certificates(), "1.0", clock);
    EXPECT_TRUE(plain.checker->isConfigured());
    EXPECT_EQ(plain.check().failure, notConfigured);
    // Must stay ahead of the cases below, which do reach the server.
    EXPECT_TRUE(server.requests().isEmpty());

    // One launch runs through all the cases, so a failure that left something behind would show in
    // the next one.
    Launch launch(settings, server.base(), maker, server.certificates(), "1.0", clock);
    const QByteArray feed = feedJson({"1.1"});
    // A delay of 120 is told as 2 minutes and one of 30 as 30 seconds, while "bientôt" is no
    // number and falls back to the general sentence. The signed answer with status 500 shows that
    // a valid signature does not make up for the status; the later rows have status 200 and fail
    // on the signature or the content.
    const struct {
        const char* what;
        int status;
        QByteArray body;
        std::optional<QByteArray> signature;
        QString failure;
        std::optional<QByteArray> retryAfter = std::nullopt;
    } cases[] = {
        {"unavailable", 503, "<html>Maintenance</html>", std::nullopt, unreachable},
        {"busy for two minutes", 503, "<html>Occupé</html>", std::nullopt,
         "Le serveur de mises à jour est occupé : réessayez dans 2 minutes.", "120"},
        {"too many requests for 30 s", 429, {}, std::nullopt, "Le serveur de mises à jour est occupé : réessayez dans 30 secondes.",
         "30"},
        {"busy without a readable delay", 503, {}, std::nullopt, unreachable, "bientôt"},
        {"signed but not 200", 500, feed, maker.sign(feed), unreachable},
        {"no signature", 200, feed, std::nullopt, unreadable},
        {"signed by another key", 200, feed, Maker().sign(feed), unreadable},
        {"re-serialised after signing", 200, QByteArray(feed).replace(",", ", "), maker.sign(feed), unreadable},
        {"signed but unreadable", 200, "{\"releases\":{}}", maker.sign("{\"releases\":{}}"), unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.serve(c.status, c.body, c.signature, c.retryAfter);
        EXPECT_EQ(launch.check(), (UpdateChecker::State{Kind::failed, {}, c.failure}));
        // Checked both in memory and in the settings: a failed check must not pass for the last
        // good one.
        EXPECT_FALSE(launch.checker->lastCheck());
        EXPECT_FALSE(launch.defaults.contains(UpdateChecker::lastCheckKey));
    }
    // The first request recorded is that of the first case. The version announced is the
    // application's, not the "1.0" given to this launch.
    EXPECT_EQ(server.requests().first().header("User-Agent"), "Kolvenmark/" + AppInfo::version().toUtf8());
    EXPECT_EQ(server.requests().first().header("Cookie"), QByteArray());

    // A good feed then succeeds, and its date is kept as ISO-8601 text.
    server.serve(200, feed, maker.sign(feed));
    const UpdateChecker::State state = launch.check();
    ASSERT_EQ(state.kind, Kind::result);
    ASSERT_TRUE(state.outcome.available);
    EXPECT_EQ(state.outcome.available->version, "1.1");
    // The clock has not been moved since the start, so the date equals its present time exactly,
    // and the text below is its starting moment.
    EXPECT_EQ(launch.checker->lastCheck(), clock.now());
    EXPECT_EQ(launch.defaults.storedString(UpdateChecker::lastCheckKey), "2026-01-01T00:00:00Z");
}

TEST(UpdateCheckerE2ETest, TheFeedIsReadUpTo256000BytesAndNoFurther)
{
    const Maker maker;
    FeedServer server;
    QTemporaryDir folder;
    ManualClock clock;
    Launch launch(folder.filePath("settings.conf"), server.base(), maker, server.certificates(), "1.0", clock);
    // The closing brace is cut off to make room for one more key. The 2 taken from the padding's
    // length are the quote and brace that close it, so the body has exactly the wanted size.
    const QByteArray head = feedJson({"1.1"}).chopped(1) + ",\"padding\":\"";
    for (const qsizetype size : {qsizetype(256'000), qsizetype(256'001)}) {
        const QByteArray body = head + QByteArray(size - head.size() - 2, 'p') + "\"}";
        ASSERT_EQ(body.size(), size);
        // Both bodies are validly signed and differ by one byte of padding, so the limit alone can
        // separate them.
        server.serve(200, body, maker.sign(body));
        EXPECT_EQ(launch.check().kind, size == 256'000 ? Kind::result : Kind::failed) << size;
    }
    // The last pass was the one with 256001 bytes: too long a feed is told as unreadable, not as a
    // server out of reach.
    EXPECT_EQ(launch.checker->state().failure, unreadable);
}

TEST(UpdateCheckerE2ETest, TheHighestFloorAndTheRequirementOutliveLaterFeeds)
{
    const Maker maker;
    FeedServer server;
    QTemporaryDir folder;
    ManualClock clock;
    const QString settings = folder.filePath("settings.conf");
    // Every launch opens the same settings file. The previous one is reset first, as if the
    // application had quit, so that what the next one knows comes from the file.
    auto launch = [&](const QString& version) {
        return std::make_unique<Launch>(settings, server.base(), maker, server.certificates(), version, clock);
    };
    auto serve = [&](const QByteArray& body) { server.serve(200, body, maker.sign(body)); };

    // A first floor is remembered; a feed without floor leaves it.
    auto first = launch("1.0");
    // 1.0 is not above the floor 1.5, so an update is required; the release named is 1.1, the one
    // the feed offers, though it lies under the floor itself.
    serve(feedJson({"1.1"}, "1.5"));
    first->check();
    EXPECT_EQ(first->defaults.storedString(UpdateChecker::floorKey), "1.5");
    ASSERT_TRUE(first->checker->required());
    EXPECT_EQ(first->checker->required()->release.version, "1.1");
    serve(feedJson({"1.1"}));
    first->check();
    EXPECT_EQ(first->defaults.storedString(UpdateChecker::floorKey), "1.5");
    first.reset();

    // A higher floor, then a feed that lowers it: judged with the higher one.
    auto second = launch("1.8");
    // 1.8 falls under the floor 2.0 but not under the 1.5 served next, so a requirement that still
    // names 2.0 can come only from the remembered floor.
    serve(feedJson({"2.1"}, "2.0"));
    second->check();
    serve(feedJson({"2.1"}, "1.5"));
    second->check();
    ASSERT_TRUE(second->checker->required());
    EXPECT_EQ(second->checker->required()->obsoleteUpTo, "2.0");
    EXPECT_EQ(second->checker->required()->release.version, "2.1");
    EXPECT_EQ(second->defaults.storedString(UpdateChecker::floorKey), "2.0");

    // A feed with no newer release and no floor cannot clear it; failures touch nothing either.
    serve(feedJson({"1.0"}));
    second->check();
    ASSERT_TRUE(second->checker->required());
    EXPECT_EQ(second->checker->required()->release.version, "2.1");
    server.serve(503, "", std::nullopt);
    second->check();
    EXPECT_TRUE(second->defaults.contains(UpdateChecker::requiredKey));
    second.reset();

    // The next launch still holds it under the stored floor …
    auto third = launch("1.8");
    // Read before any check, so the requirement comes from the settings.
    ASSERT_TRUE(third->checker->required());
    EXPECT_EQ(third->checker->required()->release.version, "2.1");
    third.reset();

    // … and once 2.1 runs, it is dropped at start and removed by the next good check.
    auto updated = launch("2.1");
    // 2.1 is above the stored floor 2.0, so nothing is required any more. The stored text remains
    // until a feed has been accepted; the floor stays even then.
    EXPECT_FALSE(updated->checker->required());
    EXPECT_TRUE(updated->defaults.contains(UpdateChecker::requiredKey));
    serve(feedJson({"2.1"}));
    updated->check();
    EXPECT_FALSE(updated->checker->required());
    EXPECT_FALSE(updated->defaults.contains(UpdateChecker::requiredKey));
    EXPECT_EQ(updated->defaults.storedString(UpdateChecker::floorKey), "2.0");
}

TEST(UpdateCheckerE2ETest, UnreadableStoredValuesCountAsAbsentAndAreReplaced)
{
    const Maker maker;
    FeedServer server;
    QTemporaryDir folder;
    ManualClock clock;
    const QString settings = folder.filePath("settings.conf");
    {
        // The block closes this store before the launch opens the same file. The requirement is
        // valid JSON with the wrong types, a number for the floor and a text for the release, and
        // the date is no date.
        SettingsStore edited(settings);
        edited.setValue(UpdateChecker::requiredKey, "{\"obsoleteUpTo\": 2.0, \"release\": \"hand edited\"}");
        edited.setValue(UpdateChecker::lastCheckKey, "yesterday");
        edited.sync();
    }
    Launch launch(settings, server.base(), maker, server.certificates(), "1.0", clock);
    EXPECT_FALSE(launch.checker->required());
    EXPECT_FALSE(launch.checker->lastCheck());

    const QByteArray feed = feedJson({"1.3"}, "1.2");
    server.serve(200, feed, maker.sign(feed));
    launch.check();
    // The feed's floor 1.2 covers the running 1.0, so a new requirement is written over the edited
    // text.
    ASSERT_TRUE(launch.checker->required());
    const auto stored = launch.defaults.storedString(UpdateChecker::requiredKey);
    ASSERT_TRUE(stored);
    // Decoding the stored text must give back the requirement held in memory, as the next launch
    // has nothing else to read it from.
    EXPECT_EQ(RequiredUpdate::decode(stored->toUtf8()), launch.checker->required());
}

TEST(UpdateCheckerE2ETest, AFeedSignedIntoNginxsHeaderIsBelievedAndHttpRedirectsAreNot)
{
    const Maker maker;
    QTemporaryDir folder;
    const TlsFiles tls = makeSelfSignedCertificate(folder.path(), "nginx");
    // Two releases are newer than 1.0, so the check also has to pick the higher, 1.4; the floor
    // 1.1 makes it required.
    const QByteArray feed = feedJson({"1.4", "1.2"}, "1.1");
    NginxFixture nginx;
    nginx.useCertificate(tls.certificate, tls.key);
    ASSERT_TRUE(nginx.writeFile("feed.json", feed));
    // The file is served byte for byte, as the signature demands. The two redirects lead to the
    // same signed location, one over http and one over https under another host name; nginx fills
    // in $server_port itself.
    nginx.setServerDirectives(QStringLiteral(R"(
    location = /signed/api/v1/updates {
        default_type application/json;
        add_header X-Kolvenmark-Signature "%1" always;
        alias %2/feed.json;
    }
    location = /moved/api/v1/updates { return 302 http://127.0.0.1:$server_port/signed/api/v1/updates; }
    location = /forward/api/v1/updates { return 301 https://localhost:$server_port/signed/api/v1/updates; }
)").arg(QString::fromLatin1(maker.sign(feed)), nginx.root()));
    ASSERT_TRUE(nginx.start(true)) << nginx.error().toStdString() << nginx.errorLog().toStdString();

    ManualClock clock;
    const QList<QSslCertificate> trusted = QSslCertificate::fromPath(tls.certificate);
    for (const char* path : {"/signed", "/forward"}) {
        SCOPED_TRACE(path);
        // Adding 1 to the path skips its slash, giving signed.conf and forward.conf: with settings
        // of its own, neither launch can succeed on what the other remembered.
        Launch launch(folder.filePath(QString("%1.conf").arg(path + 1)), nginx.baseURL() + path, maker, trusted, "1.0",
                      clock);
        const UpdateChecker::State state = launch.check();
        ASSERT_EQ(state.kind, Kind::result) << state.failure.toStdString();
        EXPECT_EQ(state.outcome.available->version, "1.4");
        EXPECT_EQ(launch.checker->required()->obsoleteUpTo, "1.1");
    }
    Launch moved(folder.filePath("moved.conf"), nginx.baseURL() + "/moved", maker, trusted, "1.0", clock);
    // The redirect to http ends in the same sentence as an unexpected answer.
    EXPECT_EQ(moved.check().failure, unreachable);
}

// An older signed feed served again (a stale mirror, a server broken into without the maker's
// key) would hide every later release: once a feed has listed a version, a feed without it or a
// higher one is refused, also at a later launch. A newer feed may leave old releases out, and the
// same releases with their dates moved earlier (a release first announced for later) are believed.
TEST(UpdateCheckerE2ETest, AnOlderFeedServedAgainIsNotBelieved)
{
    const Maker maker;
    FeedServer server;
    QTemporaryDir folder;
    ManualClock clock;
    const QString settings = folder.filePath("settings.conf");
    auto release = [](const QString& version, const QString& date) {
        return QStringLiteral(R"({"version":"%1","publishedAt":"%2T00:00:00Z","url":"https://example.invalid/%1"})")
            .arg(version, date)
            .toUtf8();
    };
    auto feed = [](const QByteArrayList& releases) { return "{\"releases\":[" + releases.join(',') + "]}"; };
    // The highest versions are 0.1.0 in v1, 0.1.1 in v2 and redated, and 0.1.2 in v3. In redated
    // 0.1.1 bears an earlier date than 0.1.0, and v3 lists neither of the older two.
    const QByteArray v1 = feed({release("0.1.0", "2025-06-01")});
    const QByteArray v2 = feed({release("0.1.0", "2025-06-01"), release("0.1.1", "2025-07-01")});
    const QByteArray redated = feed({release("0.1.0", "2025-06-01"), release("0.1.1", "2025-05-01")});
    const QByteArray v3 = feed({release("0.1.2", "2025-08-01")});
    auto serve = [&](const QByteArray& body) { server.serve(200, body, maker.sign(body)); };
    const QString lacking = "Le fichier de mises à jour reçu est plus ancien qu'un fichier déjà reçu (la version 0.1.1 n'y "
                            "figure plus) : il n'a pas été cru, car un serveur en retard ou modifié pourrait cacher une "
                            "mise à jour.";

    auto launch = std::make_unique<Launch>(settings, server.base(), maker, server.certificates(), "0.1.0", clock);
    // The order matters: v1 is believed while nothing higher has been seen, and only v2 raises the
    // mark to 0.1.1.
    serve(v1);
    EXPECT_EQ(launch->check().kind, Kind::result);
    serve(v2);
    const UpdateChecker::State offered = launch->check();
    ASSERT_EQ(offered.kind, Kind::result);
    ASSERT_TRUE(offered.outcome.available);
    EXPECT_EQ(offered.outcome.available->version, "0.1.1");
    const auto checked = launch->checker->lastCheck();

    struct Row {
        const char* name;
        QByteArray body;
        QString failure;
    };
    // Both bodies are signed with the right key when served, so only the missing 0.1.1 can have
    // them refused; an empty list counts as older too.
    const Row rows[] = {
        {"v1 again", v1, lacking},
        {"no release", feed({}), lacking},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serve(row.body);
        const UpdateChecker::State state = launch->check();
        EXPECT_EQ(state.kind, Kind::failed);
        EXPECT_EQ(state.failure, row.failure);
        EXPECT_EQ(launch->checker->lastCheck(), checked) << "a refused feed is not a good check";
    }
    // 0.1.1 is still listed, so the feed is believed, and it is still the one offered although its
    // date now precedes that of 0.1.0: versions decide, not dates.
    serve(redated);
    const UpdateChecker::State redatedState = launch->check();
    EXPECT_EQ(redatedState.kind, Kind::result) << redatedState.failure.toStdString();
    ASSERT_TRUE(redatedState.outcome.available);
    EXPECT_EQ(redatedState.outcome.available->version, "0.1.1");
    launch.reset();

    // Remembered across launches; a newer feed that drops the old releases is believed.
    launch = std::make_unique<Launch>(settings, server.base(), maker, server.certificates(), "0.1.0", clock);
    // This checker has received no feed yet, so the 0.1.1 named in its refusal was read from the
    // settings.
    serve(v1);
    EXPECT_EQ(launch->check().failure, lacking);
    serve(v3);
    const UpdateChecker::State newer = launch->check();
    ASSERT_EQ(newer.kind, Kind::result) << newer.failure.toStdString();
    EXPECT_EQ(newer.outcome.available->version, "0.1.2");
    // v3 has raised the mark to 0.1.2, so v2, believed earlier with its 0.1.1, is now refused in
    // its turn.
    serve(v2);
    EXPECT_EQ(launch->check().kind, Kind::failed);
}
