// The merge of item versions: the winner and conflict copies of each case, and that no order of the
// input changes the result; derived ids against Python's hashlib.
#include "peers/SyncVectors.h"
#include "sync/SyncMerge.h"

#include <QRegularExpression>
#include <algorithm>
#include <gtest/gtest.h>
#include <random>

using namespace kol;
using SyncMerge::Conflict;

namespace {

// Feeds hand-made item versions to SyncMerge::merge and checks the winner under each id, the list
// of conflicts and the copies made of losing versions. The builders below make versions that
// differ in one respect at a time, and the expected copies come from SyncMerge::conflictCopy,
// whose content has a test of its own. The cases pin down the ranking: the later time wins, then a
// live version over a deleted one, then the greater device id, then the higher counter. Results
// are compared whole, which lets the tests with reversed and shuffled input catch any dependence
// on order.
const QString deviceHigh = QStringLiteral("ffffffffffffffffffffffffffffffff");
// Device ids rank as text, so this one is below deviceMid and deviceMid is below deviceHigh.
const QString deviceLow = QStringLiteral("00000000000000000000000000000000");
const QString deviceMid = QStringLiteral("88888888888888888888888888888888");
const QString itemA = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000000");
const QString itemB = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000000");

// The device comes before the two numbers here but after them in SyncItem. Time and counter are
// both plain integers, so a swapped pair in a call would still compile.
SyncItem version(const QString& id, const QString& type, const QString& device, int64_t modified, uint64_t counter,
                 std::optional<JSONValue> data, bool deleted = false)
{
    return SyncItem{id, type, modified, counter, device, deleted, std::move(data)};
}

// There is no "id" member, so a copy made from this data changes in its name only.
JSONValue named(const char* name) { return JSONValue(JSONValue::Object{{"name", name}}); }

SyncItem session(const QString& device, int64_t modified, uint64_t counter, const char* name, const QString& id = itemA)
{
    return version(id, QStringLiteral("session"), device, modified, counter, named(name));
}

// A deleted version carries no data; the flag and the missing data go together.
SyncItem tombstone(const QString& device, int64_t modified, uint64_t counter, const QString& id = itemA)
{
    return version(id, QStringLiteral("session"), device, modified, counter, std::nullopt, true);
}

// Works out the copy's id independently of conflictCopy, from item id, device and time joined by
// slashes. The counter is left out, so one losing version leads to the same copy id whatever
// counter it carries.
QString copyIDOf(const SyncItem& loser)
{
    return SyncMerge::derivedID(QStringLiteral("conflict"),
                                loser.id + QLatin1Char('/') + loser.device + QLatin1Char('/') + QString::number(loser.modified));
}

} // namespace

