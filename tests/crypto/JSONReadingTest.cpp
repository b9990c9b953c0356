// The JSON reader against a second reader built on nlohmann::json's parser: the same texts are
// accepted and give the very same trees, through a table of the texts that matter (byte order mark,
// NUL after the value, surrogates, malformed UTF-8, integer limits, depth) and through mutations of
// well-formed documents.
#include "crypto/JSONValue.h"
#include "model/Errors.h"
#include "support/JSONOracle.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace kol;
using kol::test::identical;
using kol::test::oracleParse;

namespace {

std::optional<JSONValue> ours(std::string_view text)
{
    try {
        return JSONValue::parse(text);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
            out += escaped;
        }
    }
    return out;
}

// Empty when both readers agree, else what differs.
std::string disagreement(std::string_view text)
{
    const std::optional<JSONValue> mine = ours(text);
    const std::optional<JSONValue> theirs = oracleParse(text);
    if (mine.has_value() != theirs.has_value())
        return (mine ? "accepted, the oracle refuses: " : "refused, the oracle accepts: ") + printable(text);
    if (mine && !identical(*mine, *theirs))
        return "different trees: " + printable(text);
    return {};
}

std::string nested(int depth, char open, char close, std::string_view inner)
{
    return std::string(size_t(depth), open) + std::string(inner) + std::string(size_t(depth), close);
}

} // namespace

TEST(JSONReading, AgreesWithTheOracleOnTheTextsThatMatter)
{
    using namespace std::string_literals;
    const std::vector<std::string> texts = {
        // Shape and whitespace.
        ""s, " "s, "{}"s, "[]"s, " \t\r\n[ 1 , { \"k\" : [ ] } ]\n"s, "[1,]"s, "{\"a\":1,}"s, "{,}"s, "[,1]"s,
        "{\"a\" 1}"s, "{\"a\":}"s, "{1:2}"s, "[1]x"s, "[1] 2"s, "{\"a\":1,\"a\":[2]}"s, "\"x\""s, "\f1"s,
        // Byte order mark and NUL.
        "\xEF\xBB\xBF{}"s, "\xEF\xBB{}"s, "\xEF{}"s, " \xEF\xBB\xBF{}"s, "\xEF\xBB\xBF"s, "1\0garbage"s,
        "\0"s, "[1,\0]"s, "[1]  \0 ]"s, "\"a\0\""s,
        // Literals.
        "true"s, "tru"s, "truex"s, "nul"s, "null "s, "False"s,
        // Numbers.
        "01"s, "-01"s, "-"s, "-0"s, "-0.0"s, "1."s, ".5"s, "+1"s, "1e"s, "1e+"s, "1E5"s, "1e-400"s, "1e400"s,
        "-1e400"s, "0.1"s, "1.7976931348623157e308"s, "1.7976931348623159e308"s, "4.9e-324"s, "2.5E-3"s,
        "9223372036854775807"s, "9223372036854775808"s, "-9223372036854775808"s, "-9223372036854775809"s,
        "18446744073709551615"s, "18446744073709551616"s, "-18446744073709551616"s,
        "123456789012345678901234567890"s, std::string(309, '9'), std::string(310, '9'), "[1.5e3,-2,0]"s,
        // Escapes and surrogates.
        "\"\\u0000\""s, "\"\\uD83D\\uDE00\""s, "\"\\ud83d\\ude00\""s, "\"\\uD83D\""s, "\"\\uDE00\""s,
        "\"\\uD83Dx\""s, "\"\\uD83D\\u0041\""s, "\"\\uD83D\\n\""s, "\"\\u12\""s, "\"\\u12G4\""s, "\"\\x\""s,
        "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\""s, "\"\\u00e9\\u20AC\""s, "\"\\"s,
        // Raw bytes in strings.
        "\"\x1f\""s, "\"\x7f\""s, "\"\t\""s, "\"\xC3\xA9\""s, "\"\xC0\x80\""s, "\"\xC1\xBF\""s, "\"\xC2\x80\""s,
        "\"\xE0\x9F\xBF\""s, "\"\xE0\xA0\x80\""s, "\"\xED\xA0\x80\""s, "\"\xED\x9F\xBF\""s, "\"\xEF\xBF\xBF\""s,
        "\"\xF0\x8F\xBF\xBF\""s, "\"\xF0\x90\x80\x80\""s, "\"\xF4\x8F\xBF\xBF\""s, "\"\xF4\x90\x80\x80\""s,
        "\"\xF5\x80\x80\x80\""s, "\"\xFF\""s, "\"\x80\""s, "\"\xC3\""s, "\"\xE2\x82\""s, "\"abc"s,
        "{\"cl\xC3\xA9\":\"\xE2\x82\xAC\"}"s,
        // Depth: JSONValue::maxDepth containers, then one more.
        nested(JSONValue::maxDepth, '[', ']', ""), nested(JSONValue::maxDepth + 1, '[', ']', ""),
        nested(JSONValue::maxDepth - 1, '[', ']', "{}"), nested(JSONValue::maxDepth, '[', ']', "{}"),
    };
    for (const std::string& text : texts)
        EXPECT_EQ(disagreement(text), "");

    // A few of them spelled out, so that the two readers cannot be wrong together unnoticed.
    EXPECT_TRUE(ours("\xEF\xBB\xBF[1]"));
    EXPECT_TRUE(ours(std::string("[1]\0x", 5)));
    EXPECT_FALSE(ours("\"\xED\xA0\x80\""));
    EXPECT_FALSE(ours("1e400"));
    EXPECT_FALSE(ours(nested(JSONValue::maxDepth + 1, '[', ']', "")));
    EXPECT_EQ(ours("\"\\uD83D\\uDE00\"")->string()->size(), 4u);
    EXPECT_EQ(*ours("-9223372036854775808")->integer(), INT64_MIN);
    EXPECT_EQ(*ours("9223372036854775808")->floating(), 9223372036854775808.0);
}

