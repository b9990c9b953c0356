/*
 * Frames and unframes the binary container of team files, along with two inner layouts, the
 * members extension and the journal body. write() checks the fields, lays them out, encrypts the
 * body in place and signs the bytes so far; parse() walks the same offsets back and returns slices
 * without decrypting or verifying. A caller therefore has to verify the signature and open the
 * cipher before relying on the content. The functions keep no state between calls.
 */
#include "team/TeamFileCodec.h"

#include "crypto/SyncCrypto.h"
#include "team/TeamBytes.h"
#include "team/TeamCrypto.h"

namespace kol {

// The base is initialised before the members, so `word` is still intact when its text is chosen
// and is moved only afterwards. newerFormat() and tooLarge() pass no word and get the generic
// text.
TeamFileError::TeamFileError(Kind kind, QString word, int version)
    : Error(word.isEmpty() ? QStringLiteral("team file") : word), kind_(kind), word_(std::move(word)), version_(version)
{
}

TeamFileError TeamFileError::malformed(const QString& word) { return TeamFileError(Kind::malformed, word, 0); }
TeamFileError TeamFileError::newerFormat(int version) { return TeamFileError(Kind::newerFormat, {}, version); }
TeamFileError TeamFileError::tooLarge() { return TeamFileError(Kind::tooLarge, {}, 0); }

namespace TeamFileCodec {

namespace {

using TeamBytes::appendU16;
using TeamBytes::appendU32;
using TeamBytes::u16;
using TeamBytes::u32;

// Half of the digest is kept: 16 bytes give 32 hex digits, so a name is 40 characters long with
// its suffix.
QString nameOf(const QByteArray& digest)
{
    return hexString(QByteArrayView(digest).first(16)) + QStringLiteral(".kolteam");
}

} // namespace

TeamParsedFile parse(QByteArrayView data)
{
    const qint64 length = data.size();
    // Both size limits come before any read, which keeps the fixed offsets below inside the data.
    // The minimum of 160 is 80 + 16 + 64: an empty extension, an empty body with its tag, and the
    // signature.
    if (length > largestFile)
        throw TeamFileError::tooLarge();
    if (length < smallestFile)
        throw TeamFileError::malformed(QStringLiteral("trop court"));
    if (data.first(4) != QByteArrayView(magic, 4))
        throw TeamFileError::malformed(QStringLiteral("magie"));
    const int version = quint8(data[4]);
    if (version == 0)
        throw TeamFileError::malformed(QStringLiteral("version"));
    // A later version is told apart from damage before the other fields are read, as the offsets
    // below hold for version 1 only.
    if (version >= 2)
        throw TeamFileError::newerFormat(version);
    const quint8 kind = quint8(data[6]);
    // Byte 5 must be 1 and byte 7 must be 0, the constants write() puts there; 1 to 6 is the range
    // of TeamFileKind.
    if (quint8(data[5]) != 1 || quint8(data[7]) != 0 || kind < 1 || kind > 6)
        throw TeamFileError::malformed(QStringLiteral("en-tête"));
    const qint64 epoch = u32(data, 24);
    const qint64 mv = u32(data, 28);
    if (epoch == 0 || mv == 0)
        throw TeamFileError::malformed(QStringLiteral("époque"));
    // 64-bit arithmetic: E and C are up to 2^32 - 1 and must not wrap.
    const qint64 e = u32(data, 72);
    // Ensures that the four bytes of C at 76 + E can be read. In a 160-byte file, E = 81 would
    // need 161 bytes and is refused.
    if (e > length || 80 + e > length)
        throw TeamFileError::malformed(QStringLiteral("extension"));
    const qint64 c = u32(data, 76 + e);
    // C includes the 16-byte tag, so it cannot be smaller. The equality rules out trailing bytes:
    // with E = 16 and a 100-byte body, C is 116 and the file must be 80 + 16 + 116 + 64 = 276
    // bytes.
    if (c < 16 || length != 80 + e + c + 64)
        throw TeamFileError::malformed(QStringLiteral("longueurs"));

    // Each slice is copied with toByteArray(), so the result stays valid after the caller's buffer
    // is gone.
    TeamParsedFile file;
    file.kind = kind;
    file.folderID = data.sliced(8, 16).toByteArray();
    file.epoch = epoch;
    file.mv = mv;
    file.author = data.sliced(32, 16).toByteArray();
    file.nonce = data.sliced(48, 24).toByteArray();
    file.ext = data.sliced(76, e).toByteArray();
    file.cipher = data.sliced(80 + e, c).toByteArray();
    file.signature = data.sliced(80 + e + c, 64).toByteArray();
    file.signed_ = data.first(80 + e + c).toByteArray();
    file.aad = data.first(76 + e).toByteArray();
    file.raw = data.toByteArray();
    return file;
}

QString contentName(QByteArrayView data) { return nameOf(TeamCrypto::sha256({data})); }

QString journalName(QByteArrayView folderID, QByteArrayView author, quint32 segment)
{
    // The hash covers a fixed label, both ids and the segment number but no content, which keeps
    // the name stable while the segment grows.
    QByteArray number;
    appendU32(number, segment);
    return nameOf(TeamCrypto::sha256({"kolvenmark-team/v1/journal-name", folderID, author, number}));
}

MembersExtension parseMembersExtension(QByteArrayView data)
{
    // 34 is the 32-byte hash plus the two-byte envelope count, the full length of an extension
    // without envelopes.
    if (data.size() < 34)
        throw TeamFileError::malformed(QStringLiteral("extension"));
    MembersExtension extension;
    extension.previous = data.first(32).toByteArray();
    const int n = u16(data, 32);
    qsizetype at = 34;
    for (int i = 0; i < n; ++i) {
        if (data.size() - at < 18)
            throw TeamFileError::malformed(QStringLiteral("enveloppe"));
        Envelope envelope;
        envelope.member = data.sliced(at, 16).toByteArray();
        const qsizetype sealedLength = u16(data, at + 16);
        at += 18;
        // The 18 bytes just passed are the member id and the sealed length. Checking what remains
        // here keeps the range given to sliced() valid.
        if (data.size() - at < sealedLength)
            throw TeamFileError::malformed(QStringLiteral("enveloppe"));
        envelope.sealed = data.sliced(at, sealedLength).toByteArray();
        at += sealedLength;
        extension.envelopes.append(std::move(envelope));
    }
    // Bytes left over after the announced number of envelopes are an error, not ignored padding.
    if (at != data.size())
        throw TeamFileError::malformed(QStringLiteral("extension"));
    return extension;
}

QByteArray encodeMembersExtension(const MembersExtension& extension)
{
    // The upper limits here and in the loop keep the quint16 casts from truncating: 65,536
    // envelopes would be written as a count of 0.
    if (extension.previous.size() != 32 || extension.envelopes.size() > 0xFFFF)
        throw TeamFileError::malformed(QStringLiteral("extension"));
    QByteArray out = extension.previous;
    appendU16(out, quint16(extension.envelopes.size()));
    for (const Envelope& envelope : extension.envelopes) {
        if (envelope.member.size() != 16 || envelope.sealed.size() > 0xFFFF)
            throw TeamFileError::malformed(QStringLiteral("enveloppe"));
        out += envelope.member;
        appendU16(out, quint16(envelope.sealed.size()));
        out += envelope.sealed;
    }
    return out;
}

QList<JournalEntry> parseJournalBody(QByteArrayView plaintext)
{
    QList<JournalEntry> entries;
    qsizetype at = 0;
    // An empty plaintext gives an empty list. The loop ends normally only when the entries fill
    // the plaintext exactly; a remainder of 1 to 3 bytes cannot hold a length and throws.
    while (at < plaintext.size()) {
        const qsizetype left = plaintext.size() - at;
        if (left < 4)
            throw TeamFileError::malformed(QStringLiteral("journal"));
        const qint64 p = u32(plaintext, at);
        // An entry with p = 10 needs 4 + 10 + 64 = 78 bytes. p is 64-bit, so adding 64 does not
        // wrap for a length near 2^32.
        if (p == 0 || left - 4 < p + 64)
            throw TeamFileError::malformed(QStringLiteral("journal"));
        entries.append({plaintext.sliced(at + 4, p).toByteArray(), plaintext.sliced(at + 4 + p, 64).toByteArray()});
        at += 4 + p + 64;
    }
    return entries;
}

QByteArray encodeJournalBody(const QList<JournalEntry>& entries)
{
    QByteArray out;
    for (const auto& [payload, signature] : entries) {
        // Refuses the empty payload and the odd-sized signature that parseJournalBody() could not
        // read back.
        if (payload.isEmpty() || signature.size() != 64)
            throw TeamFileError::malformed(QStringLiteral("journal"));
        appendU32(out, quint32(payload.size()));
        out += payload;
        out += signature;
    }
    return out;
}

QByteArray write(const Contents& contents, QByteArrayView key, QByteArrayView seed, QByteArrayView nonce)
{
    const auto kind = quint8(contents.kind);
    if (kind < 1 || kind > 6 || contents.folderID.size() != 16 || contents.author.size() != 16
        || (!nonce.isEmpty() && nonce.size() != SyncCrypto::nonceSize))
        throw TeamFileError::malformed(QStringLiteral("en-tête"));
    if (contents.epoch < 1 || contents.epoch > TeamCrypto::maxEpoch || contents.mv < 1
        || contents.mv > TeamCrypto::maxEpoch)
        throw TeamFileError::malformed(QStringLiteral("époque"));
    // Known before sealing: 80 + E + (body + 16) + 64.
    if (80 + contents.ext.size() + contents.body.size() + 16 + 64 > largestFile)
        throw TeamFileError::tooLarge();
    // A nonce from the caller was measured above, so the size check that follows matters for the
    // random one.
    const QByteArray fileNonce = nonce.isEmpty() ? SyncCrypto::randomBytes(SyncCrypto::nonceSize) : nonce.toByteArray();
    if (fileNonce.size() != SyncCrypto::nonceSize)
        throw TeamCrypto::CryptoError(TeamCrypto::CryptoErrorCode::malformed);

    QByteArray file;
    file.reserve(80 + contents.ext.size() + contents.body.size() + 16 + 64);
    file.append(magic, 4);
    file.append(char(1)).append(char(1)).append(char(kind)).append(char(0));
    file += contents.folderID;
    appendU32(file, quint32(contents.epoch));
    appendU32(file, quint32(contents.mv));
    file += contents.author;
    file += fileNonce;
    appendU32(file, quint32(contents.ext.size()));
    file += contents.ext;
    // Taken before the ciphertext length is appended: the associated data must end with the
    // extension, as `aad` does in parse(). The length field is covered by the signature.
    const qsizetype aadSize = file.size();
    appendU32(file, quint32(contents.body.size() + SyncCrypto::tagSize));
    // Sealed where it lies, after the associated data it is bound to: no second copy of a 16 MiB body.
    const qsizetype bodyAt = file.size();
    file += contents.body;
    // The buffer must have room for the tag before encryption, and data() is taken after the
    // resize because growing may move the bytes.
    file.resize(bodyAt + contents.body.size() + SyncCrypto::tagSize);
    SyncCrypto::encryptInPlace(file.data() + bodyAt, contents.body.size(), key, fileNonce,
                               QByteArrayView(file.constData(), aadSize));
    // Signing comes last, over everything up to the end of the ciphertext; a byte changed
    // afterwards would invalidate the signature.
    file += TeamCrypto::sign(file, TeamCrypto::fileContext(), seed);
    return file;
}

} // namespace TeamFileCodec

} // namespace kol
