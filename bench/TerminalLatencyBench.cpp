// What a user feels when typing: from a key pressed until its echo is on the screen. The built
// program (bin/kolvenmark, started on a local terminal tab) against xterm, alacritty and st, each
// alone under an Xvfb of the benchmark's own, with the same shell, font and size. A key is pressed
// through XTest and the screen polled through XShm (the band of rows the echo lands in) until its
// pixels change; the keys alternate a letter and Backspace, so the echo always lands on the same cell,
// and each waits for the screen to settle after the one before. Every process is pinned to two
// processors (the first two this benchmark may use) unless KOL_BENCH_ALL_CORES is set.
//
//   bench_TerminalLatency [KEYS]   keys a terminal, 300 by default (in two passes, alternating)
//
// Goals: our median at most the best median of alacritty and st, and our 99th percentile at most
// 16 ms (one frame of a 60 Hz screen).
#include "Goal.h"
#include "Timing.h"
#include "SessionBus.h"
#include "XvfbDisplay.h"
#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kol;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int columns = 80;
constexpr int rows = 24;
constexpr const char* font = "DejaVu Sans Mono";
constexpr int fontPoints = 12;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps this process, and so every child it starts, on the first two processors it may use.
void pinToTwoProcessors()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    sched_setaffinity(0, sizeof two, &two);
    std::printf("pinned to %d processors\n", taken);
}

// A rectangle of the screen read through a shared-memory image.
class ScreenBand {
public:
    ScreenBand(Display* display, int x, int y, int width, int height) : display_(display), x_(x), y_(y)
    {
        const int screen = DefaultScreen(display);
        image_ = XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                                 ZPixmap, nullptr, &shm_, unsigned(width), unsigned(height));
        if (!image_)
            return;
        shm_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(image_->height), IPC_CREAT | 0600);
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        XShmAttach(display, &shm_);
        XSync(display, False);
        shmctl(shm_.shmid, IPC_RMID, nullptr); // gone once both sides detach
    }
    ~ScreenBand()
    {
        if (!image_)
            return;
        XShmDetach(display_, &shm_);
        XSync(display_, False);
        shmdt(shm_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
    }
    bool valid() const { return image_ != nullptr; }
    // The band's pixels now.
    std::string read()
    {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, x_, y_, AllPlanes);
        return std::string(image_->data, size_t(image_->bytes_per_line) * size_t(image_->height));
    }
    bool differs(const std::string& from)
    {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, x_, y_, AllPlanes);
        return std::memcmp(image_->data, from.data(), from.size()) != 0;
    }
    int bytesPerLine() const { return image_->bytes_per_line; }

private:
    Display* display_;
    int x_, y_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
};

struct Shown {
    ::Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The largest mapped window straight under the root (there is no window manager: the terminal's).
std::optional<Shown> topWindow(Display* display)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Shown> best;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput)
            continue;
        if (a.width < 200 || a.height < 100)
            continue;
        if (!best || a.width * a.height > best->width * best->height)
            best = Shown{children[i], a.x, a.y, a.width, a.height};
    }
    if (children)
        XFree(children);
    return best;
}

