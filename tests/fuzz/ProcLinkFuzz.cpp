// Link targets of the server's /proc, as a hostile server may send them. Invariants: no crash; an
// accepted target is unchanged, absolute, at most 4096 bytes and not a deleted folder (a control
// character, a line break say, is a legal part of a folder name and is followed).
// Inputs go a little past that limit, so the refusal of a longer target is reached too.
// libFuzzer options: -max_len=4200
#include "files/ShellDirectoryTracker.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QString> clean = kol::ShellDirectoryTracker::clean(text);
    if (clean) {
        if (*clean != text || !clean->startsWith(QLatin1Char('/')) || clean->toUtf8().size() > 4096
            || clean->endsWith(QLatin1String(" (deleted)")))
            std::abort();
    }
    return 0;
}
