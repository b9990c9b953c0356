// CSV host lists are written by hand or by spreadsheets: any text must split into at most the
// row and cell limits (or be refused) and map to sessions with valid ports, never crash.
// Inputs up to 10 KiB: past every limit a row or a folder path has (256 cells; 1,024 characters and
// 64 levels of folders), and the seed of 64 nested groups (10 KB) whole. Every row of an input is
// split and mapped to a session with its folder path: at these lengths it runs below a thousand
// inputs a second.
// libFuzzer options: -max_len=10240
#include "import/TermiusImporter.h"
#include "platform/Error.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    kol::SessionImportResult result;
    try {
        const QList<QStringList> rows = kol::TermiusImporter::csvRows(text);
        if (rows.size() > kol::TermiusImporter::kMaxCsvRows)
            std::abort();
        for (const QStringList& row : rows)
            if (row.size() > kol::TermiusImporter::kMaxCsvCells)
                std::abort();
        result = kol::TermiusImporter::parseCSV(text, QStringLiteral("Import Termius"));
    } catch (const kol::Error&) {
        return 0; // a row of too many cells
    }
    for (const kol::Session& s : result.sessions)
        if (s.host.isEmpty() || s.port < 1 || s.port > 65535)
            std::abort();
    return 0;
}
