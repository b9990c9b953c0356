#include "tools/PortProbe.h"

#include "tools/ScanTarget.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace kol::PortProbe {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Whoever claims it first decides: here, the resolver handing over its answer or the waiter
// giving up at the deadline. The loser's claim fails and its result is dropped.
class OnceFlag {
public:
    bool claim()
    {
        std::lock_guard lock(mutex_);
        if (claimed_)
            return false;
        claimed_ = true;
        return true;
    }

private:
    std::mutex mutex_;
    bool claimed_ = false;
};

struct Resolution {
    OnceFlag once;
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::vector<SocketAddress>> addresses;
};

std::optional<SocketAddress> numericIPv4(const QString& host, uint16_t port)
{
    // Read as the target list reads it: "010.0.0.5" is 10.0.0.5, never the octal 8.0.0.5 that the
    // system's resolver would make of it.
    const std::optional<uint32_t> address = ScanTarget::ipv4(host);
    if (!address)
        return std::nullopt;
    SocketAddress result;
    auto* in = reinterpret_cast<sockaddr_in*>(&result.storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    in->sin_addr.s_addr = htonl(*address);
    result.length = sizeof(sockaddr_in);
    return result;
}

// The addresses of a name, or nothing when the resolver has not answered by the deadline. The
// resolver's thread may outlive this call; it then finds its answer unwanted and drops it.
std::vector<SocketAddress> resolveWithin(const QString& host, const Resolver& resolver, Deadline deadline)
{
    auto shared = std::make_shared<Resolution>();
    try {
        std::thread([shared, host, resolver] {
            std::vector<SocketAddress> found = resolver(host);
            if (!shared->once.claim())
                return;
            std::lock_guard lock(shared->mutex);
            shared->addresses = std::move(found);
            shared->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(shared->mutex);
    if (shared->ready.wait_until(lock, deadline, [&] { return shared->addresses.has_value(); }))
        return *shared->addresses;
    lock.unlock();
    if (shared->once.claim())
        return {};
    // The resolver claimed the flag just before the deadline: its answer is on its way.
    lock.lock();
    shared->ready.wait(lock, [&] { return shared->addresses.has_value(); });
    return *shared->addresses;
}

int remainingMs(Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max<int64_t>(0, left.count());
}

enum class Outcome { open, closed, timedOut };

Outcome connectWithin(SocketAddress address, uint16_t port, Deadline deadline)
{
    if (address.storage.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port);
    else if (address.storage.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&address.storage)->sin6_port = htons(port);
    else
        return Outcome::closed;
    const int fd = socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::closed;
    Outcome outcome = Outcome::closed;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
        outcome = Outcome::open;
    } else if (errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        int ready = 0;
        for (;;) {
            ready = poll(&entry, 1, remainingMs(deadline));
            if (ready >= 0 || errno != EINTR)
                break;
        }
        if (ready == 0) {
            outcome = Outcome::timedOut;
        } else if (ready > 0) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                outcome = Outcome::open;
        }
    }
    close(fd);
    return outcome;
}

} // namespace

std::vector<SocketAddress> resolve(const QString& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    std::vector<SocketAddress> found;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &list) != 0)
        return found;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        SocketAddress address;
        std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
        address.length = entry->ai_addrlen;
        found.push_back(address);
    }
    freeaddrinfo(list);
    return found;
}

bool isOpen(const QString& host, uint16_t port, double timeoutSeconds) { return isOpen(host, port, timeoutSeconds, resolve); }

bool isOpen(const QString& host, uint16_t port, double timeoutSeconds, const Resolver& resolver)
{
    if (port == 0 || host.isEmpty())
        return false;
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(std::max(0.0, timeoutSeconds) * 1e6));
    std::vector<SocketAddress> addresses;
    if (std::optional<SocketAddress> numeric = numericIPv4(host, port))
        addresses.push_back(*numeric);
    else
        addresses = resolveWithin(host, resolver, deadline);
    // A name may stand for several addresses ("localhost": ::1 and 127.0.0.1): a refusal by one
    // moves on to the next while time remains.
    for (const SocketAddress& address : addresses) {
        if (remainingMs(deadline) <= 0)
            return false;
        switch (connectWithin(address, port, deadline)) {
        case Outcome::open:
            return true;
        case Outcome::timedOut:
            return false;
        case Outcome::closed:
            break;
        }
    }
    return false;
}

QString reverseName(const QString& address)
{
    std::optional<SocketAddress> numeric = numericIPv4(address, 0);
    if (!numeric)
        return QString();
    char name[1025] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&numeric->storage), numeric->length, name, sizeof(name), nullptr,
                    0, NI_NAMEREQD) != 0)
        return QString();
    return QString::fromUtf8(name, qsizetype(strnlen(name, sizeof(name))));
}

} // namespace kol::PortProbe
