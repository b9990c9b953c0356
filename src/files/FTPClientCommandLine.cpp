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

// The context must stay "FTPClient", the one the QT_TRANSLATE_NOOP entries of curlMeanings are
// marked with: their texts are translated through here only when an error is built.
QString tr(const char* text) { return QCoreApplication::translate("FTPClient", text); }

// The connection is gone: named FTP (for FTPS too), not SFTP.
SFTPError ftpClosed(const QString& reason) { return SFTPError::closed(reason, QStringLiteral("FTP")); }

// Takes off one slash at most: "/a/" gives "/a" and "/a//" gives "/a/". The size test keeps "/"
// whole, so the root never turns into an empty path.
QString withoutTrailingSlash(const QString& path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The pure parts

FTPClient::Login FTPClient::Login::copy() const
{
    // Field by field, the password through its own copy(): a field added to Login must be added
    // here too, or the copy silently keeps its default.
    Login out;
    out.host = host;
    out.port = port;
    out.username = username;
    out.password = password.copy();
    out.secure = secure;
    return out;
}

// The result holds the password in clear, so whoever receives it has to look after it; only the
// intermediate strings are wiped here. With no user name the stored password is ignored and the
// anonymous login is written.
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
    // Control characters are left out before quoting: curl reads its configuration line by line,
    // so a line feed in a password would end the "user" line and what follows would be read as
    // another option.
    QString clean;
    for (qsizetype i = 0; i < value.size();) {
        // A surrogate pair is taken as one step of two units, so the test sees the whole character
        // and never half of one; a high surrogate that ends the text counts as one unit.
        const qsizetype width = value.at(i).isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        const QString scalar = value.mid(i, width);
        if (!Text::hasControlCharacter(scalar))
            clean += scalar;
        i += width;
    }
    wipeString(value);
    // Backslashes come before quotes: a"b becomes a\"b. The other way round, the backslash just
    // added would be doubled too, and the quote after it would close the value early.
    clean.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    clean.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    const QString text = QStringLiteral("user = \"") + clean + QStringLiteral("\"\n");
    wipeString(clean);
    return text;
}

QString FTPClient::url(const QString& host, int port, const QString& path, bool directory)
{
    QString p = withoutTrailingSlash(path);
    // The characters listed stay as they are. "%", "?", "#" and ";" are not among them and get
    // encoded, since in a URL they would start an escape, a query, a fragment or FTP's ";type="
    // suffix instead of being part of a file name.
    QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(p, "!$&'()*+,=:@/"));
    // The root already ends with its slash and gets no second one; an empty path asked for as a
    // folder becomes "/", hence the same URL as the root.
    if (directory && !encoded.endsWith(QLatin1Char('/')))
        encoded += QLatin1Char('/');
    // A colon in the host means an IPv6 address, which needs brackets to be told from the port:
    // "::1" gives "[::1]:21". The --globoff in arguments() keeps curl from reading those brackets
    // as a range.
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("ftp://") + h + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') + encoded;
}

// The in-process run reads this list back with parse() in FTPClientConnection.cpp, which throws on
// an option it does not know: one added here, or passed in `extra`, must be added there as well.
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
    // Without a value the run has no overall time limit, only the one on connecting.
    if (maxTime)
        args << QStringLiteral("--max-time") << QString::number(*maxTime);
    // Required, not merely tried: a server that offers no TLS ends the run with status 64 rather
    // than getting the password in clear.
    if (secure)
        args << QStringLiteral("--ssl-reqd");
    // "-sS" drops the progress bar but still prints errors, which error() needs. In process, "-#"
    // also decides whether progress is reported, and a download to a file without it skips asking
    // for the size.
    args << (progress ? QStringLiteral("-#") : QStringLiteral("-sS"));
    args << extra << url;
    return args;
}

