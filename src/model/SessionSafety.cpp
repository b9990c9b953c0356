/*
 * Decides whether the values of a session may go to a client's command line or into a web tab.
 * validate runs the checks in order and throws at the first refusal; the predicates under it only
 * answer yes or no. They build on one another: a jump list is cut into hops, and each hop must
 * pass the token rule before its user, host and port are judged. Free-form ssh options are cut
 * into words, and one reader of clustered option letters serves both the search for jump hosts and
 * the search for file names.
 */
#include "model/SessionSafety.h"

#include "model/MountTable.h"
#include "model/ServerRefusalOutput.h"
#include "model/SessionSafetyShared.h"
#include "model/SplitArguments.h"
#include "model/Text.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kol {

// Counts grapheme clusters, so the cut never falls inside a surrogate pair or between a letter and
// its combining accent. A text shorter than count comes back whole.
static QString firstCharacters(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
    }
    return text.left(end);
}

SessionSafetyError::SessionSafetyError(const QString& field, const QString& value)
    : Error(describe(field, value)), field_(field), value_(value)
{
}

SessionSafetyError::SessionSafetyError(const QString& field, const QString& value, const QString& message)
    : Error(message), field_(field), value_(value)
{
}

QString SessionSafetyError::describe(const QString& field, const QString& value)
{
    // The two-argument form of arg fills both markers in one pass, so a "%2" inside the refused
    // value is shown as it stands and not replaced by the field.
    return QCoreApplication::translate("SessionSafety", "« %1 » n'est pas une valeur valide pour « %2 » "
                                                        "(caractère interdit ou tiret en première position).")
        .arg(firstCharacters(value, 60), field);
}

} // namespace kol

namespace kol::SessionSafety {

using detail::isOneOf;
using detail::tr;

namespace {

constexpr qsizetype maxTokenBytes = 255;

// A control or format character, or an unpaired surrogate (which has no UTF-8 form).
bool isUnsafeCharacter(char32_t c) { return Text::isControl(c) || QChar::category(c) == QChar::Other_Surrogate; }

// The code points of a text; an unpaired surrogate comes out as itself (category Surrogate).
template <typename F> bool allScalars(QStringView text, F&& accept)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // A high surrogate followed by a low one is joined and judged once: D83D DE00 reaches
        // accept as U+1F600. The extra step of i keeps the low half from being judged again on its
        // own.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!accept(c))
            return false;
    }
    return true;
}

bool isForbiddenTokenCharacter(char32_t c)
{
    static constexpr char16_t forbidden[] = u"\"'`\\;|&$<>(){}*?!#~^";
    for (char16_t f : forbidden) {
        // The array comes from a string literal and so ends in a zero, which is not one of the
        // forbidden characters.
        if (f != 0 && c == f)
            return true;
    }
    return false;
}

bool withinBytes(const QString& text, qsizetype limit) { return text.toUtf8().size() <= limit; }

// The value of a run of ASCII digits, or -1 when it exceeds limit.
qint64 digitsValue(QStringView digits, qint64 limit)
{
    qint64 value = 0;
    for (QChar c : digits) {
        value = value * 10 + (c.unicode() - u'0');
        // Testing after each digit keeps value small, so a run of digits of any length cannot
        // overflow. With limit 65535, "70000" passes through 7, 70, 700 and 7000, then gives -1.
        // An empty run gives 0.
        if (value > limit)
            return -1;
    }
    return value;
}

// The single-letter ssh options that take no argument, which may be clustered before another
// letter ("-vJ host", "-4o ProxyJump=…").
bool isFlagOption(QChar c)
{
    // J, o, i and F must stay out of this list: readClusterOption would step over them as flags
    // and miss the arguments they take.
    static constexpr char16_t flags[] = u"46AaCfGgKkMNnqsTtVvXxYy";
    for (char16_t f : flags) {
        if (f != 0 && c == f)
            return true;
    }
    return false;
}

