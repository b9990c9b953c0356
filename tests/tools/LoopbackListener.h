#pragma once
// TCP listeners on 127.0.0.1 for the scanner's tests: one that completes connections, and one
// whose accept queue is full, so the kernel drops new SYNs and a probe runs into its time limit.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kol::test {

class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 16)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, backlog) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        for (int fd : clients_)
            close(fd);
        if (fd_ >= 0)
            close(fd_);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    uint16_t port() const { return port_; }

    // Accepts one waiting connection; -1 when none came within the time.
    int acceptWithin(int ms)
    {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, ms) != 1)
            return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

    // Connects clients that are never accepted until one no longer completes its handshake in
    // `ms`: from then on the queue is full and SYNs are dropped. False when it never filled.
    bool fillAcceptQueue(int ms = 500)
    {
        for (int i = 0; i < 32; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            clients_.push_back(fd);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(port_);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                continue;
            pollfd entry{fd, POLLOUT, 0};
            if (poll(&entry, 1, ms) == 0)
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
};

// A port of 127.0.0.1 on which nothing listens: connections are refused at once.
inline uint16_t closedLoopbackPort()
{
    LoopbackListener probe;
    return probe.port(); // released when `probe` goes
}

} // namespace kol::test
