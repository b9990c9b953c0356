/*
 * Turns the addresses and the key set at build time into checked values, so callers get either a
 * usable value or none. The build's texts pass through parseBaseURL, parseFeedKey or helpURL; the
 * base address, download page and feed key are parsed once and kept in function statics. The extra
 * certificates come from the environment instead and are read again at each call.
 */
#include "platform/ServiceConfig.h"

#include <QCoreApplication>
#include <QFile>

#ifndef KOL_SERVICE_BASE_URL
#define KOL_SERVICE_BASE_URL ""
#endif
#ifndef KOL_SITE_HOST
#define KOL_SITE_HOST ""
#endif
#ifndef KOL_SYNC_HELP_URL_FR
#define KOL_SYNC_HELP_URL_FR ""
#endif
#ifndef KOL_SYNC_HELP_URL_EN
#define KOL_SYNC_HELP_URL_EN ""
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
    // 32 bytes take 44 base64 characters, the last one being "=". The 43 others carry 258 bits for
    // 256, so two spare bits could differ and still decode to the same key; encoding again and
    // comparing accepts just one spelling.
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

ExtraCertificates serviceAuthority()
{
    ExtraCertificates authority;
    const QString path = qEnvironmentVariable("KOL_SERVICE_CA");
    if (path.isEmpty())
        return authority;
    QFile file(path);
    // A certificate file is a few kilobytes; anything much larger is not one.
    if (file.open(QIODevice::ReadOnly) && file.size() <= 1024 * 1024) {
        const QByteArray pem = file.readAll();
        // Only the marker is looked for, the certificate itself is not parsed here. A file that
        // cannot be opened, is too large or lacks the marker leaves the authority without an
        // addition.
        if (pem.contains("-----BEGIN CERTIFICATE-----"))
            authority.pem.append(pem);
    }
    return authority;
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

QString noServiceText()
{
    return QCoreApplication::translate(
        "ServiceConfig",
        "Cette version de Kolvenmark a été construite sans service en ligne : la synchronisation, les équipes "
        "et la recherche de mises à jour n'y sont pas disponibles. L'adresse d'un service se donne à la "
        "construction (KOL_SERVICE_BASE_URL, voir le fichier README).");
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

QString siteHost() { return QStringLiteral(KOL_SITE_HOST).trimmed(); }

std::optional<QUrl> helpURL(const QString& french, const QString& english, const QStringList& localizations)
{
    // Only the first localization counts: "en-GB" takes the English address, while "fr" before
    // "en", or an empty list, takes the French one. An unusable address gives none, without
    // falling back to the other language.
    const bool inEnglish = !localizations.isEmpty() && localizations.first().startsWith(QLatin1String("en"));
    const QUrl url(inEnglish ? english.trimmed() : french.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return std::nullopt;
    return url;
}

std::optional<QUrl> syncHelpURL(const QStringList& localizations)
{
    return helpURL(QStringLiteral(KOL_SYNC_HELP_URL_FR), QStringLiteral(KOL_SYNC_HELP_URL_EN), localizations);
}

} // namespace kol::ServiceConfig
