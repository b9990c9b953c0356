// Zip archives of .rdp files are read in memory: any bytes must end in a result or one of the
// import's errors, never in a crash or a file written outside.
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
