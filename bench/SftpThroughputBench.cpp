// SFTP throughput of our client against OpenSSH's own sftp (at its defaults and at larger
// settings) and against the raw byte stream of "ssh host cat", all riding the same shared
// connection to a loopback sshd with one cipher: 1 GiB down and up, the order of the contenders
// rotated from round to round, medians printed with the ratios (above 1 means we are faster) and
// the peak resident memory of each contender.
//
//   bench_SftpThroughput [--size-mib=N] [--rounds=N] [--only=NAME,NAME...]
#include "files/SFTPClient.h"
#include "files/SSHControl.h"
#include "peers/SshdFixture.h"
#include "peers/TestData.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace kol;
using kol::test::SshdFixture;

namespace {

const char* const kCipher = "aes128-gcm@openssh.com";

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// The outcome of one run: whether it worked, and the peak resident memory in KiB of the largest
// process it involved.
struct Run {
    bool ok = false;
    long peakKiB = 0;
};

long statusKiB(const QString& pid, const char* field);

// The process and every descendant of it, as far as /proc shows them now.
std::vector<QString> treeOf(const QString& pid)
{
    std::vector<QString> all{pid};
    for (size_t i = 0; i < all.size(); ++i) {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(all[i]));
        if (children.open(QIODevice::ReadOnly))
            for (const QByteArray& child : children.readAll().simplified().split(' '))
                if (!child.isEmpty())
                    all.push_back(QString::fromLatin1(child));
    }
    return all;
}

