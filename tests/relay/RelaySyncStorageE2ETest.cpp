// The device-sync box client against the fake relay: names and configuration refused before any
// request, the listing rules, the ETag cache, conditional writes and their 412 resolution, deletes.
#include "relay/RelaySyncStorage.h"

#include "crypto/SyncKeyMaterial.h"
#include "peers/FakeRelay.h"
#include "support/ErrorOf.h"
#include "platform/AppInfo.h"
#include "relay/RelayFailure.h"
#include "relay/RelayWire.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::FakeRelay;
using kol::test::errorOf;

namespace {

// The function-local static is built once, on first use, and each store in these tests gets the
// same material. Two stores therefore address the same box and stand for two devices of one group.
const SyncKeyMaterial& key()
{
    static const SyncKeyMaterial material(QByteArray(32, '\x5a'));
    return material;
}

// The base URL is https, so the transport needs the fake relay's own certificates as extras before
// it can talk to it.
RelayTransport::Options trusting(const FakeRelay& relay)
{
    RelayTransport::Options options;
    options.extraCertificates = relay.certificates();
    return options;
}

// Each call builds a store that knows no tags and has no cached bytes yet. Tests rely on this: a
// second store plays another device, and a new one forces a real download.
std::unique_ptr<RelaySyncStorage> storage(const FakeRelay& relay)
{
    return std::make_unique<RelaySyncStorage>(key(), relay.baseURL(), trusting(relay));
}

// Pads the number with zeros to 32 lower-case hex digits, so 10 becomes 31 zeros and an "a". The
// fixed width makes text order equal numeric order, which the checks on sorted listings depend on.
QString device(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// The suffix exists only on the store's side. The relay's paths, its listing entries and its
// stored files use the bare device id.
QString fileName(int n)
{
    return device(n) + QStringLiteral(".kolsync");
}

// Bytes shaped like a sealed file: a 72-byte header whose counter field holds `counter`.
QByteArray sealed(uint64_t counter, char fill = 'd')
{
    // 120 bytes leave 48 after the header. The fill character tells apart files that carry the
    // same counter.
    QByteArray data(120, fill);
    // The counter is big-endian in bytes 32 to 39, so 7 gives seven zero bytes and then 0x07 at
    // offset 39. The 412 handling compares this field, so offset and byte order must match what
    // the store reads.
    qToBigEndian<quint64>(counter, data.data() + 32);
    return data;
}

// The listing is requested at this path, so a fault set here replaces the reply to listFiles().
QString boxPath()
{
    return QStringLiteral("/api/v1/sync/") + key().relayBoxID();
}

// Uses the bare device id without the suffix; a fault set under fileName() would not match the
// request.
QString filePath(int n)
{
    return boxPath() + QLatin1Char('/') + device(n);
}

} // namespace

TEST(RelaySyncStorageE2ETest, WithoutAnHttpsBaseEveryOperationIsNotConfiguredAndNothingIsSent)
{
    FakeRelay& relay = FakeRelay::fresh();
    QUrl plain = relay.baseURL();
    // Only the scheme changes; host and port still name the running fake relay.
    plain.setScheme(QStringLiteral("http"));
    // Three different bases: none at all, a plain http one, and an optional that does hold a
    // value, but an empty QUrl.
    for (const std::optional<QUrl>& base : {std::optional<QUrl>(), std::optional<QUrl>(plain), std::optional<QUrl>(QUrl())}) {
        RelaySyncStorage store(key(), base, trusting(relay));
        const RelayError expected(RelayError::Kind::notConfigured);
        // The names and data in these four calls are valid, so the missing configuration is the
        // only ground for refusal.
        EXPECT_EQ(errorOf<RelayError>([&] { store.listFiles(); }), expected);
        EXPECT_EQ(errorOf<RelayError>([&] { store.read(fileName(1)); }), expected);
        EXPECT_EQ(errorOf<RelayError>([&] { store.write(sealed(1), fileName(1)); }), expected);
        EXPECT_EQ(errorOf<RelayError>([&] { store.remove(fileName(1)); }), expected);
    }
    // Checked after the loop, so it covers all twelve calls: four operations on three bases.
    EXPECT_EQ(relay.requestCount(), 0);
}

TEST(RelaySyncStorageE2ETest, UnsafeNamesAndOversizedDataAreRefusedBeforeAnyRequest)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto store = storage(relay);
    // Each name should fail for one reason only. The upper-case entry uses 0xabc because device(1)
    // has only digits and toUpper() would leave it valid. In the path entry, "../../" is 6
    // characters and left(26) brings it to 32, so its length is right and only its characters are
    // wrong.
    const QString names[] = {device(1),                                        // no suffix
                             device(0xabc).toUpper() + ".kolsync",             // upper case
                             device(1).left(31) + ".kolsync",                  // 31 characters
                             device(1) + "0.kolsync",                          // 33 characters
                             "../../" + device(1).left(26) + ".kolsync",       // a path
                             device(1) + ".KOLSYNC",
                             ".kolsync"};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(errorOf<SyncStorageError>([&] { store->read(name); }),
                  SyncStorageError(SyncStorageError::Kind::unsafeName));
        EXPECT_EQ(errorOf<SyncStorageError>([&] { store->write(sealed(1), name); }),
                  SyncStorageError(SyncStorageError::Kind::unsafeName));
        EXPECT_EQ(errorOf<SyncStorageError>([&] { store->remove(name); }),
                  SyncStorageError(SyncStorageError::Kind::unsafeName));
    }
    // The name is valid here, so the one byte over the limit decides. The size refusal is a
    // RelayError, while a bad name raises a SyncStorageError.
    EXPECT_EQ(errorOf<RelayError>([&] { store->write(QByteArray(RelaySyncStorage::fileLimit + 1, 'x'), fileName(1)); }),
              RelayError(RelayError::Kind::tooLarge));
    // Has to come before the write of exactly the limit, which does reach the relay.
    EXPECT_EQ(relay.requestCount(), 0);
    // Exactly the limit is sent (and the relay takes it).
    EXPECT_NO_THROW(store->write(QByteArray(RelaySyncStorage::fileLimit, 'x'), fileName(1)));
}