// Name and value of an ssh configuration line given with -o: "Name=value", "Name value".
OptionSetting parseOptionText(const QString& optionText)
{
    const QString text = Text::trimmedWhitespace(optionText);
    qsizetype separator = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The first separator ends the name. "ProxyJump = host" gives the name "ProxyJump"; the
        // remainder " = host" is then trimmed of blanks and equals signs to "host".
        if (text[i] == u'=' || text[i] == u' ' || text[i] == u'\t') {
            separator = i;
            break;
        }
    }
    if (separator < 0)
        return {text, QString()};
    const QString value = Text::trimmed(text.mid(separator), [](char32_t c) { return c == U'=' || c == U' ' || c == U'\t'; });
    return {text.left(separator), value};
}

// The keyword of an option setting as ssh compares it: ssh's own splitting of a configuration
// line removes quotes and backslashes ("ProxyJump", 'ProxyJump' and Proxy\Jump are one keyword),
// and keywords ignore case.
QString optionKeyword(const QString& name)
{
    QString keyword = name;
    keyword.remove(u'"').remove(u'\'').remove(u'\\');
    return keyword.toLower();
}

void recordProxyJump(const QString& optionText, QList<std::optional<QString>>& values)
{
    const OptionSetting setting = parseOptionText(optionText);
    if (optionKeyword(setting.name) == QLatin1String("proxyjump"))
        values.append(setting.value);
}

// Reads the word at i as ssh's option parser does, past clustered flags: for a word "-<flags>X…"
// whose first non-flag letter is X, gives X and the argument X takes (the rest of the word, else
// the next word, which is then consumed). i moves past what was read. Null letter when the word is
// no option or its first non-flag letter is none of the letters asked for.
struct ClusterOption {
    QChar letter;
    std::optional<QString> argument;
};
ClusterOption readClusterOption(const QStringList& words, qsizetype& i, QStringView letters)
{
    const QString& word = words[i];
    // On this return and the next one for a null letter, i has not moved. The caller must advance
    // it, or its loop would stay on the same word.
    if (!word.startsWith(u'-') || word.startsWith(QLatin1String("--")) || word.size() < 2)
        return {};
    qsizetype k = 1;
    // For "-vJ host", k steps over v and stops at J. Nothing follows J in the word, so "host"
    // becomes the argument and i moves by two. For "-vJhost" the argument is the rest of the word
    // and i moves by one.
    while (k < word.size() && isFlagOption(word[k]))
        ++k;
    if (k >= word.size() || !letters.contains(word[k]))
        return {};
    ClusterOption option{word[k], std::nullopt};
    const QString rest = word.mid(k + 1);
    if (!rest.isEmpty()) {
        option.argument = rest;
        i += 1;
    } else if (i + 1 < words.size()) {
        // The next word is taken as the argument even when it begins with a dash.
        option.argument = words[i + 1];
        i += 2;
    } else {
        // The letter is set but has no argument, which callers can tell apart from the null letter
        // of a word that is no match.
        i += 1;
    }
    return option;
}

} // namespace

bool isSafeToken(const QString& text)
{
    // "@-" is refused because the part after the "@" would begin with a dash once a program splits
    // user from host. The length is counted in UTF-8 bytes, so "é" counts as two.
    if (text.isEmpty() || !withinBytes(text, maxTokenBytes) || text.startsWith(u'-') || text.contains(u"@-"))
        return false;
    return allScalars(text, [](char32_t c) {
        return !(Text::isWhitespace(c) || Text::isNewline(c)) && !isUnsafeCharacter(c) && !isForbiddenTokenCharacter(c);
    });
}

bool isSafeUser(const QString& text)
{
    if (text.isEmpty() || !withinBytes(text, maxTokenBytes) || text.startsWith(u'-') || text.contains(u"@-"))
        return false;
    return allScalars(text, [](char32_t c) { return !isUnsafeCharacter(c); });
}

bool isSafePath(const QString& text)
{
    // An empty path passes, and length is not judged here; validate sets its own limit for the key
    // path.
    return allScalars(text, [](char32_t c) { return !isUnsafeCharacter(c); });
}

