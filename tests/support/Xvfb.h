#pragma once
// An X server of its own for the pointer tests (Xvfb), xdotool to move and press the mouse in it,
// and reading the lines a driver program prints.

#include "support/XDisplayCheck.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <csignal>

namespace kol::test {

// An X server on a display number nobody uses; stopped with the object.
struct Xvfb {
    QProcess process;
    QString display;

    // A display is taken while the server its lock names runs, or while a server without a lock
    // listens on its socket; the files a killed server left are Xvfb's to take over, so that
    // servers killed on purpose (a lost display) never use up the numbers this helper tries.
    static bool taken(int n)
    {
        if (!QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return xAccepts(n);
        const long pid = xLockPid(n);
        return pid <= 0 || ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
    }

    // The display is ours once its lock names our server and the server listens: its socket file
    // appears before it listens, and of two tests trying one number at once the loser, seeing the
    // winner's socket, would take a display with no server of its own behind it. A server that
    // loses the race ends, and the next number is tried.
    bool start()
    {
        for (int n = 90; n < 120; ++n) {
            if (taken(n))
                continue;
            process.start(QStringLiteral("/usr/bin/Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                                                            QStringLiteral("0"), QStringLiteral("800x600x24"),
                                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!process.waitForStarted(5000))
                return false;
            const long pid = long(process.processId());
            // Bounded: 30 s for a server to listen on a loaded machine; an ended one stops the wait.
            for (int i = 0; i < 600 && process.state() == QProcess::Running; ++i) {
                if (xServedBy(n, pid)) {
                    display = QStringLiteral(":%1").arg(n);
                    return true;
                }
                process.waitForFinished(50);
            }
            process.kill();
            process.waitForFinished();
        }
        return false;
    }
    ~Xvfb()
    {
        process.terminate();
        if (!process.waitForFinished(3000))
            process.kill();
        process.waitForFinished();
        // A server that was killed leaves its lock and socket behind.
        if (!display.isEmpty() && !taken(display.mid(1).toInt())) {
            QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(display.mid(1)));
            QFile::remove(QStringLiteral("/tmp/.X11-unix/X%1").arg(display.mid(1)));
        }
    }
};

inline bool xdotool(const QString& display, const QStringList& arguments)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("/usr/bin/xdotool"), arguments);
    return p.waitForFinished(10000) && p.exitCode() == 0;
}

inline QString readLine(QProcess& p, int timeoutMs = 15000)
{
    while (!p.canReadLine()) {
        if (!p.waitForReadyRead(timeoutMs))
            return QString();
    }
    return QString::fromUtf8(p.readLine()).trimmed();
}

} // namespace kol::test
