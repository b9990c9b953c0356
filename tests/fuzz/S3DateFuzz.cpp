// Reads arbitrary text as the two date forms of S3 replies. Never crashes; a date that reads is a
// valid UTC instant, and an HTTP date written back in its own form reads as the same instant.
#include "s3/S3XML.h"

#include <QLocale>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto iso = S3XML::dateFromISO(text); iso && (!iso->isValid() || iso->offsetFromUtc() != 0))
        std::abort();
    if (const auto http = S3XML::dateFromHTTP(text)) {
        if (!http->isValid() || http->offsetFromUtc() != 0)
            std::abort();
        const QString again = QLocale::c().toString(*http, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) + " GMT";
        if (S3XML::dateFromHTTP(again) != http)
            std::abort();
    }
    return 0;
}
