// Text copied on the remote desktop arrives as UTF-16LE or Windows-1252 bytes: any bytes decode
// to text with LF line ends only, and that text written back out decodes to itself.
#include "rdp/RDPClipboardCodec.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 1 << 16)
        return 0;
    using namespace kol;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString unicode = RDPClipboardCodec::decodeUnicodeText(bytes);
    const QString ansi = RDPClipboardCodec::decodeANSIText(bytes);
    for (const QString& text : {unicode, ansi})
        if (text.contains(u'\r') || text.contains(QChar(0)))
            std::abort();
    // Every byte has a character, so nothing is lost before the first zero byte.
    const qsizetype zero = bytes.indexOf('\0');
    const qsizetype kept = zero < 0 ? bytes.size() : zero;
    if (ansi.size() > kept || (ansi.size() < kept && !bytes.first(kept).contains('\r')))
        std::abort();
    if (RDPClipboardCodec::decodeUnicodeText(RDPClipboardCodec::encodeUnicodeText(unicode)) != unicode)
        std::abort();
    if (RDPClipboardCodec::decodeANSIText(RDPClipboardCodec::encodeANSIText(ansi)) != ansi)
        std::abort();
    return 0;
}
