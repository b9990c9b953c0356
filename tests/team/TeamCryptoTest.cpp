// Team cryptography against the independent vectors, and its refusals: weak agreements, bad key
// maps, envelopes opened by the wrong member or for the wrong folder, bad lengths and parameters.
#include "crypto/SyncCrypto.h"
#include "TeamFixtures.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

using namespace kol;
using namespace kol::test;
using Code = TeamCrypto::CryptoErrorCode;

namespace {

QByteArray key(char fill) { return QByteArray(32, fill); }

QByteArray u32(quint32 v)
{
    return QByteArray::fromHex(QByteArray::number(v, 16).rightJustified(8, '0'));
}

} // namespace

TEST(TeamCrypto, PublicKeysMemberIdsAndAgreementMatchThePeer)
{
    const auto crypto = teamFixture("crypto.json");
    for (const auto& fixture : crypto["identities"]) {
        const TeamPublicIdentity person = identityOf(fixture).publicIdentity();
        EXPECT_EQ(person.encryptionKey, fromHex(fixture["encPublic"]));
        EXPECT_EQ(person.signingKey, fromHex(fixture["signPublic"]));
        EXPECT_EQ(person.memberID(), fromHex(fixture["memberID"]));
    }
    const auto& shared = crypto["shared"];
    EXPECT_EQ(TeamCrypto::sharedSecret(fromHex(shared["a"]), fromHex(shared["b"])), fromHex(shared["shared"]));
}

TEST(TeamCrypto, SignaturesHkdfAndRelayAddressesMatchThePeer)
{
    const auto crypto = teamFixture("crypto.json");
    for (const auto& s : crypto["signatures"]) {
        const QByteArray context = QByteArray::fromStdString(s["context"].get<std::string>());
        const QByteArray signature = TeamCrypto::sign(fromHex(s["data"]), context, fromHex(s["seed"]));
        EXPECT_EQ(signature, fromHex(s["signature"]));
    }
    EXPECT_EQ(QByteArray::fromStdString(crypto["signatures"][0]["context"].get<std::string>()), TeamCrypto::fileContext());
    EXPECT_EQ(QByteArray::fromStdString(crypto["signatures"][1]["context"].get<std::string>()), TeamCrypto::entryContext());
    for (const auto& h : crypto["hkdf"]) {
        EXPECT_EQ(TeamCrypto::hkdf(fromHex(h["key"]), fromHex(h["salt"]), QByteArray::fromStdString(h["info"]),
                                   h["length"].get<int>()),
                  fromHex(h["okm"]));
    }
    for (const auto& r : crypto["relay"]) {
        const auto address = TeamCrypto::relayAddress(fromHex(r["secret"]));
        ASSERT_TRUE(address);
        EXPECT_EQ(address->box, fixtureText(r["box"]));
        EXPECT_EQ(address->token, fixtureText(r["token"]));
        EXPECT_EQ(address->box.size(), 32);
        EXPECT_EQ(address->token.size(), 43);
        EXPECT_FALSE(address->token.contains(u'+') || address->token.contains(u'/') || address->token.contains(u'='));
    }
    EXPECT_FALSE(TeamCrypto::relayAddress(QByteArray()));
}

