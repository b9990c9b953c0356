// The pipelined upload of SFTPClient. A new destination is created exclusively and written in
// place; an existing one is never written in place: the data goes to a hidden temporary file
// beside it, which takes its place with one rename. WRITE requests go out without waiting for
// each reply, at most `writeWindow` of them per upload, within the client's byte budget.
//
// Replacing a file, the temporary file is created readable by its owner only and gets the old
// file's mode once the data is written, so the content of a private file is never readable by
// others meanwhile; if that mode cannot be given, the old file stays unless the user accepts the
// mode the new content has. A new
// file is created with the local mode and never given bits the server's umask would remove.

#include "files/RequestFlight.h"
#include "files/SFTPLocalFiles.h"
#include "files/SFTPClient.h"
#include "platform/Error.h"

#include <cerrno>
#include "files/SFTPPath.h"
#include "platform/Cancelled.h"
#include "platform/Error.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stop_token>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kol {

namespace {

constexpr uint32_t kCreateExclusive = SFTPClient::openWrite | SFTPClient::openCreate | SFTPClient::openExclusive;
constexpr uint32_t kPrivateMode = 0600;

// What one WRITE reply means: acknowledged, or an error (thrown).
void judgeWrite(const SFTPClient::ReplyView& view)
{
    SFTPClient::Response response = view.response();
    SFTPClient::expectOK(response, std::nullopt);
}

// Sends the whole local file as pipelined WRITEs; returns when every WRITE has had its reply.
void pipelineWrite(SFTPClient& client, const Bytes& handle, const LocalFile& file, const QString& local,
                   const ProgressHandler& progress, const std::stop_token& stop)
{
    const int64_t block = client.limits().writeBlock;
    auto window = std::make_shared<ByteBudget>(client.limits().writeWindow);
    auto flight = std::make_shared<RequestFlight>();
    ByteBudget& budget = client.inFlight();

    auto report = [&] {
        if (const std::optional<uint64_t> done = flight->takeReport(); done && progress)
            progress(*done, file.size);
    };
    {
        // A cancelled upload answers its pending WRITEs at once instead of waiting for them.
        std::stop_callback onStop(stop, [&client, flight] {
            client.abandon(flight->abort(std::make_exception_ptr(Cancelled())));
        });

        uint64_t offset = 0;
        for (;;) {
            report();
            if (stop.stop_requested()) {
                flight->abort(std::make_exception_ptr(Cancelled()));
                break;
            }
            if (flight->failure())
                break;
            int64_t chunk = block;
            if (file.size) {
                if (offset >= *file.size)
                    break;
                chunk = int64_t(std::min<uint64_t>(*file.size - offset, uint64_t(block)));
            }
            try {
                window->acquire(1, stop);
            } catch (...) {
                flight->abort(std::current_exception());
                break;
            }
            try {
                budget.acquire(chunk, stop);
            } catch (...) {
                window->release(1);
                flight->abort(std::current_exception());
                break;
            }
            Bytes data;
            try {
                data = SFTPClient::readBlock(file.fd, offset, size_t(chunk));
            } catch (const std::system_error& e) {
                window->release(1);
                budget.release(chunk);
                flight->abort(std::make_exception_ptr(FileError(e.code().value(), local)));
                break;
            }
            if (data.empty()) {
                window->release(1);
                budget.release(chunk);
                break;
            }
            const uint64_t count = data.size();
            flight->started();
            auto acknowledged = [&budget, window, flight, chunk, count](const SFTPClient::ReplyView* view,
                                                                        std::exception_ptr error) {
                if (view) {
                    try {
                        judgeWrite(*view);
                    } catch (...) {
                        error = std::current_exception();
                    }
                }
                budget.release(chunk);
                window->release(1);
                flight->finish(count, error);
            };
            try {
                // The data goes out as it was read, after the header: no copy into the packet.
                client.requestAsyncView(
                    SFTPPacketType::write,
                    [&](SFTPWriter& w) {
                        w.data(handle);
                        w.u64(offset);
                        w.u32(uint32_t(count));
                    },
                    acknowledged, [flight](uint32_t id) { flight->sent(id); }, std::move(data));
            } catch (...) {
                // The client has ended: nothing was sent.
                acknowledged(nullptr, std::current_exception());
            }
            offset += count;
            if (int64_t(count) < chunk)
                break; // the file ended early
        }
        if (flight->failure())
            client.abandon(flight->abort(std::make_exception_ptr(Cancelled())));
        flight->waitDrained();
    }
    if (const std::exception_ptr failure = flight->failure())
        std::rethrow_exception(failure);
    report();
}

// `remote` names the file in a refused write (a full disk answers WRITE or CLOSE with "Failure").
void writeContent(SFTPClient& client, const Bytes& handle, const LocalFile& file, const QString& local,
                  const QString& remote, const ProgressHandler& progress, const std::stop_token& stop)
{
    try {
        pipelineWrite(client, handle, file, local, progress, stop);
    } catch (const SFTPError& refused) {
        client.closeQuietly(handle);
        throw SFTPError::writeRefused(refused, remote);
    } catch (...) {
        client.closeQuietly(handle);
        throw;
    }
    try {
        client.closeHandle(handle, stop);
    } catch (const SFTPError& refused) {
        client.closeQuietly(handle);
        throw SFTPError::writeRefused(refused, remote);
    } catch (...) {
        client.closeQuietly(handle);
        throw;
    }
}

SFTPError directoryThere(const QString& to)
{
    return SFTPError::status(4, QStringLiteral("existe déjà (c'est un dossier)"), to);
}

} // namespace

