/*
 * Turns a bucket, key, region and query into the URL, Host header and encoded path of one request.
 * target() first settles the host through hostName(), then places the bucket in the host or the
 * path, appends the key, and lets QUrl check the assembled text. Nothing is stored between calls,
 * so the same endpoint and arguments give the same address.
 */
#include "s3/S3Endpoint.h"

#include "files/SFTPError.h"

#include <QCoreApplication>

namespace kol {

QString awsRegionalHost(const QString& region)
{
    return QStringLiteral("s3.") + region + QLatin1String(kAwsServiceDomain);
}

QString S3Endpoint::hostName(const QString& region) const
{
    // The global host is kept for us-east-1 and for a region that fails validation, so malformed
    // region text never enters a host name. The region eu-west-3 gives s3.eu-west-3.amazonaws.com.
    if (host.toLower() == QLatin1String(kAwsGlobalHost) && region != QLatin1String("us-east-1")
        && S3Options::isValidRegion(region))
        return awsRegionalHost(region);
    return host;
}

bool S3Endpoint::isDNSCompatible(const QString& bucket)
{
    const qsizetype size = bucket.size();  // only ASCII passes, so characters are bytes
    if (size < 3 || size > 63)
        return false;
    auto letterOrDigit = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'); };
    if (!letterOrDigit(bucket.front()) || !letterOrDigit(bucket.back()))
        return false;
    return std::all_of(bucket.begin(), bucket.end(), [&](QChar c) { return letterOrDigit(c) || c == u'-'; });
}

S3Target S3Endpoint::target(const std::optional<QString>& bucket, const std::optional<QString>& key,
                            const QString& region, const S3QueryPairs& query) const
{
    QString targetHost = hostName(region);
    QString path = QStringLiteral("/");
    if (bucket) {
        bool inHost = false;
        switch (addressing) {
        case S3Addressing::path:
            break;
        case S3Addressing::virtualHosted:
            inHost = isDNSCompatible(*bucket);
            break;
        case S3Addressing::automatic:
            // Automatic addressing uses the host form only on AWS domains; other servers get the
            // bucket in the path.
            inHost = host.toLower().endsWith(QLatin1String(kAwsServiceDomain)) && isDNSCompatible(*bucket);
            break;
        }
        if (inHost)
            targetHost = *bucket + u'.' + targetHost;
        else
            path += S3Signer::encode(*bucket, false);
    }
    if (key) {
        // A bucket in the path gives `/bucket/key`; with the bucket in the host the path is still
        // `/`, giving `/key` without a doubled slash.
        if (path != QLatin1String("/"))
            path += u'/';
        path += S3Signer::encode(*key, true);
    }
    // Only an IPv6 address contains a colon here, and brackets separate it from the port.
    QString hostHeader = targetHost.contains(u':') ? u'[' + targetHost + u']' : targetHost;
    if (port >= 1 && port != (secure ? 443 : 80))
        hostHeader += u':' + QString::number(port);
    QString text = (secure ? QStringLiteral("https://") : QStringLiteral("http://")) + hostHeader + path;
    if (!query.isEmpty())
        text += u'?' + S3Signer::canonicalQuery(query);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw SFTPError::status(4, QCoreApplication::translate("S3Endpoint", "adresse invalide"), key);
    return {url, hostHeader, path, query};
}

} // namespace kol
