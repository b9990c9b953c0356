// FTP throughput of our client against bare curl with the same options, on a loopback vsftpd:
// a large file down and up, and the listing of a folder of many entries. The contenders
// alternate from round to round; medians and ratios are printed (above 1 means we are faster),
// with the peak resident memory of each side: this process's growth during the work (our
// client's own buffers; about nothing for bare curl) plus the largest curl it ran.
// Our client works as the browser's does: logged in once (connect), then every operation on the
// connections it keeps; bare curl logs in for each run, as it must.
// Last, trees of small files (216 of 1 byte, 1,000 of 4 KiB, in 3 folders) downloaded and
// uploaded, against lftp's mirror (mirror -R up) of the same tree on the same server (goal: at
// least as fast as lftp).
//
//   bench_FtpThroughput [--size-mib=N] [--entries=N] [--rounds=N] [--tree-files=N]
//                       [--only=download,upload,listing,tree|tree_1000]
#include "files/FTPClient.h"
#include "files/UploadPlan.h"
#include "peers/SystemFigures.h"
#include "peers/TestData.h"
#include "peers/VsftpdFixture.h"
#include "platform/Process.h"
#include "Goal.h"
#include "Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace kol;
using kol::bench::median;
using kol::test::VsftpdFixture;

namespace {

using Clock = std::chrono::steady_clock;

// The curl processes this process has started and not yet reaped (any thread may have started them).
std::vector<QString> children()
{
    std::vector<QString> out;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(task));
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& pid : file.readAll().simplified().split(' '))
                if (!pid.isEmpty())
                    out.push_back(QString::fromLatin1(pid));
    }
    return out;
}