namespace {

// The link count a listing shows for one entry ("-rw-r--r--  2 user group …"); none when the
// listing cannot be read or names no count.
std::optional<int> linkCount(SFTPClient& client, const QString& path, std::stop_token stop)
{
    try {
        const QString name = SFTPPath::name(path);
        for (const SFTPEntry& entry : client.list(SFTPPath::parent(path), stop)) {
            if (entry.name != name)
                continue;
            const QStringList fields = entry.longName.simplified().split(QLatin1Char(' '));
            bool ok = false;
            const int count = fields.size() > 1 ? fields[1].toInt(&ok) : 0;
            return ok && count > 0 ? std::optional<int>(count) : std::nullopt;
        }
    } catch (const SFTPError&) {
    }
    return std::nullopt;
}

} // namespace

void SFTPClient::upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                        std::stop_token stop)
{
    sendFile(local, remote, progress, true, stop);
}

void SFTPClient::uploadDatedByServer(const QString& local, const QString& remote, const ProgressHandler& progress,
                                     std::stop_token stop)
{
    sendFile(local, remote, progress, false, stop);
}

void SFTPClient::sendFile(const QString& local, const QString& remote, const ProgressHandler& progress, bool keepLocalTime,
                      std::stop_token stop)
{
    const LocalFile file(local);
    const uint32_t mode = file.permissions & 0777;

    // What is at the path: nothing, or the file to replace and the mode it keeps.
    QString target = remote;
    std::optional<SFTPAttributes> existing;
    std::optional<SFTPAttributes> there;
    try {
        there = stat(remote, false, stop);
    } catch (const SFTPError&) {
        // Nothing there, or unknown: a new file.
    }
    if (there && there->isDirectory())
        throw directoryThere(remote);
    if (there && there->isSymlink()) {
        // A link is followed to the file it names; a link that cannot be resolved is itself
        // replaced by a regular file.
        existing = there;
        std::optional<QString> real;
        try {
            real = realPath(remote, stop);
        } catch (const SFTPError&) {
        }
        if (real) {
            target = *real;
            existing.reset();
            try {
                existing = stat(*real, true, stop);
            } catch (const SFTPError&) {
            }
            if (existing && existing->isDirectory())
                throw directoryThere(remote);
        }
    } else {
        existing = there;
    }

    // Replacing a regular file: the temporary file is private while written and then takes the
    // old file's bits (special bits included). Anything else is a new file: created with the
    // local mode, which the server's umask trims as for any new file.
    std::optional<uint32_t> keptMode;
    const bool replacing = existing && existing->isRegularFile();
    if (replacing && existing->permissions)
        keptMode = *existing->permissions & 07777;
    // Content saved from here (an editor) follows the rule of a local save: a file its user may
    // not write is not replaced behind its back, which a rename in a writable folder would do.
    // The server says whether it may be opened for writing, as access() says for a local file.
    if (replacing && !keepLocalTime) {
        try {
            closeQuietly(openForTransfer(target, openWrite, std::nullopt, stop));
        } catch (const SFTPError& error) {
            if (error.isStatus(3)) // permission denied
                throw FileError(EACCES, remote);
            throw;
        }
    }

    // The content goes to a hidden temporary file renamed over the target at the end, so the
    // target never holds half of it. Where that cannot keep what the target is (a folder that
    // takes no new file, another owner, other names of the same file), it is written in place.
    const QString temporary = SFTPPath::join(SFTPPath::parent(target), SFTPPath::temporaryName());
    std::optional<Bytes> handle;
    try {
        handle = openForTransfer(temporary, kCreateExclusive, keptMode ? kPrivateMode : mode, stop);
    } catch (const SFTPError&) {
        if (!replacing)
            throw; // a folder that takes no temporary file takes no new file either
    }
    if (handle && replacing) {
        bool keeps = true;
        if (existing->uid) {
            try {
                keeps = stat(temporary, false, stop).uid == existing->uid;
            } catch (const SFTPError&) {
                keeps = false;
            }
        }
        if (keeps)
            keeps = linkCount(*this, target, stop).value_or(1) <= 1;
        if (!keeps) {
            closeQuietly(*handle);
            discard(temporary);
            handle.reset();
        }
    }
    if (!handle) {
        const Bytes direct = openForTransfer(target, openWrite | openTruncate, std::nullopt, stop);
        writeContent(*this, direct, file, local, target, progress, stop);
        if (keepLocalTime && file.modified) {
            try {
                setTimes(target, *file.modified, {});
            } catch (const SFTPError&) {
            }
        }
        return;
    }

    try {
        writeContent(*this, *handle, file, local, target, progress, stop);
    } catch (...) {
        discard(temporary);
        throw;
    }
    // From here the data is all there: the last steps are not cut short by a cancellation, so
    // the outcome reported is the outcome on the server.
    try {
        if (keptMode) {
            // The replaced file would otherwise end up readable by its owner only: without its
            // mode, it is replaced only when the user says so.
            try {
                setPermissions(temporary, *keptMode, {});
            } catch (const SFTPError&) {
                replaceDespiteMode({remote, *keptMode, std::nullopt}, temporary, stop);
            }
        }
        if (keepLocalTime && file.modified) {
            try {
                setTimes(temporary, *file.modified, {});
            } catch (const SFTPError&) {
            }
        }
        if (there)
            renameReplacing(temporary, target, {});
        else
            rename(temporary, target, {}); // never over a file that appeared meanwhile
    } catch (...) {
        discard(temporary);
        throw;
    }
}

} // namespace kol