TEST(RelaySyncStorageE2ETest, WrittenFilesAreListedAndReadFromTheCacheWhileTheirTagHolds)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto mine = storage(relay);
    // Written in reverse order, 2 before 1, so that the sorted listing below cannot be mere order
    // of arrival.
    mine->write(sealed(1, 'a'), fileName(2));
    mine->write(sealed(1, 'b'), fileName(1));
    EXPECT_EQ(relay.stored("sync", key().relayBoxID(), device(1)), sealed(1, 'b'));
    // No tag was known for the first write, so it went out unconditionally; a null logged value
    // reads as an empty string.
    EXPECT_EQ(relay.requests("PUT").first().value("ifMatch").toString(), QString());
    EXPECT_EQ(relay.requests("PUT").first().value("userAgent").toString(), "Kolvenmark/" + AppInfo::version());

    const QList<SyncRemoteFile> files = mine->listFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].name, fileName(1));  // sorted by name
    EXPECT_EQ(files[1].name, fileName(2));
    EXPECT_EQ(files[0].size, 120);
    ASSERT_TRUE(files[0].modified);
    // The absolute difference allows the two clocks to disagree by up to ten minutes in either
    // direction.
    EXPECT_LT(std::abs(files[0].modified->secsTo(QDateTime::currentDateTimeUtc())), 600);

    // The bytes we wrote are what the listing names: no download.
    const int before = relay.requestCount();
    EXPECT_EQ(mine->read(fileName(1)), sealed(1, 'b'));
    EXPECT_EQ(relay.requestCount(), before);

    // Another device (a store without our cache) downloads and checks them.
    auto other = storage(relay);
    // One request for the listing and one for the download make up the two counted below.
    other->listFiles();
    EXPECT_EQ(other->read(fileName(1)), sealed(1, 'b'));
    EXPECT_EQ(relay.requestCount(), before + 2);
    // Once it rewrote the file, our next listing drops our cached copy and we download again.
    other->write(sealed(2, 'c'), fileName(1));
    mine->listFiles();
    // Taken after the listing, so that the difference below counts the download alone.
    const int afterListing = relay.requestCount();
    EXPECT_EQ(mine->read(fileName(1)), sealed(2, 'c'));
    EXPECT_EQ(relay.requestCount(), afterListing + 1);

    // A hashed read names the SHA-256 of the bytes, downloaded or from the cache alike.
    const auto sha256 = [](const QByteArray& bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    };
    // The read just above cached these bytes again, so this one sends nothing.
    const SyncFileBytes cached = mine->readHashed(fileName(1));
    EXPECT_EQ(cached.data, sealed(2, 'c'));
    EXPECT_EQ(cached.sha256, sha256(sealed(2, 'c')));
    auto fresh = storage(relay);
    fresh->listFiles();
    const SyncFileBytes downloaded = fresh->readHashed(fileName(2));
    EXPECT_EQ(downloaded.data, sealed(1, 'a'));
    EXPECT_EQ(downloaded.sha256, sha256(sealed(1, 'a')));
    // Three since the listing: the download by mine, then the listing and download by the fresh
    // store. The hashed read from the cache adds none.
    EXPECT_EQ(relay.requestCount(), afterListing + 3);
}

