// What a user waits for: `cat` of the same 64 MiB of terminal output in a shown window of 120×40
// cells under Xvfb, from the start of the terminal's process until it has exited. Our view (this
// program run again with --view) against st, alacritty, konsole, qterminal and xterm, in the same
// run, alternating, best of three each; and against bare libvterm with its own screen layer fed
// the same bytes in memory. Then the view's peak memory with 10,000 scroll-back lines.
// Goals: faster than st and than alacritty, at least 1.5 times bare libvterm's speed, and the
// scroll-back lines in at most a quarter of what they took as libvterm screen cells (the store
// this view had before its own grid: a full cell per column).
//
//   bench_TerminalWindow [ROUNDS]      runs the comparison (starts its own Xvfb unless
//                                      KOL_BENCH_DISPLAY names a running X server)
//   bench_TerminalWindow --view FILE   shows our view running `cat FILE` and exits after it
//   bench_TerminalWindow --memory N    peak memory (KiB) of a view after N full lines of 120 columns
//   bench_TerminalWindow --receive FILE [MiB]
//                                      the view's output path without the pty: FILE (its first MiB
//                                      only, when given) through an offscreen view in the pty's
//                                      chunks, painted as often as a shown view would; steady
//                                      enough to compare builds under callgrind on a loaded machine
//                                      (KOL_BENCH_CHUNK sets the bytes a delivery)
//   KOL_BENCH_THREAD_TIME=1 with --view prints the GUI thread's processor time
#include "TerminalCorpus.h"
#include "XvfbDisplay.h"
#include "platform/Process.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "Goal.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>
#include <vterm.h>

using namespace kol;

namespace {

constexpr int columns = 120;
constexpr int rows = 40;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int showView(const char* file)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "bench_TerminalWindow";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KolvenmarkTerminalView view;
    const QSizeF cell = view.cellSize();
    view.resize(int(std::ceil(cell.width() * columns)) + view.findChild<QScrollBar*>()->sizeHint().width(),
                int(cell.height()) * rows);
    view.show();
    int status = 1;
    view.onProcessTerminated = [&status, &app](std::optional<int> raw) {
        status = raw && WIFEXITED(*raw) ? WEXITSTATUS(*raw) : 1;
        app.quit();
    };
    TerminalLaunch launch;
    launch.program = "/bin/cat";
    launch.arguments = {file};
    if (!view.startProcess(launch))
        return 2;
    app.exec();
    // The GUI thread's own processor time, on request: steadier than the wall clock on a busy
    // machine when two builds are compared.
    if (qEnvironmentVariableIsSet("KOL_BENCH_THREAD_TIME")) {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        std::fprintf(stderr, "gui thread: %.3f s user, %.3f s system\n",
                     double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
                     double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6);
    }
    if (view.emulator().columns() != columns || view.emulator().rows() != rows)
        std::fprintf(stderr, "view: %d×%d cells\n", view.emulator().columns(), view.emulator().rows());
    return status;
}

// The peak resident memory of this process, in KiB.
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Shows the view at 120×40 cells plus its scroll bar.
void showAtBenchSize(KolvenmarkTerminalView& view)
{
    const QSizeF cell = view.cellSize();
    view.resize(int(std::ceil(cell.width() * columns)) + view.findChild<QScrollBar*>()->sizeHint().width(),
                int(cell.height()) * rows);
    view.show();
    QApplication::processEvents();
}

// An offscreen view of 120×40 cells fed `lines` lines of 120 characters of coloured text (so all
// of them end in the scroll-back, kept up to 10,000); prints the process's peak memory.
int memoryOfView(int lines)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_TerminalWindow";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KolvenmarkTerminalView view;
    showAtBenchSize(view);
    if (view.emulator().columns() != columns)
        std::fprintf(stderr, "view: %d×%d cells\n", view.emulator().columns(), view.emulator().rows());
    bench::Rng rng;
    std::string chunk;
    for (int l = 0; l < lines; ++l) {
        std::string line = "\x1b[3" + std::to_string(l % 8) + "m";
        while (line.size() < size_t(columns) + 5)
            line += char('a' + rng.below(26));
        line += "\x1b[0m\r\n";
        chunk += line;
        if (chunk.size() > 4096) {
            view.receive(chunk);
            chunk.clear();
        }
    }
    view.receive(chunk);
    QApplication::processEvents();
    std::printf("%ld\n", peakKiB());
    std::fprintf(stderr, "scroll-back %d lines, last %d characters\n", view.emulator().scrollbackSize(), int(view.emulator().lineText(-1).size()));
    return 0;
}

