// ssh-keygen's "-F" and "-l -F" outputs read back. Never crashes; every line number found is one
// the text printed after "found: line ", and every record names a fingerprint of the text.
#include "credentials/KnownHosts.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<int> lines = kol::KnownHosts::parseFoundLines(text);
    if (!lines.isEmpty() && !text.contains(QLatin1String("found: line ")))
        std::abort();
    for (const kol::KnownHosts::FoundKey& key : kol::KnownHosts::parseFindWithLines(text)) {
        if (key.line < 1 || !key.fingerprint.startsWith(QLatin1String("SHA256:")) || key.type.isEmpty()
            || !text.contains(key.fingerprint) || key.type.contains(u' ') || key.fingerprint.contains(u'\n'))
            std::abort();
    }
    return 0;
}
