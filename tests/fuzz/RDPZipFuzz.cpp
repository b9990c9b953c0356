// Zip archives of .rdp files are read in memory: any bytes must end in a result or one of the
// import's errors, never in a crash or a file written outside.
// Below a thousand inputs a second (about 820 on one idle core): every input opens a libarchive
// reader with the importer's two 64 KiB buffers, which AddressSanitizer's quarantine serves from
// fresh pages at each run (a fifth of the time goes to page faults), and recording where each
// small allocation of an entry's path was made takes another seventh. That is the importer's own
// reading of a file by path, which is what is fuzzed.
#include "FuzzScratch.h"
#include "import/RDPFileImporter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    static QTemporaryDir dir(kol::fuzz::scratchTemplate());
    const QString path = dir.filePath(QStringLiteral("fuzz.zip"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        const kol::SessionImportResult result = kol::RDPFileImporter::read({path}, QStringLiteral("Import RDP"));
        for (const kol::Session& s : result.sessions)
            if (!s.folder.startsWith(QLatin1String("Import RDP/fuzz")))
                std::abort();
    } catch (const kol::Error&) {
    }
    if (QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size() != 1)
        std::abort();
    return 0;
}
