// Jump lists and free-form ssh options from arbitrary text. A list judged safe never carries a
// shell character or a hop that ssh would read as an option; options judged safe only name such
// lists (or "none").
#include "model/SessionSafety.h"
#include "model/SplitArguments.h"

#include <cstdlib>

static bool looksSafe(const QString& list)
{
    for (const QString& piece : list.split(u',', Qt::SkipEmptyParts)) {
        const QString hop = piece.trimmed();
        if (hop.startsWith(u'-') || hop.contains(QStringLiteral("@-")))
            return false;
        for (QChar c : hop) {
            if (QStringLiteral("\"'`\\;|&$<>(){}*?!#~^").contains(c) || c.isSpace())
                return false;
        }
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    if (kol::SessionSafety::isSafeJumpList(text) && !looksSafe(text))
        std::abort();

    const QStringList words = kol::splitArguments(text);
    const auto values = kol::SessionSafety::jumpValues(words);
    if (values.size() > words.size())
        std::abort();
    if (kol::SessionSafety::areSafeSSHOptions(text)) {
        for (const auto& value : values) {
            if (!value || (value->toLower() != QLatin1String("none") && !looksSafe(*value)))
                std::abort();
        }
    }
    return 0;
}
