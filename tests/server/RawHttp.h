#pragma once
// A client of a few lines over a plain TCP socket on loopback, for tests that must send what no
// well-behaved HTTP client sends: a head without its body, half a head, a pipelined pair, a
// thousand idle connections. Every read and write is bounded by the socket's own time-outs, so a
// server that never answers fails the test instead of hanging it.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kol::test {

struct RawResponse {
    int status = 0;
    std::string head;  // status line and header fields, up to the empty line
    std::string body;
    std::optional<std::string> header(std::string_view name) const
    {
        std::size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const std::size_t end = head.find("\r\n", at + 2);
            const std::string_view line = std::string_view(head).substr(at + 2, end - at - 2);
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos && colon == name.size()) {
                bool same = true;
                for (std::size_t i = 0; i < colon; ++i)
                    same = same && std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
                if (same) {
                    std::size_t from = colon + 1;
                    while (from < line.size() && line[from] == ' ')
                        ++from;
                    return std::string(line.substr(from));
                }
            }
            at = end;
        }
        return std::nullopt;
    }
};

class RawConnection {
public:
    // From `from` (another loopback address stands for another client), to 127.0.0.1:`port`.
    // `receiveBuffer`, when not 0, is the socket's receive buffer, set before it connects: a
    // client that holds little of a reply in its kernel.
    explicit RawConnection(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                           const char* from = nullptr, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            return;
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        timeval limit{};
        limit.tv_sec = timeout.count() / 1000;
        limit.tv_usec = (timeout.count() % 1000) * 1000;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<unsigned short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }

    // False once the peer closed or reset the connection (or the send time-out passed).
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(std::size_t(sent));
        }
        return true;
    }
    // Sends `count` bytes of filler; false as soon as the peer stops taking them.
    bool sendFiller(std::size_t count)
    {
        const std::string block(64 * 1024, 'x');
        while (count > 0) {
            const std::size_t piece = std::min(count, block.size());
            if (!send(std::string_view(block).substr(0, piece)))
                return false;
            count -= piece;
        }
        return true;
    }

    // One response; `headOnly` for the answer to a HEAD (its Content-Length announces no bytes).
    // Status 0 when the connection ended or timed out before a whole response came.
    RawResponse read(bool headOnly = false)
    {
        RawResponse response;
        std::size_t end = std::string::npos;
        while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return response;
        response.head = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        if (response.head.rfind("HTTP/1.1 ", 0) != 0 || response.head.size() < 12)
            return response;
        const int status = std::atoi(response.head.c_str() + 9);
        std::size_t length = 0;
        if (const auto declared = response.header("Content-Length"))
            length = std::size_t(std::stoull(*declared));
        // An interim answer (100 Continue) has no body either.
        if (!headOnly && status >= 200 && status != 204 && status != 304) {
            while (pending_.size() < length)
                if (!fill())
                    return response;
            response.body = pending_.substr(0, length);
            pending_.erase(0, length);
        }
        response.status = status;
        return response;
    }

    // True when the peer ends the connection (end of stream or reset) within the time-out, every
    // byte it still sends dropped.
    bool closedByPeer()
    {
        pending_.clear();
        while (fill())
            pending_.clear();
        return ended_;
    }

    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }
    // Bytes received past the last response read (a body's first bytes, after read(true)).
    std::size_t buffered() const { return pending_.size(); }
    int fd() const { return fd_; }

private:
    bool fill()
    {
        char block[16 * 1024];
        for (;;) {
            const ssize_t got = ::recv(fd_, block, sizeof block, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                pending_.append(block, std::size_t(got));
                return true;
            }
            ended_ = got == 0 || errno == ECONNRESET;
            return false;
        }
    }

    int fd_ = -1;
    std::string pending_;
    bool ended_ = false;
};

} // namespace kol::test
