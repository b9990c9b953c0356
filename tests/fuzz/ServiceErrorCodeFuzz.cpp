// The body of a refused request to the maker service names its error; whatever it holds, the code
// is its "error" text or "http_" and the status, and reading it never throws.
#include "updates/ServiceClient.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const int status = size >= 2 ? 100 + (data[0] << 8 | data[1]) % 500 : 500;
    const QString code = ServiceClient::errorCode(status, body);
    if (code.isNull())
        std::abort();
    if (!body.contains("error") && code != QStringLiteral("http_%1").arg(status))
        std::abort();
    return 0;
}
