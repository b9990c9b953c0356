// Splits arbitrary text into ssh arguments. Without quotes, plain ASCII text must split exactly
// where a split at ASCII white space does.
#include "model/SplitArguments.h"

#include <QRegularExpression>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList words = kol::splitArguments(text);

    qsizetype total = 0;
    for (const QString& word : words)
        total += word.size();
    if (total > text.size())
        std::abort();

    bool plain = true;
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || c == u'"' || c == u'\'')
            plain = false;
    }
    if (plain) {
        static const QRegularExpression space(QStringLiteral("[ \\t\\n\\v\\f\\r]+"));
        if (words != text.split(space, Qt::SkipEmptyParts))
            std::abort();
    }
    return 0;
}
