// Stat lines of the server's /proc, as a hostile server may send them. Invariants: no crash; a
// parsed line's name is exactly the text between its first " (" and its last ")", and its pid is
// the number before it.
#include "files/ShellDirectoryTracker.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<kol::ProcStat> stat = kol::ProcStat::parse(text);
    if (stat) {
        const qsizetype open = text.indexOf(QLatin1String(" ("));
        const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
        if (open <= 0 || close < open + 2 || stat->command != text.mid(open + 2, close - open - 2)
            || text.left(open).toLongLong() != stat->pid)
            std::abort();
    }
    return 0;
}
