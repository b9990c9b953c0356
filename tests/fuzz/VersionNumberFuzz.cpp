// Version strings come from the update feed and from the settings file: reading one must never
// crash, and what it accepts must keep the order's promises.
#include "updates/VersionNumber.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype split = bytes.indexOf('\0');
    const QString first = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString second = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));
    const auto a = VersionNumber::parse(first);
    const auto b = VersionNumber::parse(second);
    if (a) {
        if (a->parts.empty() || !(*a == *a) || *a < *a)
            std::abort();
        for (const int64_t part : a->parts)
            if (part < 0)
                std::abort();
        if (a->isPrerelease != first.trimmed().contains(QLatin1Char('-')))
            std::abort();
    }
    if (a && b) {
        // Exactly one of less, equal, greater.
        const int count = int(*a < *b) + int(*a == *b) + int(*b < *a);
        if (count != 1)
            std::abort();
    }
    return 0;
}
