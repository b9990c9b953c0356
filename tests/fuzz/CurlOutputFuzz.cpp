// curl's standard error fed in arbitrary chunks: the error text, the progress and the home
// folder of a verbose run. Never crashes; progress stays within 0…1; no line of the error text
// carries a password sent with PASS; a home folder is absolute.
#include "files/FTPClient.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    // First byte: the chunk length; the rest is standard error.
    const size_t chunk = size_t(data[0]) + 1;
    kol::CollectedOutput out([](double fraction) {
        if (!(fraction >= 0 && fraction <= 1))
            std::abort();
    });
    for (size_t at = 1; at < size; at += chunk)
        out.appendError(reinterpret_cast<const char*>(data + at), std::min(chunk, size - at));
    const QString text = out.errorText();
    for (const QString& line : text.isEmpty() ? QStringList() : text.split(u'\n')) {
        if (line.trimmed().startsWith(QLatin1String("> PASS"), Qt::CaseInsensitive)
            && line != QLatin1String("> PASS ****"))
            std::abort();
        if (line.isEmpty() || line.contains(u'\r'))
            std::abort();
    }
    if (const std::optional<QString> home = kol::FTPClient::parseHome(text); home && !home->startsWith(u'/'))
        std::abort();
    (void)kol::FTPClient::error(int(data[0]), text, std::nullopt).message();
    return 0;
}
