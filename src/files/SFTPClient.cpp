#include "files/SFTPClient.h"

#include "platform/Cancelled.h"

#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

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

Bytes buildPacket(SFTPPacketType type, uint32_t id, const SFTPClient::Fields& fields)
{
    SFTPWriter w(64);
    w.bytes.assign({0, 0, 0, 0, static_cast<uint8_t>(type)});
    w.u32(id);
    if (fields)
        fields(w);
    const uint32_t length = uint32_t(w.bytes.size() - 4);
    w.bytes[0] = uint8_t(length >> 24);
    w.bytes[1] = uint8_t(length >> 16);
    w.bytes[2] = uint8_t(length >> 8);
    w.bytes[3] = uint8_t(length);
    return std::move(w.bytes);
}

} // namespace

SFTPClient::Response SFTPClient::Reply::take()
{
    if (error)
        std::rethrow_exception(error);
    return std::move(*response);
}

struct SFTPClient::Core {
    SpawnedProcess process;
    int pidFd = -1;
    int wakeFd = -1;

    // Guards pending, initHandler, splitter, nextId, terminated, stderrTail and onClose.
    std::mutex lock;
    std::unordered_map<uint32_t, ReplyHandler> pending;
    ReplyHandler initHandler;
    SFTPFrameSplitter splitter{maxFrameLength};
    uint32_t nextId = 1;
    std::optional<SFTPError> terminated;
    QString stderrTail;
    QStringDecoder stderrDecoder{QStringDecoder::Utf8};
    CloseHandler onClose;

    // The writer's queue.
    std::mutex writeLock;
    std::condition_variable writeWake;
    std::deque<Bytes> writeQueue;
    bool writerStop = false;

    std::mutex processLock;
    bool reaped = false;
    std::atomic<bool> released{false};

    ~Core()
    {
        closeFd(pidFd);
        closeFd(wakeFd);
    }

    void enqueue(Bytes packet)
    {
        {
            std::lock_guard guard(writeLock);
            if (writerStop)
                return;
            writeQueue.push_back(std::move(packet));
        }
        writeWake.notify_one();
    }

    void stopWriter()
    {
        {
            std::lock_guard guard(writeLock);
            writerStop = true;
            writeQueue.clear();
        }
        writeWake.notify_one();
    }

