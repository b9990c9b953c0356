// CSV host lists are written by hand or by spreadsheets: any text must split into at most the
// row limit and map to sessions with valid ports, never crash.
#include "import/TermiusImporter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (kol::TermiusImporter::csvRows(text).size() > kol::TermiusImporter::kMaxCsvRows)
        std::abort();
    const kol::SessionImportResult result = kol::TermiusImporter::parseCSV(text, QStringLiteral("Import Termius"));
    for (const kol::Session& s : result.sessions)
        if (s.host.isEmpty() || s.port < 1 || s.port > 65535)
            std::abort();
    return 0;
}
