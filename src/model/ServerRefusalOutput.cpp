#include "model/ServerRefusalOutput.h"

#include <QList>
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
    for (qsizetype k = j + 1; k <= last; ++k) {
        const char32_t c = s[k];
        if (c >= 0x40 && c <= 0x7E)
            return k;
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

} // namespace

QString clean(const QString& text, int maxLength)
{
    const Scalars s = text.toUcs4();
    QString kept;
    kept.reserve(text.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char32_t c = s[i];
        if (c == 0x1B || (c >= 0x80 && c <= 0x9F)) {
            i = endOfSequence(s, i);
            continue;
        }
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
    const qsizetype keep = qMax(maxLength - 1, 0);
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
