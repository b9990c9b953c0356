/*
 * Binding to port zero lets the kernel pick a free port, which getsockname then reads back. A test
 * points its sender at port(), and receive() takes one queued datagram out per call. Several
 * catchers can therefore live side by side in one test.
 */
#pragma once
// A UDP socket on 127.0.0.1 that catches the datagrams sent to it.

#include <QByteArray>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kol::test {

class UdpCatcher {
public:
    UdpCatcher()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        // Reached when socket, bind and getsockname have all worked; otherwise port() stays 0,
        // which a test can check.
        port_ = ntohs(address.sin_port);
    }
    ~UdpCatcher()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // A copy would share the descriptor and close it twice.
    UdpCatcher(const UdpCatcher&) = delete;
    UdpCatcher& operator=(const UdpCatcher&) = delete;

    uint16_t port() const { return port_; }

    // The next datagram, or an empty array when none came within `ms`.
    QByteArray receive(int ms = 5000)
    {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, ms) != 1)
            return {};
        // The magic packet's 102 bytes fit easily; a longer datagram would be cut at 2048.
        QByteArray buffer(2048, '\0');
        const ssize_t n = recv(fd_, buffer.data(), size_t(buffer.size()), 0);
        return n > 0 ? buffer.left(n) : QByteArray();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

} // namespace kol::test
