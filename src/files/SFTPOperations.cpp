// The file operations of one request or a short exchange.
#include "files/SFTPClient.h"
#include "files/SFTPPath.h"

#include "platform/Clock.h"
#include "platform/Cancelled.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace kol {

namespace {

// An attribute block is a flags word followed by just the fields it announces, in a fixed order.
// Only the permissions flag is set, so exactly one field must follow.
void writeModeAttributes(SFTPWriter& w, uint32_t mode)
{
    w.u32(SFTPAttributeFlags::permissions);
    w.u32(mode);
}

// Bounds for one listing: bytes of names kept, entries received, links probed, and probes in
// flight. The error texts in list() spell out 64 Mio and 250000 themselves, so a change here must
// be made there too.
constexpr uint64_t listingByteLimit = 67108864;
constexpr size_t listingEntryLimit = 250000;
constexpr size_t listingProbeLimit = 2000;
constexpr int listingProbesAtOnce = 16;

} // namespace

// The server answers REALPATH with a list of names, as it does READDIR. Only the first is used,
// and an empty list is refused because front() needs an element.
QString SFTPClient::realPath(const QString& path, std::stop_token stop)
{
    auto response = request(SFTPPacketType::realpath, [&](SFTPWriter& w) { w.string(path); }, stop);
    auto entries = names(response, path, false);
    if (entries.empty())
        throw SFTPError::protocolError(QStringLiteral("realpath vide"));
    return entries.front().name;
}

// Gives the target as the link holds it, possibly relative or missing; nothing is resolved here.
QString SFTPClient::readLink(const QString& path, std::stop_token stop)
{
    auto response = request(SFTPPacketType::readlink, [&](SFTPWriter& w) { w.string(path); }, stop);
    auto entries = names(response, path, false);
    if (entries.empty())
        throw SFTPError::protocolError(QStringLiteral("readlink vide"));
    return entries.front().name;
}

// Without followLinks the question is about the link itself, so a link whose target is missing
// still has attributes.
SFTPAttributes SFTPClient::stat(const QString& path, bool followLinks, std::stop_token stop)
{
    auto response = request(followLinks ? SFTPPacketType::stat : SFTPPacketType::lstat,
                            [&](SFTPWriter& w) { w.string(path); }, stop);
    switch (response.type) {
    case SFTPPacketType::attrs:
        return response.reader.attributes();
    case SFTPPacketType::status:
        // Any status is a failure here, even code 0, since it brings no attributes.
        throw statusError(response, path);
    default:
        throw unexpected(response.type);
    }
}

void SFTPClient::makeDirectory(const QString& path, uint32_t mode, std::stop_token stop)
{
    auto response = request(SFTPPacketType::mkdir, [&](SFTPWriter& w) {
        w.string(path);
        writeModeAttributes(w, mode);
    }, stop);
    expectOK(response, path);
}

void SFTPClient::removeFile(const QString& path, std::stop_token stop)
{
    auto response = request(SFTPPacketType::remove, [&](SFTPWriter& w) { w.string(path); }, stop);
    expectOK(response, path);
}

// RMDIR takes only an empty folder, and nothing here recurses: the contents must be removed first.
void SFTPClient::removeDirectory(const QString& path, std::stop_token stop)
{
    auto response = request(SFTPPacketType::rmdir, [&](SFTPWriter& w) { w.string(path); }, stop);
    expectOK(response, path);
}

// Plain RENAME is not meant to replace an existing target; renameReplacing() is for that. An error
// is reported about `from`.
void SFTPClient::rename(const QString& from, const QString& to, std::stop_token stop)
{
    auto response = request(SFTPPacketType::rename, [&](SFTPWriter& w) {
        w.string(from);
        w.string(to);
    }, stop);
    expectOK(response, from);
}

// Asks for OpenSSH's rename extension, which replaces an existing target in one step, and falls
// back to renameReplacingByMovingAside() when the server cannot or does not do it.
void SFTPClient::renameReplacing(const QString& from, const QString& to, std::stop_token stop)
{
    auto response = request(SFTPPacketType::extended, [&](SFTPWriter& w) {
        w.string(QStringLiteral("posix-rename@openssh.com"));
        w.string(from);
        w.string(to);
    }, stop);
    if (response.type != SFTPPacketType::status)
        throw unexpected(response.type);
    // Read here rather than through expectOK(), because the code decides between success (0), the
    // fallback and an error.
    auto error = statusError(response, from);
    if (error.code() == 0)
        return;
    // 8 means the operation is unsupported. 4 is the general failure, which does not tell why the
    // rename was refused, so the other way is tried too. Other codes, such as 3 for permission
    // denied, are thrown as they are.
    if (error.code() == 8 || error.code() == 4) {
        renameReplacingByMovingAside(from, to, stop);
        return;
    }
    throw error;
}

