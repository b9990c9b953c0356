#include "model/SessionSafety.h"

#include "model/MountTable.h"
#include "model/ServerRefusalOutput.h"
#include "model/SplitArguments.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>
#include <pwd.h>
#include <unistd.h>

namespace kol {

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

QString SessionSafetyError::describe(const QString& field, const QString& value)
{
    return QCoreApplication::translate("SessionSafety", "« %1 » n'est pas une valeur valide pour « %2 » "
                                                        "(caractère interdit ou tiret en première position).")
        .arg(firstCharacters(value, 60), field);
}

} // namespace kol

namespace kol::SessionSafety {

namespace {

constexpr qsizetype maxTokenBytes = 255;

bool isWhiteSpace(QChar c) { return c.category() == QChar::Separator_Space || c == u'\t'; }

// The code points of a text; an unpaired surrogate comes out as itself (category Surrogate).
template <typename F> bool allScalars(QStringView text, F&& accept)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (!accept(c))
            return false;
    }
    return true;
}

bool isControl(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format
        || category == QChar::Other_Surrogate;
}

bool isWhiteSpaceOrNewline(char32_t c)
{
    const QChar::Category category = QChar::category(c);
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph || (c >= 0x09 && c <= 0x0D) || c == 0x85;
}

bool isForbiddenTokenCharacter(char32_t c)
{
    static constexpr char16_t forbidden[] = u"\"'`\\;|&$<>(){}*?!#~^";
    for (char16_t f : forbidden) {
        if (f != 0 && c == f)
            return true;
    }
    return false;
}

bool withinBytes(const QString& text, qsizetype limit) { return text.toUtf8().size() <= limit; }

