// The list of files of a copy on the remote desktop: any bytes give a list of safe relative paths
// or none, and a list that is given (with names short enough to be written whole) reads back the
// same after being written.
#include "rdp/RDPClipboardFormats.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    using namespace kol;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<RDPFileEntry>> entries = RDPFileGroup::decode(bytes, 500);
    if (!entries)
        return 0;
    if (entries->size() > 500 || qsizetype(size) < 4 + 592 * entries->size())
        std::abort();
    bool whole = true;
    for (const RDPFileEntry& e : *entries) {
        const std::optional<QStringList> parts = RDPClipboardPaths::safeComponents(e.path);
        if (!parts || parts->join(u'\\') != e.path)
            std::abort();
        if (e.isDirectory && e.size != 0)
            std::abort();
        whole = whole && e.path.size() <= 259;
    }
    if (!whole)
        return 0;
    // Times travel in 100 ns ticks and come back in milliseconds (a time near 1601 may even
    // become none): the rest must come back exactly.
    const std::optional<QList<RDPFileEntry>> back = RDPFileGroup::decode(RDPFileGroup::encode(*entries), 500);
    if (!back || back->size() != entries->size())
        std::abort();
    for (qsizetype i = 0; i < back->size(); ++i) {
        const RDPFileEntry& a = (*entries)[i];
        const RDPFileEntry& b = (*back)[i];
        if (a.path != b.path || a.size != b.size || a.isDirectory != b.isDirectory)
            std::abort();
    }
    return 0;
}
