// Decodes arbitrary file bytes. Invariants: the text holds no CR; saving it again in the chosen
// encoding, BOM and line ending succeeds; a Unicode text reads back the same, with the same
// encoding and BOM; a Windows-1252 text gives the same text in Windows-1252 (read as a whole file
// it may now be valid UTF-8: FF FE DC AC is refused as UTF-16, and DC AC alone is UTF-8).
#include "editor/EditorTextCodec.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    using namespace kol;
    const DecodedText decoded = EditorTextCodec::decode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (decoded.text.contains(u'\r'))
        std::abort();
    if (decoded.encoding != TextEncoding::utf8 && decoded.encoding != TextEncoding::utf16LE
        && decoded.encoding != TextEncoding::utf16BE && decoded.encoding != TextEncoding::windows1252)
        std::abort(); // Windows-1252 maps every byte, so ISO-8859-1 is never needed
    const auto saved = EditorTextCodec::encode(decoded.text, decoded.encoding, decoded.hasBOM, decoded.lineEnding);
    if (!saved)
        std::abort();
    if (decoded.encoding == TextEncoding::windows1252) {
        std::optional<QString> again = EditorTextCodec::decodeStrict(*saved, TextEncoding::windows1252);
        if (!again)
            std::abort();
        again->replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        again->replace(QChar(u'\r'), QChar(u'\n'));
        if (*again != decoded.text)
            std::abort();
    } else {
        const DecodedText back = EditorTextCodec::decode(*saved);
        if (back.text != decoded.text || back.encoding != decoded.encoding || back.hasBOM != decoded.hasBOM)
            std::abort();
    }
    // Lines index: one start per LF, plus the first.
    if (LineIndex(decoded.text).starts.size() != decoded.text.count(u'\n') + 1)
        std::abort();
    return 0;
}