    void writeLoop()
    {
        ::pthread_setname_np(::pthread_self(), "sftp-write");
        for (;;) {
            Bytes packet;
            {
                std::unique_lock guard(writeLock);
                writeWake.wait(guard, [&] { return writerStop || !writeQueue.empty(); });
                if (writerStop)
                    break;
                packet = std::move(writeQueue.front());
                writeQueue.pop_front();
            }
            size_t done = 0;
            int error = 0;
            while (done < packet.size()) {
                const ssize_t n = ::write(process.stdinFd, packet.data() + done, packet.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    error = errno;
                    break;
                }
                done += size_t(n);
            }
            if (error) {
                fail(SFTPError::closed(QString::fromLocal8Bit(::strerror(error))));
                break;
            }
        }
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
    bool drain(int& fd, bool isError, std::vector<uint8_t>& chunk)
    {
        for (;;) {
            const ssize_t n = ::read(fd, chunk.data(), chunk.size());
            if (n > 0) {
                if (isError)
                    appendStderr(reinterpret_cast<const char*>(chunk.data()), size_t(n));
                else
                    receive(chunk.data(), size_t(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            closeFd(fd);
            return false;
        }
    }

    void ioLoop()
    {
        ::pthread_setname_np(::pthread_self(), "sftp-read");
        std::vector<uint8_t> chunk(1 << 20);
        for (int fd : {process.stdoutFd, process.stderrFd})
            if (fd >= 0)
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        for (;;) {
            if (released)
                break;
            pollfd fds[4];
            int count = 0;
            int outIndex = -1, errIndex = -1, pidIndex = -1;
            fds[count] = {wakeFd, POLLIN, 0};
            ++count;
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
            if (count == 1)
                break; // nothing left to watch
            const int r = ::poll(fds, nfds_t(count), -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                break;
            if (fds[0].revents)
                continue; // released; checked at the top
            if (errIndex >= 0 && fds[errIndex].revents)
                drain(process.stderrFd, true, chunk);
            if (outIndex >= 0 && fds[outIndex].revents) {
                if (!drain(process.stdoutFd, false, chunk)) {
                    // ssh's last words come before its output ends: take them first.
                    if (process.stderrFd >= 0)
                        drain(process.stderrFd, true, chunk);
                    fail(std::nullopt);
                }
            }
            if (pidIndex >= 0 && fds[pidIndex].revents) {
                if (process.stdoutFd >= 0)
                    drain(process.stdoutFd, false, chunk);
                if (process.stderrFd >= 0)
                    drain(process.stderrFd, true, chunk);
                fail(std::nullopt);
                break;
            }
        }
        closeFd(process.stdoutFd);
        closeFd(process.stderrFd);
        std::lock_guard guard(processLock);
        if (!reaped) {
            waitProcess(process.pid, -1);
            reaped = true;
        }
    }

    void receive(const uint8_t* data, size_t n)
    {
        SFTPFrameSplitter::Result frames;
        {
            std::lock_guard guard(lock);
            frames = splitter.push(data, n);
        }
        for (auto& packet : frames.packets)
            dispatch(std::move(packet));
        if (frames.overflow)
            fail(SFTPError::protocolError(QStringLiteral("paquet trop volumineux")));
    }

    void dispatch(Bytes packet)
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
                handler(Reply{Response{*type, SFTPReader(std::move(packet), 1)}, nullptr});
            return;
        }
        if (packet.size() < 5)
            return;
        const uint32_t id = (uint32_t(packet[1]) << 24) | (uint32_t(packet[2]) << 16) | (uint32_t(packet[3]) << 8) | uint32_t(packet[4]);
        ReplyHandler handler;
        {
            std::lock_guard guard(lock);
            auto it = pending.find(id);
            if (it == pending.end())
                return; // never asked, cancelled, or answered already
            handler = std::move(it->second);
            pending.erase(it);
        }
        handler(Reply{Response{*type, SFTPReader(std::move(packet), 5)}, nullptr});
    }

    // Only the first failure counts; every waiter is resumed after the lock is released.
    void fail(std::optional<SFTPError> error)
    {
        std::vector<ReplyHandler> handlers;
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
        stopWriter();
        const auto exception = std::make_exception_ptr(*final);
        if (init)
            init(Reply{std::nullopt, exception});
        for (auto& handler : handlers)
            handler(Reply{std::nullopt, exception});
        if (closeHandler)
            closeHandler(*final);
    }

    void cancel(std::span<const uint32_t> ids)
    {
        std::vector<ReplyHandler> handlers;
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
            handler(Reply{std::nullopt, exception});
    }

    // Registers a reply handler under a fresh id; throws the terminal error when ended.
    uint32_t registerHandler(ReplyHandler handler, const std::stop_token* stop,
                             const std::function<void(uint32_t)>& underLock)
    {
        std::lock_guard guard(lock);
        if (terminated)
            throw *terminated;
        if (stop && stop->stop_requested())
            throw Cancelled();
        const uint32_t id = nextId++; // wraps from 4294967295 to 0
        pending.emplace(id, std::move(handler));
        if (underLock)
            underLock(id);
        return id;
    }

    void stopProcess()
    {
        std::lock_guard guard(processLock);
        if (reaped)
            return;
        terminateProcess(process.pid, 2000);
        reaped = true;
    }

    void release()
    {
        released = true;
        stopWriter();
        if (wakeFd >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }
};

SFTPClient::SFTPClient(std::shared_ptr<Core> core)
    : core_(std::move(core)), inFlight_(std::make_unique<ByteBudget>(ByteBudget::clientCapacity))
{
}

SFTPClient::~SFTPClient()
{
    // Closing our ends of the pipes lets the transport end by itself; nothing else is done.
    core_->release();
}

std::shared_ptr<SFTPClient> SFTPClient::connect(const SpawnOptions& transport, double limitsTimeout,
                                                std::stop_token stop)
{
    // A write to a transport that has gone must fail with EPIPE, not end the application.
    ::signal(SIGPIPE, SIG_IGN);
    if (stop.stop_requested())
        throw Cancelled();

    auto core = std::make_shared<Core>();
    core->process = spawnProcess(transport);
    core->pidFd = openPidFd(core->process.pid);
    core->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::thread([core] { core->ioLoop(); }).detach();
    std::thread([core] { core->writeLoop(); }).detach();
    std::shared_ptr<SFTPClient> client(new SFTPClient(core));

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
        limits_ = SFTPLimits::negotiated(maxPacket, maxRead, maxWrite);
    } catch (...) {
        // The defaults stay.
    }
}

std::optional<SFTPClient::Response> SFTPClient::requestWithin(SFTPPacketType type, const Fields& fields, double seconds)
{
    auto slot = std::make_shared<Slot>();
    const uint32_t id = core_->registerHandler(Slot::handlerFor(slot), nullptr, {});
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
    const uint32_t id = core_->registerHandler(Slot::handlerFor(slot), &stop, {});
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
    const uint32_t id = core_->registerHandler(std::move(handler), nullptr, underLock);
    send(buildPacket(type, id, fields));
    return id;
}

void SFTPClient::abandon(std::span<const uint32_t> ids)
{
    core_->cancel(ids);
}

void SFTPClient::send(Bytes packet)
{
    core_->enqueue(std::move(packet));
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
    core_->fail(SFTPError::closed(QString()));
    core_->stopProcess();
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
