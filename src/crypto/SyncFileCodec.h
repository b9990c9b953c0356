#pragma once
// The sealed file each device keeps in the sync box, "<device id>.kolsync": a 72-byte header in the
// clear (magic, version, suite, key id, device id, counter, time, nonce), then the document's JSON
// framed with its length, padded with zeros to whole 4096-byte blocks and sealed with
// XChaCha20-Poly1305 under the sync key, the header bound as associated data. Reading checks every
// byte before it is trusted and either returns the whole document or an error.

#include "crypto/SyncDocument.h"
#include "crypto/SyncKeyMaterial.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kol {

class SyncFileError : public Error {
public:
    enum class Kind {
        newerFormat,      // version(): the header's version byte or the document's version
        invalidContent,   // content(): a short French text naming what is wrong
        tooShort,
        tooLarge,
        notASyncFile,
        unsupportedSuite,
        otherKey,
        damaged,
        unavailable,
    };

    explicit SyncFileError(Kind kind);
    static SyncFileError newerFormat(int64_t version);
    static SyncFileError invalidContent(const QString& content);

    Kind kind() const { return kind_; }
    int64_t version() const { return version_; }
    const QString& content() const { return content_; }
    // The text recorded for the file: the French content text, or the case name.
    QString text() const;

    bool operator==(const SyncFileError& other) const
    {
        return kind_ == other.kind_ && version_ == other.version_ && content_ == other.content_;
    }

private:
    SyncFileError(Kind kind, int64_t version, const QString& content);
    Kind kind_;
    int64_t version_ = 0;
    QString content_;
};

namespace SyncFileCodec {

inline constexpr char magic[4] = {'K', 'O', 'L', 'S'};
inline constexpr qsizetype headerSize = 72;
inline constexpr qsizetype minimumFileSize = 88;           // header and tag around an empty frame
inline constexpr qsizetype maximumFileSize = 64 * 1024 * 1024;
inline constexpr qsizetype blockSize = 4096;
inline constexpr uint64_t counterLimit = uint64_t(1) << 53; // counters stay below it
inline constexpr qsizetype maximumSeen = 1024;

struct Header {
    QByteArray keyID;    // 8 bytes
    QByteArray deviceID; // 16 bytes
    uint64_t counter = 0;
    int64_t writtenAt = 0;
    QByteArray nonce;    // 24 bytes

    // The 72 bytes as they stand in the file.
    QByteArray bytes() const;
    bool operator==(const Header&) const = default;
};

struct Decoded {
    Header header;
    SyncDocument document;
};

// The whole file; a fresh random nonce unless one is given. Throws SyncFileError, or the crypto
// layer's CryptoError or JSONWriteError unchanged.
QByteArray encode(const SyncDocument& document, const SyncKeyMaterial& key,
                  const std::optional<QByteArray>& nonce = std::nullopt);
// Throws SyncFileError only. The file name, when given and of the ".kolsync" form, must name the
// document's device.
Decoded decode(QByteArrayView file, const SyncKeyMaterial& key, const std::optional<QString>& fileName = std::nullopt);
// The device id a box file name stands for: 32 lower-case hexadecimal characters and ".kolsync".
std::optional<QString> deviceID(const QString& fileName);

// The steps of reading, apart for the tests and the fuzz targets: the header checks, and everything
// after the seal (unframing, the document and its checks against the header).
Header parseHeader(QByteArrayView file);
QByteArray frame(std::string_view json);
std::string_view unframe(QByteArrayView frame);
SyncDocument readPlaintext(QByteArrayView frame, const Header& header, const std::optional<QString>& fileName);

} // namespace SyncFileCodec

} // namespace kol