// Presses and releases one key.
void press(Display* display, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

// Waits until the band has not changed for `quietMs` (at most `limitMs`); returns its pixels.
std::string settled(ScreenBand& band, int quietMs, int limitMs)
{
    const auto begin = Clock::now();
    std::string last = band.read();
    auto since = Clock::now();
    while (msSince(since) < quietMs && msSince(begin) < limitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string now = band.read();
        if (now != last) {
            last = std::move(now);
            since = Clock::now();
        }
    }
    return last;
}

// Which rows of the window's pixels differ between two reads of it: the first and last, or none.
std::optional<std::pair<int, int>> changedRows(const std::string& a, const std::string& b, int bytesPerLine)
{
    std::optional<std::pair<int, int>> span;
    const int lines = int(a.size() / size_t(bytesPerLine));
    for (int y = 0; y < lines; ++y)
        if (std::memcmp(a.data() + size_t(y) * size_t(bytesPerLine), b.data() + size_t(y) * size_t(bytesPerLine),
                        size_t(bytesPerLine)) != 0)
            span = span ? std::pair{span->first, y} : std::pair{y, y};
    return span;
}

struct Contender {
    std::string name;
    std::vector<std::string> argv;
    bool ours = false;
    std::vector<double> samples; // milliseconds
    int lost = 0;                // keys whose echo never showed within a second
    std::string failure;
};

// The account's shell, the one our local terminal tab runs: every terminal runs it.
std::string accountShell()
{
    const passwd* entry = getpwuid(getuid());
    const std::string shell = entry && entry->pw_shell && *entry->pw_shell ? entry->pw_shell : "/bin/bash";
    return QFileInfo(QString::fromStdString(shell)).isExecutable() ? shell : "/bin/sh";
}

std::vector<std::string> environmentFor(const QString& home, const std::string& display, const std::string& bus)
{
    const std::string h = QFile::encodeName(home).toStdString();
    std::vector<std::string> environment = {
        "HOME=" + h, "DISPLAY=" + display, "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LIBGL_ALWAYS_SOFTWARE=1",
        "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share", "XDG_CACHE_HOME=" + h + "/.cache",
        "XDG_RUNTIME_DIR=" + h + "/run", "KOLVENMARK_INSTANCE_SOCKET=" + h + "/run/instance", "QT_QPA_PLATFORM=xcb",
        "SHELL=" + accountShell(), "TERM=xterm-256color", "PS1=$ "};
    if (!bus.empty())
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
    return environment;
}

// A home where our program starts past its welcome, on one local terminal tab.
void prepareOurHome(const QString& home)
{
    QDir().mkpath(home + "/.config/Kolvenmark");
    QDir().mkpath(home + "/.local/share/Kolvenmark");
    QFile settings(home + "/.config/Kolvenmark/Kolvenmark.conf");
    if (settings.open(QIODevice::WriteOnly))
        settings.write("[General]\nonboardingDone=true\nrestoreTabs=true\nfontName=DejaVu Sans Mono\n"
                       "fontSize=12\n");
    QFile tabs(home + "/.local/share/Kolvenmark/open-tabs.json");
    if (tabs.open(QIODevice::WriteOnly))
        tabs.write(R"({"selected":0,"tabs":[{}]})");
}

// One pass of `keys` keys through one terminal, in a home of its own; appends to its samples.
void measure(Contender& c, Display* display, const std::string& displayName, const std::string& bus, int keys)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("run")));
    QFile::setPermissions(home.filePath(QStringLiteral("run")), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                   | QFileDevice::ExeOwner);
    if (c.ours)
        prepareOurHome(home.path());
    SpawnOptions options;
    options.program = c.argv[0];
    options.arguments.assign(c.argv.begin() + 1, c.argv.end());
    options.environment = environmentFor(home.path(), displayName, bus);
    options.nullStdio = true;
    options.workingDirectory = home.path().toStdString();
    SpawnedProcess child;
    try {
        child = spawnProcess(options);
    } catch (const std::exception& error) {
        c.failure = error.what();
        return;
    }
    const auto began = Clock::now();
    std::optional<Shown> window;
    while (!window && msSince(began) < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        window = topWindow(display);
    }
    if (!window) {
        c.failure = "no window within 30 s";
        terminateProcess(child.pid, 1000);
        return;
    }
    XSetInputFocus(display, window->id, RevertToPointerRoot, CurrentTime);
    XWarpPointer(display, None, window->id, 0, 0, 0, 0, window->width / 2, window->height / 2);
    XSync(display, False);
    // The whole window until the shell's prompt is drawn and nothing moves.
    std::string echoBand;
    std::optional<std::pair<int, int>> span;
    {
        ScreenBand whole(display, window->x, window->y, window->width, window->height);
        if (!whole.valid()) {
            c.failure = "no shared-memory image";
            terminateProcess(child.pid, 1000);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::string before = settled(whole, 500, 10000);
        press(display, XK_a);
        const std::string after = settled(whole, 300, 5000);
        span = changedRows(before, after, whole.bytesPerLine());
        press(display, XK_BackSpace);
        settled(whole, 300, 5000);
    }
    if (!span) {
        c.failure = "no echo seen";
        terminateProcess(child.pid, 1000);
        return;
    }
    // The rows the echo changed, and a few pixels around them.
    const int top = std::max(0, span->first - 2);
    const int bottom = std::min(window->height - 1, span->second + 2);
    ScreenBand band(display, window->x, window->y + top, window->width, bottom - top + 1);
    std::string shown = settled(band, 100, 3000);
    for (int k = 0; k < keys; ++k) {
        const auto start = Clock::now();
        press(display, k % 2 == 0 ? XK_a : XK_BackSpace);
        bool seen = false;
        while (msSince(start) < 1000) {
            if (band.differs(shown)) {
                seen = true;
                break;
            }
            // A short breath between reads, so that the reader does not take a processor from
            // what it measures.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        if (seen)
            c.samples.push_back(msSince(start));
        else
            ++c.lost;
        // A settled screen before the next key; a human's pace.
        shown = settled(band, 30, 1000);
    }
    terminateProcess(child.pid, 2000);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size()))) - 1);
    return values[at];
}

} // namespace

