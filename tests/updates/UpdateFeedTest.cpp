// The update feed's document and its signature: what decodes, what is installable, which
// signature headers verify (with keys and signatures of libsodium and of openssl alike).
#include "updates/FeedSignature.h"
#include "updates/UpdateFeed.h"

#include "platform/Process.h"
#include "platform/ServiceConfig.h"
#include "FeedSigningKey.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace kol;

namespace {

const char* const goodRelease =
    R"({"version":"1.3","publishedAt":"2025-01-31T10:00:00Z","url":"https://example.invalid/1.3"})";

QByteArray feedWith(const QByteArray& release)
{
    return R"({"releases":[)" + release + "]}";
}

bool decodes(const QByteArray& body)
{
    try {
        UpdateFeed::decode(body);
        return true;
    } catch (const UpdateError& error) {
        EXPECT_EQ(error.kind(), UpdateError::Kind::invalidFeed);
        EXPECT_EQ(error.message(), "Le fichier de mises à jour reçu n'est pas lisible.");
        return false;
    }
}

// A body of exactly `size` bytes that decodes: the padding lives in an ignored member.
QByteArray paddedFeed(qsizetype size)
{
    const QByteArray head = R"({"releases":[)" + QByteArray(goodRelease) + R"(],"padding":")";
    const QByteArray tail = "\"}";
    return head + QByteArray(size - head.size() - tail.size(), 'p') + tail;
}

using KeyPair = test::FeedSigningKey;

ProcessResult openssl(std::vector<std::string> arguments)
{
    ProcessRequest request;
    request.program = "/usr/bin/openssl";
    request.arguments = std::move(arguments);
    request.mergeStderr = true;
    request.timeoutMs = 30'000;
    return runProcess(request);
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The DER form of an Ed25519 public key: a fixed 12-byte prefix and the 32 key bytes.
const QByteArray derPrefix = QByteArray::fromHex("302a300506032b6570032100");

} // namespace

