// The JSON adapter shared by every stored file, and the text rules of the model.
#include "QtPrinters.h"
#include "model/Json.h"
#include "model/Text.h"

#include <gtest/gtest.h>

using Json = nlohmann::json;
namespace json = kol::json;
namespace Text = kol::Text;
using kol::DecodeError;
using kol::Error;

TEST(JsonAdapter, UuidText)
{
    // Read in small letters and written in capitals: the stored form is upper case whatever was
    // read.
    const QUuid id = QUuid::fromString(QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    EXPECT_EQ(json::uuidText(id), QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true},   {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},
        {"00000000-0000-0000-0000-000000000000", true},   {"{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}", false},
        {"1B4E28BA2FA111D2883F0016D3CCA427", false},       {"1B4E28BA-2FA1-11D2-883F-0016D3CCA42", false},
        {"1B4E28BA-2FA1-11D2-883F-0016D3CCA42G", false},   {" 1B4E28BA-2FA1-11D2-883F-0016D3CCA427", false},
        {"1B4E28BA-2FA1-11D2-883F_0016D3CCA427", false},   {"", false},
    };
    // Both cases of the hex digits are read, but only in the dashed form without braces. The valid
    // ones are also written back, which must give the same text in capitals.
    for (const auto& c : cases) {
        const auto parsed = json::parseUuid(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed && c.valid) {
            EXPECT_EQ(json::uuidText(*parsed), QString::fromLatin1(c.text).toUpper()) << c.text;
        }
    }
}

