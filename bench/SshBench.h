#pragma once
// Pieces shared by the benchmarks that measure our SFTP client against OpenSSH's programs: a
// loopback sshd with the terminal's ssh as connection-sharing master, our client on it, and
// programs run with their input and output on files while their peak memory is read from /proc.

#include "files/SFTPClient.h"
#include "files/SSHControl.h"
#include "peers/SystemFigures.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"

#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kol::bench {

inline const char* const kCipher = "aes128-gcm@openssh.com";

// The outcome of one run: whether it worked, and the peak resident memory in KiB of the largest
// process it involved.
struct Run {
    bool ok = false;
    long peakKiB = 0;
};

inline long statusKiB(const QString& pid, const char* field);

// The process and every descendant of it, as far as /proc shows them now.
inline std::vector<QString> treeOf(const QString& pid)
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
inline Run runProgram(std::vector<std::string> argv, const QString& input, const QString& output)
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
inline long statusKiB(const QString& pid, const char* field)
{
    return long(kol::test::statusKiB(field, pid));
}

// Starts a new peak of resident memory for the process.
inline void resetPeak(const QString& pid)
{
    kol::test::resetPeakMemory(pid);
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}


// sshd on loopback, the terminal's ssh as master with the benchmark's cipher, and our client
// riding it; the options that make other ssh programs ride the same connection.
struct SharedConnection {
    kol::test::SshdFixture sshd;
    QString socket;
    int masterPid = -1;
    std::shared_ptr<SFTPClient> client;
    std::vector<std::string> shared; // -o ControlPath=… -o ControlMaster=no
    std::string destination;

    bool start()
    {
        if (!sshd.start()) {
            std::fprintf(stderr, "sshd: %s\n", qPrintable(sshd.error()));
            return false;
        }
        socket = SSHControl::directory() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
        SpawnOptions terminal;
        terminal.program = "/usr/bin/ssh";
        for (const QString& o : SSHControl::masterOptions(socket))
            terminal.arguments.push_back(o.toStdString());
        terminal.arguments.insert(terminal.arguments.end(), {"-c", kCipher, "-N"});
        const std::vector<std::string> sshArgs = sshd.sshArguments();
        terminal.arguments.insert(terminal.arguments.end(), sshArgs.begin(), sshArgs.end());
        masterPid = spawnProcess(terminal).pid;
        const SSHControl::Destination target{sshd.host(), sshd.port(), sshd.user()};
        const SSHControl::Environment env = currentEnvironmentMap();
        SSHControl::waitForMaster(target, socket, env, 60);
        client = SFTPClient::connect(SSHControl::transport(target, socket, env).spawnOptions(), 10);
        shared = {"-o", ("ControlPath=" + SSHControl::escapedControlPath(socket)).toStdString(), "-o", "ControlMaster=no"};
        destination = sshd.destination().toStdString();
        return true;
    }
    // OpenSSH's sftp on the same connection, running the batch file.
    Run sftp(const std::vector<std::string>& settings, const QString& batchFile) const
    {
        std::vector<std::string> argv = {"/usr/bin/sftp", "-q", "-b", batchFile.toStdString()};
        argv.insert(argv.end(), settings.begin(), settings.end());
        argv.insert(argv.end(), shared.begin(), shared.end());
        argv.insert(argv.end(), {"-P", std::to_string(sshd.port()), destination});
        return runProgram(argv, {}, {});
    }
    ~SharedConnection()
    {
        if (client)
            client->close();
        if (masterPid > 0)
            terminateProcess(masterPid, 2000);
    }
};

} // namespace kol::bench