TEST(RelaySyncStorageE2ETest, AReadWhoseBytesDoNotMatchTheirETagIsRefused)
{
    FakeRelay& relay = FakeRelay::fresh();
    const QByteArray body = "payload";
    const QString digest = RelayWire::sha256Hex(body);
    struct Case {
        QString header;
        bool passes;
    };
    // The tag is compared after a weak prefix, quotes, surrounding blanks and letter case are set
    // aside, so the first three spellings all name the same digest. The fourth is well formed but
    // belongs to other bytes.
    const Case cases[] = {{"\"" + digest + "\"", true},
                          {"W/\"" + digest.toUpper() + "\"", true},
                          {" \t" + digest + " ", true},
                          {"\"" + RelayWire::sha256Hex("other") + "\"", false},
                          {"", true}};  // no usable header: nothing to check against
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        QJsonObject answer{{"body", QString::fromLatin1(body)}};
        // The empty case leaves the header out of the answer altogether instead of sending an
        // empty one.
        if (!c.header.isEmpty())
            answer.insert("headers", QJsonObject{{"ETag", c.header}});
        relay.fault(filePath(3), answer);
        // A store kept from an earlier round could answer from its cache and never see this
        // round's header.
        auto store = storage(relay);  // nothing cached
        if (c.passes)
            EXPECT_EQ(store->read(fileName(3)), body);
        else
            EXPECT_EQ(errorOf<RelayError>([&] { store->read(fileName(3)); }), RelayError(RelayError::Kind::invalidResponse));
    }
}

