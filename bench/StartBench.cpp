// What a user waits for when starting the application: from the start of the process until its
// main window's first frame is on the screen (the program says so on its standard output when
// KOLVENMARK_REPORT_SHOWN is set), under X, each start in a fresh home folder. Ours (bin/kolvenmark)
// against a bare QMainWindow program built beside this benchmark (bench_StartBare), in paired
// rounds whose order alternates. Then, after a few seconds idle, the memory of each: resident
// (RSS) and proportional (PSS, the shared pages divided among their users), from
// /proc/<pid>/smaps_rollup.
//
//   bench_Start [ROUNDS]    paired rounds, 9 by default
//   KOL_BENCH_DISPLAY       a running X server to use; else an Xvfb of its own on a free display
//   KOL_BENCH_IDLE_MS       how long each program idles before its memory is read (3000)
//
// Both run on a session bus of the benchmark's own, as on a desktop: without one, the first D-Bus
// user would start one through X (dbus-launch) and be timed for it.
//
// Goals: start_vs_bare (our time over the bare program's, p50) and idle_rss (our RSS, MiB).
#include "Goal.h"
#include "SessionBus.h"
#include "XvfbDisplay.h"
#include "Timing.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kol;

namespace {

constexpr const char* shownLine = "kolvenmark: window shown";
constexpr int startCeilingMs = 30000;

struct Start {
    bool ok = false;
    double ms = 0;
    double rssMiB = 0;
    double pssMiB = 0;
    std::string failure;
};

// The "Rss:" or "Pss:" figure of the process, in MiB; 0 when it cannot be read.
double rollupMiB(int pid, const char* field)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// Everything the program writes goes into `output`; waits at most `ms` for more. False once the
// program has closed its output.
bool drain(int fd, std::string& output, int ms)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0)
        return true;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    output.append(buffer, size_t(n));
    return true;
}

// The environment of a first start: a home of its own, a runtime folder of its own, X on `display`,
// and nothing of this session's folders, instance or platform choice.
std::vector<std::string> freshEnvironment(const QString& home, const QString& runtime, const std::string& display,
                                          const std::string& bus)
{
    std::vector<std::string> environment;
    for (const std::string& entry : currentEnvironment()) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "HOME" || name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM"
            || name == "DBUS_SESSION_BUS_ADDRESS" || name.rfind("XDG_", 0) == 0 || name.rfind("KOLVENMARK_", 0) == 0)
            continue;
        environment.push_back(entry);
    }
    const std::string h = QFile::encodeName(home).toStdString();
    environment.push_back("HOME=" + h);
    const std::string r = QFile::encodeName(runtime).toStdString();
    environment.push_back("XDG_RUNTIME_DIR=" + r);
    environment.push_back("KOLVENMARK_INSTANCE_SOCKET=" + r + "/instance");
    environment.push_back("DISPLAY=" + display);
    environment.push_back("QT_QPA_PLATFORM=xcb");
    environment.push_back("KOLVENMARK_REPORT_SHOWN=1");
    if (!bus.empty())
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return environment;
}

// Starts `program` in a fresh home until its first frame, lets it idle, reads its memory, ends it.
Start startOnce(const std::string& program, const std::string& display, const std::string& bus, int idleMs)
{
    Start start;
    QTemporaryDir home;
    // The runtime folder in memory, as a desktop session's is (/run/user/<uid>, a tmpfs): the single
    // instance's socket is made there, in a folder made and removed, milliseconds on a disk that
    // discards freed blocks at once (this machine's). In the home when there is no /dev/shm.
    QTemporaryDir shm(QStringLiteral("/dev/shm/kolvenmark-start-XXXXXX"));
    const QString runtime = shm.isValid() ? shm.path() : home.filePath(QStringLiteral("run"));
    ::mkdir(QFile::encodeName(runtime).constData(), 0700);
    SpawnOptions options;
    options.program = program;
    options.environment = freshEnvironment(home.path(), runtime, display, bus);
    options.mergeStderr = true;
    const auto began = std::chrono::steady_clock::now();
    SpawnedProcess child;
    try {
        child = spawnProcess(options);
    } catch (const std::exception& error) {
        start.failure = error.what();
        return start;
    }
    ::close(child.stdinFd);
    std::string output;
    bool open = true;
    while (open && output.find(shownLine) == std::string::npos
           && std::chrono::steady_clock::now() - began < std::chrono::milliseconds(startCeilingMs))
        open = drain(child.stdoutFd, output, 100);
    if (output.find(shownLine) != std::string::npos) {
        start.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        // Idle, its output still read so that it never waits on a full pipe.
        const auto idleEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs);
        while (open && std::chrono::steady_clock::now() < idleEnd)
            open = drain(child.stdoutFd, output, 50);
        start.rssMiB = rollupMiB(child.pid, "Rss:");
        start.pssMiB = rollupMiB(child.pid, "Pss:");
        start.ok = open && start.rssMiB > 0;
    }
    if (!start.ok)
        start.failure = "no first frame (or it ended): " + output.substr(0, 2000);
    terminateProcess(child.pid, 2000);
    ::close(child.stdoutFd);
    return start;
}

