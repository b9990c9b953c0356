// A tree of many small files moved as one transfer item (the small files of each folder in
// batches, several files in flight, on our shared connection and a second channel of the same
// master) against OpenSSH's sftp with "put -r" and "get -r" on the same connection, which moves
// one file after another: 10,000 files of 4 KiB in 100 folders, up and down, alternating who goes first,
// medians and ratios printed (above 1 means we are faster); rsync -a over the same connection runs
// in the same rounds, the peer of the goal (at least as fast as rsync both ways).
//
//   bench_TreeTransfer [--folders=N] [--files=N] [--rounds=N] [--only=kolvenmark|"sftp -r"|"rsync -a"
//                      [--direction=up|down]]
#include "Goal.h"
#include "SshBench.h"
#include "files/BrowserRules.h"
#include "files/TransferQueue.h"
#include "files/UploadPlan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <map>
#include <random>

using namespace kol;
using namespace kol::bench;

namespace {

// Files and folders under `root`, counted.
std::pair<int, int64_t> countTree(const QString& root)
{
    int files = 0;
    int64_t bytes = 0;
    QDir dir(root);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (info.isDir()) {
            const auto [f, b] = countTree(info.filePath());
            files += f;
            bytes += b;
        } else {
            ++files;
            bytes += info.size();
        }
    }
    return {files, bytes};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int folders = 100, perFolder = 100, rounds = 3;
    QString only;      // one contender by name (for profiling it alone); no goal lines then
    QString direction; // with --only: "up" or "down" alone (the tree to download is put there by rsync)
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--folders=")))
            folders = arg.mid(10).toInt();
        else if (arg.startsWith(QStringLiteral("--files=")))
            perFolder = arg.mid(8).toInt();
        else if (arg.startsWith(QStringLiteral("--rounds=")))
            rounds = arg.mid(9).toInt();
        else if (arg.startsWith(QStringLiteral("--only=")))
            only = arg.mid(7);
        else if (arg.startsWith(QStringLiteral("--direction=")))
            direction = arg.mid(12);
    }

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kol-tree-bench-XXXXXX"));
    SharedConnection connection;
    if (!connection.start())
        return 1;
    auto& client = *connection.client;

    const QString source = work.path() + QStringLiteral("/tree");
    std::mt19937 random(7);
    QByteArray block(4096, '\0');
    for (int d = 0; d < folders; ++d) {
        const QString folder = source + QStringLiteral("/d%1").arg(d, 3, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        for (int f = 0; f < perFolder; ++f) {
            for (char& c : block)
                c = char(random());
            QFile file(folder + QStringLiteral("/f%1").arg(f, 4, 10, QLatin1Char('0')));
            file.open(QIODevice::WriteOnly);
            file.write(block);
        }
    }
    const auto [fileCount, byteCount] = countTree(source);
    const QString remoteRoot = connection.sshd.userHome() + QStringLiteral("/kol-tree-bench");
    const QString localBack = work.path() + QStringLiteral("/back");
    QDir(remoteRoot).removeRecursively();
    client.makeDirectory(remoteRoot, {}); // the server's account owns it

    auto cleanRemote = [&] {
        QDir(remoteRoot + QStringLiteral("/tree")).removeRecursively();
    };
    auto cleanLocal = [&] {
        QDir(localBack).removeRecursively();
        QDir().mkpath(localBack);
    };
    auto checkRemote = [&] { return countTree(remoteRoot + QStringLiteral("/tree")).first == fileCount; };
    auto checkLocal = [&] { return countTree(localBack + QStringLiteral("/tree")).first == fileCount; };
    auto batch = [&](const QString& command) {
        const QString path = work.path() + QStringLiteral("/batch.txt");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(command.toUtf8());
        return path;
    };

    // Ours: each direction as one item of a transfer queue, the way a pane runs it.
    auto queued = [&](SFTPTransfer::Kind kind, TransferItem::Work work) {
        TransferQueue queue(4);
        auto item = std::make_shared<TransferItem>(kind, QStringLiteral("bench"), false, std::move(work));
        queue.enqueue(item);
        const SFTPTransfer::State end = item->completion();
        if (end.phase == SFTPTransfer::State::Phase::failed)
            std::fprintf(stderr, "%s\n", qPrintable(end.failure));
        return end == SFTPTransfer::State::done();
    };
    // As a pane asks: the totals from a walk of the local items, and a resolver for names taken
    // (none are here; with a resolver the walk knows which names are free).
    auto ourUpload = [&] {
        return queued(SFTPTransfer::Kind::upload, [&](TransferItem& item, std::stop_token stop) {
                   const BrowserRules::LocalPlan plan = BrowserRules::localPlan({source});
                   item.filesPlanned(plan.files, plan.bytes);
                   client.uploadItems(
                       {source}, remoteRoot, [](const UploadConflict&, std::stop_token) { return UploadConflictChoice::replace; },
                       [&](uint64_t n) { item.addDone(n); }, &item, stop);
               })
            && checkRemote();
    };
    auto ourDownload = [&] {
        return queued(SFTPTransfer::Kind::download, [&](TransferItem& item, std::stop_token stop) {
                   std::vector<SFTPEntry> top;
                   for (const SFTPEntry& e : client.list(remoteRoot, stop))
                       if (e.name == QLatin1String("tree"))
                           top.push_back(e);
                   client.downloadItems(top, remoteRoot, localBack, [&](uint64_t n) { item.addDone(n); }, &item, stop);
               })
            && checkLocal();
    };
    auto sftpUpload = [&] {
        return connection.sftp({}, batch(QStringLiteral("put -r ") + source + QLatin1Char(' ') + remoteRoot + QStringLiteral("/tree\n"))).ok
            && checkRemote();
    };
    auto sftpDownload = [&] {
        return connection.sftp({}, batch(QStringLiteral("get -r ") + remoteRoot + QStringLiteral("/tree ") + localBack + QStringLiteral("/tree\n"))).ok
            && checkLocal();
    };

    auto rsyncUpload = [&] {
        return connection.rsync((source + QStringLiteral("/")).toStdString(), ("host:" + remoteRoot + "/tree/").toStdString()).ok
            && checkRemote();
    };
    auto rsyncDownload = [&] {
        return connection.rsync(("host:" + remoteRoot + "/tree/").toStdString(), (localBack + "/tree/").toStdString()).ok
            && checkLocal();
    };

    struct Contender {
        const char* name;
        std::function<bool()> upload, download;
    };
    const std::vector<Contender> contenders = {{"kolvenmark", ourUpload, ourDownload},
                                               {"sftp -r", sftpUpload, sftpDownload},
                                               {"rsync -a", rsyncUpload, rsyncDownload}};
    std::map<std::string, std::vector<double>> up, down;
    auto seconds = [](const std::function<bool()>& run) {
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            return -1.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < contenders.size(); ++k) {
            const Contender& c = contenders[(size_t(round) + k) % contenders.size()];
            if (!only.isEmpty() && only != QLatin1String(c.name))
                continue;
            cleanRemote();
            const double u = direction == QLatin1String("down") ? (rsyncUpload() ? 0 : -1) : seconds(c.upload);
            cleanLocal();
            const double d = direction == QLatin1String("up") ? 0 : seconds(c.download);
            cleanRemote();
            cleanLocal();
            if (u < 0 || d < 0) {
                std::fprintf(stderr, "%s failed\n", c.name);
                return 1;
            }
            up[c.name].push_back(u);
            down[c.name].push_back(d);
        }
    }
    if (!only.isEmpty()) {
        const std::string name = only.toStdString();
        std::printf("%s: upload %.2f s, download %.2f s (medians of %d)\n", name.c_str(), median(up[name]),
                    median(down[name]), rounds);
        QDir(remoteRoot).removeRecursively();
        return 0;
    }
    std::printf("Tree of %d files (%lld bytes) in %d folders, one shared connection, %d rotated rounds, medians\n", fileCount,
                (long long)byteCount, folders, rounds);
    for (const Contender& c : contenders)
        std::printf("%-12s upload %7.2f s (%6.0f files/s)   download %7.2f s (%6.0f files/s)\n", c.name, median(up[c.name]),
                    fileCount / median(up[c.name]), median(down[c.name]), fileCount / median(down[c.name]));
    std::printf("ratio vs sftp -r: upload %.2fx  download %.2fx\n", median(up["sftp -r"]) / median(up["kolvenmark"]),
                median(down["sftp -r"]) / median(down["kolvenmark"]));
    std::printf("ratio vs rsync -a: upload %.2fx  download %.2fx\n", median(up["rsync -a"]) / median(up["kolvenmark"]),
                median(down["rsync -a"]) / median(down["kolvenmark"]));
    QDir(remoteRoot).removeRecursively();
    reportGoal({"tree_up_vs_rsync", median(up["kolvenmark"]), median(up["rsync -a"]), "s",
                median(up["rsync -a"]) / median(up["kolvenmark"]), ">=", 1.0});
    reportGoal({"tree_down_vs_rsync", median(down["kolvenmark"]), median(down["rsync -a"]), "s",
                median(down["rsync -a"]) / median(down["kolvenmark"]), ">=", 1.0});
    return 0;
}
