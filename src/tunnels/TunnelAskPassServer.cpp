/*
 * Answers ssh's password questions over a Unix socket in a folder made for one tunnel launch.
 * start() creates the folder and the socket, an accept thread hands each connection to a thread of
 * its own, and handle() checks who is asking before it lets the session decide and fetches the
 * password. The caller has to give ssh's process id through setSSHPID() after the spawn, as no
 * question is answered without it. The threads hold shared pointers to the server, so it lives
 * until stop() has ended the accept loop and the last answer is done.
 */
#include "tunnels/TunnelAskPassServer.h"

#include "platform/Clock.h"
#include "platform/LocalSocket.h"
#include "platform/PlatformDirs.h"

#include <QFile>
#include <QUuid>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kol {

namespace {

// One write of a short reply whose result does not matter: the peer may be gone.
void replyNo(int fd)
{
    const char no = 'N';
    [[maybe_unused]] const ssize_t n = ::send(fd, &no, 1, MSG_NOSIGNAL);
}

std::string nativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

} // namespace

TunnelAskPassServer::TunnelAskPassServer(std::shared_ptr<TunnelAskPassSession> session, PasswordFunction password,
                                         Options options)
    : session_(std::move(session)), password_(std::move(password)), options_(std::move(options))
{
}

TunnelAskPassServer::~TunnelAskPassServer() = default;

std::shared_ptr<TunnelAskPassServer> TunnelAskPassServer::start(std::shared_ptr<TunnelAskPassSession> session,
                                                                PasswordFunction password, Options options)
{
    std::shared_ptr<TunnelAskPassServer> server(
        new TunnelAskPassServer(std::move(session), std::move(password), std::move(options)));
    const QString base = server->options_.baseFolder.isEmpty() ? PlatformDirs::runtimeFolder() : server->options_.baseFolder;
    if (base.isEmpty())
        throw StartFailure(Failure::directory);
    // The first eight hexadecimal digits of a UUID make the folder name, so launches running side
    // by side get different folders.
    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    server->directory_ = base + QStringLiteral("/kol-ap-") + name;
    const std::string folder = nativePath(server->directory_);
    // mkdir fails on a path that already exists, so a folder or link made earlier by someone else
    // is not taken over.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw StartFailure(Failure::directory);
    struct stat info {};
    // lstat does not follow a link: the path itself must be a directory of this user with no group
    // or other permission bits.
    if (::lstat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid() || (info.st_mode & 077) != 0
        || !S_ISDIR(info.st_mode)) {
        ::rmdir(folder.c_str());
        throw StartFailure(Failure::directory);
    }
    try {
        server->listen();
    } catch (...) {
        ::rmdir(folder.c_str());
        throw;
    }
    return server;
}

void TunnelAskPassServer::listen()
{
    const std::string path = nativePath(socketPath());
    // Counted in encoded bytes, not characters. The folder name and "/s" add 18 bytes to the base,
    // so a base of up to 85 bytes fits in 103.
    if (path.size() > static_cast<size_t>(maxSocketPath))
        throw StartFailure(Failure::socket);
    const int fd = LocalSocket::listenOwnerOnly(path, 4);
    if (fd < 0)
        throw StartFailure(Failure::socket);
    listener_ = fd;
    // shared_from_this() needs a shared_ptr that already owns the server, which is why start()
    // builds it first and calls listen() afterwards.
    std::thread([self = shared_from_this(), fd] { self->acceptLoop(fd); }).detach();
}

void TunnelAskPassServer::acceptLoop(int listener)
{
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stopped_)
                break;
        }
        pollfd p {listener, POLLIN, 0};
        // A time-out or a failed poll goes back to the stop flag, so with the default 200 ms the
        // loop ends about that long after stop() at most.
        if (::poll(&p, 1, options_.pollMs) <= 0)
            continue;
        // Close-on-exec keeps the connection from being inherited by an ssh the application spawns
        // meanwhile, which would hold it open.
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // One thread per question: the password function may wait for the user.
        std::thread([self = shared_from_this(), connection] {
            self->handle(connection);
            ::close(connection);
        }).detach();
    }
    ::close(listener);
}

