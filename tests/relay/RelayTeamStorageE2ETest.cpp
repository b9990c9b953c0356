// Team boxes against the fake relay: names and sizes refused locally, listing rules and ceilings,
// the ETag cache, deletes, the relay's refusals, renewal of expiring files, and the hub.
#include "relay/RelayTeamStorage.h"

#include "peers/FakeRelay.h"
#include "support/ErrorOf.h"
#include "peers/TestPorts.h"
#include "relay/RelayFailure.h"
#include "relay/RelayWire.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <thread>

using namespace kol;
using kol::test::FakeRelay;
using kol::test::errorOf;

namespace {

// Thirty-two lower-case hex characters, the same shape that stem() produces. The storages, the
// faults set through boxPath() and the direct looks into the relay's store all use it, so they
// meet on the same box.
const QString box = QStringLiteral("0f0e0d0c0b0a09080706050403020100");
// The relay ties a box to the token of its first request, so storages from separate hubs must
// share this address to reach the same files.
const TeamCrypto::RelayAddress address{box, QStringLiteral("team-token")};

// Adds the fake relay's certificates to the trusted ones. Without them the TLS handshake fails and
// no test would get as far as a reply.
RelayTransport::Options trusting(const FakeRelay& relay)
{
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    return options;
}

// Pads n with zeros to 32 lower-case hex digits: stem(0xabc) is 29 zeros followed by "abc".
// Growing numbers give names in sorted order, which the listing checks rely on.
QString stem(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// The local name of file n. The relay knows the file by its stem alone, so a write to name(1) is
// looked up there as stem(1).
QString name(int n)
{
    return stem(n) + QStringLiteral(".kolteam");
}

QString boxPath()
{
    return QStringLiteral("/api/v1/team/") + box;
}

// The request path has no ".kolteam" suffix; a fault set on a path with the suffix would never
// match.
QString filePath(int n)
{
    return boxPath() + QLatin1Char('/') + stem(n);
}

// ISODate writes whole seconds. A date with milliseconds would come back changed, and the exact
// expiry comparison in the maintenance test would fail.
QString iso(const QDateTime& date)
{
    return date.toUTC().toString(Qt::ISODate);
}

} // namespace

TEST(RelayTeamStorageE2ETest, FilesRoundTripAndUnchangedOnesAreNotDownloadedTwice)
{
    FakeRelay& relay = FakeRelay::fresh();
    TeamRelayHub hub(relay.baseURL(), trusting(relay));
    auto store = hub.storage(address);
    store->write("first", name(1));
    store->write("second", name(2));
    EXPECT_EQ(relay.stored("team", box, stem(1)), QByteArray("first"));
    // No listing has been made yet: the entry comes from the write itself.
    const auto written = store->listed(name(1));
    ASSERT_TRUE(written);
    // The relay's tag is the SHA-256 of the content in hex, so a test can work out the expected
    // tag from the bytes alone.
    EXPECT_EQ(written->etag, RelayWire::sha256Hex("first"));
    ASSERT_TRUE(written->expiresAt);  // from the write's reply
    EXPECT_GT(*written->expiresAt, QDateTime::currentDateTimeUtc().addDays(300));

    // Our own writes are read back without a request.
    int before = relay.requestCount();
    EXPECT_EQ(store->read(name(1)), "first");
    EXPECT_EQ(relay.requestCount(), before);

    // The relay's listing replaces what the writes recorded, and the files come in name order.
    const QList<SyncRemoteFile> files = store->listFiles();
    ASSERT_EQ(files.size(), 2);
    // The time is compared with itself because the relay sets it and the test can't predict it;
    // the check further down only asks that it is present. The size 5 is the length of "first".
    EXPECT_EQ(files[0], (SyncRemoteFile{name(1), 5, files[0].modified}));
    EXPECT_EQ(files[1].name, name(2));
    EXPECT_TRUE(files[0].modified);

    // Another member's copy of the hub downloads once, then serves from its cache until the tag moves.
    TeamRelayHub otherHub(relay.baseURL(), trusting(relay));
    // A second hub is needed here: within one hub this address would give back the same storage,
    // with the cache already filled by the writes.
    auto other = otherHub.storage(address);
    // Listing first tells this storage the current tags, which decide whether a cached body may be
    // used.
    other->listFiles();
    before = relay.requestCount();
    EXPECT_EQ(other->read(name(2)), "second");
    EXPECT_EQ(other->read(name(2)), "second");
    EXPECT_EQ(relay.requestCount(), before + 1);
    store->write("changed", name(2));
    // The other storage learns of the new tag only by listing again. Without this call it would
    // still hold the old tag and serve "second" from its cache.
    other->listFiles();
    before = relay.requestCount();
    EXPECT_EQ(other->read(name(2)), "changed");
    EXPECT_EQ(relay.requestCount(), before + 1);
}

TEST(RelayTeamStorageE2ETest, BadNamesOversizedFilesAndAMissingBaseAreRefusedLocally)
{
    FakeRelay& relay = FakeRelay::fresh();
    TeamRelayHub hub(relay.baseURL(), trusting(relay));
    auto store = hub.storage(address);
    // Each name breaks one rule: no suffix, upper case, 31 characters, 33 characters, another
    // suffix, and a path climbing out of the box. The last has 3 + 29 = 32 characters before its
    // suffix, so a length check alone would let it through. The upper-case one needs stem(0xabc),
    // as stem(1) has no letters to change.
    for (const QString& bad : {stem(1), stem(0xabc).toUpper() + ".kolteam", stem(1).left(31) + ".kolteam",
                               stem(1) + "0.kolteam", stem(1) + ".kolsync", QString("../") + stem(1).left(29) + ".kolteam"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(TeamFileCodec::isTeamFileName(bad), false);
        // The refusal is a SyncStorageError and not a TeamRelayError, because the name is checked
        // before the relay is involved.
        EXPECT_EQ(errorOf<SyncStorageError>([&] { store->read(bad); })->kind(), SyncStorageError::Kind::unsafeName);
        EXPECT_EQ(errorOf<SyncStorageError>([&] { store->write("x", bad); })->kind(), SyncStorageError::Kind::unsafeName);
        EXPECT_EQ(errorOf<SyncStorageError>([&] { store->remove(bad); })->kind(), SyncStorageError::Kind::unsafeName);
    }
    EXPECT_EQ(errorOf<SyncStorageError>([&] { store->write(QByteArray(RelayTeamStorage::fileLimit + 1, 'x'), name(1)); })->kind(),
              SyncStorageError::Kind::tooLarge);

    // Only the scheme changes; host and port remain those of the running relay, so nothing but
    // "http" can cause the refusal.
    QUrl plain = relay.baseURL();
    plain.setScheme(QStringLiteral("http"));
    TeamRelayHub unconfigured(plain, trusting(relay));
    EXPECT_EQ(errorOf<TeamRelayError>([&] { unconfigured.storage(address)->listFiles(); }),
              TeamRelayError(TeamRelayError::Kind::notConfigured));
    // Covers everything above: the three calls for each bad name, the oversized write and the
    // listing over http. It must stay ahead of the next write, which does reach the relay.
    EXPECT_EQ(relay.requestCount(), 0);

    // Exactly the limit is sent.
    EXPECT_NO_THROW(store->write(QByteArray(RelayTeamStorage::fileLimit, 'x'), name(1)));
    EXPECT_EQ(relay.requestCount(), 1);
}

TEST(RelayTeamStorageE2ETest, ListingEntriesAreReadOneByOne)
{
    FakeRelay& relay = FakeRelay::fresh();
    TeamRelayHub hub(relay.baseURL(), trusting(relay));
    auto store = hub.storage(address);
    // An entry without a usable name is dropped, while an unusable size or date only leaves that
    // field at its default. Neither spoils the rest of the listing.
    const QJsonArray entries{
        QJsonObject{{"name", stem(1)}, {"size", 7}, {"etag", "t1"}, {"updatedAt", "2026-02-01T08:00:00Z"},
                    {"expiresAt", "2027-02-01T08:00:00.500Z"}},
        QJsonObject{{"device", stem(2)}},                               // "device" stands for "name"
        QJsonObject{{"name", stem(3)}, {"device", stem(4)}},            // "name" wins
        QJsonObject{{"name", stem(5).left(31)}},                        // 31 characters
        QJsonObject{{"name", stem(5) + "0"}},                           // 33 characters
        QJsonObject{{"name", stem(0xabc).toUpper()}},                   // upper case
        QJsonObject{{"name", 5}},                                       // not text, no "device"
        QJsonObject{{"name", stem(6)}, {"size", 2.5}, {"updatedAt", "2026-02-01"}, {"expiresAt", 1767225600}},
        QJsonObject{{"name", stem(1)}, {"size", 8}, {"etag", "t1b"}},   // a later entry replaces
    };
    relay.fault(boxPath(), {{"json", QJsonObject{{"files", entries}}}});
    const QList<SyncRemoteFile> files = store->listFiles();
    QStringList names;
    for (const auto& file : files)
        names.append(file.name);
    // Nine entries leave four names: four have unusable names, and the last one repeats name(1).
    // name(4) is absent because "device" is ignored once "name" is valid.
    EXPECT_EQ(names, (QStringList{name(1), name(2), name(3), name(6)}));
    // The later entry replaces the earlier one whole. It has no dates, so those of the first are
    // gone and not merged in.
    EXPECT_EQ(store->listed(name(1)), (RelayTeamStorage::Entry{8, "t1b", std::nullopt, std::nullopt}));
    EXPECT_EQ(store->listed(name(2)), (RelayTeamStorage::Entry{0, "", std::nullopt, std::nullopt}));
    // The size 2.5 is not a whole number, "2026-02-01" has no time of day and the expiry is a
    // number where text is expected, so each falls back to its default.
    EXPECT_EQ(store->listed(name(6)), (RelayTeamStorage::Entry{0, "", std::nullopt, std::nullopt}));

    // A file listed without a tag is downloaded at every read; its body is kept under the tag the
    // reply carries, else under the listed one.
    relay.fault(filePath(2), {{"body", "two"}}, 2);
    EXPECT_EQ(store->read(name(2)), "two");
    EXPECT_EQ(store->read(name(2)), "two");
    // One listing and two downloads.
    EXPECT_EQ(relay.requests("GET").size(), 3);
}

TEST(RelayTeamStorageE2ETest, ListingCeilings)
{
    FakeRelay& relay = FakeRelay::fresh();
    TeamRelayHub hub(relay.baseURL(), trusting(relay));
    auto store = hub.storage(address);
    // 2000 entries is the most a listing may hold; one more makes the whole reply invalid, and it
    // is not cut down to the first 2000.
    for (const int count : {2000, 2001}) {
        SCOPED_TRACE(count);
        QJsonArray entries;
        for (int i = 0; i < count; ++i)
            entries.append(QJsonObject{{"name", stem(i)}, {"etag", "e"}});
        relay.fault(boxPath(), {{"json", QJsonObject{{"files", entries}}}});
        if (count == 2000)
            EXPECT_EQ(store->listFiles().size(), 2000);
        else
            EXPECT_EQ(errorOf<TeamRelayError>([&] { store->listFiles(); }), TeamRelayError(TeamRelayError::Kind::invalidResponse));
    }
    // A listing one byte over its limit counts as an invalid response, unlike the oversized file
    // replies at the end of this test.
    relay.fault(boxPath(), {{"bodySize", RelayTeamStorage::listLimit + 1}});
    EXPECT_EQ(errorOf<TeamRelayError>([&] { store->listFiles(); }), TeamRelayError(TeamRelayError::Kind::invalidResponse));
    // In turn: no "files", "files" not an array, an entry that is not an object, a top level that
    // is not an object, and text that is not JSON. An entry that isn't an object fails the whole
    // listing, whereas an object with a bad name is merely skipped.
    for (const char* body : {"{}", "{\"files\": 3}", "{\"files\": [3]}", "[]", "nope"}) {
        SCOPED_TRACE(body);
        relay.fault(boxPath(), {{"body", body}});
        EXPECT_EQ(errorOf<TeamRelayError>([&] { store->listFiles(); }), TeamRelayError(TeamRelayError::Kind::invalidResponse));
    }
    // Over their limit, a read and a write reply are too large, not unreadable.
    relay.fault(filePath(1), {{"body", "x"}, {"falseLength", RelayTeamStorage::fileLimit + 1}});
    // The body is a single byte, so only the announced length can exceed the limit.
    EXPECT_EQ(errorOf<TeamRelayError>([&] { store->read(name(1)); }), TeamRelayError(TeamRelayError::Kind::tooLarge));
    relay.fault(filePath(1), {{"bodySize", RelayTeamStorage::replyLimit + 1}});
    EXPECT_EQ(errorOf<TeamRelayError>([&] { store->write("x", name(1)); }), TeamRelayError(TeamRelayError::Kind::tooLarge));
}

TEST(RelayTeamStorageE2ETest, DeletesCountAGoneFileAsDoneAndKeepEverythingOnFailure)
{
    FakeRelay& relay = FakeRelay::fresh();
    TeamRelayHub hub(relay.baseURL(), trusting(relay));
    auto store = hub.storage(address);
    store->write("one", name(1));
    store->write("two", name(2));
    relay.fault(filePath(1), {{"status", 404}});
    // A 404 means the file is already gone, which is what the caller wanted, so the local entry is
    // dropped as after a normal delete.
    EXPECT_NO_THROW(store->remove(name(1)));
    EXPECT_FALSE(store->listed(name(1)));

    relay.fault(filePath(2), {{"status", 500}});
    // With a 500 the fate of the file is unknown, so both the entry and the cached body must
    // survive.
    EXPECT_EQ(errorOf<TeamRelayError>([&] { store->remove(name(2)); }), TeamRelayError::unavailable(500));
    EXPECT_TRUE(store->listed(name(2)));
    const int before = relay.requestCount();
    EXPECT_EQ(store->read(name(2)), "two");  // still cached
    EXPECT_EQ(relay.requestCount(), before);
}

TEST(RelayTeamStorageE2ETest, StatusesAndTransportFailuresBecomeTeamErrors)
{
    using K = TeamRelayError::Kind;
    // Only for a 409 does the body's code choose the error here; a 503 keeps its status whatever
    // the body says. Without a usable code the status makes one, so an empty 409 becomes
    // "http_409". A 201 is an error too, although it belongs to the success range.
    const struct {
        int status;
        QByteArray body;
        TeamRelayError expected;
    } cases[] = {
        {409, "{\"error\":\"too_many_files\"}", TeamRelayError(K::tooManyFiles)},
        {409, "{\"error\":\"too_many_devices\"}", TeamRelayError(K::tooManyDevices)},
        {409, "{\"error\":\"locked\"}", TeamRelayError::server("locked")},
        {409, "", TeamRelayError::server("http_409")},
        {503, "{\"error\":\"maintenance\"}", TeamRelayError::unavailable(503)},
        {507, "", TeamRelayError(K::quotaExceeded)},
        {418, "", TeamRelayError::server("http_418")},
        {201, "", TeamRelayError::server("http_201")},
        {401, "", TeamRelayError(K::unauthorized)},
        {412, "", TeamRelayError(K::conflict)},
        {413, "", TeamRelayError(K::tooLarge)},
        {429, "", TeamRelayError(K::rateLimited)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelayTeamStorage::error(c.status, c.body), c.expected) << c.status;

    FakeRelay& relay = FakeRelay::fresh();
    TeamRelayHub hub(relay.baseURL(), trusting(relay));
    auto store = hub.storage(address);
    // The relay's own limit on files per box.
    relay.fault(filePath(1), {{"status", 409}, {"json", QJsonObject{{"error", "too_many_files"}}}});
    const auto tooMany = errorOf<TeamRelayError>([&] { store->write("x", name(1)); });
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(*tooMany, TeamRelayError(K::tooManyFiles));
    // The code shown for diagnosis is the same text the relay sent, though it passed through the
    // error kind on the way.
    EXPECT_EQ(RelayFailure::make(*tooMany, RelayContext::team).debugCode, "too_many_files");
    EXPECT_EQ(tooMany->message(), RelayFailure::messageFor(RelayProblem::tooManyFiles, RelayContext::team));

    // The relay's own size and space limits, lowered so that small files reach them.
    relay.limit("team", 100, std::nullopt, 150);
    // These 80 bytes fit and leave 150 - 80 = 70 bytes of space in the box.
    store->write(QByteArray(80, 'a'), name(2));
    // 101 bytes exceed the limit of 100 for one file.
    const auto tooLarge = errorOf<TeamRelayError>([&] { store->write(QByteArray(101, 'b'), name(3)); });
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(*tooLarge, TeamRelayError(K::tooLarge));
    EXPECT_EQ(tooLarge->message(), RelayFailure::messageFor(RelayProblem::tooLarge, RelayContext::team));
    // 100 bytes are allowed for one file, but 80 + 100 = 180 exceeds the 150 for the box, so this
    // time the space is what fails.
    const auto full = errorOf<TeamRelayError>([&] { store->write(QByteArray(100, 'c'), name(3)); });
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, TeamRelayError(K::quotaExceeded));
    EXPECT_EQ(RelayFailure::make(*full, RelayContext::team).debugCode, "quota_exceeded");
    EXPECT_TRUE(full->message().startsWith("Le serveur n'a plus de place pour ce dossier partagé")) << full->message().toStdString();
    // Neither refused write may leave an entry behind, or the file would seem to exist.
    EXPECT_FALSE(store->listed(name(3)));

    QUrl closed = relay.baseURL();
    closed.setPort(kol::test::freeLoopbackPort());
    TeamRelayHub unreachable(closed, trusting(relay));
    EXPECT_EQ(errorOf<TeamRelayError>([&] { unreachable.storage(address)->listFiles(); }),
              TeamRelayError::offline(RelayNetworkFailure::unreachable(RelayURLError::cannotConnectToHost)));
}

TEST(RelayTeamStorageE2ETest, MaintenanceRenewsOnlyFilesExpiringWithinAWeekAndLeavesNewerCopiesAlone)
{
    FakeRelay& relay = FakeRelay::fresh();
    ManualClock clock;
    TeamRelayHub hub(relay.baseURL(), trusting(relay), clock);
    auto store = hub.storage(address);
    // The expiries are counted from the clock the hub was given, so the one-week threshold does
    // not depend on the real date.
    const QDateTime now = clock.now();
    // Six and eight days lie on either side of the week within which files are renewed.
    relay.seed("team", box, stem(1), "six days", {{"expiresAt", iso(now.addDays(6))}});
    relay.seed("team", box, stem(2), "eight days", {{"expiresAt", iso(now.addDays(8))}});
    relay.seed("team", box, stem(3), "mine, old", {{"expiresAt", iso(now.addDays(6))}});
    relay.seed("team", box, stem(4), "unreadable", {{"expiresAt", iso(now.addDays(1))}});
    // The first request of a box fixes its token; seeding sends none.
    store->listFiles();
    // Puts the old body of file 3 in the cache together with its old tag. Maintenance will then
    // send that stale pair, which is what makes the relay refuse it below.
    EXPECT_EQ(store->read(name(3)), "mine, old");

    // Another member rewrites file 3 after our listing; file 4 cannot be read (skipped, the
    // others go on).
    TeamRelayHub otherHub(relay.baseURL(), trusting(relay));
    otherHub.storage(address)->write("theirs, new", name(3));
    relay.fault(filePath(4), {{"status", 500}});
    // The other hub's write is also a PUT in the relay's log, so only the requests from here on
    // are counted.
    const qsizetype putsBefore = relay.requests("PUT").size();

    store->maintain();
    const QList<QJsonObject> puts = relay.requests("PUT").mid(putsBefore);
    // File 2 is not due yet, and file 4 is due but its body could not be fetched, so there is
    // nothing to send back.
    ASSERT_EQ(puts.size(), 2);
    EXPECT_EQ(puts[0].value("path").toString(), filePath(1));
    // The tag goes out in double quotes, as If-Match requires, and names the exact version that
    // was read.
    EXPECT_EQ(puts[0].value("ifMatch").toString(), "\"" + RelayWire::sha256Hex("six days") + "\"");
    EXPECT_EQ(puts[1].value("path").toString(), filePath(3));
    EXPECT_EQ(puts[1].value("ifMatch").toString(), "\"" + RelayWire::sha256Hex("mine, old") + "\"");
    // The other member's newer copy survives: the relay refused the conditional rewrite.
    EXPECT_EQ(relay.stored("team", box, stem(3)), QByteArray("theirs, new"));
    EXPECT_EQ(relay.stored("team", box, stem(1)), QByteArray("six days"));
    // The renewed file carries its new expiry; the eight-day one was left alone.
    EXPECT_GT(*store->listed(name(1))->expiresAt, now.addDays(300));
    EXPECT_EQ(store->listed(name(2))->expiresAt, now.addDays(8));
}

TEST(RelayTeamStorageE2ETest, TheHubMakesOneStoragePerBox)
{
    FakeRelay& relay = FakeRelay::fresh();
    TeamRelayHub hub(relay.baseURL(), trusting(relay));
    std::shared_ptr<RelayTeamStorage> first, second;
    std::thread a([&] { first = hub.storage(address); });
    // Another token for the same box still gives the same storage: the hub goes by the box alone.
    std::thread b([&] { second = hub.storage({box, QStringLiteral("another token")}); });
    a.join();
    b.join();
    // Compares the pointers, so two storages with equal content would not pass. Both threads are
    // joined first, since they write these variables.
    EXPECT_EQ(first, second);
    EXPECT_NE(hub.storage({stem(9), QStringLiteral("t")}), first);
}
