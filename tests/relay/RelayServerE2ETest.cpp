// The relay server (kolvenmark-relay) answering the application's own relay clients over TLS on
// loopback: the protocol table (limits at N and N+1, listings, tags, conditional writes, tokens,
// malformed ids, rate, expiry on a hand-moved clock, slow clients) against a server run in this
// process, and the sync and team box clients, a kill -9 in the middle of 100 writes, against the
// real program.
#include "HttpServer.h"
#include "RelayDigest.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"

#include "crypto/SyncKeyMaterial.h"
#include "peers/InProcessRelayServer.h"
#include "peers/RelayServerPeer.h"
#include "peers/TcpSegments.h"
#ifdef KOL_RELAY_TEST_POSTGRES
#include "PostgresRelayStore.h"
#include "peers/PostgresPeer.h"
#endif
#include "relay/RelaySyncStorage.h"
#include "relay/RelayTeamStorage.h"
#include "relay/RelayTransport.h"
#include "support/ErrorOf.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>

using namespace kol;
using namespace kol::relay;
using kol::test::RelayServerPeer;
using kol::test::errorOf;

namespace {

// The table runs once on the embedded store and once (a second program built from this file) on
// PostgreSQL, each test on a database of its own.
#ifdef KOL_RELAY_TEST_POSTGRES
std::shared_ptr<RelayStore> testStore(const QTemporaryDir&)
{
    return std::make_shared<PostgresRelayStore>(kol::test::PostgresPeer::shared().newDatabase().toStdString());
}
QStringList storeArguments()
{
    return {QStringLiteral("--store"), kol::test::PostgresPeer::shared().newDatabase()};
}
#else
std::shared_ptr<RelayStore> testStore(const QTemporaryDir& folder)
{
    return std::make_shared<SqliteRelayStore>(folder.filePath(QStringLiteral("relay.sqlite3")).toStdString());
}
QStringList storeArguments()
{
    return {};
}
#endif

constexpr std::int64_t day = 24LL * 3600 * 1000;
constexpr qint64 mebibyte = 1024 * 1024;

QString hex(int n, char fill = '0')
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char(fill));
}

QString sha(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// A store that counts what reaches it, to show what is refused before storage.
class CountingStore final : public RelayStore {
public:
    explicit CountingStore(std::shared_ptr<RelayStore> inner) : inner_(std::move(inner)) {}
    Listing list(const BoxAddress& a, const std::string& t, std::int64_t now) override { ++calls; return inner_->list(a, t, now); }
    StoredFile read(const BoxAddress& a, const std::string& n, const std::string& t, std::int64_t now) override
    {
        ++calls;
        StoredFile file = inner_->read(a, n, t, now);
        bytesSent += std::int64_t(file.data.size());
        return file;
    }
    StoredFile readUnless(const BoxAddress& a, const std::string& n, const std::string& t, std::int64_t now,
                          const std::string& heldTag) override
    {
        ++calls;
        StoredFile file = inner_->readUnless(a, n, t, now, heldTag);
        bytesSent += std::int64_t(file.data.size());
        return file;
    }
    PutResult put(const PutRequest& r) override { ++calls; return inner_->put(r); }
    StoreOutcome remove(const BoxAddress& a, const std::string& n, const std::string& t, std::int64_t now,
                        const std::optional<std::string>& ifMatch) override
    {
        ++calls;
        return inner_->remove(a, n, t, now, ifMatch);
    }
    SweepResult sweep(std::int64_t now) override { return inner_->sweep(now); }
    bool healthy() override { return inner_->healthy(); }
    StoreFigures figures() override { return inner_->figures(); }
    std::atomic<int> calls{0};
    std::atomic<std::int64_t> bytesSent{0};  // file bytes the store answered with

private:
    std::shared_ptr<RelayStore> inner_;
};

// The server's own code in this process, on a clock the test moves, with the test authority's
// certificate.
class LocalRelay {
public:
    explicit LocalRelay(ServerOptions options = {}, BoxLimits sync = defaultLimits(BoxKind::sync),
                        BoxLimits team = defaultLimits(BoxKind::team))
    {
        store = std::make_shared<CountingStore>(testStore(dir_));
        server_ = std::make_unique<test::InProcessRelayServer>(
            options, makeRouter(store, [this] { return now.load(); }, sync, team));
        RelayTransport::Options clientOptions;
        clientOptions.extraCertificates = RelayServerPeer::shared().certificates();
        clientOptions.lanes = 16;
        transport_ = std::make_unique<RelayTransport>(clientOptions);
    }
    ~LocalRelay() { transport_.reset(); }

    QUrl url(const QString& path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port()).arg(path)); }
    int port() const { return server_->port(); }
    // Every file of the SQLite store, logs included.
    QStringList storeFiles() const
    {
        QStringList files;
        for (const QString& name : QDir(dir_.path()).entryList({QStringLiteral("relay.sqlite3*")}, QDir::Files))
            files.append(dir_.filePath(name));
        return files;
    }
    std::string log() const { return server_->log(); }

    RelayReply call(const QByteArray& method, const QString& path, const QByteArray& token,
                    std::optional<QByteArray> body = std::nullopt, std::optional<QByteArray> ifMatch = std::nullopt)
    {
        RelayRequest request;
        request.method = method;
        request.url = url(path);
        if (!token.isEmpty())
            request.headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer " + token));
        if (ifMatch)
            request.headers.append(QPair<QByteArray, QByteArray>("If-Match", *ifMatch));
        if (body)
            request.headers.append(QPair<QByteArray, QByteArray>("Content-Type", "application/octet-stream"));
        return transport_->send(request, body, 64 * mebibyte);
    }

    std::atomic<std::int64_t> now{1'800'000'000'000};
    std::shared_ptr<CountingStore> store;