int receiveIntoView(const char* file, long mebibytes)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc = 1;
    char name[] = "bench_TerminalWindow";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    KolvenmarkTerminalView view;
    showAtBenchSize(view);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (mebibytes > 0)
        bytes.resize(std::min(bytes.size(), size_t(mebibytes) << 20));
    const auto start = std::chrono::steady_clock::now();
    // 256 KiB a delivery, a frame after every 4 MiB (about what 60 frames a second see at this speed).
    const size_t chunk = qEnvironmentVariableIsSet("KOL_BENCH_CHUNK") ? size_t(qEnvironmentVariableIntValue("KOL_BENCH_CHUNK"))
                                                                        : 256 * 1024;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        view.receive(std::string_view(bytes).substr(at, chunk));
        if (at / (4 << 20) != (at + chunk) / (4 << 20)) {
            view.repaint();
            QApplication::processEvents();
        }
    }
    view.repaint();
    std::printf("%.3f s for %.1f MiB\n", secondsSince(start), double(bytes.size()) / (1 << 20));
    return 0;
}

// The same bytes straight into libvterm with its screen, as a pty would hand them over.
double bareLibvterm(const std::string& corpus)
{
    VTerm* vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < corpus.size(); at += 4096)
        vterm_input_write(vt, corpus.data() + at, std::min<size_t>(4096, corpus.size() - at));
    const double t = secondsSince(start);
    vterm_free(vt);
    return t;
}

struct Contender {
    std::string name;
    std::vector<std::string> argv;
    double best = 1e99;
    bool failed = false;
};

