/*
 * Builds the French messages of failed remote file operations and formats the byte counts in them.
 * An SFTPError composes its message once, in its constructor, from the kind, code, server text,
 * path, protocol and lead, and keeps those parts so that rawText() can compose the same text again
 * without the display filter. Its static factories decide which parts are filled; writeRefused()
 * starts from an existing error and adds a lead and a flag. The RemoteFileError factories pass on
 * finished sentences instead, some with sizes from formatFileSize().
 */
#include "files/SFTPError.h"

#include "model/SessionSafety.h"

#include <QLocale>
#include <limits>

namespace kol {

namespace {

QString upperFirst(const QString& text)
{
    // at(0) below needs at least one character.
    if (text.isEmpty())
        return text;
    // The first character may be a surrogate pair; upper-case the whole code point.
    const int len = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(len).toUpper() + text.mid(len);
}

// Used by both the constructor and rawText(), so the shown and raw texts differ only by the final
// displayText(). For a status the order of choice is: the lead, a fixed sentence for the code, the
// server's text, the bare number. Code 2 about "/a/b" gives "/a/b : fichier ou dossier
// introuvable"; without a path it gives "Fichier ou dossier introuvable".
QString rawTextOf(SFTPError::Kind kind, uint32_t code, const QString& text, const std::optional<QString>& path,
                  const QString& protocol, const QString& lead)
{
    switch (kind) {
    case SFTPError::Kind::protocolError:
        return QStringLiteral("Erreur de protocole SFTP : ") + text;
    case SFTPError::Kind::closed:
        // displayText() only tests whether there is something to show; the text appended is the
        // unfiltered one, since this function returns raw text.
        return SessionSafety::displayText(text, 500).isEmpty()
                   ? QStringLiteral("La connexion %1 est fermée.").arg(protocol)
                   : QStringLiteral("Connexion %1 fermée : ").arg(protocol) + text;
    case SFTPError::Kind::status: {
        QString base;
        // A lead replaces the sentences chosen by code. The server's words follow on a second
        // line, unless they are blank once filtered.
        if (!lead.isEmpty()) {
            base = lead;
            if (!SessionSafety::displayText(text, 500).trimmed().isEmpty())
                base += QStringLiteral("\nDétails : ") + text.trimmed();
        } else switch (code) {
        // For these codes the server's own words are left out of the message but stay available
        // through serverMessage().
        case 2: base = QStringLiteral("fichier ou dossier introuvable"); break;
        case 3: base = QStringLiteral("permission refusée"); break;
        case 8: base = QStringLiteral("opération non prise en charge par le serveur"); break;
        default:
            // A message with nothing showable in it (only control characters, say) counts as
            // none: the user would otherwise see an empty error.
            base = SessionSafety::displayText(text, 500).isEmpty() ? QStringLiteral("erreur SFTP ") + QString::number(code) : text;
        }
        // After the path and colon the sentence goes on, so only a text without a path gets a
        // capital.
        if (path)
            return *path + QStringLiteral(" : ") + base;
        return upperFirst(base);
    }
    }
    return text;
}

} // namespace

// The base class is initialised before the members, so rawTextOf() reads the parameters before
// std::move empties them. Composing the text later, from the parameters, would find them moved
// from.
SFTPError::SFTPError(Kind kind, uint32_t code, QString text, std::optional<QString> path, QString protocol, QString lead)
    : Error(SessionSafety::displayText(rawTextOf(kind, code, text, path, protocol, lead), 500)), kind_(kind), code_(code),
      text_(std::move(text)), path_(std::move(path)), protocol_(std::move(protocol)), lead_(std::move(lead))
{
}

SFTPError SFTPError::status(uint32_t code, const QString& message, const std::optional<QString>& path)
{
    return SFTPError(Kind::status, code, message, path);
}

SFTPError SFTPError::writeRefused(const SFTPError& refused, const QString& path)
{
    // 4: SSH_FX_FAILURE, what OpenSSH's sftp-server answers for ENOSPC and EDQUOT alike;
    // 14 and 15: no space on the file system, quota exceeded (later versions of the protocol).
    if (!refused.isStatus(4) && !refused.isStatus(14) && !refused.isStatus(15))
        return refused;
    QString name = path;
    // With a trailing slash the last section would be empty: "/srv/data/" is first cut to
    // "/srv/data", which gives "data". The size test leaves a lone "/" as it is.
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    name = name.section(QLatin1Char('/'), -1);
    SFTPError named(Kind::status, refused.code(), refused.serverMessage(), path, QStringLiteral("SFTP"),
                    QStringLiteral("le serveur n'a pas pu écrire « %1 » : son disque est probablement plein").arg(name));
    // The constructor has no parameter for this flag, and operator== compares it, so it is set
    // before the error is handed out.
    named.writeRefused_ = true;
    return named;
}

SFTPError SFTPError::protocolError(const QString& detail)
{
    // The code 0 is a filler: isStatus() tests the kind first, so it never matches here.
    return SFTPError(Kind::protocolError, 0, detail, std::nullopt);
}

SFTPError SFTPError::closed(const QString& reason, const QString& protocol)
{
    return SFTPError(Kind::closed, 0, reason, std::nullopt, protocol);
}

QString SFTPError::rawText() const
{
    return rawTextOf(kind_, code_, text_, path_, protocol_, lead_);
}

// Divides by 1000, not 1024, until the value is below 1000. 2 250 000 000 takes three divisions,
// giving 2.25 and unit 2, hence "2,25 Go".
QString formatFileSize(uint64_t bytes)
{
    static const QLocale french(QLocale::French, QLocale::France);
    if (bytes == 0)
        return QStringLiteral("Zéro octet");
    if (bytes < 1000)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" octet") : QStringLiteral(" octets"));
    static const char* const units[] = {"ko", "Mo", "Go", "To", "Po", "Eo"};
    double value = double(bytes);
    // Starts before the first unit because each division moves up one. At least 1000 bytes get
    // here, so the loop runs at least once and the index is valid; the largest 64-bit count, about
    // 18 Eo, stops at index 5.
    int unit = -1;
    while (value >= 1000.0 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes without decimals, megabytes with one, larger units with two.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    QString number = french.toString(value, 'f', decimals);
    // Without decimals the zeros count: "100" would be trimmed to "1". With decimals, "3,0"
    // becomes "3," and then "3".
    if (decimals > 0) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(french.decimalPoint()))
            number.chop(french.decimalPoint().size());
    }
    return number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

