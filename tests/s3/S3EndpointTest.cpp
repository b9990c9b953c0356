/*
 * Pins down how an endpoint, a bucket, a key and a region become the URL, Host header and encoded
 * path of an S3 request. The tables feed each row through hostName() or target() and compare exact
 * strings, so any change in escaping, port handling or bucket placement shows up. The last tests
 * cover the query, the error thrown for an address that can't form a valid host, and the bucket
 * name rule that decides where the bucket goes.
 */
#include "s3/S3Endpoint.h"

#include "files/SFTPError.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

S3Endpoint endpoint(const QString& host, int port, bool secure, S3Addressing addressing)
{
    return {host, port, secure, addressing};
}

} // namespace

TEST(S3Endpoint, HostForTheRegion)
{
    struct Case {
        QString host, region, expected;
    };
    // The region goes only into the bare global host, matched without regard to case:
    // "S3.AmazonAWS.com" with eu-west-3 gives "s3.eu-west-3.amazonaws.com". us-east-1 keeps the
    // global name, as does a malformed region such as "EU_West". A host that already names a
    // region wins over the argument, and a foreign host keeps even its capitals.
    const Case cases[] = {
        {"s3.amazonaws.com", "us-east-1", "s3.amazonaws.com"},
        {"S3.AmazonAWS.com", "eu-west-3", "s3.eu-west-3.amazonaws.com"},
        {"s3.amazonaws.com", "EU_West", "s3.amazonaws.com"},
        {"s3.eu-west-1.amazonaws.com", "eu-west-3", "s3.eu-west-1.amazonaws.com"},
        {"Minio.Local", "eu-west-3", "Minio.Local"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(endpoint(c.host, 0, true, S3Addressing::automatic).hostName(c.region), c.expected)
            << c.host.toStdString() << " " << c.region.toStdString();
}

TEST(S3Endpoint, TargetsByAddressingPortAndHost)
{
    using A = S3Addressing;
    struct Case {
        S3Endpoint endpoint;
        // Absent and empty differ: bucket "b" without a key gives "/b", while an empty key gives
        // "/b/".
        std::optional<QString> bucket, key;
        QString url, hostHeader, path;
    };
    // Port 0 stands for the scheme's default. A port is written only when it differs from that
    // default, so 443 vanishes under https but stays under http. Automatic addressing puts the
    // bucket in the host for Amazon and in the path for "minio.local". A bucket that is no plain
    // DNS label, such as "my.photos" or "Photos", falls back to the path, even when virtualHosted
    // is asked for.
    const Case cases[] = {
        {endpoint("minio.local", 9000, false, A::automatic), "photos", "2024/a b.jpg",
         "http://minio.local:9000/photos/2024/a%20b.jpg", "minio.local:9000", "/photos/2024/a%20b.jpg"},
        {endpoint("nas", 0, true, A::virtualHosted), "photos", "x", "https://photos.nas/x", "photos.nas", "/x"},
        {endpoint("s3.amazonaws.com", 0, true, A::automatic), "photos", "x",
         "https://photos.s3.eu-west-3.amazonaws.com/x", "photos.s3.eu-west-3.amazonaws.com", "/x"},
        {endpoint("s3.amazonaws.com", 0, true, A::automatic), "my.photos", "x",
         "https://s3.eu-west-3.amazonaws.com/my.photos/x", "s3.eu-west-3.amazonaws.com", "/my.photos/x"},
        {endpoint("nas", 0, true, A::virtualHosted), "Photos", "x", "https://nas/Photos/x", "nas", "/Photos/x"},
        {endpoint("nas", 0, true, A::path), std::nullopt, std::nullopt, "https://nas/", "nas", "/"},
        {endpoint("nas", 0, true, A::path), "b", std::nullopt, "https://nas/b", "nas", "/b"},
        {endpoint("nas", 0, true, A::virtualHosted), "bkt", std::nullopt, "https://bkt.nas/", "bkt.nas", "/"},
        {endpoint("nas", 0, true, A::path), "b", "", "https://nas/b/", "nas", "/b/"},
        {endpoint("nas", 443, true, A::path), "b", "k", "https://nas/b/k", "nas", "/b/k"},
        {endpoint("nas", 80, false, A::path), "b", "k", "http://nas/b/k", "nas", "/b/k"},
        {endpoint("nas", 443, false, A::path), "b", "k", "http://nas:443/b/k", "nas:443", "/b/k"},
        {endpoint("::1", 9000, false, A::path), "b", "k", "http://[::1]:9000/b/k", "[::1]:9000", "/b/k"},
    };
    for (const Case& c : cases) {
        const auto label = (c.endpoint.host + " " + c.bucket.value_or("-") + " " + c.key.value_or("-")).toStdString();
        const S3Target target = c.endpoint.target(c.bucket, c.key, "eu-west-3");
        // FullyEncoded is needed because the default toString() would show "%20" as a space and
        // hide an escaping error.
        EXPECT_EQ(target.url.toString(QUrl::FullyEncoded), c.url) << label;
        EXPECT_EQ(target.hostHeader, c.hostHeader) << label;
        EXPECT_EQ(target.encodedPath, c.path) << label;
    }
}

TEST(S3Endpoint, QueryGoesInCanonicalFormButStaysAsGiven)
{
    // The pairs are deliberately out of alphabetical order, so that the sorting in the URL can be
    // seen.
    const S3QueryPairs query{{"prefix", "a b/"}, {"list-type", "2"}};
    const S3Target target = endpoint("nas", 0, true, S3Addressing::path).target("b", std::nullopt, "r", query);
    // In the query a slash becomes "%2F", whereas in the key's path it stays a separator.
    EXPECT_EQ(target.url.toString(QUrl::FullyEncoded), "https://nas/b?list-type=2&prefix=a%20b%2F");
    EXPECT_EQ(target.query, query);
    EXPECT_FALSE(endpoint("nas", 0, true, S3Addressing::path).target("b", {}, "r").url.toString().contains('?'));
}

TEST(S3Endpoint, InvalidAddressCarriesTheKey)
{
    // A bucket label in front of an IPv6 address makes no valid host.
    EXPECT_THROW(endpoint("::1", 0, true, S3Addressing::virtualHosted).target("bkt", "k", "r"), SFTPError);

    try {
        endpoint("bad host", 0, true, S3Addressing::path).target("b", "dossier/k", "r");
        // FAIL() leaves the test at once, so the checks below run only for a thrown SFTPError.
        FAIL() << "an address with a space in its host was accepted";
    } catch (const SFTPError& error) {
        EXPECT_TRUE(error.isStatus(4));
        EXPECT_EQ(error.serverMessage(), "adresse invalide");
        EXPECT_EQ(error.path(), "dossier/k");
    }
}

TEST(S3Endpoint, DnsCompatibleBucketNames)
{
    for (const char* name : {"abc", "a-b", "0ab"})
        EXPECT_TRUE(S3Endpoint::isDNSCompatible(name)) << name;
    // Each name breaks one rule: length, a hyphen at either end, a dot, a capital, a non-ASCII
    // letter. "abé" has three characters, so its length isn't what rejects it.
    for (const QString& name : {QString("ab"), QString(64, 'a'), QString("-ab"), QString("ab-"), QString("a.b.c"),
                                QString("ABC"), QString("abé")})
        EXPECT_FALSE(S3Endpoint::isDNSCompatible(name)) << name.toStdString();
    // 63 is the longest DNS label, and the 64-character name above is the first one too long.
    EXPECT_TRUE(S3Endpoint::isDNSCompatible(QString(63, 'a')));
}
