// The pipelined download of SFTPClient.
//
// One thread issues the READ requests, at most `readWindow` of them outstanding and within the
// client's byte budget; each reply is written to its offset in the local file on the client's
// reader thread as it arrives, straight from the receive buffer, so blocks may land in any order
// without reassembly and without a thread per request. Short reads are read again for their
// tail; once the server has reported the end of the file, nothing at or past it is asked for.
//
// The data goes to a temporary file beside the target, which takes the target's place only once
// every byte has landed: a download that fails or is cancelled leaves a file already at the
// target as it was. A remote file that ends before its announced size is cut where the data
// ended and reported to the caller.
#include "files/DownloadState.h"
#include "files/SFTPLocalFiles.h"
#include "files/RequestFlight.h"
#include "files/SFTPClient.h"
#include "files/SFTPPath.h"
#include "platform/Cancelled.h"
#include "platform/Quarantine.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

namespace {

// What one READ reply means for its range: bytes written, end of file, or an error (thrown).
// Runs on the client's reader thread with the reply still in the receive buffer.
void landRead(const SFTPClient::ReplyView& view, const DownloadState::Range& range, DownloadState& state, int fd,
              const QString& local, const ProgressHandler& progress)
{
    switch (view.type) {
    case SFTPPacketType::data: {
        if (view.packet.size() < 9)
            throw SFTPError::protocolError(QStringLiteral("paquet tronqué"));
        const uint32_t count = readBigEndian32(view.packet.data() + 5);
        if (view.packet.size() - 9 < count)
            throw SFTPError::protocolError(QStringLiteral("chaîne tronquée"));
        if (count > uint64_t(range.length))
            throw SFTPError::protocolError(QStringLiteral("réponse plus longue que la demande"));
        if (count == 0) {
            state.endedAt(range.offset);
            return;
        }
        writeAt(fd, view.packet.data() + 9, count, range.offset, local);
        if (int64_t(count) < range.length)
            state.addRetry({range.offset + count, range.length - int64_t(count)});
        state.landed(count, progress);
        return;
    }
    case SFTPPacketType::status: {
        SFTPClient::Response response = view.response();
        const SFTPError error = SFTPClient::statusError(response, std::nullopt);
        if (error.code() != 1)
            throw error;
        // The file ended before its announced size: this range is dropped, not retried.
        state.endedAt(range.offset);
        return;
    }
    default:
        throw SFTPClient::unexpected(view.type);
    }
}

// What the READs of one download share with their replies.
struct ReadRun {
    ReadRun(SFTPClient& client, uint64_t size, int fd, const QString& local, const ProgressHandler& progress)
        : state(size, client.limits().readBlock), window(client.limits().readWindow), budget(client.inFlight()),
          fd(fd), local(local), progress(progress)
    {
    }
    DownloadState state;
    ByteBudget window; // READs outstanding
    RequestFlight flight;
    ByteBudget& budget;
    const int fd;
    const QString local;
    const ProgressHandler progress;
};

// Reads a file of known size; returns the length the local file must have.
uint64_t downloadKnownSize(SFTPClient& client, const Bytes& handle, uint64_t size, int fd, const QString& local,
                           const ProgressHandler& progress, const std::stop_token& stop)
{
    auto run = std::make_shared<ReadRun>(client, size, fd, local, progress);
    RequestFlight& flight = run->flight;
    {
        // A cancelled download answers its pending READs at once instead of waiting for them.
        std::stop_callback onStop(stop, [&client, run] { client.abandon(run->flight.abort(std::make_exception_ptr(Cancelled()))); });
        for (;;) {
            if (stop.stop_requested()) {
                flight.abort(std::make_exception_ptr(Cancelled()));
                break;
            }
            if (flight.failure())
                break;
            const uint64_t seen = flight.ended();
            const std::optional<DownloadState::Range> range = run->state.nextRange();
            if (!range) {
                // Nothing to ask for now; a reply still to come may leave a tail to read again.
                if (flight.outstanding() == 0)
                    break;
                flight.waitForReply(seen, stop);
                continue;
            }
            try {
                run->window.acquire(1, stop);
            } catch (...) {
                flight.abort(std::current_exception());
                break;
            }
            try {
                run->budget.acquire(range->length, stop);
            } catch (...) {
                run->window.release(1);
                flight.abort(std::current_exception());
                break;
            }
            flight.started();
            const DownloadState::Range r = *range;
            auto landed = [run, r](const SFTPClient::ReplyView* view, std::exception_ptr error) {
                if (view) {
                    try {
                        landRead(*view, r, run->state, run->fd, run->local, run->progress);
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                run->budget.release(r.length);
                run->window.release(1);
                run->flight.finish(0, error);
            };
            try {
                client.requestAsyncView(
                    SFTPPacketType::read,
                    [&](SFTPWriter& w) {
                        w.data(handle);
                        w.u64(r.offset);
                        w.u32(uint32_t(r.length));
                    },
                    landed, [run](uint32_t id) { run->flight.sent(id); });
            } catch (...) {
                // The client has ended: nothing was sent.
                landed(nullptr, std::current_exception());
            }
        }
        if (flight.failure())
            client.abandon(flight.abort(std::make_exception_ptr(Cancelled())));
        flight.waitDrained();
    }
    if (const std::exception_ptr failure = flight.failure())
        std::rethrow_exception(failure);
    return run->state.completeLength();
}

// Block after block, for a file whose size the server did not give.
uint64_t downloadSequentially(SFTPClient& client, const Bytes& handle, int fd, const QString& local,
                              const ProgressHandler& progress, std::optional<uint64_t> maxBytes,
                              const std::stop_token& stop)
{
    uint64_t done = 0;
    for (;;) {
        const std::optional<Bytes> data = client.read(handle, done, uint32_t(client.limits().readBlock), stop);
        if (!data || data->empty())
            return done;
        Cancelled::check(stop);
        const uint64_t newDone = done + data->size();
        if (maxBytes && newDone > *maxBytes)
            throw RemoteFileError::tooLarge(newDone, *maxBytes);
        writeAt(fd, data->data(), data->size(), done, local);
        if (progress)
            progress(newDone, std::nullopt);
        done = newDone;
    }
}

} // namespace

void SFTPClient::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                          std::stop_token stop)
{
    download(remote, local, progress, std::nullopt, stop);
}

void SFTPClient::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                          std::optional<uint64_t> maxBytes, std::stop_token stop)
{
    std::optional<uint64_t> size;
    try {
        const SFTPAttributes attributes = stat(remote, true, stop);
        // Opening a pipe would block the server's only thread (and with it the whole connection)
        // until a writer comes.
        if (attributes.permissions && !attributes.isRegularFile() && !attributes.isDirectory())
            throw SpecialFileError(remote);
        size = attributes.size;
    } catch (const Cancelled&) {
        throw;
    } catch (const SpecialFileError&) {
        throw;
    } catch (const std::exception&) {
        // Without attributes the file is still copied, block after block, without a total.
    }
    if (size && maxBytes && *size > *maxBytes)
        throw RemoteFileError::tooLarge(*size, *maxBytes);
    // Files that report no size (those of /proc, among others) still hold bytes: read to the end.
    if (size == uint64_t(0))
        size.reset();

    PartFile part(local);
    const Bytes handle = openForTransfer(remote, openRead, std::nullopt, stop);
    uint64_t length = 0;
    try {
        length = size ? downloadKnownSize(*this, handle, *size, part.fd(), local, progress, stop)
                      : downloadSequentially(*this, handle, part.fd(), local, progress, maxBytes, stop);
    } catch (...) {
        closeQuietly(handle);
        throw;
    }
    closeQuietly(handle);
    part.commit(length);
    Quarantine::mark(local);
    if (size && length < *size)
        throw RemoteFileError::shortFile(length, *size);
}

} // namespace kol
