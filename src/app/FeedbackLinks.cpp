/*
 * Turns the addresses fixed at build time into the links users follow, and prepares the texts for
 * a bug report. The system text starts from the os-release file, whose fields are picked out,
 * unquoted and joined with the processor's architecture; bugReport() then encodes what it is given
 * into the form's query. The announcements label is derived from its address, so one build setting
 * changes both. Only constant URLs are kept between calls, and no order of calls is needed.
 */
#include "app/FeedbackLinks.h"

#include <QFile>
#include <QStringList>
#include <QSysInfo>

#ifndef KOL_REPOSITORY_URL
// An override must be a string literal, because paths are joined to it by literal concatenation,
// and it should end without a slash, since those paths begin with one.
#define KOL_REPOSITORY_URL "https://github.com/kolvenmark/kolvenmark"
#endif
#ifndef KOL_DEVELOPER_NAME
#define KOL_DEVELOPER_NAME ""
#endif
#ifndef KOL_DEVELOPER_URL
#define KOL_DEVELOPER_URL ""
#endif
#ifndef KOL_ANNOUNCEMENTS_URL
#define KOL_ANNOUNCEMENTS_URL "https://mastodon.social/@kolvenmark"
#endif

namespace kol::FeedbackLinks {

namespace {

// One value of an os-release line: unquoted, or in single or double quotes with backslash escapes.
QString unquoted(const QString& value)
{
    // The length test keeps a lone quote from serving as both its opening and its closing mark.
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front()) {
        const QString inner = value.mid(1, value.size() - 2);
        QString out;
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // Drops the backslash and keeps the next character as it is; a backslash at the very
            // end stays.
            if (inner[i] == QLatin1Char('\\') && i + 1 < inner.size())
                ++i;
            out += inner[i];
        }
        return out;
    }
    return value;
}

QString field(const QString& osRelease, const QString& key)
{
    const QStringList lines = osRelease.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // Matching from the start of the line with the equals sign keeps NAME from finding
        // PRETTY_NAME. The first match wins, cut to 100 characters.
        if (line.startsWith(key + QLatin1Char('=')))
            return unquoted(line.mid(key.size() + 1)).simplified().left(100);
    }
    return {};
}

} // namespace

QUrl repository()
{
    static const QUrl url(QStringLiteral(KOL_REPOSITORY_URL));
    return url;
}

QUrl ideas()
{
    static const QUrl url(QStringLiteral(KOL_REPOSITORY_URL "/discussions/new?category=idees"));
    return url;
}

QUrl announcements()
{
    static const QUrl url(QStringLiteral(KOL_ANNOUNCEMENTS_URL));
    return url;
}

QString encode(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QUrl bugReport(const QString& version, const QString& system)
{
    // Both values are encoded first, or an "&" in one would start a new parameter. "2.4 (187)"
    // becomes "2.4%20%28187%29".
    return QUrl(QStringLiteral(KOL_REPOSITORY_URL "/issues/new") + QStringLiteral("?template=bug.yml&version=")
                    + encode(version) + QStringLiteral("&systeme=") + encode(system),
                QUrl::StrictMode);
}

QString appVersion(const QString& shortVersion, const QString& build)
{
    if (shortVersion.isEmpty())
        return build;
    if (!build.isEmpty() && build != shortVersion)
        return shortVersion + QStringLiteral(" (") + build + QLatin1Char(')');
    return shortVersion;
}

QString systemDescription(const QString& osRelease, const QString& architecture)
{
    QString name = field(osRelease, QStringLiteral("NAME"));
    const QString version = field(osRelease, QStringLiteral("VERSION_ID"));
    if (name.isEmpty())
        name = field(osRelease, QStringLiteral("PRETTY_NAME"));
    if (name.isEmpty())
        name = QStringLiteral("Linux");
    else if (!version.isEmpty() && !name.contains(version))
        name += QLatin1Char(' ') + version;
    return name + QStringLiteral(" (") + architecture + QLatin1Char(')');
}

QString systemDescription()
{
    QString text;
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            // The read is capped at 64 KiB. If neither file opens, the text stays empty and the
            // description falls back to "Linux".
            text = QString::fromUtf8(file.read(64 * 1024));
            break;
        }
    }
    return systemDescription(text, QSysInfo::currentCpuArchitecture());
}

QString networkName(const QUrl& address)
{
    const QString host = address.host().toLower();
    const auto on = [&host](const char* domain) {
        const QString d = QString::fromLatin1(domain);
        return host == d || host.endsWith(QLatin1Char('.') + d);
    };
    if (on("x.com") || on("twitter.com"))
        return QStringLiteral("X");
    if (on("linkedin.com"))
        return QStringLiteral("LinkedIn");
    if (on("bsky.app"))
        return QStringLiteral("Bluesky");
    // Mastodon servers have many host names, so a profile path beginning with "/@" is accepted as
    // a sign too.
    if (host.contains(QLatin1String("mastodon")) || address.path().startsWith(QLatin1String("/@")))
        return QStringLiteral("Mastodon");
    return host;
}

QString announcementsNetwork() { return networkName(announcements()); }

QString developerName() { return QString::fromUtf8(KOL_DEVELOPER_NAME).trimmed(); }

QUrl developerProfile()
{
    const QUrl url(QString::fromUtf8(KOL_DEVELOPER_URL).trimmed(), QUrl::StrictMode);
    // Any scheme other than http or https gives an empty URL.
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) ? url : QUrl();
}

} // namespace kol::FeedbackLinks