TEST(SyncMerge, Cases)
{
    const SyncItem s100 = session(deviceHigh, 199, 1, "cent"); // one millisecond before s200
    const SyncItem s200 = session(deviceLow, 200, 2, "deux cents");
    // The greater device has the lower counter, 3 against 4, so the case using this pair shows
    // that the device is compared before the counter.
    const SyncItem high = session(deviceHigh, 300, 3, "haut");
    const SyncItem low = session(deviceLow, 300, 4, "bas");
    // Same device and same time, which leaves the counter alone to decide.
    const SyncItem lowCounter = session(deviceMid, 300, 5, "avant");
    const SyncItem highCounter = session(deviceMid, 300, 6, "après");
    // Time and counter are fixed, so among macros only the device ranks the versions.
    const auto macro = [](const QString& device, const char* name) {
        return version(itemA, QStringLiteral("macro"), device, 50, 1, named(name));
    };
    const auto other = [](const QString& type, const QString& device, const char* name) {
        return version(itemA, type, device, 50, 1, named(name));
    };
    // Copies are listed apart from conflicts because a conflict names one copy at most, while
    // several losers of one item can each leave a copy.
    struct Expected {
        SyncItem winner;
        std::vector<Conflict> conflicts;
        std::vector<SyncItem> copies;
    };
    // With three macros at one time, deviceHigh wins with "a", and both "b" and "c" are copied;
    // the single conflict names the copy of "c", the lowest in rank. Equal data from two devices
    // is no conflict. Two data trees under one device, time and counter are one version in two
    // forms, and the form whose JSON text sorts first stands: "copie" ends in a quote, which sorts
    // before the comma of the other. Equal data under two types does conflict.
    const struct {
        const char* what;
        std::vector<SyncItem> input;
        Expected expected;
    } cases[] = {
        {"one version", {s100}, {s100, {}, {}}},
        {"later change wins outright", {s200, s100}, {s200, {}, {}}},
        {"later tombstone wins", {s100, tombstone(deviceLow, 200, 2)}, {tombstone(deviceLow, 200, 2), {}, {}}},
        {"later live beats earlier tombstone", {tombstone(deviceHigh, 100, 1), s200}, {s200, {}, {}}},
        {"change beats deletion at the same time", {tombstone(deviceHigh, 300, 3), low}, {low, {}, {}}},
        {"greater device wins, loser copied", {low, high},
         {high, {{itemA, copyIDOf(low)}}, {SyncMerge::conflictCopy(low)}}},
        {"same data collapses", {low, session(deviceHigh, 300, 9, "bas")}, {session(deviceHigh, 300, 9, "bas"), {}, {}}},
        {"same device: higher counter wins", {highCounter, lowCounter},
         {highCounter, {{itemA, copyIDOf(lowCounter)}}, {SyncMerge::conflictCopy(lowCounter)}}},
        {"two tombstones at one time", {tombstone(deviceLow, 300, 1), tombstone(deviceHigh, 300, 2)},
         {tombstone(deviceHigh, 300, 2), {}, {}}},
        {"three macros: the last copy is named",
         {macro(deviceLow, "c"), macro(deviceHigh, "a"), macro(deviceMid, "b")},
         {macro(deviceHigh, "a"), {{itemA, copyIDOf(macro(deviceLow, "c"))}},
          {SyncMerge::conflictCopy(macro(deviceMid, "b")), SyncMerge::conflictCopy(macro(deviceLow, "c"))}}},
        {"folder: conflict without copy", {other(QStringLiteral("folder"), deviceLow, "x"), other(QStringLiteral("folder"), deviceHigh, "y")},
         {other(QStringLiteral("folder"), deviceHigh, "y"), {{itemA, std::nullopt}}, {}}},
        {"host key: conflict without copy", {other(QStringLiteral("hostkey"), deviceLow, "x"), other(QStringLiteral("hostkey"), deviceHigh, "y")},
         {other(QStringLiteral("hostkey"), deviceHigh, "y"), {{itemA, std::nullopt}}, {}}},
        {"setting: conflict without copy", {other(QStringLiteral("setting"), deviceLow, "x"), other(QStringLiteral("setting"), deviceHigh, "y")},
         {other(QStringLiteral("setting"), deviceHigh, "y"), {{itemA, std::nullopt}}, {}}},
        {"one version in two forms is no conflict", {session(deviceLow, 300, 0, "copie"), session(deviceLow, 300, 0, "copie, autre forme")},
         {session(deviceLow, 300, 0, "copie"), {}, {}}},
        {"a different type is a different version", {other(QStringLiteral("setting"), deviceLow, "x"), other(QStringLiteral("tunnel"), deviceHigh, "x")},
         {other(QStringLiteral("tunnel"), deviceHigh, "x"), {{itemA, std::nullopt}}, {}}},
    };
    for (const auto& c : cases) {
        const SyncMerge::Result result = SyncMerge::merge(c.input);
        ASSERT_TRUE(result.items.count(itemA)) << c.what;
        EXPECT_EQ(result.items.at(itemA), c.expected.winner) << c.what;
        EXPECT_EQ(result.conflicts, c.expected.conflicts) << c.what;
        // The winner plus the expected copies, so a copy too many fails as well: the three macros
        // must give 1 + 2 = 3 items.
        EXPECT_EQ(result.items.size(), 1 + c.expected.copies.size()) << c.what;
        for (const SyncItem& copy : c.expected.copies) {
            ASSERT_TRUE(result.items.count(copy.id)) << c.what;
            EXPECT_EQ(result.items.at(copy.id), copy) << c.what;
        }
        // The whole result must match, conflicts and copies included, not just the winner.
        std::vector<SyncItem> reversed(c.input.rbegin(), c.input.rend());
        EXPECT_EQ(SyncMerge::merge(reversed), result) << c.what;
    }
}

