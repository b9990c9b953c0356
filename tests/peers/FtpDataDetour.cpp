/*
 * Relays FTP control connections line by line and swaps the port in passive-mode answers. serve()
 * accepts clients on one thread and gives each a relay() thread with its own connection to the
 * server. The threads share the listener, the wake pipe and the atomic mode, and lock_ guards the
 * list of relay threads. stop() wakes them through the pipe, joins them and only then closes the
 * shared descriptors.
 */
#include "peers/FtpDataDetour.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kol::test {

namespace {

// send() may take only part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE that would end the test program.
bool sendAll(int fd, const QByteArray& bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// One line of the server's, its passive port replaced by `port`.
QByteArray rewritten(const QByteArray& line, int port)
{
    // The extended answer names only a port: with port 40001, "(|||50000|)" becomes "(|||40001|)".
    if (line.startsWith("229 ")) {
        QString text = QString::fromLatin1(line);
        static const QRegularExpression extended(QStringLiteral("\\(\\|\\|\\|\\d+\\|\\)"));
        text.replace(extended, QStringLiteral("(|||%1|)").arg(port));
        return text.toLatin1();
    }
    if (line.startsWith("227 ")) {
        QString text = QString::fromLatin1(line);
        static const QRegularExpression passive(QStringLiteral("\\((\\d+,\\d+,\\d+,\\d+),\\d+,\\d+\\)"));
        const QRegularExpressionMatch m = passive.match(text);
        // The address is kept and the port is split into two bytes: 40001 gives 156 and 65, as 156
        // * 256 + 65 = 40001, so "(127,0,0,1,195,80)" becomes "(127,0,0,1,156,65)". A line without
        // the pattern passes unchanged.
        if (m.hasMatch())
            text.replace(m.capturedStart(), m.capturedLength(),
                         QStringLiteral("(%1,%2,%3)").arg(m.captured(1)).arg(port / 256).arg(port % 256));
        return text.toLatin1();
    }
    return line;
}

} // namespace

// Binds a loopback port and returns its descriptor, or -1 with `port` untouched. A negative
// backlog binds without listening.
int FtpDataDetour::listenOn(int backlog, int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname()
    // reads it back.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || (backlog >= 0 && ::listen(fd, backlog) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

bool FtpDataDetour::start(int serverPort, Mode mode)
{
    // Makes a second start() a restart: the old threads are gone before their descriptors and
    // ports are replaced.
    stop();
    serverPort_ = serverPort;
    mode_ = mode;
    listener_ = listenOn(16, port_);
    hole_ = listenOn(16, holePort_);
    // A port taken for a moment and let go: nothing listens there afterwards.
    const int closed = listenOn(-1, closedPort_);
    if (closed >= 0)
        ::close(closed);
    // Whatever was opened before the failure is closed by stop(), which skips descriptors still at
    // -1.
    if (listener_ < 0 || hole_ < 0 || closed < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void FtpDataDetour::stop()
{
    if (thread_.joinable()) {
        // Nobody reads this byte, so the pipe stays readable and a single write wakes the accept
        // loop and every relay.
        [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
        // The accept loop ends first because it adds to relays_; after this join the list can no
        // longer grow.
        thread_.join();
    }
    std::vector<std::thread> relays;
    {
        std::lock_guard guard(lock_);
        relays.swap(relays_);
    }
    // Joined outside the lock, on the swapped-out list.
    for (std::thread& t : relays)
        t.join();
    // Closed only now, since the threads polled these descriptors until they were joined.
    for (int* fd : {&listener_, &hole_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    port_ = -1;
}

void FtpDataDetour::serve()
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
        std::lock_guard guard(lock_);
        relays_.emplace_back([this, client] { relay(client); });
    }
}

void FtpDataDetour::relay(int client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(serverPort_));
    // When the server cannot be reached, the client sees its accepted connection close without a
    // greeting.
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (server >= 0)
            ::close(server);
        ::close(client);
        return;
    }
    QByteArray pending; // the server's bytes up to the end of a line
    char buffer[16384];
    for (bool open = true; open;) {
        pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
            continue;
        if (fds[2].revents)
            break;
        if (fds[0].revents) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            open = n > 0 && sendAll(server, QByteArray(buffer, n));
        }
        if (open && fds[1].revents) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            // The server has finished: an unterminated last line is still passed on before both
            // sides close.
            if (n <= 0) {
                sendAll(client, pending);
                break;
            }
            pending.append(buffer, n);
            // One read can hold several lines or a part of one. Only complete lines are handled,
            // so a passive answer split over two reads is still recognized.
            for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
                QByteArray line = pending.left(end + 1);
                pending.remove(0, end + 1);
                // The mode is looked up for each line, so setMode() also affects connections
                // already open. trimmed() takes the line ending off, hence the one put back.
                if (mode_ != Mode::pass && (line.startsWith("227 ") || line.startsWith("229 ")))
                    line = rewritten(line.trimmed(), detourPort()) + "\r\n";
                open = sendAll(client, line);
            }
        }
    }
    ::close(server);
    ::close(client);
}

} // namespace kol::test
