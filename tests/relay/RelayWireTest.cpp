// The readers of the device-sync box client: how statuses become errors, ETag headers, relay
// dates, write counters, and how endpoints are formed from the service's base URL.
#include "relay/RelaySyncStorage.h"
#include "relay/RelayTeamStorage.h"
#include "relay/RelayWire.h"

#include "platform/ServiceConfig.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace kol;

// Each row pairs a status and body with the error expected of failure(). The status decides first:
// 404 stays notFound whatever its body says, and 507 is told apart from the other 5xx codes, which
// become unavailable with their number. Under 409 the body's error text chooses between
// tooManyDevices and a plain server error.
TEST(RelayWireTest, StatusesMapOntoRelayErrors)
{
    using K = RelayError::Kind;
    // A response without a body. Where the status has no kind of its own and the body gives no
    // error string, the code is built from the number, so 418 yields http_418; a numeric error
    // value such as 7 counts as no string.
    const QByteArray none;
    const struct {
        int status;
        QByteArray body;
        RelayError expected;
    } cases[] = {
        {401, none, RelayError(K::unauthorized)},
        {404, "{\"error\":\"gone\"}", RelayError(K::notFound)},
        {409, "{\"error\":\"too_many_devices\"}", RelayError(K::tooManyDevices)},
        {409, "{\"error\":\"too_many_files\"}", RelayError::server("too_many_files")},
        {409, none, RelayError::server("http_409")},
        {412, none, RelayError(K::conflict)},
        {413, none, RelayError(K::tooLarge)},
        {429, none, RelayError(K::rateLimited)},
        {507, "{\"error\":\"x\"}", RelayError(K::quotaExceeded)},
        {500, none, RelayError::unavailable(500)},
        {503, "{\"error\":\"maintenance\"}", RelayError::unavailable(503)},
        {599, none, RelayError::unavailable(599)},
        {418, none, RelayError::server("http_418")},
        {400, "{\"error\":\"bad_box\"}", RelayError::server("bad_box")},
        {400, "{\"error\":7}", RelayError::server("http_400")},
        {302, "<html>moved</html>", RelayError::server("http_302")},
        {201, none, RelayError::server("http_201")},
        {600, "[\"error\"]", RelayError::server("http_600")},
    };
    // The status and body are printed because the rows share one assertion, and a failure would
    // otherwise not tell which row broke.
    for (const auto& c : cases)
        EXPECT_EQ(RelaySyncStorage::failure(c.status, c.body), c.expected) << c.status << " " << c.body.toStdString();
}

// Blanks go first, then an upper-case W/ prefix, then one pair of quotes, and the rest is
// lower-cased: blank, tab, W/"abc", tab, blank ends as abc.
TEST(RelayWireTest, BareETagsAreUnquotedAndLowerCased)
{
    // The optionals keep two results apart: a missing or blank header gives no tag at all, while a
    // header of two quotes gives a tag that is present but empty.
    const std::pair<std::optional<QByteArray>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {QByteArray(""), std::nullopt},
        {QByteArray(" \t "), std::nullopt},
        {QByteArray("\"ABC\""), QString("abc")},
        {QByteArray("W/\"AbC\""), QString("abc")},
        {QByteArray(" \tW/\"abc\"\t "), QString("abc")},
        {QByteArray("abc"), QString("abc")},
        {QByteArray("\""), QString("\"")},          // one quote is not a pair
        {QByteArray("\"\""), QString("")},
        {QByteArray("\"abc"), QString("\"abc")},
        {QByteArray("\"\"abc\"\""), QString("\"abc\"")},  // one pair only
        {QByteArray("w/\"abc\""), QString("w/\"abc\"")},  // the weak prefix is upper case
    };
    // The header is tested before it is printed, since dereferencing an empty optional is
    // undefined.
    for (const auto& [header, expected] : cases)
        EXPECT_EQ(RelaySyncStorage::bareETag(header), expected) << (header ? header->toStdString() : "(none)");
}

// The team reader differs from the sync reader in case and quotes, so their results can't be
// swapped: "AbC" in quotes is AbC here and abc there. A lone quote is stripped to an empty tag
// here but kept there.
TEST(RelayWireTest, TeamETagsLoseEveryQuoteAroundThemButKeepTheirCase)
{
    const std::pair<std::optional<QByteArray>, std::optional<QString>> cases[] = {
        {std::nullopt, std::nullopt},
        {QByteArray(" \t"), std::nullopt},
        {QByteArray("\"AbC\""), QString("AbC")},
        {QByteArray(" W/\"AbC\"\t"), QString("AbC")},
        {QByteArray("\"\"abc\"\""), QString("abc")},  // every quote at both ends
        {QByteArray("\""), QString("")},
        {QByteArray("a\"b"), QString("a\"b")},
        {QByteArray("abc\n"), QString("abc\n")},  // line breaks are not trimmed
    };
    for (const auto& [header, expected] : cases)
        EXPECT_EQ(RelayTeamStorage::bareETag(header), expected) << (header ? header->toStdString() : "(none)");
}

