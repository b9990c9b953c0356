// The small files of a local folder uploaded as one batch (see SFTPBatch.h). Each file is read
// whole on the batch's thread, then: LSTAT of the target (unless the walk knows the name is
// free) and OPEN of a hidden temporary file beside it (created exclusively with the local mode),
// sent together; when nothing is at the target, the WRITEs, CLOSE and the SETSTAT of the local date follow at once on the handle and
// the path the server has just created, and once the data and the CLOSE are acknowledged, RENAME
// puts the temporary file in the target's place without replacing anything that appeared
// meanwhile. A target already there (a file to replace, a link, a folder) goes the way of a
// single upload, which knows how to replace it; so does a file that says it is empty or that
// grew past the small size since the folder was read.
#include "files/SFTPBatch.h"
#include "files/SFTPClient.h"
#include "files/SFTPLocalFiles.h"
#include "files/SFTPPath.h"

#include <memory>
#include <system_error>
#include <utility>

namespace kol {

namespace {

struct Send {
    QString local;
    QString remote;
    QString temporary;
    uint32_t mode = 0644;
    std::optional<double> modified;
    std::vector<Bytes> chunks; // the file's content, one WRITE each
    uint64_t size = 0;
    int64_t bytes = 0; // taken from the client's budget
    // Set on the reader thread while the file is in flight, under the batch's lock.
    int replies = 0;               // LSTAT and OPEN, then WRITEs, CLOSE and SETSTAT
    bool targetThere = false;      // the LSTAT found something
    std::optional<Bytes> handle;   // the OPEN's handle
    std::exception_ptr openError;
    std::exception_ptr error;
    bool slow = false; // the batch's thread uploads it as a single upload
    bool handleFreed = false;
};

struct UploadBatch {
    SFTPClient& client; // alive while the batch runs; late handlers use `late`
    SFTPClient::LateSender late;
    SFTPBatch batch;
    std::vector<Send> files;
    std::mutex lock; // guards the reply fields of every file
};

using Handler = SFTPClient::ViewHandler;

// The file's unit of the client's open files goes back once: when its handle is closed, or
// when the file ends without one.
void freeHandle(const std::shared_ptr<UploadBatch>& run, size_t index)
{
    {
        std::lock_guard guard(run->lock);
        if (std::exchange(run->files[index].handleFreed, true))
            return;
    }
    run->client.openFiles().release(1);
}

void endSend(const std::shared_ptr<UploadBatch>& run, size_t index)
{
    run->client.inFlight().release(run->files[index].bytes);
    freeHandle(run, index);
    run->batch.ended(index);
}

// The RENAME once everything before it was acknowledged.
void placeFile(const std::shared_ptr<UploadBatch>& run, size_t index)
{
    Send& f = run->files[index];
    auto renamed = [run, index](const SFTPClient::ReplyView* view, std::exception_ptr error) {
        Send& f = run->files[index];
        if (view) {
            try {
                SFTPClient::Response response = view->response();
                SFTPClient::expectOK(response, f.temporary);
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (error) {
            run->late.remove(f.temporary);
            std::lock_guard guard(run->lock);
            f.error = error;
        }
        endSend(run, index);
    };
    if (run->batch.cancelled()) {
        renamed(nullptr, std::make_exception_ptr(Cancelled()));
        return;
    }
    try {
        run->client.requestAsyncView(
            SFTPPacketType::rename,
            [&](SFTPWriter& w) {
                w.string(f.temporary);
                w.string(f.remote);
            },
            renamed, [run](uint32_t id) { run->batch.sent(id); });
    } catch (...) {
        renamed(nullptr, std::current_exception());
    }
}

// One reply of the WRITEs, CLOSE and SETSTAT of file `index`; `judged` says whether its error
// counts (a date the server refuses does not).
void written(const std::shared_ptr<UploadBatch>& run, size_t index, bool judged, const SFTPClient::ReplyView* view,
             std::exception_ptr error)
{
    Send& f = run->files[index];
    if (view && judged) {
        try {
            SFTPClient::Response response = view->response();
            SFTPClient::expectOK(response, std::nullopt);
        } catch (const SFTPError& refused) {
            error = std::make_exception_ptr(SFTPError::writeRefused(refused, f.remote));
        } catch (...) {
            error = std::current_exception();
        }
    }
    std::exception_ptr failure;
    {
        std::lock_guard guard(run->lock);
        if (error && judged && !f.error)
            f.error = error;
        if (--f.replies > 0)
            return;
        failure = f.error;
    }
    if (failure) {
        run->late.remove(f.temporary);
        endSend(run, index);
        return;
    }
    placeFile(run, index);
}

// Both the LSTAT and the OPEN have answered.
void opened(const std::shared_ptr<UploadBatch>& run, size_t index)
{
    Send& f = run->files[index];
    if (!run->batch.opened(index)) {
        // Cancelled meanwhile: nobody waits for this file any more; what the OPEN made goes.
        if (f.handle) {
            run->late.close(*f.handle);
            run->late.remove(f.temporary);
        }
        return;
    }
    if (f.targetThere || !f.handle) {
        if (f.handle) {
            run->late.close(*f.handle);
            run->late.remove(f.temporary);
        }
        if (f.targetThere)
            f.slow = true;
        else
            f.error = f.openError; // a folder that takes no temporary file takes no new file either
        endSend(run, index);
        return;
    }
    SFTPClient& client = run->client;
    const Bytes handle = *f.handle;
    {
        std::lock_guard guard(run->lock);
        f.replies = int(f.chunks.size()) + 2;
    }
    auto judged = [run, index](const SFTPClient::ReplyView* view, std::exception_ptr error) {
        written(run, index, true, view, std::move(error));
    };
    auto sent = [run](uint32_t id) { run->batch.sent(id); };
    uint64_t offset = 0;
    std::vector<Bytes> chunks = std::move(f.chunks);
    for (Bytes& chunk : chunks) {
        const uint64_t count = chunk.size();
        try {
            client.requestAsyncView(
                SFTPPacketType::write,
                [&](SFTPWriter& w) {
                    w.data(handle);
                    w.u64(offset);
                    w.u32(uint32_t(count));
                },
                judged, sent, std::move(chunk));
        } catch (...) {
            judged(nullptr, std::current_exception());
        }
        offset += count;
    }
    auto closed = [run, index](const SFTPClient::ReplyView* view, std::exception_ptr error) {
        freeHandle(run, index);
        written(run, index, true, view, std::move(error));
    };
    try {
        client.requestAsyncView(SFTPPacketType::close, [&](SFTPWriter& w) { w.data(handle); }, closed, sent);
    } catch (...) {
        closed(nullptr, std::current_exception());
    }
    auto dated = [run, index](const SFTPClient::ReplyView* view, std::exception_ptr error) {
        written(run, index, false, view, std::move(error));
    };
    if (!f.modified) {
        dated(nullptr, nullptr);
        return;
    }
    try {
        const uint32_t t = clampingSeconds(*f.modified);
        client.requestAsyncView(
            SFTPPacketType::setstat,
            [&](SFTPWriter& w) {
                w.string(f.temporary);
                w.u32(SFTPAttributeFlags::acmodtime);
                w.u32(t);
                w.u32(t);
            },
            dated, sent);
    } catch (...) {
        dated(nullptr, std::current_exception());
    }
}

} // namespace

void SFTPClient::uploadBatchFiles(const std::vector<BatchUpload>& files, const BatchFinished& finished,
                                  const BatchSkipped& skipped, std::stop_token stop)
{
    SFTPClient& wire = batchConnection(stop);
    auto run = std::shared_ptr<UploadBatch>(new UploadBatch{wire, wire.lateSender(), {}, {}, {}});
    run->files.resize(files.size());
    // A file the batch does not carry: sent as a single upload, here and now.
    auto single = [&](size_t i) {
        sendBatchFile(i, [&](const ProgressHandler& progress) { sendFile(files[i].local, files[i].remote, progress, true, stop); },
                      finished, skipped);
    };
    auto start = [&](size_t i) {
        Send& f = run->files[i];
        f.local = files[i].local;
        f.remote = files[i].remote;
        std::optional<LocalFile> file;
        try {
            file.emplace(f.local);
        } catch (const SpecialFileError&) {
            if (skipped)
                skipped(i, nullptr);
            return false;
        }
        if (!file->size || *file->size > batchedFileBytes) {
            file.reset();
            single(i);
            return false;
        }
        f.size = *file->size;
        f.mode = file->permissions & 0777;
        f.modified = file->modified;
        f.bytes = int64_t(f.size);
        reserveBatchFile(wire, f.bytes, stop);
        try {
            // Sent up to the size read at the start, as a single upload does.
            const int64_t block = wire.limits().writeBlock;
            for (uint64_t offset = 0; offset < f.size;) {
                Bytes chunk = readBlock(file->fd, offset, size_t(std::min<uint64_t>(uint64_t(block), f.size - offset)));
                if (chunk.empty())
                    break; // it shrank: sent up to its end
                offset += chunk.size();
                f.chunks.push_back(std::move(chunk));
            }
        } catch (const std::system_error& e) {
            wire.inFlight().release(f.bytes);
            wire.openFiles().release(1);
            throw FileError(e.code().value(), f.local);
        }
        file.reset();
        f.temporary = SFTPPath::join(SFTPPath::parent(f.remote), SFTPPath::temporaryName());
        // Where the walk knows the name is free, nothing is asked: a file that appeared there
        // meanwhile still makes the RENAME fail rather than be replaced.
        const bool ask = !files[i].free;
        {
            std::lock_guard guard(run->lock);
            f.replies = ask ? 2 : 1;
        }
        run->batch.opening(i);
        // Both replies in: the file goes on from the later one.
        auto answered = [run, i]() {
            std::lock_guard guard(run->lock);
            return --run->files[i].replies == 0;
        };
        try {
            if (ask)
                wire.requestAsyncView(
                SFTPPacketType::lstat, [&](SFTPWriter& w) { w.string(f.remote); },
                [run, i, answered](const ReplyView* view, std::exception_ptr) {
                    {
                        std::lock_guard guard(run->lock);
                        // Anything but a plain "no such file" counts as there, for the single
                        // upload to look at.
                        run->files[i].targetThere = view && view->type == SFTPPacketType::attrs;
                    }
                    if (answered())
                        opened(run, i);
                });
        } catch (...) {
            if (answered())
                opened(run, i);
        }
        try {
            wire.requestAsyncView(
                SFTPPacketType::open,
                [&](SFTPWriter& w) { writeOpenFields(w, f.temporary, openWrite | openCreate | openExclusive, f.mode); },
                [run, i, answered](const ReplyView* view, std::exception_ptr error) {
                    Send& f = run->files[i];
                    Bytes handle;
                    bool have = false;
                    if (view) {
                        try {
                            Response response = view->response();
                            handle = SFTPClient::handle(response, f.temporary);
                            have = true;
                        } catch (...) {
                            error = std::current_exception();
                        }
                    }
                    {
                        std::lock_guard guard(run->lock);
                        if (have)
                            f.handle = std::move(handle);
                        else
                            f.openError = error;
                    }
                    if (answered())
                        opened(run, i);
                });
        } catch (...) {
            {
                std::lock_guard guard(run->lock);
                f.openError = std::current_exception();
            }
            if (answered())
                opened(run, i);
        }
        return true;
    };
    auto finish = [&](size_t i) {
        Send& f = run->files[i];
        if (f.error) {
            // A file the server could not write (its disk full) fails alone: the batch goes on.
            if (skipped) {
                try {
                    std::rethrow_exception(f.error);
                } catch (const SFTPError& error) {
                    if (!error.isWriteRefused())
                        throw;
                    skipped(i, &error);
                    return;
                }
            }
            std::rethrow_exception(f.error);
        }
        if (f.slow) {
            single(i);
            return;
        }
        if (finished)
            finished(i, f.size);
    };
    auto drop = [&](size_t i) {
        wire.inFlight().release(run->files[i].bytes);
        wire.openFiles().release(1);
    };
    run->batch.run(wire, files.size(), start, finish, drop, stop);
}

} // namespace kol