private:
    QTemporaryDir dir_;
    std::unique_ptr<test::InProcessRelayServer> server_;
    std::unique_ptr<RelayTransport> transport_;
};

QString errorCode(const RelayReply& reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("error")).toString();
}

QJsonArray filesOf(const RelayReply& reply)
{
    return QJsonDocument::fromJson(reply.body).object().value(QStringLiteral("files")).toArray();
}

const QString syncBox = QStringLiteral("/api/v1/sync/") + hex(0xa1);
const QString teamBox = QStringLiteral("/api/v1/team/") + hex(0xb2);

} // namespace

TEST(RelayServerE2ETest, SyncBoxLimitsHoldAtNAndRefuseNPlusOne)
{
    LocalRelay relay;
    EXPECT_EQ(relay.call("PUT", syncBox + '/' + hex(1), "t", QByteArray(4 * mebibyte, 'a')).status, 200);
    const RelayReply over = relay.call("PUT", syncBox + '/' + hex(2), "t", QByteArray(4 * mebibyte + 1, 'a'));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(errorCode(over), QStringLiteral("too_large"));
    for (int device = 2; device <= 10; ++device)
        ASSERT_EQ(relay.call("PUT", syncBox + '/' + hex(device), "t", "x").status, 200) << device;
    const RelayReply eleventh = relay.call("PUT", syncBox + '/' + hex(11), "t", "x");
    EXPECT_EQ(eleventh.status, 409);
    EXPECT_EQ(errorCode(eleventh), QStringLiteral("too_many_devices"));
    // A device already in the box may still rewrite its file.
    EXPECT_EQ(relay.call("PUT", syncBox + '/' + hex(10), "t", "y").status, 200);

    // The listing is what the application's sync client reads, ten devices, all tags checked.
    const RelayReply listing = relay.call("GET", syncBox, "t");
    ASSERT_EQ(listing.status, 200);
    const RelaySyncStorage::Listing parsed = RelaySyncStorage::parseListing(listing.body);
    ASSERT_EQ(parsed.files.size(), 10);
    EXPECT_EQ(parsed.files.front().name, hex(1) + QStringLiteral(".kolsync"));
    EXPECT_EQ(parsed.files.front().size, 4 * mebibyte);
    EXPECT_EQ(parsed.etags.value(hex(10) + QStringLiteral(".kolsync")), sha("y"));
    EXPECT_TRUE(parsed.files.front().modified.has_value());
    EXPECT_LE(listing.body.size(), RelaySyncStorage::listLimit);
}

