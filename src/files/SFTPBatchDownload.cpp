// The small files of a listed folder downloaded as one batch (see SFTPBatch.h). Each file: OPEN;
// from its HANDLE, READs covering the listed size and one byte more, so that a file that grew
// since the listing is noticed; each DATA written at its offset in the temporary file beside the
// target as it arrives; once every READ has ended, CLOSE. The batch's thread then puts the
// temporary file in the target's place. A file that grew is fetched again on its own, a file
// that shrank is kept as far as it went and reported, as a single download does.
#include "files/SFTPBatch.h"
#include "files/SFTPClient.h"
#include "files/SFTPLocalFiles.h"
#include "platform/Quarantine.h"

#include <memory>

namespace kol {

namespace {

struct Fetch {
    QString remote;
    QString local;
    uint64_t size = 0;
    int64_t bytes = 0; // taken from the client's budget for the file
    std::unique_ptr<PartFile> part;
    std::exception_ptr partError; // the temporary file could not be made
    // Touched on the reader thread while the file is in flight, read by the batch's thread once
    // it has ended.
    Bytes handle;
    int reads = 0; // READs in flight
    std::optional<uint64_t> endedAt;
    bool grew = false;
    std::exception_ptr error;
};

struct DownloadBatch {
    SFTPClient& client; // alive while the batch runs; late handlers use `late`
    SFTPClient::LateSender late;
    SFTPBatch batch;
    std::vector<Fetch> files;
    std::mutex lock; // guards `reads` of every file
};

void sendRead(const std::shared_ptr<DownloadBatch>& run, size_t index, uint64_t offset, int64_t length);

// Files made and renamed one at a time across the batches of the process: many threads creating
// files in one file system at once mostly wait on its locks (measured: a creation cost seven
// times as much with 32 batches at once as one after another). Each turn of the lock does
// several files, so that batches do not hand it to each other for every file.
std::mutex& localFiles()
{
    static std::mutex lock;
    return lock;
}

// Temporary files made in one turn of the lock.
constexpr size_t makeAhead = 16;

// A file whose requests have all ended: its handle is closed without waiting, its budget given
// back, and the batch's thread told.
void endFetch(const std::shared_ptr<DownloadBatch>& run, size_t index)
{
    Fetch& f = run->files[index];
    if (!f.handle.empty())
        run->late.close(f.handle); // nothing to send once the connection has ended
    run->client.inFlight().release(f.bytes);
    run->client.openFiles().release(1);
    run->batch.ended(index);
}

// One READ reply for [offset, offset + length) of file `index`, on the reader thread.
void landRead(const std::shared_ptr<DownloadBatch>& run, size_t index, uint64_t offset, int64_t length,
              const SFTPClient::ReplyView* view, std::exception_ptr error)
{
    Fetch& f = run->files[index];
    std::optional<std::pair<uint64_t, int64_t>> again;
    std::optional<uint64_t> endedAt;
    bool grew = false;
    if (view && !error) {
        try {
            if (view->type == SFTPPacketType::data) {
                if (view->packet.size() < 9)
                    throw SFTPError::protocolError(QStringLiteral("paquet tronqué"));
                const uint32_t count = readBigEndian32(view->packet.data() + 5);
                if (view->packet.size() - 9 < count)
                    throw SFTPError::protocolError(QStringLiteral("chaîne tronquée"));
                if (count > uint64_t(length))
                    throw SFTPError::protocolError(QStringLiteral("réponse plus longue que la demande"));
                const uint64_t end = offset + count;
                if (end > f.size) {
                    grew = true; // more than listed: fetched again on its own
                } else if (count > 0) {
                    writeAt(f.part->fd(), view->packet.data() + 9, count, offset, f.local);
                    if (end < offset + uint64_t(length) && end < f.size)
                        again = {end, int64_t(offset + uint64_t(length) - end)}; // a short read: the tail again
                } else {
                    endedAt = offset;
                }
            } else {
                SFTPClient::Response response = view->response();
                if (view->type != SFTPPacketType::status)
                    throw SFTPClient::unexpected(view->type);
                const SFTPError status = SFTPClient::statusError(response, f.remote);
                if (status.code() != 1)
                    throw status;
                endedAt = offset;
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    bool last = false;
    {
        std::lock_guard guard(run->lock);
        if (error && !f.error)
            f.error = error;
        f.grew = f.grew || grew;
        if (endedAt)
            f.endedAt = f.endedAt ? std::min(*f.endedAt, *endedAt) : *endedAt;
        if (again && !f.error && !f.grew)
            ++f.reads;
        else
            again.reset();
        last = --f.reads == 0;
    }
    if (again)
        sendRead(run, index, again->first, again->second);
    if (last)
        endFetch(run, index);
}

void sendRead(const std::shared_ptr<DownloadBatch>& run, size_t index, uint64_t offset, int64_t length)
{
    Fetch& f = run->files[index];
    try {
        run->client.requestAsyncView(
            SFTPPacketType::read,
            [&](SFTPWriter& w) {
                w.data(f.handle);
                w.u64(offset);
                w.u32(uint32_t(length));
            },
            [run, index, offset, length](const SFTPClient::ReplyView* view, std::exception_ptr error) {
                landRead(run, index, offset, length, view, std::move(error));
            },
            [run](uint32_t id) { run->batch.sent(id); });
    } catch (...) {
        landRead(run, index, offset, length, nullptr, std::current_exception());
    }
}

// The OPEN reply of file `index`: READs for its listed size and one byte more.
void opened(const std::shared_ptr<DownloadBatch>& run, size_t index, const SFTPClient::ReplyView* view,
            std::exception_ptr error)
{
    Fetch& f = run->files[index];
    Bytes handle;
    if (view) {
        try {
            SFTPClient::Response response = view->response();
            handle = SFTPClient::handle(response, f.remote);
        } catch (...) {
            error = std::current_exception();
        }
    }
    if (!run->batch.opened(index)) {
        // Cancelled meanwhile: nobody waits for this file any more.
        if (!handle.empty())
            run->late.close(handle);
        return;
    }
    if (error) {
        f.error = error;
        endFetch(run, index);
        return;
    }
    f.handle = std::move(handle);
    const int64_t block = run->client.limits().readBlock;
    const uint64_t total = f.size + 1;
    std::vector<std::pair<uint64_t, int64_t>> ranges;
    for (uint64_t offset = 0; offset < total; offset += uint64_t(block))
        ranges.emplace_back(offset, int64_t(std::min<uint64_t>(uint64_t(block), total - offset)));
    {
        std::lock_guard guard(run->lock);
        f.reads = int(ranges.size());
    }
    for (const auto& [offset, length] : ranges)
        sendRead(run, index, offset, length);
}

} // namespace

void SFTPClient::downloadListedBatch(const std::vector<ListedDownload>& files, const BatchFinished& finished,
                                     std::stop_token stop)
{
    SFTPClient& wire = batchConnection(stop);
    auto run = std::shared_ptr<DownloadBatch>(new DownloadBatch{wire, wire.lateSender(), {}, {}, {}});
    run->files.resize(files.size());
    std::vector<std::pair<size_t, std::unique_ptr<PartFile>>> ready;
    for (size_t i = 0; i < files.size(); ++i) {
        Fetch& f = run->files[i];
        f.remote = files[i].remote;
        f.local = files[i].local;
        f.size = files[i].listed.size.value_or(0);
    }
    auto start = [&](size_t i) {
        Fetch& f = run->files[i];
        if (!f.part && !f.partError) {
            // The temporary files of the next few files at once: one turn of the lock for several.
            std::lock_guard guard(localFiles());
            for (size_t j = i; j < std::min(files.size(), i + makeAhead); ++j) {
                Fetch& next = run->files[j];
                if (next.part || next.partError)
                    continue;
                try {
                    next.part = std::make_unique<PartFile>(next.local);
                } catch (...) {
                    next.partError = std::current_exception();
                }
            }
        }
        if (f.partError)
            std::rethrow_exception(f.partError);
        f.bytes = int64_t(std::min<uint64_t>(f.size + 1, uint64_t(wire.inFlight().capacity())));
        try {
            reserveBatchFile(wire, f.bytes, stop);
        } catch (...) {
            f.part.reset();
            throw;
        }
        run->batch.opening(i);
        try {
            wire.requestAsyncView(
                SFTPPacketType::open, [&](SFTPWriter& w) { writeOpenFields(w, f.remote, openRead, std::nullopt); },
                [run, i](const ReplyView* view, std::exception_ptr error) { opened(run, i, view, std::move(error)); });
        } catch (...) {
            opened(run, i, nullptr, std::current_exception());
        }
        return true;
    };
    auto finish = [&](size_t i) {
        Fetch& f = run->files[i];
        std::unique_ptr<PartFile> part = std::move(f.part);
        if (f.error)
            std::rethrow_exception(f.error); // the temporary file goes with `part`
        if (f.grew) {
            part.reset();
            uint64_t bytes = 0;
            download(f.remote, f.local, [&bytes](uint64_t done, std::optional<uint64_t>) { bytes = done; }, stop);
            if (finished)
                finished(i, bytes);
            return;
        }
        ready.emplace_back(i, std::move(part)); // put in place with the others that ended with it
    };
    // The files that arrived take their targets' places, under one turn of the lock.
    auto place = [&] {
        if (ready.empty())
            return;
        std::vector<std::exception_ptr> errors(ready.size());
        {
            std::lock_guard guard(localFiles());
            for (size_t k = 0; k < ready.size(); ++k) {
                const Fetch& f = run->files[ready[k].first];
                try {
                    ready[k].second->commit(f.endedAt ? std::min(*f.endedAt, f.size) : f.size);
                } catch (...) {
                    errors[k] = std::current_exception();
                }
            }
        }
        std::exception_ptr first;
        for (size_t k = 0; k < ready.size(); ++k) {
            const size_t i = ready[k].first;
            const Fetch& f = run->files[i];
            const uint64_t length = f.endedAt ? std::min(*f.endedAt, f.size) : f.size;
            if (!errors[k]) {
                Quarantine::mark(f.local);
                if (length < f.size)
                    errors[k] = std::make_exception_ptr(RemoteFileError::shortFile(length, f.size));
                else if (finished)
                    finished(i, length);
            }
            if (errors[k] && !first)
                first = errors[k];
        }
        ready.clear();
        if (first)
            std::rethrow_exception(first);
    };
    auto drop = [&](size_t i) {
        run->files[i].part.reset();
        wire.inFlight().release(run->files[i].bytes);
        wire.openFiles().release(1);
    };
    // Temporary files made ahead for files that never started go once the batch is over.
    auto clear = [&] {
        for (Fetch& f : run->files)
            f.part.reset();
    };
    try {
        run->batch.run(wire, files.size(), start, finish, drop, stop, place);
    } catch (...) {
        clear();
        throw;
    }
    clear();
}

} // namespace kol