std::optional<pid_t> TunnelAskPassServer::parentOf(pid_t pid)
{
    // "pid (command) state ppid …": the command may hold spaces and parentheses, so the fields
    // are counted from the last ")".
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // For "42 (a) b) S 7 1" the text after the last ")" gives the fields "S" and "7", so the
    // parent is 7.
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const long parent = fields[1].toLong(&ok);
    if (!ok || parent < 0)
        return std::nullopt;
    return static_cast<pid_t>(parent);
}

void TunnelAskPassServer::handle(int connection)
{
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
    timeval timeout {options_.receiveTimeoutMs / 1000, (options_.receiveTimeoutMs % 1000) * 1000};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    pid_t sshPID = 0;
    // ssh may ask before launch() has stored its process id. With the defaults this waits up to 20
    // times 100 ms, about two seconds, and the lock is released during each sleep.
    for (int i = 0; i < options_.pidWaitTries; ++i) {
        {
            std::lock_guard guard(lock_);
            sshPID = sshPID_;
        }
        if (sshPID > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.pidWaitMs));
    }

    ucred peer {};
    socklen_t size = sizeof peer;
    // The kernel fills in these credentials, so the process id and user do not depend on anything
    // the peer writes.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.pid < 1) {
        replyNo(connection);
        return;
    }
    const std::optional<pid_t> parent = parentOf(peer.pid);
    // An id still at 0 after the wait, or a parent that could not be read, is refused like a wrong
    // one.
    if (peer.uid != ::getuid() || sshPID < 1 || !parent || *parent != sshPID) {
        replyNo(connection);
        return;
    }

    QByteArray prompt;
    char buffer[1024];
    // The limit is passed on purpose by at most one buffer, so that a prompt of exactly 4096 bytes
    // is told apart from a longer one, which is refused whole below.
    while (prompt.size() <= maxPrompt) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n > 0)
            prompt.append(buffer, n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;  // end of stream, time-out or failure: decided on what came
    }
    if (prompt.size() > maxPrompt) {
        replyNo(connection);
        return;
    }
    if (session_->decide(QString::fromUtf8(prompt)) == TunnelAskPassPolicy::Decision::refuse) {
        replyNo(connection);
        return;
    }
    // While asking is set, checkWatches() does not take the silence of ssh for a successful login.
    session_->setAsking(true);
    std::optional<SecretText> password = password_ ? password_() : std::nullopt;
    session_->setAsking(false);
    if (!password || password->isEmpty()) {
        session_->markDeclined();
        replyNo(connection);
        return;
    }
    std::string reply;
    // Reserving the full size first keeps the appends from reallocating, which would leave a copy
    // of the password in freed memory that wipeBytes() does not reach.
    reply.reserve(password->utf8().size() + 1);
    reply.push_back('P');
    reply.append(password->utf8());
    password->clear();
    Clock& clock = options_.clock ? *options_.clock : Clock::shared();
    // Marked before the bytes leave, so a quick refusal by the server already finds passwordSent
    // set when explain() runs.
    session_->markSent(clock.monotonicMs());
    size_t written = 0;
    while (written < reply.size()) {
        const ssize_t n = ::send(connection, reply.data() + written, reply.size() - written, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1)
            break;
        written += static_cast<size_t>(n);
    }
    wipeBytes(reply.data(), reply.size());
}

void TunnelAskPassServer::setSSHPID(pid_t pid)
{
    std::lock_guard guard(lock_);
    sshPID_ = pid;
}

void TunnelAskPassServer::stop()
{
    {
        std::lock_guard guard(lock_);
        // The accept loop closes the listening descriptor itself once it sees the flag; closing it
        // here could hit a number already reused by another thread.
        stopped_ = true;
        listener_ = -1;
    }
    const std::string path = nativePath(socketPath());
    const std::string folder = nativePath(directory_);
    const int delay = options_.cleanupDelayMs;
    std::thread([path, folder, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ::unlink(path.c_str());
        ::rmdir(folder.c_str());
    }).detach();
    // The folder goes with its socket, at once: the application often ends right after stopping
    // its tunnels, and the later removal would then never run, leaving an empty folder behind in
    // the runtime folder. The later pass only repeats both.
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
}

} // namespace kol
