#include "platform/ServiceConfig.h"

#ifndef KOL_SERVICE_BASE_URL
#define KOL_SERVICE_BASE_URL ""
#endif

namespace kol::ServiceConfig {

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
