// Macros and their file: the stored form, the display form of step text, and a store that never
// loses a file it could not read.
#include "platform/Clock.h"
#include "terminal/macros/MacroStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare
// against content that is not empty.
QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT leaves this helper only: the test is marked as failed, but its body carries on
// after the call.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// One step of each kind, so that both forms go through the file.
Macro sample(const QString& name)
{
    Macro m;
    m.name = name;
    m.steps = {MacroStep::makeText(QStringLiteral("uptime\r")), MacroStep::makeSleep(1500)};
    return m;
}

} // namespace

TEST(MacroStep, ReadableShowsControlCharactersAsSymbols)
{
    // Return, tab, line feed, escape and delete have symbols of their own. The other control
    // characters below 0x20 use caret notation, the code plus 0x40: 0x03 gives ^C (0x43) and 0x1F
    // gives ^_ (0x5F). U+0085 lies above that range and passes unchanged, as do accents and emoji.
    // QChar(0x00) makes a string of one character, unlike the empty first case.
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("ls -l\r\t"), QStringLiteral("ls -l\u23CE\u21E5")},
        {QStringLiteral("a\nb"), QStringLiteral("a\u21B5b")},
        {QString(QChar(0x1B)) + QStringLiteral("[A"), QStringLiteral("\u238B[A")},
        {QString(QChar(0x7F)), QStringLiteral("\u232B")},
        {QString(QChar(0x03)), QStringLiteral("^C")},
        {QString(QChar(0x00)), QStringLiteral("^@")},
        {QString(QChar(0x1F)), QStringLiteral("^_")},
        {QStringLiteral("\u00e9t\u00e9 \U0001F600"), QStringLiteral("\u00e9t\u00e9 \U0001F600")},
        {QString(QChar(0x85)), QString(QChar(0x85))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacroStep::readable(c.text), c.shown) << c.text.toStdString();
}

TEST(MacroStore, WritesSortedKeysAndReadsThemBack)
{
    QTemporaryDir dir;
    Macro m = sample(QStringLiteral("Mise à jour"));
    {
        // This store is gone before the file is examined, so the checks below rest on what
        // upsert() wrote to disk.
        MacroStore store(dir.path());
        store.upsert(m);
        EXPECT_TRUE(store.lastError().isEmpty());
    }
    const QString file = dir.filePath(QStringLiteral("macros.json"));
    const nlohmann::json root = nlohmann::json::parse(read(file).toStdString());
    ASSERT_TRUE(root.is_array());
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0]["steps"][1]["kind"], "sleep");
    EXPECT_EQ(root[0]["steps"][1]["milliseconds"], 1500);
    // Both fields are written whatever the kind: a pause carries an empty text, and a text step
    // carries 0 milliseconds. The reader depends on it, since it refuses a step that lacks
    // milliseconds.
    EXPECT_EQ(root[0]["steps"][1]["text"], "");
    EXPECT_EQ(root[0]["steps"][0]["milliseconds"], 0);
    // Keys in alphabetical order at every level.
    const QByteArray text = read(file);
    // Order is checked in the raw bytes because nlohmann::json sorts object keys itself, so the
    // parsed value would say nothing about the file.
    EXPECT_LT(text.indexOf("\"id\""), text.indexOf("\"name\""));
    EXPECT_LT(text.indexOf("\"name\""), text.indexOf("\"steps\""));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    MacroStore again(dir.path());
    ASSERT_EQ(again.macros().size(), 1);
    EXPECT_EQ(again.macros().first(), m);
}

TEST(MacroStore, StartsEmptyWithoutFileOrWithAnEmptyList)
{
    QTemporaryDir dir;
    MacroStore none(dir.path());
    EXPECT_TRUE(none.macros().isEmpty());
    EXPECT_TRUE(none.lastError().isEmpty());
    // An empty array is a valid file with no macros, and must not be reported as an error any more
    // than a missing file is.
    write(dir.filePath(QStringLiteral("macros.json")), "[]");
    MacroStore empty(dir.path());
    EXPECT_TRUE(empty.macros().isEmpty());
    EXPECT_TRUE(empty.lastError().isEmpty());
}