template <typename F> QString trimmedOf(const QString& text, F&& inSet)
{
    qsizetype start = 0, end = text.size();
    while (start < end && inSet(text[start]))
        ++start;
    while (end > start && inSet(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QString trimmedWhiteSpace(const QString& text) { return trimmedOf(text, isWhiteSpace); }

bool isAsciiDigits(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// The value of a run of ASCII digits, or -1 when it exceeds limit.
qint64 digitsValue(QStringView digits, qint64 limit)
{
    qint64 value = 0;
    for (QChar c : digits) {
        value = value * 10 + (c.unicode() - u'0');
        if (value > limit)
            return -1;
    }
    return value;
}

// The single-letter ssh options that take no argument, which may be clustered before another
// letter ("-vJ host", "-4o ProxyJump=…").
bool isFlagOption(QChar c)
{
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
    const QString text = trimmedWhiteSpace(optionText);
    qsizetype separator = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'=' || text[i] == u' ' || text[i] == u'\t') {
            separator = i;
            break;
        }
    }
    if (separator < 0)
        return {text, QString()};
    const QString value = trimmedOf(text.mid(separator), [](QChar c) { return c == u'=' || c == u' ' || c == u'\t'; });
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
    if (!word.startsWith(u'-') || word.startsWith(QLatin1String("--")) || word.size() < 2)
        return {};
    qsizetype k = 1;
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
        option.argument = words[i + 1];
        i += 2;
    } else {
        i += 1;
    }
    return option;
}

bool isWhiteSpaceOrNewlineUnit(QChar c)
{
    return isWhiteSpaceOrNewline(c.unicode()) || c == u'\t';
}

// The path components, "." and empty ones dropped and ".." applied (lexically).
QStringList standardComponents(const QString& path)
{
    QStringList components;
    const bool absolute = path.startsWith(u'/');
    for (const QString& c : path.split(u'/', Qt::SkipEmptyParts)) {
        if (c == QLatin1String("."))
            continue;
        if (c == QLatin1String("..")) {
            if (!components.isEmpty() && components.last() != QLatin1String(".."))
                components.removeLast();
            else if (!absolute)
                components.append(c);
            continue;
        }
        components.append(c);
    }
    return components;
}

std::optional<QString> readLink(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray buffer(4096, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::readlink(encoded.constData(), buffer.data(), size_t(buffer.size()));
        if (n < 0)
            return std::nullopt;
        if (n < buffer.size())
            return QFile::decodeName(buffer.left(n));
        if (buffer.size() >= 1024 * 1024)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

constexpr int maxLinks = 40;

struct LinkWalk {
    QString path;
    bool stopped = false; // the guard refused to look at a path on the way
};

// Resolves links component by component. Before a path is looked at, the guard may stop the walk
// (so that nothing on a network mount is ever read).
LinkWalk walkLinks(const QString& path, const std::function<bool(const QString&)>& guard)
{
    QStringList pending = path.split(u'/', Qt::SkipEmptyParts);
    QStringList resolved;
    int count = 0;
    while (!pending.isEmpty()) {
        const QString c = pending.takeFirst();
        if (c.isEmpty() || c == QLatin1String("."))
            continue;
        if (c == QLatin1String("..")) {
            if (!resolved.isEmpty())
                resolved.removeLast();
            continue;
        }
        if (count >= maxLinks) {
            resolved.append(c);
            continue;
        }
        const QString candidate = u'/' + (resolved + QStringList{c}).join(u'/');
        if (guard && guard(candidate))
            return {candidate, true};
        const std::optional<QString> target = readLink(candidate);
        if (!target) {
            resolved.append(c);
            continue;
        }
        pending = target->split(u'/', Qt::SkipEmptyParts) + pending;
        if (target->startsWith(u'/'))
            resolved.clear();
        ++count;
    }
    return {u'/' + resolved.join(u'/'), false};
}

QString expandTilde(const QString& path)
{
    if (!path.startsWith(u'~'))
        return path;
    const qsizetype slash = path.indexOf(u'/');
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);
    if (name.isEmpty())
        return QDir::homePath() + rest;
    struct passwd entry {};
    struct passwd* found = nullptr;
    QByteArray buffer(16384, Qt::Uninitialized);
    if (::getpwnam_r(QFile::encodeName(name).constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0
        || !found || !found->pw_dir)
        return path;
    return QFile::decodeName(found->pw_dir) + rest;
}

// Places that mean another machine from their path or their mount alone, without reading them:
// /net and /Network, a desktop gvfs share, a mount of a network file system.
bool isNetworkLocation(const QStringList& components, bool absolute, const QList<MountEntry>& table)
{
    if (components.isEmpty())
        return false;
    const QString first = components[0].toLower();
    if (components.size() >= 2 && (first == QLatin1String("network") || first == QLatin1String("net")))
        return true;
    if (!absolute)
        return false;
    if (components.size() >= 5 && components[0] == QLatin1String("run") && components[1] == QLatin1String("user")
        && isAsciiDigits(components[2]) && components[3] == QLatin1String("gvfs"))
        return true;
    const MountEntry* mount = MountTable::containing(table, u'/' + components.join(u'/'));
    return mount && MountTable::isNetworkType(mount->type);
}

bool isMountedLocal(const QString& path, const QList<MountEntry>& table)
{
    // Of several mounts on one point the last one is the one in use.
    for (qsizetype i = table.size() - 1; i >= 0; --i) {
        if (table[i].mountPoint == path)
            return !MountTable::isNetworkType(table[i].type);
    }
    return false;
}

} // namespace

bool isSafeToken(const QString& text)
{
    if (text.isEmpty() || !withinBytes(text, maxTokenBytes) || text.startsWith(u'-') || text.contains(u"@-"))
        return false;
    return allScalars(text, [](char32_t c) {
        return !isWhiteSpaceOrNewline(c) && !isControl(c) && !isForbiddenTokenCharacter(c);
    });
}

bool isSafeUser(const QString& text)
{
    if (text.isEmpty() || !withinBytes(text, maxTokenBytes) || text.startsWith(u'-') || text.contains(u"@-"))
        return false;
    return allScalars(text, [](char32_t c) { return !isControl(c); });
}

bool isSafePath(const QString& text)
{
    return allScalars(text, [](char32_t c) { return !isControl(c); });
}

bool hasControlCharacter(const QString& text)
{
    return !allScalars(text, [](char32_t c) {
        return !isControl(c) && !(c >= 0x0A && c <= 0x0D) && c != 0x85 && c != 0x2028 && c != 0x2029;
    });
}

bool isSafeJumpHop(const QString& hop)
{
    QString rest = hop;
    if (hop.left(6).toLower() == QLatin1String("ssh://"))
        rest = hop.mid(6);
    if (!isSafeToken(rest))
        return false;

    QString hostPart = rest;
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
        if (pieces.size() == 2)
            port = pieces[1];
    }

    if (host.isEmpty() || host.startsWith(u'-') || host.contains(u'@') || host.contains(u','))
        return false;
    if (!port)
        return true;
    if (!isAsciiDigits(*port))
        return false;
    const qint64 value = digitsValue(*port, 65535);
    return value >= 1;
}

bool isSafeJumpList(const QString& list)
{
    const QStringList pieces = list.split(u',', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        if (!isSafeJumpHop(trimmedWhiteSpace(piece)))
            return false;
    }
    return true;
}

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
            values.append(option.argument);
        } else if (option.letter == u'o') {
            if (option.argument)
                recordProxyJump(*option.argument, values);
        } else {
            i += 1;
        }
    }
    return values;
}

