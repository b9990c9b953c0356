// Feeds arbitrary bytes to each reader of S3 replies (the first byte picks it). Never crashes;
// the strict readers fail only with the protocol error, the tolerant ones never fail, and the
// bounds of the reader hold: at most 4 tracked levels per path.
#include "files/SFTPError.h"
#include "s3/S3XML.h"

#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 262144)
        return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        switch (data[0] % 6) {
        case 0:
            for (const S3XML::Event& event : S3XML::collect(body))
                if (event.path.count(u'/') >= S3XML::kTrackedLevels)
                    std::abort();
            break;
        case 1:
            S3XML::parseList(body);
            break;
        case 2:
            for (const S3XML::Bucket& bucket : S3XML::parseBuckets(body))
                if (bucket.name.isEmpty())
                    std::abort();
            break;
        case 3: {
            const auto error = S3XML::parseError(body);
            if (error && body.isEmpty())
                std::abort();
            break;
        }
        case 4: {
            const auto id = S3XML::parseUploadID(body);
            if (id && id->isEmpty())
                std::abort();
            break;
        }
        case 5:
            S3XML::parseDeleteFailures(body);
            break;
        }
    } catch (const SFTPError& error) {
        const int reader = data[0] % 6;
        if (error.kind() != SFTPError::Kind::protocolError || (reader != 0 && reader != 1 && reader != 2))
            std::abort();
    }
    return 0;
}
