#include "model/SessionSafety.h"

#include "model/ServerRefusalOutput.h"
#include "model/SplitArguments.h"

#include <QStringView>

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

void recordProxyJump(const QString& optionText, QList<std::optional<QString>>& values)
{
    const OptionSetting setting = parseOptionText(optionText);
    if (setting.name.toLower() == QLatin1String("proxyjump"))
        values.append(setting.value);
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
        const QString& word = words[i];
        if (word.startsWith(u'-') && !word.startsWith(QLatin1String("--")) && word.size() >= 2) {
            qsizetype k = 1;
            while (k < word.size() && isFlagOption(word[k]))
                ++k;
            if (k < word.size() && word[k] == u'J') {
                const QString rest = word.mid(k + 1);
                if (!rest.isEmpty()) {
                    values.append(rest);
                    i += 1;
                } else if (i + 1 < words.size()) {
                    values.append(words[i + 1]);
                    i += 2;
                } else {
                    values.append(std::nullopt);
                    i += 1;
                }
                continue;
            }
            // ssh reads "-vo X" and "-voX" like "-o X": the "o" after flags takes its option
            // text too, so a ProxyJump cannot hide behind a flag.
            if (k > 1 && k < word.size() && word[k] == u'o') {
                const QString rest = word.mid(k + 1);
                if (!rest.isEmpty()) {
                    recordProxyJump(rest, values);
                    i += 1;
                } else if (i + 1 < words.size()) {
                    recordProxyJump(words[i + 1], values);
                    i += 2;
                } else {
                    i += 1;
                }
                continue;
            }
        }
        if (word == QLatin1String("-o")) {
            if (i + 1 < words.size()) {
                recordProxyJump(words[i + 1], values);
                i += 2;
            } else {
                i += 1;
            }
            continue;
        }
        if (word.startsWith(QLatin1String("-o")) && word.size() > 2)
            recordProxyJump(word.mid(2), values);
        i += 1;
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

} // namespace kol::SessionSafety
