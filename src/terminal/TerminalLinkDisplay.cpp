/*
 * Turns a link into text fit for display. Hidden characters are spelled out first, then the result
 * is split into graphemes and, if there are too many, cut in the path or an overlong user part.
 * The order matters because the limits count the spelled-out text. No state is kept between calls.
 */
#include "terminal/TerminalLinkDisplay.h"

#include <QTextBoundaryFinder>
#include <vector>

namespace kol::TerminalLinkDisplay {

namespace {

// A plain space is let through before the switch because it shares Separator_Space with characters
// such as U+00A0, which must be spelled out.
bool mustShow(char32_t scalar, bool surrogate)
{
    if (surrogate)
        return true;
    if (scalar == U' ')
        return false;
    switch (QChar::category(scalar)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

// Splits at grapheme boundaries, so a base letter and its combining marks stay in one piece and a
// later cut between pieces cannot part them. Empty text gives an empty list.
std::vector<QString> clusters(const QString& text)
{
    std::vector<QString> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype previous = 0;
    while (finder.toNextBoundary() != -1) {
        qsizetype at = finder.position();
        if (at > previous)
            out.push_back(text.mid(previous, at - previous));
        previous = at;
    }
    return out;
}

QString join(const std::vector<QString>& parts, size_t from, size_t to)
{
    QString out;
    for (size_t i = from; i < to && i < parts.size(); ++i)
        out += parts[i];
    return out;
}

// Index of the piece after the first colon and, when both follow, its two slashes: 8 for an https
// link, 7 for a mailto link, 0 without a colon.
size_t authorityStart(const std::vector<QString>& v)
{
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != QLatin1String(":"))
            continue;
        if (i + 2 >= v.size() || v[i + 1] != QLatin1String("/"))
            return i + 1;
        if (v[i + 2] == QLatin1String("/"))
            return i + 3;
        return i + 1;
    }
    return 0;
}

} // namespace

QString makeVisible(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        char32_t scalar = c.unicode();
        bool surrogate = false;
        qsizetype units = 1;
        // A valid pair is judged and copied as one character of two units; a surrogate without its
        // partner is spelled out by its own value.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(c, text.at(i + 1));
            units = 2;
        } else if (c.isSurrogate()) {
            surrogate = true;
        }
        // A zero-width space becomes ‹U+200B› and a tab, padded to four digits, ‹U+0009›.
        if (mustShow(scalar, surrogate))
            out += QStringLiteral("\u2039U+") + QString::number(uint(scalar), 16).toUpper().rightJustified(4, QLatin1Char('0'))
                + QStringLiteral("\u203A");
        else
            out += text.mid(i, units);
        i += units - 1;
    }
    return out;
}

int characterCount(const QString& text) { return int(clusters(text).size()); }

QString shown(const QString& link)
{
    const QString visible = makeVisible(link);
    const std::vector<QString> v = clusters(visible);
    if (v.size() <= size_t(maxShown))
        return visible;
    const size_t a = authorityStart(v);
    size_t e = a;
    while (e < v.size() && v[e] != QLatin1String("/") && v[e] != QLatin1String("?") && v[e] != QLatin1String("#"))
        ++e;
    size_t at = std::string::npos;
    // The last @ before the path wins: in a@b@c the user part is a@b@ and the host is c.
    for (size_t i = a; i < e; ++i)
        if (v[i] == QLatin1String("@"))
            at = i;
    std::vector<QString> user, host;
    if (at != std::string::npos) {
        user.assign(v.begin() + long(a), v.begin() + long(at) + 1);
        host.assign(v.begin() + long(at) + 1, v.begin() + long(e));
    } else {
        host.assign(v.begin() + long(a), v.begin() + long(e));
    }
    QString userText = join(user, 0, user.size());
    size_t userCount = user.size();
    // 20 pieces, the ellipsis and 19 more make the 40 counted below; the tail keeps the closing @.
    if (user.size() > 40) {
        userText = join(user, 0, 20) + QStringLiteral("\u2026") + join(user, user.size() - 19, user.size());
        userCount = 40;
    }
    const QString head = join(v, 0, a) + userText + join(host, 0, host.size());
    const size_t headCount = a + userCount + host.size();
    const size_t restCount = v.size() - e;
    // The rest gets at least 90 pieces, so a head longer than 210 can push the result past
    // maxShown.
    const long budget = std::max<long>(90, long(maxShown) - long(headCount));
    if (long(restCount) <= budget)
        return head + join(v, e, v.size());
    // A head of 19 leaves a budget of 281: 187 pieces from the end, 93 from the start and the
    // ellipsis.
    const long keepEnd = (2 * budget) / 3;
    const long keepStart = budget - keepEnd - 1;
    return head + join(v, e, e + size_t(keepStart)) + QStringLiteral("\u2026") + join(v, v.size() - size_t(keepEnd), v.size());
}

} // namespace kol::TerminalLinkDisplay
