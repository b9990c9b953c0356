// Opening a 50 MB log in an editor tab (read, decode, show, first paint; offscreen) against a bare
// QPlainTextEdit::setPlainText of the same file and against vim, each in a process of its own so
// that its peak memory is its own. Prints times, peak RSS and the ratios; the goal is at most 1.3
// times the bare widget.
#include "editor/EditorDocument.h"
#include "editor/EditorFileIO.h"
#include "ui/editor/EditorTabView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;

namespace {

void writeLog(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QByteArray chunk;
    qint64 n = 0;
    while (f.size() + chunk.size() < 50'000'000) {
        chunk += QByteArray("Dec 17 03:") + QByteArray::number(10 + n % 50) + ":" + QByteArray::number(10 + n % 49)
            + " web-01 nginx[" + QByteArray::number(1000 + n % 9000) + "]: 203.0.113." + QByteArray::number(n % 255)
            + " - - \"GET /api/v1/items/" + QByteArray::number(n) + " HTTP/1.1\" 200 " + QByteArray::number(n % 5000)
            + " \"-\" \"curl/7.88.1\"\n";
        ++n;
        if (chunk.size() > 1 << 20) {
            f.write(chunk);
            chunk.clear();
        }
    }
    f.write(chunk);
}

// One way of opening, in this process; prints the seconds from the start of the open to the end
// of the first paint.
int openWith(const char* way, const QString& path)
{
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QElapsedTimer timer;
    timer.start();
    if (std::strcmp(way, "ours") == 0) {
        EditorDocument document(QStringLiteral("access.log"), path, QString(), std::nullopt, EditorFileIO::local(path),
                                nullptr, nullptr);
        EditorTabView view(document);
        view.resize(1000, 700);
        view.show();
        document.load(false);
        while (document.loadState().kind == EditorDocument::LoadState::Kind::loading)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (document.loadState().kind != EditorDocument::LoadState::Kind::ready)
            return 2;
        QCoreApplication::processEvents();
        (void)view.grab();
        std::printf("%.3f\n", timer.nsecsElapsed() / 1e9);
    } else {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        QPlainTextEdit edit;
        edit.setLineWrapMode(QPlainTextEdit::NoWrap);
        edit.resize(1000, 700);
        edit.show();
        edit.setPlainText(QString::fromUtf8(file.readAll()));
        QCoreApplication::processEvents();
        (void)edit.grab();
        std::printf("%.3f\n", timer.nsecsElapsed() / 1e9);
    }
    std::fflush(stdout);
    return 0;
}

struct Run {
    double seconds = -1;
    long peakKiB = 0;
};

// Runs `argv` with its output captured; the time it printed (or, with `wall`, its wall time) and its
// peak resident memory.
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

Run better(Run kept, const Run& next)
{
    if (next.seconds >= 0 && (kept.seconds < 0 || next.seconds < kept.seconds))
        kept.seconds = next.seconds;
    kept.peakKiB = std::max(kept.peakKiB, next.peakKiB);
    return kept;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--open") == 0)
        return openWith(argv[2], QString::fromLocal8Bit(argv[3]));

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("access.log"));
    writeLog(log);
    const std::string self = QFile::decodeName(argv[0]).toStdString();
    char exe[4096];
    const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string program = len > 0 ? std::string(exe, size_t(len)) : self;
    const std::string file = QFile::encodeName(log).toStdString();

    std::printf("Ouverture d'un journal de %.1f Mo (lecture, décodage, affichage, premier dessin ; hors écran)\n",
                QFile(log).size() / 1e6);
    // Rounds interleaved, the best of each kept: a busy moment of the machine weighs on both.
    Run ours, bare, vim;
    for (int round = 0; round < 5; ++round) {
        ours = better(ours, run({program, "--open", "ours", file}, false));
        bare = better(bare, run({program, "--open", "bare", file}, false));
        vim = better(vim, run({"/usr/bin/vim", "-u", "NONE", "-i", "NONE", "-es", "-c", "normal G", "-c", "q!", file}, true));
    }
    auto line = [](const char* name, const Run& r) {
        std::printf("  %-36s %7.3f s   pic RSS %7.1f Mio\n", name, r.seconds, r.peakKiB / 1024.0);
    };
    line("onglet d'éditeur Kolvenmark", ours);
    line("QPlainTextEdit::setPlainText nu", bare);
    line("vim -u NONE -i NONE -es (normal G)", vim);
    if (ours.seconds > 0 && bare.seconds > 0)
        std::printf("  temps / widget nu : %.2f× (objectif ≤ 1,3×) ; mémoire / widget nu : %.2f×\n",
                    ours.seconds / bare.seconds, double(ours.peakKiB) / double(std::max(1L, bare.peakKiB)));
    if (ours.seconds > 0 && vim.seconds > 0)
        std::printf("  temps / vim : %.2f× ; mémoire / vim : %.2f×\n", ours.seconds / vim.seconds,
                    double(ours.peakKiB) / double(std::max(1L, vim.peakKiB)));
    return 0;
}