bool isSafeJumpHop(const QString& hop)
{
    QString rest = hop;
    if (hop.left(6).toLower() == QLatin1String("ssh://"))
        rest = hop.mid(6);
    if (!isSafeToken(rest))
        return false;

    QString hostPart = rest;
    // Splitting at the last "@" puts any earlier one into the user part, where it is refused:
    // "a@b@c" gives the user "a@b".
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        const QString user = rest.left(at);
        if (user.isEmpty() || user.startsWith(u'-') || user.contains(u'@'))
            return false;
        hostPart = rest.mid(at + 1);
    }

    QString host;
    std::optional<QString> port;
    if (hostPart.startsWith(u'[')) {
        const qsizetype close = hostPart.indexOf(u']');
        if (close < 0)
            return false;
        // "[::1]:22" gives the host "::1" and the port "22". After the closing bracket only a
        // colon and a port, or nothing, may follow.
        host = hostPart.mid(1, close - 1);
        const QString after = hostPart.mid(close + 1);
        if (after.startsWith(u':'))
            port = after.mid(1);
        else if (!after.isEmpty())
            return false;
    } else {
        const QStringList pieces = hostPart.split(u':');
        // Three pieces or more: a bare IPv6 address or garbage; ssh needs it bracketed.
        if (pieces.size() > 2)
            return false;
        host = pieces[0];
        // "host:" yields an empty port rather than none, and is refused below because an empty run
        // of digits has the value 0.
        if (pieces.size() == 2)
            port = pieces[1];
    }

    // The token check looked at the hop as a whole, so a dash just inside a bracket, as in "[-x]",
    // is caught only here. A comma passes the token rule but separates hops, so no host may
    // contain one.
    if (host.isEmpty() || host.startsWith(u'-') || host.contains(u'@') || host.contains(u','))
        return false;
    if (!port)
        return true;
    if (!Text::isAsciiDigits(*port))
        return false;
    const qint64 value = digitsValue(*port, 65535);
    // One comparison covers both ends of the range: "0" gives 0 and "70000" gives -1.
    return value >= 1;
}

bool isSafeJumpList(const QString& list)
{
    const QStringList pieces = list.split(u',', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        // Empty pieces are dropped before trimming, so "a,,b" passes as two hops, while "a, ,b" is
        // refused: its middle piece is trimmed to an empty hop.
        if (!isSafeJumpHop(Text::trimmedWhitespace(piece)))
            return false;
    }
    return true;
}

// index must point at the word after word. It advances only when "-o" stands alone and takes that
// next word; "-oName=value" leaves it unchanged.
std::optional<OptionSetting> optionSetting(const QString& word, const QStringList& words, qsizetype& index)
{
    QString optionText;
    if (word == QLatin1String("-o")) {
        if (index >= words.size())
            return std::nullopt;
        optionText = words[index];
        ++index;
    } else if (word.startsWith(QLatin1String("-o")) && word.size() >= 3) {
        optionText = word.mid(2);
    } else {
        return std::nullopt;
    }
    return parseOptionText(optionText);
}

QList<std::optional<QString>> jumpValues(const QStringList& words)
{
    QList<std::optional<QString>> values;
    qsizetype i = 0;
    while (i < words.size()) {
        // "-J host", "-Jhost", "-vJ host"; and "-o ProxyJump=…" also after flags ("-vo …"), as
        // ssh reads it, so that a jump host cannot hide behind a flag.
        const ClusterOption option = readClusterOption(words, i, u"Jo");
        if (option.letter == u'J') {
            // A "-J" with nothing after it is recorded as nullopt, which makes areSafeSSHOptions
            // refuse the whole text. An "-o" with nothing after it names no jump host and adds
            // nothing.
            values.append(option.argument);
        } else if (option.letter == u'o') {
            if (option.argument)
                recordProxyJump(*option.argument, values);
        } else {
            // The reader leaves i in place for a word it does not match, so the step is made here.
            i += 1;
        }
    }
    return values;
}

