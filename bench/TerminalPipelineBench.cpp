// Throughput of the terminal's whole output pipeline (X11 refusal line filter, graphics and
// clipboard sequence filter, keyword highlighter, emulator with scroll-back) against bare libvterm
// on the same generated 64 MiB of terminal output, then a `cat` of that output through a real
// pseudo-terminal into an offscreen view against the same cat read and thrown away. The goal: the
// whole pipeline (keyword colours off) at least 0.7 of bare libvterm's speed.
#include "Goal.h"
#include "TerminalCorpus.h"
#include "terminal/KolvenmarkTerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>
#include <vterm.h>

using namespace kol;
using kol::bench::makeCorpus;

namespace {

constexpr size_t chunkSize = 4096; // what a pty read typically hands over

double seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bareLibvterm(const std::string& corpus)
{
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < corpus.size(); at += chunkSize)
        vterm_input_write(vt, corpus.data() + at, std::min(chunkSize, corpus.size() - at));
    double t = seconds(start);
    vterm_free(vt);
    return t;
}

// The emulator alone, parsing into the grid without drawing: libvterm's state layer, our grid
// with its scroll-back, the guards and held-back strings.
double emulatorOnly(const std::string& corpus)
{
    TerminalEmulator emulator(24, 80, 10000);
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < corpus.size(); at += chunkSize)
        emulator.write(std::string_view(corpus).substr(at, chunkSize));
    return seconds(start);
}

double pipeline(const std::string& corpus, bool highlight)
{
    KolvenmarkTerminalView view;
    view.resize(800, 480);
    view.x11RefusalFilter = X11RefusalLineFilter();
    view.keywordHighlighting = [highlight] { return highlight; };
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < corpus.size(); at += chunkSize)
        view.receive(std::string_view(corpus).substr(at, chunkSize));
    return seconds(start);
}

// Runs `cat file` in a pseudo-terminal; `feed` true sends the output into the view.
double catThroughPty(const QString& file, bool intoView, size_t* received)
{
    KolvenmarkTerminalView view;
    view.resize(800, 480);
    bool ended = false;
    size_t bytes = 0;
    view.onProcessTerminated = [&ended](std::optional<int>) { ended = true; };
    TerminalLaunch launch;
    launch.program = "/bin/cat";
    launch.arguments = {file.toStdString()};
    std::unique_ptr<PtyProcess> raw;
    auto start = std::chrono::steady_clock::now();
    if (intoView) {
        view.outputSniffer = [&bytes](std::string_view b) { bytes += b.size(); };
        if (!view.startProcess(launch))
            return -1;
    } else {
        raw = std::make_unique<PtyProcess>();
        raw->onOutput = [&bytes](std::string_view b) { bytes += b.size(); };
        raw->onTerminated = [&ended](std::optional<int>) { ended = true; };
        if (!raw->start(launch, 24, 80))
            return -1;
    }
    while (!ended)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    double t = seconds(start);
    *received = bytes;
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string corpus = makeCorpus();
    const double mib = double(corpus.size()) / (1 << 20);
    std::printf("corpus: %.0f MiB (plain text, SGR listings, UTF-8 with wide characters, escape-heavy)\n", mib);

    // Best of three, alternating, so neither side profits from a warmer machine.
    double bare = 1e9, emulator = 1e9, withHighlighter = 1e9, withoutHighlighter = 1e9;
    for (int round = 0; round < 3; ++round) {
        bare = std::min(bare, bareLibvterm(corpus));
        emulator = std::min(emulator, emulatorOnly(corpus));
        withoutHighlighter = std::min(withoutHighlighter, pipeline(corpus, false));
        withHighlighter = std::min(withHighlighter, pipeline(corpus, true));
    }
    std::printf("bare libvterm:                       %8.1f MiB/s\n", mib / bare);
    std::printf("parse + grid, no drawing:            %8.1f MiB/s  ratio %.2f\n", mib / emulator, bare / emulator);
    std::printf("pipeline, keyword colours off:       %8.1f MiB/s  ratio %.2f\n", mib / withoutHighlighter, bare / withoutHighlighter);
    std::printf("pipeline, keyword colours on:        %8.1f MiB/s  ratio %.2f\n", mib / withHighlighter, bare / withHighlighter);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("corpus.txt"));
    {
        std::ofstream out(file.toStdString(), std::ios::binary);
        out.write(corpus.data(), std::streamsize(corpus.size()));
    }
    size_t rawBytes = 0, viewBytes = 0;
    const double rawCat = catThroughPty(file, false, &rawBytes);
    const double viewCat = catThroughPty(file, true, &viewBytes);
    std::printf("cat through a pty, output dropped:   %8.1f MiB/s  (%zu bytes)\n", double(rawBytes) / (1 << 20) / rawCat, rawBytes);
    std::printf("cat through a pty into the view:     %8.1f MiB/s  (%zu bytes)  ratio %.2f\n",
                double(viewBytes) / (1 << 20) / viewCat, viewBytes, rawCat / viewCat);
    kol::bench::reportLoad("at end");
    kol::bench::reportGoal({"terminal_pipeline", mib / withoutHighlighter, mib / bare, "MiB/s", bare / withoutHighlighter,
                            ">=", 0.7});
    return 0;
}
