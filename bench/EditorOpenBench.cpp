// Opening a generated log of 50 MB and of 500 MB: time to the first paint and peak resident
// memory, each way in a process of its own, against vim opening the same file in the same run
// (`vim -u NONE -i NONE -es`, going to the last line). "Ours" is an editor tab: its document reads
// the file and scans it into the chunked buffer on the editor's pool, then the tab with its line
// view is shown and painted (offscreen). Generated files live in a temporary folder removed at
// the end. Goal: at most 3 times vim's time and memory.
#include "Goal.h"
#include "editor/EditorDocument.h"
#include "editor/EditorFileIO.h"
#include "ui/editor/EditorTabView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;

namespace {

void writeLog(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    QByteArray chunk;
    qint64 n = 0, written = 0;
    while (written + chunk.size() < size) {
        chunk += QByteArray("Dec 17 03:") + QByteArray::number(10 + n % 50) + ":" + QByteArray::number(10 + n % 49)
            + " web-01 nginx[" + QByteArray::number(1000 + n % 9000) + "]: 203.0.113." + QByteArray::number(n % 255)
            + " - - \"GET /api/v1/items/" + QByteArray::number(n) + " HTTP/1.1\" 200 " + QByteArray::number(n % 5000)
            + " \"-\" \"curl/7.88.1\"\n";
        ++n;
        if (chunk.size() > 1 << 20) {
            f.write(chunk);
            written += chunk.size();
            chunk.clear();
        }
    }
    f.write(chunk);
}

// Opens the file in an editor tab in this process, as the application does (the load forced, as
// after "open anyway" past the size limit); prints the seconds from the start of the open to the
// end of the first paint.
int openInTab(const QString& path)
{
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QElapsedTimer timer;
    timer.start();
    EditorDocument document(QStringLiteral("access.log"), path, QString(), std::nullopt, EditorFileIO::local(path), nullptr,
                            nullptr);
    EditorTabView view(document);
    view.resize(1000, 700);
    view.show();
    document.load(true);
    while (document.loadState().kind == EditorDocument::LoadState::Kind::loading)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (document.loadState().kind != EditorDocument::LoadState::Kind::ready)
        return 2;
    QCoreApplication::processEvents();
    (void)view.grab();
    std::printf("%.3f\n", timer.nsecsElapsed() / 1e9);
    std::fflush(stdout);
    return 0;
}

struct Run {
    double seconds = -1;
    long peakKiB = 0;
};

// Runs `args` with its output captured; the time it printed (or, with `wall`, its wall time) and
// its peak resident memory.
Run run(const std::vector<std::string>& args, bool wall)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    QElapsedTimer timer;
    timer.start();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        if (wall)
            ::dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    Run r;
    r.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        r.seconds = wall ? timer.nsecsElapsed() / 1e9 : std::atof(text.c_str());
    return r;
}

// The best time of the rounds and the largest peak memory.
Run better(Run kept, const Run& next)
{
    if (next.seconds >= 0 && (kept.seconds < 0 || next.seconds < kept.seconds))
        kept.seconds = next.seconds;
    kept.peakKiB = std::max(kept.peakKiB, next.peakKiB);
    return kept;
}

// Our time or memory at most `limit` times vim's.
std::string goal(const std::string& name, double ours, double peer, const char* unit, double limit)
{
    return bench::goalLine({name, ours, peer, unit, peer > 0 && ours >= 0 ? ours / peer : NAN, "<=", limit});
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return openInTab(QString::fromLocal8Bit(argv[2]));

    char exe[4096];
    const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string program = len > 0 ? std::string(exe, size_t(len)) : std::string(argv[0]);
    std::vector<std::string> goals;
    for (const qint64 megabytes : {50, 500}) {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("access.log"));
        writeLog(log, megabytes * 1000 * 1000);
        const std::string file = QFile::encodeName(log).toStdString();
        std::printf("Ouverture d'un journal de %.1f Mo (lecture, décodage, affichage, premier dessin ; hors écran)\n",
                    QFile(log).size() / 1e6);
        // Rounds interleaved, the best of each kept: a busy moment of the machine weighs on both.
        Run ours, vim;
        const int rounds = megabytes > 100 ? 2 : 3;
        for (int round = 0; round < rounds; ++round) {
            ours = better(ours, run({program, "--open", file}, false));
            vim = better(vim, run({"/usr/bin/vim", "-u", "NONE", "-i", "NONE", "-es", "-c", "normal G", "-c", "q!", file}, true));
        }
        auto line = [](const char* name, const Run& r) {
            std::printf("  %-40s %7.3f s   pic RSS %7.1f Mio\n", name, r.seconds, r.peakKiB / 1024.0);
        };
        line("onglet d'éditeur (tampon par morceaux)", ours);
        line("vim -u NONE -i NONE -es (normal G)", vim);
        const std::string size = std::to_string(megabytes) + "MB";
        goals.push_back(goal("editor-open-" + size + "-time", ours.seconds, vim.seconds, "s", 3));
        goals.push_back(goal("editor-open-" + size + "-memory", ours.peakKiB / 1024.0, vim.peakKiB / 1024.0, "MiB", 3));
    }
    for (const std::string& g : goals)
        std::printf("%s\n", g.c_str());
    return 0;
}
