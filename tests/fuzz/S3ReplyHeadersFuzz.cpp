// Reads arbitrary bytes as an S3 reply ("Name: value" lines, an empty line, then the body) through
// the readers of reply headers: the region a reply names and the attributes of a HEAD reply.
// Never crashes; a region read from the header is that header's value, and a size read is the
// decimal value of Content-Length.
#include "s3/S3Client.h"

#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    S3Reply reply;
    reply.status = 301;
    const qsizetype end = input.indexOf("\n\n");
    for (const QByteArray& line : input.left(end < 0 ? input.size() : end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            reply.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    if (end >= 0)
        reply.body = input.mid(end + 2);

    const std::optional<QString> region = S3Client::regionHint(reply);
    const QByteArray header = reply.header("x-amz-bucket-region").trimmed();
    if (!header.isEmpty() && region != QString::fromUtf8(header))
        std::abort();
    if (region && region->isEmpty())
        std::abort();

    const SFTPAttributes attributes = S3Client::objectAttributes(reply);
    if (attributes.permissions != 0100644u || attributes.uid || attributes.gid || attributes.atime)
        std::abort();
    if (attributes.size) {
        QByteArray length = reply.header("Content-Length").trimmed();
        if (length.startsWith('+'))
            length.remove(0, 1);
        bool ok = false;
        if (length.toULongLong(&ok) != *attributes.size || !ok)
            std::abort();
    }
    return 0;
}
