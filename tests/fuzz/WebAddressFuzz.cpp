// Whatever is typed as a web address, an accepted one is an http or https address with a host,
// typed without white space and without any other scheme; an address with "://" keeps the typed
// scheme, one without gets https.
#include "launch/ExternalLauncher.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QUrl> url = kol::ExternalLauncher::webAddress(text);
    if (!url)
        return 0;
    const QString scheme = url->scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url->host().isEmpty())
        std::abort();
    const QString typed = text.trimmed();
    for (const QChar c : typed)
        if (c.isSpace())
            std::abort();
    const qsizetype separator = typed.indexOf(QStringLiteral("://"));
    if (separator < 0 ? scheme != QLatin1String("https") : typed.left(separator).toLower() != scheme)
        std::abort();
    return 0;
}