RemoteFileError RemoteFileError::tooLarge(uint64_t size, uint64_t limit)
{
    // The cap applies to the displayed figure only; size() still returns the full value.
    const uint64_t shown = std::min<uint64_t>(size, uint64_t(std::numeric_limits<int64_t>::max()));
    const QString text = QStringLiteral("Ce fichier est très volumineux (") + formatFileSize(shown) + QStringLiteral(") : ")
        + QStringLiteral("le télécharger et l'ouvrir peut être long et utiliser beaucoup de mémoire.");
    return RemoteFileError(Kind::tooLarge, size, limit, text);
}

// Same kind as tooLarge(), so code that tests kind() handles both alike; only the sentence
// differs.
RemoteFileError RemoteFileError::tooLargeLocal(uint64_t size, uint64_t limit)
{
    const uint64_t shown = std::min<uint64_t>(size, uint64_t(std::numeric_limits<int64_t>::max()));
    const QString text = QStringLiteral("Ce fichier est très volumineux (") + formatFileSize(shown) + QStringLiteral(") : ")
        + QStringLiteral("l'ouvrir peut être long et utiliser beaucoup de mémoire.");
    return RemoteFileError(Kind::tooLarge, size, limit, text);
}

// For 4200 bytes received of 10000 the text says "4 ko reçus sur 10 ko". The announced size is
// capped for display only, and limit() returns it whole.
RemoteFileError RemoteFileError::shortFile(uint64_t received, uint64_t announced)
{
    const QString text = QStringLiteral("Le fichier s'est terminé avant la taille annoncée par le serveur (")
        + formatFileSize(received) + QStringLiteral(" reçus sur ")
        + formatFileSize(std::min<uint64_t>(announced, uint64_t(std::numeric_limits<int64_t>::max())))
        + QStringLiteral(") ; la partie reçue a été gardée.");
    return RemoteFileError(Kind::shortFile, received, announced, text);
}

RemoteFileError RemoteFileError::notConnected()
{
    return RemoteFileError(Kind::notConnected, 0, 0,
                           QStringLiteral("La connexion SFTP est fermée. Relancez la session SSH pour enregistrer."));
}

RemoteFileError RemoteFileError::notAFile()
{
    return RemoteFileError(Kind::notAFile, 0, 0, QStringLiteral("Ce n'est pas un fichier."));
}

SpecialFileError::SpecialFileError(const QString& path)
    : Error(QStringLiteral("%1 : fichier spécial (tube, socket ou périphérique), non transféré").arg(path)), path_(path)
{
}

} // namespace kol
