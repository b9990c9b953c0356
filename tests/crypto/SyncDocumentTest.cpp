// JSON values and sync documents: number kinds on reading, equality across kinds, orders and
// normal forms, the writer's text, and the reading rules of items and documents.
#include "crypto/JSONValue.h"
#include "crypto/SyncDocument.h"
#include "model/Errors.h"
#include "peers/SyncVectors.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace kol;
using Kind = JSONValue::Kind;

namespace {

// A refused text becomes an empty optional, so a table can state refusal as a plain boolean. Only
// DecodeError is caught: another exception type escapes and fails the test that called this.
std::optional<JSONValue> tryParse(std::string_view text)
{
    try {
        return JSONValue::parse(text);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

// Parsing and item reading share one try, so an empty result can come from either step. The texts
// in ReadingRules are all well-formed JSON, which pins their refusals on the item rules.
std::optional<SyncItem> tryItem(std::string_view text)
{
    try {
        return SyncItem::read(JSONValue::parse(text));
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

// The item carries the document's own device id and the same counter, 4, as the document. Tests
// below reach for items[0] directly, so the list must keep at least this one item.
SyncDocument sampleDocument()
{
    SyncDocument document;
    document.device = {QStringLiteral("0123456789abcdef0123456789abcdef"), QStringLiteral("Poste"), QStringLiteral("mac"),
                       QStringLiteral("Kolvenmark 1.0")};
    document.counter = 4;
    document.written = 1700000000000;
    document.seen[QStringLiteral("fedcba9876543210fedcba9876543210")] = 2;
    SyncItem item;
    item.id = QStringLiteral("0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f");
    item.type = QStringLiteral("session");
    item.modified = 1;
    item.counter = 4;
    item.device = document.device.id;
    item.data = JSONValue(JSONValue::Object{{"name", "a/b"}, {"port", 22}});
    document.items.push_back(item);
    return document;
}

} // namespace

TEST(JSONValue, ReadingKeepsNumberKinds)
{
    // The kind follows the spelling and the range, not the mathematical value. 9223372036854775807
    // is 2^63 - 1 and stays an integer, one more becomes floating, and 1e3 is floating although it
    // is whole.
    const struct {
        const char* text;
        Kind kind;
    } cases[] = {
        {"3", Kind::integer},
        {"-7", Kind::integer},
        {"0", Kind::integer},
        {"9223372036854775807", Kind::integer},
        {"-9223372036854775808", Kind::integer},
        {"9223372036854775808", Kind::floating},
        {"-9223372036854775809", Kind::floating},
        {"18446744073709551616", Kind::floating},
        {"3.5", Kind::floating},
        {"-0.5", Kind::floating},
        {"1e3", Kind::floating},
        {"\"3\"", Kind::string},
        {"true", Kind::boolean},
        {"false", Kind::boolean},
        {"null", Kind::null},
        {"[]", Kind::array},
        {"{}", Kind::object},
    };
    for (const auto& c : cases) {
        const auto value = tryParse(c.text);
        // Stops here on a refused text, because the next check dereferences the optional.
        ASSERT_TRUE(value) << c.text;
        EXPECT_EQ(value->kind(), c.kind) << c.text;
    }
    EXPECT_EQ(*JSONValue::parse("9223372036854775807").integer(), std::numeric_limits<int64_t>::max());
    // 2^63 is a power of two and so an exact double, which makes a comparison without tolerance
    // valid.
    EXPECT_EQ(*JSONValue::parse("9223372036854775808").floating(), 9223372036854775808.0);
    EXPECT_EQ(*JSONValue::parse("\"a\\/b\\u00e9\"").string(), "a/b\xc3\xa9");
}

TEST(JSONValue, ReadingRefusesWhatCannotBeWrittenBack)
{
    // The two lengths sit on either side of the bound: maxDepth nested arrays must read, and one
    // level more must be refused even though its brackets balance.
    const std::string deep(JSONValue::maxDepth, '['), deeper(JSONValue::maxDepth + 1, '[');
    const std::string closeDeep(JSONValue::maxDepth, ']'), closeDeeper(JSONValue::maxDepth + 1, ']');
    EXPECT_TRUE(tryParse(deep + closeDeep));
    const char* refused[] = {"", "1e400", "-1e400", "[1,]", "{\"a\":1,}", "nan", "\"\\ud800\"", "\"\xff\"", "1 2",
                             "{\"a\" 1}", "'a'"};
    for (const char* text : refused)
        EXPECT_FALSE(tryParse(text)) << text;
    EXPECT_FALSE(tryParse(deeper + closeDeeper));
    // A 64 MiB file is no way around the depth bound.
    EXPECT_FALSE(tryParse(std::string(1 << 20, '[')));
}

TEST(JSONValue, Equality)
{
    const auto v = [](const char* text) { return JSONValue::parse(text); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An integer compared with a double is first converted. 9007199254740993 is 2^53 + 1, has no
    // exact double and rounds to 2^53, so it equals 9007199254740992.0; two integers compare
    // exactly and differ. Equality across kinds is therefore not transitive. Booleans and strings
    // do not convert to numbers at all.
    const struct {
        JSONValue a, b;
        bool equal;
    } cases[] = {
        {v("2"), v("2.0"), true},
        {v("2.0"), v("2"), true},
        {v("2"), v("3"), false},
        {JSONValue(nan), JSONValue(nan), false},
        {JSONValue(0.0), JSONValue(-0.0), true},
        {v("true"), v("1"), false},
        {v("false"), v("0"), false},
        {v("\"3\""), v("3"), false},
        {v("9007199254740993"), v("9007199254740992.0"), true}, // the integer lands on the double
        {v("9007199254740993"), v("9007199254740992"), false},
        {v("{\"a\":1,\"b\":[true,null]}"), v("{\"b\":[true,null],\"a\":1}"), true},
        {v("{\"a\":1}"), v("{\"a\":1,\"b\":2}"), false},
        {v("{\"a\":1}"), v("{\"b\":1}"), false},
        {v("[1,2]"), v("[2,1]"), false},
        {v("[]"), v("{}"), false},
        {v("null"), v("null"), true},
        {v("null"), v("false"), false},
        {JSONValue("\xc3\xa9"), JSONValue("e\xcc\x81"), true},      // é precomposed and decomposed
        {JSONValue("\xc3\xa9"), JSONValue("e"), false},
        {v("{\"\xc3\xa9t\xc3\xa9\":1}"), v("{\"e\xcc\x81te\xcc\x81\":1}"), true}, // keys too
        {v("{\"\xc3\xa9t\xc3\xa9\":1}"), v("{\"e\xcc\x81te\xcc\x81\":2}"), false},
    };
    for (const auto& c : cases) {
        // The text() calls belong to the failure message and run only when the check fails. That
        // matters for the NaN row, whose text() would throw JSONWriteError.
        EXPECT_EQ(c.a == c.b, c.equal) << c.a.text() << " vs " << c.b.text();
        // The swapped comparison puts the integer on the other side in the mixed rows, so a
        // conversion handled for one operand order alone would show here.
        EXPECT_EQ(c.b == c.a, c.equal) << c.b.text() << " vs " << c.a.text();
    }
}

TEST(JSONValue, WritingIsCompactSortedAndRoundTrips)
{
    const JSONValue value = JSONValue::parse(
        R"({"z":[1,-2,2.5,-0.125,1e100,true,null],"a":"x/y \"q\" \\ \n\t\u0001 é","m":{"b":{},"a":[]},"d":2.0})");
    // A whole double keeps its ".0", which is what lets 2.0 read back as floating instead of
    // integer. Slashes and é are written as they are, while quotes, backslashes and control
    // characters are escaped.
    EXPECT_EQ(value.text(),
              "{\"a\":\"x/y \\\"q\\\" \\\\ \\n\\t\\u0001 \xc3\xa9\",\"d\":2.0,\"m\":{\"a\":[],\"b\":{}},"
              "\"z\":[1,-2,2.5,-0.125,1e+100,true,null]}");
    EXPECT_EQ(JSONValue::parse(value.text()), value);
    // The check by value cannot see a lost number kind, since 2 equals 2.0. Comparing the texts
    // does, because the two are written differently.
    EXPECT_EQ(JSONValue::parse(value.text()).text(), value.text());
    // Keys sort by code point: "Z" < "a" < "é" < "😀" (a supplementary character after U+FFFD).
    const JSONValue keys(JSONValue::Object{{"\xf0\x9f\x98\x80", 1}, {"\xef\xbf\xbd", 2}, {"a", 3}, {"Z", 4}});
    // Sorting by UTF-16 units would give another order: the emoji starts with the surrogate D83D,
    // which is below FFFD, and would come before U+FFFD instead of last.
    EXPECT_EQ(keys.text(), "{\"Z\":4,\"a\":3,\"\xef\xbf\xbd\":2,\"\xf0\x9f\x98\x80\":1}");
    // The nlohmann bridge keeps kinds and values.
    EXPECT_EQ(JSONValue::fromJson(value.toJson()), value);
    // 2^64 - 1 fits the unsigned integers of nlohmann::json but not int64_t, so the bridge makes
    // it floating, as the parser does with integers past the signed range.
    EXPECT_EQ(JSONValue::fromJson(nlohmann::json::parse("18446744073709551615")).kind(), Kind::floating);
}

TEST(JSONValue, NaNAndInfinityCannotBeWritten)
{
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        // The bad number sits in an array inside an object, so it is found only if writing and
        // converting descend into nested values.
        const JSONValue inside(JSONValue::Object{{"data", JSONValue::Array{1, bad}}});
        EXPECT_THROW(inside.text(), JSONWriteError);
        EXPECT_THROW(inside.toJson(), JSONWriteError);
        SyncDocument document = sampleDocument();
        document.items[0].data = inside;
        EXPECT_THROW(document.text(), JSONWriteError);
    }
}

TEST(SyncItem, ReadingRules)
{
    // The closing brace is left out, so that each row can append further keys before closing the
    // object.
    const std::string head = R"({"id":"i","type":"session","modified":5,"counter":2,"device":"d")";
    // A null "deleted" counts as absent and gives false, but the number 1 is refused. A deleted
    // item loses its data whatever its shape, even a string. A null "data" reads as absent, while
    // a null inside the data object is kept.
    const struct {
        std::string text;
        bool reads;
        bool deleted;
        std::optional<JSONValue> data;
    } cases[] = {
        {head + "}", true, false, std::nullopt},
        {head + R"(,"deleted":null})", true, false, std::nullopt},
        {head + R"(,"deleted":false,"data":{"a":1}})", true, false, JSONValue::parse(R"({"a":1})")},
        {head + R"(,"deleted":true,"data":{"a":1}})", true, true, std::nullopt},
        {head + R"(,"deleted":true,"data":"not even an object"})", true, true, std::nullopt},
        {head + R"(,"data":null})", true, false, std::nullopt},
        {head + R"(,"data":{"a":null}})", true, false, JSONValue::parse(R"({"a":null})")},
        {head + R"(,"data":[1,"x"]})", true, false, JSONValue::parse(R"([1,"x"])")},
        {head + R"(,"unknown":[1]})", true, false, std::nullopt},
        {head + R"(,"deleted":1})", false, false, std::nullopt},
        {R"({"id":"i","type":"session","modified":5,"counter":2})", false, false, std::nullopt},
        {R"({"id":1,"type":"session","modified":5,"counter":2,"device":"d"})", false, false, std::nullopt},
        {R"({"id":"i","type":"session","modified":"5","counter":2,"device":"d"})", false, false, std::nullopt},
        {R"({"id":"i","type":"session","modified":5,"counter":-1,"device":"d"})", false, false, std::nullopt},
        {R"({"id":"i","type":"session","modified":5.5,"counter":2,"device":"d"})", false, false, std::nullopt},
        {R"({"id":"i","type":null,"modified":5,"counter":2,"device":"d"})", false, false, std::nullopt},
        {R"(["id"])", false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto item = tryItem(c.text);
        ASSERT_EQ(item.has_value(), c.reads) << c.text;
        // A refused row has no item, so the field checks below do not apply to it.
        if (!item)
            continue;
        EXPECT_EQ(item->deleted, c.deleted) << c.text;
        EXPECT_EQ(item->data, c.data) << c.text;
        EXPECT_EQ(item->modified, 5);
        EXPECT_EQ(item->counter, 2u);
    }
    // Counters are unsigned 64-bit: the top of the range reads (exactly while it is an integer).
    EXPECT_EQ(tryItem(R"({"id":"i","type":"t","modified":5,"counter":9223372036854775807,"device":"d"})")->counter,
              uint64_t(INT64_MAX));
}

TEST(SyncItem, WritingDropsTombstoneData)
{
    SyncItem item = sampleDocument().items[0];
    QByteArray text;
    JSONTextWriter writer(text);
    item.write(writer);
    // The keys come out sorted, and "deleted" is written even when it is false.
    EXPECT_EQ(text.toStdString(), "{\"counter\":4,\"data\":{\"name\":\"a/b\",\"port\":22},\"deleted\":false,"
                    "\"device\":\"0123456789abcdef0123456789abcdef\",\"id\":\"0b7f8a2e-3c41-4d5e-9f60-7a8b9c0d1e2f\","
                    "\"modified\":1,\"type\":\"session\"}");
    EXPECT_EQ(SyncItem::read(JSONValue::parse(text.toStdString())), item);
    EXPECT_EQ(SyncItem::fromJson(item.toJson()), item);

    item.deleted = true;
    // The writer goes on appending to this same byte array, so without clearing it the text would
    // still hold the first item and its "data" key.
    text.clear();
    item.write(writer);
    EXPECT_FALSE(text.contains("\"data\""));
    const SyncItem back = SyncItem::read(JSONValue::parse(text.toStdString()));
    EXPECT_FALSE(back.data);
    EXPECT_FALSE(back == item); // the data present in memory is gone
    // Dropping the data in memory as well makes the two equal, which shows that the data was their
    // sole difference.
    item.data.reset();
    EXPECT_EQ(back, item);
}

TEST(SyncItem, EqualityTellsAbsentFromNull)
{
    // The optional holding a JSON null and the empty optional are two distinct states in memory.
    // Reading maps a null "data" to the empty one, as ReadingRules shows.
    SyncItem a = sampleDocument().items[0];
    SyncItem b = a;
    b.data = JSONValue();
    a.data.reset();
    EXPECT_FALSE(a == b);
    b.data.reset();
    EXPECT_EQ(a, b);
    // The device id contains the letters a to f, so upper case changes it, and the comparison must
    // respect case.
    b.device = a.device.toUpper();
    EXPECT_FALSE(a == b);
}

TEST(SyncDocument, ReadsWhatItWrites)
{
    SyncDocument document = sampleDocument();
    // The second item repeats the first one's id under an unknown type. Parsing must keep both, in
    // the order written.
    document.items.push_back(document.items[0]);
    document.items[1].type = QStringLiteral("not-a-known-type");
    document.items[1].deleted = true;
    // A deleted item is written without its data, so data left here would make the comparison with
    // the parsed document fail.
    document.items[1].data.reset();
    EXPECT_EQ(SyncDocument::parse(document.text()), document);
    // Unknown keys are ignored.
    std::string text = document.text();
    // Position 1 is just after the opening brace, and the trailing comma joins the new key to the
    // existing ones.
    text.insert(1, "\"extra\":{\"x\":[1]},");
    EXPECT_EQ(SyncDocument::parse(text), document);
}

TEST(SyncDocument, RequiredKeys)
{
    const nlohmann::json base = nlohmann::json::parse(sampleDocument().text());
    for (const char* key : {"format", "version", "device", "counter", "written", "seen", "items"}) {
        // Each round starts from a fresh copy of the valid base, so exactly one key is missing at
        // a time.
        nlohmann::json without = base;
        without.erase(key);
        EXPECT_THROW(SyncDocument::parse(without.dump()), DecodeError) << key;
    }
    nlohmann::json emptySeen = base;
    // An empty "seen" object is valid, although leaving the key out is not.
    emptySeen["seen"] = nlohmann::json::object();
    EXPECT_TRUE(SyncDocument::parse(emptySeen.dump()).seen.empty());
    const struct {
        const char* pointer;
        nlohmann::json value;
    } wrong[] = {
        {"/version", "1"},       {"/counter", -1},        {"/written", 1.5},  {"/seen", nlohmann::json::array()},
        {"/items", nlohmann::json::object()}, {"/device/name", 3}, {"/seen/a", "1"}, {"/items/0/id", nullptr},
    };
    for (const auto& w : wrong) {
        nlohmann::json changed = base;
        // Assigning through the pointer replaces an existing value, or adds the member where there
        // is none, as for /seen/a.
        changed[nlohmann::json::json_pointer(w.pointer)] = w.value;
        EXPECT_THROW(SyncDocument::parse(changed.dump()), DecodeError) << w.pointer;
    }
}

TEST(SyncItemType, CopiedOnConflict)
{
    const auto& copied = SyncItemType::copiedOnConflict();
    // Set equality fails on a missing type as well as on an extra one, so a type such as "folder"
    // must stay out.
    EXPECT_EQ(copied, (QSet<QString>{QStringLiteral("session"), QStringLiteral("credential"), QStringLiteral("macro"),
                                     QStringLiteral("tunnel")}));
}
