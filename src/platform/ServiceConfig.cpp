#include "platform/ServiceConfig.h"

#ifndef KOL_SERVICE_BASE_URL
#define KOL_SERVICE_BASE_URL ""
#endif

#ifndef KOL_UPDATE_FEED_KEY
#define KOL_UPDATE_FEED_KEY ""
#endif

#ifndef KOL_DOWNLOAD_PAGE_URL
#define KOL_DOWNLOAD_PAGE_URL ""
#endif

namespace kol::ServiceConfig {

std::optional<QByteArray> parseFeedKey(const QString& text)
{
    if (text.size() != 44)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 32 || decoded.decoded.toBase64() != text.toLatin1())
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QByteArray> feedPublicKey()
{
    static const std::optional<QByteArray> value = parseFeedKey(QStringLiteral(KOL_UPDATE_FEED_KEY));
    return value;
}

std::optional<QUrl> downloadPageURL()
{
    static const std::optional<QUrl> value = parseBaseURL(QStringLiteral(KOL_DOWNLOAD_PAGE_URL));
    return value;
}

std::optional<QUrl> parseBaseURL(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> configuredAPIBaseURL()
{
    static const std::optional<QUrl> value = parseBaseURL(QStringLiteral(KOL_SERVICE_BASE_URL));
    return value;
}

QUrl appending(const QUrl& base, const QString& path)
{
    QUrl url = base;
    QString joined = url.path();
    while (joined.endsWith(QLatin1Char('/')))
        joined.chop(1);
    joined += QLatin1Char('/') + path;
    url.setPath(joined);
    return url;
}

} // namespace kol::ServiceConfig
