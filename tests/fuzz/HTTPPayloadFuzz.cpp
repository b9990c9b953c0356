// Clear HTTP from arbitrary TCP payloads. Never crashes; summaries stay one bounded line and a
// host is at most 253 characters without control characters.
#include "tools/capture/PacketDecoder.h"

#include <QTextBoundaryFinder>
#include <cstdlib>

namespace {

// Lengths are limited in user-perceived characters, as the cleaning of shown texts counts them.
qsizetype characters(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArrayView payload(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto http = kol::PacketDecoder::parseHTTP(payload)) {
        if (http->summary.size() > 700)
            std::abort();
        for (QChar c : http->summary)
            if (c.unicode() < 32 || c.unicode() == 127)
                std::abort();
        if (http->host && characters(*http->host) > 253)
            std::abort();
    }
    return 0;
}