TEST(RelaySyncStorageE2ETest, ListingEntriesAreCheckedOneByOne)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto store = storage(relay);
    const QString etag = RelayWire::sha256Hex("x");
    // Eight entries, of which four survive: device 5 twice, 7 and 8. An upper-case tag is
    // accepted, an upper-case device id is not. device(6) has only digits, so its zeros are
    // replaced by "A" to give it upper-case letters.
    const QJsonArray entries{
        QJsonObject{{"device", device(5)}, {"etag", etag.toUpper()}, {"size", 10}, {"updatedAt", "2026-03-01T10:00:00.250Z"}},
        QJsonObject{{"device", device(6).toUpper().replace('0', 'A')}, {"etag", etag}},  // upper-case device: skipped
        QJsonObject{{"device", device(7)}, {"etag", etag}, {"updatedAt", "2026-03-01T10:00:00Z"}},
        QJsonObject{{"device", device(8)}, {"etag", etag}, {"size", 3}, {"updatedAt", "2026-03-01"}},
        QJsonObject{{"device", device(9)}, {"etag", "abc"}},  // short tag: skipped
        QJsonObject{{"device", device(10)}},                  // no tag: skipped
        QJsonObject{{"etag", etag}},                          // no device: skipped
        QJsonObject{{"device", device(5)}, {"etag", etag}, {"size", 11}},  // listed twice
    };
    relay.fault(boxPath(), {{"json", QJsonObject{{"files", entries}}}});
    const QList<SyncRemoteFile> files = store->listFiles();
    ASSERT_EQ(files.size(), 4);
    // Entries for the same device are not merged: both are kept, in the order of the reply, size
    // 10 before size 11.
    EXPECT_EQ(files[0].name, fileName(5));
    EXPECT_EQ(files[0].size, 10);
    EXPECT_EQ(files[0].modified, QDateTime::fromString("2026-03-01T10:00:00.250Z", Qt::ISODateWithMs));
    EXPECT_EQ(files[1].name, fileName(5));
    EXPECT_EQ(files[1].size, 11);
    EXPECT_EQ(files[2].name, fileName(7));
    // A missing size is reported as the largest int64 value, so it cannot pass for a small or
    // empty file.
    EXPECT_EQ(files[2].size, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(files[2].modified, QDateTime::fromString("2026-03-01T10:00:00Z", Qt::ISODate));
    EXPECT_EQ(files[3].name, fileName(8));
    // An unreadable time costs the entry only its date; the file itself stays in the listing.
    EXPECT_FALSE(files[3].modified);  // a date without a time of day
}

TEST(RelaySyncStorageE2ETest, SixteenValidEntriesPassAndSeventeenAreABadReply)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto store = storage(relay);
    // With 16 valid entries the reply holds 56 in all and passes; with 17 the whole reply is
    // refused, not cut down to 16.
    for (const int count : {16, 17}) {
        SCOPED_TRACE(count);
        QJsonArray entries;
        // The 40 invalid entries come first and outnumber the limit, so counting before filtering
        // would fail the case of 16.
        for (int i = 0; i < 40; ++i)  // invalid entries do not count
            entries.append(QJsonObject{{"device", QStringLiteral("bad")}, {"etag", RelayWire::sha256Hex("x")}});
        for (int i = 0; i < count; ++i)
            entries.append(QJsonObject{{"device", device(i)}, {"etag", RelayWire::sha256Hex("x")}});
        relay.fault(boxPath(), {{"json", QJsonObject{{"files", entries}}}});
        if (count == 16)
            EXPECT_EQ(store->listFiles().size(), 16);
        else
            EXPECT_EQ(errorOf<RelayError>([&] { store->listFiles(); }), RelayError(RelayError::Kind::invalidResponse));
    }
    // Each body breaks the expected shape at another point: the root, the type of "files", an
    // element, the JSON itself, and a missing "files". An element that is not an object spoils the
    // reply, whereas an object with bad fields is merely skipped. A missing list is not taken for
    // an empty one.
    for (const char* body : {"[]", "{\"files\": {}}", "{\"files\": [1]}", "not json", "{}"}) {
        SCOPED_TRACE(body);
        relay.fault(boxPath(), {{"body", body}});
        EXPECT_EQ(errorOf<RelayError>([&] { store->listFiles(); }), RelayError(RelayError::Kind::invalidResponse));
    }
}

