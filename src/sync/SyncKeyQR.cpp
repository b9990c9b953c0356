/*
 * Turns a sync key into QR text and a picture, and a picture back into text. The way out is
 * payload() and then image(); the way in is decodePicture(), which bounds the input, then
 * readTexts(), then keyPayload(), which looks for the same prefix that payload() puts in front.
 * Each QR library is reached through a pointer that may be null, and then the result is a null
 * image or an empty list.
 */
#include "sync/SyncKeyQR.h"

#include "crypto/SyncKeyCode.h"
#include "sync/QRCodeLibraries.h"

#include <QBuffer>
#include <QImageReader>
#include <QStringDecoder>
#include <cstring>
#include <memory>

namespace kol::SyncKeyQR {

using namespace zbar;

namespace {

const QString prefix = QStringLiteral("KOLSYNC1:");

} // namespace

QString payload(const QByteArray& secret) { return prefix + SyncKeyCode::compactString(secret); }

QString groupedText(const QByteArray& secret) { return SyncKeyCode::groups(secret).join(QLatin1Char('-')); }

QImage image(const QString& text)
{
    const QREncodeFunctions* qr = qrencodeLibrary();
    if (!qr)
        return {};
    const QByteArray bytes = text.toUtf8();
    // The deleter comes from the same function table, so the code is released by the library that
    // allocated it.
    std::unique_ptr<QRcode, decltype(qr->QRcode_free)> code(
        qr->QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                              QR_ECLEVEL_M),
        qr->QRcode_free);
    if (!code || code->width <= 0)
        return {};
    // The quiet zone counts on both sides: a code 21 modules wide gives 21 + 2 * 4 = 29 modules,
    // hence 232 × 232 pixels.
    const int modules = code->width + 2 * quietZone;
    QImage picture(modules * scale, modules * scale, QImage::Format_Grayscale8);
    if (picture.isNull())
        return {};
    picture.fill(255);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // Only the lowest bit tells dark from light. qrencode uses the other bits for its own
            // marks, so testing the whole byte would blacken light modules.
            if (!(code->data[y * code->width + x] & 1))
                continue;
            const int left = (x + quietZone) * scale;
            const int top = (y + quietZone) * scale;
            for (int row = top; row < top + scale; ++row)
                std::memset(picture.scanLine(row) + left, 0, scale);
        }
    }
    return picture;
}

QStringList readTexts(const QImage& picture)
{
    const ZBarFunctions* library = zbarLibrary();
    if (picture.isNull() || !library)
        return {};
    const ZBarFunctions& z = *library;
    // zbar reads 8-bit grey ("Y800") rows packed without padding.
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const int width = grey.width();
    const int height = grey.height();
    // QImage pads rows to a multiple of four bytes: at 30 pixels wide they lie 32 bytes apart, so
    // each row is copied alone. The frame below only points into this buffer, which must outlive
    // it and is therefore declared first.
    QByteArray packed(qsizetype(width) * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        std::memcpy(packed.data() + qsizetype(y) * width, grey.constScanLine(y), size_t(width));

    std::unique_ptr<zbar_image_scanner_t, decltype(z.zbar_image_scanner_destroy)> scanner(
        z.zbar_image_scanner_create(), z.zbar_image_scanner_destroy);
    std::unique_ptr<zbar_image_t, decltype(z.zbar_image_destroy)> frame(z.zbar_image_create(), z.zbar_image_destroy);
    if (!scanner || !frame)
        return {};
    // The order matters: every symbology is switched off first, then QR alone is switched on. The
    // other way round, QR would end up off as well.
    z.zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    z.zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    z.zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
    z.zbar_image_set_size(frame.get(), unsigned(width), unsigned(height));
    z.zbar_image_set_data(frame.get(), packed.constData(), static_cast<unsigned long>(packed.size()), nullptr);
    if (z.zbar_scan_image(scanner.get(), frame.get()) <= 0)
        return {};

    QStringList texts;
    for (const zbar_symbol_t* symbol = z.zbar_image_first_symbol(frame.get()); symbol; symbol = z.zbar_symbol_next(symbol)) {
        if (z.zbar_symbol_get_type(symbol) != ZBAR_QRCODE)
            continue;
        const char* data = z.zbar_symbol_get_data(symbol);
        const unsigned length = z.zbar_symbol_get_data_length(symbol);
        if (!data || length == 0)
            continue;
        // Stateless makes a sequence cut off at the end count as an error instead of being kept
        // for a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8(QByteArrayView(data, qsizetype(length)));
        if (utf8.hasError())
            continue; // binary content: no text a key could be
        texts << text;
    }
    return texts;
}

std::optional<QString> keyPayload(const QStringList& texts)
{
    for (const QString& text : texts)
        if (text.startsWith(prefix))
            return text;
    return std::nullopt;
}

QImage decodePicture(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxFileBytes)
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer);
    // Checked before decoding so that a huge picture costs no memory. Both limits count: 12000 ×
    // 5000 is exactly 60,000,000 pixels and passes, while 12000 × 5001 fails although neither side
    // is too long.
    const QSize size = reader.size();
    // A header that states no size is read only when the result stays within the limits.
    if (size.isValid() && (size.width() > maxSide || size.height() > maxSide ||
                           qint64(size.width()) * size.height() > maxPixels))
        return {};
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() > maxSide || picture.height() > maxSide ||
        qint64(picture.width()) * picture.height() > maxPixels)
        return {};
    return picture;
}

} // namespace kol::SyncKeyQR
