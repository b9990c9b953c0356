// The server's format list: entries of a 32-bit id, a name length byte (0xFF for no name) and the
// name's UTF-8 bytes. Whatever the list, each recognised kind names an id the server listed, the
// standard kinds only their own id, and the list read twice gives the same result.
#include "rdp/RDPClipboardFormats.h"

#include <QtEndian>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 16)
        return 0;
    using namespace kol;
    QList<uint32_t> ids;
    QList<std::optional<QString>> names;
    std::size_t at = 0;
    while (at + 5 <= size) {
        ids.append(qFromLittleEndian<uint32_t>(data + at));
        const std::size_t length = data[at + 4];
        at += 5;
        if (length == 0xFF) {
            names.append(std::nullopt);
            continue;
        }
        const std::size_t n = std::min(length, size - at);
        names.append(QString::fromUtf8(reinterpret_cast<const char*>(data + at), qsizetype(n)));
        at += n;
    }
    if (size % 3 == 0 && !names.isEmpty())
        names.removeLast(); // names shorter than ids read as empty names
    const RDPRemoteFormats formats(ids, names);
    for (const std::optional<uint32_t>& kind : {formats.fileGroup, formats.png, formats.dibV5, formats.dib, formats.unicodeText, formats.text})
        if (kind && !ids.contains(*kind))
            std::abort();
    if ((formats.text && *formats.text != 1) || (formats.dib && *formats.dib != 8) || (formats.unicodeText && *formats.unicodeText != 13)
        || (formats.dibV5 && *formats.dibV5 != 17))
        std::abort();
    for (const std::optional<uint32_t>& kind : {formats.fileGroup, formats.png})
        if (kind && (*kind == 1 || *kind == 8 || *kind == 13 || *kind == 17))
            std::abort();
    if (RDPRemoteFormats(ids, names) != formats)
        std::abort();
    return 0;
}
