#pragma once
// An Xvfb of a benchmark's own, on the first free display from `first` on.

#include "platform/Process.h"

#include <QFileInfo>
#include <QString>
#include <chrono>
#include <string>
#include <thread>
#include <poll.h>
#include <unistd.h>

namespace kol::bench {

// Starts Xvfb with a screen of `screen` ("1920x1200x24"); returns its pid and sets `display`, or
// -1 when none could be started.
// The server writes its display number on its output once it accepts connections (-displayfd):
// its socket file appears before it listens, and a server that lost a number to another one at the
// same moment ends without writing, where a look at the socket would take the other's display.
inline int startXvfb(std::string& display, int first, const std::string& screen)
{
    for (int n = first; n < first + 50; ++n) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        SpawnOptions options;
        options.program = "/usr/bin/Xvfb";
        options.arguments = {":" + std::to_string(n), "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"};
        const SpawnedProcess xvfb = spawnProcess(options);
        ::close(xvfb.stdinFd);
        std::string said;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (said.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{xvfb.stdoutFd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
                break;
            char buffer[64];
            const ssize_t got = ::read(xvfb.stdoutFd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            said.append(buffer, std::size_t(got));
        }
        // Its outputs stay open: a server writing to a closed pipe would be ended by it.
        if (said == std::to_string(n) + "\n") {
            display = ":" + std::to_string(n);
            return xvfb.pid;
        }
        terminateProcess(xvfb.pid, 500);
    }
    return -1;
}

} // namespace kol::bench
