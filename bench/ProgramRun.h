#pragma once
// Runs another program for a benchmark and measures it alone: wall time and the peak resident
// memory of the program and its children, read from /proc while it runs.

#include "peers/SystemFigures.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kol::bench {

// The outcome of one run: whether it worked, its wall time from the start to the exit (to within
// the 5 ms between two looks) and the peak resident memory in KiB of the largest process it involved.
struct Run {
    bool ok = false;
    long peakKiB = 0;
    double seconds = 0;
};

// /proc/<pid>/status field in KiB ("VmHWM"), -1 when missing.
inline long statusKiB(const QString& pid, const char* field)
{
    return long(kol::test::statusKiB(field, pid));
}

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
// copy loop of ours stands between the program and the disk; its error output goes to `errors`
// when given. The peak is read from /proc while
// it runs (every 5 ms, the program and its children): wait4's figure would count the memory of
// this process, from which the child was spawned.
inline Run runProgram(std::vector<std::string> argv, const QString& input, const QString& output,
                      const QString& errors = {})
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray in = input.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(input);
    const QByteArray out = output.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(output);
    posix_spawn_file_actions_addopen(&actions, 0, in.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const QByteArray err = QFile::encodeName(errors);
    if (!errors.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 2, err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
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
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (::waitpid(pid, &status, 0) != pid)
        return {};
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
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

} // namespace kol::bench