TEST(TeamCrypto, EnvelopeIsByteEqualToThePeersAndOpensOnlyForItsRecipient)
{
    const auto e = teamFixture("crypto.json")["envelope"];
    const TeamCrypto::KeyMap keys = keysOf(teamFixture("crypto.json")["keyMap"]["keys"]);
    const QByteArray folder = fromHex(e["folder"]), member = fromHex(e["member"]), secret = fromHex(e["recipientSecret"]);
    const QByteArray sealed = fromHex(e["sealed"]);
    EXPECT_EQ(TeamCrypto::seal(keys, folder, 2, member, fromHex(e["recipient"]), fromHex(e["ephemeralSecret"])), sealed);
    EXPECT_EQ(TeamCrypto::open(sealed, folder, 2, member, secret), keys);

    // A fresh ephemeral key each time: two envelopes differ, both open.
    const QByteArray a = TeamCrypto::seal(keys, folder, 2, member, fromHex(e["recipient"]));
    const QByteArray b = TeamCrypto::seal(keys, folder, 2, member, fromHex(e["recipient"]));
    EXPECT_NE(a, b);
    EXPECT_EQ(TeamCrypto::open(b, folder, 2, member, secret), keys);

    QByteArray otherFolder = folder;
    otherFolder[0] = char(otherFolder[0] ^ 1);
    QByteArray otherMember = member;
    otherMember[15] = char(otherMember[15] ^ 1);
    QByteArray changed = sealed;
    changed[40] = char(changed[40] ^ 0x80);
    const struct {
        const char* what;
        QByteArray sealed, folder, member, secret;
        qint64 epoch;
    } refused[] = {
        {"another recipient's secret", sealed, folder, member, key(7), 2},
        {"another folder", sealed, otherFolder, member, secret, 2},
        {"another epoch", sealed, folder, member, secret, 3},
        {"another member id", sealed, folder, otherMember, secret, 2},
        {"a changed byte", changed, folder, member, secret, 2},
    };
    for (const auto& c : refused) {
        try {
            TeamCrypto::open(c.sealed, c.folder, c.epoch, c.member, c.secret);
            ADD_FAILURE() << c.what << " opened";
        } catch (const SyncCrypto::CryptoError& error) {
            EXPECT_EQ(error.code(), SyncCrypto::CryptoErrorCode::authenticationFailed) << c.what;
        }
    }
    EXPECT_EQ(cryptoError([&] { TeamCrypto::open(sealed.first(48), folder, 2, member, secret); }), Code::malformed);
    EXPECT_EQ(cryptoError([&] { TeamCrypto::open(sealed, folder, 0x100000000LL, member, secret); }), Code::malformed);
    EXPECT_EQ(cryptoError([&] { TeamCrypto::seal(keys, folder, 0, member, fromHex(e["recipient"])); }), Code::malformed);
}

TEST(TeamCrypto, KeyMapEncodingIsOrderedAndDecodingRefusesEveryBadShape)
{
    EXPECT_EQ(TeamCrypto::encodeKeys({}), QByteArray::fromHex("0000"));
    TeamCrypto::KeyMap two;
    two.emplace(2, key(2));
    two.emplace(1, key(1));
    const QByteArray encoded = TeamCrypto::encodeKeys(two);
    EXPECT_EQ(encoded, QByteArray::fromHex("0002") + u32(1) + key(1) + u32(2) + key(2));
    EXPECT_EQ(TeamCrypto::decodeKeys(encoded), two);
    EXPECT_TRUE(TeamCrypto::decodeKeys(QByteArray::fromHex("0000")).empty());
    EXPECT_EQ(TeamCrypto::decodeKeys(fromHex(teamFixture("crypto.json")["keyMap"]["encoded"])),
              keysOf(teamFixture("crypto.json")["keyMap"]["keys"]));

    const QByteArray one = QByteArray::fromHex("0001") + u32(5) + key(5);
    const QByteArray bad[] = {
        QByteArray(1, '\0'),
        one.chopped(1),
        one + QByteArray(1, '\0'),
        QByteArray::fromHex("0001") + u32(0) + key(5),
        QByteArray::fromHex("0002") + u32(5) + key(5) + u32(5) + key(6),
    };
    for (const QByteArray& data : bad)
        EXPECT_EQ(cryptoError([&] { TeamCrypto::decodeKeys(data); }), Code::malformed) << data.toHex().toStdString();

    TeamCrypto::KeyMap outOfRange;
    outOfRange.emplace(0x100000000LL, key(1));
    EXPECT_EQ(cryptoError([&] { TeamCrypto::encodeKeys(outOfRange); }), Code::malformed);
}

