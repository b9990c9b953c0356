#include "files/SFTPClient.h"

#include "model/AppPaths.h"
#include "platform/Cancelled.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace kol {

namespace {

int openPidFd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// One blocking wait for one reply.
struct Slot {
    std::mutex lock;
    std::condition_variable_any ready;
    std::optional<SFTPClient::Reply> reply;

    static SFTPClient::ReplyHandler handlerFor(const std::shared_ptr<Slot>& slot)
    {
        return [slot](SFTPClient::Reply reply) {
            {
                std::lock_guard guard(slot->lock);
                slot->reply = std::move(reply);
            }
            slot->ready.notify_all();
        };
    }

    bool done()
    {
        std::lock_guard guard(lock);
        return reply.has_value();
    }

    SFTPClient::Reply wait()
    {
        std::unique_lock guard(lock);
        ready.wait(guard, [&] { return reply.has_value(); });
        return std::move(*reply);
    }
};

// The header of a packet: length, type, id, then the fields; `trailing` more bytes follow it on
// the wire and are counted in the length.
Bytes buildPacket(SFTPPacketType type, uint32_t id, const SFTPClient::Fields& fields, size_t trailing = 0)
{
    SFTPWriter w(64);
    w.bytes.assign({0, 0, 0, 0, static_cast<uint8_t>(type)});
    w.u32(id);
    if (fields)
        fields(w);
    const uint32_t length = uint32_t(w.bytes.size() - 4 + trailing);
    w.bytes[0] = uint8_t(length >> 24);
    w.bytes[1] = uint8_t(length >> 16);
    w.bytes[2] = uint8_t(length >> 8);
    w.bytes[3] = uint8_t(length);
    return std::move(w.bytes);
}

SFTPClient::ViewHandler viewOf(SFTPClient::ReplyHandler handler)
{
    return [handler = std::move(handler)](const SFTPClient::ReplyView* view, std::exception_ptr error) {
        if (view)
            handler(SFTPClient::Reply{view->response(), nullptr});
        else
            handler(SFTPClient::Reply{std::nullopt, std::move(error)});
    };
}

// A pipe of 1 MiB from ssh: fewer wake-ups and system calls per megabyte received.
void enlargePipe(int fd)
{
    if (fd >= 0)
        (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
}

} // namespace

SFTPClient::Response SFTPClient::Reply::take()
{
    if (error)
        std::rethrow_exception(error);
    return std::move(*response);
}

SFTPClient::Response SFTPClient::ReplyView::response() const
{
    return Response{type, SFTPReader(Bytes(packet.begin(), packet.end()), 5)};
}

struct SFTPClient::Core {
    SpawnedProcess process;
    int pidFd = -1;
    int wakeFd = -1;

    // Guards pending, initHandler, nextId, terminated, stderrTail and onClose.
    std::mutex lock;
    std::unordered_map<uint32_t, ViewHandler> pending;
    ReplyHandler initHandler;
    uint32_t nextId = 1;
    std::optional<SFTPError> terminated;
    QString stderrTail;
    QStringDecoder stderrDecoder{QStringDecoder::Utf8};
    CloseHandler onClose;
    std::shared_ptr<LeftoverParts> leftovers;

    // Touched by the reader thread only.
    SFTPFrameSplitter splitter{maxFrameLength};

    // The writer's queue: packets as one or two pieces.
    struct Outgoing {
        Bytes head;
        Bytes tail;
    };
    std::mutex writeLock;
    std::condition_variable writeWake;
    std::deque<Outgoing> writeQueue;
    bool writerStop = false;

    // Set once the owner has let go (close or release): from then on ssh has closeGrace seconds
    // to end by itself before the reader thread stops it.
    std::atomic<bool> closing{false};
    std::atomic<int64_t> closingSince{0};

    ~Core()
    {
        closeFd(pidFd);
        closeFd(wakeFd);
    }

