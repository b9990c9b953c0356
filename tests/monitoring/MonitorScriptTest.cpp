// The monitor script under the shells servers really have (dash, BusyBox sh), read from standard
// input that stays open as over ssh; the macOS branch against commands that replay a Mac's output.
#include "monitoring/ServerMonitor.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace kol;
using Event = ServerStatsParser::Event;

namespace {

// Holds the raw bytes next to the events parsed from them, so a test can check both what the
// script printed and how it was understood.
struct ScriptRun {
    QByteArray output;
    QList<Event> events;
    std::optional<int> status; // when the shell ended by itself
};

// Starts `argv` with the script on its input (left open) and reads until `ticks` ticks have come,
// the shell ended, or 30 s went by.
ScriptRun runScript(const std::vector<std::string>& argv, std::optional<std::vector<std::string>> environment, int ticks)
{
    ScriptRun run;
    SpawnOptions spawn;
    spawn.program = argv.front();
    spawn.arguments.assign(argv.begin() + 1, argv.end());
    spawn.environment = std::move(environment);
    const SpawnedProcess child = spawnProcess(spawn);
    const QByteArray script = ServerMonitor::script();
    // The whole script goes in with one write, and a shorter write fails here instead of leaving
    // the shell with half a script.
    EXPECT_EQ(::write(child.stdinFd, script.constData(), size_t(script.size())), ssize_t(script.size()));
    // The reader gets the same bytes as run.output and hands its events to this callback. It
    // refers to run, which is declared first and so outlives it.
    StreamReader reader([&run](QList<Event> events) { run.events += events; });

    // The steady clock does not jump when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ended = false;
    // A tick counts once its end tag has come. The search covers all the output so far, because a
    // tag can be split between two reads.
    while (run.output.count("@@END@@") < ticks && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{child.stdoutFd, POLLIN, 0};
        // Waking every 500 ms lets the loop look at the deadline even when the shell prints
        // nothing. A timeout and a failed poll are handled alike: go round again.
        if (::poll(&fd, 1, 500) <= 0)
            continue;
        char buffer[8192];
        const ssize_t n = ::read(child.stdoutFd, buffer, sizeof buffer);
        // Zero means that the output was closed, which is taken as the end of the shell; a read
        // error is treated the same way.
        if (n <= 0) {
            ended = true;
            break;
        }
        run.output.append(buffer, n);
        reader.append(buffer, n);
    }
    // The exit status is asked for only after the output has ended. After a run stopped by its
    // tick count the script is still going, so status stays empty and the shell is terminated
    // below.
    if (ended)
        run.status = waitProcess(child.pid, 10000);
    if (!run.status)
        terminateProcess(child.pid, 1000);
    ::close(child.stdinFd);
    ::close(child.stdoutFd);
    ::close(child.stderrFd);
    return run;
}

QList<RawSample> samples(const ScriptRun& run)
{
    QList<RawSample> out;
    for (const Event& e : run.events)
        if (e.kind == Event::Kind::sample)
            out.append(e.sample);
    return out;
}

// Searches by kind, so a test does not depend on the order in which the events arrive. The result
// is empty when there is none, and has to be checked before it is read.
std::optional<Event> first(const ScriptRun& run, Event::Kind kind)
{
    for (const Event& e : run.events)
        if (e.kind == kind)
            return e;
    return std::nullopt;
}

// Writes a small shell script that stands in for the real command of the same name. It needs the
// execute right, or the shell could not run it.
void writeShim(const QString& folder, const QString& name, const QString& body)
{
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body.toUtf8());
    // Closing writes out the buffered text before anything can run the file.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::vector<std::string> pathOnly(const QString& shims)
{
    return {("PATH=" + shims + QStringLiteral(":/usr/bin:/bin")).toStdString()};
}

} // namespace

TEST(MonitorScript, IsPlainAsciiWithoutFinalLineBreak)
{
    const QByteArray script = ServerMonitor::script();
    ASSERT_FALSE(script.isEmpty());
    EXPECT_FALSE(script.endsWith('\n'));
    EXPECT_FALSE(script.contains('\r'));
    // The line break is the only control character allowed, so a tab fails too. The first bad byte
    // ends the test and is printed as a number.
    for (char c : script)
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
}