TEST(RelayServerE2ETest, TeamBoxLimitsHoldAtNAndRefuseNPlusOne)
{
    {
        LocalRelay relay;
        EXPECT_EQ(relay.call("PUT", teamBox + '/' + hex(1), "t", QByteArray(16 * mebibyte, 'a')).status, 200);
        EXPECT_EQ(relay.call("PUT", teamBox + '/' + hex(2), "t", QByteArray(16 * mebibyte + 1, 'a')).status, 413);
    }
    // Lowered limits reach the file count and the box total with small files.
    LocalRelay relay({}, defaultLimits(BoxKind::sync), BoxLimits{1000, 3, 2500});
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(relay.call("PUT", teamBox + '/' + hex(n), "t", QByteArray(800, 'a')).status, 200);
    const RelayReply fourth = relay.call("PUT", teamBox + '/' + hex(4), "t", "x");
    EXPECT_EQ(fourth.status, 409);
    EXPECT_EQ(errorCode(fourth), QStringLiteral("too_many_files"));
    EXPECT_EQ(relay.call("PUT", teamBox + '/' + hex(3), "t", QByteArray(900, 'a')).status, 200);  // 2500 in all
    const RelayReply full = relay.call("PUT", teamBox + '/' + hex(3), "t", QByteArray(901, 'a'));
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(errorCode(full), QStringLiteral("quota_exceeded"));
    // What was refused left the box as it was.
    const auto listing = RelayTeamStorage::parseListing(relay.call("GET", teamBox, "t").body).files;
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing.at(hex(3) + QStringLiteral(".kolteam")).size, 900);
    EXPECT_EQ(listing.at(hex(3) + QStringLiteral(".kolteam")).etag, sha(QByteArray(900, 'a')));
    EXPECT_TRUE(listing.at(hex(3) + QStringLiteral(".kolteam")).expiresAt.has_value());
}

TEST(RelayServerE2ETest, TagsAreTheBytesDigestAndIfMatchIsACompareAndSwap)
{
    LocalRelay relay;
    const QString file = syncBox + '/' + hex(7);
    const RelayReply first = relay.call("PUT", file, "t", "one");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(RelaySyncStorage::parseWriteReply(first.body), sha("one"));
    const RelayReply read = relay.call("GET", file, "t");
    EXPECT_EQ(read.body, QByteArray("one"));
    EXPECT_EQ(read.etag, std::optional<QByteArray>('"' + sha("one").toLatin1() + '"'));

    struct Case {
        QByteArray ifMatch;
        int status;
    };
    // In order: each 200 changes the stored tag.
    const Case cases[] = {
        {'"' + sha("stale").toLatin1() + '"', 412},
        {"W/\"" + sha("one").toLatin1() + '"', 412},  // a weak tag never matches
        {"\"" + sha("stale").toLatin1() + "\", \"" + sha("one").toUpper().toLatin1() + '"', 200},  // now "two"
        {'"' + sha("one").toLatin1() + '"', 412},
        {"*", 200},  // now "two" again
        {"not a tag", 412},
    };
    for (const Case& c : cases) {
        const RelayReply reply = relay.call("PUT", file, "t", "two", c.ifMatch);
        EXPECT_EQ(reply.status, c.status) << c.ifMatch.constData();
        if (c.status == 412) {
            EXPECT_EQ(errorCode(reply), QStringLiteral("etag_mismatch"));
        }
    }
    // Reads follow each write, whether the bytes read were seen before or not.
    for (const char* bytes : {"three", "one", "three"}) {
        ASSERT_EQ(relay.call("PUT", file, "t", bytes).status, 200);
        const RelayReply now = relay.call("GET", file, "t");
        EXPECT_EQ(now.body, QByteArray(bytes));
        EXPECT_EQ(now.etag, std::optional<QByteArray>('"' + sha(bytes).toLatin1() + '"'));
    }
    // A condition on a file that is not there fails; without one the file is made.
    EXPECT_EQ(relay.call("PUT", syncBox + '/' + hex(8), "t", "x", "*").status, 412);
    EXPECT_EQ(relay.call("PUT", syncBox + '/' + hex(8), "t", "x").status, 200);
    EXPECT_EQ(relay.call("DELETE", syncBox + '/' + hex(8), "t").status, 200);
    EXPECT_EQ(relay.call("DELETE", syncBox + '/' + hex(8), "t").status, 404);
    EXPECT_EQ(relay.call("GET", syncBox + '/' + hex(8), "t").status, 404);
}