// A display fresh from Xvfb differs from a desktop's in a way that weighs on the peer: no session
// bus has ever been announced on it (D-Bus autolaunch through X11). Until one is, the bare
// program's first frame comes 20 ms later (53-78 ms against 28-42 on a display that has had one),
// ours hardly later, which flattered the ratio. One is announced before the rounds, as on a
// desktop; the programs still talk to the benchmark's own bus. Ends with the display.
void settleDisplay(const std::string& display)
{
    ProcessRequest request;
    request.program = "/usr/bin/dbus-send";
    request.arguments = {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                         "org.freedesktop.DBus.GetId"};
    QMap<QString, QString> environment = currentEnvironmentMap();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    request.environment = environmentEntries(environment);
    request.timeoutMs = 10000;
    if (!runProcess(request).succeeded())
        std::fprintf(stderr, "no session bus could be announced on %s: the bare program starts slower\n",
                     display.c_str());
}

std::vector<double> field(const std::vector<Start>& starts, double Start::*member)
{
    std::vector<double> values;
    for (const Start& s : starts)
        values.push_back(s.*member);
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 9;
    const char* idleText = std::getenv("KOL_BENCH_IDLE_MS");
    const int idleMs = idleText ? std::max(0, std::atoi(idleText)) : 3000;
    const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string ours = (here.parent_path() / "bin" / "kolvenmark").string();
    const std::string bare = (here / "bench_StartBare").string();
    for (const std::string& program : {ours, bare}) {
        if (::access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "%s is missing: build kolvenmark and bench_StartBare first\n", program.c_str());
            return 1;
        }
    }

    std::string display;
    int xvfb = -1;
    if (const char* given = std::getenv("KOL_BENCH_DISPLAY"); given && *given) {
        display = given;
    } else {
        xvfb = bench::startXvfb(display, 140, "1600x1000x24");
        if (xvfb < 0) {
            std::fprintf(stderr, "Xvfb could not be started\n");
            return 1;
        }
        settleDisplay(display);
    }
    std::string bus;
    const int busPid = bench::startBus(bus);
    if (busPid < 0)
        std::fprintf(stderr, "no session bus of its own (dbus-daemon): the programs start without one\n");
    std::printf("start to the first frame of the main window, fresh home, X display %s, %d paired rounds, %d ms idle\n",
                display.c_str(), rounds, idleMs);
    bench::reportLoad("before");

    std::vector<Start> ourStarts, bareStarts;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
        // Which goes first alternates: neither always meets a cache the other warmed.
        const bool oursFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isOurs = (turn == 0) == oursFirst;
            const Start s = startOnce(isOurs ? ours : bare, display, bus, idleMs);
            if (!s.ok) {
                std::fprintf(stderr, "%s: %s\n", isOurs ? "kolvenmark" : "bare", s.failure.c_str());
                failed = true;
                break;
            }
            (isOurs ? ourStarts : bareStarts).push_back(s);
        }
        if (!failed)
            std::printf("round %d: kolvenmark %.0f ms (RSS %.1f MiB, PSS %.1f MiB), bare %.0f ms (RSS %.1f MiB, PSS %.1f MiB)\n",
                        round + 1, ourStarts.back().ms, ourStarts.back().rssMiB, ourStarts.back().pssMiB,
                        bareStarts.back().ms, bareStarts.back().rssMiB, bareStarts.back().pssMiB);
    }
    if (busPid > 0)
        terminateProcess(busPid, 2000);
    if (xvfb > 0)
        terminateProcess(xvfb, 2000);
    bench::reportLoad("after");
    if (failed)
        return 1;

    const double ourMs = bench::median(field(ourStarts, &Start::ms));
    const double bareMs = bench::median(field(bareStarts, &Start::ms));
    const double ourRss = bench::median(field(ourStarts, &Start::rssMiB));
    const double bareRss = bench::median(field(bareStarts, &Start::rssMiB));
    const double ourPss = bench::median(field(ourStarts, &Start::pssMiB));
    const double barePss = bench::median(field(bareStarts, &Start::pssMiB));
    std::printf("p50 start: kolvenmark %.0f ms, bare %.0f ms\n", ourMs, bareMs);
    std::printf("p50 idle RSS: kolvenmark %.1f MiB, bare %.1f MiB\n", ourRss, bareRss);
    std::printf("p50 idle PSS: kolvenmark %.1f MiB, bare %.1f MiB\n", ourPss, barePss);

    bench::Goal start{"start_vs_bare", ourMs, bareMs, "ms", ourMs / bareMs, "<=", 1.5};
    bench::Goal rss{"idle_rss", ourRss, bareRss, "MiB", ourRss / bareRss, "<=", 80, true};
    bench::reportGoal(start);
    bench::reportGoal(rss);
    return 0;
}
