// SFTP throughput of our client against OpenSSH's own sftp (at its defaults and at larger
// settings) and against the raw byte stream of "ssh host cat", all riding the same shared
// connection to a loopback sshd with one cipher: 1 GiB down and up, the order of the contenders
// rotated from round to round, medians printed with the ratios (above 1 means we are faster) and
// the peak resident memory of each contender. Goals: download at least 1.1 times and upload at
// least as fast as sftp at its defaults, our peak memory at most 64 MiB.
//
//   bench_SftpThroughput [--size-mib=N] [--rounds=N] [--only=NAME,NAME...]
#include "Goal.h"
#include "SshBench.h"
#include "peers/TestData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>

using namespace kol;
using namespace kol::bench;

// Sets up one connection and one source file at each end, then lets every contender download and
// upload in turn, and prints medians, ratios and goals. One failed transfer ends the run, so the
// printed figures come only from complete rounds.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int64_t sizeMiB = 1024;
    int rounds = 3;
    QStringList only;
    // The numbers given to mid are the lengths of the option prefixes, for example 11 for
    // "--size-mib=". Arguments that match none of them are ignored.
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QStringLiteral("--size-mib=")))
            sizeMiB = arg.mid(11).toLongLong();
        else if (arg.startsWith(QStringLiteral("--rounds=")))
            rounds = arg.mid(9).toInt();
        else if (arg.startsWith(QStringLiteral("--only=")))
            only = arg.mid(7).split(QLatin1Char(','));
    }
    const int64_t size = sizeMiB * 1024 * 1024;
    // Read before any work starts, so that it shows how busy the machine already was rather than
    // the load of the benchmark.
    const QByteArray loadAtStart = kol::test::loadAverage();

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kol-bench-XXXXXX"));
    SharedConnection connection;
    if (!connection.start())
        return 1;
    const auto& client = connection.client;
    const auto& sshd = connection.sshd;
    const std::vector<std::string>& shared = connection.shared;
    const std::string& dest = connection.destination;
    // Our transfers involve two processes, this one and the ssh that carries the connection, so
    // both are watched for memory.
    const QString ourPid = QString::number(::getpid());
    const QString transportPid = QString::number(client->processId());

    const QString localSource = work.path() + QStringLiteral("/source.bin");
    const QString localCopy = work.path() + QStringLiteral("/copy.bin");
    const QString remoteSource = sshd.userHome() + QStringLiteral("/kol-bench-source.bin");
    const QString remoteCopy = sshd.userHome() + QStringLiteral("/kol-bench-copy.bin");
    kol::test::writeRandomFile(localSource, size, 0);
    // This unmeasured upload puts the source in place for all downloads, so it has to finish
    // before the first round.
    client->upload(localSource, remoteSource, {}, {});

    // Only sizes are compared, not contents. That tells a complete transfer from a partial one
    // because the targets are removed beforehand, so a file of full size cannot be left from an
    // earlier run.
    auto checkLocal = [&] { return QFileInfo(localCopy).size() == size; };
    auto checkRemote = [&] { return QFileInfo(remoteCopy).size() == size; };
    // The server runs on this machine, so its files can be removed directly through their paths.
    auto clean = [&] {
        QFile::remove(localCopy);
        QFile::remove(remoteCopy);
    };

    auto ours = [&](const std::function<void()>& transfer, const std::function<bool()>& check) {
        // Both processes live through all rounds, and VmHWM keeps the highest value reached so
        // far. Without the reset, a download would also report the peak of an earlier upload.
        resetPeak(ourPid);
        resetPeak(transportPid);
        transfer();
        // The larger of the two is taken, not the sum: 40 MiB here and 12 MiB in ssh give 40.
        const long peak = std::max(statusKiB(ourPid, "VmHWM"), statusKiB(transportPid, "VmHWM"));
        return Run{check(), peak};
    };
    auto sftp = [&](const std::vector<std::string>& settings, const QString& command, const std::function<bool()>& check) {
        const QString batch = work.path() + QStringLiteral("/batch.txt");
        QFile f(batch);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(command.toUtf8());
        // The commands must be flushed to disk before sftp opens the batch file by name.
        f.close();
        Run run = connection.sftp(settings, batch);
        run.ok = run.ok && check();
        return run;
    };
    auto cat = [&](const std::string& command, const QString& input, const QString& output, const std::function<bool()>& check) {
        std::vector<std::string> argv = {"/usr/bin/ssh"};
        argv.insert(argv.end(), shared.begin(), shared.end());
        // The double dash ends ssh's own options, so what follows is read as destination and
        // remote command. The file names given to runProgram supply the data stream, and an empty
        // one means that side is not used.
        argv.insert(argv.end(), {"-p", std::to_string(sshd.port()), "--", dest, command});
        Run run = runProgram(argv, input, output);
        run.ok = run.ok && check();
        return run;
    };
    const QString get = QStringLiteral("get ") + remoteSource + QLatin1Char(' ') + localCopy + QLatin1Char('\n');
    const QString put = QStringLiteral("put ") + localSource + QLatin1Char(' ') + remoteCopy + QLatin1Char('\n');

    // The name is also the key of the result maps and the text that --only is compared with. The
    // functions refer to locals of main, so they must not outlive them.
    struct Contender {
        std::string name;
        std::function<Run()> download;
        std::function<Run()> upload;
    };
    // With -B as the request size and -R as the number of requests in flight, 255 KiB times 64
    // allows about 16 MiB under way, and times 256 about 64 MiB.
    std::vector<Contender> contenders = {
        {"kolvenmark",
         [&] { return ours([&] { client->download(remoteSource, localCopy, {}, {}); }, checkLocal); },
         [&] { return ours([&] { client->upload(localSource, remoteCopy, {}, {}); }, checkRemote); }},
        {"sftp", [&] { return sftp({}, get, checkLocal); }, [&] { return sftp({}, put, checkRemote); }},
        {"sftp -B 261120 -R 64",
         [&] { return sftp({"-B", "261120", "-R", "64"}, get, checkLocal); },
         [&] { return sftp({"-B", "261120", "-R", "64"}, put, checkRemote); }},
        {"sftp -B 261120 -R 256",
         [&] { return sftp({"-B", "261120", "-R", "256"}, get, checkLocal); },
         [&] { return sftp({"-B", "261120", "-R", "256"}, put, checkRemote); }},
        {"ssh cat",
         [&] { return cat("cat " + remoteSource.toStdString(), {}, localCopy, checkLocal); },
         [&] { return cat("cat > " + remoteCopy.toStdString(), localSource, {}, checkRemote); }},
    };
    if (!only.isEmpty()) {
        // Our own entry stays whatever --only says, because every ratio below divides by its
        // medians. Other names must match exactly, including spaces and settings.
        std::erase_if(contenders, [&](const Contender& c) {
            return c.name != "kolvenmark" && !only.contains(QString::fromStdString(c.name));
        });
    }

    std::map<std::string, std::vector<double>> down, up;
    // A missing key starts at 0, so the first peak of a contender always replaces it in the max
    // below.
    std::map<std::string, long> peakDown, peakUp;
    // Measures the whole call, which includes the check of the result and, for sftp, writing the
    // batch file.
    auto timed = [](const std::function<Run()>& run, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        const Run result = run();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    };
    const size_t n = contenders.size();
    for (int round = 0; round < rounds; ++round) {
        // Each round starts with another contender, so that none always runs first (cold) or
        // right after the same neighbour.
        for (size_t k = 0; k < n; ++k) {
            // With five contenders, round 0 runs them as 0 1 2 3 4 and round 1 as 1 2 3 4 0.
            const Contender& c = contenders[(size_t(round) + k) % n];
            double d = 0, u = 0;
            // Cleaning stays outside the timed calls, so removing a large file is not charged to
            // any contender.
            clean();
            const Run dr = timed(c.download, d);
            clean();
            const Run ur = timed(c.upload, u);
            clean();
            if (!dr.ok || !ur.ok) {
                std::fprintf(stderr, "%s failed\n", c.name.c_str());
                return 1;
            }
            down[c.name].push_back(d);
            up[c.name].push_back(u);
            peakDown[c.name] = std::max(peakDown[c.name], dr.peakKiB);
            peakUp[c.name] = std::max(peakUp[c.name], ur.peakKiB);
        }
    }

    // Dividing this by seconds gives throughput: 1024 MiB in a median of 2 s is 512 MiB/s.
    const double mib = double(size) / (1024.0 * 1024.0);
    std::printf("SFTP throughput on one shared connection, %lld MiB, cipher %s, %d rotated rounds, medians; "
                "load average %s at start, %s at end\n",
                (long long)sizeMiB, kCipher, rounds, loadAtStart.constData(), kol::test::loadAverage().constData());
    std::printf("%-24s %14s %14s %12s %12s\n", "", "download", "upload", "peak RSS dn", "peak RSS up");
    for (const Contender& c : contenders)
        std::printf("%-24s %8.0f MiB/s %8.0f MiB/s %8ld MiB %8ld MiB\n", c.name.c_str(), mib / median(down[c.name]),
                    mib / median(up[c.name]), peakDown[c.name] / 1024, peakUp[c.name] / 1024);
    const double ourDown = median(down["kolvenmark"]);
    const double ourUp = median(up["kolvenmark"]);
    for (const Contender& c : contenders) {
        if (c.name == "kolvenmark")
            continue;
        // Seconds are divided as theirs by ours, which equals our throughput over theirs for the
        // same size: 3.0 s against our 2.5 s prints 1.20x.
        std::printf("ratio vs %-22s download %.2fx  upload %.2fx\n", c.name.c_str(), median(down[c.name]) / ourDown,
                    median(up[c.name]) / ourUp);
    }
    std::printf("peak RSS: the largest process of each contender (ours: this program, client and benchmark in one, or\n"
                "its ssh; sftp: sftp or its ssh; ssh cat: ssh)\n");
    // The goals' peer is sftp at its defaults; left out with --only, its figures are missing.
    const bool sftpRan = down.count("sftp") > 0;
    // The count is checked first because indexing the map would insert an empty list and ask for
    // the median of nothing. NAN then carries through the divisions into the goals' peer figures
    // and ratios.
    const double sftpDown = sftpRan ? median(down["sftp"]) : NAN, sftpUp = sftpRan ? median(up["sftp"]) : NAN;
    reportGoal({"sftp_download", mib / ourDown, mib / sftpDown, "MiB/s", sftpDown / ourDown, ">=", 1.1});
    reportGoal({"sftp_upload", mib / ourUp, mib / sftpUp, "MiB/s", sftpUp / ourUp, ">=", 1.0});
    const auto largest = [&](const std::string& name) {
        return double(std::max(peakDown[name], peakUp[name])) / 1024.0;
    };
    const double ourPeak = largest("kolvenmark"), sftpPeak = sftpRan ? largest("sftp") : NAN;
    // The 64 is a limit in MiB on our own peak, not on the ratio to sftp, which is passed along
    // for comparison.
    reportGoal({"sftp_peak_rss", ourPeak, sftpPeak, "MiB", ourPeak / sftpPeak, "<=", 64, true});

    // The remote source lies in the server's user home, not in the temporary work folder, so it
    // has to be removed explicitly. The copies are already gone after the last clean.
    client->removeFile(remoteSource, {});
    return 0;
}