void SFTPClient::setPermissions(const QString& path, uint32_t mode, std::stop_token stop)
{
    auto response = request(SFTPPacketType::setstat, [&](SFTPWriter& w) {
        w.string(path);
        writeModeAttributes(w, mode);
    }, stop);
    expectOK(response, path);
}

void SFTPClient::setTimes(const QString& path, double modified, std::stop_token stop)
{
    // The protocol carries these times as unsigned 32-bit whole seconds, so fractions are lost.
    const uint32_t t = clampingSeconds(modified);
    auto response = request(SFTPPacketType::setstat, [&](SFTPWriter& w) {
        w.string(path);
        // This flag announces two fields, access time then modification time. Both must be sent,
        // so the access time is set to the same value.
        w.u32(SFTPAttributeFlags::acmodtime);
        w.u32(t);
        w.u32(t);
    }, stop);
    expectOK(response, path);
}

void SFTPClient::createFile(const QString& path, uint32_t mode, std::stop_token stop)
{
    // With the exclusive flag the server refuses a path that already exists, so an existing file
    // is not emptied. If the close then fails, the new file is already there.
    const Bytes h = openForTransfer(path, openWrite | openCreate | openExclusive, mode, stop);
    closeHandle(h, stop);
}

// The handle returned holds a place on the server until closeHandle() or closeQuietly() gives it
// back; the caller owns it.
Bytes SFTPClient::openFile(const QString& path, uint32_t flags, std::optional<uint32_t> mode, std::stop_token stop)
{
    auto response = request(SFTPPacketType::open, [&](SFTPWriter& w) { writeOpenFields(w, path, flags, mode); }, stop);
    return handle(response, path);
}

// The attribute block is a required part of OPEN. Without a mode it is still sent, as a flags word
// of 0 with no field after it, which leaves the permissions to the server.
void SFTPClient::writeOpenFields(SFTPWriter& w, const QString& path, uint32_t flags, std::optional<uint32_t> mode)
{
    w.string(path);
    w.u32(flags);
    if (mode)
        writeModeAttributes(w, *mode);
    else
        w.u32(0);
}

void SFTPClient::closeHandle(const Bytes& h, std::stop_token stop)
{
    auto response = request(SFTPPacketType::close, [&](SFTPWriter& w) { w.data(h); }, stop);
    // Only the handle is known here, so the error names no path.
    expectOK(response, std::nullopt);
}

// For clean-up: a failed close must not replace the exception already on its way, nor spoil data
// already read.
void SFTPClient::closeQuietly(const Bytes& h)
{
    // A token of its own: the CLOSE goes out even when the caller has been cancelled.
    try {
        closeHandle(h, std::stop_token());
    } catch (...) {
    }
}

// Nothing returned means end of file (status 1). A block shorter than `length` does not: after
// 4096 bytes at offset 0, the caller asks again at 4096.
std::optional<Bytes> SFTPClient::read(const Bytes& h, uint64_t offset, uint32_t length, std::stop_token stop)
{
    auto response = request(SFTPPacketType::read, [&](SFTPWriter& w) {
        w.data(h);
        w.u64(offset);
        w.u32(length);
    }, stop);
    switch (response.type) {
    case SFTPPacketType::data: {
        auto view = response.reader.dataView();
        // Extra bytes would run into the range that the caller expects from another request.
        if (view.size() > length)
            throw SFTPError::protocolError(QStringLiteral("réponse plus longue que la demande"));
        return Bytes(view.begin(), view.end());
    }
    case SFTPPacketType::status: {
        auto error = statusError(response, std::nullopt);
        if (error.code() == 1)
            return std::nullopt;
        throw error;
    }
    default:
        throw unexpected(response.type);
    }
}