TEST(MacroStore, RefusesTheWholeFileForOneBadStep)
{
    const char* id = "\"id\":\"6B0D5A9C-2A43-4F7E-9C51-0A4C9B7E2F10\"";
    // A valid step placed before each bad one. If the reader kept what it could, the macro would
    // survive with this step and the list would not be empty.
    const QByteArray good = QByteArray("{") + id + ",\"kind\":\"text\",\"milliseconds\":0,\"text\":\"ls\"}";
    const QByteArray cases[] = {
        QByteArray("{") + id + ",\"kind\":\"text\",\"text\":\"ls\"}",                       // no milliseconds
        QByteArray("{") + id + ",\"kind\":\"pause\",\"milliseconds\":0,\"text\":\"\"}",     // unknown kind
        QByteArray("{\"kind\":\"text\",\"milliseconds\":0,\"text\":\"ls\"}"),               // no id
        QByteArray("{") + id + ",\"kind\":\"text\",\"milliseconds\":1.5,\"text\":\"ls\"}",  // not an integer
        QByteArray("{") + id + ",\"kind\":\"text\",\"milliseconds\":0,\"text\":null}",      // null text
    };
    for (const QByteArray& bad : cases) {
        QTemporaryDir dir;
        // The macro's own id is derived from the steps' id by changing its first digits. The
        // replacement works on a temporary copy, so id itself stays as it was for the next case.
        write(dir.filePath(QStringLiteral("macros.json")),
              "[{" + QByteArray(id).replace("6B0D", "7B0D") + ",\"name\":\"a\",\"steps\":[" + good + "," + bad + "]}]");
        MacroStore store(dir.path());
        EXPECT_TRUE(store.macros().isEmpty()) << bad.toStdString();
        EXPECT_TRUE(store.lastError().startsWith(QStringLiteral("Lecture des macros impossible : "))) << bad.toStdString();
    }
}

TEST(MacroStore, UpsertKeepsPlaceAndDeleteAlwaysRewrites)
{
    QTemporaryDir dir;
    MacroStore store(dir.path());
    Macro a = sample(QStringLiteral("A")), b = sample(QStringLiteral("B")), c = sample(QStringLiteral("C"));
    store.upsert(a);
    store.upsert(b);
    store.upsert(c);
    // Only the name changes and the id stays, so upsert() must find the existing entry and replace
    // it at index 0 rather than append a fourth.
    a.name = QStringLiteral("A2");
    store.upsert(a);
    ASSERT_EQ(store.macros().size(), 3);
    EXPECT_EQ(store.macros().at(0).name, QStringLiteral("A2"));
    EXPECT_EQ(store.macros().at(2).name, QStringLiteral("C"));

    const QString file = dir.filePath(QStringLiteral("macros.json"));
    // With the file removed first, its presence after the next call proves that the call wrote it.
    QFile::remove(file);
    store.deleteMacro(QUuid::createUuid());
    EXPECT_TRUE(QFileInfo::exists(file)) << "deleting an unknown id still writes the list";
    store.deleteMacro(b.id);
    MacroStore again(dir.path());
    ASSERT_EQ(again.macros().size(), 2);
    // With B gone, C moves up from index 2 to index 1; the order of the others is kept through the
    // file.
    EXPECT_EQ(again.macros().at(1).id, c.id);
}

TEST(MacroStore, AnUnreadableFileIsSetAsideBeforeTheNextSave)
{
    QTemporaryDir dir;
    // The time is built as local time and then converted to UTC, because the suffix of the
    // set-aside file is in local time. The expected name thus holds in any time zone.
    ManualClock clock(QDateTime(QDate(2026, 3, 14), QTime(9, 30, 12), Qt::LocalTime).toUTC());
    // The shared clock is a pointer to a local object, so it has to be reset before this test
    // returns. The checks up to the reset are EXPECTs, which do not leave the test early.
    Clock::setShared(&clock);
    const QString file = dir.filePath(QStringLiteral("macros.json"));
    const QByteArray damaged = "[{\"id\": \"truncated";
    write(file, damaged);
    {
        MacroStore store(dir.path());
        EXPECT_FALSE(store.lastError().isEmpty());
        // Loading leaves the damaged file where it is; this save moves it aside and then writes
        // the new list under the usual name.
        store.upsert(sample(QStringLiteral("Nouvelle")));
    }
    Clock::setShared(nullptr);
    // The suffix comes from the manual clock: 14 March 2026, 09:30:12 becomes 20260314-093012.
    const QString aside = file + QStringLiteral(".illisible-20260314-093012");
    // The set-aside copy must match byte for byte, so that its content can still be recovered by
    // hand.
    EXPECT_EQ(read(aside), damaged);
    MacroStore again(dir.path());
    ASSERT_EQ(again.macros().size(), 1);
    EXPECT_EQ(again.macros().first().name, QStringLiteral("Nouvelle"));
}

TEST(MacroStore, AFailedSaveKeepsTheChangeInMemoryAndSaysWhy)
{
    QTemporaryDir dir;
    // A plain file where the folder should be: the write cannot happen.
    const QString blocked = dir.filePath(QStringLiteral("blocked"));
    write(blocked, "x");
    // A path that runs through a plain file cannot be created whatever the user's rights, so this
    // fails for root too, where a read-only folder would not.
    MacroStore store(blocked + QStringLiteral("/sub"));
    store.upsert(sample(QStringLiteral("A")));
    EXPECT_EQ(store.macros().size(), 1);
    EXPECT_TRUE(store.lastError().startsWith(QStringLiteral("Enregistrement des macros impossible : ")))
        << store.lastError().toStdString();
}
