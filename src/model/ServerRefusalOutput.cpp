/*
 * Turns raw ssh output into one refusal and a French sentence for it. parse strips escapes, keeps
 * the lines that carry the exchange prefix and sorts them into lines the server sent and reasons
 * ssh gave; server lines win when both exist. Text kept from them goes through clean before it is
 * stored, and message inserts the stored text as it stands, so a refusal built elsewhere needs the
 * same cleaning first. clean walks the text by code point and relies on the endOf helpers, which
 * return the index of the last element to skip, not the one after it.
 */
#include "model/ServerRefusalOutput.h"

#include "model/TerminalOutputText.h"

#include <QCoreApplication>
#include <QList>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace kol::ServerRefusalOutput {

namespace {

using Scalars = QList<uint>;

bool isIntermediate(char32_t c) { return c >= 0x20 && c <= 0x2F; }

// A control sequence (CSI) whose introducer ends at j: parameters and intermediates up to a final
// character. A byte outside the printable range ends it just before itself, so that byte is read
// on its own; the end of the text ends it too.
qsizetype endOfControlSequence(const Scalars& s, qsizetype j)
{
    const qsizetype last = s.size() - 1;
    if (j >= last)
        return j;
    // For ESC [ 3 1 m starting at index 0, j is 1; the loop passes 3 and 1, then returns 4, the
    // index of m.
    for (qsizetype k = j + 1; k <= last; ++k) {
        const char32_t c = s[k];
        if (c >= 0x40 && c <= 0x7E)
            return k;
        // For ESC [ 3 followed by a line feed, the result is the index of 3, so clean still sees
        // the line feed and turns it into a space.
        if (c < 0x20 || c > 0x7E)
            return k - 1;
        if (k == last)
            return k;
    }
    return last;
}

// A string (DCS, SOS, OSC, PM, APC) whose introducer ends at j: up to BEL, ST, or ESC "\".
// Any other ESC ends it just before, and starts a sequence of its own; no terminator swallows
// the rest of the text.
qsizetype endOfString(const Scalars& s, qsizetype j)
{
    const qsizetype last = s.size() - 1;
    for (qsizetype k = j + 1; k <= last; ++k) {
        const char32_t c = s[k];
        if (c == 0x07 || c == 0x9C)
            return k;
        if (c == 0x1B) {
            // The test k < last guards the read of s[k + 1]. An ESC that is the very last element
            // is left to endOfSequence, which returns its own index.
            if (k < last && s[k + 1] == U'\\')
                return k + 1;
            return k - 1;
        }
    }
    return last;
}

// Index of the last scalar of the sequence that starts at i (an ESC or a C1 control).
qsizetype endOfSequence(const Scalars& s, qsizetype i)
{
    // A C1 control is an introducer in one element, so the helpers start from i; the ESC forms
    // take two elements, so they start from i + 1. Any other C1 control stands alone and only
    // itself is skipped.
    const char32_t c = s[i];
    if (c == 0x9B)
        return endOfControlSequence(s, i);
    if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F)
        return endOfString(s, i);
    if (c != 0x1B)
        return i;
    const qsizetype last = s.size() - 1;
    if (i == last)
        return i;
    const char32_t t = s[i + 1];
    if (t == U'P' || t == U'X' || t == U']' || t == U'^' || t == U'_')
        return endOfString(s, i + 1);
    if (t == U'[')
        return endOfControlSequence(s, i + 1);
    // Other ESC sequences are intermediates followed by one final character: for ESC ( B with text
    // after it, "(" is passed and the index of B is returned. The loop can stop before last
    // because whatever stands there ends the sequence anyway.
    for (qsizetype k = i + 1; k < last; ++k) {
        if (!isIntermediate(s[k]))
            return k;
    }
    return last;
}

bool isDirectionalMark(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F
        || c == 0x061C;
}

// Text made of blanks alone gives an empty string: start reaches end, and the second loop has
// nothing left to do.
QString withoutSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.mid(start, end - start);
}

