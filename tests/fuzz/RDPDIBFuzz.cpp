// Pictures copied on the remote desktop arrive as DIB bytes: any bytes give a picture within the
// size limits, or none; a picture that is given goes back out as a DIB of the same size.
#include "rdp/RDPClipboardCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    using namespace kol;
    const std::optional<QImage> image =
        RDPClipboardCodec::imageFromDIB(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!image)
        return 0;
    const int w = image->width(), h = image->height();
    if (w < 1 || h < 1 || w > RDPClipboardCodec::maxSide || h > RDPClipboardCodec::maxSide
        || qint64(w) * h > RDPClipboardCodec::maxPixels)
        std::abort();
    if (qint64(w) * h > 1 << 20)
        return 0; // the way back is checked on small pictures only, to keep runs quick
    const std::optional<QByteArray> dib = RDPClipboardCodec::dibData(*image);
    if (!dib || dib->size() != 40 + qsizetype(w) * 4 * h)
        std::abort();
    const std::optional<QImage> again = RDPClipboardCodec::imageFromDIB(*dib);
    if (!again || again->size() != image->size())
        std::abort();
    return 0;
}