bool areSafeSSHOptions(const QString& text)
{
    // Every jump value must pass, since one bad value refuses the whole text. Options that name no
    // jump host pass.
    for (const std::optional<QString>& value : jumpValues(splitArguments(text))) {
        if (!value)
            return false;
        // "none", in any case, is ssh's own word for using no jump host.
        if (value->toLower() == QLatin1String("none"))
            continue;
        if (!isSafeJumpList(*value))
            return false;
    }
    return true;
}

bool isLoopbackAddress(const QString& host)
{
    const QString h = Text::trimmedWhitespace(host).toLower();
    if (h == QLatin1String("localhost") || h == QLatin1String("::1") || h == QLatin1String("[::1]"))
        return true;
    const QStringList pieces = h.split(u'.');
    if (pieces.size() != 4 || pieces[0] != QLatin1String("127"))
        return false;
    for (const QString& piece : pieces) {
        if (!Text::isAsciiDigits(piece) || digitsValue(piece, 255) < 0)
            return false;
    }
    return true;
}

QString displayText(const QString& text, int maxLineLength)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool newline = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!newline)
            continue;
        lines.append(text.mid(start, i - start));
        // CR LF counts as one line break; without this step "a\r\nb" would show an empty line
        // between a and b.
        if (c == 0x0D && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // Adds the text after the last break, so an empty text gives one empty line and a final line
    // break gives an empty last line.
    lines.append(text.mid(start));
    // Cleaning comes after the split, so maxLineLength applies to each line and not to the whole
    // text.
    for (QString& line : lines)
        line = ServerRefusalOutput::clean(line, maxLineLength);
    return lines.join(u'\n');
}

QStringList files(const QString& options)
{
    // The names are written in lower case because optionKeyword lowers the name before the
    // comparison.
    static const QStringList fileOptions = {
        QStringLiteral("identityfile"),    QStringLiteral("userknownhostsfile"), QStringLiteral("globalknownhostsfile"),
        QStringLiteral("certificatefile"), QStringLiteral("include"),            QStringLiteral("controlpath"),
    };
    QStringList found;
    const QStringList words = splitArguments(options);
    qsizetype i = 0;
    while (i < words.size()) {
        // -i and -F, also after clustered flags as ssh reads them ("-vi key").
        const ClusterOption option = readClusterOption(words, i, u"iFo");
        if (option.letter == u'i' || option.letter == u'F') {
            if (option.argument)
                found.append(*option.argument);
            // The reader has already moved i past the option and its argument; a further step
            // would skip a word.
            continue;
        }
        if (option.letter == u'o') {
            if (!option.argument)
                continue;
            const OptionSetting setting = parseOptionText(*option.argument);
            if (fileOptions.contains(optionKeyword(setting.name))) {
                // One setting may list several files separated by blanks, and each is reported on
                // its own.
                for (const QString& piece : setting.value.split(QRegularExpression(QStringLiteral("[ \t]")), Qt::SkipEmptyParts))
                    found.append(piece);
            }
            continue;
        }
        i += 1;
    }
    return found;
}

namespace {

// Call sites mark the label with QT_TRANSLATE_NOOP so that it can be extracted for translation; tr
// looks it up here, when the refusal is thrown.
[[noreturn]] void refuse(const char* field, const QString& value) { throw SessionSafetyError(tr(field), value); }

} // namespace

