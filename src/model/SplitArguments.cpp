/*
 * Splits text into words with a small state machine that has two states: inside a quote, where
 * everything but the matching quote is kept, and outside, where white space ends a word. The state
 * lives in the open quote character, the word being built and a flag saying that a word has begun.
 */
#include "model/SplitArguments.h"

#include <QTextBoundaryFinder>

namespace kol {

static bool startsWithWhiteSpace(QStringView grapheme)
{
    if (grapheme.isEmpty())
        return false;
    char32_t c = grapheme[0].unicode();
    if (grapheme.size() > 1 && grapheme[0].isHighSurrogate() && grapheme[1].isLowSurrogate())
        c = QChar::surrogateToUcs4(grapheme[0], grapheme[1]);
    return QChar::isSpace(c);
}

QStringList splitArguments(const QString& text)
{
    QStringList words;
    QString token;
    bool started = false;
    QChar quote; // null while no quote is open

    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        // Guarantees progress: without a further boundary the rest of the text is taken as one
        // piece.
        if (end <= start)
            end = text.size();
        const QStringView g = QStringView(text).mid(start, end - start);
        start = end;

        const bool isQuote = g.size() == 1 && (g[0] == u'"' || g[0] == u'\'');
        if (!quote.isNull()) {
            if (isQuote && g[0] == quote)
                quote = QChar();
            else
                token += g;
            continue;
        }
        if (isQuote) {
            quote = g[0];
            // The flag is separate from the token's content so that an empty quoted run still
            // counts: x '' y gives three words, the second empty.
            started = true;
        } else if (startsWithWhiteSpace(g)) {
            if (started) {
                words.append(token);
                token.clear();
                started = false;
            }
        } else {
            token += g;
            started = true;
        }
    }
    if (started)
        words.append(token);
    return words;
}

} // namespace kol