TEST(TeamCrypto, WeakAgreementsAndBadParametersAreRefused)
{
    const QByteArray secret = key(9);
    const QByteArray peer = TeamCrypto::encryptionPublicKey(key(3));
    const struct {
        const char* what;
        std::function<void()> call;
        Code expected;
    } cases[] = {
        {"31-byte public key", [&] { TeamCrypto::sharedSecret(secret, peer.first(31)); }, Code::weakSharedSecret},
        {"small-order public key (all zero)", [&] { TeamCrypto::sharedSecret(secret, QByteArray(32, '\0')); },
         Code::weakSharedSecret},
        {"31-byte secret", [&] { TeamCrypto::sharedSecret(secret.first(31), peer); }, Code::weakSharedSecret},
        {"31-byte X25519 secret", [&] { TeamCrypto::encryptionPublicKey(secret.first(31)); }, Code::invalidKey},
        {"33-byte seed", [&] { TeamCrypto::signingPublicKey(secret + 'x'); }, Code::invalidKey},
        {"31-byte signing seed", [&] { TeamCrypto::sign("data", TeamCrypto::fileContext(), secret.first(31)); },
         Code::invalidKey},
        {"hkdf length 0", [&] { TeamCrypto::hkdf(secret, {}, "info", 0); }, Code::malformed},
        {"hkdf length 8161", [&] { TeamCrypto::hkdf(secret, {}, "info", 8161); }, Code::malformed},
        {"hkdf empty key", [&] { TeamCrypto::hkdf({}, "salt", "info", 32); }, Code::malformed},
        {"argon2id 15-byte salt", [&] { TeamCrypto::argon2id("pw", QByteArray(15, 's'), 1, 8192 * 1024, 32); },
         Code::malformed},
        {"argon2id 17-byte salt", [&] { TeamCrypto::argon2id("pw", QByteArray(17, 's'), 1, 8192 * 1024, 32); },
         Code::malformed},
        {"argon2id length 15", [&] { TeamCrypto::argon2id("pw", QByteArray(16, 's'), 1, 8192 * 1024, 15); },
         Code::malformed},
        {"argon2id empty password", [&] { TeamCrypto::argon2id("", QByteArray(16, 's'), 1, 8192 * 1024, 32); },
         Code::malformed},
        {"argon2id memory refused", [&] { TeamCrypto::argon2id("pw", QByteArray(16, 's'), 1, 1, 32); }, Code::malformed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cryptoError(c.call), c.expected) << c.what;

    EXPECT_FALSE(TeamCrypto::isUsableSharedSecret(QByteArray(32, '\0')));
    EXPECT_FALSE(TeamCrypto::isUsableSharedSecret(QByteArray(31, '\1')));
    EXPECT_TRUE(TeamCrypto::isUsableSharedSecret(QByteArray(31, '\0') + '\1'));
    EXPECT_EQ(TeamCrypto::hkdf(secret, {}, "info", 32).size(), 32);  // an empty salt is allowed
    EXPECT_EQ(TeamCrypto::argon2id("pw", QByteArray(16, 's'), 1, 8192 * 1024, 16).size(), 16);
}

TEST(TeamCrypto, SignaturesAreBoundToTheirContextAndLength)
{
    const QByteArray seed = key(4);
    const QByteArray publicKey = TeamCrypto::signingPublicKey(seed);
    const QByteArray data = "un fichier d'équipe";
    const QByteArray signature = TeamCrypto::sign(data, TeamCrypto::fileContext(), seed);
    EXPECT_TRUE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), publicKey));
    EXPECT_FALSE(TeamCrypto::verify(data, signature, TeamCrypto::entryContext(), publicKey));
    EXPECT_FALSE(TeamCrypto::verify(data + ' ', signature, TeamCrypto::fileContext(), publicKey));
    EXPECT_FALSE(TeamCrypto::verify(data, signature.first(63), TeamCrypto::fileContext(), publicKey));
    EXPECT_FALSE(TeamCrypto::verify(data, signature + 'x', TeamCrypto::fileContext(), publicKey));
    EXPECT_FALSE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), publicKey.first(31)));
    // Small-order points: the identity as the key, or as the signature's R, never verify.
    const QByteArray identityPoint = QByteArray(1, '\x01') + QByteArray(31, '\0');
    EXPECT_FALSE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), identityPoint));
    EXPECT_FALSE(TeamCrypto::verify(data, identityPoint + signature.sliced(32), TeamCrypto::fileContext(), publicKey));
    EXPECT_FALSE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), TeamCrypto::signingPublicKey(key(5))));
}

// A key of small order with R the identity and S = 0 satisfies the bare equation for one message in
// a few (k·A is the identity when k is a multiple of A's order): OpenSSL alone accepts such a
// signature, libsodium and the team format do not. Every small-order encoding, both signs of x.
TEST(TeamCrypto, SmallOrderKeysAreRefusedAsLibsodiumRefusesThem)
{
    const QStringList smallOrder = {
        "0000000000000000000000000000000000000000000000000000000000000000",
        "0100000000000000000000000000000000000000000000000000000000000000",
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    };
    const QByteArray signature = QByteArray::fromHex("01") + QByteArray(31, '\0') + QByteArray(32, '\0');
    // A short message and one of a long file: they are checked by different code.
    for (const qsizetype padding : {qsizetype(0), qsizetype(80 * 1024)}) {
    int forgeriesOpenSSLTakes = 0;
    for (const QString& hex : smallOrder) {
        for (const bool negative : {false, true}) {
            QByteArray point = QByteArray::fromHex(hex.toLatin1());
            if (negative)
                point[31] = char(point[31] | 0x80);
            for (int i = 0; i < 64; ++i) {
                const QByteArray data = "m" + QByteArray::number(i) + QByteArray(padding, 'p');
                const QByteArray signed_ = TeamCrypto::fileContext() + data;
                EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                    reinterpret_cast<const unsigned char*>(point.data()), 32);
                EVP_MD_CTX* context = EVP_MD_CTX_new();
                const bool openssl = key && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1
                    && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), 64,
                           reinterpret_cast<const unsigned char*>(signed_.data()), size_t(signed_.size())) == 1;
                EVP_MD_CTX_free(context);
                EVP_PKEY_free(key);
                forgeriesOpenSSLTakes += openssl ? 1 : 0;
                const bool sodium = crypto_sign_verify_detached(
                    reinterpret_cast<const unsigned char*>(signature.data()),
                    reinterpret_cast<const unsigned char*>(signed_.data()), quint64(signed_.size()),
                    reinterpret_cast<const unsigned char*>(point.data())) == 0;
                EXPECT_FALSE(sodium) << hex.toStdString() << " " << i;
                EXPECT_FALSE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), point))
                    << hex.toStdString() << (negative ? " (x < 0) " : " ") << i << " +" << padding;
            }
        }
    }
    // The forgeries are real: without the small-order rule they would pass.
    EXPECT_GT(forgeriesOpenSSLTakes, 20) << padding;
    }
}