    void enqueue(Bytes head, Bytes tail)
    {
        {
            std::lock_guard guard(writeLock);
            if (writerStop)
                return;
            writeQueue.push_back(Outgoing{std::move(head), std::move(tail)});
        }
        writeWake.notify_one();
    }

    // No packet is queued from now on. With `drain`, those already queued are still written (the
    // cleanup requests of cancelled transfers among them) before ssh's input is closed.
    void stopWriter(bool drain = false)
    {
        {
            std::lock_guard guard(writeLock);
            writerStop = true;
            if (!drain)
                writeQueue.clear();
        }
        writeWake.notify_one();
    }

    // Writes every byte of `iov[0..count)`, through partial and interrupted writes; 0 or errno.
    int writeAll(iovec* iov, int count)
    {
        while (count > 0) {
            const ssize_t n = ::writev(process.stdinFd, iov, count);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return errno;
            size_t left = size_t(n);
            while (count > 0 && left >= iov->iov_len) {
                left -= iov->iov_len;
                ++iov;
                --count;
            }
            if (count > 0) {
                iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
                iov->iov_len -= left;
            }
        }
        return 0;
    }

    void writeLoop()
    {
        ::pthread_setname_np(::pthread_self(), "sftp-write");
        constexpr size_t batch = 64; // packets per system call at most
        std::vector<Outgoing> taken;
        std::vector<iovec> iov;
        for (;;) {
            taken.clear();
            {
                std::unique_lock guard(writeLock);
                writeWake.wait(guard, [&] { return writerStop || !writeQueue.empty(); });
                if (writeQueue.empty())
                    break; // stopped, and nothing left to write
                while (!writeQueue.empty() && taken.size() < batch) {
                    taken.push_back(std::move(writeQueue.front()));
                    writeQueue.pop_front();
                }
            }
            iov.clear();
            for (Outgoing& packet : taken) {
                if (!packet.head.empty())
                    iov.push_back({packet.head.data(), packet.head.size()});
                if (!packet.tail.empty())
                    iov.push_back({packet.tail.data(), packet.tail.size()});
            }
            if (const int error = writeAll(iov.data(), int(iov.size()))) {
                fail(SFTPError::closed(QString::fromLocal8Bit(::strerror(error))));
                break;
            }
        }
        // ssh sees the end of its input: the quiet way to make it end.
        closeFd(process.stdinFd);
    }

    void appendStderr(const char* data, size_t n)
    {
        std::lock_guard guard(lock);
        stderrTail += stderrDecoder.decode(QByteArrayView(data, qsizetype(n)));
        if (stderrTail.size() > 2000) {
            qsizetype cut = stderrTail.size() - 2000;
            if (stderrTail.at(cut).isLowSurrogate())
                ++cut;
            stderrTail.remove(0, cut);
        }
    }

