#pragma once
// Text and pictures as the remote desktop's clipboard carries them: UTF-16LE and Windows-1252
// text with CR LF line ends, 32-bit device-independent bitmaps (DIB) and PNG files. Pure
// functions, callable from any thread. Received pictures are never decoded past 64,000,000
// pixels: a few bytes of header could otherwise ask for gigabytes.

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <optional>

namespace kol::RDPClipboardCodec {

inline constexpr int maxSide = 16384;
inline constexpr qint64 maxPixels = 64000000;

// CR LF line ends, UTF-16LE, then a zero unit.
QByteArray encodeUnicodeText(const QString& text);
// Up to the first zero unit (an odd last byte is ignored); lone surrogates become U+FFFD; CR LF
// and lone CR become LF.
QString decodeUnicodeText(QByteArrayView bytes);

// CR LF line ends, Windows-1252 (characters it lacks replaced), then a zero byte.
QByteArray encodeANSIText(const QString& text);
// Up to the first zero byte, as Windows-1252; the five bytes the code page leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) read as the C1 controls of the same value. LF line ends.
QString decodeANSIText(QByteArrayView bytes);

// A 40-byte BITMAPINFOHEADER and bottom-up 32-bit rows, transparency drawn over white; nothing
// for an empty picture, one wider or taller than 16384 or over 64,000,000 pixels.
std::optional<QByteArray> dibData(const QImage& image);
// CF_DIB or CF_DIBV5 bytes as an upright picture; nothing for anything malformed or too large.
std::optional<QImage> imageFromDIB(QByteArrayView dib);

// A PNG file of the picture; nothing when encoding fails.
std::optional<QByteArray> pngData(const QImage& image);
// The first picture of a PNG file, read only when its header announces at most 16384 on each
// side and 64,000,000 pixels (Qt's own allocation limit for decoders applies as well).
std::optional<QImage> imageFromPNG(QByteArrayView png);

} // namespace kol::RDPClipboardCodec