TEST(RelaySyncStorageE2ETest, AWriteMeeting412WithTheFileGoneIsResentWithoutIfMatch)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto mine = storage(relay);
    auto other = storage(relay);
    // The store remembers the tag from this write, which makes its next write of the file
    // conditional.
    mine->write(sealed(1), fileName(1));
    other->remove(fileName(1));
    // Starts the log afresh, so that entries 0 to 2 below belong to the second write alone.
    relay.reset();
    relay.seed("sync", key().relayBoxID(), device(2), sealed(1));  // keeps the box and its token alive

    // The remembered tag meets a file that no longer exists: the PUT gets 412, the GET finds
    // nothing, and the PUT is repeated without a condition.
    mine->write(sealed(2), fileName(1));
    const QJsonArray log = relay.log();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0].toObject().value("method").toString(), "PUT");
    EXPECT_FALSE(log[0].toObject().value("ifMatch").toString().isEmpty());
    EXPECT_EQ(log[1].toObject().value("method").toString(), "GET");
    EXPECT_EQ(log[2].toObject().value("method").toString(), "PUT");
    // isNull() is true only for a JSON null, not for an absent key, so the fake relay must log a
    // missing header as an explicit null.
    EXPECT_TRUE(log[2].toObject().value("ifMatch").isNull());
    EXPECT_EQ(relay.stored("sync", key().relayBoxID(), device(1)), sealed(2));
}

TEST(RelaySyncStorageE2ETest, A412IsResolvedByTheWriteCounters)
{
    // Another device overwrote our file at counter 7 since we wrote it at 5.
    for (const uint64_t ours : {6u, 7u, 8u}) {
        SCOPED_TRACE(ours);
        FakeRelay& relay = FakeRelay::fresh();
        auto mine = storage(relay);
        auto other = storage(relay);
        mine->write(sealed(5), fileName(1));
        other->write(sealed(7, 'o'), fileName(1));  // no tag known there: an unconditional overwrite
        const qsizetype putsBefore = relay.requests("PUT").size();
        if (ours <= 7) {
            // Theirs is not older than ours: conflict, and no second PUT.
            EXPECT_EQ(errorOf<RelayError>([&] { mine->write(sealed(ours), fileName(1)); }),
                      RelayError(RelayError::Kind::conflict));
            // The one extra PUT is the attempt that met the 412; the other device's file stays as
            // it was.
            EXPECT_EQ(relay.requests("PUT").size(), putsBefore + 1);
            EXPECT_EQ(relay.stored("sync", key().relayBoxID(), device(1)), sealed(7, 'o'));
        } else {
            // Ours is newer: sent again, conditional on their version.
            mine->write(sealed(ours), fileName(1));
            EXPECT_EQ(relay.stored("sync", key().relayBoxID(), device(1)), sealed(ours));
            EXPECT_EQ(relay.requests("PUT").size(), putsBefore + 2);
            // The resend names the tag of the version whose counter was just compared, not the
            // stale one from our own first write. A further change in between would therefore meet
            // another 412 instead of being overwritten.
            EXPECT_EQ(relay.requests("PUT").last().value("ifMatch").toString(),
                      "\"" + RelayWire::sha256Hex(sealed(7, 'o')) + "\"");
        }
    }
}

TEST(RelaySyncStorageE2ETest, ASecond412IsAConflict)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto store = storage(relay);
    relay.fault(filePath(1), {{"status", 412}}, 2);
    EXPECT_EQ(errorOf<RelayError>([&] { store->write(sealed(1), fileName(1)); }), RelayError(RelayError::Kind::conflict));
    // One resend is the limit. The second 412 ends the write as a conflict, so a file that keeps
    // changing cannot hold the store in a loop.
    EXPECT_EQ(relay.requests("PUT").size(), 2);
}

TEST(RelaySyncStorageE2ETest, DeletesForgetTheFileEvenWhenItWasAlreadyGone)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto mine = storage(relay);
    auto other = storage(relay);
    mine->write(sealed(1), fileName(1));
    // The first store is not told of this and still holds the file's tag and bytes.
    other->remove(fileName(1));
    EXPECT_NO_THROW(mine->remove(fileName(1)));  // 404 counts as done
    // Nothing cached survives: the read asks the relay, which has nothing.
    EXPECT_EQ(errorOf<RelayError>([&] { mine->read(fileName(1)); }), RelayError(RelayError::Kind::notFound));

    // Unlike a 404, a 503 does not show that the file is gone, so the delete fails and the error
    // carries the status.
    relay.fault(filePath(2), {{"status", 503}});
    EXPECT_EQ(errorOf<RelayError>([&] { mine->remove(fileName(2)); }), RelayError::unavailable(503));
}

