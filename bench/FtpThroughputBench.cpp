// FTP throughput of our client against bare curl with the same options, on a loopback vsftpd:
// a large file down and up, and the listing of a folder of many entries. The contenders
// alternate from round to round; medians and ratios are printed (above 1 means we are faster).
// Last, a tree download of many small files through a curl that notes its runs: how many
// listings it took per file.
//
//   bench_FtpThroughput [--size-mib=N] [--entries=N] [--rounds=N] [--tree-files=N]
#include "files/FTPClient.h"
#include "peers/TestData.h"
#include "peers/VsftpdFixture.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace kol;
using kol::test::VsftpdFixture;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<bool()>& run)
{
    const auto start = Clock::now();
    if (!run())
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Bare curl with the options our client gives it.
bool curl(const VsftpdFixture& server, const std::vector<std::string>& extra, const QString& url, bool progress)
{
    ProcessRequest request;
    request.program = "/usr/bin/curl";
    request.arguments = {"-q", "--globoff", "--connect-timeout", "15", "--ftp-skip-pasv-ip", "-K", "-"};
    request.arguments.push_back(progress ? "-#" : "-sS");
    request.arguments.insert(request.arguments.end(), extra.begin(), extra.end());
    request.arguments.push_back(url.toStdString());
    request.stdinData = "user = \"" + server.user().toStdString() + ":" + server.password().toStdString() + "\"\n";
    request.onStdout = [](const char*, size_t) {};
    request.onStderr = [](const char*, size_t) {};
    return runProcess(request).succeeded();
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

    std::vector<double> oursDown, curlDown, oursUp, curlUp, oursList, curlList;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        const auto ourUp = [&] {
            oursUp.push_back(seconds([&] {
                ftp->upload(source, remote + QStringLiteral("/ours.bin"), [](uint64_t, std::optional<uint64_t>) {}, {});
                return true;
            }));
        };
        // The same work as ours: a hidden temporary name, renamed over the target in the same run.
        const auto bareUp = [&] {
            const QString part = remote + QStringLiteral("/.kol-bench.part");
            curlUp.push_back(seconds([&] {
                return curl(server,
                            {"-T", sourcePath, "-Q", ("-RNFR " + part).toStdString(), "-Q",
                             ("-RNTO " + remote + QStringLiteral("/curl.bin")).toStdString()},
                            urlOf(part, false), true);
            }));
        };
        const auto ourDown = [&] {
            oursDown.push_back(seconds([&] {
                ftp->download(remote + QStringLiteral("/ours.bin"), QString::fromStdString(target),
                              [](uint64_t, std::optional<uint64_t>) {}, {});
                return true;
            }));
        };
        const auto bareDown = [&] {
            curlDown.push_back(seconds([&] {
                return curl(server, {"-o", target}, urlOf(remote + QStringLiteral("/curl.bin"), false), true);
            }));
        };
        const auto ourList = [&] {
            oursList.push_back(seconds([&] { return ftp->list(remote + QStringLiteral("/many"), {}).size() == size_t(entries); }));
        };
        const auto bareList = [&] {
            curlList.push_back(seconds([&] {
                return curl(server, {"--max-time", "300"}, urlOf(remote + QStringLiteral("/many"), true), false);
            }));
        };
        if (oursFirst) {
            ourUp(); bareUp(); ourDown(); bareDown(); ourList(); bareList();
        } else {
            bareUp(); ourUp(); bareDown(); ourDown(); bareList(); ourList();
        }
    }
    // The tree download, through curl behind a wrapper that notes each run's arguments.
    const QString runs = local.path() + QStringLiteral("/runs.log");
    const QString wrapper = local.path() + QStringLiteral("/curl");
    {
        QFile script(wrapper);
        script.open(QIODevice::WriteOnly);
        script.write(QByteArray("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '") + QFile::encodeName(runs)
                     + "'\nexec /usr/bin/curl \"$@\"\n");
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QDir().mkpath(remote + QStringLiteral("/tree/a"));
    QDir().mkpath(remote + QStringLiteral("/tree/b"));
    for (int i = 0; i < treeFiles; ++i) {
        QFile file(remote + (i % 2 ? QStringLiteral("/tree/a/f%1") : QStringLiteral("/tree/b/f%1")).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("x");
    }
    FTPClient::Login counted;
    counted.host = server.host();
    counted.port = server.port();
    counted.username = server.user();
    counted.password = SecretText(server.password());
    FTPClient::Options countedOptions;
    countedOptions.curl = wrapper;
    std::unique_ptr<FTPClient> countedFtp = FTPClient::connect(std::move(counted), {}, countedOptions);
    std::vector<SFTPEntry> treeTop;
    for (const SFTPEntry& entry : countedFtp->list(remote, {}))
        if (entry.name == QLatin1String("tree"))
            treeTop.push_back(entry);
    QFile::remove(runs);
    QTemporaryDir treeDown;
    const double treeSeconds = seconds([&] {
        countedFtp->downloadItems(treeTop, remote, treeDown.path(), [](uint64_t) {}, nullptr, {});
        return true;
    });
    QFile log(runs);
    log.open(QIODevice::ReadOnly);
    int listings = 0;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (line.contains("LIST"))
            ++listings;
    QDir(remote).removeRecursively();

    const auto report = [](const char* what, const std::vector<double>& ours, const std::vector<double>& theirs,
                           double goal) {
        const double a = median(ours);
        const double b = median(theirs);
        std::printf("%-34s ours %8.3f s   curl %8.3f s   ratio %.3f (goal >= %.2f)\n", what, a, b, a > 0 ? b / a : 0,
                    goal);
    };
    std::printf("vsftpd on 127.0.0.1, %d MiB, %d entries, %d rounds, medians\n", sizeMiB, entries, rounds);
    report("download", oursDown, curlDown, 0.95);
    report("upload", oursUp, curlUp, 0.95);
    report("listing", oursList, curlList, 0.8);
    std::printf("tree download: %d files in 3 folders, %.3f s, %d LIST, %.3f LIST per file\n", treeFiles, treeSeconds,
                listings, treeFiles > 0 ? double(listings) / treeFiles : 0.0);
    return 0;
}