bool areSafeSSHOptions(const QString& text)
{
    for (const std::optional<QString>& value : jumpValues(splitArguments(text))) {
        if (!value)
            return false;
        if (value->toLower() == QLatin1String("none"))
            continue;
        if (!isSafeJumpList(*value))
            return false;
    }
    return true;
}

bool isLoopbackAddress(const QString& host)
{
    const QString h = trimmedWhiteSpace(host).toLower();
    if (h == QLatin1String("localhost") || h == QLatin1String("::1") || h == QLatin1String("[::1]"))
        return true;
    const QStringList pieces = h.split(u'.');
    if (pieces.size() != 4 || pieces[0] != QLatin1String("127"))
        return false;
    for (const QString& piece : pieces) {
        if (!isAsciiDigits(piece) || digitsValue(piece, 255) < 0)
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
        if (c == 0x0D && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.mid(start));
    for (QString& line : lines)
        line = ServerRefusalOutput::clean(line, maxLineLength);
    return lines.join(u'\n');
}

QStringList files(const QString& options)
{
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
            continue;
        }
        if (option.letter == u'o') {
            if (!option.argument)
                continue;
            const OptionSetting setting = parseOptionText(*option.argument);
            if (fileOptions.contains(optionKeyword(setting.name))) {
                for (const QString& piece : setting.value.split(QRegularExpression(QStringLiteral("[ \t]")), Qt::SkipEmptyParts))
                    found.append(piece);
            }
            continue;
        }
        i += 1;
    }
    return found;
}

QString followingLinks(const QString& path)
{
    return walkLinks(path, {}).path;
}

bool isMountedLocalVolume(const QString& path)
{
    return isMountedLocal(path, MountTable::current());
}