TEST(RelaySyncStorageE2ETest, TheRelaysRefusalsBecomeRelayErrors)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto store = storage(relay);
    // The relay takes ten devices in a box.
    for (int i = 0; i < 10; ++i)
        store->write(sealed(1), fileName(i));
    // Numbers 0 to 9 filled the box, so 10 is the eleventh device. This limit is the relay's own;
    // the store's listing accepts up to sixteen entries.
    EXPECT_EQ(errorOf<RelayError>([&] { store->write(sealed(1), fileName(10)); }),
              RelayError(RelayError::Kind::tooManyDevices));

    // Another key's token for the same box is refused.
    relay.fault(filePath(12), {{"status", 401}, {"json", QJsonObject{{"error", "unauthorized"}}}});
    EXPECT_EQ(errorOf<RelayError>([&] { store->read(fileName(12)); }), RelayError(RelayError::Kind::unauthorized));

    // A refused redirect reaches the store as its 3xx.
    relay.fault(boxPath(), {{"redirect", "http://127.0.0.1:1/elsewhere"}});
    // The redirect is not followed; its status is turned into the code of a server error.
    EXPECT_EQ(errorOf<RelayError>([&] { store->listFiles(); }), RelayError::server("http_302"));

    // A write reply without a usable tag.
    relay.fault(filePath(1), {{"json", QJsonObject{{"etag", "short"}}}});
    // For a write the tag is taken from the JSON body, not from a header as in a read. Without a
    // valid one the write is reported as failed, although the reply was not an error status.
    EXPECT_EQ(errorOf<RelayError>([&] { store->write(sealed(2), fileName(1)); }),
              RelayError(RelayError::Kind::invalidResponse));
}

TEST(RelaySyncStorageE2ETest, TheRelaysOwnSizeAndSpaceLimitsReachTheUserAsTheirSentences)
{
    FakeRelay& relay = FakeRelay::fresh();
    auto store = storage(relay);
    // Small limits on the relay's side, so that its own 413 and 507 answer files far under ours.
    relay.limit("sync", 200, std::nullopt, 300);
    store->write(sealed(1), fileName(1));  // 120 bytes

    // One byte over the file limit. The relay's 413 ends in the same error kind as the store's own
    // size check.
    const auto tooLarge = errorOf<RelayError>([&] { store->write(QByteArray(201, 'x'), fileName(2)); });
    // Must be an ASSERT: the lines below dereference the result, which is empty if nothing was
    // thrown.
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(*tooLarge, RelayError(RelayError::Kind::tooLarge));
    const RelayFailure large = RelayFailure::make(*tooLarge, RelayContext::sync);
    EXPECT_EQ(large.debugCode, "too_large");
    EXPECT_TRUE(large.message.startsWith("Vos données de synchronisation dépassent la taille permise")) << large.message.toStdString();

    // 120 + 200 bytes go past the box's 300.
    const auto full = errorOf<RelayError>([&] { store->write(QByteArray(200, 'y'), fileName(3)); });
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, RelayError(RelayError::Kind::quotaExceeded));
    const RelayFailure quota = RelayFailure::make(*full, RelayContext::sync);
    EXPECT_EQ(quota.debugCode, "quota_exceeded");
    // A full box is not marked as transient, so callers can tell it from a failure that may pass
    // by itself.
    EXPECT_FALSE(quota.isTransient);
    EXPECT_TRUE(quota.message.startsWith("Le serveur n'a plus de place pour votre groupe d'appareils")) << quota.message.toStdString();

    // Neither refusal stored anything; a file that fits still goes.
    EXPECT_FALSE(relay.stored("sync", key().relayBoxID(), device(2)));
    EXPECT_FALSE(relay.stored("sync", key().relayBoxID(), device(3)));
    // 120 + 150 = 270 bytes fit within 300. They would not if the refused 200 bytes had been
    // counted.
    EXPECT_NO_THROW(store->write(QByteArray(150, 'z'), fileName(3)));
}
