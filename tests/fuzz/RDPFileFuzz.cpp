// .rdp files come from anywhere: any bytes give a session with a host and a usable port, or none.
#include "import/RDPFileImporter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 262144)
        return 0;
    QStringList warnings;
    const auto session = kol::RDPFileImporter::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                                     QStringLiteral("fuzz"), QString(), warnings);
    if (session && (session->host.isEmpty() || session->port < 1 || session->port > 65535))
        std::abort();
    for (const QString& warning : warnings)
        if (!warning.startsWith(QLatin1String("fuzz : ")))
            std::abort();
    return 0;
}
