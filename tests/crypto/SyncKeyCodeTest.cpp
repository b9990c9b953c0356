// Sync key material and the key code people type: derivations and symbols against independent
// vectors, and the forgiving parser's readings and its order of errors.
#include "crypto/SyncCrypto.h"
#include "crypto/SyncKeyCode.h"
#include "crypto/SyncKeyMaterial.h"
#include "peers/SyncVectors.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::fixtureText;
using kol::test::fromHex;
using Code = SyncKeyCode::ParseErrorCode;

namespace {

// Gives the code parse() threw, or nullopt when the text was accepted, so a test can compare
// refusals as plain values. An exception of another type passes through and fails the test.
std::optional<Code> parseError(const QString& text)
{
    try {
        SyncKeyCode::parse(text);
    } catch (const SyncKeyCode::ParseError& error) {
        return error.code();
    }
    return std::nullopt;
}

const nlohmann::json& vectors()
{
    // Read once, on first use, and shared by the tests that follow. Being const, its operator[]
    // cannot add a missing entry, so the indexes and names used here must exist in the fixture.
    static const nlohmann::json json = kol::test::readJsonFixture(QStringLiteral("tests/crypto/fixtures/key-material.json"));
    return json;
}

// The fourth vector, so the fixture needs at least four entries. The tests that edit a code by
// position start from this one, which keeps their failures repeatable.
QByteArray fixedSecret() { return fromHex(vectors()[3]["secret"]); }

} // namespace

TEST(SyncKeyMaterial, MatchesIndependentDerivation)
{
    for (const auto& v : vectors()) {
        const SyncKeyMaterial key(fromHex(v["secret"]));
        EXPECT_EQ(key.secret(), fromHex(v["secret"]));
        EXPECT_EQ(key.encryptionKey(), fromHex(v["encryptionKey"])) << v["name"];
        EXPECT_EQ(key.keyID(), fromHex(v["keyID"])) << v["name"];
        EXPECT_EQ(key.relayBoxID(), fixtureText(v["relayBoxID"])) << v["name"];
        EXPECT_EQ(key.relayToken(), fixtureText(v["relayToken"])) << v["name"];
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key.relayBoxID()).hasMatch());
        // 43 base64url characters hold 258 bits, the unpadded length of 32 bytes.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(key.relayToken()).hasMatch());
        // Two objects built separately from the same secret must compare equal.
        EXPECT_EQ(key, SyncKeyMaterial(fromHex(v["secret"])));
    }
    EXPECT_FALSE(SyncKeyMaterial(fromHex(vectors()[0]["secret"])) == SyncKeyMaterial(fromHex(vectors()[1]["secret"])));
}

TEST(SyncKeyMaterial, SecretMustHave32Bytes)
{
    // Nothing at all, then one byte either side of the required length.
    for (const int size : {0, 31, 33}) {
        try {
            SyncKeyMaterial key{QByteArray(size, 's')};
            // Reached only when the constructor accepted the wrong size.
            ADD_FAILURE() << size;
        } catch (const SyncCrypto::CryptoError& error) {
            EXPECT_EQ(error.code(), SyncCrypto::CryptoErrorCode::invalidLength) << size;
        }
    }
}

TEST(SyncKeyCode, SymbolsMatchBase32AndCheck)
{
    for (const auto& v : vectors()) {
        const QByteArray secret = fromHex(v["secret"]);
        const QString code = SyncKeyCode::compactString(secret);
        EXPECT_EQ(code, fixtureText(v["dataSymbols"]) + fixtureText(v["checkSymbols"])) << v["name"];
        EXPECT_EQ(SyncKeyCode::groups(secret).join(QString()), code);
        // 13 groups for the 52 data symbols and one for the 4 check symbols.
        EXPECT_EQ(SyncKeyCode::groups(secret).size(), 14);
        EXPECT_EQ(SyncKeyCode::groups(secret).last(), fixtureText(v["checkSymbols"]));
        // 52 symbols of 5 bits make 260 bits for a 256-bit secret. Symbol 52 therefore holds the
        // secret's last bit followed by four zero bits: 00000 is 0 and 10000 is G.
        EXPECT_TRUE(code[51] == QLatin1Char('0') || code[51] == QLatin1Char('G')) << code.toStdString();
        EXPECT_EQ(SyncKeyCode::parse(code), secret);
    }
}

TEST(SyncKeyCode, RandomSecretsRoundTrip)
{
    for (int i = 0; i < 200; ++i) {
        const QByteArray secret = SyncCrypto::randomBytes(32);
        const QString code = SyncKeyCode::compactString(secret);
        ASSERT_EQ(code.size(), 56);
        ASSERT_EQ(SyncKeyCode::parse(code), secret) << code.toStdString();
        // Lower case and hyphens together, as a code might be copied by hand.
        ASSERT_EQ(SyncKeyCode::parse(SyncKeyCode::groups(secret).join(QLatin1Char('-')).toLower()), secret);
    }
}