// Short messages and long files are verified by different code: at every length around the point
// where one takes over from the other, a genuine signature passes and a changed byte, another key,
// another context or a changed signature does not.
TEST(TeamCrypto, SignaturesCheckTheSameAtEveryLength)
{
    const QByteArray seed = key(6);
    const QByteArray publicKey = TeamCrypto::signingPublicKey(seed);
    const qsizetype context = TeamCrypto::fileContext().size();
    for (const qsizetype length : {qsizetype(0), qsizetype(1), 64 * 1024 - context - 1, 64 * 1024 - context,
                                   64 * 1024 - context + 1, qsizetype(1024 * 1024)}) {
        QByteArray data(length, '\0');
        for (qsizetype i = 0; i < length; ++i)
            data[i] = char(i * 7 + i / 251);
        const QByteArray signature = TeamCrypto::sign(data, TeamCrypto::fileContext(), seed);
        EXPECT_TRUE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), publicKey)) << length;
        EXPECT_FALSE(TeamCrypto::verify(data, signature, TeamCrypto::entryContext(), publicKey)) << length;
        EXPECT_FALSE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), TeamCrypto::signingPublicKey(key(7))))
            << length;
        QByteArray changedSignature = signature;
        changedSignature[40] = char(changedSignature[40] ^ 0x01);
        EXPECT_FALSE(TeamCrypto::verify(data, changedSignature, TeamCrypto::fileContext(), publicKey)) << length;
        if (length > 0) {
            QByteArray changed = data;
            changed[length - 1] = char(changed[length - 1] ^ 0x20);
            EXPECT_FALSE(TeamCrypto::verify(changed, signature, TeamCrypto::fileContext(), publicKey)) << length;
        }
    }
}

// A genuine signature by an ordinary key is not caught by the small-order rule, and a key whose y
// is p + 2 (not canonical, but of large order) is refused as libsodium refuses it.
TEST(TeamCrypto, OrdinaryKeysPassAndNonCanonicalOnesDoNot)
{
    for (char fill = 1; fill < 40; ++fill) {
        const QByteArray seed = key(fill), data = "d" + QByteArray(1, fill);
        const QByteArray signature = TeamCrypto::sign(data, TeamCrypto::fileContext(), seed);
        EXPECT_TRUE(TeamCrypto::verify(data, signature, TeamCrypto::fileContext(), TeamCrypto::signingPublicKey(seed)));
    }
    const QByteArray nonCanonical =
        QByteArray::fromHex("efffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    const QByteArray signed_ = TeamCrypto::fileContext() + QByteArray("x");
    const QByteArray signature(64, '\0');
    EXPECT_NE(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                  reinterpret_cast<const unsigned char*>(signed_.data()), quint64(signed_.size()),
                  reinterpret_cast<const unsigned char*>(nonCanonical.data())), 0);
    EXPECT_FALSE(TeamCrypto::verify("x", signature, TeamCrypto::fileContext(), nonCanonical));
}

TEST(TeamCrypto, RandomKeysAreFreshAndSha256JoinsItsParts)
{
    const QByteArray a = TeamCrypto::randomKey(), b = TeamCrypto::randomKey();
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
    EXPECT_EQ(TeamCrypto::sha256({"ab", "", "c"}), TeamCrypto::sha256({"abc"}));
    EXPECT_EQ(TeamCrypto::sha256({}).toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
