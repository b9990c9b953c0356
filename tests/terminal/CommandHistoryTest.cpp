// The command history: what is never kept, how uses are counted, the limits, and its file.
#include "platform/Clock.h"
#include "terminal/autocomplete/CommandHistory.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;

namespace {

const QDateTime t0 = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);

QByteArray read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

TEST(CommandHistory, RecordableTable)
{
    const struct {
        QString line;
        std::optional<QString> stored;
    } cases[] = {
        {QStringLiteral(" ls -la"), std::nullopt},
        {QStringLiteral("ls -la "), QStringLiteral("ls -la")},
        {QStringLiteral("\tls -la"), QStringLiteral("ls -la")},
        {QStringLiteral("l"), std::nullopt},
        {QStringLiteral("ls"), QStringLiteral("ls")},
        {QString(500, QLatin1Char('a')), QString(500, QLatin1Char('a'))},
        {QString(501, QLatin1Char('a')), std::nullopt},
        // 500 characters of two code units each are still 500 characters.
        {QString(250, QLatin1Char('e')) + QString(250, QChar(0x00E9)), QString(250, QLatin1Char('e')) + QString(250, QChar(0x00E9))},
        {QStringLiteral("e\u0301"), std::nullopt}, // one character
        {QStringLiteral("echo a\necho b"), std::nullopt},
        {QStringLiteral("uptime\n"), QStringLiteral("uptime")},
        {QStringLiteral("mysql -u root -psecret db"), std::nullopt},
        {QStringLiteral("mysql -u root -p db"), QStringLiteral("mysql -u root -p db")},
        {QStringLiteral("curl -H 'Authorization: Bearer x' https://api"), std::nullopt},
        {QStringLiteral("git clone https://bob:hunter2@git.example.org/r.git"), std::nullopt},
        {QStringLiteral("export GITHUB_TOKEN=abc"), std::nullopt},
        {QStringLiteral("deploy --password hunter2"), std::nullopt},
        {QStringLiteral("PASSWORD=x ./run"), std::nullopt},
        {QStringLiteral("sshpass -f file ssh host"), std::nullopt},
        {QStringLiteral("api_key: 123"), std::nullopt},
        {QStringLiteral("motdepasse: x"), std::nullopt}, // "pass" inside a word still counts
        {QStringLiteral("echo password"), QStringLiteral("echo password")},
        {QStringLiteral("git clone https://git.example.org/r.git"), QStringLiteral("git clone https://git.example.org/r.git")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommandHistory::recordable(c.line), c.stored) << c.line.toStdString();
}

TEST(CommandHistory, CountsUsesHostsAndPredecessors)
{
    QTemporaryDir dir;
    CommandHistory h(dir.path());
    for (int i = 0; i < 3; ++i)
        h.record(QStringLiteral("systemctl status nginx"), QStringLiteral("a"), QStringLiteral("cd /srv"), t0.addSecs(i));
    h.record(QStringLiteral("systemctl status nginx"), QStringLiteral("a"), QStringLiteral("systemctl status nginx"), t0.addSecs(9));
    const HistoryEntry e = h.entries().value(QStringLiteral("systemctl status nginx"));
    EXPECT_EQ(e.count, 4);
    EXPECT_EQ(e.lastUsed, t0.addSecs(9));
    EXPECT_EQ(e.hosts.value(QStringLiteral("a")), 4);
    EXPECT_EQ(e.after, (QMap<QString, qint64>{{QStringLiteral("cd /srv"), 3}}));
    h.record(QStringLiteral(" secret"), QStringLiteral("a"), std::nullopt, t0);
    EXPECT_EQ(h.entries().size(), 1);
}

TEST(CommandHistory, KeepsTwentyHostsAndEightPredecessors)
{
    QTemporaryDir dir;
    CommandHistory h(dir.path());
    for (int i = 0; i < 20; ++i)
        for (int n = 0; n <= i % 3 + 1; ++n)
            h.record(QStringLiteral("uptime"), QStringLiteral("h%1").arg(i), QStringLiteral("p%1").arg(i % 10), t0);
    h.record(QStringLiteral("uptime"), QStringLiteral("new"), QStringLiteral("p-new"), t0);
    const HistoryEntry e = h.entries().value(QStringLiteral("uptime"));
    EXPECT_EQ(e.hosts.size(), 20);
    EXPECT_EQ(e.after.size(), 8);
    // What was removed had the smallest count: every kept host counts at least as much.
    qint64 smallestKept = std::numeric_limits<qint64>::max();
    for (qint64 n : e.hosts)
        smallestKept = std::min(smallestKept, n);
    EXPECT_LE(smallestKept, 2);
}

TEST(CommandHistory, CutsToFourThousandFiveHundredLeastUsedFirst)
{
    QTemporaryDir dir;
    CommandHistory h(dir.path());
    // Entries 0..4999 are used twice, except the 600 first that are used once; the 5001st arrives.
    for (int i = 0; i < 5000; ++i) {
        const QString c = QStringLiteral("cmd %1").arg(i);
        h.record(c, QStringLiteral("a"), std::nullopt, t0.addSecs(i));
        if (i >= 600)
            h.record(c, QStringLiteral("a"), std::nullopt, t0.addSecs(i));
    }
    EXPECT_EQ(h.entries().size(), 5000);
    h.record(QStringLiteral("cmd new"), QStringLiteral("a"), std::nullopt, t0.addSecs(9000));
    EXPECT_EQ(h.entries().size(), 4500);
    // 501 entries used once went, the oldest first: 0..500 gone, 501..599 and the new one kept.
    EXPECT_FALSE(h.entries().contains(QStringLiteral("cmd 500")));
    EXPECT_TRUE(h.entries().contains(QStringLiteral("cmd 501")));
    EXPECT_TRUE(h.entries().contains(QStringLiteral("cmd new")));
}

TEST(CommandHistory, FileRoundTripSortedAndPrivate)
{
    QTemporaryDir dir;
    {
        CommandHistory h(dir.path());
        h.record(QStringLiteral("zz top"), QStringLiteral("srv"), std::nullopt, t0);
        h.record(QStringLiteral("Alpha"), QStringLiteral(""), QStringLiteral("zz top"), t0.addMSecs(1500));
        EXPECT_TRUE(h.savePending());
        EXPECT_FALSE(QFileInfo::exists(h.fileURL())) << "the save waits for the burst to end";
        h.saveNow();
        EXPECT_FALSE(h.savePending());
    }
    const QString file = dir.filePath(QStringLiteral("command-history.json"));
    const nlohmann::json root = nlohmann::json::parse(read(file).toStdString());
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0]["command"], "Alpha"); // upper case first
    EXPECT_EQ(root[0]["lastUsed"], "2026-12-01T10:00:01Z");
    EXPECT_EQ(root[0]["hosts"][""], 1);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CommandHistory again(dir.path());
    EXPECT_EQ(again.entries().size(), 2);
    EXPECT_EQ(again.entries().value(QStringLiteral("Alpha")).after.value(QStringLiteral("zz top")), 1);
}

