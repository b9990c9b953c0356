// A folder of 100,000 entries shown by a browser pane: listed, sorted and published through the
// pane's model, against OpenSSH's sftp running "ls -1" on the same folder over the same ssh
// connection. Prints the median times and sftp's time divided by ours (above 1: we are faster;
// the goal is at least 1).
#include "Goal.h"
#include "SshBench.h"

#include "files/SFTPBrowserModel.h"
#include "peers/MemoryPasteboard.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace kol;
using namespace kol::bench;

namespace {

// Runs the event loop until `done` holds or a minute has passed.
bool spin(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the deadline and before any event runs, so one that already
    // holds returns at once. processEvents does not sleep when nothing is pending, so the loop
    // polls and adds little delay to a timed wait.
    while (!done()) {
        if (timer.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int entries = 100000, rounds = 5;
    // Other arguments are ignored, and text that is not a number gives 0.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--entries=")))
            entries = arg.mid(10).toInt();
        else if (arg.startsWith(QStringLiteral("--rounds=")))
            rounds = arg.mid(9).toInt();
    }

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kol-listing-bench-XXXXXX"));
    SharedConnection connection;
    if (!connection.start())
        return 1;
    const QString big = connection.sshd.userHome() + QStringLiteral("/kol-listing-bench");
    // This folder is outside the temporary one, so nothing removes it on its own. A run that
    // stopped early leaves its files here, and they would upset the exact entry count checked
    // below.
    QDir(big).removeRecursively();
    connection.client->makeDirectory(big, {});
    for (int i = 0; i < entries; ++i) {
        const QByteArray name = QFile::encodeName(big + QStringLiteral("/Fichier %1.log").arg(i));
        // The files are made directly on the local disk, which the server also sees, rather than
        // one by one over the connection. A failed open is skipped here and shows up later as a
        // wrong entry count.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
        if (fd >= 0)
            ::close(fd);
    }

    SettingsStore settings(work.path() + QStringLiteral("/s.conf"));
    test::MemoryPasteboard board;
    auto client = connection.client;
    // The model is given the client that is already connected, so opening a connection is not part
    // of any timing.
    SFTPBrowserModel model(QStringLiteral("bench"), QStringLiteral("SFTP"),
                           [client](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return client; }, &board,
                           &settings);
    model.start();
    // The first listing must be over before path() is read, since that path is where each model
    // turn starts from.
    if (!spin([&] { return model.state() == SFTPBrowserModel::State::ready() && !model.isLoading(); })) {
        std::fprintf(stderr, "the model did not connect\n");
        return 1;
    }
    const QString home = model.path();

    QFile batchFile(work.path() + QStringLiteral("/batch.txt"));
    batchFile.open(QIODevice::WriteOnly);
    batchFile.write(QStringLiteral("ls -1 %1\n").arg(big).toUtf8());
    batchFile.close();

    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so neither always finds a warm cache.
        for (int turn = 0; turn < 2; ++turn) {
            QElapsedTimer timer;
            if ((turn + round) % 2 == 0) {
                // Going back home is not timed. Without it, from the second round on the model
                // would already be at the big folder and the wait below could end before a new
                // listing.
                model.navigate(home);
                if (!spin([&] { return model.path() == home && !model.isLoading(); }))
                    return 1;
                timer.start();
                model.navigate(big);
                // A listing counts only if it has exactly the number of entries asked for, so a
                // partial one ends the run instead of giving a flattering time.
                if (!spin([&] { return model.path() == big && !model.isLoading(); })
                    || model.entries().size() != size_t(entries)) {
                    std::fprintf(stderr, "the model's listing failed: %zu entries\n", model.entries().size());
                    return 1;
                }
                ours.push_back(timer.nsecsElapsed() / 1e6);
            } else {
                timer.start();
                if (!connection.sftp({}, batchFile.fileName()).ok) {
                    std::fprintf(stderr, "sftp failed\n");
                    return 1;
                }
                theirs.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
    }
    model.close();
    QDir(big).removeRecursively();
    // With medians of 150 ms for the model and 300 ms for sftp, b / a is 2.00, which meets the
    // goal.
    const double a = median(ours), b = median(theirs);
    std::printf("listing of %d entries: model (list, sort, publish) %.1f ms, sftp -b ls -1 %.1f ms, ratio %.2fx\n",
                entries, a, b, b / a);
    reportLoad("at end");
    reportGoal({"browser_listing", a, b, "ms", b / a, ">=", 1.0});
    return 0;
}