// The parameter is the full command line, with the path of the shell first.
class MonitorScriptOnLinux : public ::testing::TestWithParam<std::vector<std::string>> {};

// Reads the real values of the machine the test runs on, so most checks are ranges or presence and
// not fixed numbers.
TEST_P(MonitorScriptOnLinux, TwoTicksGiveIdentityCpuAndRates)
{
    const std::vector<std::string> argv = GetParam();
    if (::access(argv.front().c_str(), X_OK) != 0)
        GTEST_SKIP() << argv.front() << " is not installed (scripts/setup installs it)";
    // CPU load and network rates are differences between two samples, so two ticks are the least
    // that can give them.
    const ScriptRun run = runScript(argv, std::nullopt, 2);
    const QList<RawSample> ticks = samples(run);
    ASSERT_EQ(ticks.size(), 2) << run.output.toStdString();

    ASSERT_TRUE(first(run, Event::Kind::host));
    EXPECT_EQ(first(run, Event::Kind::host)->text, QSysInfo::machineHostName());
    ASSERT_TRUE(first(run, Event::Kind::user));
    if (QFile::exists(QStringLiteral("/etc/os-release"))) {
        const auto os = first(run, Event::Kind::os);
        ASSERT_TRUE(os);
        EXPECT_FALSE(os->id.isEmpty());
        // Values in os-release may be quoted, and the quotes must not reach the displayed name.
        EXPECT_FALSE(os->pretty.contains(QLatin1Char('"')));
    }
    EXPECT_FALSE(first(run, Event::Kind::unsupported));

    const RawSample& a = ticks[0];
    EXPECT_GT(a.cpuTotal, 0u);
    EXPECT_GT(a.memTotalKB, 0u);
    EXPECT_GT(a.memAvailableKB, 0u);
    EXPECT_EQ(a.load.size(), 3);
    EXPECT_GT(a.uptime, 0);
    // A Linux sample holds counters, not a ready percentage. The percentage appears only once
    // ServerStats::from compares two samples, the later one given first.
    EXPECT_FALSE(a.cpuPercent);
    const ServerStats stats = ServerStats::from(ticks[1], ticks[0]);
    ASSERT_TRUE(stats.cpuPercent);
    EXPECT_GE(*stats.cpuPercent, 0);
    EXPECT_LE(*stats.cpuPercent, 100);
    EXPECT_TRUE(stats.rxPerSecond);
    EXPECT_TRUE(stats.txPerSecond);
    // Ticks are separated by the end tag, two empty lines, one empty line and the next tag.
    EXPECT_TRUE(run.output.contains("@@END@@\n\n\n\n@@TICK@@\n"));
    // /proc/mounts never shows /proc, /sys, /dev or /run, nor below them.
    const qsizetype from = run.output.indexOf("@@MOUNTS@@");
    // Cuts out the part between the two tags, so a path printed elsewhere cannot match.
    const QByteArray section = run.output.mid(from, run.output.indexOf("@@USERS@@", from) - from);
    // The mount point ends its line after a space. A line break after the name means the folder
    // itself and a slash something below it, so a mount that merely starts with the same letters,
    // such as /devices, is not hit.
    for (const char* hidden : {" /proc", " /sys", " /dev", " /run"})
        EXPECT_FALSE(section.contains(QByteArray(hidden) + '\n') || section.contains(QByteArray(hidden) + '/'))
            << hidden << "\n" << section.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Shells, MonitorScriptOnLinux,
                         ::testing::Values(std::vector<std::string>{"/usr/bin/dash", "-s"},
                                           std::vector<std::string>{"/usr/bin/busybox", "sh", "-s"}));