// Readers of a file the node holds in memory are served from there: the store decides (token,
// expiry, tag) but sends the bytes only when the file changed behind the node (another node wrote).
TEST(RelayServerE2ETest, AFileTheNodeHoldsIsNotFetchedFromTheStoreAgain)
{
    LocalRelay relay;
    const QString file = teamBox + '/' + hex(5);
    const QByteArray bytes(256 * 1024, 'r');
    ASSERT_EQ(relay.call("PUT", file, "t", bytes).status, 200);
    for (int reader = 0; reader < 3; ++reader) {
        const RelayReply reply = relay.call("GET", file, "t");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, bytes);
    }
    EXPECT_EQ(relay.store->bytesSent.load(), 0);

    // Written by another node: this one learns the new tag and fetches the new bytes, once.
    PutRequest elsewhere;
    elsewhere.address = BoxAddress{BoxKind::team, hex(0xb2).toStdString()};
    elsewhere.name = hex(5).toStdString();
    elsewhere.tokenHash = tokenHash("t");
    elsewhere.data = std::string(200 * 1024, 'n');
    elsewhere.etag = sha256Hex(elsewhere.data);
    elsewhere.now = relay.now;
    elsewhere.expiresAt = relay.now + 3600'000;
    elsewhere.limits = defaultLimits(BoxKind::team);
    ASSERT_EQ(relay.store->put(elsewhere).outcome, StoreOutcome::done);
    for (int reader = 0; reader < 2; ++reader) {
        const RelayReply reply = relay.call("GET", file, "t");
        ASSERT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, QByteArray::fromStdString(elsewhere.data));
        EXPECT_EQ(reply.etag.value_or(QByteArray()), '"' + QByteArray::fromStdString(elsewhere.etag) + '"');
    }
    EXPECT_EQ(relay.store->bytesSent.load(), std::int64_t(elsewhere.data.size()));
}

// A large reply leaves in full segments: its TLS records (16 KiB each) go out packed together,
// rather than each on its own, the client woken for each. The reply is taken off the socket as
// fast as it comes, undecrypted, so the server is never held back by its reader.
TEST(RelayServerE2ETest, ALargeReplyLeavesInFullSegments)
{
    namespace beast = boost::beast;
    namespace http = beast::http;
    namespace net = boost::asio;
    namespace ssl = net::ssl;
    LocalRelay relay;
    const QString file = teamBox + '/' + hex(6);
    const std::size_t size = 4 * mebibyte;
    ASSERT_EQ(relay.call("PUT", file, "t", QByteArray(int(size), 's')).status, 200);

    net::io_context io;
    ssl::context context{ssl::context::tls_client};
    context.load_verify_file(RelayServerPeer::shared().certificateFile().toStdString());
    context.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> stream{io, context};
    auto& socket = beast::get_lowest_layer(stream);
    socket.expires_after(std::chrono::seconds(60));
    socket.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), (unsigned short)relay.port()));
    stream.handshake(ssl::stream_base::client);
    http::request<http::empty_body> request(http::verb::get, file.toStdString(), 11);
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization, "Bearer t");
    http::write(stream, request);
    const int descriptor = socket.socket().native_handle();
    const auto before = test::segmentsReceived(descriptor);
    ASSERT_TRUE(before);
    // Each record adds at least 22 bytes to its 16 KiB.
    const std::size_t records = size / 16384;
    const std::size_t expected = size + records * 22;
    const timeval bound{60, 0};
    ASSERT_EQ(::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound), 0);
    // Blocking reads from here on, bounded by the time-out above.
    socket.socket().non_blocking(false);
    std::vector<char> piece(1 << 20);
    std::size_t received = 0;
    while (received < expected) {
        const ssize_t read = ::recv(descriptor, piece.data(), piece.size(), 0);
        ASSERT_GT(read, 0) << received;
        received += std::size_t(read);
    }
    const auto after = test::segmentsReceived(descriptor);
    ASSERT_TRUE(after);
    // A record a segment would be 256 of them; a loopback segment holds some four records.
    EXPECT_LT(*after - *before, records / 2);
}

