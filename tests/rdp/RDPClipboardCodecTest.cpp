/*
 * Checks the conversions between clipboard data in the forms RDP carries and Qt's strings and
 * images, in both directions. Text goes out with CRLF and a terminator and comes in with plain
 * line feeds; pictures travel as device-independent bitmaps or PNG. The helpers build headers byte
 * by byte, so a test can announce a size, mask or colour table that its data does not back up.
 * Pictures past 16384 on a side, or with too many pixels in all, are refused.
 */
#include "rdp/RDPBytes.h"
#include "rdp/RDPClipboardCodec.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Takes ints so that values above 127, such as 0xFF, can be listed without a narrowing error; each
// is cut to one byte.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// A BITMAPINFOHEADER (or a longer header of `headerSize` bytes) followed by nothing.
QByteArray dibHeader(int32_t w, int32_t h, uint16_t bpp, uint32_t compression = 0, uint32_t headerSize = 40, uint32_t used = 0)
{
    // Some tests patch this layout by offset: header size at 0, picture size in bytes at 20,
    // colours used at 32. A negative height is stored as its two's complement and means that the
    // top row comes first.
    QByteArray out;
    RDPBytes::put32(out, headerSize);
    RDPBytes::put32(out, uint32_t(w));
    RDPBytes::put32(out, uint32_t(h));
    RDPBytes::put16(out, 1);
    RDPBytes::put16(out, bpp);
    RDPBytes::put32(out, compression);
    RDPBytes::put32(out, 0);
    out.append(8, '\0'); // resolution
    RDPBytes::put32(out, used);
    RDPBytes::put32(out, 0);
    // Zeros fill the header up to its announced length: 84 bytes for 124, none for 40. Tests that
    // need a size below 40 overwrite the field afterwards.
    out.append(qsizetype(headerSize) - 40, '\0');
    return out;
}

// The checksum PNG uses, worked out bit by bit. 0u - (crc & 1) is all ones when the low bit is set
// and zero otherwise, so the polynomial is applied just for set bits.
uint32_t crc32(const QByteArray& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// PNG stores its numbers high byte first, unlike the bitmap headers above.
void putBE32(QByteArray& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xFF));
}

// A PNG file of a single IHDR chunk announcing w × h pixels and no picture data at all.
QByteArray pngHeaderOnly(uint32_t w, uint32_t h)
{
    // Type and data share one array because the chunk's checksum covers both. The length written
    // before them counts the data alone: 4 + 4 + 5 = 13.
    QByteArray ihdr("IHDR");
    putBE32(ihdr, w);
    putBE32(ihdr, h);
    ihdr.append(bytes({8, 6, 0, 0, 0})); // 8-bit RGBA
    QByteArray file = bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
    putBE32(file, 13);
    file += ihdr;
    putBE32(file, crc32(ihdr));
    return file;
}

} // namespace

