// Finding the terminal shell's folder from the server's /proc: stat lines, link targets, and the
// search over a process table in memory.
#include "files/SFTPError.h"
#include "files/ShellDirectoryTracker.h"

#include <QMap>
#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

using namespace kol;

namespace {

// "<pid> (<name>) S <ppid> <pgrp> <session> <tty> <tpgid> …" with the start time at field 22.
QString statLine(int64_t pid, const QString& name, int64_t ppid, int64_t pgrp, int64_t session, int64_t tty,
                 int64_t tpgid, int64_t start)
{
    // These six entries are fields 3 to 8 of the line, since the pid and the name come before
    // them.
    QStringList rest{QStringLiteral("S"), QString::number(ppid), QString::number(pgrp), QString::number(session),
                     QString::number(tty), QString::number(tpgid)};
    // Thirteen zeros bring the list to 19 entries, so the start time becomes entry 20, which is
    // field 22 of the whole line. The two zeros after it keep it from being the last field.
    for (int i = 6; i < 19; ++i)
        rest << QStringLiteral("0");
    rest << QString::number(start) << QStringLiteral("0") << QStringLiteral("0");
    return QStringLiteral("%1 (%2) ").arg(pid).arg(name) + rest.join(QLatin1Char(' '));
}

// A process table held in maps: process() and server() fill it, and the ProcReader methods answer
// from it. Each of those methods counts its call, so a test can tell a full search from a short
// read of a known shell.
class FakeProc final : public ProcReader {
public:
    QMap<QString, QString> texts, links;
    std::optional<QStringList> names;
    bool childrenFile = true;
    std::atomic<int> requests{0};
    bool failLinks = false;

    // Registers one process as a stat line, an optional cwd link and an entry in its parent's
    // children. Without a cwd the link reads as missing. A second call for the same pid replaces
    // the stat line but appends the pid to the children again.
    void process(int64_t pid, const QString& name, int64_t ppid, int64_t pgrp, int64_t session, int64_t tty,
                 int64_t tpgid, int64_t start, const QString& cwd = {})
    {
        texts[QStringLiteral("/proc/%1/stat").arg(pid)] = statLine(pid, name, ppid, pgrp, session, tty, tpgid, start);
        if (!cwd.isEmpty())
            links[QStringLiteral("/proc/%1/cwd").arg(pid)] = cwd;
        children[ppid] << QString::number(pid);
    }
    // The SFTP server: pid 500 under the sshd 400.
    void server(int64_t pid = 500, int64_t sshd = 400, const QString& name = QStringLiteral("sftp-server"))
    {
        // Only the "self" entry is written: the server is neither listed among the children of
        // sshd nor given a stat line under its own pid.
        texts[QStringLiteral("/proc/self/stat")] = statLine(pid, name, sshd, pid, 1, 0, -1, 10);
    }

    std::optional<QString> procText(const QString& path, std::stop_token) override
    {
        ++requests;
        std::lock_guard guard(lock);
        if (path.endsWith(QLatin1String("/children"))) {
            if (!childrenFile)
                return std::nullopt;
            // Takes the pid from the path: "/proc/400/task/400/children" split at the slashes has
            // "400" as section 2. A parent without children answers with a lone line break, not
            // with a missing file.
            const int64_t parent = path.section(QLatin1Char('/'), 2, 2).toLongLong();
            return children.value(parent).join(QLatin1Char(' ')) + QLatin1Char('\n');
        }
        if (texts.contains(path))
            return texts.value(path);
        return std::nullopt;
    }
    std::optional<QString> procLink(const QString& path, std::stop_token) override
    {
        // Counted before the throw, so a failed request shows in the total too. The error stands
        // for a broken connection, whereas nullopt stands for a link that cannot be read.
        ++requests;
        if (failLinks)
            throw SFTPError::closed(QString());
        std::lock_guard guard(lock);
        return links.contains(path) ? std::optional(links.value(path)) : std::nullopt;
    }
    std::optional<QStringList> procNames(const QString&, std::stop_token) override
    {
        ++requests;
        if (names)
            return names;
        // Builds the listing from the stat paths: "/proc/600/stat" has three slashes and gives
        // "600". "/proc/self/stat" has three as well and must be excluded by name.
        QStringList all;
        for (const QString& path : texts.keys())
            if (path.count(QLatin1Char('/')) == 3 && path != QLatin1String("/proc/self/stat"))
                all << path.section(QLatin1Char('/'), 2, 2);
        // Adds names that are not usable pids, which the search has to skip.
        return all << QStringLiteral("self") << QStringLiteral("0") << QStringLiteral("cpuinfo");
    }