bool isNetworkPath(const QString& text)
{
    const QString t = trimmedOf(text, isWhiteSpaceOrNewlineUnit);
    if (t.isEmpty())
        return false;

    const qsizetype schemeEnd = t.indexOf(QLatin1String("://"));
    if (schemeEnd > 0) {
        const QString scheme = t.left(schemeEnd);
        const bool isScheme = std::all_of(scheme.begin(), scheme.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+'
                || c == u'-' || c == u'.';
        });
        if (isScheme && scheme.toLower() != QLatin1String("file"))
            return true;
    }

    const QString e = expandTilde(t);
    const QList<MountEntry> table = MountTable::current();
    const auto guard = [&table](const QString& candidate) {
        return isNetworkLocation(standardComponents(candidate), true, table);
    };

    // Judged in turn: the path as written, then made absolute with its links resolved, then with
    // its links followed from the root. The written form is judged before anything is read.
    const auto judge = [&](const QString& candidate) {
        const QStringList components = standardComponents(candidate);
        if (components.size() < 2)
            return false;
        if (isNetworkLocation(components, candidate.startsWith(u'/'), table))
            return true;
        if (components[0].toLower() == QLatin1String("volumes")) {
            const LinkWalk volume = walkLinks(QStringLiteral("/Volumes/") + components[1], guard);
            if (volume.stopped)
                return true;
            // "/" is the start-up volume's alias; anything but a local volume is another machine,
            // a folder that is no mount point at all included.
            if (volume.path != QLatin1String("/") && !isMountedLocal(volume.path, table))
                return true;
        }
        return false;
    };

    if (judge(e))
        return true;
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(e));
    const LinkWalk resolved = walkLinks(absolute, guard);
    if (resolved.stopped || judge(resolved.path))
        return true;
    const LinkWalk followed = walkLinks(e, guard);
    return followed.stopped || judge(followed.path);
}

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SessionSafety", text); }

[[noreturn]] void refuse(const char* field, const QString& value) { throw SessionSafetyError(tr(field), value); }