namespace {

// What a failed curl run means, in French, for every exit status an FTP or FTPS operation can
// end with. `closed`: the connection itself failed, rather than one request on it.
struct CurlMeaning {
    int status;
    bool closed;
    const char* text;
};

// Searched by error() after its switch, so an entry for a status the switch already handles would
// never be reached. The order of entries has no effect as long as each status appears once.
const CurlMeaning curlMeanings[] = {
    {1, false, QT_TRANSLATE_NOOP("FTPClient", "protocole non pris en charge par curl")},
    {2, false, QT_TRANSLATE_NOOP("FTPClient", "curl n'a pas pu démarrer le transfert")},
    {3, false, QT_TRANSLATE_NOOP("FTPClient", "adresse du serveur mal formée")},
    {4, false, QT_TRANSLATE_NOOP("FTPClient", "fonction absente de cette version de curl")},
    {5, true, QT_TRANSLATE_NOOP("FTPClient", "le proxy est introuvable (vérifiez la variable ftp_proxy ou all_proxy)")},
    {8, true, QT_TRANSLATE_NOOP("FTPClient", "le serveur a répondu de façon incompréhensible : est-ce bien un serveur FTP ?")},
    {10, true, QT_TRANSLATE_NOOP("FTPClient", "le serveur n'a pas ouvert la connexion de données")},
    {11, true, QT_TRANSLATE_NOOP("FTPClient", "réponse inattendue du serveur au mot de passe")},
    {12, true, QT_TRANSLATE_NOOP("FTPClient", "le serveur n'a pas ouvert la connexion de données à temps")},
    {13, true, QT_TRANSLATE_NOOP("FTPClient", "réponse inattendue du serveur au mode passif")},
    {14, true, QT_TRANSLATE_NOOP("FTPClient", "réponse inattendue du serveur au mode passif")},
    {15, true, QT_TRANSLATE_NOOP("FTPClient", "l'adresse donnée par le serveur pour les données est introuvable")},
    {17, false, QT_TRANSLATE_NOOP("FTPClient", "le serveur refuse le transfert en mode binaire")},
    {18, true, QT_TRANSLATE_NOOP("FTPClient", "le transfert s'est arrêté avant la fin du fichier : la connexion a été coupée")},
    {23, false, QT_TRANSLATE_NOOP("FTPClient", "écriture impossible sur cet ordinateur (disque plein ou dossier protégé ?)")},
    {26, false, QT_TRANSLATE_NOOP("FTPClient", "lecture du fichier local impossible")},
    {27, false, QT_TRANSLATE_NOOP("FTPClient", "mémoire insuffisante")},
    {30, true, QT_TRANSLATE_NOOP("FTPClient", "le serveur refuse la connexion de données (PORT)")},
    {31, false, QT_TRANSLATE_NOOP("FTPClient", "le serveur ne sait pas reprendre un transfert")},
    {33, false, QT_TRANSLATE_NOOP("FTPClient", "le serveur ne sait pas lire une partie du fichier")},
    {36, false, QT_TRANSLATE_NOOP("FTPClient", "reprise du transfert impossible")},
    {37, false, QT_TRANSLATE_NOOP("FTPClient", "fichier local illisible")},
    {42, false, QT_TRANSLATE_NOOP("FTPClient", "transfert interrompu")},
    {45, true, QT_TRANSLATE_NOOP("FTPClient", "interface réseau inutilisable")},
    {48, false, QT_TRANSLATE_NOOP("FTPClient", "option refusée par cette version de curl")},
    {52, true, QT_TRANSLATE_NOOP("FTPClient", "le serveur a fermé la connexion sans répondre")},
    {53, true, QT_TRANSLATE_NOOP("FTPClient", "moteur de chiffrement introuvable")},
    {55, true, QT_TRANSLATE_NOOP("FTPClient", "envoi impossible : la connexion a été coupée")},
    {56, true, QT_TRANSLATE_NOOP("FTPClient", "réception impossible : la connexion a été coupée")},
    {61, false, QT_TRANSLATE_NOOP("FTPClient", "encodage des données non reconnu")},
    {65, false, QT_TRANSLATE_NOOP("FTPClient", "l'envoi n'a pas pu être repris depuis le début")},
    {66, true, QT_TRANSLATE_NOOP("FTPClient", "moteur de chiffrement inutilisable")},
    {73, false, QT_TRANSLATE_NOOP("FTPClient", "le fichier existe déjà sur le serveur")},
    {79, true, QT_TRANSLATE_NOOP("FTPClient", "erreur de la connexion SSH")},
    {80, true, QT_TRANSLATE_NOOP("FTPClient", "la connexion chiffrée s'est mal terminée")},
    {81, true, QT_TRANSLATE_NOOP("FTPClient", "le serveur n'est pas prêt : réessayez")},
    {82, true, QT_TRANSLATE_NOOP("FTPClient", "liste de révocation des certificats illisible")},
    {84, false, QT_TRANSLATE_NOOP("FTPClient", "le serveur refuse la commande PRET")},
    {88, false, QT_TRANSLATE_NOOP("FTPClient", "erreur pendant la liste du dossier")},
    {89, true, QT_TRANSLATE_NOOP("FTPClient", "aucune connexion disponible")},
    {90, true, QT_TRANSLATE_NOOP("FTPClient", "la clé du serveur n'est pas celle attendue")},
    {91, true, QT_TRANSLATE_NOOP("FTPClient", "l'état du certificat du serveur n'est pas valable")},
    {94, false, QT_TRANSLATE_NOOP("FTPClient", "authentification refusée")},
    {97, true, QT_TRANSLATE_NOOP("FTPClient", "le proxy a refusé la connexion")},
    {98, true, QT_TRANSLATE_NOOP("FTPClient", "le serveur refuse le certificat de cet ordinateur")},
    {99, true, QT_TRANSLATE_NOOP("FTPClient", "erreur de la connexion réseau")},
};

// curl's own words, after the French sentence, for whoever needs them.
QString withDetails(const QString& sentence, const QString& curlText)
{
    if (curlText.trimmed().isEmpty())
        return sentence;
    return sentence + QLatin1Char('\n') + tr("Détails : ") + curlText.trimmed();
}

} // namespace

