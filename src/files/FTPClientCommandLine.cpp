// The pure parts of the FTP client: curl's command line and configuration text, the URLs, the
// errors its exit statuses become, the retry rule's test, and what its outputs say.
#include "files/FTPClient.h"
#include "model/SessionSafety.h"
#include "model/Text.h"

#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace kol {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("FTPClient", text); }

// The connection is gone: named FTP (for FTPS too), not SFTP.
SFTPError ftpClosed(const QString& reason) { return SFTPError::closed(reason, QStringLiteral("FTP")); }

QString withoutTrailingSlash(const QString& path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The pure parts

FTPClient::Login FTPClient::Login::copy() const
{
    Login out;
    out.host = host;
    out.port = port;
    out.username = username;
    out.password = password.copy();
    out.secure = secure;
    return out;
}

QString FTPClient::configuration(const Login& login)
{
    QString value;
    if (login.username.isEmpty()) {
        value = QStringLiteral("anonymous:guestvisit@");
    } else {
        QString password = login.password.toString();
        value = login.username + QLatin1Char(':') + password;
        wipeString(password);
    }
    QString clean;
    for (qsizetype i = 0; i < value.size();) {
        const qsizetype width = value.at(i).isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        const QString scalar = value.mid(i, width);
        if (!Text::hasControlCharacter(scalar))
            clean += scalar;
        i += width;
    }
    wipeString(value);
    clean.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    clean.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    const QString text = QStringLiteral("user = \"") + clean + QStringLiteral("\"\n");
    wipeString(clean);
    return text;
}

QString FTPClient::url(const QString& host, int port, const QString& path, bool directory)
{
    QString p = withoutTrailingSlash(path);
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(p, "!$&'()*+,=:@/"));
    if (directory && !encoded.endsWith(QLatin1Char('/')))
        encoded += QLatin1Char('/');
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("ftp://") + h + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') + encoded;
}

QStringList FTPClient::arguments(bool secure, const QString& url, const QStringList& extra,
                                 std::optional<int> maxTime, bool progress)
{
    // "-q" first: the user's ~/.curlrc (a proxy, "insecure") must not change any run, least of all
    // turn off the certificate checks of FTPS.
    QStringList args{QStringLiteral("-q"),
                     QStringLiteral("--globoff"),
                     QStringLiteral("--connect-timeout"),
                     QString::number(connectTimeout),
                     QStringLiteral("--ftp-skip-pasv-ip"),
                     QStringLiteral("-K"),
                     QStringLiteral("-")};
    if (maxTime)
        args << QStringLiteral("--max-time") << QString::number(*maxTime);
    if (secure)
        args << QStringLiteral("--ssl-reqd");
    args << (progress ? QStringLiteral("-#") : QStringLiteral("-sS"));
    args << extra << url;
    return args;
}

SFTPError FTPClient::error(int curlStatus, const QString& message, const std::optional<QString>& path)
{
    QString last;
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    const QStringList lines = message.split(breaks, Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty()) {
            last = *it;
            break;
        }
    }
    switch (curlStatus) {
    case 6:
        return ftpClosed(tr("hôte introuvable"));
    case 7:
        return ftpClosed(tr("connexion refusée (le serveur FTP est-il lancé, le port est-il bon ?)"));
    case 9:
    case 25:
    case 63:
        return SFTPError::status(3, QString(), path);
    case 19:
    case 78:
        return SFTPError::status(2, QString(), path);
    case 21:
    case 22:
        return SFTPError::status(4, tr("refusé par le serveur"), path);
    case 28:
        return ftpClosed(tr("le serveur ne répond pas"));
    case 35:
    case 58:
    case 59:
    case 60:
    case 64:
    case 77:
    case 83:
        return ftpClosed(tr("connexion chiffrée impossible (certificat ou protocole non accepté par le serveur)"));
    case 67:
        return SFTPError::status(4, loginRefused());
    default:
        if (!last.isEmpty())
            return SFTPError::status(4, last, path);
        return SFTPError::status(4, tr("erreur FTP (curl ") + QString::number(curlStatus) + QLatin1Char(')'), path);
    }
}

bool FTPClient::isConnectionFailure(int curlStatus, const QString& text)
{
    if (curlStatus == 7)
        return true;
    if (curlStatus == 9 || curlStatus == 67 || curlStatus == 78)
        return false;
    if (text.contains(QLatin1String("530")))
        return false;
    static const QRegularExpression replies(QStringLiteral("\\b(421|425|426)\\b"));
    return replies.match(text).hasMatch();
}

std::optional<QString> FTPClient::parseHome(const QString& verbose)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]"));
    for (const QString& line : verbose.split(breaks, Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("< 257 ")))
            continue;
        const qsizetype open = line.indexOf(QLatin1Char('"'));
        if (open < 0)
            continue;
        const QString rest = line.mid(open + 1);
        const qsizetype close = rest.lastIndexOf(QLatin1Char('"'));
        if (close < 0)
            continue;
        QString home = rest.left(close);
        home.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        if (home.startsWith(QLatin1Char('/')))
            return home;
    }
    return std::nullopt;
}

uint64_t FTPClient::bytesDone(double fraction, std::optional<uint64_t> total)
{
    if (!std::isfinite(fraction) || fraction <= 0)
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    if (!total)
        return 0;
    const long double product = static_cast<long double>(fraction) * static_cast<long double>(*total);
    if (product >= 18446744073709551616.0L)
        return UINT64_MAX;
    return uint64_t(product);
}

} // namespace kol
