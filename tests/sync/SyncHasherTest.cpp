// Keyed hashes of local sync data against Python's json/hmac/hashlib (tests/peers/sync_hash_vectors.py),
// and the canonical bytes pinned so that a new version never makes every item look changed.
#include "peers/SyncVectors.h"
#include "sync/SyncHasher.h"

#include <QCryptographicHash>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// The fixture is read on the first call and kept in a function-local static, so fixtureItems and
// the tests share one parsed document and may hold references into it.
const nlohmann::json& vectors()
{
    static const nlohmann::json fixture = readJsonFixture(QStringLiteral("tests/sync/fixtures/sync-hashes.json"));
    return fixture;
}

// Takes the first count items in fixture order, and 0 gives an empty vector. The count must not
// exceed the fixture's item array, because operator[] on a const json array does not check its
// index.
std::vector<SyncItem> fixtureItems(size_t count)
{
    std::vector<SyncItem> items;
    for (size_t i = 0; i < count; ++i) {
        const auto& item = vectors()["items"][i];
        // A JSON null leaves the optional empty, so an item without data is not mistaken for one
        // whose data is a null value.
        std::optional<JSONValue> data;
        if (!item["data"].is_null())
            data = JSONValue::fromJson(item["data"]);
        items.push_back(SyncItem{fixtureText(item["id"]), fixtureText(item["type"]), item["modified"].get<int64_t>(),
                                 item["counter"].get<uint64_t>(), fixtureText(item["device"]), item["deleted"].get<bool>(),
                                 std::move(data)});
    }
    return items;
}

} // namespace

TEST(SyncHasher, MatchesPythonHmac)
{
    const auto& trees = vectors()["trees"];
    for (size_t t = 0; t < trees.size(); ++t) {
        const JSONValue tree = JSONValue::fromJson(trees[t]["tree"]);
        SCOPED_TRACE(t);
        EXPECT_EQ(SyncHasher::canonical(tree), fromHex(trees[t]["canonical"]));
        EXPECT_EQ(SyncHasher::legacyHash(tree), fixtureText(trees[t]["legacyHash"]));
    }
    const size_t itemCount = vectors()["items"].size();
    for (const auto& key : vectors()["keys"]) {
        const SyncHasher hasher(fromHex(key["key"]));
        SCOPED_TRACE(key["name"].get<std::string>());
        EXPECT_EQ(hasher.check(), fixtureText(key["check"]));
        for (size_t t = 0; t < trees.size(); ++t)
            EXPECT_EQ(hasher.hash(JSONValue::fromJson(trees[t]["tree"])), fixtureText(key["hashes"][t])) << t;
        // The bound is inclusive because n is a number of items, not an index: with three items it
        // runs 0, 1, 2, 3, and the fixture needs a digest under each of those as text, "0" for the
        // empty list included.
        for (size_t n = 0; n <= itemCount; ++n)
            EXPECT_EQ(hasher.digest(fixtureItems(n)), fixtureText(key["digests"][std::to_string(n)])) << n;
    }
    // The legacy digest takes no key, so it is checked once, outside the loop over keys.
    for (size_t n = 0; n <= itemCount; ++n)
        EXPECT_EQ(SyncHasher::legacyDigest(fixtureItems(n)), fixtureText(vectors()["legacyDigests"][std::to_string(n)]));
}

// Built here rather than read from the fixture: the bytes themselves are the compatibility promise.
TEST(SyncHasher, CanonicalBytesArePinned)
{
    // The members are listed out of order on purpose of the check: the expected bytes are sorted,
    // with "Ωmega" last since its first UTF-8 byte, 0xCE, is above "z". The integer is -(2^53 +
    // 1), which a double cannot hold, so a detour through one would change its last digit.
    const JSONValue tree(JSONValue::Object{
        {"zeta", JSONValue(JSONValue::Array{1, 2.5, -0.125, 3.0, 1e21, 1e-7, nullptr, true})},
        {"Ωmega", "Łódź/été"},
        {"alpha", JSONValue(JSONValue::Object{{"b", JSONValue(JSONValue::Array{})}, {"a", "q\"\\\n\x01"}})},
        {"n", int64_t(-9007199254740993)},
    });
    // The literal is split before "d" because a hex escape swallows every hex digit after it, and
    // \xb3d would be read as one escape.
    EXPECT_EQ(SyncHasher::canonical(tree),
              QByteArray("{\"alpha\":{\"a\":\"q\\\"\\\\\\n\\u0001\",\"b\":[]},\"n\":-9007199254740993,"
                         "\"zeta\":[1,2.5,-0.125,3.0,1e+21,1e-07,null,true],\"\xce\xa9mega\":\"\xc5\x81\xc3\xb3"
                         "d\xc5\xba/\xc3\xa9t\xc3\xa9\"}"));
}

TEST(SyncHasher, UnwritableNumberHashesAsEmptyInput)
{
    const JSONValue bad(JSONValue::Object{{"x", std::nan("")}});
    EXPECT_TRUE(SyncHasher::canonical(bad).isEmpty());
    const SyncHasher hasher(QByteArray(32, '\x01'));
    // The two trees differ in both name and value, yet must hash alike.
    EXPECT_EQ(hasher.hash(bad), hasher.hash(JSONValue(JSONValue::Object{{"y", INFINITY}})));
    EXPECT_EQ(SyncHasher::legacyHash(bad), QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Sha256).toHex()));
}

TEST(SyncHasher, DigestFollowsEverythingButTheCounter)
{
    const SyncHasher hasher(QByteArray(32, '\x02'));
    const std::vector<SyncItem> base = fixtureItems(2);
    const QString reference = hasher.digest(base);
    struct Change {
        const char* what;
        std::function<void(SyncItem&)> apply;
        bool changes;
    };
    // The device case needs a first item whose device is not empty and does not already start with
    // 9, or nothing would change.
    const std::vector<Change> changes = {
        {"counter", [](SyncItem& i) { i.counter += 1; }, false},
        {"modified", [](SyncItem& i) { i.modified += 1; }, true},
        {"device", [](SyncItem& i) { i.device[0] = QLatin1Char('9'); }, true},
        {"deleted", [](SyncItem& i) { i.deleted = !i.deleted; }, true},
        {"data", [](SyncItem& i) { i.data = JSONValue(JSONValue::Object{{"name", "Web2"}}); }, true},
        {"data absent", [](SyncItem& i) { i.data.reset(); }, true},
    };
    for (const auto& change : changes) {
        // Each case starts from a fresh copy, so one change never carries into the next.
        std::vector<SyncItem> items = base;
        change.apply(items[0]);
        EXPECT_EQ(hasher.digest(items) != reference, change.changes) << change.what;
    }
    // A different key names itself differently and hashes differently.
    const SyncHasher other(QByteArray(32, '\x03'));
    EXPECT_NE(other.check(), hasher.check());
    EXPECT_NE(other.digest(base), reference);
}
