#include "peers/TestPorts.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kol::test {

static sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

namespace {

// The first port the kernel hands out to outgoing connections and to bind(0), 32768 unless set
// otherwise.
int firstEphemeralPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return range >> low && low > 2048 ? low : 32768;
}

// Whether nothing holds `port` on 127.0.0.1 now.
bool bindable(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    const sockaddr_in a = loopback(port);
    const bool free = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return free;
}

} // namespace

int freeLoopbackPort()
{
    // Below the kernel's ephemeral range: a port released here is not the next one an outgoing
    // connection of another test takes before the peer binds it. Drawn at random among some
    // thousands, two tests rarely try the same one.
    static std::mt19937 draw(std::random_device{}() ^ unsigned(::getpid()));
    static std::mutex drawLock;
    const int high = firstEphemeralPort() - 1;
    const int low = std::max(1025, high - 20000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port;
        {
            const std::lock_guard guard(drawLock);
            port = std::uniform_int_distribution<int>(low, high)(draw);
        }
        if (bindable(port))
            return port;
    }
    return -1;
}

bool waitForListener(int port, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

} // namespace kol::test
