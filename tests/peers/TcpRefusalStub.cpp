#include "peers/TcpRefusalStub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kol::test {

bool TcpRefusalStub::start(Mode mode, const QByteArray& text)
{
    stop();
    mode_ = mode;
    text_ = text;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0
        || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0
        || ::pipe2(wake_, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void TcpRefusalStub::stop()
{
    if (thread_.joinable()) {
        [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    port_ = -1;
}

void TcpRefusalStub::serve()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents)
            return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++accepted_;
        switch (mode_) {
        case Mode::reset: {
            // Once the client has sent its first bytes (it is then reading), closing with linger 0
            // sends a reset; earlier, the client would see it as a failed connect.
            char first[256];
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 2000) > 0)
                [[maybe_unused]] ssize_t n = ::recv(client, first, sizeof first, 0);
            linger l{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        case Mode::text: {
            qsizetype sent = 0;
            while (sent < text_.size()) {
                const ssize_t n = ::send(client, text_.constData() + sent, size_t(text_.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            break;
        }
        case Mode::close:
            break;
        }
        if (mode_ != Mode::reset) {
            // Reading what the client sent first makes the close a plain FIN rather than a reset.
            ::shutdown(client, SHUT_WR);
            char buffer[4096];
            pollfd p{client, POLLIN, 0};
            while (::poll(&p, 1, 2000) > 0 && ::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
        }
        ::close(client);
    }
}

} // namespace kol::test
