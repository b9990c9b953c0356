// A picture chosen by the user is read for the key's QR code: any bytes give a picture within the
// size limits or nothing, and reading codes from it gives texts without crashing.
#include "sync/SyncKeyQR.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QImage picture = SyncKeyQR::decodePicture(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (picture.isNull())
        return 0;
    if (picture.width() > SyncKeyQR::maxSide || picture.height() > SyncKeyQR::maxSide)
        std::abort();
    for (const QString& text : SyncKeyQR::readTexts(picture))
        if (text.isEmpty())
            std::abort();
    return 0;
}