TEST(MonitorScript, OtherKernelsAreReportedAndTheShellEnds)
{
    QTemporaryDir shims;
    writeShim(shims.path(), QStringLiteral("uname"), QStringLiteral("echo FreeBSD\n"));
    // One tick is asked for but none will come. The run stops because the output ends, which is
    // also what fills in the status.
    const ScriptRun run = runScript({"/usr/bin/dash", "-s"}, pathOnly(shims.path()), 1);
    // The whole output is compared, so nothing may be printed before or after this line.
    EXPECT_EQ(run.output, QByteArray("@@UNSUPPORTED@@ FreeBSD\n"));
    EXPECT_EQ(run.status, 0);
}

TEST(MonitorScript, MacBranchReadsMacCommands)
{
    QTemporaryDir dir;
    const QString s = dir.path();
    writeShim(s, QStringLiteral("uname"), QStringLiteral("echo Darwin\n"));
    writeShim(s, QStringLiteral("hostname"), QStringLiteral("echo mac-mini.local\n"));
    writeShim(s, QStringLiteral("id"), QStringLiteral("echo alice\n"));
    writeShim(s, QStringLiteral("sw_vers"), QStringLiteral("echo 14.5\n"));
    // Stands for the current time with its fraction of a second. The uptime is this minus the boot
    // time.
    writeShim(s, QStringLiteral("perl"), QStringLiteral("printf 1700000100.25\n"));
    // The name is looked for in the second argument, so the script has to pass exactly one option
    // before it.
    writeShim(s, QStringLiteral("sysctl"), QStringLiteral(
        "case \"$2\" in\n"
        "kern.boottime) echo '{ sec = 1700000000, usec = 123456 } Tue Nov 14 22:13:20 2023' ;;\n"
        "hw.memsize) echo 17179869184 ;;\n"
        "vm.swapusage) echo 'total = 2048.00M  used = 1024.00M  free = 1.00G  (encrypted)' ;;\n"
        "vm.loadavg) echo '{ 1.50 1.20 1.00 }' ;;\n"
        "esac\n"));
    // Two reports with different loads, 91.47 and 84.61 percent idle, show which of them the
    // script uses.
    writeShim(s, QStringLiteral("top"), QStringLiteral(
        "cat <<'EOF'\n"
        "Processes: 512 total, 2 running, 510 sleeping, 2345 threads \n"
        "2024/06/01 10:00:00\n"
        "Load Avg: 1.50, 1.20, 1.00 \n"
        "CPU usage: 5.12% user, 3.40% sys, 91.47% idle \n"
        "SharedLibs: 500M resident, 100M data, 50M linkedit.\n"
        "\n"
        "Processes: 512 total, 3 running, 509 sleeping, 2346 threads \n"
        "2024/06/01 10:00:01\n"
        "CPU usage: 10.50% user, 4.89% sys, 84.61% idle \n"
        "EOF\n"));
    // The page size is given in the heading as 16384 bytes, so each page counts for 16 KB.
    writeShim(s, QStringLiteral("vm_stat"), QStringLiteral(
        "cat <<'EOF'\n"
        "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
        "Pages free:                               12000.\n"
        "Pages active:                            300000.\n"
        "Pages inactive:                          290000.\n"
        "Pages speculative:                         8000.\n"
        "Pages wired down:                         90000.\n"
        "EOF\n"));
    // en0 is listed twice with the same counters, once by link and once by address, and must count
    // once. The star after en5 is not part of the name.
    writeShim(s, QStringLiteral("netstat"), QStringLiteral(
        "cat <<'EOF'\n"
        "Name       Mtu   Network       Address            Ipkts Ierrs     Ibytes    Opkts Oerrs     Obytes  Coll\n"
        "lo0        16384 <Link#1>                        123456     0   98765432   123456     0   98765432     0\n"
        "en0        1500  <Link#6>    a4:83:e7:11:22:33  5000000     0 6000000000  3000000     0  400000000     0\n"
        "en0        1500  192.168.1     192.168.1.20     5000000     - 6000000000  3000000     -  400000000     -\n"
        "en5*       1500  <Link#14>   ac:de:48:00:11:22       10     0       1200       20     0       3400     0\n"
        "utun0      1380  <Link#15>                            5     0        500        5     0        500     0\n"
        "bridge0    1500  <Link#16>   36:1a:2b:3c:4d:00        0     0        700        0     0        700     0\n"
        "EOF\n"));
    // Holds a volume name with a space, and entries that must not come out as disks: devfs, the VM
    // volume and the automounter's map.
    writeShim(s, QStringLiteral("df"), QStringLiteral(
        "cat <<'EOF'\n"
        "Filesystem     1024-blocks      Used Available Capacity  Mounted on\n"
        "/dev/disk3s1s1   971350180  10000000 600000000     2%    /\n"
        "devfs                  205       205         0   100%    /dev\n"
        "/dev/disk3s6     971350180   2097152 600000000     1%    /System/Volumes/VM\n"
        "/dev/disk3s5     971350180 350000000 600000000    37%    /System/Volumes/Data\n"
        "map auto_home            0         0         0   100%    /System/Volumes/Data/home\n"
        "/dev/disk5s0        700000    700000         0   100%    /Volumes/My CD\n"
        "EOF\n"));
    // The volume named "on (x)" repeats the very marks that separate the fields, and one line has
    // no marks at all. Neither may upset the reading of the others.
    writeShim(s, QStringLiteral("mount"), QStringLiteral(
        "cat <<'EOF'\n"
        "/dev/disk3s1s1 on / (apfs, sealed, local, read-only, journaled)\n"
        "devfs on /dev (devfs, local, nobrowse)\n"
        "/dev/disk3s5 on /System/Volumes/Data (apfs, local, journaled, nobrowse, protect, root data)\n"
        "/dev/disk5s0 on /Volumes/My CD (cd9660, local, nodev, nosuid, noowners)\n"
        "/dev/disk6s1 on /Volumes/on (x) (msdos, local, read-only)\n"
        "/dev/disk7s1 on /Volumes/Stick (msdos, local, nodev, nosuid, noowners)\n"
        "garbage without the markers\n"
        "EOF\n"));
    writeShim(s, QStringLiteral("who"), QStringLiteral(
        "cat <<'EOF'\n"
        "alice    console  Jun  1 09:00 \n"
        "alice    ttys000  Jun  1 09:05 (192.168.1.9)\n"
        "EOF\n"));

    const ScriptRun run = runScript({"/usr/bin/dash", "-s"}, pathOnly(s), 2);
    const QList<RawSample> ticks = samples(run);
    ASSERT_EQ(ticks.size(), 2) << run.output.toStdString();
    EXPECT_EQ(first(run, Event::Kind::host)->text, QStringLiteral("mac-mini.local"));
    EXPECT_EQ(first(run, Event::Kind::user)->text, QStringLiteral("alice"));
    EXPECT_EQ(*first(run, Event::Kind::os), Event::makeOS(QStringLiteral("macos"), QString(), QStringLiteral("macOS 14.5")));

    // From the second report: 10.50 + 4.89 = 15.39, printed with one decimal. The first would have
    // given 8.5.
    EXPECT_TRUE(run.output.contains("\n@@CPU@@ 15.4\n")) << run.output.toStdString();
    // The line has the form of /proc/net/dev, with received bytes first and sent bytes in ninth
    // place, so the zeros between them are needed to keep the position.
    EXPECT_TRUE(run.output.contains("\nen5: 1200 0 0 0 0 0 0 0 3400\n"));
    EXPECT_TRUE(run.output.contains("\napfs ro /\n"));
    // The options of the CD do not say read-only, so it is passed on as rw. Its type settles the
    // matter later, in the disk check below.
    EXPECT_TRUE(run.output.contains("\ncd9660 rw /Volumes/My CD\n"));
    EXPECT_TRUE(run.output.contains("\nmsdos ro /Volumes/on (x)\n"));
    // A writable msdos volume is not reported, although mount lists it.
    EXPECT_FALSE(run.output.contains("Stick"));
    // Loopback, tunnel and bridge interfaces are left out of the traffic. The last text, with its
    // space, is how the summary line of Linux's CPU counters starts, which has no place here.
    for (const char* never : {"lo0", "utun0", "bridge0", "cpu "})
        EXPECT_FALSE(run.output.contains(never)) << never;

    const RawSample& t = ticks[0];
    EXPECT_EQ(t.cpuPercent, 15.4);
    // 17179869184 bytes divided by 1024.
    EXPECT_EQ(t.memTotalKB, 16777216u);
    // Free, inactive and speculative pages count as available: 12000 + 290000 + 8000 = 310000.
    EXPECT_EQ(t.memAvailableKB, 310000u * 16u);
    EXPECT_EQ(t.swapTotalKB, 2097152u);
    // The free part is given as 1.00G while the total is in M, so the unit has to be read for each
    // number: 1024 * 1024 KB.
    EXPECT_EQ(t.swapFreeKB, 1048576u);
    EXPECT_EQ(t.load, (QList<double>{1.5, 1.2, 1.0}));
    // 1700000100.25 - 1700000000; the microseconds of the boot time are not used.
    EXPECT_DOUBLE_EQ(t.uptime, 100.25);
    // en0 and en5 added once each: 6000000000 + 1200 received and, below, 400000000 + 3400 sent.
    EXPECT_EQ(t.rxBytes, 6000001200u);
    EXPECT_EQ(t.txBytes, 400003400u);
    EXPECT_EQ(t.users, 2);
    ASSERT_EQ(t.loggedUsers.size(), 2);
    EXPECT_EQ(t.loggedUsers[1].from, QStringLiteral("192.168.1.9"));
    // The data volume stands for "/", writable; the CD is read-only by its type.
    ASSERT_EQ(t.disks.size(), 2);
    EXPECT_EQ(t.disks[0], (DiskUsage{"/dev/disk3s5", "/", 971350180, 350000000, 600000000, false, false}));
    EXPECT_EQ(t.disks[1].mount, QStringLiteral("/Volumes/My CD"));
    EXPECT_TRUE(t.disks[1].readOnly);
    EXPECT_EQ(ServerStats::countedDisks(t.disks).size(), 1);
}

