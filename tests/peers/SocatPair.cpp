/*
 * Runs socat between two pseudo-terminals and reports success only once both links exist. The
 * process and its pipes are held until stop().
 */
#include "peers/SocatPair.h"

#include "platform/Process.h"

#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace kol::test {

bool SocatPair::start()
{
    if (!QFileInfo(QStringLiteral("/usr/bin/socat")).isExecutable()) {
        error_ = QStringLiteral("socat est absent (scripts/setup l'installe)");
        return false;
    }
    SpawnOptions spawn;
    spawn.program = "/usr/bin/socat";
    spawn.arguments = {"pty,raw,echo=0,link=" + first().toStdString(), "pty,raw,echo=0,link=" + second().toStdString()};
    spawn.mergeStderr = true;
    try {
        const SpawnedProcess spawned = spawnProcess(spawn);
        // The pipes stay open while socat runs, since a message written to a closed one would
        // raise SIGPIPE.
        pid_ = spawned.pid;
        pipes_[0] = spawned.stdinFd;
        pipes_[1] = spawned.stdoutFd;
    } catch (const std::exception& e) {
        error_ = QString::fromLocal8Bit(e.what());
        return false;
    }
    for (int i = 0; i < 1000; ++i) {
        if (QFileInfo::exists(first()) && QFileInfo::exists(second()))
            return true;
        // The wait doubles as the pause between two looks. When socat has already ended, the pid
        // is cleared so that stop() does not signal a process that is gone.
        if (waitProcess(pid_, 10)) {
            pid_ = -1;
            break;
        }
    }
    error_ = QStringLiteral("socat n'a pas créé ses deux lignes");
    stop();
    return false;
}

QString SocatPair::firstDevice() const
{
    // Follows the link to the real device; the result is empty when the link does not exist.
    return QFileInfo(first()).canonicalFilePath();
}

void SocatPair::stop()
{
    if (pid_ > 0)
        terminateProcess(pid_, 2000);
    pid_ = -1;
    for (int& fd : pipes_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace kol::test