TEST(RDPClipboardCodec, TextGoesOutWithCRLFAndTerminator)
{
    // Holds a lone CR, a CRLF and a lone LF. Each becomes one CRLF, so the pair already there must
    // not be doubled.
    const QString mixed = QStringLiteral("a\rb\r\nc\nd");
    EXPECT_EQ(RDPClipboardCodec::encodeUnicodeText(mixed),
              bytes({'a', 0, 13, 0, 10, 0, 'b', 0, 13, 0, 10, 0, 'c', 0, 13, 0, 10, 0, 'd', 0, 0, 0}));
    // The length 11 counts the final zero byte, which the constructor would otherwise leave out.
    EXPECT_EQ(RDPClipboardCodec::encodeANSIText(mixed), QByteArray("a\r\nb\r\nc\r\nd\0", 11));
    EXPECT_EQ(RDPClipboardCodec::decodeUnicodeText(RDPClipboardCodec::encodeUnicodeText(mixed)), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(RDPClipboardCodec::decodeANSIText(RDPClipboardCodec::encodeANSIText(mixed)), QStringLiteral("a\nb\nc\nd"));
    // Outside the Basic Multilingual Plane: a surrogate pair, low byte first.
    EXPECT_EQ(RDPClipboardCodec::encodeUnicodeText(QString::fromUcs4(U"\U0001F600")), bytes({0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
}

TEST(RDPClipboardCodec, UnicodeTextInStopsAtTheTerminatorOrTheLastWholeUnit)
{
    // Bytes are read in pairs, low byte first: 3D D8 is 0xD83D, a high surrogate. Without a low
    // one right after it, it turns into U+FFFD and reading goes on. The row with 13 shows that a
    // lone CR also arrives as a line feed.
    const struct {
        QByteArray in;
        QString out;
    } cases[] = {
        {bytes({'h', 0, 'i', 0}), QStringLiteral("hi")},                // no terminator
        {bytes({'h', 0, 'i', 0, 'x'}), QStringLiteral("hi")},           // odd last byte
        {bytes({0, 0, 'h', 0}), QString()},                             // starts with the terminator
        {bytes({'a', 0, 0, 0, 'b', 0}), QStringLiteral("a")},           // bytes after it
        {bytes({0x3D, 0xD8, 'a', 0}), QStringLiteral("\uFFFDa")},       // lone high surrogate
        {bytes({0x00, 0xDE, 0x3D, 0xD8}), QStringLiteral("\uFFFD\uFFFD")}, // reversed pair
        {bytes({0xE9, 0, 13, 0}), QStringLiteral("é\n")},
        {QByteArray(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RDPClipboardCodec::decodeUnicodeText(c.in), c.out) << c.in.toHex().constData();
}

TEST(RDPClipboardCodec, ANSITextIsWindows1252WithTheUndefinedBytesAsC1Controls)
{
    EXPECT_EQ(RDPClipboardCodec::decodeANSIText(bytes({0x80, 0xE9, 0x9C})), QStringLiteral("€éœ"));
    EXPECT_EQ(RDPClipboardCodec::decodeANSIText(bytes({'o', 'k', 0, 'n', 'o'})), QStringLiteral("ok"));
    EXPECT_EQ(RDPClipboardCodec::decodeANSIText(bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D})),
              QStringLiteral("\u0081\u008D\u008F\u0090\u009D"));
    // Every byte but the terminator and the line breaks comes back as itself.
    for (int b = 1; b < 256; ++b) {
        // Either byte would decode to a line feed and go out again as two bytes. The loop starts
        // at 1 because 0 ends the text.
        if (b == '\r' || b == '\n')
            continue;
        const QByteArray one(1, char(b));
        const QString text = RDPClipboardCodec::decodeANSIText(one);
        ASSERT_EQ(text.size(), 1) << b;
        EXPECT_EQ(RDPClipboardCodec::encodeANSIText(text), one + '\0') << b;
    }
}

TEST(RDPClipboardCodec, ANSITextOutReplacesWhatTheCodePageLacks)
{
    EXPECT_EQ(RDPClipboardCodec::encodeANSIText(QStringLiteral("é€")), bytes({0xE9, 0x80, 0}));
    // The code page has no Ω, so some single byte stands in for it. The test leaves open which one
    // and checks that the x and the terminator follow.
    const QByteArray greek = RDPClipboardCodec::encodeANSIText(QStringLiteral("Ωx"));
    ASSERT_EQ(greek.size(), 3);
    EXPECT_EQ(greek.at(1), 'x');
    EXPECT_EQ(greek.at(2), '\0');
    EXPECT_EQ(RDPClipboardCodec::encodeANSIText(QString()), QByteArray(1, '\0'));
}

TEST(RDPClipboardCodec, PictureToDIBIsBottomUpOverWhite)
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, QColor(255, 0, 0));        // top left red
    image.setPixelColor(1, 0, QColor(0, 0, 0, 0));       // top right transparent
    image.setPixelColor(0, 1, QColor(0, 0, 255));        // bottom left blue
    image.setPixelColor(1, 1, QColor(0, 255, 0));        // bottom right green
    const std::optional<QByteArray> dib = RDPClipboardCodec::dibData(image);
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib->size(), 40 + 16);
    // The header differs from the helper's in one field, the picture size at offset 20: 2 × 2
    // pixels of 4 bytes make 16.
    EXPECT_EQ(dib->first(40), dibHeader(2, 2, 32).replace(20, 4, bytes({16, 0, 0, 0})));
    EXPECT_EQ(dib->sliced(40), bytes({0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF,         // bottom row: blue, green
                                      0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})); // top row: red, white
    EXPECT_EQ(RDPClipboardCodec::dibData(QImage(1, 1, QImage::Format_RGB32))->size(), 44);
}

TEST(RDPClipboardCodec, PictureToDIBRefusesWhatIsTooLarge)
{
    const struct {
        // 8000 × 8001 keeps both sides well under 16384 and fails on its total of 64,008,000
        // pixels.
        int w, h;
        bool made;
    } cases[] = {{16384, 1, true}, {16385, 1, false}, {1, 16385, false}, {8000, 8001, false}};
    for (const auto& c : cases) {
        // One bit per pixel keeps the largest case near 8 MB, where 32 bits would need about 256
        // MB.
        const QImage image(c.w, c.h, QImage::Format_Mono);
        // A null image is refused too, so without this check a failed allocation would pass for a
        // refusal by size.
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(RDPClipboardCodec::dibData(image).has_value(), c.made) << c.w << "x" << c.h;
    }
    EXPECT_FALSE(RDPClipboardCodec::dibData(QImage()));
}

TEST(RDPClipboardCodec, DIBReadsTopDownAndBottomUpAlike)
{
    // 2 × 2, 32 bits: stored rows A then B.
    const QByteArray rows = bytes({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0});
    const std::optional<QImage> topDown = RDPClipboardCodec::imageFromDIB(dibHeader(2, -2, 32) + rows);
    // A row is 8 bytes, so this swaps the two rows to match a positive height, which stores the
    // bottom row first.
    const QByteArray flipped = rows.sliced(8) + rows.first(8);
    const std::optional<QImage> bottomUp = RDPClipboardCodec::imageFromDIB(dibHeader(2, 2, 32) + flipped);
    ASSERT_TRUE(topDown && bottomUp);
    // Pixels are stored blue, green, red: the bytes 1, 2, 3 read as red 3, green 2, blue 1.
    EXPECT_EQ(topDown->pixel(0, 0), qRgb(3, 2, 1));
    EXPECT_EQ(topDown->pixel(1, 1), qRgb(12, 11, 10));
    EXPECT_EQ(*topDown, *bottomUp);
    EXPECT_FALSE(topDown->hasAlphaChannel()); // a 40-byte header's fourth bytes are not alpha
}

TEST(RDPClipboardCodec, DIBOf24BitsUsesPaddedRows)
{
    // Width 3: 9 bytes of pixels, stride 12; one top-down row then the next.
    QByteArray data = dibHeader(3, -2, 24);
    // The 0xEE bytes are padding; if the stride were taken as 9, they would show up as pixels of
    // the second row.
    data += bytes({1, 1, 1, 2, 2, 2, 3, 3, 3, 0xEE, 0xEE, 0xEE});
    data += bytes({4, 4, 4, 5, 5, 5, 6, 6, 6, 0xEE, 0xEE, 0xEE});
    const std::optional<QImage> image = RDPClipboardCodec::imageFromDIB(data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(2, 0), qRgb(3, 3, 3));
    EXPECT_EQ(image->pixel(0, 1), qRgb(4, 4, 4));
    EXPECT_EQ(image->pixel(2, 1), qRgb(6, 6, 6));
    // The byte cut off is padding, so the pixels are still complete, yet the data is refused: the
    // last row needs its full stride as well.
    data.chop(1); // one byte short of two padded rows
    EXPECT_FALSE(RDPClipboardCodec::imageFromDIB(data));
}

TEST(RDPClipboardCodec, DIBV5WithAlphaMaskKeepsAlpha)
{
    // Compression 3 means bit masks, which a 124-byte header holds inside itself, from offset 40
    // on.
    QByteArray header = dibHeader(1, 1, 32, 3, 124);
    // The alpha mask at offset 52 becomes 0xFF000000. The three colour masks before it stay zero,
    // and the pixel is still read in the usual blue, green, red order.
    header.replace(52, 4, bytes({0, 0, 0, 0xFF}));
    const std::optional<QImage> image = RDPClipboardCodec::imageFromDIB(header + bytes({10, 20, 30, 0x80}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), qRgba(30, 20, 10, 0x80));
}

TEST(RDPClipboardCodec, PalettedDIBGoesThroughTheBitmapFileReader)
{
    // 2 × 1, 8 bits, 256 entries of colour table; pixels at 40 + 1024.
    QByteArray data = dibHeader(2, 1, 8);
    QByteArray table(1024, '\0');
    // Entry 7 starts at byte 28 and is stored blue first, so C0 80 40 is the colour (0x40, 0x80,
    // 0xC0).
    table.replace(4 * 7, 4, bytes({0xC0, 0x80, 0x40, 0}));
    table.replace(4 * 9, 4, bytes({1, 2, 3, 0}));
    // The two index bytes 7 and 9 are padded to a row of 4.
    data += table + bytes({7, 9, 0, 0});
    const std::optional<QImage> image = RDPClipboardCodec::imageFromDIB(data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(2, 1));
    EXPECT_EQ(image->pixel(0, 0), qRgb(0x40, 0x80, 0xC0));
    EXPECT_EQ(image->pixel(1, 0), qRgb(3, 2, 1));
}

TEST(RDPClipboardCodec, PaletteIndexesPastTheTableReadAsBlack)
{
    // One colour listed, pixels painted with index 0 and index 200.
    QByteArray data = dibHeader(2, 1, 8, 0, 40, 1);
    // With one colour listed the table is 4 bytes long and the pixels start at 44, not at 1064.
    // Index 200 then points past the table.
    data += bytes({0x10, 0x20, 0x30, 0}) + bytes({0, 200, 0, 0});
    const std::optional<QImage> image = RDPClipboardCodec::imageFromDIB(data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), qRgb(0x30, 0x20, 0x10));
    EXPECT_EQ(image->pixel(1, 0), qRgb(0, 0, 0));
    EXPECT_FALSE(image->colorCount()); // plain pixels: nothing downstream looks into a table
    EXPECT_TRUE(RDPClipboardCodec::dibData(*image));
}