TEST(RelayServerE2ETest, SixteenWritersHoldingOneTagExactlyOneWins)
{
    LocalRelay relay;
    const QString file = teamBox + '/' + hex(5);
    ASSERT_EQ(relay.call("PUT", file, "t", "base").status, 200);
    const QByteArray tag = '"' + sha("base").toLatin1() + '"';
    for (int round = 0; round < 3; ++round) {
        const QByteArray held = round == 0 ? tag : '"' + sha(relay.call("GET", file, "t").body).toLatin1() + '"';
        std::vector<std::future<int>> writers;
        for (int w = 0; w < 16; ++w)
            writers.push_back(std::async(std::launch::async, [&, w] {
                return relay.call("PUT", file, "t", QByteArray::number(round * 100 + w), held).status;
            }));
        std::vector<int> winners;
        int refused = 0;
        for (int w = 0; w < 16; ++w) {
            const int status = writers[std::size_t(w)].get();
            if (status == 200)
                winners.push_back(w);
            else if (status == 412)
                ++refused;
        }
        ASSERT_EQ(winners.size(), 1u) << "round " << round;
        EXPECT_EQ(refused, 15);
        EXPECT_EQ(relay.call("GET", file, "t").body, QByteArray::number(round * 100 + winners.front()));
    }
}

TEST(RelayServerE2ETest, AnotherTokenIs401ForEveryOperationWhetherTheFileExistsOrNot)
{
    LocalRelay relay;
    ASSERT_EQ(relay.call("PUT", syncBox + '/' + hex(1), "owner", "mine").status, 200);
    const QString present = syncBox + '/' + hex(1);
    const QString absent = syncBox + '/' + hex(2);
    std::optional<QByteArray> firstBody;
    for (const auto& [method, path] : std::vector<std::pair<QByteArray, QString>>{
             {"GET", syncBox}, {"GET", present}, {"GET", absent}, {"PUT", present}, {"PUT", absent},
             {"DELETE", present}, {"DELETE", absent}}) {
        const RelayReply reply = relay.call(method, path, "intruder",
                                            method == "PUT" ? std::optional<QByteArray>("x") : std::nullopt);
        EXPECT_EQ(reply.status, 401) << method.constData() << ' ' << qPrintable(path);
        if (!firstBody)
            firstBody = reply.body;
        EXPECT_EQ(reply.body, *firstBody);  // the same answer, whatever is or is not there
    }
    EXPECT_EQ(relay.call("GET", present, "").status, 401);  // no token at all
    EXPECT_EQ(relay.call("GET", present, "owner").body, QByteArray("mine"));
    // Tokens are kept as hashes only, and neither they nor bodies reach the log.
    for (const QString& file : relay.storeFiles()) {
        QFile stored(file);
        if (stored.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = stored.readAll();
            EXPECT_FALSE(bytes.contains("owner")) << qPrintable(file);
            EXPECT_FALSE(bytes.contains("intruder")) << qPrintable(file);
        }
    }
    const std::string log = relay.log();
    EXPECT_EQ(log.find("owner"), std::string::npos);
    EXPECT_EQ(log.find("intruder"), std::string::npos);
    EXPECT_EQ(log.find("mine"), std::string::npos);
}