TEST(CommandHistory, ReadingRules)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("command-history.json"));
    write(file, R"([{"after":{},"command":"ls -l","count":5,"hosts":{},"lastUsed":"2026-01-01T00:00:00Z","extra":1},
                    {"after":{},"command":"ls -l","count":9,"hosts":{},"lastUsed":"2026-01-02T00:00:00Z"}])");
    CommandHistory dupes(dir.path());
    ASSERT_EQ(dupes.entries().size(), 1);
    EXPECT_EQ(dupes.entries().value(QStringLiteral("ls -l")).count, 5);
    EXPECT_TRUE(dupes.lastError().isEmpty());

    write(file, R"([{"command":"ls -l","count":5,"hosts":{},"lastUsed":"2026-01-01T00:00:00Z"}])");
    CommandHistory missing(dir.path());
    EXPECT_TRUE(missing.entries().isEmpty());
    EXPECT_TRUE(missing.lastError().startsWith(QStringLiteral("Lecture de l'historique des commandes impossible : ")));
}

TEST(CommandHistory, AnUndecodableFileIsSetAsideNotOverwritten)
{
    QTemporaryDir dir;
    ManualClock clock(QDateTime(QDate(2026, 5, 2), QTime(7, 8, 9), Qt::LocalTime).toUTC());
    Clock::setShared(&clock);
    const QString file = dir.filePath(QStringLiteral("command-history.json"));
    write(file, "[{\"command\":");
    CommandHistory h(dir.path());
    h.record(QStringLiteral("uptime"), QStringLiteral("a"), std::nullopt, t0);
    h.saveNow();
    Clock::setShared(nullptr);
    EXPECT_EQ(read(file + QStringLiteral(".illisible-20260502-070809")), QByteArray("[{\"command\":"));
    EXPECT_EQ(CommandHistory(dir.path()).entries().size(), 1);
}

TEST(CommandHistory, ADamagedEntryCostsOnlyThatEntryAndIsTold)
{
    QTemporaryDir dir;
    ManualClock clock(QDateTime(QDate(2026, 5, 2), QTime(7, 8, 9), Qt::LocalTime).toUTC());
    Clock::setShared(&clock);
    const QString file = dir.filePath(QStringLiteral("command-history.json"));
    const QByteArray original = R"([{"after":{},"command":"df -h","count":3,"hosts":{"a":3},"lastUsed":"2026-01-01T00:00:00Z"},
                    {"after":{},"command":"uptime","count":2,"hosts":{},"lastUsed":"Z"},
                    {"after":{"df -h":1},"command":"ls -l","count":7,"hosts":{},"lastUsed":"2026-01-02T00:00:00Z"}])";
    write(file, original);
    CommandHistory h(dir.path());
    EXPECT_EQ(h.entries().size(), 2);
    EXPECT_EQ(h.entries().value(QStringLiteral("ls -l")).count, 7);
    EXPECT_EQ(h.entries().value(QStringLiteral("df -h")).hosts.value(QStringLiteral("a")), 3);
    EXPECT_TRUE(h.lastError().startsWith(QStringLiteral("Historique des commandes lu en partie : 1 entrée(s) sur 3")))
        << h.lastError().toStdString();
    // The file as it was stays beside the new one, which keeps the readable entries.
    h.saveNow();
    Clock::setShared(nullptr);
    EXPECT_EQ(read(file + QStringLiteral(".illisible-20260502-070809")), original);
    CommandHistory again(dir.path());
    EXPECT_EQ(again.entries().size(), 2);
    EXPECT_TRUE(again.lastError().isEmpty()) << again.lastError().toStdString();
}

TEST(CommandHistory, ClearRemovesTheFileAndThePendingSave)
{
    QTemporaryDir dir;
    CommandHistory h(dir.path());
    h.record(QStringLiteral("uptime"), QStringLiteral("a"), std::nullopt, t0);
    h.saveNow();
    h.record(QStringLiteral("df -h"), QStringLiteral("a"), std::nullopt, t0);
    int changes = 0;
    QObject::connect(&h, &CommandHistory::changed, [&] { ++changes; });
    h.clear();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(h.savePending());
    EXPECT_FALSE(QFileInfo::exists(h.fileURL()));
    EXPECT_TRUE(h.entries().isEmpty());
}
