#pragma once
// An Xvfb of a benchmark's own, on the first free display from `first` on.

#include "platform/Process.h"
#include "support/XDisplayCheck.h"

#include <QFileInfo>
#include <QString>
#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

namespace kol::bench {

// Starts Xvfb with a screen of `screen` ("1920x1200x24"); returns its pid and sets `display`, or
// -1 when none could be started. The display is ours once its lock names our server and the server
// listens (support/XDisplayCheck.h): its socket file appears before it listens, and a server that
// lost the number to another one at the same moment ends.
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
        // Bounded: 30 s for a server to listen; an ended one stops the wait.
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            if (test::xServedBy(n, xvfb.pid)) {
                display = ":" + std::to_string(n);
                return xvfb.pid;
            }
            ended = waitProcess(xvfb.pid, 50).has_value();
        }
        if (!ended)
            terminateProcess(xvfb.pid, 500);
    }
    return -1;
}

} // namespace kol::bench
