// "Tout remplacer" over a generated log of 200 MB with about two million matches, in an editor tab
// as the application shows it: the seconds from the click to the changed text, the longest the
// window went without answering meanwhile (a timer that should tick every 10 ms), resident memory
// before and at its peak, and the one undo that takes it back; against sed making the same
// replacement of the same file in the same run. Goal: the window never stops answering for more
// than 100 ms. With `--shot FILE` the window is saved while the work runs (under Xvfb, say).
#include "Goal.h"
#include "editor/EditorDocument.h"
#include "editor/EditorFileIO.h"
#include "peers/SystemFigures.h"
#include "ui/editor/EditorFindBar.h"
#include "ui/editor/EditorLineView.h"
#include "ui/editor/EditorTabView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace kol;

namespace {

// Lines of about 100 bytes, each with the needle once (a few with it twice).
qint64 writeLog(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    QByteArray chunk;
    qint64 n = 0, written = 0;
    while (written + chunk.size() < size) {
        chunk += QByteArray("Dec 17 03:") + QByteArray::number(10 + n % 50) + " web-01 nginx[" + QByteArray::number(1000 + n % 9000)
            + "]: 203.0.113." + QByteArray::number(n % 255) + " \"GET /api/v1/items/" + QByteArray::number(n) + " HTTP/1.1\" 200 "
            + (n % 29 == 0 ? "\"curl/7.88.1\" curl/7.88.1\n" : "\"curl/7.88.1\"\n");
        ++n;
        if (chunk.size() > 1 << 20) {
            f.write(chunk);
            written += chunk.size();
            chunk.clear();
        }
    }
    f.write(chunk);
    return written + chunk.size();
}

// A line of this process's /proc status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* field)
{
    const int64_t kib = test::statusKiB(field);
    return kib < 0 ? NAN : double(kib) / 1024;
}

} // namespace

int main(int argc, char** argv)
{
    // Without a display the window is drawn offscreen (give it an Xvfb's to see it, with --shot).
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype shotAt = args.indexOf(QStringLiteral("--shot"));
    QString shot = shotAt > 0 && shotAt + 1 < args.size() ? args[shotAt + 1] : QString();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("access.log"));
    const qint64 bytes = writeLog(path, 200'000'000);
    const QString needle = QStringLiteral("curl/7.88.1"), replacement = QStringLiteral("curl/8.5.0");

    QElapsedTimer sedTimer;
    sedTimer.start();
    QProcess sed;
    sed.setStandardOutputFile(QProcess::nullDevice());
    sed.start(QStringLiteral("sed"), {QStringLiteral("s|curl/7\\.88\\.1|curl/8.5.0|g"), path});
    const bool sedRan = sed.waitForFinished(-1) && sed.exitCode() == 0;
    const double sedSeconds = sedRan ? sedTimer.nsecsElapsed() / 1e9 : NAN;

    EditorDocument document(QStringLiteral("access.log"), path, QString(), std::nullopt, EditorFileIO::local(path), nullptr, nullptr);
    EditorTabView view(document);
    view.resize(1100, 700);
    view.show();
    document.load(true);
    while (document.loadState().kind == EditorDocument::LoadState::Kind::loading)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (document.loadState().kind != EditorDocument::LoadState::Kind::ready)
        return 2;
    QCoreApplication::processEvents();
    auto* bar = view.findChild<EditorFindBar*>();
    auto* progress = bar ? bar->findChild<QProgressBar*>(QStringLiteral("findProgress")) : nullptr;
    if (!bar || !progress)
        return 3;
    EditorBuffer& buffer = document.buffer();
    const double before = statusMiB("VmRSS");
    test::resetPeakMemory();

    bar->open();
    bar->findField()->setText(needle);
    bar->replaceField()->setText(replacement);
    qint64 count = -1;
    QObject::connect(bar, &EditorFindBar::replacedAll, [&](qint64 n) { count = n; });
    // The window's pulse: the longest gap between ticks of a 10 ms timer while the work runs.
    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    QTimer pulse;
    pulse.setInterval(10);
    QObject::connect(&pulse, &QTimer::timeout, [&] {
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
        if (!shot.isEmpty() && progress->value() >= 300 && progress->isVisible()) {
            view.window()->grab().save(shot);
            std::printf("window saved at %d‰ to %s\n", progress->value(), qPrintable(shot));
            shot.clear();
        }
    });
    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    pulse.start();
    bar->replaceAll();
    while (count < 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = timer.nsecsElapsed() / 1e9;
    pulse.stop();
    const double peak = statusMiB("VmHWM");
    QCoreApplication::processEvents();
    const double after = statusMiB("VmRSS");

    QElapsedTimer undoTimer;
    undoTimer.start();
    const quint64 revision = buffer.revision();
    view.findChild<EditorLineView*>()->undo();
    const double undoSeconds = undoTimer.nsecsElapsed() / 1e9;
    const bool undone = buffer.revision() != revision && !buffer.isModified();

    std::printf("replace all in %.0f MB, %lld matches: %.2f s; sed %.2f s; longest unanswered %.0f ms; RSS %.0f MiB before, "
                "peak %.0f MiB, %.0f MiB after; one undo %.3f s (%s)\n",
                bytes / 1e6, (long long)count, seconds, sedSeconds, longestGapNs / 1e6, before, peak, after, undoSeconds,
                undone ? "text as it was" : "NOT undone");
    bench::reportLoad("at end");
    bench::reportGoal({"editor_replace_all_longest_unanswered", longestGapNs / 1e6, NAN, "ms", NAN, "<=", 100, true});
    return undone ? 0 : 4;
}