    QMap<int64_t, QStringList> children;
    std::mutex lock;
};

ShellDirectoryTracker::PositionSource at(int rank, int count)
{
    return [=] { return std::optional<ShellPosition>({rank, count}); };
}

ShellDirectoryResult found(const QString& directory, bool atPrompt)
{
    return {ShellDirectoryStatus::found, directory, atPrompt, std::nullopt};
}

// The detail takes part in the comparison, so the cases check the reason for the refusal and not
// just the status.
ShellDirectoryResult unknown(const QString& detail)
{
    return {ShellDirectoryStatus::unknown, std::nullopt, false, detail};
}

} // namespace

TEST(ShellDirectoryTrackerTest, StatLines)
{
    // The name holds spaces and parentheses, so it must run to the last ")": stopping at the first
    // would give "my (odd". The start time is too large for 32 bits.
    const QString odd = statLine(42, QStringLiteral("my (odd) name"), 1, 42, 42, 34816, 42, 123456789012);
    const std::optional<ProcStat> stat = ProcStat::parse(odd);
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat, (ProcStat{42, QStringLiteral("my (odd) name"), 1, 42, 42, 34816, 42, 123456789012}));
    // Twenty fields follow the name, the last being the start time, so this is the shortest line
    // that parses.
    const QString twenty = QStringLiteral("7 (x) S 1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99");
    // Drops the last word, which leaves the line without its start time.
    const QString nineteen = twenty.section(QLatin1Char(' '), 0, -2);
    struct Case {
        std::optional<QString> text;
        bool parses;
    };
    // A field that is needed but not numeric rejects the whole line; it is not read as 0. An empty
    // name is accepted, and tabs or line breaks separate fields as spaces do.
    const std::vector<Case> cases{
        {twenty, true},
        {nineteen, false},
        {std::nullopt, false},
        {QStringLiteral("(x) S 1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99"), false},  // " (" at the start
        {QStringLiteral("7 x) S ( 1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99"), false}, // ")" before " ("
        {QStringLiteral("7 (x S 1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99"), false},   // no ")"
        {QStringLiteral("seven (x) S 1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99"), false},
        {QStringLiteral("7 (x) S one 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99"), false},
        {QStringLiteral("7 (x) S 1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 soon"), false},
        {QStringLiteral("7 () S 1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99"), true},
        {QStringLiteral("7 (x)\tS\n1 2 3 4 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 99\n"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcStat::parse(c.text).has_value(), c.parses) << c.text.value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_EQ(ProcStat::parse(twenty)->foregroundGroup, -1);
    EXPECT_EQ(ProcStat::parse(twenty)->startTime, 99);
}

TEST(ShellDirectoryTrackerTest, UsableLinkTargets)
{
    struct Case {
        std::optional<QString> target;
        bool usable;
    };
    // The length limit is 4096 bytes with the leading slash included: 1 + 4095 passes and 1 + 4096
    // does not. It counts UTF-8 bytes, so 2049 characters can already be too long.
    const std::vector<Case> cases{
        {QStringLiteral("/home/u"), true},
        {QStringLiteral("/home/u (deleted)"), false},
        {QStringLiteral("home/u"), false},
        {QStringLiteral("/a\nb"), true}, // a folder name may hold a line break
        {QStringLiteral("/a") + QChar(0x85), true}, // or a C1 control
        {QStringLiteral("/é tè"), true},
        {QStringLiteral("/") + QString(4095, QLatin1Char('a')), true},
        {QStringLiteral("/") + QString(4096, QLatin1Char('a')), false},
        {QStringLiteral("/") + QString(2048, QChar(0xe9)), false}, // 4097 bytes in UTF-8
        {std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShellDirectoryTracker::clean(c.target).has_value(), c.usable) << c.target.value_or(QString()).left(20).toStdString();
}

TEST(ShellDirectoryTrackerTest, FindsTheTerminalsShell)
{
    // sshd 400 serves the SFTP server 500 and shells 600 (tty, leader of its session) and 700.
    struct Case {
        const char* name;
        std::function<void(FakeProc&)> setup;
        // The rank counts from 0 among the shells the app has opened, and count is how many those
        // are: {1, 2} asks for the second of two.
        ShellPosition position;
        ShellDirectoryResult expected;
    };
    // The shell's foreground group equals its own group, 600, which is what makes the answer "at
    // the prompt".
    auto base = [](FakeProc& p) {
        p.server();
        p.process(600, QStringLiteral("bash"), 400, 600, 600, 34816, 600, 100, QStringLiteral("/home/u"));
    };
    const std::vector<Case> cases{
        {"at the prompt", base, {0, 1}, found(QStringLiteral("/home/u"), true)},
        {"program in the foreground elsewhere",
         [&](FakeProc& p) {
             base(p);
             // Replaces only the shell's stat line, moving the foreground group to 610. Process
             // 610 gets a cwd link but no stat line, so its folder must be found from the group
             // number alone.
             p.texts[QStringLiteral("/proc/600/stat")] = statLine(600, QStringLiteral("bash"), 400, 600, 600, 34816, 610, 100);
             p.links[QStringLiteral("/proc/610/cwd")] = QStringLiteral("/var");
         },
         {0, 1},
         found(QStringLiteral("/var"), false)},
        {"foreground program's folder unreadable",
         [&](FakeProc& p) {
             // No link exists for 610, so the shell's own folder is the fallback. The answer still
             // says the shell is not at its prompt.
             base(p);
             p.texts[QStringLiteral("/proc/600/stat")] = statLine(600, QStringLiteral("bash"), 400, 600, 600, 34816, 610, 100);
         },
         {0, 1},
         found(QStringLiteral("/home/u"), false)},
        {"no foreground group",
         [&](FakeProc& p) {
             base(p);
             p.texts[QStringLiteral("/proc/600/stat")] = statLine(600, QStringLiteral("bash"), 400, 600, 600, 34816, -1, 100);
         },
         {0, 1},
         found(QStringLiteral("/home/u"), false)},
        {"folder removed",
         [&](FakeProc& p) {
             base(p);
             // A removed folder is refused by the link check, and the shell has no other folder to
             // offer, so the result is unknown.
             p.links[QStringLiteral("/proc/600/cwd")] = QStringLiteral("/tmp/x (deleted)");
         },
         {0, 1},
         unknown(QStringLiteral("dossier du shell illisible"))},
        {"two shells, one opened",
         [&](FakeProc& p) {
             // Two shells are found but the app opened one, so the rank cannot tell which is meant
             // and no folder is guessed.
             base(p);
             p.process(700, QStringLiteral("zsh"), 400, 700, 700, 34817, 700, 200, QStringLiteral("/srv"));
         },
         {0, 1},
         unknown(QStringLiteral("2 shells sur le serveur, 1 ouverts par l'app"))},
        {"second of two, by start time",
         [&](FakeProc& p) {
             base(p);
             // Pid 550 is lower than 600 but started later, at 200 against 100. Ordering by pid
             // would wrongly answer /home/u for rank 1.
             p.process(550, QStringLiteral("zsh"), 400, 550, 550, 34817, 550, 200, QStringLiteral("/srv"));
         },
         {1, 2},
         found(QStringLiteral("/srv"), true)},
        {"a shared start tick",
         [&](FakeProc& p) {
             base(p);
             // Both shells start at 100. Their pids differ, but a pid is no proof of order, so the
             // tie gives unknown.
             p.process(700, QStringLiteral("zsh"), 400, 700, 700, 34817, 700, 100, QStringLiteral("/srv"));
         },
         {0, 2},
         unknown(QStringLiteral("shells lancés dans le même tic d'horloge, impossibles à ordonner"))},
        {"no shell: children without a terminal or not session leaders",
         [&](FakeProc& p) {
             p.server();
             // Process 600 leads its session but has terminal 0; process 601 has a terminal but
             // belongs to session 600. Each fails one of the two conditions.
             p.process(600, QStringLiteral("bash"), 400, 600, 600, 0, -1, 100, QStringLiteral("/a"));
             p.process(601, QStringLiteral("bash"), 400, 600, 600, 34816, 600, 100, QStringLiteral("/b"));
         },
         {0, 1},
         unknown(QStringLiteral("aucun shell"))},
        {"sftp built into sshd: its own children",
         [&](FakeProc& p) {
             // Here the process serving SFTP is 400 itself and its parent is 300. The shell is a
             // child of 400, so looking only under the parent would find nothing.
             p.server(400, 300, QStringLiteral("sshd: u@notty"));
             p.process(600, QStringLiteral("bash"), 400, 600, 600, 34816, 600, 100, QStringLiteral("/home/u"));
         },
         {0, 1},
         found(QStringLiteral("/home/u"), true)},
        {"no children file: the /proc listing",
         [&](FakeProc& p) {
             // With the children file gone, the search must go through the listed pids. The
             // hundred extra processes have parent 1 and must be sifted out.
             base(p);
             p.childrenFile = false;
             for (int i = 0; i < 100; ++i)
                 p.process(1000 + i, QStringLiteral("other"), 1, 1000 + i, 1000 + i, 0, -1, 5);
         },
         {0, 1},
         found(QStringLiteral("/home/u"), true)},
        {"no position", base, {0, 0}, unknown(QStringLiteral("place du shell sur la connexion inconnue"))},
        {"rank out of range", base, {1, 1}, unknown(QStringLiteral("place du shell sur la connexion inconnue"))},
    };
    for (const Case& c : cases) {
        // A new table and a new tracker for each case, because a tracker remembers the shell it
        // found and would carry it into the next one.
        FakeProc proc;
        c.setup(proc);
        ShellDirectoryTracker tracker;
        EXPECT_EQ(tracker.read(proc, at(c.position.rank, c.position.count)), c.expected) << c.name;
    }
}

TEST(ShellDirectoryTrackerTest, RemembersTheShellUntilItsPidNamesAnotherProcess)
{
    FakeProc proc;
    proc.server();
    proc.process(600, QStringLiteral("bash"), 400, 600, 600, 34816, 600, 100, QStringLiteral("/home/u"));
    ShellDirectoryTracker tracker;
    ASSERT_EQ(tracker.read(proc, at(0, 1)), found(QStringLiteral("/home/u"), true));
    // Later reads: the shell's stat and its cwd, no search.
    proc.requests = 0;
    // Only the link changes, which shows that the shell is remembered but its folder is read again
    // on each call.
    proc.links[QStringLiteral("/proc/600/cwd")] = QStringLiteral("/tmp");
    EXPECT_EQ(tracker.read(proc, at(0, 1)), found(QStringLiteral("/tmp"), true));
    EXPECT_EQ(proc.requests, 2);
    // A reader error changes nothing.
    proc.failLinks = true;
    // The error reaches the caller. The read that follows costs two requests again, so the
    // remembered shell survived it.
    EXPECT_THROW(tracker.read(proc, at(0, 1)), SFTPError);
    proc.failLinks = false;
    proc.requests = 0;
    EXPECT_EQ(tracker.read(proc, at(0, 1)), found(QStringLiteral("/tmp"), true));
    EXPECT_EQ(proc.requests, 2);
    // The pid now names another process (another start time): a new search finds the new shell.
    proc.children.clear();
    // The children were cleared first, or 600 would be listed twice. Pid, name and terminal stay
    // the same; only the start time, 900 instead of 100, tells the new process from the old.
    proc.process(600, QStringLiteral("bash"), 400, 600, 600, 34816, 600, 900, QStringLiteral("/opt"));
    proc.requests = 0;
    EXPECT_EQ(tracker.read(proc, at(0, 1)), found(QStringLiteral("/opt"), true));
    // More than the two requests of a remembered shell means that the search ran again.
    EXPECT_GT(proc.requests, 2);
}

TEST(ShellDirectoryTrackerTest, NotLinuxAsksOnceThenNeverAgain)
{
    // An empty table: even /proc/self/stat is missing, which the tracker takes as a server that is
    // not Linux.
    FakeProc proc;
    ShellDirectoryTracker tracker;
    EXPECT_EQ(tracker.read(proc, at(0, 1)), (ShellDirectoryResult{ShellDirectoryStatus::notLinux, std::nullopt, false,
                                                                  QStringLiteral("/proc/self/stat illisible")}));
    proc.requests = 0;
    // The status is the same but the detail differs: the first answer names the file that could
    // not be read, the second comes from the remembered verdict.
    EXPECT_EQ(tracker.read(proc, at(0, 1)),
              (ShellDirectoryResult{ShellDirectoryStatus::notLinux, std::nullopt, false, QStringLiteral("pas de /proc")}));
    EXPECT_EQ(proc.requests, 0);
}