// Runs a program with its standard input and output on files (or the null device), so that no
// copy loop of ours stands between ssh and the disk. The peak is read from /proc while it runs
// (every 5 ms, the program and its children): wait4's figure would count the memory of this
// process, from which the child was spawned.
Run runProgram(std::vector<std::string> argv, const QString& input, const QString& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray in = input.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(input);
    const QByteArray out = output.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(output);
    posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return {};
    Run run;
    int status = 0;
    for (;;) {
        // The program has not been reaped yet, so its /proc entry (and its peak) is still there.
        siginfo_t info {};
        const bool ended = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        for (const QString& process : treeOf(QString::number(pid)))
            run.peakKiB = std::max(run.peakKiB, statusKiB(process, "VmHWM"));
        if (ended)
            break;
        ::usleep(5000);
    }
    if (::waitpid(pid, &status, 0) != pid)
        return {};
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// /proc/<pid>/status field in KiB ("VmHWM"), -1 when missing.
long statusKiB(const QString& pid, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts a new peak of resident memory for the process.
void resetPeak(const QString& pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int64_t sizeMiB = 1024;
    int rounds = 3;
    QStringList only;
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

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kol-bench-XXXXXX"));
    SshdFixture sshd;
    if (!sshd.start()) {
        std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
        return 1;
    }

    // The terminal's ssh as master, with the cipher every contender uses.
    const QString socket = SSHControl::directory() + QLatin1Char('/')
        + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    SpawnOptions terminal;
    terminal.program = "/usr/bin/ssh";
    terminal.arguments = toStd(SSHControl::masterOptions(socket));
    terminal.arguments.insert(terminal.arguments.end(), {"-c", kCipher, "-N"});
    const std::vector<std::string> sshArgs = sshd.sshArguments();
    terminal.arguments.insert(terminal.arguments.end(), sshArgs.begin(), sshArgs.end());
    const int masterPid = spawnProcess(terminal).pid;

    const SSHControl::Destination destination{sshd.host(), sshd.port(), sshd.user()};
    const SSHControl::Environment env = currentEnvironmentMap();
    SSHControl::waitForMaster(destination, socket, env, 60);
    auto client = SFTPClient::connect(SSHControl::transport(destination, socket, env).spawnOptions(), 10);
    const QString ourPid = QString::number(::getpid());
    const QString transportPid = QString::number(client->processId());

    // Every contender rides the same shared connection: same cipher, same ssh processes in the way.
    const std::vector<std::string> shared = {"-o", ("ControlPath=" + SSHControl::escapedControlPath(socket)).toStdString(),
                                             "-o", "ControlMaster=no"};
    const std::string dest = sshd.destination().toStdString();

    const QString localSource = work.path() + QStringLiteral("/source.bin");
    const QString localCopy = work.path() + QStringLiteral("/copy.bin");
    const QString remoteSource = sshd.userHome() + QStringLiteral("/kol-bench-source.bin");
    const QString remoteCopy = sshd.userHome() + QStringLiteral("/kol-bench-copy.bin");
    kol::test::writeRandomFile(localSource, size, 0);
    client->upload(localSource, remoteSource, {}, {});

    auto checkLocal = [&] { return QFileInfo(localCopy).size() == size; };
    auto checkRemote = [&] { return QFileInfo(remoteCopy).size() == size; };
    auto clean = [&] {
        QFile::remove(localCopy);
        QFile::remove(remoteCopy);
    };

    auto ours = [&](const std::function<void()>& transfer, const std::function<bool()>& check) {
        resetPeak(ourPid);
        resetPeak(transportPid);
        transfer();
        const long peak = std::max(statusKiB(ourPid, "VmHWM"), statusKiB(transportPid, "VmHWM"));
        return Run{check(), peak};
    };
    auto sftp = [&](const std::vector<std::string>& settings, const QString& command, const std::function<bool()>& check) {
        const QString batch = work.path() + QStringLiteral("/batch.txt");
        QFile f(batch);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(command.toUtf8());
        f.close();
        std::vector<std::string> argv = {"/usr/bin/sftp", "-q", "-b", batch.toStdString()};
        argv.insert(argv.end(), settings.begin(), settings.end());
        argv.insert(argv.end(), shared.begin(), shared.end());
        argv.insert(argv.end(), {"-P", std::to_string(sshd.port()), dest});
        Run run = runProgram(argv, {}, {});
        run.ok = run.ok && check();
        return run;
    };
    auto cat = [&](const std::string& command, const QString& input, const QString& output, const std::function<bool()>& check) {
        std::vector<std::string> argv = {"/usr/bin/ssh"};
        argv.insert(argv.end(), shared.begin(), shared.end());
        argv.insert(argv.end(), {"-p", std::to_string(sshd.port()), "--", dest, command});
        Run run = runProgram(argv, input, output);
        run.ok = run.ok && check();
        return run;
    };
    const QString get = QStringLiteral("get ") + remoteSource + QLatin1Char(' ') + localCopy + QLatin1Char('\n');
    const QString put = QStringLiteral("put ") + localSource + QLatin1Char(' ') + remoteCopy + QLatin1Char('\n');

    struct Contender {
        std::string name;
        std::function<Run()> download;
        std::function<Run()> upload;
    };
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
        std::erase_if(contenders, [&](const Contender& c) {
            return c.name != "kolvenmark" && !only.contains(QString::fromStdString(c.name));
        });
    }

    std::map<std::string, std::vector<double>> down, up;
    std::map<std::string, long> peakDown, peakUp;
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
            const Contender& c = contenders[(size_t(round) + k) % n];
            double d = 0, u = 0;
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

    const double mib = double(size) / (1024.0 * 1024.0);
    std::printf("SFTP throughput on one shared connection, %lld MiB, cipher %s, %d rotated rounds, medians\n",
                (long long)sizeMiB, kCipher, rounds);
    std::printf("%-24s %14s %14s %12s %12s\n", "", "download", "upload", "peak RSS dn", "peak RSS up");
    for (const Contender& c : contenders)
        std::printf("%-24s %8.0f MiB/s %8.0f MiB/s %8ld MiB %8ld MiB\n", c.name.c_str(), mib / median(down[c.name]),
                    mib / median(up[c.name]), peakDown[c.name] / 1024, peakUp[c.name] / 1024);
    const double ourDown = median(down["kolvenmark"]);
    const double ourUp = median(up["kolvenmark"]);
    for (const Contender& c : contenders) {
        if (c.name == "kolvenmark")
            continue;
        std::printf("ratio vs %-22s download %.2fx  upload %.2fx\n", c.name.c_str(), median(down[c.name]) / ourDown,
                    median(up[c.name]) / ourUp);
    }
    std::printf("peak RSS: the largest process of each contender (ours: this program, client and benchmark in one, or\n"
                "its ssh; sftp: sftp or its ssh; ssh cat: ssh)\n");

    client->removeFile(remoteSource, {});
    client->close();
    terminateProcess(masterPid, 2000);
    return 0;
}