// Peak resident memory in KiB while `run` works: this process's growth plus the largest child,
// the children sampled every 2 ms. `took` gets the time of `run` alone: stopping the sampler
// (up to one of its 2 ms sleeps) is no part of the work.
long peakOf(const std::function<void()>& run, double* took = nullptr)
{
    test::resetPeakMemory();
    const int64_t before = test::statusKiB("VmRSS");
    std::atomic<bool> done = false;
    std::atomic<int64_t> child = 0;
    std::thread sampler([&] {
        while (!done) {
            for (const QString& pid : children())
                child = std::max<int64_t>(child, test::statusKiB("VmHWM", pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto start = Clock::now();
    run();
    if (took)
        *took = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    sampler.join();
    return long(std::max<int64_t>(test::statusKiB("VmHWM") - before, 0) + child);
}

struct Peak {
    long kib = 0;
    void add(long value) { kib = std::max(kib, value); }
};

double seconds(const std::function<bool()>& run, Peak* peak = nullptr)
{
    bool ok = false;
    double took = 0;
    const long kib = peakOf([&] { ok = run(); }, &took);
    if (peak)
        peak->add(kib);
    if (!ok)
        return -1;
    return took;
}

// Bare curl with the options our client gives it.
bool curl(const VsftpdFixture& server, const std::vector<std::string>& extra, const QString& url, bool progress,
          QByteArray* output = nullptr)
{
    ProcessRequest request;
    request.program = "/usr/bin/curl";
    request.arguments = {"-q", "--globoff", "--connect-timeout", "15", "--ftp-skip-pasv-ip", "-K", "-"};
    request.arguments.push_back(progress ? "-#" : "-sS");
    request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
    request.arguments.push_back(url.toStdString());
    request.stdinData = "user = \"" + server.user().toStdString() + ":" + server.password().toStdString() + "\"\n";
    request.onStdout = [output](const char* data, size_t size) {
        if (output)
            output->append(data, qsizetype(size));
    };
    request.onStderr = [](const char*, size_t) {};
    return runProcess(request).succeeded();
}

// A tree of `files` files of `bytes` bytes each: half in <root>/a, half in <root>/b.
struct TreeCase {
    const char* name;
    int files;
    int bytes;
};

struct TreeFigures {
    TreeCase tree;
    std::vector<double> oursDown, lftpDown, oursUp, lftpUp;
};

void writeTree(const QString& root, const TreeCase& tree)
{
    QDir().mkpath(root + QStringLiteral("/a"));
    QDir().mkpath(root + QStringLiteral("/b"));
    const QByteArray content(tree.bytes, 'x');
    for (int i = 0; i < tree.files; ++i) {
        QFile file(root + (i % 2 ? QStringLiteral("/a/f%1") : QStringLiteral("/b/f%1")).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
}

int countFiles(const QString& root)
{
    int count = 0;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext(); it.next())
        ++count;
    return count;
}

// lftp on the same server, plain FTP as ours; the password goes through the environment, not the
// command line.
bool lftp(const VsftpdFixture& server, const QString& commands)
{
    QProcess lftp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LFTP_PASSWORD"), server.password());
    lftp.setProcessEnvironment(environment);
    lftp.start(QStringLiteral("/usr/bin/lftp"),
               {QStringLiteral("--env-password"), QStringLiteral("-u"), server.user(), QStringLiteral("-p"),
                QString::number(server.port()), QStringLiteral("-e"),
                QStringLiteral("set ftp:ssl-allow no; set cmd:fail-exit yes; %1; quit").arg(commands), server.host()});
    lftp.waitForFinished(600'000);
    if (lftp.exitCode() != 0)
        std::fprintf(stderr, "lftp: %s\n", lftp.readAllStandardError().constData());
    return lftp.exitStatus() == QProcess::NormalExit && lftp.exitCode() == 0;
}

QString option(const QStringList& args, const QString& name, const QString& fallback)
{
    for (const QString& a : args)
        if (a.startsWith(QStringLiteral("--") + name + QLatin1Char('=')))
            return a.mid(name.size() + 3);
    return fallback;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int sizeMiB = option(args, QStringLiteral("size-mib"), QStringLiteral("256")).toInt();
    const int entries = option(args, QStringLiteral("entries"), QStringLiteral("20000")).toInt();
    const int rounds = option(args, QStringLiteral("rounds"), QStringLiteral("3")).toInt();
    const int treeFiles = option(args, QStringLiteral("tree-files"), QStringLiteral("216")).toInt();
    const QStringList only = option(args, QStringLiteral("only"), QStringLiteral("download,upload,listing,tree,tree_1000")).split(QLatin1Char(','));

    const QByteArray loadAtStart = test::loadAverage();
    VsftpdFixture server;
    if (!server.start()) {
        std::fprintf(stderr, "vsftpd: %s\n", qPrintable(server.error()));
        return 1;
    }
    QTemporaryDir local;
    const QString remote = server.home() + QStringLiteral("/bench-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString source = local.path() + QStringLiteral("/source");
    test::writeRandomFile(source, int64_t(sizeMiB) << 20, 5);

    FTPClient::Login login;
    login.host = server.host();
    login.port = server.port();
    login.username = server.user();
    login.password = SecretText(server.password());
    std::unique_ptr<FTPClient> ftp = FTPClient::connect(std::move(login), {});
    ftp->makeDirectory(remote, {});
    ftp->makeDirectory(remote + QStringLiteral("/many"), {});
    for (int i = 0; i < entries; ++i)
        QFile(remote + QStringLiteral("/many/entry-%1.txt").arg(i)).open(QIODevice::WriteOnly);
    const auto urlOf = [&](const QString& path, bool directory) {
        return FTPClient::url(server.host(), server.port(), path, directory);
    };
    const std::string sourcePath = source.toStdString();
    const std::string target = (local.path() + QStringLiteral("/down")).toStdString();

    std::vector<double> oursDown, curlDown, oursUp, curlUp, oursList, curlList, parseList;
    Peak oursDownPeak, curlDownPeak, oursUpPeak, curlUpPeak, oursListPeak, curlListPeak;
    QByteArray listing;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        const auto ourUp = [&] {
            oursUp.push_back(seconds([&] {
                ftp->upload(source, remote + QStringLiteral("/ours.bin"), [](uint64_t, std::optional<uint64_t>) {}, {});
                return true;
            }, &oursUpPeak));
        };
        // The same work as ours: a hidden temporary name, renamed over the target in the same run.
        const auto bareUp = [&] {
            const QString part = remote + QStringLiteral("/.kol-bench.part");
            curlUp.push_back(seconds([&] {
                return curl(server,
                            {"-T", sourcePath, "-Q", ("-RNFR " + part).toStdString(), "-Q",
                             ("-RNTO " + remote + QStringLiteral("/curl.bin")).toStdString()},
                            urlOf(part, false), true);
            }, &curlUpPeak));
        };
        // The size comes from the listing the user sees, as the browser passes it.
        const auto ourDown = [&] {
            oursDown.push_back(seconds([&] {
                SFTPAttributes listed;
                listed.size = uint64_t(sizeMiB) << 20;
                listed.permissions = SFTPFileType::regular | 0644;
                ftp->downloadListed(remote + QStringLiteral("/ours.bin"), QString::fromStdString(target),
                                    [](uint64_t, std::optional<uint64_t>) {}, listed, {});
                return true;
            }, &oursDownPeak));
        };
        const auto bareDown = [&] {
            curlDown.push_back(seconds([&] {
                return curl(server, {"-o", target}, urlOf(remote + QStringLiteral("/curl.bin"), false), true);
            }, &curlDownPeak));
        };
        const auto ourList = [&] {
            // The entries outlive the measure, as the browser keeps them.
            std::vector<SFTPEntry> shown;
            oursList.push_back(seconds([&] {
                shown = ftp->list(remote + QStringLiteral("/many"), {});
                return shown.size() == size_t(entries);
            }, &oursListPeak));
        };
        const auto bareList = [&] {
            listing.clear();
            curlList.push_back(seconds([&] {
                return curl(server, {"--max-time", "300"}, urlOf(remote + QStringLiteral("/many"), true), false, &listing);
            }, &curlListPeak));
            // The reading of what curl printed, alone, as our listing reads it: in the pieces that
            // come out of the pipe (64 KiB at most). list() does this while curl still runs.
            std::vector<SFTPEntry> read;  // freed after the measure, as list() leaves its result to the caller
            parseList.push_back(seconds([&] {
                FTPListingReader reader(QDateTime::currentDateTime());
                constexpr qsizetype piece = 65536;
                for (qsizetype at = 0; at < listing.size(); at += piece)
                    reader.append(listing.constData() + at, size_t(std::min(piece, listing.size() - at)));
                read = reader.finish();
                return read.size() == size_t(entries);
            }));
        };
        // The download reads what the upload wrote.
        const bool transfers = only.contains(QStringLiteral("upload")) || only.contains(QStringLiteral("download"));
        if (transfers)
            oursFirst ? (ourUp(), bareUp()) : (bareUp(), ourUp());
        if (only.contains(QStringLiteral("download")))
            oursFirst ? (ourDown(), bareDown()) : (bareDown(), ourDown());
        if (only.contains(QStringLiteral("listing")))
            oursFirst ? (ourList(), bareList()) : (bareList(), ourList());
    }
    // Trees of small files, down and up, against lftp's mirror of the same tree on the same server.
    const std::vector<TreeCase> trees{{"tree", treeFiles, 1}, {"tree_1000", 1000, 4096}};
    std::vector<TreeFigures> treeFigures;
    const bool haveLftp = QFile::exists(QStringLiteral("/usr/bin/lftp"));
    for (const TreeCase& tree : trees) {
        if (tree.files <= 0 || !only.contains(QString::fromLatin1(tree.name)))
            continue;
        TreeFigures figures{tree, {}, {}, {}, {}};
        // The tree to send, here; the one to fetch, on the server (written through the file system).
        const QString sourceTree = local.path() + QLatin1Char('/') + QLatin1String(tree.name) + QStringLiteral("-source");
        writeTree(sourceTree, tree);
        const QString served = remote + QLatin1Char('/') + QLatin1String(tree.name);
        writeTree(served, tree);
        std::vector<SFTPEntry> top;
        for (const SFTPEntry& entry : ftp->list(remote, {}))
            if (entry.name == QLatin1String(tree.name))
                top.push_back(entry);
        for (int round = 0; round < rounds; ++round) {
            const bool oursFirst = round % 2 == 0;
            const auto ourDown = [&] {
                QTemporaryDir into;
                figures.oursDown.push_back(seconds([&] {
                    ftp->downloadItems(top, remote, into.path(), [](uint64_t) {}, nullptr, {});
                    return countFiles(into.path()) == tree.files;
                }));
            };
            const auto lftpDown = [&] {
                if (!haveLftp)
                    return;
                QTemporaryDir into;
                figures.lftpDown.push_back(seconds([&] {
                    return lftp(server, QStringLiteral("mirror %1 %2/%3").arg(served, into.path(), QLatin1String(tree.name)))
                        && countFiles(into.path()) == tree.files;
                }));
            };
            const QString upInto = remote + QStringLiteral("/up-%1-%2").arg(QLatin1String(tree.name)).arg(round);
            ftp->makeDirectory(upInto + QStringLiteral("-ours"), {});
            ftp->makeDirectory(upInto + QStringLiteral("-lftp"), {});
            const auto ourUp = [&] {
                const QString into = upInto + QStringLiteral("-ours");
                figures.oursUp.push_back(seconds([&] {
                    // With the question the browser asks when a name is taken (never here).
                    ftp->uploadItems({sourceTree}, into,
                                     [](const UploadConflict&, std::stop_token) { return UploadConflictChoice::replace; },
                                     [](uint64_t) {}, nullptr, {});
                    return countFiles(into) == tree.files;
                }));
            };
            const auto lftpUp = [&] {
                if (!haveLftp)
                    return;
                const QString into = upInto + QStringLiteral("-lftp");
                figures.lftpUp.push_back(seconds([&] {
                    return lftp(server, QStringLiteral("mirror -R %1 %2/%3")
                                            .arg(sourceTree, into, QFileInfo(sourceTree).fileName()))
                        && countFiles(into) == tree.files;
                }));
            };
            oursFirst ? (ourDown(), lftpDown()) : (lftpDown(), ourDown());
            oursFirst ? (ourUp(), lftpUp()) : (lftpUp(), ourUp());
        }
        treeFigures.push_back(figures);
    }
    QDir(remote).removeRecursively();

    std::vector<bench::Goal> goals;
    const auto report = [&goals](const char* what, const std::vector<double>& ours, const Peak& ourPeak,
                                 const std::vector<double>& theirs, const Peak& theirPeak, double goal) {
        const double a = median(ours);
        const double b = median(theirs);
        std::printf("%-12s ours %8.3f s (peak RSS %5.1f MiB)   curl %8.3f s (peak RSS %5.1f MiB)   ratio %.3f (goal >= %.2f)\n",
                    what, a, ourPeak.kib / 1024.0, b, theirPeak.kib / 1024.0, a > 0 ? b / a : 0, goal);
        if (!ours.empty())
            goals.push_back({std::string("ftp_") + what, a, b, "s", a > 0 ? b / a : NAN, ">=", goal});
    };
    std::printf("vsftpd on 127.0.0.1, %d MiB, %d entries, %d rounds, medians; load average %s at start, %s at end\n",
                sizeMiB, entries, rounds, loadAtStart.constData(), test::loadAverage().constData());
    report("download", oursDown, oursDownPeak, curlDown, curlDownPeak, 0.95);
    report("upload", oursUp, oursUpPeak, curlUp, curlUpPeak, 0.95);
    report("listing", oursList, oursListPeak, curlList, curlListPeak, 0.95);
    std::printf("%-12s %8.3f s = %.1f %% of curl's listing time (goal <= 5 %%)\n", "parse alone",
                median(parseList), 100 * median(parseList) / median(curlList));
    for (const TreeFigures& f : treeFigures) {
        const auto line = [&](const char* way, const std::vector<double>& ours, const std::vector<double>& peer) {
            const double a = median(ours);
            const double b = peer.empty() ? NAN : median(peer);
            std::printf("%-10s %-4s %5d files of %5d B in 3 folders: ours %.3f s   lftp mirror%s %.3f s   ratio lftp/ours %.2f (goal >= 1)\n",
                        f.tree.name, way, f.tree.files, f.tree.bytes, a, std::string(way) == "up" ? " -R" : "", b, b / a);
            goals.push_back({std::string("ftp_") + f.tree.name + "_" + (std::string(way) == "up" ? "upload" : "download"), a,
                             b, "s", b / a, ">=", 1.0});
        };
        line("down", f.oursDown, f.lftpDown);
        line("up", f.oursUp, f.lftpUp);
    }
    if (!parseList.empty())
        goals.push_back({"ftp_listing_parse", median(parseList), median(curlList), "s",
                         100 * median(parseList) / median(curlList), "<=", 5});
    for (const bench::Goal& goal : goals)
        bench::reportGoal(goal);
    return 0;
}
