#include "crypto/SyncFileCodec.h"

#include "crypto/SyncCrypto.h"
#include "crypto/SyncText.h"
#include "model/Errors.h"
#include "model/Json.h"
#include "model/Text.h"
#include "platform/SecretText.h"

#include <QtEndian>
#include <algorithm>

namespace kol {

static QString kindName(SyncFileError::Kind kind)
{
    using Kind = SyncFileError::Kind;
    switch (kind) {
    case Kind::newerFormat:
        return QStringLiteral("newerFormat");
    case Kind::invalidContent:
        return QStringLiteral("invalidContent");
    case Kind::tooShort:
        return QStringLiteral("tooShort");
    case Kind::tooLarge:
        return QStringLiteral("tooLarge");
    case Kind::notASyncFile:
        return QStringLiteral("notASyncFile");
    case Kind::unsupportedSuite:
        return QStringLiteral("unsupportedSuite");
    case Kind::otherKey:
        return QStringLiteral("otherKey");
    case Kind::damaged:
        return QStringLiteral("damaged");
    case Kind::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

SyncFileError::SyncFileError(Kind kind, int64_t version, const QString& content)
    : Error(kind == Kind::invalidContent ? content
            : kind == Kind::newerFormat  ? QStringLiteral("newerFormat(%1)").arg(version)
                                         : kindName(kind)),
      kind_(kind), version_(version), content_(content)
{
}

SyncFileError::SyncFileError(Kind kind) : SyncFileError(kind, 0, QString()) {}

SyncFileError SyncFileError::newerFormat(int64_t version) { return SyncFileError(Kind::newerFormat, version, {}); }

SyncFileError SyncFileError::invalidContent(const QString& content)
{
    return SyncFileError(Kind::invalidContent, 0, content);
}

QString SyncFileError::text() const { return message(); }

namespace SyncFileCodec {

namespace {

using Kind = SyncFileError::Kind;

[[noreturn]] void fail(Kind kind) { throw SyncFileError(kind); }
[[noreturn]] void failContent(const char* text) { throw SyncFileError::invalidContent(QString::fromUtf8(text)); }

// Wipes a buffer that holds plaintext when it goes out of scope (documents carry passwords),
// unless it was sealed in place and holds ciphertext by then.
struct Wiped {
    QByteArray& buffer;
    bool sealed = false;
    ~Wiped()
    {
        if (!sealed)
            wipeBytes(buffer.data(), size_t(buffer.size()));
    }
};

bool isLowerHex(QStringView text, qsizetype size)
{
    if (text.size() != size)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

bool hasUpperCaseHex(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= QLatin1Char('A') && c <= QLatin1Char('F'); });
}

// Length in UTF-8 bytes, counted without converting (a surrogate pair makes one 4-byte sequence).
qsizetype utf8Size(const QString& text)
{
    qsizetype size = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        size += u < 0x80 ? 1 : u < 0x800 ? 2 : (u >= 0xD800 && u < 0xE000) ? 2 : 3;
    }
    return size;
}

// Length in user-perceived characters, without the grapheme walk for the usual printable ASCII.
qsizetype characterCount(const QString& text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    return plain ? text.size() : Text::characterCount(text);
}

void checkItem(const SyncItem& item, const SyncDocument& document)
{
    if (!json::parseUuid(item.id) || hasUpperCaseHex(item.id))
        failContent("élément");
    if (item.device == document.device.id && item.counter > document.counter)
        failContent("élément");
    if (characterCount(item.device) != 32)
        failContent("élément");
    const qsizetype typeBytes = utf8Size(item.type);
    if (typeBytes < 1 || typeBytes > 32)
        failContent("élément");
    if (item.counter >= counterLimit || item.modified < 0)
        failContent("compteur ou date d'élément");
}

} // namespace

QByteArray Header::bytes() const
{
    QByteArray out;
    out.reserve(headerSize);
    out.append(magic, sizeof magic);
    out.append(char(1));
    out.append(char(1));
    out.append(2, '\0');
    out.append(keyID);
    out.append(deviceID);
    char number[8];
    qToBigEndian(counter, number);
    out.append(number, 8);
    qToBigEndian(writtenAt, number);
    out.append(number, 8);
    out.append(nonce);
    return out;
}

Header parseHeader(QByteArrayView file)
{
    if (file.size() < minimumFileSize)
        fail(Kind::tooShort);
    if (file.size() > maximumFileSize)
        fail(Kind::tooLarge);
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(file[i]); };
    if (file.first(4) != QByteArrayView(magic, 4))
        fail(Kind::notASyncFile);
    if (byte(4) == 0)
        fail(Kind::notASyncFile);
    if (byte(4) >= 2)
        throw SyncFileError::newerFormat(byte(4));
    if (byte(5) != 1 || byte(6) != 0 || byte(7) != 0)
        fail(Kind::unsupportedSuite);
    Header header;
    header.counter = qFromBigEndian<quint64>(file.data() + 32);
    if (header.counter >= counterLimit)
        failContent("compteur");
    header.writtenAt = qFromBigEndian<qint64>(file.data() + 40);
    if (header.writtenAt < 0)
        failContent("date");
    header.keyID = file.sliced(8, 8).toByteArray();
    header.deviceID = file.sliced(16, 16).toByteArray();
    header.nonce = file.sliced(48, 24).toByteArray();
    return header;
}

// Length field and JSON padded with zeros to whole blocks, at least one.
static qsizetype frameSizeFor(size_t jsonSize)
{
    const qsizetype used = 4 + qsizetype(jsonSize);
    return std::max<qsizetype>(blockSize, (used + blockSize - 1) / blockSize * blockSize);
}

QByteArray frame(std::string_view json)
{
    QByteArray out(frameSizeFor(json.size()), '\0');
    qToBigEndian(quint32(json.size()), out.data());
    std::copy(json.begin(), json.end(), out.begin() + 4);
    return out;
}

std::string_view unframe(QByteArrayView frame)
{
    if (frame.size() < 4 || frame.size() % blockSize != 0)
        failContent("remplissage");
    const quint32 length = qFromBigEndian<quint32>(frame.data());
    if (uint64_t(frame.size()) < 4 + uint64_t(length))
        failContent("longueur");
    const QByteArrayView padding = frame.sliced(4 + qsizetype(length));
    if (padding.size() > blockSize - 1 || std::any_of(padding.begin(), padding.end(), [](char c) { return c != 0; }))
        failContent("remplissage");
    return std::string_view(frame.data() + 4, length);
}

SyncDocument readPlaintext(QByteArrayView plaintext, const Header& header, const std::optional<QString>& fileName)
{
    const std::string_view json = unframe(plaintext);
    SyncDocument document;
    try {
        document = SyncDocument::parse(json);
    } catch (const DecodeError&) {
        failContent("JSON");
    }
    if (document.format != SyncDocument::formatName)
        fail(Kind::notASyncFile);
    if (document.version > 1)
        throw SyncFileError::newerFormat(document.version);
    if (document.device.id != hexString(header.deviceID) || document.counter != header.counter
        || document.written != header.writtenAt)
        failContent("en-tête");
    if (fileName) {
        const std::optional<QString> named = deviceID(*fileName);
        if (named && *named != document.device.id)
            failContent("nom du fichier");
    }
    if (document.seen.size() > size_t(maximumSeen))
        failContent("seen");
    for (const auto& [id, count] : document.seen)
        if (!isLowerHex(id, 32) || count >= counterLimit)
            failContent("seen");
    for (const SyncItem& item : document.items)
        checkItem(item, document);
    return document;
}

QByteArray encode(const SyncDocument& document, const SyncKeyMaterial& key, const std::optional<QByteArray>& nonce)
{
    if (!SyncCrypto::isReady())
        fail(Kind::unavailable);
    const std::optional<QByteArray> deviceBytes = bytesFromHex(document.device.id);
    if (!deviceBytes || deviceBytes->size() != 16)
        failContent("appareil");

    // Items by type, then id; the sort is stable, each text is normalised once, and it orders
    // pointers, not copies of the items.
    struct Keyed {
        QString type, id;
        const SyncItem* item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(document.items.size());
    for (const SyncItem& item : document.items)
        keyed.push_back({SyncText::normalized(item.type), SyncText::normalized(item.id), &item});
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (const int byType = SyncText::compareNormalized(a.type, b.type))
            return byType < 0;
        return SyncText::compareNormalized(a.id, b.id) < 0;
    });
    std::vector<const SyncItem*> order;
    order.reserve(keyed.size());
    for (const Keyed& k : keyed)
        order.push_back(k.item);