bool installed(const std::string& program)
{
    return QFileInfo(QString::fromStdString(program)).isExecutable();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--view")
        return showView(argv[2]);
    if (argc >= 3 && std::string(argv[1]) == "--receive")
        return receiveIntoView(argv[2], argc >= 4 ? std::atol(argv[3]) : 0);
    if (argc >= 3 && std::string(argv[1]) == "--memory")
        return memoryOfView(std::atoi(argv[2]));
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;

    QTemporaryDir dir;
    const std::string file = dir.filePath(QStringLiteral("sortie.txt")).toStdString();
    const std::string corpus = bench::makeCorpus();
    {
        std::ofstream out(file, std::ios::binary);
        out.write(corpus.data(), std::streamsize(corpus.size()));
    }
    const double mib = double(corpus.size()) / (1 << 20);

    std::string display = qEnvironmentVariable("KOL_BENCH_DISPLAY").toStdString();
    int xvfb = -1;
    if (display.empty()) {
        xvfb = bench::startXvfb(display, 90, "1920x1200x24");
        if (xvfb < 0) {
            std::fprintf(stderr, "Xvfb could not be started\n");
            return 1;
        }
    }
    const std::string home = dir.filePath(QStringLiteral("home")).toStdString();
    QDir().mkpath(QString::fromStdString(home));

    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[std::max<ssize_t>(length, 0)] = 0;
    const std::string geometry = std::to_string(columns) + "x" + std::to_string(rows);
    std::vector<Contender> contenders = {
        {"Kolvenmark", {self, "--view", file}},
        {"st", {"/usr/bin/stterm", "-g", geometry, "-e", "/bin/cat", file}},
        {"alacritty", {"/usr/bin/alacritty", "-o", "window.dimensions.columns=120", "-o", "window.dimensions.lines=40",
                       "-e", "/bin/cat", file}},
        {"konsole", {"/usr/bin/konsole", "--separate", "-p", "TerminalColumns=120", "-p", "TerminalRows=40", "-e",
                     "/bin/cat", file}},
        // qterminal takes no size in cells: the X geometry of a 120×40 window at its default font.
        {"qterminal", {"/usr/bin/qterminal", "-geometry", "1000x700", "-e", "/bin/cat " + file}},
        {"xterm", {"/usr/bin/xterm", "-geometry", geometry, "-e", "/bin/cat", file}},
    };
    std::erase_if(contenders, [](const Contender& c) {
        const bool present = installed(c.argv[0]);
        if (!present)
            std::printf("%-12s not installed (scripts/setup --bench)\n", c.name.c_str());
        return !present;
    });

    std::vector<std::string> environment = {"DISPLAY=" + display, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                            "XDG_RUNTIME_DIR=" + dir.path().toStdString(), "PATH=/usr/bin:/bin",
                                            "LANG=C.UTF-8", "LIBGL_ALWAYS_SOFTWARE=1"};
    double bare = 1e99;
    std::printf("corpus: %.0f MiB; window %d×%d cells on %s; best of %d rounds, alternating\n", mib, columns, rows,
                display.c_str(), rounds);
    for (int round = 0; round < rounds; ++round) {
        bare = std::min(bare, bareLibvterm(corpus));
        for (Contender& c : contenders) {
            if (c.failed)
                continue;
            ProcessRequest request;
            request.program = c.argv[0];
            request.arguments.assign(c.argv.begin() + 1, c.argv.end());
            request.environment = environment;
            request.stdoutCap = 4096;
            request.stderrCap = 4096;
            request.timeoutMs = 300000;
            const auto start = std::chrono::steady_clock::now();
            const ProcessResult result = runProcess(request);
            const double t = secondsSince(start);
            if (result.end != ProcessResult::End::Exited) {
                std::printf("%-12s did not finish: %s\n", c.name.c_str(), result.err.c_str());
                c.failed = true;
                continue;
            }
            c.best = std::min(c.best, t);
            std::printf("  round %d  %-12s %6.2f s\n", round + 1, c.name.c_str(), t);
            std::fflush(stdout);
        }
    }
    if (xvfb > 0)
        terminateProcess(xvfb, 1000);

    const double ours = contenders.empty() || contenders[0].failed ? 0 : contenders[0].best;
    std::printf("\n%-26s %8s %10s %14s\n", "", "time", "MiB/s", "their/our time");
    std::printf("%-26s %7.2fs %10.1f %14.2f\n", "bare libvterm (in memory)", bare, mib / bare, ours > 0 ? bare / ours : 0.0);
    for (const Contender& c : contenders) {
        if (c.failed)
            continue;
        std::printf("%-26s %7.2fs %10.1f %14.2f\n", c.name.c_str(), c.best, mib / c.best, ours > 0 ? c.best / ours : 0.0);
    }

    // Memory: the same offscreen view empty and after 10,000 scroll-back lines, each in its own process.
    auto peakOf = [&self](int lines) -> long {
        ProcessRequest request;
        request.program = self;
        request.arguments = {"--memory", std::to_string(lines)};
        request.timeoutMs = 300000;
        const ProcessResult result = runProcess(request);
        return result.succeeded() ? std::atol(result.out.c_str()) : -1;
    };
    const long empty = peakOf(0);
    const long full = peakOf(10000 + rows);
    std::printf("\npeak memory of the view: empty %ld KiB, with 10,000 scroll-back lines of %d columns %ld KiB "
                "(the lines: %ld KiB)\n", empty, columns, full, full - empty);

    bench::reportLoad("at end");
    const auto timeOf = [&](const std::string& name) {
        for (const Contender& c : contenders)
            if (c.name == name && !c.failed)
                return c.best;
        return double(NAN);
    };
    const double ourTime = ours > 0 ? ours : NAN;
    for (const char* peer : {"st", "alacritty"})
        bench::reportGoal({std::string("terminal_window_vs_") + peer, ourTime, timeOf(peer), "s", timeOf(peer) / ourTime,
                           ">=", 1.0});
    bench::reportGoal({"terminal_window_vs_libvterm", ourTime, bare, "s", bare / ourTime, ">=", 1.5});
    const double linesMiB = empty > 0 && full > 0 ? double(full - empty) / 1024 : NAN;
    const double cellsMiB = 10000.0 * columns * sizeof(VTermScreenCell) / (1 << 20);
    bench::reportGoal({"terminal_scrollback_memory", linesMiB, cellsMiB, "MiB", linesMiB / cellsMiB, "<=", 0.25});
    return 0;
}
