// The crypto layer: the C functions against published and independent vectors, the checked front
// end's length and readiness rules, and the hexadecimal form of bytes.
#include "crypto/SyncCrypto.h"
#include "crypto/kolvenmark_sodium.h"
#include "peers/SyncVectors.h"

#include <QCryptographicHash>
#include <atomic>
#include <thread>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::fromHex;
using kol::test::readJsonFixture;
using Code = SyncCrypto::CryptoErrorCode;

namespace {

// Runs the call and turns a thrown CryptoError into its code. A call that completes gives nullopt,
// so comparing with nullopt asserts success. Other exception types are not caught here and fail
// the test that made the call.
template <typename F>
std::optional<Code> errorOf(F&& call)
{
    try {
        call();
    } catch (const SyncCrypto::CryptoError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Calls the C function directly because SyncCrypto::hkdf has no salt parameter. A salt of nullopt
// goes down as a null pointer with length 0, while an empty QByteArray goes down as a non-null
// pointer with length 0, so both forms of "no salt" can be exercised.
QByteArray hkdfWithSalt(const QByteArray& ikm, const std::optional<QByteArray>& salt, const QByteArray& info, qsizetype length)
{
    QByteArray out(length, '\0');
    const int status = kol_hkdf_sha256(reinterpret_cast<unsigned char*>(out.data()), uint64_t(length),
                                       reinterpret_cast<const unsigned char*>(ikm.constData()), uint64_t(ikm.size()),
                                       salt ? reinterpret_cast<const unsigned char*>(salt->constData()) : nullptr,
                                       salt ? uint64_t(salt->size()) : 0,
                                       reinterpret_cast<const unsigned char*>(info.constData()), uint64_t(info.size()));
    // A refusal comes back as an empty array rather than the zero-filled buffer, so the callers'
    // comparisons of size or content fail on it.
    if (status != 0)
        return {};
    return out;
}

} // namespace

TEST(SodiumShim, InitTwiceIsReady)
{
    // libsodium's own sodium_init returns 1 when it has already run; this wrapper is expected to
    // report 0 both times, so callers can treat any other value as failure.
    EXPECT_EQ(kol_sodium_init(), 0);
    EXPECT_EQ(kol_sodium_init(), 0);
    EXPECT_TRUE(SyncCrypto::isReady());
}

TEST(SodiumShim, HkdfRfc5869)
{
    const struct {
        QByteArray ikm;
        std::optional<QByteArray> salt;
        QByteArray info;
        int length;
        const char* okm;
    } cases[] = {
        {QByteArray(22, 0x0b), fromHex("000102030405060708090a0b0c"), fromHex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
                 "303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f"),
         fromHex("606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f"
                 "909192939495969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf"),
         fromHex("b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf"
                 "e0e1e2e3e4e5e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"),
         82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
         "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        // Case 3 has no salt: the layer must use hash-length zeros.
        {QByteArray(22, 0x0b), std::nullopt, QByteArray(), 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hkdfWithSalt(c.ikm, c.salt, c.info, c.length).toHex(), QByteArray(c.okm));
        // For the row without a salt this repeats the derivation with a non-null pointer of length
        // 0, which must give the same key material as the null pointer above. Rows that have a
        // salt simply run twice.
        EXPECT_EQ(hkdfWithSalt(c.ikm, c.salt ? c.salt : QByteArray(), c.info, c.length).toHex(), QByteArray(c.okm));
    }
    // The front end is the same function without salt; an all-zero salt gives the same.
    EXPECT_EQ(SyncCrypto::hkdf(QByteArray(22, 0x0b), QString(), 42).toHex(), QByteArray(cases[2].okm));
    // HMAC pads a short key with zero bytes up to its 64-byte block, so 32 zero bytes, an empty
    // salt and a missing salt all lead to the same extraction key.
    EXPECT_EQ(hkdfWithSalt(QByteArray(22, 0x0b), QByteArray(32, '\0'), {}, 42).toHex(), QByteArray(cases[2].okm));
}

TEST(SodiumShim, HkdfMatchesIndependentPeers)
{
    for (const auto& c : readJsonFixture(QStringLiteral("tests/crypto/fixtures/hkdf.json"))) {
        // JSON null stands for a missing salt and becomes nullopt; a string, even an empty one,
        // becomes a salt that is present.
        const std::optional<QByteArray> salt = c["salt"].is_null() ? std::nullopt : std::optional(fromHex(c["salt"]));
        const QByteArray okm = hkdfWithSalt(fromHex(c["ikm"]), salt, fromHex(c["info"]), c["length"].get<int>());
        // Checked before the content, since a refused derivation yields an empty array; the dump
        // identifies the fixture entry.
        ASSERT_EQ(okm.size(), c["length"].get<int>()) << c.dump();
        // An entry holds either the whole output or only its SHA-256. In the second case the hash
        // is compared, which still covers every output byte.
        if (c.contains("okm"))
            EXPECT_EQ(okm, fromHex(c["okm"])) << c.dump();
        else
            EXPECT_EQ(QCryptographicHash::hash(okm, QCryptographicHash::Sha256), fromHex(c["okmSha256"])) << c.dump();
    }
}

TEST(SodiumShim, HkdfRefusesMoreThan255Blocks)
{
    // HKDF-SHA256 can produce at most 255 blocks of 32 bytes, which is 8160, so 8161 is the first
    // length to refuse. The buffer really has that size, so the length passed to the C function
    // matches the memory behind it.
    QByteArray out(8161, 'x');
    EXPECT_EQ(kol_hkdf_sha256(reinterpret_cast<unsigned char*>(out.data()), 8161,
                              reinterpret_cast<const unsigned char*>("key"), 3, nullptr, 0, nullptr, 0),
              -1);
    // The limit itself must still be accepted: 255 full blocks.
    EXPECT_EQ(hkdfWithSalt("key", std::nullopt, "info", 8160).size(), 8160);
}

TEST(SodiumShim, XChaChaDraftVector)
{
    // AEAD_XChaCha20_Poly1305 test vector of the IETF XChaCha draft.
    const QByteArray plaintext("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                               "future, sunscreen would be it.");
    const QByteArray associated = fromHex("50515253c0c1c2c3c4c5c6c7");
    const QByteArray key = fromHex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const QByteArray nonce = fromHex("404142434445464748494a4b4c4d4e4f5051525354555657");
    // The sealed form is the ciphertext followed directly by the 16-byte Poly1305 tag, which is
    // the last piece of this literal.
    const QByteArray sealed = fromHex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
        "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c6"
        "8b13b52e"
        "c0875924c1c7987947deafd8780acf49");
    EXPECT_EQ(SyncCrypto::encrypt(plaintext, key, nonce, associated), sealed);
    EXPECT_EQ(SyncCrypto::decrypt(sealed, key, nonce, associated), plaintext);
}

TEST(SodiumShim, XChaChaMatchesPyNaCl)
{
    for (const auto& c : readJsonFixture(QStringLiteral("tests/crypto/fixtures/xchacha20poly1305.json"))) {
        const QByteArray key = fromHex(c["key"]), nonce = fromHex(c["nonce"]), ad = fromHex(c["associated"]);
        // Sealing and opening are checked separately against the fixture; a round trip alone would
        // also pass if both directions shared the same mistake.
        EXPECT_EQ(SyncCrypto::encrypt(fromHex(c["message"]), key, nonce, ad), fromHex(c["sealed"]));
        EXPECT_EQ(SyncCrypto::decrypt(fromHex(c["sealed"]), key, nonce, ad), fromHex(c["message"]));
    }
}

TEST(SodiumShim, Argon2idMatchesReferenceCommand)
{
    for (const auto& c : readJsonFixture(QStringLiteral("tests/crypto/fixtures/argon2id.json"))) {
        const QByteArray password = fromHex(c["password"]);
        // Unlike the password and the output, the salt is stored as plain text in the fixture, and
        // its characters are used as the salt bytes without hex decoding.
        const QByteArray salt = QByteArray::fromStdString(c["salt"].get<std::string>());
        // The C function receives the salt as a bare pointer with no length, so the size must be
        // confirmed before the call or a shorter salt would be read past its end.
        ASSERT_EQ(salt.size(), 16);
        QByteArray out(32, '\0');
        ASSERT_EQ(kol_argon2id(reinterpret_cast<unsigned char*>(out.data()), 32, password.constData(),
                               uint64_t(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                               c["opsLimit"].get<uint64_t>(), c["memLimit"].get<uint64_t>()),
                  0);
        EXPECT_EQ(out, fromHex(c["output"])) << c.dump();
    }
    // Limits libsodium refuses are a -1, not a crash or a result.
    QByteArray out(32, '\0');
    // Argon2id needs at least one pass, so an operations limit of 0 has to be refused.
    EXPECT_EQ(kol_argon2id(reinterpret_cast<unsigned char*>(out.data()), 32, "x", 1,
                           reinterpret_cast<const unsigned char*>("0123456789abcdef"), 0, 8192),
              -1);
}

TEST(SyncCrypto, SealingRoundTripsAndIsDeterministic)
{
    const QByteArray key(32, 'k'), nonce(24, 'n');
    const QByteArray empty = SyncCrypto::encrypt(QByteArray(), key, nonce, QByteArray());
    // An empty message seals to the tag alone.
    EXPECT_EQ(empty.size(), 16);
    EXPECT_EQ(SyncCrypto::decrypt(empty, key, nonce, QByteArray()), QByteArray());
    const QByteArray sealed = SyncCrypto::encrypt("message", key, nonce, "ad");
    EXPECT_EQ(sealed.size(), 7 + 16);
    // The caller supplies the nonce and nothing random is added, so equal inputs give equal bytes.
    // It follows that a nonce must not be reused with the same key for different messages.
    EXPECT_EQ(SyncCrypto::encrypt("message", key, nonce, "ad"), sealed);
    EXPECT_EQ(SyncCrypto::decrypt(sealed, key, nonce, "ad"), QByteArray("message"));
}

TEST(SyncCrypto, AnyChangeFailsAuthentication)
{
    const QByteArray key(32, 'k'), nonce(24, 'n'), ad("header");
    const QByteArray sealed = SyncCrypto::encrypt("message", key, nonce, ad);
    // Takes its argument by value, so the original stays intact for the other rows, and inverts
    // only the lowest bit of one byte, the smallest possible change.
    const auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = char(bytes[at] ^ 0x01);
        return bytes;
    };
    // Each row alters one input and leaves the others valid. The sealed message is 7 + 16 = 23
    // bytes, so index 0 lies in the ciphertext and index 22 in the tag. The row with 16 zero bytes
    // is just long enough to pass the length check and must fail on the tag instead.
    const struct {
        const char* what;
        QByteArray sealed, nonce, ad;
    } cases[] = {
        {"ciphertext", flipped(sealed, 0), nonce, ad},
        {"tag", flipped(sealed, sealed.size() - 1), nonce, ad},
        {"associated data", sealed, nonce, flipped(ad, 2)},
        {"missing associated data", sealed, nonce, QByteArray()},
        {"nonce", sealed, flipped(nonce, 23), ad},
        {"16 bytes that are no tag", QByteArray(16, '\0'), nonce, ad},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { SyncCrypto::decrypt(c.sealed, key, c.nonce, c.ad); }), Code::authenticationFailed)
            << c.what;
    // Key and input both have acceptable lengths here, so the error must come from authentication
    // and not from the length check.
    EXPECT_EQ(errorOf([&] { SyncCrypto::decrypt(QByteArray(32, 'k'), QByteArray(32, 'x'), nonce, ad); }),
              Code::authenticationFailed);
}

TEST(SyncCrypto, WrongLengthsAreRefusedBeforeSodium)
{
    // Sealed with a valid key and nonce, so in the decrypt calls below the wrong length is the
    // only thing that can be refused.
    const QByteArray key(32, 'k'), nonce(24, 'n'), sealed = SyncCrypto::encrypt("m", key, nonce, {});
    // Empty, one byte short and one byte long around the required 32.
    for (const qsizetype keySize : {0, 31, 33}) {
        EXPECT_EQ(errorOf([&] { SyncCrypto::encrypt("m", QByteArray(keySize, 'k'), nonce, {}); }), Code::invalidLength);
        EXPECT_EQ(errorOf([&] { SyncCrypto::decrypt(sealed, QByteArray(keySize, 'k'), nonce, {}); }), Code::invalidLength);
    }
    // The same three probes around the required 24 bytes of nonce.
    for (const qsizetype nonceSize : {0, 23, 25}) {
        EXPECT_EQ(errorOf([&] { SyncCrypto::encrypt("m", key, QByteArray(nonceSize, 'n'), {}); }), Code::invalidLength);
        EXPECT_EQ(errorOf([&] { SyncCrypto::decrypt(sealed, key, QByteArray(nonceSize, 'n'), {}); }), Code::invalidLength);
    }
    // One byte less than a tag can't be a sealed message, so this is a length error; 16 bytes
    // would get as far as authentication.
    EXPECT_EQ(errorOf([&] { SyncCrypto::decrypt(QByteArray(15, '\0'), key, nonce, {}); }), Code::invalidLength);
}

TEST(SyncCrypto, HkdfLengths)
{
    const struct {
        QByteArray key;
        qsizetype length;
        // nullopt means the derivation must succeed.
        std::optional<Code> error;
    } cases[] = {
        {"secret", 1, std::nullopt},     {"secret", 8160, std::nullopt},       {"secret", 8161, Code::invalidLength},
        {"secret", 0, Code::invalidLength}, {"secret", -1, Code::invalidLength}, {QByteArray(), 32, Code::invalidLength},
    };
    for (const auto& c : cases) {
        // Declared outside the lambda so that the result outlives the call; it stays empty when
        // hkdf throws, which is why the size is checked only for rows without an error.
        QByteArray out;
        EXPECT_EQ(errorOf([&] { out = SyncCrypto::hkdf(c.key, QStringLiteral("info"), c.length); }), c.error)
            << c.length;
        if (!c.error) {
            EXPECT_EQ(out.size(), c.length);
        }
    }
    // An empty info is allowed and differs from another info; the info is taken as UTF-8.
    EXPECT_NE(SyncCrypto::hkdf("secret", QString(), 32), SyncCrypto::hkdf("secret", QStringLiteral("a"), 32));
    // The accented letter is one QString character but two UTF-8 bytes, c3 a9, and those two bytes
    // must be what reaches the C function.
    EXPECT_EQ(SyncCrypto::hkdf("secret", QStringLiteral("é"), 32), hkdfWithSalt("secret", std::nullopt, "\xc3\xa9", 32));
    // A longer output starts with the shorter one (HKDF blocks).
    EXPECT_EQ(SyncCrypto::hkdf("secret", QStringLiteral("x"), 100).first(40), SyncCrypto::hkdf("secret", QStringLiteral("x"), 40));
}

TEST(SyncCrypto, RandomBytes)
{
    // Zero and negative counts give an empty array here, whereas hkdf throws invalidLength for
    // such lengths.
    EXPECT_TRUE(SyncCrypto::randomBytes(0).isEmpty());
    EXPECT_TRUE(SyncCrypto::randomBytes(-5).isEmpty());
    const QByteArray a = SyncCrypto::randomBytes(32), b = SyncCrypto::randomBytes(32);
    EXPECT_EQ(a.size(), 32);
    // Two honest 32-byte draws are equal with a probability of 2^-256, so this doesn't make the
    // test flaky.
    EXPECT_NE(a, b);
    // Would catch a buffer that was allocated with zeros and never filled.
    EXPECT_NE(a, QByteArray(32, '\0'));
}

TEST(Hex, Decoding)
{
    const struct {
        const char* text;
        // nullopt means the text is refused as a whole. Empty text is different: it decodes
        // successfully to zero bytes. Expected values containing a NUL need their explicit length,
        // or the literal would be cut there.
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"", QByteArray()},
        {"00ff", QByteArray("\x00\xff", 2)},
        {"00FF", QByteArray("\x00\xff", 2)},
        {"aB", QByteArray("\xab", 1)},
        {"0123456789abcdefABCDEF", fromHex("0123456789abcdefabcdef")},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {"0g", std::nullopt},
        {"g0", std::nullopt},
        {" 00", std::nullopt},
        {"00 ", std::nullopt},
        {"0x00", std::nullopt},
        {"00-11", std::nullopt},
        {"\xc3\xa9\x30\x30", std::nullopt}, // "é00": four bytes, the first two not digits
        {"é0", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both overloads must agree although they count differently. "é0" is three bytes here, an
        // odd length, but two characters as a QString, so there only the digit check can refuse
        // it. "é00" is the reverse: four bytes here and three characters there.
        EXPECT_EQ(bytesFromHex(QByteArrayView(c.text)), c.bytes) << c.text;
        EXPECT_EQ(bytesFromHex(QString::fromUtf8(c.text)), c.bytes) << c.text;
    }
}

TEST(Hex, EncodingRoundTrips)
{
    EXPECT_EQ(hexString(QByteArray("\x00\xab", 2)), QStringLiteral("00ab"));
    EXPECT_EQ(hexString(QByteArray()), QString());
    // Holds each byte value once, including NUL and those above 0x7f, where a signed char would go
    // wrong if it were used unconverted as a number or index.
    QByteArray every;
    for (int i = 0; i < 256; ++i)
        every += char(i);
    // Qt's own encoder serves as the independent reference, which also fixes the digits as
    // lowercase.
    EXPECT_EQ(hexString(every), QString::fromLatin1(every.toHex()));
    EXPECT_EQ(bytesFromHex(hexString(every)), every);
}

TEST(SyncCrypto, SameResultsFromManyThreadsAtOnce)
{
    const QByteArray key(32, 'k'), nonce(24, 'n'), message(5000, 'm');
    // The reference results are computed on one thread before the others start; afterwards the
    // threads only read them.
    const QByteArray sealed = SyncCrypto::encrypt(message, key, nonce, "ad");
    const QByteArray derived = SyncCrypto::hkdf(key, QStringLiteral("label"), 64);
    // The one thing the threads write, hence atomic. Counting mismatches keeps the assertion
    // itself on the main thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // The conditions short-circuit, so a round adds at most one to the count, however
                // many of its three operations differ.
                if (SyncCrypto::encrypt(message, key, nonce, "ad") != sealed
                    || SyncCrypto::decrypt(sealed, key, nonce, "ad") != message
                    || SyncCrypto::hkdf(key, QStringLiteral("label"), 64) != derived)
                    ++wrong;
            }
        });
    }
    // All threads must be joined before the count is read, and before the locals they captured by
    // reference go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