TEST(RDPClipboardCodec, DIBRefusals)
{
    const QByteArray pixel = bytes({1, 2, 3, 4});
    QByteArray wrongUsed = dibHeader(1, 1, 32, 0, 40, 257) + pixel;
    // Each row breaks one rule. The most negative height has no positive counterpart in 32 bits,
    // so it cannot simply be negated. The picture 16385 wide brings its full pixel data, which
    // leaves the width as the reason. The bytes 0, 1, 0, 0 announce a header of 256 bytes where 44
    // are present.
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"shorter than a header", dibHeader(1, 1, 32).first(39)},
        {"colours used 257", wrongUsed},
        {"width 0", dibHeader(0, 1, 32) + pixel},
        {"height 0", dibHeader(1, 0, 32) + pixel},
        {"most negative height", dibHeader(1, INT32_MIN, 32) + pixel},
        {"wider than 16384", dibHeader(16385, 1, 32) + QByteArray(16385 * 4, '\0')},
        {"header size below 40", dibHeader(1, 1, 32, 0, 40).replace(0, 4, bytes({39, 0, 0, 0})) + pixel},
        {"header longer than the data", dibHeader(1, 1, 32, 0, 40).replace(0, 4, bytes({0, 1, 0, 0})) + pixel},
        {"bit masks missing", dibHeader(1, 1, 32, 3) + bytes({0, 0})},
        {"no pixels", dibHeader(1, 1, 32)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(RDPClipboardCodec::imageFromDIB(c.data)) << c.what;
}