TEST(JsonAdapter, Dates)
{
    // The 999 milliseconds are cut off, not rounded up to 08:15:01.
    const QDateTime date(QDate(2024, 3, 1), QTime(8, 15, 0, 999), Qt::UTC);
    EXPECT_EQ(json::dateText(date), QStringLiteral("2024-03-01T08:15:00Z"));
    // The same instant shown as 10:15 at two hours ahead of UTC: dates are converted to UTC before
    // they are written, so the offset is lost.
    EXPECT_EQ(json::dateText(date.toOffsetFromUtc(7200)), QStringLiteral("2024-03-01T08:15:00Z"));

    const struct {
        const char* text;
        const char* utc;  // nullptr: refused
    } cases[] = {
        {"2024-03-01T08:15:00Z", "2024-03-01T08:15:00Z"},
        {"2024-03-01T10:15:00+02:00", "2024-03-01T08:15:00Z"},
        {"2024-01-01T00:30:00-01:00", "2024-01-01T01:30:00Z"},
        {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2024-03-01T24:00:00Z", nullptr},
        {"2024-03-01T08:15:00", nullptr},
        {"2024-03-01T08:15:00.5Z", nullptr},
        {"2024-03-01 08:15:00Z", nullptr},
        {"2024-03-01T08:15:00z", nullptr},
        {"2024-03-01T08:15:00+0200", nullptr},
        {"2024-03-01T08:15:00+24:00", nullptr},
        {"+024-03-01T08:15:00Z", nullptr},
        {"", nullptr},
        // The range ends at the years 0001 and 9999 in UTC: an offset must not carry a date past
        // them, or it would be written in a form that cannot be read back.
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"0001-01-01T00:00:00-01:00", "0001-01-01T01:00:00Z"},
        {"0001-01-01T00:00:00+01:00", nullptr},
        {"0001-01-01T00:59:59+01:00", nullptr},
        {"0001-01-01T01:00:00+01:00", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59+01:00", "9999-12-31T22:59:59Z"},
        {"9999-12-31T22:59:59-01:00", "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:00:00-01:00", nullptr},
        {"9999-12-31T23:59:59-01:00", nullptr},
        {"0000-12-31T23:59:59Z", nullptr},
    };
    for (const auto& c : cases) {
        // The range is checked after the offset is applied. "0001-01-01T00:59:59+01:00" falls one
        // second before year 1 in UTC and is refused, while "01:00:00+01:00" lands exactly on its
        // first second. At the other end, "9999-12-31T23:00:00-01:00" would be the first instant
        // of the year 10000.
        const auto parsed = json::parseDate(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.utc != nullptr) << c.text;
        if (parsed && c.utc) {
            EXPECT_EQ(json::dateText(*parsed), QString::fromLatin1(c.utc)) << c.text;
        }
    }
}

TEST(JsonAdapter, IntegersStayExactAndFractionsAreRefused)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so integers must not pass through
    // one: it would come back as 9007199254740992. Values from 2^63 up are refused instead of
    // wrapping to negatives. A number written with a point or an exponent is accepted when it is
    // whole and in range, so "1e3" is 1000 but "1e19" is nothing. Text and booleans are not
    // converted.
    const struct {
        const char* number;
        std::optional<qint64> value;
    } cases[] = {
        {"9007199254740993", 9007199254740993},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"22.0", 22},
        {"1e3", 1000},
        {"-0.0", 0},
        {"22.5", std::nullopt},
        {"1e19", std::nullopt},
        {"-9.3e18", std::nullopt},
        {"\"22\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::exactInt64(Json::parse(c.number)), c.value) << c.number;

    // This looks at how the number is held, not at its value: 22.0 is a double and gives false,
    // although exactInt64 reads it as 22.
    EXPECT_TRUE(json::isInteger(Json::parse("22")));
    EXPECT_FALSE(json::isInteger(Json::parse("22.0")));
    EXPECT_EQ(Json::parse("22.0").dump(), "22.0");  // a double is written as one
}

TEST(JsonAdapter, MembersAndTheirErrors)
{
    const Json object = Json::parse(R"({"n":null,"s":"é","b":true,"i":7,"f":1.5,"list":["a","b"],"o":{}})");
    // An absent member and one that is null both read as empty; a member of the wrong type throws
    // instead.
    EXPECT_FALSE(json::readString(object, "absent"));
    EXPECT_FALSE(json::readString(object, "n"));
    EXPECT_EQ(json::readString(object, "s"), QStringLiteral("é"));
    EXPECT_EQ(json::readBool(object, "b"), true);
    // An integer is accepted where a double is wanted, but the reverse is refused below when there
    // is a fraction.
    EXPECT_EQ(json::readDouble(object, "i"), 7.0);
    EXPECT_EQ(json::readStringList(object, "list"), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // The member is an empty object, so a null pointer has to mean absence and not emptiness.
    EXPECT_NE(json::readObject(object, "o"), nullptr);
    EXPECT_THROW(json::readInt64(object, "f"), DecodeError);
    EXPECT_THROW(json::readBool(object, "i"), DecodeError);
    EXPECT_THROW(json::readString(object, "o"), DecodeError);
    EXPECT_THROW(json::readObject(object, "list"), DecodeError);
    try {
        json::readUInt32(object, "s");
        // Reached only when nothing was thrown; it fails the test and leaves it.
        FAIL();
    } catch (const Error& e) {
        // The message names the member, which is what lets a user find the faulty entry in a
        // stored file.
        EXPECT_EQ(e.message(), QStringLiteral("Donnée illisible : la valeur de « s » n'a pas le type attendu."));
    }
    // Text survives the trip whatever it holds, NUL included.
    const QString odd = QStringLiteral("a\u0000b\u2028c\U0001F600");
    // The text must travel with its length: taken as a C string it would end at the NUL and come
    // back as "a".
    EXPECT_EQ(json::toQString(json::text(odd).get<std::string>()), odd);
}

TEST(TextRules, TrimmingClasses)
{
    // The first function trims blanks only, among them the no-break space, the em space and the
    // ideographic space. The second also takes line breaks: CR, LF, vertical tab, form feed,
    // U+0085, U+2028 and U+2029. Thus "\nx\r\n" is left whole by the first and becomes "x" with
    // the second.
    const struct {
        const char* text;
        const char* whitespace;
        const char* whitespaceAndNewlines;
    } cases[] = {
        {" \tx\t ", "x", "x"},
        {"\u00A0\u2003x\u3000", "x", "x"},
        {"\nx\r\n", "\nx\r\n", "x"},
        {"\u2028x\u2029\u0085", "\u2028x\u2029\u0085", "x"},
        {"\u000Bx\u000C", "\u000Bx\u000C", "x"},
        {"\u200Bx", "\u200Bx", "\u200Bx"},  // a zero-width space is a format character, not a space
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::trimmedWhitespace(QString::fromUtf8(c.text)), QString::fromUtf8(c.whitespace)) << c.text;
        EXPECT_EQ(Text::trimmedWhitespaceAndNewlines(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.whitespaceAndNewlines))
            << c.text;
    }
}

TEST(TextRules, CharactersControlsAndNumbers)
{
    // Counts what a reader sees as characters, not UTF-16 units: the text has four units, but the
    // e and its combining accent count as one.
    EXPECT_EQ(Text::characterCount(QStringLiteral("e\u0301t\u00E9")), 3);
    // The joined emoji takes five units (two pairs and the joiner) and counts once; the
    // exclamation mark is the second character.
    EXPECT_EQ(Text::characterCount(QStringLiteral("\U0001F469\u200D\U0001F4BB!")), 2);
    EXPECT_EQ(Text::characterCount(QString()), 0);
    // The length is in UTF-16 units, so it can be used to cut the string without parting a letter
    // from its accent or CR from LF.
    EXPECT_EQ(Text::firstCharacterLength(QStringLiteral("r\u0301x")), 2);
    EXPECT_EQ(Text::firstCharacterLength(QStringLiteral("\r\nx")), 2);

    EXPECT_TRUE(Text::hasControlCharacter(QStringLiteral("a\u007Fb")));
    // Invisible format characters count as control characters too. The zero-width joiner is one,
    // so the joined emoji counted above as a single character would be flagged here.
    EXPECT_TRUE(Text::hasControlCharacter(QStringLiteral("a\u200Db")));
    // This character lies beyond U+FFFF and takes two units, so the pair has to be read as one
    // code point; the emoji below, also a pair, must not be flagged.
    EXPECT_TRUE(Text::hasControlCharacter(QStringLiteral("tag\U000E0041")));
    EXPECT_FALSE(Text::hasControlCharacter(QStringLiteral("été \U0001F600")));

    // One optional sign, then ASCII digits alone: blanks, a sign without digits and Arabic-Indic
    // digits are refused. Overflow gives nothing and is not clamped. The lowest value needs care,
    // as its digits without the sign are one more than the highest qint64.
    const struct {
        const char* text;
        std::optional<qint64> value;
    } numbers[] = {
        {"8443", 8443}, {"+8443", 8443}, {"-5", -5}, {"007", 7}, {"", {}}, {"+", {}}, {" 1", {}}, {"1 ", {}},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", {}}, {"١٢", {}},
    };
    for (const auto& c : numbers)
        EXPECT_EQ(Text::parseDecimal(QString::fromUtf8(c.text)), c.value) << c.text;
}
