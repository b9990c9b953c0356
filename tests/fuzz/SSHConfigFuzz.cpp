// OpenSSH configurations may hold anything: every imported alias is a plain name (no pattern)
// with a valid port.
#include "import/TermiusImporter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const kol::SessionImportResult result =
        kol::TermiusImporter::parseSSHConfig(text, QStringLiteral("Import Termius"), QStringLiteral("/nonexistent-kol-fuzz/.ssh"));
    for (const kol::Session& s : result.sessions) {
        if (s.name.isEmpty() || s.name.contains(QLatin1Char('*')) || s.name.contains(QLatin1Char('?')) || s.name.contains(QLatin1Char('!')))
            std::abort();
        if (s.port < 1 || s.port > 65535)
            std::abort();
    }
    return 0;
}