TEST(RDPClipboardCodec, FewBytesNeverAskForAHugePicture)
{
    // Run-length bitmaps end at once with "end of bitmap": a handful of bytes announce the size.
    const auto rle = [](int32_t w, int32_t h) { return dibHeader(w, h, 8, 1) + QByteArray(1024, '\0') + bytes({0, 1}); };
    // 1066 bytes (40 + 1024 + 2) announce over 268 million pixels. Run-length data has no fixed
    // size to compare with, so the announced dimensions have to be judged before memory is taken
    // for them.
    EXPECT_FALSE(RDPClipboardCodec::imageFromDIB(rle(16384, 16384)));
    EXPECT_FALSE(RDPClipboardCodec::imageFromDIB(rle(8000, 8001)));
    // The same kind of data is read at 4 × 3, so the refusals above are about size and not about
    // the format.
    const std::optional<QImage> small = RDPClipboardCodec::imageFromDIB(rle(4, 3));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(4, 3));
    // A PNG header alone is judged before anything else is read.
    EXPECT_FALSE(RDPClipboardCodec::imageFromPNG(pngHeaderOnly(16384, 16384)));
}

TEST(RDPClipboardCodec, PNGIsReadOnlyWithinTheLimits)
{
    const struct {
        int w, h;
        bool read;
    } cases[] = {{16384, 1, true}, {16385, 1, false}, {4000, 4000, true}, {8000, 8001, false}};
    for (const auto& c : cases) {
        // Two colours compress to almost nothing: the file is small whatever the picture's size.
        QImage image(c.w, c.h, QImage::Format_Mono);
        image.fill(1);
        const std::optional<QByteArray> png = RDPClipboardCodec::pngData(image);
        // Writing succeeds for the oversized pictures as well; the limits tested here belong to
        // reading.
        ASSERT_TRUE(png);
        const std::optional<QImage> back = RDPClipboardCodec::imageFromPNG(*png);
        EXPECT_EQ(back.has_value(), c.read) << c.w << "x" << c.h;
        if (back)
            EXPECT_EQ(back->size(), QSize(c.w, c.h));
    }
}

TEST(RDPClipboardCodec, PNGRoundTrip)
{
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 40));
    const std::optional<QByteArray> png = RDPClipboardCodec::pngData(image);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->startsWith("\x89PNG"));
    const std::optional<QImage> back = RDPClipboardCodec::imageFromPNG(*png);
    ASSERT_TRUE(back);
    // QImage compares formats as well as pixels, so the picture read back is first brought to the
    // format of the original. The alpha of 40 has to survive the trip.
    EXPECT_EQ(back->convertToFormat(QImage::Format_ARGB32), image);
    EXPECT_FALSE(RDPClipboardCodec::imageFromPNG(QByteArray("not a picture")));
    EXPECT_FALSE(RDPClipboardCodec::pngData(QImage()));
}
