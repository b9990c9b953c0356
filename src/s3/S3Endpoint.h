#pragma once
// One S3 server and the address of each request sent to it: host for the region, bucket in the
// host or in the path, encoded key, bracketed IPv6 address, port and query.

#include "model/S3Options.h"
#include "s3/S3Signer.h"

#include <QUrl>
#include <optional>

namespace kol {

// AWS's published endpoint names.
inline constexpr char kAwsGlobalHost[] = "s3.amazonaws.com";
inline constexpr char kAwsServiceDomain[] = ".amazonaws.com";
QString awsRegionalHost(const QString& region);  // s3.<region>.amazonaws.com

struct S3Target {
    QUrl url;
    QString hostHeader;   // as written in the URL and in the Host header
    QString encodedPath;  // always starts with "/"
    S3QueryPairs query;   // as the caller gave them

    bool operator==(const S3Target&) const = default;
};

struct S3Endpoint {
    QString host;  // as entered; an IPv6 address without brackets
    int port = 0;  // 0 or less: the scheme's default
    bool secure = true;
    S3Addressing addressing = S3Addressing::automatic;

    bool operator==(const S3Endpoint&) const = default;

    // The address of one request; throws SFTPError status 4 "adresse invalide" (with the key as its
    // path) when the result is not a valid URL.
    S3Target target(const std::optional<QString>& bucket, const std::optional<QString>& key, const QString& region,
                    const S3QueryPairs& query = {}) const;
    // The AWS global host becomes the region's own host; every other host stays as entered.
    QString hostName(const QString& region) const;
    // The port shown after the host, or 0 when the scheme's default is used.
    int effectivePort() const { return port >= 1 ? port : (secure ? 443 : 80); }

    // Whether a bucket name may be a host label: 3–63 of a–z 0–9 "-", letters or digits at both ends.
    static bool isDNSCompatible(const QString& bucket);
};

} // namespace kol
