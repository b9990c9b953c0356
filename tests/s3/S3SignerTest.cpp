/*
 * Checks the SigV4 signer from its parts up to the whole: encoding, canonical query, canonical
 * headers, timestamps and payload hashes first, then complete signatures. The parts are compared
 * with literals worked out by hand, and the last test compares canonical requests and
 * Authorization values with a table that botocore produced. Instants are passed in, so the results
 * do not depend on the clock.
 */
#include "s3/S3Signer.h"

#include "OracleCases.h"
#include "support/Screenshot.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace kol;

namespace {

QString sha256Of(const QByteArray& bytes)
{
    return S3Signer::sha256Hex(bytes);
}

} // namespace

// Encoding works on UTF-8 bytes, so one character can give several escapes: "é" becomes %C3%A9.
// Hex digits are upper case, which matters because the encoded text is itself signed.
TEST(S3Signer, EncodesEveryByteOutsideTheUnreservedSet)
{
    struct Case {
        QString text;
        // When true, "/" stays as it is and the other characters are encoded as usual; when false
        // it becomes %2F.
        bool keepSlash;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("a b/c~é"), false, QStringLiteral("a%20b%2Fc~%C3%A9")},
        {QStringLiteral("a b/c~é"), true, QStringLiteral("a%20b/c~%C3%A9")},
        {QStringLiteral("100%+=&"), false, QStringLiteral("100%25%2B%3D%26")},
        {QStringLiteral("100%+=&"), true, QStringLiteral("100%25%2B%3D%26")},
        {QStringLiteral("AZaz09-._~"), false, QStringLiteral("AZaz09-._~")},
        {QStringLiteral("//"), true, QStringLiteral("//")},
        {QStringLiteral("\x01\x7f"), false, QStringLiteral("%01%7F")},
        {QStringLiteral("日"), true, QStringLiteral("%E6%97%A5")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(S3Signer::encode(c.text, c.keepSlash), c.expected) << c.text.toStdString();
}

TEST(S3Signer, CanonicalQuerySortsEncodedNamesThenValues)
{
    using P = S3QueryPairs;
    // A name without a value keeps its "=".
    EXPECT_EQ(S3Signer::canonicalQuery(P{{"uploads", ""}}), "uploads=");
    EXPECT_EQ(S3Signer::canonicalQuery(P{{"b", "1"}, {"a", "2"}, {"a", "1"}}), "a=1&a=2&b=1");
    // Names are compared in encoded form: "a%20b" comes before "a-b" because "%" is 0x25 and "-"
    // is 0x2D.
    EXPECT_EQ(S3Signer::canonicalQuery(P{{"a-b", ""}, {"a b", ""}}), "a%20b=&a-b=");
    // The order is that of the bytes, digits before capitals before small letters, and not that of
    // a dictionary.
    EXPECT_EQ(S3Signer::canonicalQuery(P{{"b", "1"}, {"B", "1"}, {"1", "x"}}), "1=x&B=1&b=1");
    EXPECT_EQ(S3Signer::canonicalQuery(P{}), "");
}

TEST(S3Signer, CanonicalHeadersFoldBlanksAndSortLowerCasedNames)
{
    // Runs of spaces fold to one and blanks at the ends go, but a line feed inside a value stays.
    // Names are lowered before sorting, so "X-Amz-Meta-Note" lands after "x-amz-meta-line".
    const auto result = S3Signer::canonicalHeaders(
        {{"X-Amz-Meta-Note", "  two   words\t"}, {"Host", "h"}, {"x-amz-meta-line", "a\nb  c"}});
    EXPECT_EQ(result.block, "host:h\nx-amz-meta-line:a\nb c\nx-amz-meta-note:two words\n");
    EXPECT_EQ(result.names, "host;x-amz-meta-line;x-amz-meta-note");
}

TEST(S3Signer, TimestampsAreUtcWhateverTheZoneOfTheInstant)
{
    // At this instant it is still 4 March in Los Angeles, so a day taken from local time would
    // fail. The 999 milliseconds are dropped, not rounded up to second 10.
    const QDateTime utc(QDate(2024, 3, 5), QTime(7, 8, 9, 999), QTimeZone::utc());
    for (const QDateTime& instant : {utc, utc.toTimeZone(QTimeZone("Pacific/Kiritimati")),
                                     utc.toTimeZone(QTimeZone("America/Los_Angeles"))}) {
        const auto time = S3Signer::timestamps(instant);
        EXPECT_EQ(time.amz, "20240305T070809Z");
        EXPECT_EQ(time.day, "20240305");
    }
}

TEST(S3Signer, UnsignedWithoutAccessKeyAndEmptyPayloadHashWithoutBody)
{
    S3Signer::Request request{"GET", "/", {}, "h", {}, std::nullopt, std::nullopt};
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1709622489, QTimeZone::utc());
    // Without an access key the request goes out anonymous: no headers are added and no canonical
    // request is built, even though a secret is present.
    const auto anonymous = S3Signer::sign(request, "us-east-1", {QString(), SecretText("s")}, now);
    EXPECT_TRUE(anonymous.headers.isEmpty());
    EXPECT_TRUE(anonymous.canonicalRequest.isEmpty());

    const auto result = S3Signer::sign(request, "us-east-1", {"AK", SecretText("s")}, now);
    EXPECT_EQ(S3Signer::emptyPayloadHash(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A request without a body is signed with the hash of zero bytes, which closes the canonical
    // request.
    EXPECT_TRUE(result.canonicalRequest.endsWith(S3Signer::emptyPayloadHash()));
    // The canonical query line is empty.
    EXPECT_TRUE(result.canonicalRequest.startsWith("GET\n/\n\nhost:h\n"));
    // Asserted, not merely expected, because the next lines index into the list.
    ASSERT_EQ(result.headers.size(), 3);
    EXPECT_EQ(result.headers[1], (QPair<QString, QString>("x-amz-content-sha256", S3Signer::emptyPayloadHash())));
    EXPECT_TRUE(result.headers[2].second.contains("SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature="));
}

TEST(S3Signer, OnlyAmzHeadersAndContentMd5AreSigned)
{
    // The two spellings of each kind show that the filter on names is case-sensitive:
    // "content-md5" is signed and "Content-MD5" is not.
    S3Signer::Request request{"PUT", "/b/k", {}, "h",
                              {{"content-type", "text/plain"}, {"X-Amz-Meta-A", "1"}, {"x-amz-meta-b", "2"},
                               {"content-md5", "m"}, {"Content-MD5", "n"}, {"User-Agent", "Kolvenmark"}},
                              std::nullopt, QByteArray("abc")};
    const auto result = S3Signer::sign(request, "eu-west-3", {"AK", SecretText("s")},
                                       QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    // Names are tested as written: "X-Amz-Meta-A" and "Content-MD5" are sent but not signed.
    EXPECT_TRUE(result.headers[2].second.contains("SignedHeaders=content-md5;host;x-amz-content-sha256;x-amz-date;x-amz-meta-b,"));
    // The hash of the body "abc" is the last line of the canonical request.
    EXPECT_TRUE(result.canonicalRequest.endsWith(sha256Of("abc")));
}

TEST(S3Signer, FileHashReadsBlocksAndRanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f");
    // 2.5 MiB, so the content is larger than the ranges tested below and not a whole number of
    // MiB.
    QByteArray content(int(2.5 * 1024 * 1024), Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = char((i * 7919) >> 3);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Closing flushes the buffered bytes before the signer opens the same path.
    file.close();

    using R = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(S3Signer::sha256Hex(path), sha256Of(content));
    // Ranges include their start and exclude their end. An empty range, a reversed one and one
    // that starts at the end of the file all hash as no bytes, without an error.
    EXPECT_EQ(S3Signer::sha256Hex(path, R{5, 5}), S3Signer::emptyPayloadHash());
    EXPECT_EQ(S3Signer::sha256Hex(path, R{9, 3}), S3Signer::emptyPayloadHash());
    EXPECT_EQ(S3Signer::sha256Hex(path, R{uint64_t(content.size()), uint64_t(content.size()) + 10}),
              S3Signer::emptyPayloadHash());
    // Starts 6 bytes before the 1 MiB mark and ends 8 bytes after the 2 MiB mark, so the range
    // crosses both.
    EXPECT_EQ(S3Signer::sha256Hex(path, R{1048570, 2097160}), sha256Of(content.mid(1048570, 2097160 - 1048570)));
    // A range past the end covers what is there.
    EXPECT_EQ(S3Signer::sha256Hex(path, R{100, 1ull << 40}), sha256Of(content.mid(100)));
    EXPECT_THROW(S3Signer::sha256Hex(dir.filePath("absent")), Error);
}

TEST(S3Signer, MatchesBotocoreOnTheCheckedInTable)
{
    QFile fixture(test::sourceDir() + "/tests/s3/fixtures/sigv4-oracle.json");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const auto results = test::signOracleTable(fixture.readAll());
    // The size is pinned so that a row lost from the fixture shows up; a new row needs this number
    // changed too.
    EXPECT_EQ(results.size(), 11);
    for (const auto& r : results) {
        // The canonical request is compared before the authorization: when both differ, the first
        // shows which line went wrong, while the second is just another hash.
        EXPECT_EQ(r.canonical.toStdString(), r.expectedCanonical.toStdString()) << r.name.toStdString();
        EXPECT_EQ(r.authorization.toStdString(), r.expectedAuthorization.toStdString()) << r.name.toStdString();
    }
}