QString withoutLeadingSpaces(const QString& text)
{
    qsizetype start = 0;
    while (start < text.size() && text[start] == u' ')
        ++start;
    return text.mid(start);
}

// The text after "kex_exchange_identification:" on a line, also behind ssh's "debug1: " prefix.
std::optional<QString> afterPrefix(QString line)
{
    static const QLatin1String prefix("kex_exchange_identification:");
    if (line.startsWith(QLatin1String("debug"))) {
        // The colon must follow "debug" directly or after digits only. For "debug1:
        // kex_exchange_identification: x" it is at index 6 and index 5 holds a digit, so the
        // prefix test below sees the text after it. Otherwise the line is left whole and fails
        // that test.
        const qsizetype colon = line.indexOf(u':');
        if (colon >= 0) {
            bool level = true;
            for (qsizetype i = 5; i < colon; ++i)
                level = level && line[i].unicode() >= u'0' && line[i].unicode() <= u'9';
            if (level)
                line = withoutLeadingSpaces(line.mid(colon + 1));
        }
    }
    if (!line.startsWith(prefix))
        return std::nullopt;
    return withoutLeadingSpaces(line.mid(prefix.size()));
}

// The server's own line in ssh's "banner line 3: text" report.
std::optional<QString> bannerText(const QString& text)
{
    static const QLatin1String lead("banner line ");
    if (!text.startsWith(lead))
        return std::nullopt;
    qsizetype i = lead.size();
    const qsizetype digits = i;
    while (i < text.size() && text[i].unicode() >= u'0' && text[i].unicode() <= u'9')
        ++i;
    // At least one digit and then a colon are required. A line that misses either is not lost:
    // parse files it under the reasons.
    if (i == digits || i >= text.size() || text[i] != u':')
        return std::nullopt;
    return withoutLeadingSpaces(text.mid(i + 1));
}

QString tr(const char* text)
{
    return QCoreApplication::translate("ServerRefusalOutput", text);
}

} // namespace

std::optional<ServerRefusal> parse(const QString& output)
{
    // The cut comes first, which bounds the work of every later step however long the output is.
    const QString text = TerminalOutputText::withoutEscapes(output.left(maxParsedLength));
    QStringList banners;
    QStringList reasons;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const std::optional<QString> rest = afterPrefix(line);
        if (!rest)
            continue;
        if (const std::optional<QString> banner = bannerText(*rest))
            banners << *banner;
        else
            reasons << *rest;
    }

    std::optional<ServerRefusal> refusal;
    // Server lines are looked at before ssh's reasons because ssh may add a closing reason after
    // them, and the server's own words say more.
    if (!banners.isEmpty()) {
        for (const QString& banner : banners) {
            // The whole line must equal the notice, apart from case and outer blanks; a longer
            // line that merely contains it is kept as an ordinary banner.
            if (withoutSpacesAndTabs(banner).compare(QLatin1String(penaltyText), Qt::CaseInsensitive) == 0)
                return ServerRefusal{ServerRefusal::Kind::penalty, {}};
        }
        // Several server lines become one text: "Too many" and "connections" are joined as "Too
        // many connections" before the length limit applies.
        refusal = ServerRefusal{ServerRefusal::Kind::banner, clean(banners.join(u' '), maxTextLength)};
    } else if (!reasons.isEmpty()) {
        // Only the first reason counts. The lower-cased copy serves the comparison; the text that
        // is kept comes from the original line.
        const QString first = withoutSpacesAndTabs(reasons.first()).toLower();
        if (first == QLatin1String("connection closed by remote host")
            || first == QLatin1String("read: connection reset by peer")
            || first == QLatin1String("connection reset by peer"))
            return ServerRefusal{ServerRefusal::Kind::closedSilently, {}};
        refusal = ServerRefusal{ServerRefusal::Kind::notSSH, clean(reasons.first(), maxTextLength)};
    } else {
        return std::nullopt;
    }
    // Cleaning can leave nothing, for instance when the server sent an empty line or only control
    // characters. Quoting an empty text would explain nothing, so this reads as a silent close.
    if (refusal->text.isEmpty())
        return ServerRefusal{ServerRefusal::Kind::closedSilently, {}};
    return refusal;
}