int main(int argc, char** argv)
{
    const int keys = argc >= 2 ? std::max(20, std::atoi(argv[1])) : 300;
    if (!std::getenv("KOL_BENCH_ALL_CORES"))
        pinToTwoProcessors();

    const std::filesystem::path here = std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
    const std::string ours = (here / "bin" / "kolvenmark").string();
    const std::string shell = accountShell();
    const std::string geometry = std::to_string(columns) + "x" + std::to_string(rows);
    const std::string size = std::to_string(fontPoints);
    std::vector<Contender> contenders = {
        {"Kolvenmark", {ours}, true, {}, 0, {}},
        {"xterm", {"/usr/bin/xterm", "-geometry", geometry, "-fa", font, "-fs", size, "-e", shell}, false, {}, 0, {}},
        {"alacritty", {"/usr/bin/alacritty", "-o", "window.dimensions.columns=" + std::to_string(columns), "-o",
                       "window.dimensions.lines=" + std::to_string(rows), "-o", std::string("font.normal.family=") + font,
                       "-o", "font.size=" + size, "-e", shell}, false, {}, 0, {}},
        {"st", {"/usr/bin/stterm", "-g", geometry, "-f", std::string(font) + ":size=" + size, "-e", shell}, false, {}, 0, {}},
    };
    std::erase_if(contenders, [](const Contender& c) {
        const bool present = QFileInfo(QString::fromStdString(c.argv[0])).isExecutable();
        if (!present)
            std::printf("%-12s not installed (%s)\n", c.name.c_str(),
                        c.ours ? "build kolvenmark first" : "scripts/setup --bench");
        return !present;
    });

    std::string display;
    const int xvfb = bench::startXvfb(display, 110, "1280x800x24");
    if (xvfb < 0) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    Display* x = XOpenDisplay(display.c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    if (!x || !XTestQueryExtension(x, &event, &error, &major, &minor) || !XShmQueryExtension(x)) {
        std::fprintf(stderr, "the X server on %s lacks XTest or XShm\n", display.c_str());
        terminateProcess(xvfb, 1000);
        return 1;
    }
    std::string bus;
    const int busPid = bench::startBus(bus);

    std::printf("%d keys a terminal in two passes, %d×%d cells, %s %d pt, shell %s, on %s\n", keys, columns, rows, font,
                fontPoints, shell.c_str(), display.c_str());
    bench::reportLoad("at start");
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < contenders.size(); ++i) {
            Contender& c = contenders[pass == 0 ? i : contenders.size() - 1 - i];
            if (!c.failure.empty())
                continue;
            measure(c, x, display, bus, keys / 2);
            std::printf("  pass %d  %-12s %s\n", pass + 1, c.name.c_str(),
                        c.failure.empty() ? (std::to_string(c.samples.size()) + " keys").c_str() : c.failure.c_str());
            std::fflush(stdout);
        }
    }
    XCloseDisplay(x);
    if (busPid > 0)
        terminateProcess(busPid, 500);
    terminateProcess(xvfb, 1000);

    std::printf("\n%-12s %8s %8s %8s %6s\n", "", "median", "p99", "max", "lost");
    std::map<std::string, double> medians;
    double ourMedian = NAN, ourP99 = NAN;
    for (const Contender& c : contenders) {
        if (c.samples.empty())
            continue;
        const double median = percentile(c.samples, 0.5);
        const double p99 = percentile(c.samples, 0.99);
        std::printf("%-12s %6.2f ms %6.2f ms %6.2f ms %6d\n", c.name.c_str(), median, p99,
                    *std::max_element(c.samples.begin(), c.samples.end()), c.lost);
        medians[c.name] = median;
        if (c.ours) {
            ourMedian = c.lost == 0 ? median : NAN;
            ourP99 = c.lost == 0 ? p99 : NAN;
        }
    }
    bench::reportLoad("at end");
    double best = NAN;
    for (const char* peer : {"alacritty", "st"})
        if (medians.count(peer))
            best = std::isnan(best) ? medians[peer] : std::min(best, medians[peer]);
    bench::reportGoal({"terminal_keystroke_median", ourMedian, best, "ms", ourMedian / best, "<=", 1.0});
    bench::reportGoal({"terminal_keystroke_p99", ourP99, NAN, "ms", NAN, "<=", 16, true});
    return 0;
}