bool isSafeBrowserAddress(const QString& address)
{
    if (address.isEmpty())
        return true;
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        // All that stands before the first "://" must be exactly http or https. An address without
        // a scheme is therefore also refused if "://" appears later in it.
        const QString scheme = address.left(schemeEnd).toLower();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https");
    }
    // A word and a colon make a scheme ("javascript:", "file:"), unless the colon starts a port
    // ("srv01:8080/path", "localhost:3000").
    static const QRegularExpression schemeLike(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:(?!\\d{1,5}(?:[/?#]|$))"));
    // The lookahead spares one to five digits that end the text or are followed by "/", "?" or
    // "#". "srv01:8080/path" is accepted as host and port, while "javascript:1+1" is refused
    // because "+" follows the digit.
    return !schemeLike.match(address).hasMatch();
}

bool isAcceptedFolder(const QString& folder)
{
    // A character takes at least one UTF-16 unit, so a text whose size is within the limit needs
    // no count. The slower character count runs only for longer ones.
    if (folder.size() > maxFolderLength && Text::characterCount(folder) > maxFolderLength)
        return false;
    // Leading, trailing and doubled slashes add no level: "/a//b/" has two.
    return folder.split(u'/', Qt::SkipEmptyParts).size() <= maxFolderDepth;
}

void validate(const Session& session)
{
    // Runs before the switch because browser and shell sessions return from there and would
    // otherwise skip the folder check.
    if (!isAcceptedFolder(session.folder)) {
        const QString field = tr("Dossier");
        throw SessionSafetyError(field, session.folder,
                                 tr("Le dossier « %1 » est trop long ou trop profond : %2 caractères et %3 niveaux "
                                    "au plus.")
                                     .arg(firstCharacters(session.folder, 60), QLocale(QLocale::French).toString(maxFolderLength))
                                     .arg(maxFolderDepth));
    }
    const QString host = Text::trimmedWhitespace(session.host);
    switch (session.type) {
    case SessionType::browser:
        if (!isSafeBrowserAddress(host))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Adresse"), host);
        // A web tab ends here, so its port, user name and ssh options are not judged.
        return;
    case SessionType::shell:
        return;
    case SessionType::serial:
        // "/dev/ttyUSB0" passes. The ".." test keeps a path that begins with /dev/ from leading
        // out of that folder. An empty port name is accepted.
        if (!host.isEmpty()
            && (!host.startsWith(QLatin1String("/dev/")) || host.contains(QLatin1String("..")) || !isSafeToken(host)))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Port série"), host);
        break;
    default:
        // An empty host is not refused here; only a host that is present must be a token.
        if (!host.isEmpty() && !isSafeToken(host))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Hôte"), host);
        break;
    }

    const SessionType type = session.type;
    if (isOneOf(type, {SessionType::ssh, SessionType::sftp, SessionType::telnet, SessionType::mosh})
        && !session.username.isEmpty() && !isSafeUser(session.username))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Utilisateur"), session.username);

    if (type == SessionType::s3) {
        // For this type the user name field carries the access key, hence the other label.
        if (!session.username.isEmpty() && !isSafeUser(session.username))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Clé d'accès"), session.username);
        if (!S3Options::isValidRegion(session.s3.region))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Région"), session.s3.region);
        if (!S3Options::isValidBucketPath(session.s3.bucket))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Bucket"), session.s3.bucket);
    }

    // Every client these sessions start takes a TCP port of 1…65535 and fails on any other in its
    // own (English) words; 0 stands for the type's usual port. A serial session keeps its line
    // speed there, a shell and a web tab nothing.
    if (isOneOf(type, {SessionType::ssh, SessionType::sftp, SessionType::telnet, SessionType::mosh, SessionType::rdp,
                       SessionType::vnc, SessionType::ftp, SessionType::s3})
        && (session.port < 0 || session.port > 65535))
        throw SessionSafetyError(tr("Port"), QString::number(session.port),
                                 tr("Le port %1 n'existe pas : un port va de 1 à 65535.").arg(session.port));

    // FTP sends the user name within a command line ended by CR LF, so a line break in the name
    // would start a second command. The dash and length rules are not applied to this type.
    if (type == SessionType::ftp && Text::hasControlCharacter(session.username))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Utilisateur"), session.username);

    // These checks are not limited to ssh sessions: each type that did not return from the switch
    // gets them, so a VNC session with a bad jump host is refused too.
    const SSHOptions& ssh = session.ssh;
    if (!ssh.jumpHost.isEmpty() && !isSafeJumpList(ssh.jumpHost))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Hôte de rebond"), ssh.jumpHost);
    if (!areSafeSSHOptions(ssh.extraArguments))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Options ssh"), ssh.extraArguments);
    // The limit is 1024 UTF-8 bytes, not characters. An empty path passes both tests.
    if (!withinBytes(ssh.privateKeyPath, 1024) || !isSafePath(ssh.privateKeyPath))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Clé privée"), ssh.privateKeyPath);
}

} // namespace kol::SessionSafety
