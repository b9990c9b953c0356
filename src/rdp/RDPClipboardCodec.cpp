/*
 * Converts between Qt strings and images and the byte forms a Windows clipboard carries:
 * zero-terminated UTF-16LE, windows-1252 text, device-independent bitmaps and PNG. Text gets CRLF
 * line ends on the way out and plain LF on the way in. Incoming PNGs, and bitmaps whose pixels
 * can't be copied directly, share one reader that checks the size before decoding; plain 24 and 32
 * bit bitmaps are unpacked here. Bad input gives an empty result rather than an exception. The
 * functions need no call order, and the only state they share is a byte table built on first use.
 */
#include "rdp/RDPClipboardCodec.h"

#include "rdp/RDPBytes.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QPainter>
#include <array>
#include <memory>
#include <unicode/ucnv.h>

namespace kol::RDPClipboardCodec {

namespace {

QString withLF(QString text)
{
    // Pairs go first: replacing lone carriage returns before them would turn one CRLF into two
    // line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QString withCRLF(const QString& text)
{
    // Going through LF first keeps text that already has CRLF from ending up with a doubled
    // carriage return.
    return withLF(text).replace(u'\n', QStringLiteral("\r\n"));
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

Converter windows1252()
{
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open("windows-1252", &status));
    return U_FAILURE(status) ? nullptr : std::move(c);
}

// Each byte's character, asked of ICU once. Windows itself reads the five bytes the code page
// leaves undefined as the C1 controls of the same value, so they round-trip instead of
// spoiling the whole text.
struct ByteTable {
    std::array<char16_t, 256> unit{};
    // Stays false when ICU can't supply the converter; decodeANSIText then returns an empty
    // string.
    bool usable = false;
};

const ByteTable& byteTable()
{
    static const ByteTable table = [] {
        ByteTable t;
        Converter c = windows1252();
        if (!c)
            return t;
        UErrorCode status = U_ZERO_ERROR;
        // With the stop callback an undefined byte is reported as an error instead of becoming a
        // replacement character, which lets the loop below fall back to the byte's own value.
        ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
        if (U_FAILURE(status))
            return t;
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            UChar out[4];
            status = U_ZERO_ERROR;
            // Clears what a failed byte may have left in the converter, so each byte is converted
            // on its own.
            ucnv_reset(c.get());
            const int32_t n = ucnv_toUChars(c.get(), out, 4, &byte, 1, &status);
            // For example 0x80 becomes U+20AC, while 0x81, if ICU rejects it, becomes U+0081.
            t.unit[size_t(b)] = U_SUCCESS(status) && n == 1 ? char16_t(out[0]) : char16_t(b);
        }
        t.usable = true;
        return t;
    }();
    return table;
}

// A picture file of `format` ("png", "bmp") read only when its header keeps within the limits.
std::optional<QImage> readLimited(const QByteArray& file, const char* format)
{
    QBuffer buffer;
    buffer.setData(file);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer, format);
    // Only the named format's reader may handle the bytes, whatever their content looks like.
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();
    // The size is known before any pixel is decoded, so a small file claiming a huge picture is
    // refused before memory is spent on it. The product is taken in 64 bits so that it can't
    // overflow.
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > maxSide
        || size.height() > maxSide || qint64(size.width()) * size.height() > maxPixels)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // A paletted picture may use indexes past its colour table (a bitmap that lists one colour
    // and paints with others): Qt's painting and converting would read past the table. Black
    // fills the table up, and the picture leaves here with plain 32-bit pixels.
    if (image.format() == QImage::Format_Indexed8 || image.format() == QImage::Format_Mono
        || image.format() == QImage::Format_MonoLSB) {
        QList<QRgb> table = image.colorTable();
        // 256 entries for an 8 bit picture, 2 for a 1 bit one.
        const qsizetype entries = qsizetype(1) << image.depth();
        if (table.size() < entries) {
            table.resize(entries, qRgb(0, 0, 0));
            image.setColorTable(table);
        }
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    return image;
}

} // namespace

// The terminator is written even for empty text, which gives two zero bytes; "a\nb" becomes five
// units, 10 bytes.
QByteArray encodeUnicodeText(const QString& text)
{
    const QString lines = withCRLF(text);
    QByteArray out;
    out.reserve((lines.size() + 1) * 2);
    for (QChar c : lines)
        RDPBytes::put16(out, c.unicode());
    RDPBytes::put16(out, 0);
    return out;
}

QString decodeUnicodeText(QByteArrayView bytes)
{
    // Halving rounds down, so an odd last byte isn't counted as a character.
    return withLF(RDPBytes::utf16LE(bytes, bytes.size() / 2));
}

QByteArray encodeANSIText(const QString& text)
{
    const QString lines = withCRLF(text);
    QByteArray out;
    if (Converter c = windows1252()) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setSubstChars(c.get(), "?", 1, &status);
        ucnv_setFallback(c.get(), true); // best fit: "ａ" → "a" rather than "?"
        // The code page has one byte per character, so the UTF-16 length is enough; the extra byte
        // leaves room for ICU's terminator, which the resize below cuts off again.
        out.resize(lines.size() + 1);
        status = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(c.get(), out.data(), int32_t(out.size()),
                                          reinterpret_cast<const UChar*>(lines.utf16()), int32_t(lines.size()), &status);
        // A failed conversion leaves only the terminator appended below.
        out.resize(U_SUCCESS(status) ? qMin<qsizetype>(n, lines.size()) : 0);
    }
    out.append('\0');
    return out;
}