TEST(RelayWireTest, RelayDatesAreInternetDateTimes)
{
    // QDateTime compares instants, not their written form, so 14:00 at +02:00 equals this noon in
    // UTC. Six fraction digits are accepted, but .123456 comes out as 123 ms because QDateTime
    // holds nothing finer.
    const QDateTime noon = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    const std::pair<const char*, std::optional<QDateTime>> cases[] = {
        {"2026-03-01T12:00:00Z", noon},
        {"2026-03-01T12:00:00.250Z", noon.addMSecs(250)},
        {"2026-03-01T12:00:00.123456Z", noon.addMSecs(123)},
        {"2026-03-01T14:00:00+02:00", noon},
        {"2026-03-01", std::nullopt},
        {"2026-03-01T12:00", std::nullopt},
        {"2026-03-01 12:00:00Z", std::nullopt},
        {"2026-13-01T12:00:00Z", std::nullopt},
        {"", std::nullopt},
        {"1772366400", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(RelayWire::parseDate(QString::fromLatin1(text)), expected) << text;
}

TEST(RelayWireTest, DigestsAreLowerCaseHexSHA256)
{
    // Known answers, then a multi-block input of odd length against Qt's own hash.
    EXPECT_EQ(RelayWire::sha256Hex(QByteArray()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Three bytes fit in one padded block; together with the empty input this pins the padding
    // before the long input is tried.
    EXPECT_EQ(RelayWire::sha256Hex(QByteArray("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The size leaves 3 bytes over after 15,625 blocks of 64, so the last block is a partial one.
    // The array may start uninitialized because the loop below writes each byte.
    QByteArray large(1'000'003, Qt::Uninitialized);
    // i * 131 alone would repeat every 256 bytes in its low eight bits. Adding i >> 9 shifts the
    // pattern every 512 bytes, so a block skipped or hashed twice is less likely to go unnoticed.
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char(i * 131 + (i >> 9));
    EXPECT_EQ(RelayWire::sha256Hex(large),
              QString::fromLatin1(QCryptographicHash::hash(large, QCryptographicHash::Sha256).toHex()));
}

TEST(RelayWireTest, TheWriteCounterIsReadFromTheSealedHeader)
{
    // 72 bytes is the shortest header the reader accepts. The counter ends at byte 39, yet 71
    // bytes must still give nothing rather than a value from a truncated header.
    QByteArray header(72, '\0');
    // The eight bytes all differ, 01 at offset 32 up to 08 at offset 39, so a wrong offset or byte
    // order changes the value read.
    qToBigEndian<quint64>(0x0102030405060708ULL, header.data() + 32);
    EXPECT_EQ(RelaySyncStorage::counter(header), 0x0102030405060708ULL);
    EXPECT_EQ(RelaySyncStorage::counter(header.left(71)), std::nullopt);
    qToBigEndian<quint64>(~0ULL, header.data() + 32);
    EXPECT_EQ(RelaySyncStorage::counter(header), ~0ULL);  // unsigned
}

TEST(RelayWireTest, EndpointsAreAppendedAsPathComponents)
{
    const std::pair<const char*, const char*> cases[] = {
        {"https://relay.example/", "https://relay.example/api/v1/sync"},
        {"https://relay.example", "https://relay.example/api/v1/sync"},
        {"https://relay.example/base", "https://relay.example/base/api/v1/sync"},
        {"https://relay.example/base/", "https://relay.example/base/api/v1/sync"},
    };
    for (const auto& [base, expected] : cases)
        EXPECT_EQ(ServiceConfig::appending(QUrl(base), "api/v1/sync").toString(), expected) << base;
}

TEST(RelayWireTest, TheBuildsServiceAddressMustBeAnAbsoluteURLWithAHost)
{
    const std::pair<const char*, std::optional<QUrl>> cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"relay.example", std::nullopt},  // no scheme: relative
        {"/api", std::nullopt},
        {"https://", std::nullopt},
        {"https://relay.example/", QUrl("https://relay.example/")},
        {" https://relay.example/base ", QUrl("https://relay.example/base")},
        // The scheme is each client's check: an http address is kept here and refused there.
        {"http://relay.example", QUrl("http://relay.example")},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ServiceConfig::parseBaseURL(QString::fromLatin1(text)), expected) << text;
}
