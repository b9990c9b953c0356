// Last measures: what one set of statistics records, the file's form, its round trip through the
// one writer, tolerant and strict reading, and pruning.
#include "model/Json.h"
#include "monitoring/LastMeasureStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Whole seconds in UTC, so the date has one exact text in the file comparisons below.
const QDateTime when = QDateTime::fromString(QStringLiteral("2025-03-01T09:15:00Z"), Qt::ISODate);

// A file that cannot be opened reads as empty, so the comparison in the test fails instead of the
// helper.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE leaves only this helper, and the calling test goes on. The old content is cut on
// opening, and the file is closed on return, so a store made afterwards reads the new text.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(LastMeasure, MakeFromStatistics)
{
    // The disk share is 30 used out of 30 + 10, which is 75 percent. The memory share is 512 out
    // of 2048, which is 25 percent.
    const LastMeasure both = LastMeasure::make(LastMeasure::Disk{QStringLiteral("/"), 30, 10}, 512, 2048, when);
    EXPECT_EQ(both.date, when);
    EXPECT_EQ(both.diskMount, QStringLiteral("/"));
    EXPECT_DOUBLE_EQ(*both.diskPercent, 75.0);
    EXPECT_DOUBLE_EQ(*both.memoryPercent, 25.0);

    // A memory total of 0 gives no percentage, which avoids a division by zero.
    const LastMeasure none = LastMeasure::make(std::nullopt, 5, 0, when);
    EXPECT_FALSE(none.diskMount);
    EXPECT_FALSE(none.diskPercent);
    EXPECT_FALSE(none.memoryPercent);

    // A disk with nothing used and nothing free still reads as 0 percent, unlike memory with a
    // total of 0, which has no value.
    EXPECT_EQ(LastMeasure::make(LastMeasure::Disk{QStringLiteral("/x"), 0, 0}, 0, 0, when).diskPercent, 0.0);

    // 200 characters, some of them two code units: the first 120 as the user sees them.
    QString mount;
    // Even positions hold a character of two code units, odd ones a character of one.
    for (int i = 0; i < 200; ++i)
        mount += (i % 2) ? QStringLiteral("é") : QString::fromUtf8("\U0001F4BE");
    const LastMeasure cut = LastMeasure::make(LastMeasure::Disk{mount, 1, 1}, 0, 0, when);
    // 120 characters are 60 of each kind, so 60 * 2 + 60 = 180 code units. Counting 120 code units
    // instead would keep only 80 characters.
    EXPECT_EQ(*cut.diskMount, mount.left(60 * 2 + 60));
}

TEST(LastMeasureStore, FileFormAndRoundTrip)
{
    QTemporaryDir dir;
    // The subfolder does not exist yet, so the first save has to create it.
    const QString path = dir.path() + QStringLiteral("/Kolvenmark/last-measures.json");
    const QUuid a = QUuid::fromString(QStringLiteral("{0000000a-0000-0000-0000-00000000000a}"));
    const QUuid b = QUuid::fromString(QStringLiteral("{0000000b-0000-0000-0000-00000000000b}"));
    {
        // The inner scope ends this store before the file is checked, and the next one has to load
        // everything from the disk.
        LastMeasureStore store(path);
        EXPECT_TRUE(store.measures().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path)) << "loading never writes";
        store.record(b, LastMeasure::make(std::nullopt, 1, 3, when));
        store.record(a, LastMeasure::make(LastMeasure::Disk{QStringLiteral("/var"), 1, 3}, 0, 0, when));
    }
    const QByteArray bytes = readAll(path);
    // b was recorded first, yet a stands first in the file. A value that is absent is left out,
    // not written as null, and a whole percentage keeps its decimal, as in 25.0.
    EXPECT_EQ(bytes.toStdString(),
              "{\"0000000A-0000-0000-0000-00000000000A\":{\"date\":\"2025-03-01T09:15:00Z\",\"diskMount\":\"/var\","
              "\"diskPercent\":25.0},\"0000000B-0000-0000-0000-00000000000B\":{\"date\":\"2025-03-01T09:15:00Z\","
              "\"memoryPercent\":33.33333333333333}}");
    // Masks out the rights of group and others; none of them may be set.
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    LastMeasureStore again(path);
    ASSERT_EQ(again.measures().size(), 2);
    EXPECT_EQ(again.measures().value(b).memoryPercent, 1.0 / 3.0 * 100.0); // full precision back
    EXPECT_EQ(again.measures().value(a).diskMount, QStringLiteral("/var"));
    // Recording twice keeps the second.
    again.record(a, LastMeasure::make(std::nullopt, 9, 10, when.addSecs(60)));
    // Read through a new store, so this checks the file and not what the earlier store holds in
    // memory. 9 out of 10 is 90 percent.
    EXPECT_EQ(LastMeasureStore(path).measures().value(a).memoryPercent, 90.0);
}

