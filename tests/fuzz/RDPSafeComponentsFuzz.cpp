// Received file names are written only through the safe components: whatever the name, each
// component is a plain non-empty name without separators, drive colons, control or format
// characters, never "." or "..", at most 255 bytes in UTF-8; and the rule leaves its own result
// as it is.
#include "rdp/RDPClipboardFormats.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return 0;
    using namespace kol;
    // Half the inputs read as UTF-16 so that lone surrogates reach the rule too.
    const QString name = size % 2 == 0
        ? QString::fromUtf16(reinterpret_cast<const char16_t*>(data), qsizetype(size / 2))
        : QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QStringList> parts = RDPClipboardPaths::safeComponents(name);
    if (!parts)
        return 0;
    if (parts->isEmpty())
        std::abort();
    for (const QString& p : *parts) {
        if (p.isEmpty() || p == u"." || p == u".." || p.toUtf8().size() > 255)
            std::abort();
        if (p.contains(u'/') || p.contains(u'\\') || p.contains(u':'))
            std::abort();
        for (QChar c : p)
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                std::abort();
        for (QChar end : {p.front(), p.back()})
            if (end == u'\t' || end.category() == QChar::Separator_Space)
                std::abort();
    }
    if (RDPClipboardPaths::safeComponents(parts->join(u'\\')) != parts)
        std::abort();
    return 0;
}
