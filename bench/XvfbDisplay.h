#pragma once
// An Xvfb of a benchmark's own, on the first free display from `first` on.

#include "platform/Process.h"

#include <QFileInfo>
#include <QString>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace kol::bench {

// Starts Xvfb with a screen of `screen` ("1920x1200x24"); returns its pid and sets `display`, or
// -1 when none could be started.
inline int startXvfb(std::string& display, int first, const std::string& screen)
{
    for (int n = first; n < first + 50; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        SpawnOptions options;
        options.program = "/usr/bin/Xvfb";
        options.arguments = {":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp"};
        const SpawnedProcess xvfb = spawnProcess(options);
        ::close(xvfb.stdinFd);
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (QFileInfo::exists(socket)) {
            display = ":" + std::to_string(n);
            return xvfb.pid;
        }
        terminateProcess(xvfb.pid, 500);
    }
    return -1;
}

} // namespace kol::bench
