/*
 * Checks the presigned URLs that presignedURL builds for a path-style endpoint, using a fixed
 * clock and fixed keys so that the text can be compared exactly. The tests cover the bounds of the
 * lifetime, the order of the query items and the paths or credentials that are refused. No server
 * is contacted.
 */
#include "s3/S3Client.h"

#include <QTimeZone>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace kol;

namespace {

const QDateTime kNow(QDate(2024, 3, 5), QTime(7, 8, 9), QTimeZone::utc());
const S3Endpoint kMinio{"minio.local", 9000, false, S3Addressing::path};

S3Credentials keys()
{
    return {"AK", SecretText("secret")};
}

// Returns the value still percent-encoded, so an assertion sees the form that travels in the link.
QString query(const QUrl& url, const char* name)
{
    return QUrlQuery(url).queryItemValue(name, QUrl::FullyEncoded);
}

} // namespace

TEST(S3Presign, LifetimeIsClamped)
{
    // The lifetime is held between 1 and 604800 seconds: -5 becomes 1 and 604801 becomes 604800,
    // without an error.
    const std::pair<qint64, const char*> cases[] = {{0, "1"}, {-5, "1"}, {3600, "3600"}, {604800, "604800"}, {604801, "604800"}};
    for (const auto& [asked, expected] : cases)
        EXPECT_EQ(query(presignedURL(kMinio, keys(), "us-east-1", kNow, "/b/k", asked), "X-Amz-Expires"), expected);
}

TEST(S3Presign, LinkFormOrderAndStability)
{
    const QUrl url = presignedURL(kMinio, keys(), "us-east-1", kNow, "/b/a b/é.txt", 3600);
    const QString text = url.toString(QUrl::FullyEncoded);
    EXPECT_TRUE(text.startsWith("http://minio.local:9000/b/a%20b/%C3%A9.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256"
                                "&X-Amz-Credential=AK%2F20240305%2Fus-east-1%2Fs3%2Faws4_request"
                                "&X-Amz-Date=20240305T070809Z&X-Amz-Expires=3600&X-Amz-Signature="))
        << text.toStdString();
    // The signature sorts before the signed header names, so it sits inside the query and the text
    // is checked on both sides of it.
    EXPECT_TRUE(text.endsWith("&X-Amz-SignedHeaders=host"));
    EXPECT_EQ(query(url, "X-Amz-Signature").size(), 64);
    EXPECT_EQ(presignedURL(kMinio, keys(), "us-east-1", kNow, "/b/a b/é.txt", 3600), url);
    // One second more changes X-Amz-Date and with it the signature.
    EXPECT_NE(presignedURL(kMinio, keys(), "us-east-1", kNow.addSecs(1), "/b/a b/é.txt", 3600), url);
}

TEST(S3Presign, RefusedWithoutObjectOrKeys)
{
    // A bucket alone, the root, a bucket with a trailing slash and an empty access key are each
    // refused.
    const std::pair<QString, QString> cases[] = {{"/photos", "AK"}, {"/", "AK"}, {"/photos/", "AK"}, {"/photos/x", ""}};
    for (const auto& [path, accessKey] : cases) {
        const S3Credentials credentials{accessKey, SecretText("s")};
        try {
            presignedURL(kMinio, credentials, "us-east-1", kNow, path, 60);
            ADD_FAILURE() << path.toStdString();
        } catch (const SFTPError& error) {
            EXPECT_TRUE(error.isStatus(8));
            EXPECT_EQ(error.serverMessage(), "un lien présigné demande un objet et une clé d'accès");
            EXPECT_EQ(error.path(), path);
        }
    }
}