TEST(JSONReading, AgreesWithTheOracleWhereverInALongTextAByteThatMattersFalls)
{
    // Long texts are read several bytes at a time: each byte that ends the plain run (an escape, a
    // control character, the edges of UTF-8, a quote) at every offset of a word and of the next.
    using namespace std::string_literals;
    const std::vector<std::string> bytes = {"\\n"s, "\\u0041"s, "\\\\"s, "\\\""s, "\\x"s, "\x1f"s, "\x7f"s, "\0"s,
                                            "\x80"s, "\xC3\xA9"s, "\xC3"s, "\xE2\x82\xAC"s, "\xED\xA0\x80"s,
                                            "\xF0\x9F\x98\x80"s, "\xF4\x90\x80\x80"s, "\xFF"s, "\""s, " "s};
    for (const std::string& byte : bytes)
        for (size_t offset = 0; offset < 20; ++offset) {
            const std::string text = "[\"" + std::string(offset, 'a') + byte + std::string(9, 'b') + "\",-12]";
            EXPECT_EQ(disagreement(text), "");
            EXPECT_EQ(disagreement("{\"" + std::string(offset, 'k') + byte + "\":1}"), "");
        }
    // Integers on both sides of the length the reader takes itself.
    for (const char* number : {"999999999999999999", "1000000000000000000", "-999999999999999999",
                               "-1000000000000000000", "123456789012345678", "0", "-0", "00", "-00"})
        EXPECT_EQ(disagreement(std::string("[") + number + "]"), "") << number;
    EXPECT_EQ(*ours("[999999999999999999]")->array()->front().integer(), 999999999999999999);
}

TEST(JSONReading, AgreesWithTheOracleOnMutatedDocuments)
{
    const std::vector<std::string> seeds = {
        R"({"counter":12,"device":{"app":"Kolvenmark 1.0","id":"0123456789abcdef0123456789abcdef","name":"Poste de L\u00e9a"},"items":[{"counter":3,"data":{"host":"exemple.fr","port":22,"ratio":0.25,"tags":["a","b"],"x":null,"on":true},"deleted":false,"device":"0123456789abcdef0123456789abcdef","id":"00000000-0000-4000-8000-000000000001","modified":1700000000000,"type":"session"}],"seen":{},"version":1,"written":-5e-3})",
        "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\",\"\\uD83D\\uDE00\\t\\\"\",[[[]]],{\"\":{}},-0,1E+2,18446744073709551615]",
    };
    // Bytes a mutation writes: structure, digits, escapes and the edges of UTF-8.
    const std::string alphabet = std::string("{}[]:,\"\\/ \t\n-+.eE0123456789tfnulrabu") + '\0' + "\x7f\x80\xBF\xC2\xC3\xE0\xED\xEF\xF0\xF4\xFF";
    std::mt19937 random(20261217);
    int accepted = 0;
    for (int round = 0; round < 40'000; ++round) {
        std::string text = seeds[size_t(round) % seeds.size()];
        const int edits = 1 + int(random() % 3);
        for (int e = 0; e < edits; ++e) {
            const size_t at = random() % (text.size() + 1);
            const char byte = alphabet[random() % alphabet.size()];
            switch (random() % 3) {
            case 0:
                if (at < text.size())
                    text[at] = byte;
                break;
            case 1:
                text.insert(text.begin() + std::ptrdiff_t(at), byte);
                break;
            default:
                if (at < text.size())
                    text.erase(at, 1);
            }
        }
        const std::string difference = disagreement(text);
        ASSERT_EQ(difference, "") << "round " << round;
        accepted += ours(text).has_value();
    }
    // The mutations reach both sides of the line.
    EXPECT_GT(accepted, 1000);
    EXPECT_LT(accepted, 39'000);
}

TEST(JSONReading, KeysInAnyOrderAllLandAndARepeatedKeyKeepsItsLastValue)
{
    // Members mostly arrive sorted; these do not, and repeat a key that is no longer the last one.
    const struct {
        const char* text;
        const char* expected; // written back, keys sorted
    } cases[] = {
        {R"({"c":1,"b":2,"a":3})", R"({"a":3,"b":2,"c":1})"},
        {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {R"({"a":1,"c":2,"b":3,"a":[4],"c":{"z":0,"y":5,"z":6}})", R"({"a":[4],"b":3,"c":{"y":5,"z":6}})"},
    };
    for (const auto& c : cases) {
        const std::optional<JSONValue> value = ours(c.text);
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(value->text(), c.expected) << c.text;
        EXPECT_EQ(disagreement(c.text), "");
    }
}