TEST(UpdateFeedTest, DecodesAllOrNothing)
{
    const struct {
        const char* what;
        QByteArray body;
        bool decodes;
    } cases[] = {
        {"one release", feedWith(goodRelease), true},
        {"no release", R"({"releases":[]})", true},
        {"an offset date", feedWith(R"({"version":"1","publishedAt":"2025-01-31T11:00:00+01:00","url":"https://x.invalid/"})"), true},
        {"extra members", feedWith(R"({"version":"1","publishedAt":"2025-01-31T10:00:00Z","url":"https://x.invalid/","size":12,"x":{}})"), true},
        {"null optional members", feedWith(R"({"version":"1","publishedAt":"2025-01-31T10:00:00Z","url":"https://x.invalid/","notes":null,"archiveURL":null})"), true},
        {"a null floor", R"({"releases":[],"obsoleteUpTo":null})", true},
        {"fractions of a second", feedWith(R"({"version":"1","publishedAt":"2025-01-31T10:00:00.5Z","url":"https://x.invalid/"})"), false},
        {"a date without zone", feedWith(R"({"version":"1","publishedAt":"2025-01-31T10:00:00","url":"https://x.invalid/"})"), false},
        {"one bad release among good ones", R"({"releases":[)" + QByteArray(goodRelease) + R"(,{"version":"2"}]})", false},
        {"a required null", feedWith(R"({"version":null,"publishedAt":"2025-01-31T10:00:00Z","url":"https://x.invalid/"})"), false},
        {"a number for a version", feedWith(R"({"version":2,"publishedAt":"2025-01-31T10:00:00Z","url":"https://x.invalid/"})"), false},
        {"an unusable URL", feedWith(R"({"version":"1","publishedAt":"2025-01-31T10:00:00Z","url":"https://exa mple/"})"), false},
        {"an empty URL", feedWith(R"({"version":"1","publishedAt":"2025-01-31T10:00:00Z","url":""})"), false},
        {"releases missing", R"({"obsoleteUpTo":"1.0"})", false},
        {"releases null", R"({"releases":null})", false},
        {"a number for the floor", R"({"releases":[],"obsoleteUpTo":1})", false},
        {"not an object", "[]", false},
        {"not JSON", "releases", false},
        {"nothing", "", false},
        {"exactly the size limit", paddedFeed(UpdateFeed::maximumSize), true},
        {"one byte more", paddedFeed(UpdateFeed::maximumSize + 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodes(c.body), c.decodes) << c.what;

    const UpdateFeed feed = UpdateFeed::decode(feedWith(
        R"({"version":"1.3","publishedAt":"2025-01-31T11:00:00+01:00","url":"https://x.invalid/","notes":null,"sha256":"ab"})"));
    ASSERT_EQ(feed.releases.size(), 1u);
    EXPECT_EQ(feed.releases[0].publishedAt, QDateTime::fromString("2025-01-31T10:00:00Z", Qt::ISODate));
    EXPECT_EQ(feed.releases[0].notes, std::nullopt);
    EXPECT_EQ(feed.releases[0].sha256, QString("ab"));
}

TEST(UpdateFeedTest, OnlyAnHttpsArchiveWithAFullDigestIsInstallable)
{
    const QString digest(64, 'a');
    const struct {
        std::optional<QString> archiveURL;
        std::optional<QString> archiveSHA256;
        bool installable;
    } cases[] = {
        {"https://x.invalid/a.zip", digest, true},
        {"https://x.invalid/a.zip", QString(32, 'F') + QString(32, '0'), true},
        {"https://x.invalid/a.zip", QString(63, 'a'), false},
        {"https://x.invalid/a.zip", QString(65, 'a'), false},
        {"https://x.invalid/a.zip", QString(63, 'a') + "g", false},
        {"https://x.invalid/a.zip", digest + "\n", false},
        {"http://x.invalid/a.zip", digest, false},
        {"HTTPS://x.invalid/a.zip", digest, false},
        {std::nullopt, digest, false},
        {"https://x.invalid/a.zip", std::nullopt, false},
    };
    for (const auto& c : cases) {
        UpdateRelease release;
        release.archiveURL = c.archiveURL;
        release.archiveSHA256 = c.archiveSHA256;
        EXPECT_EQ(release.isInstallable(), c.installable)
            << c.archiveURL.value_or("-").toStdString() << " " << c.archiveSHA256.value_or("-").toStdString();
    }
}

TEST(UpdateFeedTest, TheSignatureCoversTheExactBytesAndItsHeaderIsStrict)
{
    const KeyPair maker;
    const QByteArray body = feedWith(goodRelease);
    const QByteArray signature = maker.sign(body);
    const QByteArray reserialised = QByteArray(body).replace(",", ", ");
    const struct {
        const char* what;
        std::optional<QByteArray> header;
        QByteArray body;
        std::optional<QByteArray> key;
        bool verifies;
    } cases[] = {
        {"as signed", signature, body, maker.publicKey, true},
        {"re-serialised body", signature, reserialised, maker.publicKey, false},
        {"one byte more", signature, body + " ", maker.publicKey, false},
        {"line break inside", signature.left(40) + "\n" + signature.mid(40), body, maker.publicKey, false},
        {"trailing space", signature + " ", body, maker.publicKey, false},
        {"padding dropped", signature.left(signature.size() - 2), body, maker.publicKey, false},
        {"URL alphabet", QByteArray(signature).replace('+', '-').replace('/', '_'), body, maker.publicKey,
         !signature.contains('+') && !signature.contains('/')},
        {"63 bytes", QByteArray::fromBase64(signature).left(63).toBase64(), body, maker.publicKey, false},
        {"no header", std::nullopt, body, maker.publicKey, false},
        {"empty header", QByteArray(), body, maker.publicKey, false},
        {"another key", signature, body, KeyPair().publicKey, false},
        {"no key", signature, body, std::nullopt, false},
        {"a short key", signature, body, maker.publicKey.left(31), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeedSignature::verify(c.header, c.body, c.key), c.verifies) << c.what;

    // The header's name in any case.
    EXPECT_EQ(FeedSignature::header({{"content-type", "application/json"}, {"x-kolvenmark-signature", "abc"}}),
              QByteArray("abc"));
    EXPECT_EQ(FeedSignature::header({{"X-Kolvenmark-Signature2", "abc"}}), std::nullopt);
}

TEST(UpdateFeedTest, SignaturesOfOpensslVerifyHereAndOursVerifyInOpenssl)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto path = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)).toStdString(); };
    const QByteArray body = feedWith(goodRelease);
    ASSERT_TRUE(writeFile(QString::fromStdString(path("feed.json")), body));

    // openssl's key signs; the raw public key is what the build would carry.
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-out", path("key.pem")}).succeeded());
    ASSERT_TRUE(openssl({"pkey", "-in", path("key.pem"), "-pubout", "-outform", "DER", "-out", path("pub.der")}).succeeded());
    const QByteArray der = readFile(QString::fromStdString(path("pub.der")));
    ASSERT_TRUE(der.startsWith(derPrefix));
    const auto key = ServiceConfig::parseFeedKey(QString::fromLatin1(der.mid(derPrefix.size()).toBase64()));
    ASSERT_TRUE(key);
    const ProcessResult signed_ = openssl({"pkeyutl", "-sign", "-rawin", "-inkey", path("key.pem"), "-in",
                                           path("feed.json"), "-out", path("feed.sig")});
    ASSERT_TRUE(signed_.succeeded()) << signed_.out;
    const QByteArray opensslSignature = readFile(QString::fromStdString(path("feed.sig"))).toBase64();
    EXPECT_TRUE(FeedSignature::verify(opensslSignature, body, key));
    EXPECT_FALSE(FeedSignature::verify(opensslSignature, body + "\n", key));

    // Our signature, checked by openssl against our public key.
    const KeyPair ours;
    ASSERT_TRUE(writeFile(QString::fromStdString(path("ours.der")), derPrefix + ours.publicKey));
    ASSERT_TRUE(writeFile(QString::fromStdString(path("ours.sig")), QByteArray::fromBase64(ours.sign(body))));
    const ProcessResult verified = openssl({"pkeyutl", "-verify", "-rawin", "-pubin", "-keyform", "DER", "-inkey",
                                            path("ours.der"), "-in", path("feed.json"), "-sigfile", path("ours.sig")});
    EXPECT_TRUE(verified.succeeded()) << verified.out;
}

TEST(UpdateFeedTest, TheBuiltInKeyMustBeExactly32BytesOfStandardBase64)
{
    const QString good = QString::fromLatin1(QByteArray(32, '\x07').toBase64());
    EXPECT_EQ(ServiceConfig::parseFeedKey(good), QByteArray(32, '\x07'));
    EXPECT_FALSE(ServiceConfig::parseFeedKey(""));
    EXPECT_FALSE(ServiceConfig::parseFeedKey(QString::fromLatin1(QByteArray(31, '\x07').toBase64())));
    EXPECT_FALSE(ServiceConfig::parseFeedKey(QString::fromLatin1(QByteArray(33, '\x07').toBase64())));
    EXPECT_FALSE(ServiceConfig::parseFeedKey(good.left(43) + "!"));
    EXPECT_FALSE(ServiceConfig::parseFeedKey(" " + good.left(43)));
    // The build of these tests sets no key: no feed is believed.
    EXPECT_FALSE(ServiceConfig::feedPublicKey());
}

TEST(UpdateFeedTest, ARequiredUpdateIsStoredAndReadBack)
{
    RequiredUpdate required;
    required.obsoleteUpTo = " 1.2 ";
    required.release = UpdateFeed::decode(feedWith(
        R"({"version":"1.3","publishedAt":"2025-01-31T11:00:00+01:00","url":"https://x.invalid/","notes":"Corrige tout"})"))
                           .releases[0];
    const QByteArray stored = required.encode();
    EXPECT_EQ(RequiredUpdate::decode(stored), required);
    // Dates in UTC with whole seconds; absent members left out; keys sorted.
    EXPECT_TRUE(stored.contains("\"2025-01-31T10:00:00Z\"")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("archiveURL"));
    EXPECT_LT(stored.indexOf("obsoleteUpTo"), stored.indexOf("release"));

    for (const QByteArray& bad : {QByteArray(), QByteArray("{}"), QByteArray(R"({"obsoleteUpTo":"1.2"})"),
                                 QByteArray(R"({"obsoleteUpTo":null,"release":{}})"), QByteArray("garbage")})
        EXPECT_FALSE(RequiredUpdate::decode(bad)) << bad.toStdString();
}

// A check that could not reach the server names why inside brackets, as one sentence: the
// transport's own sentence loses its full stop there.
TEST(UpdateFeedTest, ANetworkFailureReadsAsOneSentence)
{
    const struct {
        QString detail;
        QString text;
    } rows[] = {
        {"La requête a expiré.", "Impossible de joindre le serveur de mises à jour (La requête a expiré)."},
        {"réponse inattendue", "Impossible de joindre le serveur de mises à jour (réponse inattendue)."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UpdateError::network(row.detail).message(), row.text) << row.detail.toStdString();
}

TEST(UpdateFeedTest, ABusyServersRetryAfterReadsAsWhenToTryAgain)
{
    const QDateTime now(QDate(2026, 3, 2), QTime(9, 0), QTimeZone::utc());
    const struct {
        QByteArray retryAfter;
        std::optional<QString> when;
    } cases[] = {
        {"1", "dans une seconde"},
        {" 45 ", "dans 45 secondes"},
        {"60", "dans une minute"},
        {"61", "dans 2 minutes"},
        {"Mon, 02 Mar 2026 09:10:00 GMT", "dans 10 minutes"},
        {"Mon, 02 Mar 2026 08:00:00 GMT", "dans une seconde"},
        {"demain", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.retryAfter.toStdString());
        EXPECT_EQ(UpdateError::retryWhen(c.retryAfter, now), c.when);
    }
    // Later than within the hour: the local time it is worth trying again.
    const std::optional<QString> later = UpdateError::retryWhen("7200", now);
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->startsWith("après ") && later->contains(" h ")) << later->toStdString();
    EXPECT_EQ(UpdateError::busy(*UpdateError::retryWhen("120", now)).message(),
              "Le serveur de mises à jour est occupé : réessayez dans 2 minutes.");
}