bool isSafeBrowserAddress(const QString& address)
{
    if (address.isEmpty())
        return true;
    const qsizetype schemeEnd = address.indexOf(QLatin1String("://"));
    if (schemeEnd >= 0) {
        const QString scheme = address.left(schemeEnd).toLower();
        return scheme == QLatin1String("http") || scheme == QLatin1String("https");
    }
    // A word and a colon make a scheme ("javascript:", "file:"), unless the colon starts a port
    // ("srv01:8080/path", "localhost:3000").
    static const QRegularExpression schemeLike(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]*:(?!\\d{1,5}(?:[/?#]|$))"));
    return !schemeLike.match(address).hasMatch();
}

bool isOneOf(SessionType type, std::initializer_list<SessionType> types)
{
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool isTrimmedEmpty(const QString& text) { return trimmedWhiteSpace(text).isEmpty(); }

const char* const commandHereLabel = QT_TRANSLATE_NOOP("SessionSafety", "commande exécutée sur cet ordinateur");
const char* const commandOnServerLabel = QT_TRANSLATE_NOOP("SessionSafety", "commande lancée sur le serveur à la connexion");
const char* const sshOptionsLabel = QT_TRANSLATE_NOOP("SessionSafety", "options ssh avancées");
const char* const agentLabel = QT_TRANSLATE_NOOP("SessionSafety", "transfert de l'agent SSH");
const char* const x11Label = QT_TRANSLATE_NOOP("SessionSafety", "X11");
const char* const networkKeyLabel = QT_TRANSLATE_NOOP("SessionSafety", "clé privée lue sur un partage réseau");
const char* const networkFileLabel = QT_TRANSLATE_NOOP("SessionSafety", "fichier ssh lu sur un partage réseau");
const char* const drivesLabel = QT_TRANSLATE_NOOP("SessionSafety", "partage des disques de cet ordinateur (RDP)");
const char* const printersLabel = QT_TRANSLATE_NOOP("SessionSafety", "partage des imprimantes de cet ordinateur (RDP)");
const char* const smartCardsLabel = QT_TRANSLATE_NOOP("SessionSafety", "partage des cartes à puce (RDP)");
const char* const gatewayLabel = QT_TRANSLATE_NOOP("SessionSafety", "passerelle RDP");
const char* const startProgramLabel = QT_TRANSLATE_NOOP("SessionSafety", "programme lancé à l'ouverture (RDP)");
const char* const legacySecurityLabel = QT_TRANSLATE_NOOP("SessionSafety", "chiffrement RDP classique");
const char* const macroLabel = QT_TRANSLATE_NOOP("SessionSafety", "macro rejouée à l'ouverture de la session");

// The RDP settings that neutralising clears and restricting takes back from the local copy.
void copyRiskyRDP(RDPOptions& to, const RDPOptions& from)
{
    to.redirectDrives = from.redirectDrives;
    to.sharedFolders = from.sharedFolders;
    to.redirectPrinters = from.redirectPrinters;
    to.redirectSmartCards = from.redirectSmartCards;
    to.gateway = from.gateway;
    to.gatewaySeparateCredentials = from.gatewaySeparateCredentials;
    to.gatewayUser = from.gatewayUser;
    to.gatewayDomain = from.gatewayDomain;
    to.startProgram = from.startProgram;
    to.startDirectory = from.startDirectory;
    to.allowLegacySecurity = from.allowLegacySecurity;
}

} // namespace

void validate(const Session& session)
{
    const QString host = trimmedWhiteSpace(session.host);
    switch (session.type) {
    case SessionType::browser:
        if (!isSafeBrowserAddress(host))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Adresse"), host);
        return;
    case SessionType::shell:
        return;
    case SessionType::serial:
        if (!host.isEmpty()
            && (!host.startsWith(QLatin1String("/dev/")) || host.contains(QLatin1String("..")) || !isSafeToken(host)))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Port série"), host);
        break;
    default:
        if (!host.isEmpty() && !isSafeToken(host))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Hôte"), host);
        break;
    }

    const SessionType type = session.type;
    if (isOneOf(type, {SessionType::ssh, SessionType::sftp, SessionType::telnet, SessionType::mosh})
        && !session.username.isEmpty() && !isSafeUser(session.username))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Utilisateur"), session.username);

    if (type == SessionType::s3) {
        if (!session.username.isEmpty() && !isSafeUser(session.username))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Clé d'accès"), session.username);
        if (!S3Options::isValidRegion(session.s3.region))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Région"), session.s3.region);
        if (!S3Options::isValidBucketPath(session.s3.bucket))
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Bucket"), session.s3.bucket);
        if (session.port < 0 || session.port > 65535)
            refuse(QT_TRANSLATE_NOOP("SessionSafety", "Port"), QString::number(session.port));
    }

    if (type == SessionType::ftp && hasControlCharacter(session.username))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Utilisateur"), session.username);

    const SSHOptions& ssh = session.ssh;
    if (!ssh.jumpHost.isEmpty() && !isSafeJumpList(ssh.jumpHost))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Hôte de rebond"), ssh.jumpHost);
    if (!areSafeSSHOptions(ssh.extraArguments))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Options ssh"), ssh.extraArguments);
    if (!withinBytes(ssh.privateKeyPath, 1024) || !isSafePath(ssh.privateKeyPath))
        refuse(QT_TRANSLATE_NOOP("SessionSafety", "Clé privée"), ssh.privateKeyPath);
}

Session neutralized(const Session& session)
{
    Session r = session;
    if (isOneOf(r.type, {SessionType::shell, SessionType::ssh, SessionType::mosh}))
        r.ssh.remoteCommand.clear();
    r.ssh.extraArguments.clear();
    r.ssh.agentForwarding = false;
    r.ssh.x11Forwarding = false;
    r.startupMacroID.reset();
    if (isNetworkPath(r.ssh.privateKeyPath))
        r.ssh.privateKeyPath.clear();
    r.rdp.redirectDrives = false;
    r.rdp.sharedFolders.clear();
    r.rdp.redirectPrinters = false;
    r.rdp.redirectSmartCards = false;
    r.rdp.gateway.clear();
    r.rdp.gatewaySeparateCredentials = false;
    r.rdp.gatewayUser.clear();
    r.rdp.gatewayDomain.clear();
    r.rdp.startProgram.clear();
    r.rdp.startDirectory.clear();
    r.rdp.allowLegacySecurity = false;
    return r;
}

Session restricted(const Session& incoming, const std::optional<Session>& keeping)
{
    Session r = neutralized(incoming);
    const auto sameHost = [](const QString& a, const QString& b) {
        return trimmedWhiteSpace(a).toLower() == trimmedWhiteSpace(b).toLower();
    };
    if (keeping && keeping->type == incoming.type && keeping->port == incoming.port
        && sameHost(keeping->host, incoming.host)) {
        const Session& local = *keeping;
        if (isOneOf(r.type, {SessionType::shell, SessionType::ssh, SessionType::mosh}))
            r.ssh.remoteCommand = local.ssh.remoteCommand;
        r.ssh.extraArguments = local.ssh.extraArguments;
        r.ssh.agentForwarding = local.ssh.agentForwarding;
        r.ssh.x11Forwarding = local.ssh.x11Forwarding;
        r.startupMacroID = local.startupMacroID;
        // A key on a share is kept only when this machine already used that very file.
        if (isNetworkPath(incoming.ssh.privateKeyPath) && incoming.ssh.privateKeyPath == local.ssh.privateKeyPath)
            r.ssh.privateKeyPath = incoming.ssh.privateKeyPath;
        copyRiskyRDP(r.rdp, local.rdp);
    }
    if (r.type == SessionType::shell)
        r.startupMacroID.reset();
    return r;
}

QStringList riskyOptions(const Session& session)
{
    QStringList labels;
    const SessionType type = session.type;
    const SSHOptions& ssh = session.ssh;
    const bool sshLike = isOneOf(type, {SessionType::ssh, SessionType::sftp, SessionType::mosh});
    if (type == SessionType::shell && !isTrimmedEmpty(ssh.remoteCommand))
        labels.append(tr(commandHereLabel));
    if (isOneOf(type, {SessionType::ssh, SessionType::mosh}) && !isTrimmedEmpty(ssh.remoteCommand))
        labels.append(tr(commandOnServerLabel));
    if (!isTrimmedEmpty(ssh.extraArguments))
        labels.append(tr(sshOptionsLabel));
    if (sshLike && ssh.agentForwarding)
        labels.append(tr(agentLabel));
    if (sshLike && ssh.x11Forwarding)
        labels.append(tr(x11Label));
    if (isNetworkPath(ssh.privateKeyPath))
        labels.append(tr(networkKeyLabel));
    const QStringList named = files(ssh.extraArguments);
    if (std::any_of(named.begin(), named.end(), [](const QString& file) { return isNetworkPath(file); }))
        labels.append(tr(networkFileLabel));
    if (type == SessionType::rdp) {
        const RDPOptions& rdp = session.rdp;
        if (rdp.redirectDrives)
            labels.append(tr(drivesLabel));
        if (rdp.redirectPrinters)
            labels.append(tr(printersLabel));
        if (rdp.redirectSmartCards)
            labels.append(tr(smartCardsLabel));
        if (!isTrimmedEmpty(rdp.gateway))
            labels.append(tr(gatewayLabel));
        if (!isTrimmedEmpty(rdp.startProgram))
            labels.append(tr(startProgramLabel));
        if (rdp.allowLegacySecurity)
            labels.append(tr(legacySecurityLabel));
    }
    if (session.startupMacroID)
        labels.append(tr(macroLabel));
    return labels;
}

QString riskSummary(const QList<Session>& sessions)
{
    QList<std::pair<QString, int>> counts;
    for (const Session& session : sessions) {
        for (const QString& label : riskyOptions(session)) {
            auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
            if (found == counts.end())
                counts.append({label, 1});
            else
                ++found->second;
        }
    }
    // By code point: the labels lie in the Basic Multilingual Plane, where UTF-16 order is scalar order.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList pieces;
    for (const auto& [label, count] : counts)
        pieces.append(QStringLiteral("%1 × %2").arg(count).arg(label));
    return pieces.join(QStringLiteral(", "));
}

} // namespace kol::SessionSafety
