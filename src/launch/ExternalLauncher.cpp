/*
 * Turns a VNC or web session into a checked URL and hands it to the desktop. The launch functions
 * build the URL first, so a bad host throws before anything is opened, then go through the
 * internal open, where a refusal becomes noHandler. The opener that can replace the desktop is
 * shared by the whole process and guarded by a mutex.
 */
#include "launch/ExternalLauncher.h"

#include "launch/LaunchText.h"
#include "model/SessionSafety.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMutex>

namespace kol {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ExternalLauncher", text);
}

QMutex openerLock;
ExternalLauncher::Opener& openerSlot()
{
    static ExternalLauncher::Opener opener;
    return opener;
}

void open(const QUrl& url)
{
    ExternalLauncher::Opener opener;
    {
        // The lock covers only the copy. The opener runs after it is released, so it may call
        // setOpener without blocking on itself.
        QMutexLocker guard(&openerLock);
        opener = openerSlot();
    }
    const bool opened = opener ? opener(url) : QDesktopServices::openUrl(url);
    if (!opened)
        throw ExternalLaunchError::noHandler(url);
}

} // namespace

ExternalLaunchError ExternalLaunchError::invalidURL(const QString& text)
{
    return ExternalLaunchError(Case::invalidURL, tr("Adresse invalide : ") + text);
}

ExternalLaunchError ExternalLaunchError::unsupported(SessionType type)
{
    return ExternalLaunchError(Case::unsupported,
                               tr("Les sessions %1 ne sont pas encore prises en charge.").arg(label(type)));
}

ExternalLaunchError ExternalLaunchError::missingHost()
{
    return ExternalLaunchError(Case::missingHost, tr("Aucun hôte n'est renseigné pour cette session."));
}

ExternalLaunchError ExternalLaunchError::noHandler(const QUrl& url)
{
    return ExternalLaunchError(Case::noHandler, tr("Aucune application n'a pu ouvrir ") + url.toString());
}

namespace ExternalLauncher {

void setOpener(Opener opener)
{
    QMutexLocker guard(&openerLock);
    openerSlot() = std::move(opener);
}

QUrl vncURL(const Session& session)
{
    const QString host = Text::trimmedWhitespace(session.host);
    if (host.isEmpty())
        throw ExternalLaunchError::missingHost();
    QUrl url;
    url.setScheme(QStringLiteral("vnc"));
    url.setHost(host);
    // 5900 is the usual VNC port and is left out, as are zero and negative values. Larger values
    // become 65536 rather than being cast, since a cast could wrap to a valid port; isValid() then
    // fails below.
    if (session.port > 0 && session.port != 5900)
        url.setPort(session.port <= 65535 ? int(session.port) : 65536); // out of range: an invalid URL
    // Never a password in the URL.
    if (!session.username.isEmpty())
        url.setUserName(session.username);
    if (!url.isValid())
        throw ExternalLaunchError::invalidURL(host);
    return url;
}

std::optional<QUrl> webAddress(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c.isSpace())
            return std::nullopt;
    }
    if (!SessionSafety::isSafeBrowserAddress(text))
        return std::nullopt;
    const qsizetype separator = text.indexOf(QStringLiteral("://"));
    const QUrl url(separator >= 0 ? text : QStringLiteral("https://") + text, QUrl::StrictMode);
    // A URL can parse and still name no host, so the host is tested separately.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

void openURL(const QUrl& url)
{
    open(url);
}

QUrl browserURL(const Session& session)
{
    // Tested first so that a blank host is reported as missing; webAddress returns nothing for
    // blank and malformed text alike.
    if (Text::trimmedWhitespace(session.host).isEmpty())
        throw ExternalLaunchError::missingHost();
    const std::optional<QUrl> url = webAddress(session.host);
    if (!url)
        throw ExternalLaunchError::invalidURL(session.host.trimmed());
    return *url;
}

void launchVNC(const Session& session)
{
    open(vncURL(session));
}

void launchBrowser(const Session& session)
{
    open(browserURL(session));
}

} // namespace ExternalLauncher

} // namespace kol
