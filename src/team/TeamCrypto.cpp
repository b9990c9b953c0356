/*
 * Implements the team sharing primitives on two libraries reached through function tables:
 * libsodium for key agreement, hashing and short verifications, OpenSSL for signing and long
 * verifications. An envelope runs from an ephemeral key through X25519 and HKDF to a cipher key
 * and nonce, then seals the encoded key map; opening repeats the same derivation from the
 * recipient's side and decodes the result. Both sides must therefore build salt, associated data
 * and key map byte for byte alike. No function changes shared state, and a missing library shows
 * up as an error or a refusal at the call that needs it.
 */
#include "team/TeamCrypto.h"

#include "crypto/SodiumLibrary.h"
#include "crypto/SyncCrypto.h"
#include "crypto/kolvenmark_sodium.h"
#include "platform/CryptoLibrary.h"
#include "team/TeamBytes.h"

#include <cstring>
#include <memory>

namespace kol::TeamCrypto {

namespace {

QString codeName(CryptoErrorCode code)
{
    // There is no default case, so a compiler can warn when a new code lacks a name; the return
    // after the switch covers values outside the enumeration.
    switch (code) {
    case CryptoErrorCode::invalidKey: return QStringLiteral("invalidKey");
    case CryptoErrorCode::weakSharedSecret: return QStringLiteral("weakSharedSecret");
    case CryptoErrorCode::malformed: return QStringLiteral("malformed");
    }
    return {};
}

// Both libraries take unsigned char pointers. The overload for a non-const QByteArray goes through
// data(), which detaches, so an output written through it never lands in a buffer shared with
// another copy.
const unsigned char* bytes(QByteArrayView view) { return reinterpret_cast<const unsigned char*>(view.data()); }
unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

void requireReady()
{
    if (!SyncCrypto::isReady())
        throw CryptoError(CryptoErrorCode::malformed);
}

using TeamBytes::appendU32;
using TeamBytes::Wiped;

struct EnvelopeKeys {
    Wiped key;
    QByteArray nonce;
};

// Stretches the agreed secret into 56 bytes: the first 32 are the cipher key, the last 24 the
// nonce. The nonce is never sent, because the other side derives the same one. Both public keys
// form the salt, ephemeral first, which ties the result to this exact pair; swapping them would
// give other keys.
EnvelopeKeys envelopeKeys(QByteArrayView shared, QByteArrayView ephemeralPublic, QByteArrayView recipient)
{
    if (!isUsableSharedSecret(shared))
        throw CryptoError(CryptoErrorCode::weakSharedSecret);
    QByteArray salt;
    salt.append(ephemeralPublic.data(), ephemeralPublic.size());
    salt.append(recipient.data(), recipient.size());
    Wiped okm{hkdf(shared, salt, "kolvenmark-team/v1/envelope", 56)};
    return {Wiped{okm.data.first(32)}, okm.data.sliced(32, 24)};
}

// Builds what the envelope authenticates without encrypting. The fields follow each other without
// lengths, so sealing and opening must pass ids of the same sizes: with 16-byte ids it is 16 + 4 +
// 16 + 32 = 68 bytes.
QByteArray envelopeAssociated(QByteArrayView folderID, qint64 epoch, QByteArrayView memberID,
                              QByteArrayView ephemeralPublic)
{
    // Checked before the cast to 32 bits below: 4294967296 would otherwise wrap to 0 and
    // authenticate a different epoch.
    if (epoch < 1 || epoch > maxEpoch)
        throw CryptoError(CryptoErrorCode::malformed);
    QByteArray ad;
    ad.reserve(folderID.size() + 4 + memberID.size() + ephemeralPublic.size());
    ad.append(folderID.data(), folderID.size());
    appendU32(ad, quint32(epoch));
    ad.append(memberID.data(), memberID.size());
    ad.append(ephemeralPublic.data(), ephemeralPublic.size());
    return ad;
}

// Uses the alphabet that needs no escaping in a URL. Without padding, 32 bytes give 43 characters
// instead of 44.
QString base64Url(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

CryptoError::CryptoError(CryptoErrorCode code) : Error(codeName(code)), code_(code) {}

// Built on first use and kept until exit, so the reference stays valid. Contexts are put before
// the data with no separator, so none may be a prefix of another; otherwise a signature made for
// one purpose could verify for the other.
const QByteArray& fileContext()
{
    static const QByteArray context("kolvenmark-team/v1/file");
    return context;
}

const QByteArray& entryContext()
{
    static const QByteArray context("kolvenmark-team/v1/journal-entry");
    return context;
}

QByteArray randomKey()
{
    QByteArray key = SyncCrypto::randomBytes(keySize);
    // Anything but a full key counts as a failure of the generator, so a short result never goes
    // further as a key.
    if (key.size() != keySize)
        throw CryptoError(CryptoErrorCode::malformed);
    return key;
}

QByteArray encryptionPublicKey(QByteArrayView secret)
{
    const SodiumFunctions* sodium = sodiumLibrary();
    // The libsodium call takes no lengths and reads 32 bytes, so the size must be settled first.
    if (secret.size() != keySize || !sodium)
        throw CryptoError(CryptoErrorCode::invalidKey);
    QByteArray out(keySize, '\0');
    if (sodium->crypto_scalarmult_base(bytes(out), bytes(secret)) != 0)
        throw CryptoError(CryptoErrorCode::invalidKey);
    return out;
}

// libsodium expands the seed into a public key and a 64-byte secret key. Only the public half is
// returned; the other is needed for the call and is held in Wiped.
QByteArray signingPublicKey(QByteArrayView seed)
{
    const SodiumFunctions* sodium = sodiumLibrary();
    if (seed.size() != keySize || !sodium)
        throw CryptoError(CryptoErrorCode::invalidKey);
    QByteArray out(crypto_sign_PUBLICKEYBYTES, '\0');
    Wiped secret{QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    if (sodium->crypto_sign_seed_keypair(bytes(out), bytes(secret.data), bytes(seed)) != 0)
        throw CryptoError(CryptoErrorCode::invalidKey);
    return out;
}

bool isUsableSharedSecret(QByteArrayView shared)
{
    // Without the library no secret is usable.
    const SodiumFunctions* sodium = sodiumLibrary();
    // The order matters: the library pointer is tested before it is used, and the size before the
    // bytes are read.
    return sodium && shared.size() == keySize && !sodium->sodium_is_zero(bytes(shared), size_t(shared.size()));
}

// The agreement is symmetric: the ephemeral secret with the recipient's public key gives the same
// 32 bytes as the recipient's secret with the ephemeral public key. seal uses the first form, open
// the second. Wrong sizes, a missing library and a refused peer key all give the same error.
QByteArray sharedSecret(QByteArrayView secret, QByteArrayView publicKey)
{
    const SodiumFunctions* sodium = sodiumLibrary();
    if (secret.size() != keySize || publicKey.size() != keySize || !sodium)
        throw CryptoError(CryptoErrorCode::weakSharedSecret);
    QByteArray out(keySize, '\0');
    // libsodium refuses an all-zero result (a small-order peer key) itself; the rule is applied again
    // so the check never depends on the library's version.
    if (sodium->crypto_scalarmult(bytes(out), bytes(secret), bytes(publicKey)) != 0 || !isUsableSharedSecret(out)) {
        // The buffer is a plain QByteArray, so it is cleared by hand before the throw.
        // explicit_bzero is used because an ordinary memset before release may be optimized away.
        explicit_bzero(out.data(), size_t(out.size()));
        throw CryptoError(CryptoErrorCode::weakSharedSecret);
    }
    return out;
}

QByteArray hkdf(QByteArrayView key, QByteArrayView salt, QByteArrayView info, qsizetype length)
{
    requireReady();
    // The upper limit is HKDF's own: at most 255 blocks of 32 bytes, hence 8160.
    if (key.isEmpty() || length < 1 || length > SyncCrypto::hkdfMaxLength)
        throw CryptoError(CryptoErrorCode::malformed);
    QByteArray out(length, '\0');
    if (kol_hkdf_sha256(bytes(out), uint64_t(length), bytes(key), uint64_t(key.size()),
                        salt.isEmpty() ? nullptr : bytes(salt), uint64_t(salt.size()), bytes(info),
                        uint64_t(info.size()))
        != 0)
        throw CryptoError(CryptoErrorCode::malformed);
    return out;
}

// The two cost limits are handed down as given. If the layer refuses them or cannot get the
// memory, the caller sees the same malformed error as for a wrong length.
QByteArray argon2id(QByteArrayView password, QByteArrayView salt, uint64_t opsLimit, uint64_t memLimit,
                    qsizetype length)
{
    requireReady();
    if (password.isEmpty() || salt.size() != 16 || length < 16)
        throw CryptoError(CryptoErrorCode::malformed);
    QByteArray out(length, '\0');
    if (kol_argon2id(bytes(out), uint64_t(length), password.data(), uint64_t(password.size()), bytes(salt), opsLimit,
                     memLimit)
        != 0)
        throw CryptoError(CryptoErrorCode::malformed);
    return out;
}

// Hashes the parts as one continuous stream. Boundaries leave no trace: "ab" then "c" gives the
// same digest as "a" then "bc", so callers that need to tell these apart must use fixed sizes or
// add lengths.
QByteArray sha256(std::initializer_list<QByteArrayView> parts)
{
    const SodiumFunctions& sodium = requireSodiumLibrary();
    crypto_hash_sha256_state state;
    sodium.crypto_hash_sha256_init(&state);
    for (const QByteArrayView part : parts)
        sodium.crypto_hash_sha256_update(&state, bytes(part), uint64_t(part.size()));
    QByteArray out(crypto_hash_sha256_BYTES, '\0');
    sodium.crypto_hash_sha256_final(&state, bytes(out));
    return out;
}

// The signed message is context ‖ data, joined once: files reach 16 MiB.
static QByteArray message(QByteArrayView data, QByteArrayView context)
{
    QByteArray joined;
    // Reserving the full size keeps the second append from reallocating and copying what is
    // already there.
    joined.reserve(context.size() + data.size());
    joined.append(context.data(), context.size());
    joined.append(data.data(), data.size());
    return joined;
}

namespace {

// The deleters carry the function table because OpenSSL is called through it; the table must
// outlive the pointers. unique_ptr skips the deleter for null, so a failed creation needs no
// special handling.
struct KeyFree {
    const CryptoFunctions& crypto;
    void operator()(EVP_PKEY* key) const { crypto.EVP_PKEY_free(key); }
};
struct ContextFree {
    const CryptoFunctions& crypto;
    void operator()(EVP_MD_CTX* context) const { crypto.EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

} // namespace

// Ed25519 hashes the whole message with SHA-512, twice to sign and once to verify; OpenSSL's
// SHA-512 runs about twice as fast as libsodium's on whole files, with the same signatures.
// Below some tens of kilobytes the hashing no longer counts and libsodium's verification, without
// OpenSSL's key and context set-up, takes half the time: the sessions, notes and members files of
// a folder are that small, so a refresh checks a thousand of them in half the time.
constexpr qsizetype opensslVerifyFrom = 64 * 1024;
// Ed25519 is a one-shot operation in OpenSSL, with no incremental update, so context and data must
// sit in one buffer. Signatures are deterministic: the same seed and message give the same 64
// bytes.
QByteArray sign(QByteArrayView data, QByteArrayView context, QByteArrayView seed)
{
    if (seed.size() != keySize)
        throw CryptoError(CryptoErrorCode::invalidKey);
    const CryptoFunctions* crypto = cryptoLibrary();
    if (!crypto)
        throw CryptoError(CryptoErrorCode::malformed);
    const Key key(crypto->EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), size_t(seed.size())),
                  KeyFree{*crypto});
    const Context signer(crypto->EVP_MD_CTX_new(), ContextFree{*crypto});
    // The null checks come first so that the initialization never sees a missing key or context.
    // The digest argument stays null, as Ed25519 fixes its own hash.
    if (!key || !signer || crypto->EVP_DigestSignInit(signer.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw CryptoError(CryptoErrorCode::invalidKey);
    const QByteArray signed_ = message(data, context);
    QByteArray signature(signatureSize, '\0');
    // Goes in as the room available and comes back as the bytes written, which is why it is
    // compared again after the call.
    size_t length = size_t(signature.size());
    if (crypto->EVP_DigestSign(signer.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes(signed_),
                       size_t(signed_.size()))
            != 1
        || length != size_t(signatureSize))
        throw CryptoError(CryptoErrorCode::invalidKey);
    return signature;
}

namespace {

bool hasSmallOrder(QByteArrayView point)
{
    // The encodings of the eight points of order 1, 2, 4 and 8, also in their non-canonical forms
    // (y = p and y = p + 1); the top bit (the sign of x) is left out.
    static constexpr unsigned char blocklist[7][32] = {
        {0x00},
        {0x01},
        {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
         0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
        {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
         0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
        {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    };
    // A wrong size is reported as small order because the caller refuses on true.
    if (point.size() != keySize)
        return true;
    const auto* s = bytes(point);
    // The differences of all 32 bytes are OR-ed together, so the result is zero only for a full
    // match. The sign bit is masked in the point alone: a last byte of 0x85 is compared as 0x05,
    // so table entries must keep that bit clear.
    for (const auto& entry : blocklist) {
        unsigned char differs = (s[31] & 0x7f) ^ entry[31];
        for (int i = 0; i < 31; ++i)
            differs |= s[i] ^ entry[i];
        if (differs == 0)
            return true;
    }
    return false;
}

bool isCanonicalPoint(QByteArrayView point)
{
    // y (the low 255 bits) must be below p = 2^255 - 19.
    if (point.size() != keySize)
        return false;
    // The encoding is little-endian, and p is 0xed, thirty bytes of 0xff, then 0x7f. The
    // comparison runs from the top: the first byte below p's settles it as smaller. If all upper
    // bytes match, the lowest decides: 0xec is p - 1 and passes, 0xed is p itself and is refused.
    const auto* s = bytes(point);
    if ((s[31] & 0x7f) != 0x7f)
        return true;
    for (int i = 30; i > 0; --i)
        if (s[i] != 0xff)
            return true;
    return s[0] < 0xed;
}

} // namespace

bool verify(QByteArrayView data, QByteArrayView signature, QByteArrayView context, QByteArrayView signingKey)
{
    // The sizes are settled first because the steps below slice the signature and the libraries
    // read fixed lengths. The first 32 bytes of a signature are R, the last 32 are S.
    if (signature.size() != signatureSize || signingKey.size() != keySize || !SyncCrypto::isReady())
        return false;
    // What libsodium's verification refuses before its equation, so that a signature is good here
    // exactly when it is good for libsodium's peers: a key or R of small order, or a key whose y is
    // not below p. The rest (S below the group order, the equation) is libsodium's for a short
    // message and OpenSSL's, which hashes long files faster, for a long one. A full subgroup check
    // would be twice a scalar multiplication per signature.
    if (hasSmallOrder(signingKey) || hasSmallOrder(signature.first(keySize)) || !isCanonicalPoint(signingKey))
        return false;
    const QByteArray signed_ = message(data, context);
    // The limit counts the context too. With the 23-byte file context, 65,512 bytes of data still
    // go to libsodium and 65,513 go to OpenSSL. Both paths must accept the same signatures, or a
    // file's validity would depend on its length.
    if (signed_.size() < opensslVerifyFrom) {
        const SodiumFunctions* sodium = sodiumLibrary();
        return sodium
            && sodium->crypto_sign_verify_detached(bytes(signature), bytes(signed_), uint64_t(signed_.size()),
                                                   bytes(signingKey))
            == 0;
    }
    const CryptoFunctions* crypto = cryptoLibrary();
    if (!crypto)
        return false;
    const Key key(crypto->EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(signingKey), size_t(signingKey.size())),
                  KeyFree{*crypto});
    const Context verifier(crypto->EVP_MD_CTX_new(), ContextFree{*crypto});
    if (!key || !verifier || crypto->EVP_DigestVerifyInit(verifier.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a good signature. A bad one gives 0 and other errors may be negative, so
    // testing for non-zero would accept failures.
    return crypto->EVP_DigestVerify(verifier.get(), bytes(signature), size_t(signature.size()), bytes(signed_),
                            size_t(signed_.size()))
        == 1;
}

QByteArray encodeKeys(const KeyMap& keys)
{
    // The count has two bytes, so a larger map would be written with a wrapped count.
    if (keys.size() > 0xFFFF)
        throw CryptoError(CryptoErrorCode::malformed);
    QByteArray out;
    out.reserve(2 + qsizetype(keys.size()) * 36);
    // High byte first: 258 entries are written as 1, 2. The total is then 2 + 36 per entry, so two
    // keys take 74 bytes.
    out.append(char(keys.size() >> 8)).append(char(keys.size()));
    for (const auto& [epoch, key] : keys) {  // the map is ordered by epoch
        if (epoch < 1 || epoch > maxEpoch)
            throw CryptoError(CryptoErrorCode::malformed);
        appendU32(out, quint32(epoch));
        // No length is written for the key. Callers must supply exactly 32 bytes, since decodeKeys
        // steps through entries of 36.
        out.append(key);
    }
    return out;
}

KeyMap decodeKeys(QByteArrayView data)
{
    if (data.size() < 2)
        throw CryptoError(CryptoErrorCode::malformed);
    // The bytes go through quint8 so that values from 0x80 up are not sign-extended.
    const qsizetype n = qsizetype(quint8(data[0])) << 8 | quint8(data[1]);
    // The exact match rules out trailing bytes and keeps every slice in the loop within the data.
    // A count of 0 with nothing after it is valid and gives an empty map.
    if (data.size() != 2 + 36 * n)
        throw CryptoError(CryptoErrorCode::malformed);
    KeyMap keys;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype at = 2 + 36 * i;
        const qint64 epoch = TeamBytes::u32(data, at);
        // Only zero and repeats need refusing, as 32 bits cannot exceed the maximum epoch.
        // Ascending order is not required here; the map sorts the entries itself.
        if (epoch == 0 || keys.contains(epoch))
            throw CryptoError(CryptoErrorCode::malformed);
        // Copies the key out, so the map does not depend on the decrypted buffer that open gives
        // up on return.
        keys.emplace(epoch, data.sliced(at + 4, keySize).toByteArray());
    }
    return keys;
}

QByteArray seal(const KeyMap& keys, QByteArrayView folderID, qint64 epoch, QByteArrayView memberID,
                QByteArrayView recipientKey)
{
    Wiped ephemeral{randomKey()};
    return seal(keys, folderID, epoch, memberID, recipientKey, ephemeral.data);
}

// An ephemeral secret must serve for one envelope only: key and nonce both follow from it and the
// recipient's key, so sealing two different maps to one recipient with it would repeat the nonce
// under the same key.
QByteArray seal(const KeyMap& keys, QByteArrayView folderID, qint64 epoch, QByteArrayView memberID,
                QByteArrayView recipientKey, QByteArrayView ephemeralSecret)
{
    const QByteArray ephemeralPublic = encryptionPublicKey(ephemeralSecret);
    Wiped shared{sharedSecret(ephemeralSecret, recipientKey)};
    const EnvelopeKeys derived = envelopeKeys(shared.data, ephemeralPublic, recipientKey);
    const QByteArray ad = envelopeAssociated(folderID, epoch, memberID, ephemeralPublic);
    Wiped plain{encodeKeys(keys)};
    // The ephemeral public key travels in clear in front, because the recipient needs it to derive
    // the key. It is also in the associated data, so changing it makes opening fail.
    return ephemeralPublic + SyncCrypto::encrypt(plain.data, derived.key.data, derived.nonce, ad);
}

KeyMap open(QByteArrayView sealed, QByteArrayView folderID, qint64 epoch, QByteArrayView memberID,
            QByteArrayView encryptionSecret)
{
    // Guarantees that the 32-byte key can be cut off and that at least 17 bytes remain for the
    // box.
    if (sealed.size() <= 48)
        throw CryptoError(CryptoErrorCode::malformed);
    const QByteArrayView ephemeralPublic = sealed.first(keySize);
    const QByteArrayView box = sealed.sliced(keySize);
    // The recipient's public key is part of the salt, so it is recomputed from the secret; it must
    // equal the key that was given to seal.
    const QByteArray ownPublic = encryptionPublicKey(encryptionSecret);
    Wiped shared{sharedSecret(encryptionSecret, ephemeralPublic)};
    const EnvelopeKeys derived = envelopeKeys(shared.data, ephemeralPublic, ownPublic);
    const QByteArray ad = envelopeAssociated(folderID, epoch, memberID, ephemeralPublic);
    Wiped plain{SyncCrypto::decrypt(box, derived.key.data, derived.nonce, ad)};
    return decodeKeys(plain.data);
}

std::optional<RelayAddress> relayAddress(QByteArrayView secret)
{
    return relayAddress(secret, QStringLiteral("kolvenmark-team/v1/relay-id"),
                        QStringLiteral("kolvenmark-team/v1/relay-token"));
}

// Derives both halves of the address from one secret, so everyone who holds it finds the same box
// without exchanging the address. The labels must differ: the id and the token are then
// independent outputs, and knowing the id does not give the token.
std::optional<RelayAddress> relayAddress(QByteArrayView secret, const QString& idLabel, const QString& tokenLabel)
{
    if (secret.isEmpty())
        return std::nullopt;
    try {
        return RelayAddress{hexString(SyncCrypto::hkdf(secret, idLabel, 16)),
                            base64Url(SyncCrypto::hkdf(secret, tokenLabel, 32))};
    } catch (const SyncCrypto::CryptoError&) {
        // SyncCrypto has an error type of its own; it is translated so that callers of this
        // function handle a failed derivation as TeamCrypto's error.
        throw CryptoError(CryptoErrorCode::malformed);
    }
}

} // namespace kol::TeamCrypto
