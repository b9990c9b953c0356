#include "files/SFTPError.h"

#include <QLocale>
#include <QTextBoundaryFinder>
#include <limits>

namespace kol {

namespace {

QString upperFirst(const QString& text)
{
    if (text.isEmpty())
        return text;
    // The first character may be a surrogate pair; upper-case the whole code point.
    const int len = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(len).toUpper() + text.mid(len);
}

QString rawTextOf(SFTPError::Kind kind, uint32_t code, const QString& text, const std::optional<QString>& path)
{
    switch (kind) {
    case SFTPError::Kind::protocolError:
        return QStringLiteral("Erreur de protocole SFTP : ") + text;
    case SFTPError::Kind::closed:
        return text.isEmpty() ? QStringLiteral("La connexion SFTP est fermée.")
                              : QStringLiteral("Connexion SFTP fermée : ") + text;
    case SFTPError::Kind::status: {
        QString base;
        switch (code) {
        case 2: base = QStringLiteral("fichier ou dossier introuvable"); break;
        case 3: base = QStringLiteral("permission refusée"); break;
        case 8: base = QStringLiteral("opération non prise en charge par le serveur"); break;
        default:
            base = text.isEmpty() ? QStringLiteral("erreur SFTP ") + QString::number(code) : text;
        }
        if (path)
            return *path + QStringLiteral(" : ") + base;
        return upperFirst(base);
    }
    }
    return text;
}

bool isLineBreak(char32_t c)
{
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBidiControl(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// One line without escape sequences and controls; blanks collapsed and trimmed.
QString cleanLine(const std::u32string& line)
{
    QString out;
    enum class State { text, escape, csi, string, stringEscape } state = State::text;
    bool lastSpace = true; // drops leading blanks
    auto putSpace = [&] {
        if (!lastSpace) {
            out += QLatin1Char(' ');
            lastSpace = true;
        }
    };
    for (char32_t c : line) {
        switch (state) {
        case State::escape:
            if (c == U'[') { state = State::csi; continue; }
            if (c == U']' || c == U'P' || c == U'X' || c == U'^' || c == U'_') { state = State::string; continue; }
            if (c >= 0x20 && c <= 0x2F) continue;  // intermediates
            state = State::text;                     // final byte, or anything else ends it
            if (c >= 0x30 && c <= 0x7E) continue;
            break;
        case State::csi:
            if (c >= 0x40 && c <= 0x7E) state = State::text;
            else if (c < 0x20 || c > 0x3F) state = State::text; // broken sequence: drop what was read
            continue;
        case State::string:
            if (c == 0x07 || c == 0x9C) state = State::text;
            else if (c == 0x1B) state = State::stringEscape;
            continue;
        case State::stringEscape:
            state = c == U'\\' ? State::text : State::string;
            continue;
        case State::text:
            break;
        }
        if (c == 0x1B) { state = State::escape; continue; }
        if (c == 0x9B) { state = State::csi; continue; }
        if (c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) { state = State::string; continue; }
        if (c == U'\t') { putSpace(); continue; }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c))
            continue;
        const auto category = QChar::category(c);
        if (category == QChar::Other_Format)
            continue;
        if (category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned || category == QChar::Other_Surrogate
            || category == QChar::Separator_Space || c == U' ') {
            putSpace();
            continue;
        }
        out += QString::fromUcs4(&c, 1);
        lastSpace = false;
    }
    if (out.endsWith(QLatin1Char(' ')))
        out.chop(1);
    return out;
}

QString limitLine(const QString& line, int maxLength)
{
    if (maxLength <= 0)
        return line;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    int count = 0;
    qsizetype cut = -1;
    for (qsizetype pos = finder.toNextBoundary(); pos != -1; pos = finder.toNextBoundary()) {
        ++count;
        if (count == maxLength - 1)
            cut = pos;
        if (count > maxLength)
            return line.left(cut < 0 ? 0 : cut) + QStringLiteral("…");
    }
    return line;
}

} // namespace

QString displayTextForError(const QString& text, int maxLineLength)
{
    const std::u32string all = text.toStdU32String();
    QStringList lines;
    std::u32string current;
    for (size_t i = 0; i < all.size(); ++i) {
        const char32_t c = all[i];
        if (isLineBreak(c)) {
            lines << limitLine(cleanLine(current), maxLineLength);
            current.clear();
            if (c == 0x0D && i + 1 < all.size() && all[i + 1] == 0x0A)
                ++i;
            continue;
        }
        current.push_back(c);
    }
    lines << limitLine(cleanLine(current), maxLineLength);
    return lines.join(QLatin1Char('\n'));
}

SFTPError::SFTPError(Kind kind, uint32_t code, QString text, std::optional<QString> path)
    : Error(displayTextForError(rawTextOf(kind, code, text, path), 500)), kind_(kind), code_(code),
      text_(std::move(text)), path_(std::move(path))
{
}

SFTPError SFTPError::status(uint32_t code, const QString& message, const std::optional<QString>& path)
{
    return SFTPError(Kind::status, code, message, path);
}

SFTPError SFTPError::protocolError(const QString& detail)
{
    return SFTPError(Kind::protocolError, 0, detail, std::nullopt);
}

SFTPError SFTPError::closed(const QString& reason)
{
    return SFTPError(Kind::closed, 0, reason, std::nullopt);
}

QString SFTPError::rawText() const
{
    return rawTextOf(kind_, code_, text_, path_);
}

QString formatFileSize(uint64_t bytes)
{
    static const QLocale french(QLocale::French, QLocale::France);
    if (bytes == 0)
        return QStringLiteral("Zéro octet");
    if (bytes < 1000)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" octet") : QStringLiteral(" octets"));
    static const char* const units[] = {"ko", "Mo", "Go", "To", "Po", "Eo"};
    double value = double(bytes);
    int unit = -1;
    while (value >= 1000.0 && unit < 5) {
        value /= 1000.0;
        ++unit;
    }
    // Kilobytes without decimals, megabytes with one, larger units with two.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    QString number = french.toString(value, 'f', decimals);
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
    const uint64_t shown = std::min<uint64_t>(size, uint64_t(std::numeric_limits<int64_t>::max()));
    const QString text = QStringLiteral("Ce fichier est très volumineux (") + formatFileSize(shown) + QStringLiteral(") : ")
        + QStringLiteral("le télécharger et l'ouvrir peut être long et utiliser beaucoup de mémoire.");
    return RemoteFileError(Kind::tooLarge, size, limit, text);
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

} // namespace kol