// Works in three steps: read the folder in batches, drop "." and "..", then ask which symbolic
// links lead to folders. One deadline covers them all, but with different results: while reading,
// passing it fails the listing; while probing, it only stops new probes, and the entries are
// returned.
std::vector<SFTPEntry> SFTPClient::list(const QString& path, std::stop_token stop)
{
    Clock& clock = Clock::shared();
    const int64_t deadline = clock.monotonicMs() + int64_t(listTimeout_ * 1000.0);
    auto pastDeadline = [&] { return clock.monotonicMs() > deadline; };

    const Bytes dir = openHandle(SFTPPacketType::opendir, path, [&](SFTPWriter& w) { w.string(path); }, false, stop);

    std::vector<SFTPEntry> entries;
    try {
        uint64_t bytes = 0;
        size_t received = 0;
        for (;;) {
            Cancelled::check(stop);
            if (pastDeadline())
                throw SFTPError::status(4, QStringLiteral("le serveur met trop de temps à envoyer la liste de ce dossier"), path);
            auto response = request(SFTPPacketType::readdir, [&](SFTPWriter& w) { w.data(dir); }, stop);
            if (response.type == SFTPPacketType::status) {
                auto error = statusError(response, path);
                // Status 1 is the normal end of a folder; any other status fails the whole
                // listing, with no partial result.
                if (error.code() == 1)
                    break;
                throw error;
            }
            // Entries left out by the name filter still count toward the bounds.
            const size_t before = response.reader.remaining() >= 4
                ? size_t(readBigEndian32(response.reader.bytes.data() + response.reader.position))
                : 0;
            auto batch = names(response, path, true);
            // The count is the one at the head of the reply: a batch of 100 names of which 3 are
            // filtered out adds 100, not 97.
            received += before;
            for (auto& entry : batch)
                bytes += uint64_t(entry.name.toUtf8().size()) + uint64_t(entry.longName.toUtf8().size());
            entries.insert(entries.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
            // Both bounds are tested after a batch is added, so they can be passed by one batch
            // before the listing stops. Exactly 250000 entries are still accepted.
            if (bytes > listingByteLimit)
                throw SFTPError::status(4, QStringLiteral("réponse du serveur SFTP trop volumineuse (plus de 64 Mio) : ouvrez un sous-dossier"), path);
            if (received > listingEntryLimit)
                throw SFTPError::status(4, QStringLiteral("plus de %1 éléments dans ce dossier : ouvrez un sous-dossier").arg(250000), path);
        }
    } catch (...) {
        closeQuietly(dir);
        throw;
    }
    closeQuietly(dir);

    // Must come before the links are collected: they are kept as indexes into `entries`, which
    // would shift if anything were erased later.
    std::erase_if(entries, [](const SFTPEntry& e) { return e.name == QLatin1String(".") || e.name == QLatin1String(".."); });

    // Which symbolic links lead to folders: the first 2,000, 16 probes at a time.
    std::vector<size_t> links;
    // Links past the limit are not probed and keep the linkTargetIsDirectory they came with.
    for (size_t i = 0; i < entries.size() && links.size() < listingProbeLimit; ++i)
        if (entries[i].attributes.isSymlink())
            links.push_back(i);
    if (links.empty())
        return entries;

    struct Probes {
        std::mutex lock;
        std::condition_variable_any changed;
        int running = 0;
        std::vector<std::pair<size_t, bool>> results;
        std::vector<uint32_t> ids;
    };
    // Each reply callback holds its own reference, so this state lives as long as a callback needs
    // it. The lock guards the counter, the results and the ids.
    auto probes = std::make_shared<Probes>();
    size_t next = 0;
    // Call this without holding probes->lock: it takes that lock itself, and std::mutex cannot be
    // locked twice by one thread.
    auto startProbe = [&](size_t index) {
        const QString target = SFTPPath::join(path, entries[index].name);
        try {
            const uint32_t id = requestAsync(SFTPPacketType::stat, [&](SFTPWriter& w) { w.string(target); },
                                             [probes, index](Reply reply) {
                bool isDirectory = false;
                // No response, an error status or unreadable attributes all count as "not a
                // folder", so a dangling link does not fail the listing.
                if (reply.response && reply.response->type == SFTPPacketType::attrs) {
                    try {
                        isDirectory = reply.response->reader.attributes().isDirectory();
                    } catch (const SFTPError&) {
                    }
                }
                {
                    std::lock_guard guard(probes->lock);
                    probes->results.emplace_back(index, isDirectory);
                    // Lowered under the same lock that stores the result, so whoever sees
                    // `running` at 0 also finds every result.
                    --probes->running;
                }
                probes->changed.notify_all();
            }, [&](uint32_t) {
                // Counted in this callback rather than after requestAsync() returns, when the
                // reply could already have lowered the counter.
                std::lock_guard guard(probes->lock);
                ++probes->running;
            });
            std::lock_guard guard(probes->lock);
            // Ids are kept even once answered; they serve only to abandon the probes on
            // cancellation.
            probes->ids.push_back(id);
        } catch (const SFTPError&) {
            // The client has ended: this link stays unprobed.
        }
    };
    // The first probes start at once; later ones only while the listing is wanted and in time.
    const size_t firstProbes = std::min<size_t>(listingProbesAtOnce, links.size());
    while (next < firstProbes)
        startProbe(links[next++]);
    {
        std::unique_lock guard(probes->lock);
        for (;;) {
            // Tops the probes up to 16. `next` advances even when startProbe() could not send, so
            // the loop ends on a closed client too.
            while (probes->running < listingProbesAtOnce && next < links.size() && !stop.stop_requested()
                   && clock.monotonicMs() < deadline) {
                guard.unlock();
                startProbe(links[next++]);
                guard.lock();
            }
            // Nothing is in flight, and the loop above found nothing more it may start: probing is
            // over.
            if (probes->running == 0)
                break;
            const int before = probes->running;
            // Wakes at the first reply, not when the group is done: with 16 running, 15 is enough
            // to start the next probe.
            probes->changed.wait(guard, stop, [&] { return probes->running < before; });
            if (stop.stop_requested()) {
                // The ids are copied under the lock, which is then released, because an abandoned
                // probe's callback needs it.
                const auto ids = probes->ids;
                guard.unlock();
                abandon(ids);
                guard.lock();
                // Takes no stop token: stop is already requested, so such a wait would return at
                // once. It relies on abandon() making every outstanding callback run.
                probes->changed.wait(guard, [&] { return probes->running == 0; });
                break;
            }
        }
    }
    // A cancelled listing throws here instead of returning with only some links resolved.
    Cancelled::check(stop);
    // Read without the lock: the loop ends only with `running` at 0, so no callback adds results
    // any more.
    for (auto [index, isDirectory] : probes->results)
        entries[index].linkTargetIsDirectory = isDirectory;
    return entries;
}

// Gives nothing when the server answers with an error status, such as a missing or unreadable
// file. A closed connection, a protocol error or a cancellation still throws, so nothing returned
// does not mean a lost connection.
std::optional<QString> SFTPClient::procText(const QString& path, std::stop_token stop)
{
    try {
        const Bytes h = openForTransfer(path, openRead, std::nullopt, stop);
        Bytes collected;
        try {
            // Tested before each read, so this is a threshold, not an exact cut: with 65535 bytes
            // collected, one more block can bring the total to 81919.
            while (collected.size() < 65536) {
                // The offset is what has been collected so far, so short blocks leave no gap. An
                // empty block must end the loop, or the same offset would be asked for again and
                // again.
                auto block = read(h, collected.size(), 16384, stop);
                if (!block || block->empty())
                    break;
                collected.insert(collected.end(), block->begin(), block->end());
            }
        } catch (...) {
            closeQuietly(h);
            throw;
        }
        closeQuietly(h);
        // The length is given explicitly, so NUL bytes inside the data do not end the text.
        return QString::fromUtf8(reinterpret_cast<const char*>(collected.data()), qsizetype(collected.size()));
    } catch (const SFTPError& error) {
        if (error.kind() == SFTPError::Kind::status)
            return std::nullopt;
        throw;
    }
}

// Follows the same rule as procText(): an error status gives nothing, anything else is thrown.
std::optional<QString> SFTPClient::procLink(const QString& path, std::stop_token stop)
{
    try {
        return readLink(path, stop);
    } catch (const SFTPError& error) {
        if (error.kind() == SFTPError::Kind::status)
            return std::nullopt;
        throw;
    }
}

// Goes through list(), with its limits and link probes. The errors list() raises itself for a slow
// or oversized folder are of kind status too, so they also give nothing.
std::optional<QStringList> SFTPClient::procNames(const QString& path, std::stop_token stop)
{
    try {
        QStringList names;
        for (const auto& entry : list(path, stop))
            names << entry.name;
        return names;
    } catch (const SFTPError& error) {
        if (error.kind() == SFTPError::Kind::status)
            return std::nullopt;
        throw;
    }
}

} // namespace kol