    // Reads what is there; false at end of stream.
    bool drainErrors(std::vector<char>& chunk)
    {
        for (;;) {
            const ssize_t n = ::read(process.stderrFd, chunk.data(), chunk.size());
            if (n > 0) {
                appendStderr(chunk.data(), size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            closeFd(process.stderrFd);
            return false;
        }
    }

    // Reads ssh's output straight into the frame buffer and dispatches every complete packet in
    // place; false at end of stream.
    bool drainOutput()
    {
        for (;;) {
            const std::span<uint8_t> room = splitter.room();
            const ssize_t n = ::read(process.stdoutFd, room.data(), room.size());
            if (n > 0) {
                splitter.filled(size_t(n));
                std::span<const uint8_t> packet;
                SFTPFrameSplitter::Next step;
                while ((step = splitter.next(packet)) == SFTPFrameSplitter::Next::packet)
                    dispatch(packet);
                if (step == SFTPFrameSplitter::Next::overflow)
                    fail(SFTPError::protocolError(QStringLiteral("paquet trop volumineux")));
                if (size_t(n) < room.size())
                    return true; // the pipe is empty for now
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            closeFd(process.stdoutFd);
            return false;
        }
    }

    // How long the reader may sleep: for ever, or until the closing grace runs out.
    int pollTimeout() const
    {
        if (!closing)
            return -1;
        const int64_t left = closingSince.load() + int64_t(closeGrace * 1000) - monotonicMs();
        return left > 0 ? int(left) : 0;
    }

    static int64_t monotonicMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The reader thread: output, error output and the end of ssh. It alone reaps ssh, so that
    // nobody else ever waits for the process.
    void ioLoop()
    {
        ::pthread_setname_np(::pthread_self(), "sftp-read");
        std::vector<char> chunk(65536);
        for (int fd : {process.stdoutFd, process.stderrFd})
            if (fd >= 0)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        bool ended = false;
        for (;;) {
            pollfd fds[4];
            int count = 0;
            int outIndex = -1, errIndex = -1, pidIndex = -1;
            fds[count++] = {wakeFd, POLLIN, 0};
            if (process.stdoutFd >= 0) {
                outIndex = count;
                fds[count++] = {process.stdoutFd, POLLIN, 0};
            }
            if (process.stderrFd >= 0) {
                errIndex = count;
                fds[count++] = {process.stderrFd, POLLIN, 0};
            }
            if (pidFd >= 0) {
                pidIndex = count;
                fds[count++] = {pidFd, POLLIN, 0};
            }
            const int timeout = pollTimeout();
            if (closing && timeout == 0)
                break; // the grace has run out
            if (count == 1 && pidFd < 0) {
                // Without a process descriptor, the end of both outputs stands for the end of ssh.
                if (!waitProcess(process.pid, timeout).has_value())
                    break;
                ended = true;
                break;
            }
            const int r = ::poll(fds, nfds_t(count), timeout);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                break;
            if (fds[0].revents) {
                uint64_t value = 0;
                [[maybe_unused]] auto n = ::read(wakeFd, &value, sizeof value);
            }
            if (errIndex >= 0 && fds[errIndex].revents)
                drainErrors(chunk);
            if (outIndex >= 0 && fds[outIndex].revents) {
                if (!drainOutput()) {
                    // ssh's last words come before its output ends: take them first.
                    if (process.stderrFd >= 0)
                        drainErrors(chunk);
                    fail(std::nullopt);
                }
            }
            if (pidIndex >= 0 && fds[pidIndex].revents) {
                if (process.stdoutFd >= 0)
                    drainOutput();
                if (process.stderrFd >= 0)
                    drainErrors(chunk);
                fail(std::nullopt);
                ended = true;
                break;
            }
        }
        closeFd(process.stdoutFd);
        closeFd(process.stderrFd);
        if (ended)
            waitProcess(process.pid, -1);
        else
            terminateProcess(process.pid, 1000);
    }

    void dispatch(std::span<const uint8_t> packet)
    {
        if (packet.empty())
            return;
        const auto type = packetTypeFromByte(packet[0]);
        if (!type)
            return;
        if (*type == SFTPPacketType::version) {
            ReplyHandler handler;
            {
                std::lock_guard guard(lock);
                handler = std::move(initHandler);
                initHandler = nullptr;
            }
            if (handler)
                handler(Reply{Response{*type, SFTPReader(Bytes(packet.begin(), packet.end()), 1)}, nullptr});
            return;
        }
        if (packet.size() < 5)
            return;
        const uint32_t id = readBigEndian32(packet.data() + 1);
        ViewHandler handler;
        {
            std::lock_guard guard(lock);
            auto it = pending.find(id);
            if (it == pending.end())
                return; // never asked, cancelled, or answered already
            handler = std::move(it->second);
            pending.erase(it);
        }
        const ReplyView view{*type, packet};
        handler(&view, nullptr);
    }

    // Only the first failure counts; every waiter is resumed after the lock is released.
    void fail(std::optional<SFTPError> error)
    {
        std::vector<ViewHandler> handlers;
        ReplyHandler init;
        CloseHandler closeHandler;
        std::optional<SFTPError> final;
        {
            std::lock_guard guard(lock);
            if (terminated)
                return;
            final = error ? *error : SFTPError::closed(stderrTail.trimmed());
            terminated = final;
            handlers.reserve(pending.size());
            for (auto& [id, handler] : pending)
                handlers.push_back(std::move(handler));
            pending.clear();
            init = std::move(initHandler);
            initHandler = nullptr;
            closeHandler = onClose;
        }
        stopWriter(closing);
        const auto exception = std::make_exception_ptr(*final);
        if (init)
            init(Reply{std::nullopt, exception});
        for (auto& handler : handlers)
            handler(nullptr, exception);
        if (closeHandler)
            closeHandler(*final);
    }

    void cancel(std::span<const uint32_t> ids)
    {
        std::vector<ViewHandler> handlers;
        {
            std::lock_guard guard(lock);
            for (uint32_t id : ids) {
                auto it = pending.find(id);
                if (it == pending.end())
                    continue;
                handlers.push_back(std::move(it->second));
                pending.erase(it);
            }
        }
        if (handlers.empty())
            return;
        const auto exception = std::make_exception_ptr(Cancelled());
        for (auto& handler : handlers)
            handler(nullptr, exception);
    }

    // Registers a reply handler under a fresh id; throws the terminal error when ended.
    uint32_t registerHandler(ViewHandler handler, const std::stop_token* stop,
                             const std::function<void(uint32_t)>& underLock)
    {
        std::lock_guard guard(lock);
        if (terminated)
            throw *terminated;
        if (stop)
            Cancelled::check(*stop);
        // Ids wrap from 4294967295 to 0; one still waiting for its reply is never reused.
        while (pending.contains(nextId))
            ++nextId;
        const uint32_t id = nextId++;
        pending.emplace(id, std::move(handler));
        if (underLock)
            underLock(id);
        return id;
    }

    // Sends a request whose outcome nobody waits for; nothing happens when the client has ended.
    void sendQuietly(SFTPPacketType type, const Fields& fields)
    {
        try {
            const uint32_t id = registerHandler([](const ReplyView*, std::exception_ptr) {}, nullptr, {});
            enqueue(buildPacket(type, id, fields), {});
        } catch (const SFTPError&) {
        }
    }

    // Removes a temporary file of ours without waiting. The path is recorded among the leftovers
    // until the server has answered: a connection that ends first leaves it to the next one.
    void removeTemporary(const QString& path)
    {
        std::shared_ptr<LeftoverParts> kept;
        {
            std::lock_guard guard(lock);
            kept = leftovers;
        }
        if (!kept) {
            sendQuietly(SFTPPacketType::remove, [&](SFTPWriter& w) { w.string(path); });
            return;
        }
        kept->add(path);
        try {
            // Removed or not there: either way, nothing is left to do about it.
            const uint32_t id = registerHandler([kept, path](const ReplyView* view, std::exception_ptr) {
                if (view)
                    kept->remove(path);
            }, nullptr, {});
            enqueue(buildPacket(SFTPPacketType::remove, id, [&](SFTPWriter& w) { w.string(path); }), {});
        } catch (const SFTPError&) {
        }
    }

    // A temporary file whose fate is unknown because the connection ended: the next one removes it.
    void leftBehind(const QString& path)
    {
        std::shared_ptr<LeftoverParts> kept;
        {
            std::lock_guard guard(lock);
            kept = leftovers;
        }
        if (kept)
            kept->add(path);
    }

    // The owner lets go: ssh's input is closed so it ends by itself, within closeGrace.
    void letGo()
    {
        if (closing.exchange(true))
            return;
        closingSince = monotonicMs();
        stopWriter(true);
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }
};

SFTPClient::SFTPClient(std::shared_ptr<Core> core)
    : core_(std::move(core)), inFlight_(std::make_unique<ByteBudget>(ByteBudget::clientCapacity)),
      openFiles_(std::make_unique<ByteBudget>(SFTPLimits().openFiles)), batches_(std::make_unique<ByteBudget>(batchesAtOnce))
{
}

SFTPClient::LateSender SFTPClient::lateSender() const
{
    LateSender sender;
    sender.core_ = core_;
    return sender;
}

void SFTPClient::LateSender::close(const Bytes& handle) const
{
    if (const std::shared_ptr<Core> core = core_.lock())
        core->sendQuietly(SFTPPacketType::close, [&](SFTPWriter& w) { w.data(handle); });
}

void SFTPClient::LateSender::remove(const QString& path) const
{
    if (const std::shared_ptr<Core> core = core_.lock())
        core->removeTemporary(path);
}

SFTPClient::~SFTPClient()
{
    // Closing ssh's input lets it end by itself; the reader thread reaps it, or stops it after
    // the grace.
    core_->letGo();
}

std::shared_ptr<SFTPClient> SFTPClient::connect(const SpawnOptions& transport, double limitsTimeout,
                                                std::stop_token stop)
{
    // A write to a transport that has gone must fail with EPIPE, not end the application.
    ::signal(SIGPIPE, SIG_IGN);
    Cancelled::check(stop);

    auto core = std::make_shared<Core>();
    core->process = spawnProcess(transport);
    core->pidFd = openPidFd(core->process.pid);
    // Only ssh's output gets the large pipe. Its input keeps the default size: with 1 MiB there,
    // ssh drained it in small reads that each woke our writer, and uploads were measured at 0.8×
    // OpenSSH's sftp instead of 1.1–1.3× with the default.
    enlargePipe(core->process.stdoutFd);
    core->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([core] { core->ioLoop(); }).detach();
    std::thread([core] { core->writeLoop(); }).detach();
    std::shared_ptr<SFTPClient> client(new SFTPClient(core));
    client->transport_ = transport;
    client->limitsTimeout_ = limitsTimeout;

    auto slot = std::make_shared<Slot>();
    {
        std::lock_guard guard(core->lock);
        if (!core->terminated)
            core->initHandler = Slot::handlerFor(slot);
    }
    if (auto error = client->terminated()) {
        client->close();
        throw *error;
    }
    client->send(initPacket());

    {
        std::unique_lock guard(slot->lock);
        if (!slot->ready.wait(guard, stop, [&] { return slot->reply.has_value(); })) {
            guard.unlock();
            client->close();
            throw Cancelled();
        }
    }
    Response version;
    try {
        version = slot->wait().take();
    } catch (...) {
        client->close();
        throw;
    }

    uint32_t number = 0;
    try {
        number = version.reader.u32();
    } catch (...) {
        client->close();
        throw;
    }
    if (number < 3) {
        client->close();
        throw SFTPError::protocolError(QStringLiteral("version SFTP non prise en charge"));
    }
    // Versions above 3 are spoken to as version 3.
    for (int pass = 0; pass < 64; ++pass) {
        if (version.reader.remaining() < 8)
            continue;
        QString name, value;
        try {
            name = version.reader.text();
            value = version.reader.text();
        } catch (const SFTPError&) {
            break;
        }
        if (name == QLatin1String("limits@openssh.com") && value == QLatin1String("1")) {
            client->negotiateLimits(limitsTimeout);
            break;
        }
    }
    return client;
}

void SFTPClient::negotiateLimits(double timeout)
{
    try {
        auto reply = requestWithin(
            SFTPPacketType::extended, [](SFTPWriter& w) { w.string(QStringLiteral("limits@openssh.com")); },
            timeout < 0 ? 0 : timeout);
        if (!reply || reply->type != SFTPPacketType::extendedReply || reply->reader.remaining() < 32)
            return;
        const uint64_t maxPacket = reply->reader.u64();
        const uint64_t maxRead = reply->reader.u64();
        const uint64_t maxWrite = reply->reader.u64();
        const uint64_t maxHandles = reply->reader.u64();
        limits_ = SFTPLimits::negotiated(maxPacket, maxRead, maxWrite, maxHandles);
        openFiles_ = std::make_unique<ByteBudget>(limits_.openFiles);
    } catch (...) {
        // The defaults stay.
    }
}

std::optional<SFTPClient::Response> SFTPClient::requestWithin(SFTPPacketType type, const Fields& fields, double seconds)
{
    auto slot = std::make_shared<Slot>();
    const uint32_t id = core_->registerHandler(viewOf(Slot::handlerFor(slot)), nullptr, {});
    send(buildPacket(type, id, fields));
    {
        std::unique_lock guard(slot->lock);
        const auto deadline = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        if (!slot->ready.wait_until(guard, deadline, [&] { return slot->reply.has_value(); })) {
            guard.unlock();
            const uint32_t ids[] = {id};
            core_->cancel(ids); // a late reply is dropped
        }
    }
    Reply reply = slot->wait();
    if (reply.error)
        return std::nullopt;
    return std::move(reply.response);
}

SFTPClient::Response SFTPClient::request(SFTPPacketType type, const Fields& fields, std::stop_token stop)
{
    auto slot = std::make_shared<Slot>();
    const uint32_t id = core_->registerHandler(viewOf(Slot::handlerFor(slot)), &stop, {});
    std::stop_callback onStop(stop, [this, id] {
        const uint32_t ids[] = {id};
        core_->cancel(ids);
    });
    if (!slot->done())
        send(buildPacket(type, id, fields));
    return slot->wait().take();
}

uint32_t SFTPClient::requestAsync(SFTPPacketType type, const Fields& fields, ReplyHandler handler,
                                  const std::function<void(uint32_t)>& underLock)
{
    const uint32_t id = core_->registerHandler(viewOf(std::move(handler)), nullptr, underLock);
    send(buildPacket(type, id, fields));
    return id;
}

uint32_t SFTPClient::requestAsyncView(SFTPPacketType type, const Fields& fields, ViewHandler handler,
                                      const std::function<void(uint32_t)>& underLock, Bytes trailing)
{
    const uint32_t id = core_->registerHandler(std::move(handler), nullptr, underLock);
    Bytes head = buildPacket(type, id, fields, trailing.size());
    core_->enqueue(std::move(head), std::move(trailing));
    return id;
}

Bytes SFTPClient::openForTransfer(const QString& path, uint32_t flags, std::optional<uint32_t> mode, std::stop_token stop)
{
    const bool creates = (flags & openCreate) && (flags & openExclusive);
    return openHandle(SFTPPacketType::open, path, [&](SFTPWriter& w) { writeOpenFields(w, path, flags, mode); },
                      creates, stop);
}

Bytes SFTPClient::openHandle(SFTPPacketType type, const QString& path, const Fields& fields, bool creates,
                             std::stop_token stop)
{
    struct Opening {
        std::mutex lock;
        std::condition_variable_any ready;
        std::optional<Reply> reply;
        bool abandoned = false;
    };
    auto opening = std::make_shared<Opening>();
    std::weak_ptr<Core> weakCore = core_;
    auto handler = [opening, weakCore, path, creates](const ReplyView* view, std::exception_ptr error) {
        {
            std::unique_lock guard(opening->lock);
            if (!opening->abandoned) {
                opening->reply = view ? Reply{view->response(), nullptr} : Reply{std::nullopt, std::move(error)};
                guard.unlock();
                opening->ready.notify_all();
                return;
            }
        }
        // The transfer was cancelled meanwhile: undo what this OPEN did on the server.
        const std::shared_ptr<Core> core = weakCore.lock();
        if (!core)
            return;
        if (!view) {
            if (creates)
                core->leftBehind(path); // the connection ended: the file may have been made
            return;
        }
        if (view->type != SFTPPacketType::handle)
            return;
        Bytes handle;
        try {
            handle = view->response().reader.data();
        } catch (const SFTPError&) {
            return;
        }
        core->sendQuietly(SFTPPacketType::close, [&](SFTPWriter& w) { w.data(handle); });
        if (creates)
            core->removeTemporary(path);
    };
    const uint32_t id = core_->registerHandler(std::move(handler), &stop, {});
    send(buildPacket(type, id, fields));
    {
        std::unique_lock guard(opening->lock);
        opening->ready.wait(guard, stop, [&] { return opening->reply.has_value(); });
        if (!opening->reply) {
            // Not forgotten: the reply, when it comes, is cleaned up by the handler above.
            opening->abandoned = true;
            throw Cancelled();
        }
    }
    Response response = opening->reply->take();
    return handle(response, path);
}

void SFTPClient::discard(const QString& path)
{
    core_->removeTemporary(path);
}

void SFTPClient::keepLeftovers(std::shared_ptr<LeftoverParts> leftovers)
{
    {
        std::lock_guard guard(core_->lock);
        core_->leftovers = leftovers;
    }
    if (!leftovers)
        return;
    for (const QString& path : leftovers->paths())
        core_->removeTemporary(path);
}

std::shared_ptr<LeftoverParts> LeftoverParts::forServer(const QString& server, const QString& folder)
{
    static std::mutex registryLock;
    static std::map<QString, std::weak_ptr<LeftoverParts>> registry;
    const QString base = folder.isEmpty() ? AppPaths::applicationData() + QStringLiteral("/leftover-parts") : folder;
    const QString file = base + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(server.toUtf8(), QCryptographicHash::Sha256).toHex().left(32))
        + QStringLiteral(".txt");
    std::lock_guard guard(registryLock);
    if (const std::shared_ptr<LeftoverParts> open = registry[file].lock())
        return open;
    auto parts = std::make_shared<LeftoverParts>();
    parts->file_ = file;
    QFile stored(file);
    if (stored.open(QIODevice::ReadOnly)) {
        // One remote path a line, at most a few thousand of them: a damaged file costs a few
        // removals that fail, nothing more.
        for (const QByteArray& line : stored.read(1 << 20).split('\n'))
            if (!line.isEmpty() && parts->paths_.size() < 4096)
                parts->paths_.append(QString::fromUtf8(line));
    }
    registry[file] = parts;
    return parts;
}

void LeftoverParts::store() const
{
    if (file_.isEmpty())
        return;
    try {
        if (paths_.isEmpty()) {
            QFile::remove(file_);
            return;
        }
        QByteArray text;
        for (const QString& path : paths_)
            if (!path.contains(QLatin1Char('\n')))
                text += path.toUtf8() + '\n';
        AppPaths::write(text, file_);
    } catch (const std::exception&) {
        // Kept in memory all the same: this run still removes them.
    }
}

void LeftoverParts::add(const QString& path)
{
    std::lock_guard guard(lock_);
    if (!paths_.contains(path)) {
        paths_.append(path);
        store();
    }
}

void LeftoverParts::remove(const QString& path)
{
    std::lock_guard guard(lock_);
    if (paths_.removeAll(path) > 0)
        store();
}

QStringList LeftoverParts::paths() const
{
    std::lock_guard guard(lock_);
    return paths_;
}

void SFTPClient::abandon(std::span<const uint32_t> ids)
{
    core_->cancel(ids);
}

void SFTPClient::send(Bytes packet)
{
    core_->enqueue(std::move(packet), {});
}

std::optional<SFTPError> SFTPClient::terminated() const
{
    std::lock_guard guard(core_->lock);
    return core_->terminated;
}

int SFTPClient::processId() const
{
    return core_->process.pid;
}

void SFTPClient::setOnClose(CloseHandler handler)
{
    std::lock_guard guard(core_->lock);
    core_->onClose = std::move(handler);
}

void SFTPClient::close()
{
    std::shared_ptr<SFTPClient> second;
    {
        std::lock_guard guard(secondLock_);
        closed_ = true; // none is made any more
        secondTried_ = true;
        second = secondConnection_;
    }
    if (second)
        second->close();
    core_->letGo();
    core_->fail(SFTPError::closed(QString()));
}

size_t SFTPClient::pendingCount() const
{
    std::lock_guard guard(core_->lock);
    return core_->pending.size();
}

void SFTPClient::setNextIdForTesting(uint32_t id)
{
    std::lock_guard guard(core_->lock);
    core_->nextId = id;
}

} // namespace kol