TEST(SyncMerge, ConflictCopyContent)
{
    // Everything but the data is fixed, so the table below varies one thing. The time is negative
    // on purpose, as the derived id has to carry the sign.
    const auto copyData = [](JSONValue data) {
        return SyncMerge::conflictCopy(version(itemA, QStringLiteral("session"), deviceLow, -5, 9, std::move(data))).data;
    };
    // The "id" inside the data differs from the item's own id, to show that the copy replaces it
    // without looking at its old value.
    const SyncItem loser = version(itemA, QStringLiteral("credential"), deviceLow, 1700000000000, 9,
                                   JSONValue(JSONValue::Object{{"name", "Base"}, {"id", "old"}, {"user", "léa"}}));
    const SyncItem copy = SyncMerge::conflictCopy(loser);
    EXPECT_EQ(copy.id, copyIDOf(loser));
    EXPECT_EQ(copy.type, loser.type);
    EXPECT_EQ(copy.modified, loser.modified);
    EXPECT_EQ(copy.device, loser.device);
    // The loser's counter 9 is not carried over. At 0 the copy ranks below the same copy once a
    // device has published it under a counter of its own.
    EXPECT_EQ(copy.counter, 0u);
    EXPECT_FALSE(copy.deleted);
    // Name and id are rewritten, and other members such as the user pass through unchanged.
    EXPECT_EQ(copy.data, JSONValue(JSONValue::Object{{"name", "Base (conflit)"}, {"id", copy.id}, {"user", "léa"}}));

    // A missing, empty or non-text name becomes the bare suffix without a leading space. An "id"
    // is replaced only if it is text, in capitals if it was in capitals, and is not added where
    // there was none. Data that is no object has nowhere to put a name and stays as it is.
    const struct {
        const char* what;
        JSONValue data;
        JSONValue expected;
    } cases[] = {
        {"no name", JSONValue(JSONValue::Object{{"host", "h"}}), JSONValue(JSONValue::Object{{"host", "h"}, {"name", "(conflit)"}})},
        {"empty name", named(""), named("(conflit)")},
        {"name a number", JSONValue(JSONValue::Object{{"name", 3}}), named("(conflit)")},
        {"id in capitals keeps them", JSONValue(JSONValue::Object{{"id", "AAAAAAAA-0000-4000-8000-000000000000"}}),
         JSONValue(JSONValue::Object{{"id", copyIDOf(version(itemA, QStringLiteral("session"), deviceLow, -5, 9, std::nullopt))
                                                .toUpper()
                                                .toStdString()},
                                     {"name", "(conflit)"}})},
        {"id a number", JSONValue(JSONValue::Object{{"id", 7}}), JSONValue(JSONValue::Object{{"id", 7}, {"name", "(conflit)"}})},
        {"not an object", JSONValue(JSONValue::Array{1, 2}), JSONValue(JSONValue::Array{1, 2})},
        {"a text", JSONValue("texte"), JSONValue("texte")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copyData(c.data), c.expected) << c.what;
    // The time goes into the name of the derived id with its sign.
    EXPECT_EQ(SyncMerge::conflictCopy(version(itemA, QStringLiteral("session"), deviceLow, -5, 9, std::nullopt)).id,
              SyncMerge::derivedID(QStringLiteral("conflict"), itemA + QLatin1Char('/') + deviceLow + QStringLiteral("/-5")));
    // No data gives no data: the copy must not invent an object just to hold a name.
    EXPECT_FALSE(SyncMerge::conflictCopy(version(itemA, QStringLiteral("session"), deviceLow, 1, 9, std::nullopt)).data);
}

TEST(SyncMerge, CopiesSettleAgainstWhatTheirIdHas)
{
    const SyncItem high = session(deviceHigh, 300, 3, "haut");
    const SyncItem low = session(deviceLow, 300, 4, "bas");
    const SyncItem copy = SyncMerge::conflictCopy(low);
    // Another device already published the copy, then renamed it later: the later version stays.
    SyncItem renamed = copy;
    // Time 400 against the copy's 300, so the renamed version wins outright and no conflict arises
    // under the copy's id.
    renamed.modified = 400;
    renamed.counter = 8;
    renamed.data = named("renommée");
    SyncMerge::Result result = SyncMerge::merge({high, low, renamed});
    EXPECT_EQ(result.items.at(copy.id), renamed);
    // The conflict on the original item is still reported, with the same copy id, although the
    // copy itself has moved on.
    EXPECT_EQ(result.conflicts, (std::vector<Conflict>{{itemA, copy.id}}));
    // Published as it was made (same time): the version from the input stays, counter and all.
    SyncItem published = copy;
    // Same device, time and data as the fresh copy, but counter 12 against 0. Keeping the
    // published one means that merging again does not replace an item the box already has.
    published.counter = 12;
    result = SyncMerge::merge({published, low, high});
    EXPECT_EQ(result.items.at(copy.id), published);
    // An older version under the copy's id is replaced by the copy.
    SyncItem older = copy;
    // Time 10 loses to 300 although its counter 2 is above the copy's 0, because the time is
    // compared first.
    older.modified = 10;
    older.counter = 2;
    result = SyncMerge::merge({older, low, high});
    EXPECT_EQ(result.items.at(copy.id), copy);
}

TEST(SyncMerge, ConflictsOrderedByItemID)
{
    std::vector<SyncItem> input;
    // Fed in descending order of id, so a list that merely followed the input would fail the
    // checks below.
    for (const QString& id : {itemB, itemA, QStringLiteral("00000000-0000-4000-8000-000000000000")}) {
        input.push_back(session(deviceLow, 5, 1, "x", id));
        input.push_back(session(deviceHigh, 5, 2, "y", id));
    }
    const auto result = SyncMerge::merge(input);
    ASSERT_EQ(result.conflicts.size(), 3u);
    EXPECT_EQ(result.conflicts[0].itemID, QStringLiteral("00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(result.conflicts[1].itemID, itemA);
    EXPECT_EQ(result.conflicts[2].itemID, itemB);
    // Three winners and three copies: sessions leave a copy of each loser.
    EXPECT_EQ(result.items.size(), 6u);
}

TEST(SyncMerge, NoInputOrderChangesTheResult)
{
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 random(20240601);
    const QString devices[] = {deviceHigh, deviceLow, deviceMid, QStringLiteral("0123456789abcdef0123456789abcdef")};
    const QString types[] = {QStringLiteral("session"), QStringLiteral("macro"), QStringLiteral("folder"), QStringLiteral("setting")};
    const char* names[] = {"a", "b", "c"};
    for (int round = 0; round < 60; ++round) {
        std::vector<SyncItem> input;
        // Two different versions under one device, time and counter would count as forms of a
        // single version, an input this test does not mean to make.
        std::map<QString, uint64_t> counters; // a device never writes two versions under one counter
        const int items = 1 + int(random() % 4);
        for (int i = 0; i < items; ++i) {
            // The number is padded to eight digits to keep the shape of an id: item 2 becomes
            // 00000002-0000-4000-8000-000000000000.
            const QString id = QStringLiteral("%1-0000-4000-8000-000000000000").arg(i, 8, 10, QLatin1Char('0'));
            // Chosen once per item, so all versions of an id share a type. Some types leave copies
            // and others only a conflict, and both ways get exercised.
            const QString& type = types[random() % 4];
            const int versions = 1 + int(random() % 6);
            for (int v = 0; v < versions; ++v) {
                const QString& device = devices[random() % 4];
                const int64_t modified = 100 + int64_t(random() % 3); // many equal times
                const bool deleted = random() % 4 == 0;
                // The counter is raised before use and starts at 1, which keeps 0 for fresh
                // copies. Wrapping the data in an optional gives both branches of the choice a
                // common type.
                input.push_back(version(id, type, device, modified, ++counters[device],
                                        deleted ? std::nullopt : std::optional(named(names[random() % 3])), deleted));
            }
        }
        // Some copies come back as items another device published.
        const SyncMerge::Result first = SyncMerge::merge(input);
        for (const Conflict& conflict : first.conflicts) {
            // Folders and settings have conflicts without a copy, so the id has to be checked
            // before it is used.
            if (conflict.copyID && random() % 2 == 0) {
                SyncItem published = first.items.at(*conflict.copyID);
                // A fresh counter from the copy's own device, as if that device had sent the copy
                // out itself.
                published.counter = ++counters[published.device];
                input.push_back(published);
            }
        }
        // Merged again because the published copies have changed the input; the first result no
        // longer applies.
        const SyncMerge::Result expected = SyncMerge::merge(input);
        for (int shuffle = 0; shuffle < 20; ++shuffle) {
            // Each shuffle starts from the previous order, and each result is held against the one
            // from the unshuffled input.
            std::shuffle(input.begin(), input.end(), random);
            ASSERT_EQ(SyncMerge::merge(input), expected) << "round " << round;
        }
    }
}

TEST(SyncMerge, DerivedIDsMatchHashlib)
{
    // Lower-case hexadecimal in groups of 8, 4, 4, 4 and 12, the form ids have as map keys.
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (const auto& v : kol::test::readJsonFixture(QStringLiteral("tests/sync/fixtures/derived-ids.json"))) {
        const QString id = SyncMerge::derivedID(kol::test::fixtureText(v["kind"]), kol::test::fixtureText(v["name"]));
        EXPECT_EQ(id, kol::test::fixtureText(v["id"])) << v.dump();
        EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // Eight different ids also prove that the fixture was read: with an empty list the loop would
    // pass without checking anything.
    EXPECT_EQ(seen.size(), 8);
    EXPECT_NE(SyncMerge::derivedID(QStringLiteral("folder"), QStringLiteral("a")),
              SyncMerge::derivedID(QStringLiteral("folder"), QStringLiteral("b")));
    // The kind goes into the id too, so one name under two kinds gives two items.
    EXPECT_NE(SyncMerge::derivedID(QStringLiteral("folder"), QStringLiteral("a")),
              SyncMerge::derivedID(QStringLiteral("folded"), QStringLiteral("a")));
}

TEST(SyncMerge, OneVersionRepublishedInSeveralFormsSettlesOnTheSameFormInAnyOrder)
{
    // Devices republish one version (one device, one counter, one time) as their stores write it:
    // some copies are the very same tree, others equal but written differently (a text in another
    // normal form, 2 against 2.0). The form that stands must not hang on which copy came first.
    const auto form = [](JSONValue::Object members) {
        // Device, time and counter are the same for each copy, so to the merge they are one
        // version and only the written form can differ.
        return version(itemA, QStringLiteral("session"), deviceMid, 300, 7, JSONValue(std::move(members)));
    };
    const std::vector<SyncItem> copies = {
        form({{"name", "caf\xC3\xA9"}, {"port", 22}}),
        form({{"name", "caf\xC3\xA9"}, {"port", 22}}),
        form({{"name", "cafe\xCC\x81"}, {"port", 22}}),
        form({{"name", "caf\xC3\xA9"}, {"port", 22.0}}),
        form({{"name", "cafe\xCC\x81"}, {"port", 22.0}}),
        form({{"name", "caf\xC3\xA9"}, {"port", 22}}),
    };
    // The form expected to stand is the one with the smallest JSON text, a choice that depends on
    // the set of copies and not on their order.
    std::string smallest;
    for (const SyncItem& copy : copies)
        if (smallest.empty() || copy.data->text() < smallest)
            smallest = copy.data->text();
    // Positions are shuffled rather than the copies, so the list above stays as written for each
    // round.
    std::vector<size_t> order(copies.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::mt19937 random(20261228);
    for (int round = 0; round < 200; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        std::vector<SyncItem> input;
        for (const size_t i : order)
            input.push_back(copies[i]);
        const SyncMerge::Result result = SyncMerge::merge(input);
        ASSERT_EQ(result.items.size(), 1u);
        EXPECT_TRUE(result.conflicts.empty());
        // Compared as text because the trees count as equal to each other; comparing the values
        // would accept any of the forms.
        ASSERT_EQ(result.items.at(itemA).data->text(), smallest) << "round " << round;
    }
}