TEST(RelayServerE2ETest, MalformedIdsAre400BeforeStorageIsReached)
{
    LocalRelay relay;
    const QString targets[] = {
        QStringLiteral("/api/v1/sync/") + hex(1).toUpper().replace(QLatin1Char('0'), QLatin1Char('A')),
        QStringLiteral("/api/v1/sync/") + hex(1).left(31),
        QStringLiteral("/api/v1/team/") + hex(1) + QLatin1Char('0'),
        QStringLiteral("/api/v1/team/") + hex(1) + QLatin1Char('/'),
        QStringLiteral("/api/v1/team/") + hex(1) + QLatin1Char('/') + hex(2) + QStringLiteral("/x"),
        QStringLiteral("/api/v1/sync/") + hex(1) + QLatin1Char('/') + hex(2) + QStringLiteral(".kolsync"),
        QStringLiteral("/api/v1/sync/") + hex(1) + QStringLiteral("/%2e%2e"),
        QStringLiteral("/api/v1/sync"),
    };
    for (const QString& target : targets) {
        for (const QByteArray& method : {QByteArray("GET"), QByteArray("PUT"), QByteArray("DELETE")}) {
            const RelayReply reply = relay.call(method, target, "t",
                                                method == "PUT" ? std::optional<QByteArray>("x") : std::nullopt);
            EXPECT_EQ(reply.status, 400) << method.constData() << ' ' << qPrintable(target);
        }
    }
    EXPECT_EQ(relay.call("POST", syncBox, "t").status, 405);
    EXPECT_EQ(relay.call("GET", QStringLiteral("/api/v2/sync/") + hex(1), "t").status, 404);
    EXPECT_EQ(relay.store->calls.load(), 0);
}

