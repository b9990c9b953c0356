// The proposals file is read back at every pass and every settings refresh: any bytes give a list
// of valid entries or nothing, and proposing what was read never stores an invalid entry.
// The store reads and writes a file by path, so every input is written to a file and read back
// (and written again when proposing): the file lives in memory, where that costs little.
// Still below a thousand runs a second: an input with entries reads the file back four times and
// saves it twice as the store does (a temporary file synced, renamed, its folder synced), and every
// read asks for up to the store's 2 MiB limit, a buffer Qt reserves whole and AddressSanitizer
// maps and marks at each read. The store's own file code is what is fuzzed, not a copy of it.
// libFuzzer options: -max_len=512
#include "FuzzScratch.h"
#include "sync/SyncKnownHosts.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    static QTemporaryDir dir(kol::fuzz::scratchTemplate());
    const QString path = dir.filePath(QStringLiteral("proposed.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const SSHHostKeyProposals store(path);
    const auto all = store.all();
    for (const auto& entry : all)
        if (!SyncKnownHosts::isValid(entry))
            std::abort();
    if (!all.empty()) {
        store.dismiss(all.front());
        store.propose(all.front());
        for (const auto& entry : store.all())
            if (!SyncKnownHosts::isValid(entry))
                std::abort();
    }
    return 0;
}