// Goes from the most telling source to the least: the server's replies about the data connection,
// then about storage, then curl's status in the switch, then the table. The replies come first
// because curl often ends such runs with a general status, such as 28 for a time-out.
SFTPError FTPClient::error(int curlStatus, const QString& message, const std::optional<QString>& path)
{
    // The last line that is not blank serves as the details: a run writes its "curl: (N) …" line
    // after the server's replies.
    QString last;
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    const QStringList lines = message.split(breaks, Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (!it->trimmed().isEmpty()) {
            last = *it;
            break;
        }
    }
    const auto closed = [&](const QString& sentence) { return ftpClosed(withDetails(sentence, last)); };

    // The server's last reply and its passive-mode answer, as the run relays them ("< NNN text").
    static const QRegularExpression replyLine(QStringLiteral("^< (\\d{3})(?: (.*))?$"));
    // EPSV's answer: "(|||50123|)" gives port 50123.
    static const QRegularExpression extendedPort(QStringLiteral("\\(\\|\\|\\|(\\d{1,5})\\|\\)"));
    // PASV's answer holds four address bytes, then the port as high and low byte:
    // "(192,168,1,5,195,149)" gives 195 × 256 + 149 = 50069.
    static const QRegularExpression passivePort(QStringLiteral("\\((?:\\d{1,3},){4}(\\d{1,3}),(\\d{1,3})\\)"));
    int reply = 0;
    QString replyText;
    std::optional<int> dataPort;
    // The last reply wins, but the data port outlives it: after "< 229 … (|||50123|)" and then "<
    // 425 …", `reply` is 425 and `dataPort` still 50123, so the message can name the port.
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = replyLine.match(line.trimmed());
        if (!m.hasMatch())
            continue;
        reply = m.captured(1).toInt();
        replyText = m.captured(2).trimmed();
        if (reply == 229) {
            const QRegularExpressionMatch p = extendedPort.match(replyText);
            if (p.hasMatch())
                dataPort = p.captured(1).toInt();
        } else if (reply == 227) {
            const QRegularExpressionMatch p = passivePort.match(replyText);
            if (p.hasMatch())
                dataPort = p.captured(1).toInt() * 256 + p.captured(2).toInt();
        }
    }
    // The control connection answered, then the data connection failed: refused or dropped right
    // after the passive-mode answer, or the server saying it never came (425). Asking whether the
    // FTP server runs or its port is right would send the user after the wrong port.
    const bool afterPassive = (reply == 227 || reply == 229) && (curlStatus == 7 || curlStatus == 28);
    if (afterPassive || reply == 425) {
        const QString sentence =
            dataPort ? tr("le canal de données (port %1) est bloqué : vérifiez le pare-feu entre cet ordinateur et le "
                          "serveur, qui doit laisser passer les ports du mode passif")
                           .arg(*dataPort)
                     : tr("le canal de données est bloqué : vérifiez le pare-feu entre cet ordinateur et le serveur, "
                          "qui doit laisser passer les ports du mode passif");
        return closed(sentence);
    }
    // The server took the data but could not store it: named with the file, its disk the likely
    // cause (vsftpd: "451 Failure writing to local file.", others 452 or 552).
    static const QRegularExpression writing(QStringLiteral("writ|space|disk|quota|full|storage"),
                                            QRegularExpression::CaseInsensitiveOption);
    // 452 and 552 are enough by themselves; 451 covers any local error on the server, so its text
    // must also speak of writing or space. Without a path there is no file to name, and curl's
    // status decides.
    if (path && (reply == 452 || reply == 552 || (reply == 451 && writing.match(replyText).hasMatch())))
        return SFTPError::writeRefused(SFTPError::status(4, QStringLiteral("%1 %2").arg(reply).arg(replyText), path), *path);

    // The first argument of SFTPError::status follows SFTP's status numbers: 2 no such file, 3
    // permission denied, 4 general failure. Cases that return closed() instead report the
    // connection itself as lost.
    switch (curlStatus) {
    case 6:
        return closed(tr("hôte introuvable"));
    case 7:
        return closed(tr("connexion refusée (le serveur FTP est-il lancé, le port est-il bon ?)"));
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
        return closed(tr("le serveur ne répond pas"));
    case 60:
        // The server did nothing wrong: its certificate is one this computer has no reason to
        // trust yet, which a user who knows the server may change.
        return closed(tr("le serveur utilise un certificat inconnu ou auto-signé, qu'aucune autorité connue de cet "
                         "ordinateur n'a signé. Si vous connaissez ce serveur, vous pouvez approuver son certificat en "
                         "l'ajoutant aux certificats de confiance du système (update-ca-certificates)."));
    // TLS failures other than an unverified server certificate, which has its own advice above:
    // handshake, local certificate, cipher, TLS refused, unreadable or failing authority files.
    case 35:
    case 58:
    case 59:
    case 64:
    case 77:
    case 83:
        return closed(tr("connexion chiffrée impossible (certificat ou protocole non accepté par le serveur)"));
    // Exactly the text of loginRefused(), with neither path nor curl's details, so that a refused
    // login can be recognised among the other failures of status 4.
    case 67:
        return SFTPError::status(4, loginRefused());
    default:
        break;
    }
    for (const CurlMeaning& meaning : curlMeanings) {
        if (meaning.status != curlStatus)
            continue;
        if (meaning.closed)
            return closed(tr(meaning.text));
        return SFTPError::status(4, withDetails(tr(meaning.text), last), path);
    }
    // A status no FTP run is known to end with: said as such, curl's own words kept.
    return SFTPError::status(4, withDetails(tr("erreur FTP inattendue (code %1)").arg(curlStatus), last), path);
}

// The order of the tests is the rule: status 7 is a connection failure whatever the text, then a
// refusal (denied, login, missing file, or a 530 reply) rules it out even if a 421 also appears,
// since trying again would meet the same answer. Status 28 with "< 421 Timeout" gives true, 28
// with no such reply gives false.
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

// Reads the reply to PWD in the "< " lines of a verbose run. The first absolute path wins; a 257
// line without two quotes, or with a relative path, is passed over.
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
        // The last quote closes the path, because quotes within it are doubled: "/a""b" is read up
        // to its end, then becomes /a"b.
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
    // NaN and both infinities count as no progress; testing them first keeps an infinity from
    // being taken for a finished transfer by the clamp below.
    if (!std::isfinite(fraction) || fraction <= 0)
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    if (!total)
        return 0;
    // Rounded down: half of 1001 bytes gives 500. Long double keeps more digits of large sizes
    // where it is wider than double.
    const long double product = static_cast<long double>(fraction) * static_cast<long double>(*total);
    // The limit is 2^64. A total near UINT64_MAX can round up to it, and converting such a value
    // to uint64_t would be undefined.
    if (product >= 18446744073709551616.0L)
        return UINT64_MAX;
    return uint64_t(product);
}

} // namespace kol