TEST(RelayServerE2ETest, PastItsRateAClientIsToldToComeBackLater)
{
    ServerOptions options;
    options.rate = 0.2;
    options.burst = 3;
    LocalRelay relay(options);
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(relay.call("GET", syncBox, "t").status, 200);
    const RelayReply refused = relay.call("PUT", syncBox + '/' + hex(1), "t", QByteArray(100'000, 'x'));
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(errorCode(refused), QStringLiteral("rate_limited"));
    EXPECT_EQ(RelaySyncStorage::failure(refused.status, refused.body), RelayError(RelayError::Kind::rateLimited));
    EXPECT_EQ(relay.store->calls.load(), 3);  // the refused write reached nothing
}

TEST(RelayServerE2ETest, FilesExpireAYearAfterTheirLastWriteAndTheSweepDropsEmptyBoxes)
{
    LocalRelay relay;
    const std::int64_t start = relay.now.load();
    ASSERT_EQ(relay.call("PUT", teamBox + '/' + hex(1), "t", "old").status, 200);
    relay.now = start + 100 * day;
    const RelayReply renewed = relay.call("PUT", teamBox + '/' + hex(2), "t", "new");
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(RelayTeamStorage::parseWriteReply(renewed.body, std::nullopt).second,
              QDateTime::fromMSecsSinceEpoch(start + 465 * day, Qt::UTC));

    relay.now = start + 365 * day - 1000;
    EXPECT_EQ(filesOf(relay.call("GET", teamBox, "t")).size(), 2);
    relay.now = start + 365 * day;
    EXPECT_EQ(filesOf(relay.call("GET", teamBox, "t")).size(), 1);
    EXPECT_EQ(relay.call("GET", teamBox + '/' + hex(1), "t").status, 404);
    // A write renews: the file lives a year from its last write.
    relay.now = start + 400 * day;
    ASSERT_EQ(relay.call("PUT", teamBox + '/' + hex(2), "t", "new").status, 200);
    relay.now = start + 700 * day;
    EXPECT_EQ(relay.call("GET", teamBox + '/' + hex(2), "t").body, QByteArray("new"));

    // The sweep drops what expired and the boxes left empty; the box's token goes with it.
    relay.now = start + 765 * day;
    const SweepResult swept = relay.store->sweep(relay.now);
    EXPECT_EQ(swept.files, 1);
    EXPECT_EQ(swept.boxes, 1);
    EXPECT_EQ(relay.call("PUT", teamBox + '/' + hex(3), "another", "x").status, 200);
}

TEST(RelayServerE2ETest, SlowClientsAreCutOff)
{
    ServerOptions options;
    options.headerTimeout = std::chrono::milliseconds(500);
    options.idleTimeout = std::chrono::milliseconds(500);
    LocalRelay relay(options);
    // A client that connects and says nothing (not even its TLS greeting) is dropped.
    QTcpSocket silent;
    silent.connectToHost(QStringLiteral("127.0.0.1"), quint16(relay.port()));
    ASSERT_TRUE(silent.waitForConnected(5'000));
    for (int waited = 0; silent.state() == QAbstractSocket::ConnectedState && waited < 100; ++waited)
        silent.waitForReadyRead(100);
    EXPECT_NE(silent.state(), QAbstractSocket::ConnectedState);
}

// --- the real program ------------------------------------------------------------------------

TEST(RelayServerE2ETest, TheSyncClientRunsAgainstTheServer)
{
    RelayServerPeer& server = RelayServerPeer::shared();
    RelayTransport::Options options;
    options.extraCertificates = server.certificates();
    // A key of its own: the program's one server keeps the boxes of earlier runs of this test.
    const SyncKeyMaterial key(kol::test::freshSyncSecret());
    RelaySyncStorage a(key, server.baseURL(), options);
    RelaySyncStorage b(key, server.baseURL(), options);
    const QString one = hex(1) + QStringLiteral(".kolsync");
    const QString two = hex(2) + QStringLiteral(".kolsync");
    EXPECT_TRUE(a.listFiles().isEmpty());
    QByteArray sealed(200, 'a');
    a.write(sealed, one);
    b.write(QByteArray(300, 'b'), two);
    const QList<SyncRemoteFile> listed = b.listFiles();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].name, one);
    EXPECT_EQ(listed[1].size, 300);
    EXPECT_EQ(b.read(one), sealed);
    // a's write is conditional on the tag it knows, so b's tag goes stale: b's next write meets
    // 412 and the client settles it by the write counters (bytes 32-39 here): a lower counter is
    // refused, a higher one replaces the file.
    a.write(QByteArray(200, 'c'), one);
    EXPECT_EQ(errorOf<RelayError>([&] { b.write(QByteArray(200, 'b'), one); }),
              RelayError(RelayError::Kind::conflict));
    EXPECT_EQ(server.stored(QStringLiteral("sync"), key.relayBoxID(), hex(1)), QByteArray(200, 'c'));
    b.write(QByteArray(200, 'e'), one);
    a.listFiles();  // a learns the new tag, so its cached copy is not served
    EXPECT_EQ(a.read(one), QByteArray(200, 'e'));
    b.remove(two);
    b.remove(two);  // 404 counts as done
    EXPECT_EQ(a.listFiles().size(), 1);
    const SyncKeyMaterial other(QByteArray(32, '\x72'));
    RelaySyncStorage stranger(other, server.baseURL(), options);
    EXPECT_TRUE(stranger.listFiles().isEmpty());
}

TEST(RelayServerE2ETest, TheTeamClientRunsAgainstTheServer)
{
    RelayServerPeer& server = RelayServerPeer::shared();
    RelayTransport::Options options;
    options.extraCertificates = server.certificates();
    TeamRelayHub hub(server.baseURL(), options);
    const TeamCrypto::RelayAddress address{hex(0x7e), QStringLiteral("team-token")};
    auto box = hub.storage(address);
    const QString name = hex(3) + QStringLiteral(".kolteam");
    box->write(QByteArray(16 * mebibyte, 'z'), name);
    const QList<SyncRemoteFile> listed = box->listFiles();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].size, 16 * mebibyte);
    ASSERT_TRUE(box->listed(name).has_value());
    EXPECT_TRUE(box->listed(name)->expiresAt.has_value());
    EXPECT_EQ(box->listed(name)->etag, sha(QByteArray(16 * mebibyte, 'z')));
    TeamRelayHub otherHub(server.baseURL(), options);
    EXPECT_EQ(otherHub.storage(address)->read(name), QByteArray(16 * mebibyte, 'z'));
    const TeamCrypto::RelayAddress wrong{hex(0x7e), QStringLiteral("not-the-token")};
    TeamRelayHub intruderHub(server.baseURL(), options);
    EXPECT_EQ(errorOf<TeamRelayError>([&] { intruderHub.storage(wrong)->listFiles(); }),
              TeamRelayError(TeamRelayError::Kind::unauthorized));
    box->remove(name);
    EXPECT_TRUE(box->listFiles().isEmpty());
}

