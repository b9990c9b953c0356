/*
 * Launches a server and polls its port until it answers or the child ends, and checks beforehand
 * that programs can be executed.
 */
#include "peers/PeerLaunch.h"

#include "peers/TestPorts.h"

#include <unistd.h>

namespace kol::test {

int startListening(const SpawnOptions& spawn, int port, QString& error)
{
    int pid = -1;
    try {
        SpawnedProcess p = spawnProcess(spawn);
        // The caller gets only the pid, so the pipe ends are closed here or they would stay open
        // in the test.
        for (const int fd : {p.stdinFd, p.stdoutFd, p.stderrFd})
            if (fd >= 0)
                ::close(fd);
        pid = p.pid;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        return 0;
    }
    // 200 tries of 50 ms make the 10 s limit.
    for (int i = 0; i < 200; ++i) {
        if (waitForListener(port, 50))
            return pid;
        if (waitProcess(pid, 0))
            return -1;
    }
    terminateProcess(pid, 1000);
    return -1;
}

bool programsInstalled(std::initializer_list<const char*> programs, QString& error)
{
    for (const char* program : programs) {
        if (::access(program, X_OK) != 0) {
            error = QStringLiteral("programme absent : ") + QString::fromLatin1(program) + QStringLiteral(" (scripts/setup)");
            return false;
        }
    }
    return true;
}

} // namespace kol::test
