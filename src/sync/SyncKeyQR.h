#pragma once
// The sync key as a QR code: the text a code carries ("KOLSYNC1:" and the 56 symbols), the picture
// made from it, and the reading of codes out of a picture the user chose (a screenshot, a photo).

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol::SyncKeyQR {

inline constexpr int scale = 8;        // pixels per module
inline constexpr int quietZone = 4;    // modules of white around the code

// "KOLSYNC1:" followed by the compact code of the secret; the key parser takes it back as it is.
QString payload(const QByteArray& secret);
// The 14 groups joined with "-": the form printed and copied.
QString groupedText(const QByteArray& secret);

// The code of `text` at error correction level M, each module 8 × 8 pixels, black on white with a
// quiet zone of 4 modules; a null image when the text cannot be encoded.
QImage image(const QString& text);

// The text of every QR code found in the picture, in the reader's order; codes whose content is
// not text are left out.
QStringList readTexts(const QImage& picture);
// The first text that is a key's payload (prefix case-sensitive), none when there is none.
std::optional<QString> keyPayload(const QStringList& texts);

// Largest file and picture read: a screenshot of a large screen passes, a bomb does not.
inline constexpr qint64 maxFileBytes = 32 * 1024 * 1024;
inline constexpr int maxSide = 12000;
inline constexpr qint64 maxPixels = 60'000'000;
// The picture in a file's bytes, null when the bytes are no picture or too large to read.
QImage decodePicture(const QByteArray& bytes);

} // namespace kol::SyncKeyQR
