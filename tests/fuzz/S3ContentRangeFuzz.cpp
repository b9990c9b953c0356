// Content-Range headers of S3 range replies from arbitrary bytes. Never crashes; a range that reads
// is ordered and inside the object, and written back in its own form reads the same.
#include "s3/S3Reply.h"

#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 256)
        return 0;
    const QByteArray header(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<S3ContentRange> range = S3ContentRange::parse(header);
    if (!range)
        return 0;
    if (range->first < 0 || range->first > range->last || range->last >= range->total)
        std::abort();
    const QByteArray again = "bytes " + QByteArray::number(range->first) + '-' + QByteArray::number(range->last) + '/'
        + QByteArray::number(range->total);
    if (S3ContentRange::parse(again) != range)
        std::abort();
    return 0;
}