    // The file is built in one buffer: header, length field, JSON, padding and tag, the frame sealed
    // where it lies. The plaintext never exists anywhere else, and the buffer is wiped however
    // sealing ends (the writer wipes what it leaves behind when the buffer grows).
    QByteArray buffer;
    Wiped wipeBuffer{buffer};
    JSONTextWriter writer(buffer, JSONTextWriter::Growth::wiping);
    writer.reserve(64 * 1024);
    buffer.resize(headerSize + 4);
    document.write(writer, order);
    const qsizetype jsonSize = buffer.size() - (headerSize + 4);
    // Past the ceiling no file is made (a JSON text too long for the 4-byte length field is far
    // beyond it).
    const qsizetype frameSize = frameSizeFor(size_t(jsonSize));
    if (headerSize + frameSize + SyncCrypto::tagSize > maximumFileSize)
        fail(Kind::tooLarge);
    writer.reserve(size_t(headerSize + frameSize + SyncCrypto::tagSize));
    const qsizetype used = buffer.size();
    buffer.resize(headerSize + frameSize + SyncCrypto::tagSize);
    std::fill(buffer.begin() + used, buffer.end(), '\0');

    Header header;
    header.keyID = key.keyID();
    header.deviceID = *deviceBytes;
    header.counter = document.counter;
    header.writtenAt = document.written;
    header.nonce = nonce ? *nonce : SyncCrypto::randomBytes(SyncCrypto::nonceSize);
    const QByteArray headerBytes = header.bytes();
    std::copy(headerBytes.begin(), headerBytes.end(), buffer.begin());
    qToBigEndian(quint32(jsonSize), buffer.data() + headerSize);
    SyncCrypto::encryptInPlace(buffer.data() + headerSize, frameSize, key.encryptionKey(), header.nonce, headerBytes);
    wipeBuffer.sealed = true;
    return buffer;
}

Decoded decode(QByteArrayView file, const SyncKeyMaterial& key, const std::optional<QString>& fileName)
{
    if (!SyncCrypto::isReady())
        fail(Kind::unavailable);
    Header header = parseHeader(file);
    if (header.keyID != key.keyID())
        fail(Kind::otherKey);
    QByteArray plaintext;
    try {
        plaintext = SyncCrypto::decrypt(file.sliced(headerSize), key.encryptionKey(), header.nonce,
                                        file.first(headerSize));
    } catch (const SyncCrypto::CryptoError&) {
        fail(Kind::damaged);
    }
    const Wiped wipePlaintext{plaintext};
    SyncDocument document = readPlaintext(plaintext, header, fileName);
    return Decoded{std::move(header), std::move(document)};
}

std::optional<QString> deviceID(const QString& fileName)
{
    static const QString suffix = QStringLiteral(".kolsync");
    if (!fileName.endsWith(suffix))
        return std::nullopt;
    const QString stem = fileName.chopped(suffix.size());
    if (!isLowerHex(stem, 32))
        return std::nullopt;
    return stem;
}

} // namespace SyncFileCodec

} // namespace kol
