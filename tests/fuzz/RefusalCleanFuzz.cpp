// Cleans arbitrary server text. The first byte is the length limit. Whatever comes in, nothing
// invisible or able to drive a terminal comes out, white space is folded, and the limit holds.
#include "model/ServerRefusalOutput.h"

#include <QTextBoundaryFinder>

#include <cstdlib>

static qsizetype characters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int maxLength = int(data[0]) - 8; // a few negative limits too
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString out = kol::ServerRefusalOutput::clean(text, maxLength);

    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        const QChar::Category category = c.category();
        if (c.isHighSurrogate() && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            const char32_t u = QChar::surrogateToUcs4(c, out[i + 1]);
            const QChar::Category wide = QChar::category(u);
            if (wide == QChar::Other_Format || wide == QChar::Other_PrivateUse || wide == QChar::Other_NotAssigned)
                std::abort();
            ++i;
            continue;
        }
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Other_PrivateUse || category == QChar::Other_NotAssigned
            || (c.isSpace() && c != u' '))
            std::abort();
    }
    if (out.startsWith(u' ') || out.endsWith(u' ') || out.contains(QStringLiteral("  ")))
        std::abort();
    const qsizetype count = characters(out);
    if (count > qMax(maxLength, 1))
        std::abort();
    return 0;
}
