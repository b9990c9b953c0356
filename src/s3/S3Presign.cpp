/*
 * Builds a shareable GET link whose signature travels in the query string instead of in headers.
 * The path is split and resolved to a target, the unsigned query pairs go into a canonical
 * request, and its signature is then added as one more pair. Unusable input and an invalid final
 * URL are thrown as SFTPError.
 */
#include "s3/S3Client.h"

#include "s3/S3Path.h"

namespace kol {

QUrl presignedURL(const S3Endpoint& endpoint, const S3Credentials& credentials, const QString& region,
                  const QDateTime& now, const QString& path, qint64 lifetime)
{
    const S3Path parts(path);
    if (!parts.bucket || parts.key.isEmpty() || credentials.accessKey.isEmpty())
        throw SFTPError::status(
            8, QCoreApplication::translate("S3Client", "un lien présigné demande un objet et une clé d'accès"), path);
    const S3Target target = endpoint.target(parts.bucket, parts.key, region);
    const S3Signer::Timestamps time = S3Signer::timestamps(now);
    // The lifetime counts in seconds and is forced into 1 to 604800 (seven days), so 0 gives 1.
    const qint64 seconds = std::clamp<qint64>(lifetime, 1, 604'800);
    S3QueryPairs query{
        {QStringLiteral("X-Amz-Algorithm"), QStringLiteral("AWS4-HMAC-SHA256")},
        {QStringLiteral("X-Amz-Credential"), credentials.accessKey + u'/' + S3Signer::credentialScope(time.day, region)},
        {QStringLiteral("X-Amz-Date"), time.amz},
        {QStringLiteral("X-Amz-Expires"), QString::number(seconds)},
        {QStringLiteral("X-Amz-SignedHeaders"), QStringLiteral("host")},
    };
    const QString canonicalRequest = QStringLiteral("GET\n") + target.encodedPath + u'\n'
        + S3Signer::canonicalQuery(query) + QStringLiteral("\nhost:") + target.hostHeader
        + QStringLiteral("\n\nhost\nUNSIGNED-PAYLOAD");
    // The signature can't cover itself, so it joins only after the canonical request is built;
    // canonicalQuery then sorts it in just ahead of X-Amz-SignedHeaders.
    query.append({QStringLiteral("X-Amz-Signature"),
                  S3Signer::signature(canonicalRequest, time, region, credentials.secretKey)});
    const QString text = (endpoint.secure ? QStringLiteral("https://") : QStringLiteral("http://")) + target.hostHeader
        + target.encodedPath + u'?' + S3Signer::canonicalQuery(query);
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw SFTPError::status(4, QCoreApplication::translate("S3Endpoint", "adresse invalide"), path);
    return url;
}

} // namespace kol