TEST(SyncKeyCode, ForgivingReadings)
{
    const QByteArray secret = fixedSecret();
    const QString code = SyncKeyCode::compactString(secret);
    const QStringList groups = SyncKeyCode::groups(secret);
    // The same code with every 0 and 1 typed as a look-alike letter.
    QString lookAlike = code;
    lookAlike.replace(QLatin1Char('0'), QLatin1Char('o')).replace(QLatin1Char('1'), QLatin1Char('l'));
    QString lookAlikeUpper = code;
    lookAlikeUpper.replace(QLatin1Char('0'), QLatin1Char('O')).replace(QLatin1Char('1'), QLatin1Char('I'));
    // Separators may be mixed and may fall inside a group. Tabs appear only around the whole code:
    // between groups they are refused, as the next test shows.
    const QString readings[] = {
        code.toLower(),
        groups.join(QLatin1Char(' ')),
        groups.join(QLatin1Char('-')),
        groups.join(QLatin1Char('_')),
        groups.join(QStringLiteral("\r\n")),
        groups.join(QStringLiteral("\n")),
        groups.join(QChar(0x2028)),
        QStringLiteral(" \t\n") + code + QStringLiteral("\t \r\n"),
        QStringLiteral("KOLSYNC1:") + code,
        QStringLiteral("kolSync1:") + code.toLower(),
        QStringLiteral("  kolsync1:") + groups.join(QLatin1Char(' ')) + QStringLiteral("\n"),
        code.left(10) + QStringLiteral(" - _ ") + code.mid(10),
        lookAlike,
        lookAlikeUpper,
        lookAlike.toUpper(),
    };
    for (const QString& text : readings)
        EXPECT_EQ(SyncKeyCode::parse(text), secret) << text.toStdString();
}

TEST(SyncKeyCode, ErrorsInTheirOrder)
{
    const QByteArray secret = fixedSecret();
    const QString code = SyncKeyCode::compactString(secret);
    const QStringList groups = SyncKeyCode::groups(secret);
    QString badCheck = code;
    // Picks a symbol that differs from the present one, so the code really changes.
    badCheck[55] = badCheck[55] == QLatin1Char('Z') ? QLatin1Char('Y') : QLatin1Char('Z');
    QString oddBit = code;
    // Sets the lowest spare bit of symbol 52: 0 (00000) becomes 1 (00001), G (10000) becomes H
    // (10001). The secret's own 256 bits stay the same, yet the text must be refused, or one
    // secret would have several spellings.
    oddBit[51] = oddBit[51] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('H');
    // A bad character wins over a wrong length: 30 symbols and "!" give invalidCharacter. The
    // check is reported only for 56 readable symbols. In the doubled prefix one prefix is taken
    // off, and the colon of the second is what cannot be read, since its letters and digit all
    // pass as symbols.
    const struct {
        const char* what;
        QString text;
        std::optional<Code> error;
    } cases[] = {
        {"tab between groups", groups.join(QLatin1Char('\t')), Code::invalidCharacter},
        {"U inside", code.left(20) + QLatin1Char('U') + code.mid(21), Code::invalidCharacter},
        {"punctuation", code.left(20) + QLatin1Char('.') + code.mid(21), Code::invalidCharacter},
        {"accented letter", code.left(20) + QChar(0x00C9) + code.mid(21), Code::invalidCharacter},
        {"letter with a combining mark", code.left(20) + QStringLiteral("A\u0301") + code.mid(21), Code::invalidCharacter},
        {"55 symbols", code.left(55), Code::wrongLength},
        {"57 symbols", code + QLatin1Char('0'), Code::wrongLength},
        {"empty", QString(), Code::wrongLength},
        {"wrong length and a bad character", code.left(30) + QLatin1Char('!'), Code::invalidCharacter},
        {"symbol 52 with low bits", oddBit, Code::invalidCharacter},
        {"check symbol changed", badCheck, Code::checkMismatch},
        {"doubled prefix", QStringLiteral("KOLSYNC1:KOLSYNC1:") + code, Code::invalidCharacter},
        {"prefix not at the start", code.left(4) + QStringLiteral("KOLSYNC1:") + code.mid(4), Code::invalidCharacter},
        {"prefix alone", QStringLiteral("KOLSYNC1:"), Code::wrongLength},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseError(c.text), c.error) << c.what;
    // Every symbol of the check matters.
    for (int position = 52; position < 56; ++position) {
        for (const QChar other : SyncKeyCode::alphabet()) {
            // The symbol already there would leave the code valid.
            if (other == code[position])
                continue;
            QString changed = code;
            changed[position] = other;
            ASSERT_EQ(parseError(changed), Code::checkMismatch) << position;
        }
    }
}

TEST(SyncKeyCode, DecodeBitsRefusesWhatIsNot256Bits)
{
    // decodeBits takes the data symbols alone, so the 4 check symbols are cut off.
    const QString data = SyncKeyCode::compactString(fixedSecret()).left(52);
    EXPECT_EQ(SyncKeyCode::decodeBits(data), fixedSecret());
    // Refusal here is an empty result, not an exception. 51 symbols carry 255 bits, one too few.
    EXPECT_TRUE(SyncKeyCode::decodeBits(data.left(51)).isEmpty());
    EXPECT_TRUE(SyncKeyCode::decodeBits(data + QLatin1Char('0')).isEmpty());
    // The length is right this time, so only the U can cause the refusal.
    EXPECT_TRUE(SyncKeyCode::decodeBits(data.left(51) + QLatin1Char('U')).isEmpty());
    // 40 bits fill 8 symbols exactly, each 11111, which is Z.
    EXPECT_EQ(SyncKeyCode::encodeBits(QByteArray(5, '\xff'), 8), QStringLiteral("ZZZZZZZZ"));
    // 0x80 splits into 10000, which is G, and 000, which is filled with zeros on the right to
    // 00000.
    EXPECT_EQ(SyncKeyCode::encodeBits(QByteArray(1, '\x80'), 2), QStringLiteral("G0"));
}
