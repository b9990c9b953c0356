#pragma once
// A session bus of a benchmark's own, as a desktop has one: programs that keep secrets or a single
// instance on it then start as they would for a user.

#include "platform/Process.h"

#include <chrono>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace kol::bench {

// Starts a session bus; returns its pid and sets `address`, or -1.
inline int startBus(std::string& address)
{
    SpawnOptions options;
    options.program = "/usr/bin/dbus-daemon";
    options.arguments = {"--session", "--nofork", "--print-address=1"};
    SpawnedProcess bus;
    try {
        bus = spawnProcess(options);
    } catch (const std::exception&) {
        return -1;
    }
    ::close(bus.stdinFd);
    std::string output;
    const auto began = std::chrono::steady_clock::now();
    while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() - began < std::chrono::seconds(5)) {
        pollfd p{bus.stdoutFd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::read(bus.stdoutFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, size_t(n));
    }
    if (output.find('\n') == std::string::npos) {
        terminateProcess(bus.pid, 500);
        return -1;
    }
    address = output.substr(0, output.find('\n'));
    return bus.pid;
}

} // namespace kol::bench