QString decodeANSIText(QByteArrayView bytes)
{
    // Text ends at the first zero byte, or at the end of the data when there is none.
    const qsizetype end = bytes.indexOf('\0');
    if (end >= 0)
        bytes = bytes.first(end);
    const ByteTable& table = byteTable();
    if (!table.usable)
        return {};
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        d[i] = table.unit[uchar(bytes[i])];
    return withLF(out);
}

// Writes a 40 byte header followed by 32 bit uncompressed rows. A 2 by 3 picture has rows of 8
// bytes and takes 40 + 24 = 64 bytes.
std::optional<QByteArray> dibData(const QImage& image)
{
    const int w = image.width(), h = image.height();
    if (image.isNull() || w < 1 || h < 1 || w > maxSide || h > maxSide || qint64(w) * h > maxPixels)
        return std::nullopt;
    QImage source = image;
    // The header written here has no place for a colour profile, so the pixels are brought to
    // sRGB; an image without a colour space is taken as it is.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace::SRgb);
    QImage canvas(w, h, QImage::Format_RGB32);
    if (canvas.isNull())
        return std::nullopt;
    // Transparent parts show this white, since the result carries no alpha.
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(0, 0, source);
    }
    const qsizetype row = qsizetype(w) * 4;
    QByteArray out;
    out.reserve(40 + row * h);
    RDPBytes::put32(out, 40);
    RDPBytes::put32(out, uint32_t(w));
    RDPBytes::put32(out, uint32_t(h));
    RDPBytes::put16(out, 1);
    RDPBytes::put16(out, 32);
    RDPBytes::put32(out, 0);
    RDPBytes::put32(out, uint32_t(row * h));
    out.append(16, '\0'); // resolution, colours used, colours important
    // Format_RGB32 lies in memory as blue, green, red, 0xFF on this little-endian machine.
    for (int y = h - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(canvas.constScanLine(y)), row);
    return out;
}

std::optional<QImage> imageFromDIB(QByteArrayView dib)
{
    using namespace RDPBytes;
    const qint64 length = dib.size();
    if (length < 40)
        return std::nullopt;
    const uint32_t headerSize = u32(dib, 0);
    const int32_t w = int32_t(u32(dib, 4));
    const int32_t h = int32_t(u32(dib, 8));
    const uint16_t bpp = u16(dib, 14);
    const uint32_t compression = u32(dib, 16);
    const uint32_t used = u32(dib, 32);
    // INT32_MIN must be ruled out before std::abs, which can't represent its positive value.
    if (headerSize < 40 || length < qint64(headerSize) || w < 1 || w > maxSide || h == 0 || h == INT32_MIN
        || std::abs(h) > maxSide || used > 256)
        return std::nullopt;
    const int height = std::abs(h);
    if (qint64(w) * height > maxPixels)
        return std::nullopt;

    qint64 block = headerSize;
    // After a 40 byte header, compression 3 is followed by three 4 byte colour masks and
    // compression 6 by four; longer headers hold the masks themselves.
    if (headerSize == 40)
        block = compression == 3 ? 52 : compression == 6 ? 56 : 40;
    // Zero colours used means a full table at 8 bits or fewer: 256 entries at 8 bits, so the
    // pixels start at 40 + 1024 = 1064.
    const qint64 colours = used == 0 && bpp <= 8 ? (qint64(1) << bpp) : used;
    const qint64 pixels = block + 4 * colours;
    if (length < pixels)
        return std::nullopt;

    const bool direct = (compression == 0 && (bpp == 32 || bpp == 24)) || (compression == 3 && bpp == 32);
    if (!direct) {
        // Everything else goes to the bitmap file reader, behind the file header it expects.
        if (length + 14 > qint64(UINT32_MAX) || pixels + 14 > qint64(UINT32_MAX))
            return std::nullopt;
        QByteArray file;
        file.reserve(length + 14);
        file.append("BM", 2);
        put32(file, uint32_t(length + 14));
        put32(file, 0);
        put32(file, uint32_t(pixels + 14));
        file.append(dib.data(), length);
        return readLimited(file, "bmp");
    }

    // Rows are padded to 4 bytes: 3 pixels of 24 bits fill 9 bytes and take 12.
    const qint64 stride = ((qint64(w) * bpp + 31) / 32) * 4;
    if (length - pixels < qint64(height) * stride)
        return std::nullopt;
    // The alpha mask at offset 52 belongs to the header only from 108 bytes on, and the size test
    // comes first so that pixels or masks aren't misread as one. Without it the fourth byte is
    // ignored and the picture is opaque.
    const bool alpha = bpp == 32 && headerSize >= 108 && u32(dib, 52) == 0xFF000000u;
    QImage image(w, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    const int step = bpp / 8;
    const auto* base = reinterpret_cast<const uchar*>(dib.data()) + pixels;
    for (int y = 0; y < height; ++y) {
        // A negative height means top row first; otherwise, with 3 rows, output row 0 reads stored
        // row 2.
        const uchar* source = base + (h < 0 ? y : height - 1 - y) * stride;
        uchar* out = image.scanLine(y);
        for (int x = 0; x < w; ++x, source += step, out += 4) {
            out[0] = source[0];
            out[1] = source[1];
            out[2] = source[2];
            out[3] = alpha ? source[3] : 0xFF;
        }
    }
    image.setColorSpace(QColorSpace(QColorSpace::SRgb));
    return image;
}

std::optional<QByteArray> pngData(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return out;
}

std::optional<QImage> imageFromPNG(QByteArrayView png)
{
    // The bytes are copied into an array of their own, which the reader's buffer needs.
    return readLimited(png.toByteArray(), "png");
}

} // namespace kol::RDPClipboardCodec