QString message(const ServerRefusal& refusal)
{
    switch (refusal.kind) {
    case ServerRefusal::Kind::banner:
        // The server's text is concatenated rather than passed through arg, so a "%1" inside it is
        // shown literally.
        return tr("Le serveur a fermé la connexion avant de commencer : « ") + refusal.text + QStringLiteral(" »");
    case ServerRefusal::Kind::notSSH:
        return tr("Le serveur n'a pas répondu comme un serveur SSH : « ") + refusal.text + QStringLiteral(" »");
    case ServerRefusal::Kind::penalty:
        return tr("Le serveur refuse pour l'instant les connexions de cet ordinateur (« Not allowed at this "
                  "time »). OpenSSH bloque une adresse pendant quelques minutes après plusieurs connexions "
                  "ratées ; attendez avant de réessayer.");
    case ServerRefusal::Kind::closedSilently:
        return tr("Le serveur a fermé la connexion avant de commencer, sans donner de raison (limite de "
                  "connexions simultanées du serveur, ou blocage temporaire de cet ordinateur après des "
                  "connexions ratées).");
    }
    return {};
}

QString clean(const QString& text, int maxLength)
{
    const Scalars s = text.toUcs4();
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        // This test has to precede the category test below. ESC is itself a control character, and
        // dropping it alone would leave "[31m" visible in the text.
        if (c == 0x1B || (c >= 0x80 && c <= 0x9F)) {
            i = endOfSequence(s, i);
            continue;
        }
        // Tab, line feed and carriage return are control characters too, so they are caught before
        // the drop below; otherwise "a", tab, "b" would come out as "ab".
        if (c == 0x09 || c == 0x0A || c == 0x0D || c == 0x2028 || c == 0x2029) {
            kept += u' ';
            continue;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || isDirectionalMark(c) || category == QChar::Other_Format)
            continue;
        if (category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned) {
            kept += u' ';
            continue;
        }
        if (QChar::requiresSurrogates(c)) {
            kept += QChar(QChar::highSurrogate(c));
            kept += QChar(QChar::lowSurrogate(c));
        } else {
            kept += QChar(char16_t(c));
        }
    }

    // Fold white space: words joined with single spaces, none at either end.
    QString out;
    out.reserve(kept.size());
    bool pendingSpace = false;
    for (QChar c : kept) {
        if (c.isSpace()) { // every white space left here is in the Basic Multilingual Plane
            // A space is only remembered here and written when a later character arrives, so the
            // ends stay bare: "  a   b " gives "a b".
            pendingSpace = !out.isEmpty();
            continue;
        }
        if (pendingSpace) {
            out += u' ';
            pendingSpace = false;
        }
        out += c;
    }

    // Shorten by characters (grapheme clusters).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, out);
    qsizetype count = 0;
    qsizetype cutAt = 0;
    // One place is reserved for the ellipsis. With maxLength 5, "abcdefg" counts 7 clusters, cutAt
    // is 4 and the result is "abcd…", while "abcde" counts 5 and stays whole.
    const qsizetype keep = qMax(maxLength - 1, 0);
    // Boundaries are UTF-16 offsets, so cutAt can go straight to truncate, and a cut there splits
    // neither a surrogate pair nor a combined character. The finder returns -1 past the end, which
    // stops the loop, at once for empty text.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        ++count;
        if (count == keep)
            cutAt = end;
    }
    if (count > maxLength) {
        out.truncate(cutAt);
        out += u'…';
    }
    return out;
}

} // namespace kol::ServerRefusalOutput