TEST(RelayServerE2ETest, AKillDuringAHundredWritesLosesNoAcknowledgedWrite)
{
    RelayServerPeer server(storeArguments());
    RelayTransport::Options options;
    options.extraCertificates = server.certificates();
    options.lanes = 16;
    RelayTransport transport(options);
    // Four boxes, so the writes go to several of the store's files at once.
    auto boxOf = [](int n) { return hex(0x99 + n % 4); };
    auto put = [&](int n, const QByteArray& data) {
        RelayRequest request;
        request.method = "PUT";
        request.url = QUrl(server.baseURL().toString() + QStringLiteral("/api/v1/team/") + boxOf(n) + '/' + hex(n));
        request.headers.append(QPair<QByteArray, QByteArray>("Authorization", "Bearer k"));
        request.timeoutMs = 10'000;
        return transport.send(request, data, 65'536);
    };
    auto body = [](int n) { return QByteArray(400'000 + n * 1000, char('a' + n % 26)) + QByteArray::number(n); };
    // Files written before the writes that the kill interrupts.
    for (int n = 0; n < 5; ++n)
        ASSERT_EQ(put(1000 + n, body(1000 + n)).status, 200);

    std::mutex lock;
    std::map<int, QString> acknowledged;
    std::atomic<int> done{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 16; ++w)
        writers.emplace_back([&, w] {
            for (int n = w; n < 100; n += 16) {
                try {
                    const RelayReply reply = put(n, body(n));
                    if (reply.status == 200) {
                        std::lock_guard guard(lock);
                        acknowledged[n] = RelaySyncStorage::parseWriteReply(reply.body);
                    }
                } catch (const RelayError&) {
                }
                ++done;
            }
        });
    for (int waited = 0; done.load() < 30 && waited < 30'000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.kill9();
    for (auto& writer : writers)
        writer.join();
    ASSERT_GT(acknowledged.size(), 0u);
    ASSERT_LT(acknowledged.size(), 100u);  // the kill came in the middle

    server.restart();
    TeamRelayHub hub(server.baseURL(), options);
    auto storage = [&](int n) {
        auto box = hub.storage(TeamCrypto::RelayAddress{boxOf(n), QStringLiteral("k")});
        box->listFiles();
        return box;
    };
    for (const auto& [n, tag] : acknowledged) {
        const QString name = hex(n) + QStringLiteral(".kolteam");
        auto box = storage(n);
        ASSERT_TRUE(box->listed(name).has_value()) << n;
        EXPECT_EQ(box->listed(name)->etag, tag);
        EXPECT_EQ(sha(box->read(name)), tag);
    }
    // Everything else is either absent or whole: the bytes of its own write, never a part.
    for (int n = 0; n < 100; ++n) {
        const QString name = hex(n) + QStringLiteral(".kolteam");
        if (const auto entry = storage(n)->listed(name)) {
            EXPECT_EQ(entry->etag, sha(body(n))) << n;
        }
    }
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(storage(1000 + n)->read(hex(1000 + n) + QStringLiteral(".kolteam")), body(1000 + n));
}
