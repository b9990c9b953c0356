#include "app/SingleInstance.h"

#include "platform/LocalSocket.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace kol {

namespace {

// The local socket rules of Qt, which earlier versions listened with, so that a running older
// instance is still found: a name starting with "/" is the socket's path, any other name lives
// in the temporary folder.
QByteArray socketPath(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')))
        return QFile::encodeName(name);
    return QFile::encodeName(QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/') + name);
}

// Qt keeps room for the path, its ending zero and a leading zero: a path it refuses is refused
// here too, so both sides of a hand-over agree on which names work.
constexpr size_t reserved = 2;

std::optional<sockaddr_un> addressOf(const QByteArray& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<size_t>(path.size()) + reserved > sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    return address;
}

int milliseconds(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::min<qint64>(deadline.remainingTime(), 60 * 60 * 1000));
}

// A connected non-blocking socket, or -1 when nobody answers within `timeoutMs`.
int connectTo(const QByteArray& path, int timeoutMs)
{
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 || errno == EISCONN)
            return fd;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EINPROGRESS && errno != EALREADY) || deadline.hasExpired())
            break;
        // The listener's queue is full: it takes connections again soon, unless it hangs.
        const int wait = deadline.isForever() ? 5 : std::min(5, milliseconds(deadline));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    ::close(fd);
    return -1;
}

// Every byte handed to the kernel within `timeoutMs`.
bool writeAll(int fd, const QByteArray& bytes, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        pollfd writable {fd, POLLOUT, 0};
        const int ready = ::poll(&writable, 1, milliseconds(deadline));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            return false;
    }
    return true;
}

// One connection of a later start: its bytes until it closes, then its items.
class Peer : public QObject {
public:
    Peer(int fd, SingleInstance* owner) : QObject(owner), fd_(fd), owner_(owner)
    {
        readable_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(readable_, &QSocketNotifier::activated, this, [this] { read(); });
    }
    ~Peer() override
    {
        delete readable_;
        ::close(fd_);
    }

private:
    void read()
    {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, n);
                // More than a message can be: not a start of this program, nothing to keep.
                if (buffer_.size() > SingleInstance::maxMessage)
                    return end(false);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            // Closed by the other start, or broken: what came is all there is.
            return end(true);
        }
    }

    void end(bool complete)
    {
        readable_->setEnabled(false);
        deleteLater();
        if (!complete)
            return;
        if (const std::optional<QStringList> items = SingleInstance::decode(buffer_))
            owner_->laterStart(*items);
    }

    int fd_;
    SingleInstance* owner_;
    QSocketNotifier* readable_ = nullptr;
    QByteArray buffer_;
};

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent), name_(name)
{
    if (name_.isEmpty()) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (folder.isEmpty())
            folder = QDir::tempPath();
        name_ = folder + QStringLiteral("/kolvenmark.sock");
    }
}

SingleInstance::~SingleInstance()
{
    stopListening();
}

QByteArray SingleInstance::encode(const QStringList& items)
{
    return QJsonDocument(QJsonArray::fromStringList(items)).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> SingleInstance::decode(const QByteArray& bytes)
{
    if (bytes.size() > maxMessage)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList items;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        items << value.toString();
    }
    return items;
}

QStringList SingleInstance::absolute(const QStringList& arguments, const QString& folder)
{
    QStringList items;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        if (url.isValid() && !url.scheme().isEmpty() && url.scheme().size() > 1 && !url.isLocalFile()) {
            items << argument;
            continue;
        }
        const QString path = url.isLocalFile() ? url.toLocalFile() : argument;
        items << QDir(folder).absoluteFilePath(path);
    }
    return items;
}

bool SingleInstance::sendToRunning(const QStringList& items, int timeoutMs) const
{
    const int fd = connectTo(socketPath(name_), timeoutMs);
    if (fd < 0)
        return false;
    // Closing after the last byte is the end of the message for the running instance.
    const bool sent = writeAll(fd, encode(items), timeoutMs);
    ::close(fd);
    return sent;
}

bool SingleInstance::listen()
{
    if (listener_ >= 0)
        return false;
    const QByteArray path = socketPath(name_);
    if (!addressOf(path))
        return false;
    // A socket that answers belongs to a running instance. One left by an instance that ended
    // without cleaning up answers nobody, and is replaced below.
    if (const int probe = connectTo(path, 500); probe >= 0) {
        ::close(probe);
        return false;
    }
    // Only this user can reach the socket: it is made in a folder of its own that only the user
    // can enter, given the user's rights alone, and only then moved into place, so that nobody
    // else can connect to it at any moment.
    QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath()) + "/XXXXXX";
    if (!::mkdtemp(folder.data()))
        return false;
    const QByteArray inside = folder + "/s";
    // Its temporary path needs room for the ending zero only, as Qt's did.
    const int fd = LocalSocket::listenOwnerOnly(inside.toStdString(), 50, true);
    const bool placed = fd >= 0 && ::rename(inside.constData(), path.constData()) == 0;
    if (!placed) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(inside.constData());
    }
    ::rmdir(folder.constData());
    if (!placed)
        return false;
    listener_ = fd;
    path_ = path;
    accepting_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(accepting_, &QSocketNotifier::activated, this, [this] { accept(); });
    return true;
}

void SingleInstance::accept()
{
    while (listener_ >= 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            new Peer(fd, this);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        // A listener that fails (no descriptor left …) would wake this loop without end: it
        // stops, and later starts go on on their own.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            stopListening();
        return;
    }
}

void SingleInstance::stopListening()
{
    if (listener_ < 0)
        return;
    accepting_->setEnabled(false);
    accepting_->deleteLater();
    accepting_ = nullptr;
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.constData());
    path_.clear();
}

void SingleInstance::post(const QStringList& items)
{
    pending_ += items;
    flush();
}

void SingleInstance::laterStart(const QStringList& items)
{
    post(items);
    if (onLaterStart_)
        onLaterStart_();
}

void SingleInstance::setHandler(std::function<void(const QString&)> handler)
{
    handler_ = std::move(handler);
    flush();
}

void SingleInstance::flush()
{
    if (!handler_)
        return;
    while (!pending_.isEmpty())
        handler_(pending_.takeFirst());
}

} // namespace kol
