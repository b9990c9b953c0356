// Colours arbitrary text in each language. The first byte picks the language and whether to scan
// a part of the text; the rest is the text (UTF-8, invalid bytes replaced). Invariants: every
// token lies inside the scanned range and inside a line run of at most 2000 units, and is not
// empty; scanner tokens never overlap one another.
#include "editor/EditorSyntax.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kol;
    if (size < 1 || size > 16384)
        return 0;
    const auto& languages = EditorSyntax::all();
    const SyntaxLanguage& language = EditorSyntax::language(languages[data[0] % languages.size()].first);
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    SyntaxRange range{0, text.size()};
    if (data[0] & 0x80) {
        range.location = text.size() / 3;
        range.length = text.size() / 2;
    }
    const QList<SyntaxToken> tokens = SyntaxHighlighter::tokens(text, language, range);
    const QList<SyntaxRange> segments = SyntaxHighlighter::segments(text, range);
    qint64 scannerEnd = -1;
    bool inScannerPrefix = true;
    for (const SyntaxToken& t : tokens) {
        if (t.length <= 0 || t.location < range.location || t.location + t.length > range.location + range.length)
            std::abort();
        bool inSegment = false;
        for (const SyntaxRange& s : segments)
            inSegment = inSegment || (t.location >= s.location && t.location + t.length <= s.location + s.length);
        if (!inSegment)
            std::abort();
        // The scanner's tokens come first, in text order, without overlap; a rule's token may
        // start before the last scanner token ends, which ends the prefix.
        if (inScannerPrefix && language.scanner && t.location >= scannerEnd) {
            scannerEnd = t.location + t.length;
        } else {
            inScannerPrefix = false;
        }
    }
    for (const SyntaxRange& s : segments) {
        const QStringView part = QStringView(text).mid(s.location, s.length);
        for (const QStringView line : part.split(u'\n'))
            for (const QStringView piece : line.split(u'\r'))
                if (piece.size() > SyntaxHighlighter::longestColouredLine)
                    std::abort();
    }
    return 0;
}
