// MobaXterm configurations come from other machines: any bytes must decode and parse, each
// bookmark becoming a session or a skipped name.
#include "import/ImportText.h"
#include "import/MobaXtermImporter.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QString text = kol::ImportText::decodeLegacyText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const kol::SessionImportResult result =
        kol::MobaXtermImporter::parse(text, true, QStringLiteral("Import MobaXterm"), QStringLiteral("/nonexistent-kol-fuzz/.ssh"));
    for (const kol::Session& s : result.sessions) {
        if (!s.folder.startsWith(QLatin1String("Import MobaXterm")))
            std::abort();
        if (!s.ssh.privateKeyPath.isEmpty())  // no key exists in that folder
            std::abort();
    }
    return 0;
}