TEST(MonitorScript, MacWithoutPerlOrTopFallsBack)
{
    QTemporaryDir dir;
    const QString s = dir.path();
    writeShim(s, QStringLiteral("uname"), QStringLiteral("echo Darwin\n"));
    writeShim(s, QStringLiteral("perl"), QStringLiteral("exit 1\n"));
    // Takes over when perl fails, in whole seconds: 1700000200 - 1700000000 gives the uptime of
    // 200 checked below.
    writeShim(s, QStringLiteral("date"), QStringLiteral("echo 1700000200\n"));
    // There is no answer for hw.memsize or vm.loadavg here, so the script gets an empty text for
    // them.
    writeShim(s, QStringLiteral("sysctl"), QStringLiteral(
        "case \"$2\" in\n"
        "kern.boottime) echo '{ sec = 1700000000, usec = 0 } Tue Nov 14 22:13:20 2023' ;;\n"
        "vm.swapusage) echo 'total = 0.00M  used = 0.00M  free = 0.00M' ;;\n"
        "esac\n"));
    for (const char* missing : {"top", "vm_stat", "netstat", "mount", "df", "who", "sw_vers", "hostname", "id"})
        writeShim(s, QString::fromLatin1(missing), QStringLiteral("exit 127\n"));
    const ScriptRun run = runScript({"/usr/bin/dash", "-s"}, pathOnly(s), 1);
    const QList<RawSample> ticks = samples(run);
    ASSERT_EQ(ticks.size(), 1) << run.output.toStdString();
    // Without top there is no percentage at all, which differs from a load of 0.
    EXPECT_FALSE(ticks[0].cpuPercent);
    // The memory lines are still printed in full, with 0 where nothing could be read.
    EXPECT_TRUE(run.output.contains("\nMemTotal: 0 kB\nMemAvailable: 0 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n"))
        << run.output.toStdString();
    EXPECT_DOUBLE_EQ(ticks[0].uptime, 200);
}