TEST(LastMeasureStore, ReadingIsAllOrNothingPerFileButSkipsNamesThatAreNoIdentifier)
{
    struct Case {
        const char* what;
        const char* file;
        int loaded;
    };
    // One bad record empties the whole result, even next to a good one, as in the first row. A
    // name that is no identifier is only skipped, an unknown field is ignored and a lower-case
    // identifier is accepted, so the last row loads one record.
    const Case cases[] = {
        {"one record without date", R"({"0000000A-0000-0000-0000-00000000000A":{"date":"2025-03-01T09:15:00Z"},"0000000B-0000-0000-0000-00000000000B":{"memoryPercent":3}})", 0},
        {"a date in another form", R"({"0000000A-0000-0000-0000-00000000000A":{"date":"1er mars"}})", 0},
        {"a percentage of the wrong type", R"({"0000000A-0000-0000-0000-00000000000A":{"date":"2025-03-01T09:15:00Z","diskPercent":"95"}})", 0},
        {"not an object", R"([1,2])", 0},
        {"not JSON", "{", 0},
        {"a name that is no identifier", R"({"web1":{"date":"2025-03-01T09:15:00Z"},"0000000a-0000-0000-0000-00000000000a":{"date":"2025-03-01T09:15:00Z","extra":1}})", 1},
    };
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/last-measures.json");
    for (const Case& c : cases) {
        writeAll(path, QByteArray(c.file));
        EXPECT_EQ(LastMeasureStore(path).measures().size(), c.loaded) << c.what;
    }
    // The lower-case identifier is written back in upper case at the next save.
    LastMeasureStore store(path);
    // The file still holds the last row of the table. Recording any measure saves the whole set
    // again, which is what rewrites the identifier.
    store.record(QUuid::createUuid(), LastMeasure::make(std::nullopt, 0, 0, when));
    EXPECT_TRUE(readAll(path).contains("0000000A-0000-0000-0000-00000000000A"));
    // A name skipped on reading is not kept, so the next save drops it from the file.
    EXPECT_FALSE(readAll(path).contains("web1"));
}

// Half a disk, from a hand edit, is no disk: the measure then reads the same after a save.
TEST(LastMeasureStore, TheDiskReadsAsAPair)
{
    for (const char* file : {R"({"0000000A-0000-0000-0000-00000000000A":{"date":"2025-03-01T09:15:00Z","diskMount":"/var"}})",
                             R"({"0000000A-0000-0000-0000-00000000000A":{"date":"2025-03-01T09:15:00Z","diskPercent":12}})"}) {
        const QHash<QUuid, LastMeasure> read = LastMeasureStore::decode(QByteArray(file));
        // The record itself stays, because its date is good. Only the lone half of the disk is
        // dropped.
        ASSERT_EQ(read.size(), 1) << file;
        EXPECT_FALSE(read.begin()->diskMount) << file;
        EXPECT_FALSE(read.begin()->diskPercent) << file;
        EXPECT_EQ(LastMeasureStore::decode(LastMeasureStore::encode(read)), read) << file;
    }
}

TEST(LastMeasureStore, PruneWritesOnlyWhenSomethingGoes)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/last-measures.json");
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    LastMeasureStore store(path);
    store.record(a, LastMeasure::make(std::nullopt, 1, 2, when));
    store.record(b, LastMeasure::make(std::nullopt, 1, 2, when));
    int changes = 0;
    // Connected after the two records, so only signals from prune() are counted.
    QObject::connect(&store, &LastMeasureStore::changed, [&] { ++changes; });
    // With the file gone, any write would show by bringing it back.
    QFile::remove(path);
    // The set names the ids to keep. One that the store does not hold changes nothing.
    store.prune({a, b, QUuid::createUuid()});
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(QFileInfo::exists(path)) << "nothing dropped, nothing written";
    // b is dropped, which gives one signal and one write.
    store.prune({a});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(LastMeasureStore(path).measures().keys(), QList<QUuid>{a});
}

TEST(LastMeasureStore, WithoutAPathNothingTouchesTheDisk)
{
    QTemporaryDir dir;
    // The working directory becomes an empty folder, so a file written under a relative name would
    // show up in the listing at the end.
    QDir::setCurrent(dir.path());
    LastMeasureStore store(QString{});
    store.record(QUuid::createUuid(), LastMeasure::make(std::nullopt, 1, 2, when));
    // An empty set keeps nothing. Records still live in memory without a path, so there is one to
    // drop here.
    store.prune({});
    EXPECT_TRUE(store.measures().isEmpty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}
