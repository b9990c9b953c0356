/*
 * Mirrors the clipboard between this desktop and the server. Outgoing, a polled change count
 * triggers an announcement, and the data is produced when the server asks for it. Incoming, a
 * server copy starts a Fetch that requests text, a picture or a file list, and for files a Receive
 * pulls the contents piece by piece into a private folder before their URLs go on the clipboard. A
 * newer copy on either side cancels the current Fetch through its shared flag, which the pending
 * callbacks test when they resume. Disk walks and local file reads use a small thread pool.
 */
#include "rdp/RDPClipboard.h"

#include "model/AppPaths.h"
#include "platform/Clipboard.h"
#include "platform/Continuation.h"
#include "platform/PlatformDirs.h"
#include "platform/Quarantine.h"
#include "rdp/RDPClipboardCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kol {

namespace {

// Emptied once per process, at the first start of any bridge: files of an earlier run that may
// still be on someone's clipboard are gone with that run.
bool cleanedAtLaunch = false;

QThreadPool& filePool()
{
    static QThreadPool* pool = [] {
        // Two threads bound the disk work of all bridges together; the pool is not deleted, so its
        // destructor does not hold up process exit.
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

QString gnomeCopiedFilesFormat() { return QStringLiteral("x-special/gnome-copied-files"); }
QString pngFormat() { return QStringLiteral("image/png"); }

void removeReceiveFolder(const QString& folder)
{
    // An empty path must not reach QDir, which takes it as the current directory and would delete
    // that.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
}

// A new subfolder named by a fresh UUID, made with any missing parent as 0700; nothing on failure.
std::optional<QString> newReceiveFolder()
{
    const QString base = RDPClipboard::receiveBase();
    if (base.isEmpty())
        return std::nullopt;
    const QString folder = base + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    try {
        AppPaths::makeFolder(folder);
    } catch (...) {
        // makeFolder reports failure by throwing; here that becomes an empty result, which
        // startReceive handles by ending the fetch.
        return std::nullopt;
    }
    return folder;
}

// A failure may be ignored here because creating a file inside the missing folder then fails too,
// and continueReceive skips that entry.
void makeFolderQuietly(const QString& folder)
{
    try {
        AppPaths::makeFolder(folder);
    } catch (...) {
    }
}

// A file created empty for the user only, replacing whatever had the name; -1 on failure.
int createPrivateFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    ::unlink(name.constData());
    // With O_EXCL the open succeeds only if it creates the file itself, hence the unlink before
    // it. When a list names the same path twice, the later entry replaces the earlier one.
    return ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// write may take fewer bytes than offered, so the loop resumes after the part already written. An
// interrupted call is repeated; a zero or any other error ends in false.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

void setModified(const QString& path, const QDateTime& when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    // Rounds towards minus infinity, because the nanoseconds must lie between 0 and 999999999. For
    // -1500 ms the division gives -1 with remainder -500, so the seconds become -2 and the next
    // line yields 500000000 ns: -2 + 0.5 = -1.5 s.
    times[1].tv_sec = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    times[1].tv_nsec = long(((ms % 1000) + 1000) % 1000) * 1000000;
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// Known sizes added up; nothing when 64 bits overflow or a file's size is unknown.
std::optional<uint64_t> totalSize(const QList<RDPFileEntry>& entries)
{
    uint64_t total = 0;
    for (const RDPFileEntry& e : entries) {
        if (e.size == RDPFileEntry::unknownSize) {
            // A folder has no contents to transfer, so its missing size does not matter; a file
            // without one makes the total unknowable.
            if (e.isDirectory)
                continue;
            return std::nullopt;
        }
        // Compared before adding, because an unsigned sum would wrap silently and pass the size
        // limit as a small number.
        if (total > UINT64_MAX - e.size)
            return std::nullopt;
        total += e.size;
    }
    return total;
}

QString refusedListText()
{
    return RDPClipboard::tr("Fichiers copiés dans Windows : liste refusée (trop d'éléments ou noms invalides).");
}
QString tooLargeText()
{
    return RDPClipboard::tr("Fichiers copiés dans Windows : trop volumineux pour le presse-papiers (limite 128 Mo). "
                            "Utilisez un dossier partagé.");
}
QString tooMuchDataText()
{
    return RDPClipboard::tr("Réception interrompue : le serveur envoie plus de données que prévu (limite 128 Mo). "
                            "Utilisez un dossier partagé.");
}

} // namespace

// One server copy being fetched. Callbacks share it, so the flag can still be read after transfer_
// has moved on, and its address tells whether it is still the current one.
struct RDPClipboard::Fetch {
    bool cancelled = false;
};

// State of one file transfer, kept alive by the callbacks that carry it from piece to piece. While
// fd is open, index names the entry being written; the destructor closes a file left open when the
// last callback is dropped.
struct RDPClipboard::Receive {
    std::shared_ptr<Fetch> fetch;
    QList<RDPFileEntry> entries;
    uint64_t total = 0;
    QString folder;
    qsizetype index = 0;
    uint64_t received = 0;
    // The file being written: its descriptor, path, entry and bytes written so far.
    int fd = -1;
    QString path;
    uint64_t written = 0;

    ~Receive() { closeFile(); }
    void closeFile()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

RDPClipboard::RDPClipboard(std::function<RDPClipboardChannel*()> channel, SystemPasteboard* board, QObject* parent)
    : QObject(parent), channel_(std::move(channel)), board_(board ? *board : SystemPasteboard::instance())
{
    // What is on the clipboard now does not count as a change; start() announces it explicitly.
    lastChangeCount_ = board_.changeCount();
    connect(&watch_, &QTimer::timeout, this, &RDPClipboard::checkClipboard);
    dataTimeout_.setSingleShot(true);
    // A timeout is handled like a refusal by the server, so the waiter has a single failure path.
    connect(&dataTimeout_, &QTimer::timeout, this, [this] { finishData(std::nullopt); });
}

RDPClipboard::~RDPClipboard()
{
    // Waiters are dropped without being called: nothing may reach the owner while it goes away.
    if (transfer_)
        transfer_->cancelled = true;
    fileWaiters_.clear();
}

QString RDPClipboard::receiveBase()
{
    const QString caches = PlatformDirs::caches();
    return caches.isEmpty() ? QString() : caches + QStringLiteral("/RDPClipboard");
}

void RDPClipboard::start()
{
    // The flag belongs to the process, not the bridge: a second session starting must not delete
    // files the first one has just received.
    if (!cleanedAtLaunch) {
        cleanedAtLaunch = true;
        removeReceiveFolder(receiveBase());
    }
    stopped_ = false;
    announceLocal();
    watch_.start(timing_.watchMs);
}

void RDPClipboard::stop()
{
    stopped_ = true;
    watch_.stop();
    ++announceSerial_; // a collection still running is not announced
    cancelFetch();
    // Comes after cancelFetch, so the waiter called here sees a cancelled fetch and does not go on
    // to another request.
    finishData(std::nullopt);
    std::map<uint32_t, FileWaiter> waiters;
    // The callbacks run over a separate map, because they may reach code that changes fileWaiters_
    // during the loop.
    waiters.swap(fileWaiters_);
    for (auto& [stream, waiter] : waiters)
        waiter.done(std::nullopt);
}

void RDPClipboard::checkClipboard()
{
    const qint64 count = board_.changeCount();
    if (count == lastChangeCount_)
        return;
    lastChangeCount_ = count;
    // The bridge's own writes raise the count too. Announcing them would offer the server its own
    // data back.
    if (count == ignoredChangeCount_)
        return;
    // A new local copy outdates a transfer still running, whose result would otherwise overwrite
    // it.
    cancelFetch();
    announceLocal();
}

// --- Ours to the server ---

void RDPClipboard::announceLocal()
{
    if (!channel_())
        return;
    localFiles_ = {};
    // Each announcement takes a new number, so a folder walk begun for earlier clipboard contents
    // finds a mismatch and is dropped.
    const quint64 serial = ++announceSerial_;
    // Read together with the paths, before the walk, so that both describe the same clipboard
    // contents.
    const QList<RDPAnnouncedFormat> fallback = pictureAndTextFormats();
    QList<QString> paths;
    if (const QMimeData* data = board_.mimeData(); data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile())
                paths.append(url.toLocalFile());
    if (paths.isEmpty()) {
        announceNow(fallback);
        return;
    }
    // A copied folder may hold thousands of entries: the walk stays off the GUI thread.
    const auto collected = QtConcurrent::run(&filePool(), [paths] { return RDPLocalFiles::collect(paths); });
    continueOn(this, collected, [this, serial, fallback](std::optional<RDPLocalFiles> files) {
        if (serial != announceSerial_ || stopped_)
            return;
        if (!files) {
            announceNow(fallback);
            return;
        }
        // Stored before the announcement, because the server may ask for the list as soon as it
        // hears of it.
        localFiles_ = std::move(*files);
        announceNow({{RDPFormat::fileGroup, QStringLiteral("FileGroupDescriptorW")},
                     {RDPFormat::fileContents, QStringLiteral("FileContents")}});
    });
}

void RDPClipboard::announceNow(const QList<RDPAnnouncedFormat>& formats)
{
    if (RDPClipboardChannel* channel = channel_()) {
        // An empty list is sent as well, which tells the server that nothing is on offer here any
        // more.
        channel->announce(formats);
        Q_EMIT announced();
    }
}

QList<RDPAnnouncedFormat> RDPClipboard::pictureAndTextFormats() const
{
    QList<RDPAnnouncedFormat> formats;
    const QMimeData* data = board_.mimeData();
    if (!data)
        return formats;
    if (data->hasImage() || data->hasFormat(pngFormat())) {
        // PNG is a registered format known by its name, so the name travels with it; the DIB and
        // text formats are predefined in Windows and need only their number.
        formats.append({RDPFormat::png, QStringLiteral("PNG")});
        formats.append({RDPFormat::dib, std::nullopt});
    }
    if (data->hasText()) {
        formats.append({RDPFormat::unicodeText, std::nullopt});
        formats.append({RDPFormat::text, std::nullopt});
    }
    return formats;
}

std::optional<QImage> RDPClipboard::localImage() const
{
    const QMimeData* data = board_.mimeData();
    if (!data)
        return std::nullopt;
    // The PNG bytes come first; if they cannot be decoded, the image Qt offers is tried instead.
    if (data->hasFormat(pngFormat()))
        if (std::optional<QImage> image = RDPClipboardCodec::imageFromPNG(data->data(pngFormat())))
            return image;
    if (data->hasImage()) {
        QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull())
            return image;
    }
    return std::nullopt;
}

// Produces the data at the moment of the request. Once there is a channel, each path ends in an
// answer: an unknown format, missing contents or an empty encoding gives a refusal, so the server
// is not left waiting.
void RDPClipboard::serverWantsData(uint32_t format)
{
    RDPClipboardChannel* channel = channel_();
    if (!channel)
        return;
    const QMimeData* mime = board_.mimeData();
    std::optional<QByteArray> data;
    switch (format) {
    case RDPFormat::text:
        if (mime && mime->hasText())
            data = RDPClipboardCodec::encodeANSIText(mime->text());
        break;
    case RDPFormat::unicodeText:
        if (mime && mime->hasText())
            data = RDPClipboardCodec::encodeUnicodeText(mime->text());
        break;
    case RDPFormat::dib:
        if (const std::optional<QImage> image = localImage())
            data = RDPClipboardCodec::dibData(*image);
        break;
    case RDPFormat::png:
        if (const std::optional<QImage> image = localImage())
            data = RDPClipboardCodec::pngData(*image);
        break;
    case RDPFormat::fileGroup:
        if (!localFiles_.isEmpty())
            data = RDPFileGroup::encode(localFiles_.entries);
        break;
    default: break;
    }
    if (data && !data->isEmpty())
        channel->respondData(format, true, *data);
    else
        channel->respondData(format, false, {});
}

void RDPClipboard::serverWantsFile(uint32_t stream, uint32_t index, uint32_t flags, uint64_t offset, uint32_t length)
{
    // Answered from the list as it is now, even if the clipboard changes while the disk is read.
    QFuture<std::optional<QByteArray>> read = QtConcurrent::run(&filePool(), [files = localFiles_, index, flags, offset, length] {
        return files.answer(index, flags, offset, length);
    });
    continueOn(this, read, [this, stream](std::optional<QByteArray> answer) {
        // The channel is looked up again after the read, as it may have gone in the meantime.
        if (RDPClipboardChannel* channel = channel_())
            channel->respondFile(stream, answer.has_value(), answer.value_or(QByteArray()));
    });
}

// --- The server's to ours ---

void RDPClipboard::cancelFetch()
{
    // Setting the flag does not withdraw requests already sent; their callbacks still run, find
    // the flag and finish quietly.
    if (transfer_)
        transfer_->cancelled = true;
    transfer_.reset();
}

void RDPClipboard::endFetch(const std::shared_ptr<Fetch>& fetch)
{
    // A cancelled fetch may end after a newer one has started; the comparison keeps it from
    // clearing the newer one. The signal is emitted in both cases.
    if (transfer_ == fetch)
        transfer_.reset();
    Q_EMIT fetchEnded();
}

// Takes the richest offer only: files, then a picture, then Unicode text, then plain text. The
// last branch dereferences text without a test, relying on isEmpty() having excluded a list with
// none of these.
void RDPClipboard::serverCopied(const RDPRemoteFormats& formats)
{
    cancelFetch();
    if (formats.isEmpty())
        return;
    auto fetch = std::make_shared<Fetch>();
    transfer_ = fetch;
    if (formats.fileGroup)
        receiveFiles(fetch, *formats.fileGroup);
    else if (formats.png || formats.dibV5 || formats.dib) {
        QList<ImageOffer> offers;
        if (formats.png)
            offers.append({*formats.png, true});
        if (formats.dibV5)
            offers.append({*formats.dibV5, false});
        if (formats.dib)
            offers.append({*formats.dib, false});
        receiveImage(fetch, std::move(offers));
    }
    else if (formats.unicodeText)
        receiveText(fetch, *formats.unicodeText, true);
    else
        receiveText(fetch, *formats.text, false);
}

// Lets one data request run at a time. The server's data answer reaches finishData without an
// identifier, so with two requests open there would be no telling which one it belongs to.
void RDPClipboard::acquireSlot(std::function<void()> granted)
{
    if (!slotBusy_) {
        slotBusy_ = true;
        granted();
        return;
    }
    slotQueue_.push_back(std::move(granted));
}

void RDPClipboard::releaseSlot()
{
    if (slotQueue_.empty()) {
        slotBusy_ = false;
        return;
    }
    // The slot passes straight to the next waiter; it starts after the current holder's answer
    // has been handled.
    std::function<void()> next = std::move(slotQueue_.front());
    slotQueue_.pop_front();
    // slotBusy_ stays true during the handover, so a request made before the queued call runs
    // joins the queue instead of overtaking it.
    QMetaObject::invokeMethod(this, std::move(next), Qt::QueuedConnection);
}

void RDPClipboard::requestRemoteData(const std::shared_ptr<Fetch>& fetch, uint32_t format, DataDone done)
{
    acquireSlot([this, fetch, format, done = std::move(done)]() mutable {
        // Tested when the slot is granted, since the fetch may have been cancelled while it
        // queued. The slot must be given back here, or the requests behind it would never start.
        RDPClipboardChannel* channel = fetch->cancelled ? nullptr : channel_();
        if (!channel) {
            releaseSlot();
            done(std::nullopt);
            return;
        }
        // The slot is released before done runs, so a follow-up request made by done, such as
        // receiveImage's next offer, can take it at once when nobody is waiting. The waiter and
        // the timer are both set before the request goes out.
        dataWaiter_ = [this, done = std::move(done)](std::optional<QByteArray> data) {
            releaseSlot();
            done(std::move(data));
        };
        dataTimeout_.start(timing_.dataTimeoutMs);
        channel->requestData(format);
    });
}

// Ends the open data request, whether through an answer, the timeout or stop(). Only the first of
// these finds a waiter; a call without one does nothing.
void RDPClipboard::finishData(std::optional<QByteArray> data)
{
    dataTimeout_.stop();
    if (!dataWaiter_)
        return;
    // Moved out and cleared before the call, because the waiter may start another request and
    // install its own waiter in the same member.
    DataDone waiter = std::move(dataWaiter_);
    dataWaiter_ = nullptr;
    waiter(std::move(data));
}

void RDPClipboard::requestRemoteFile(uint32_t index, uint32_t flags, uint64_t offset, uint32_t length, DataDone done)
{
    RDPClipboardChannel* channel = channel_();
    if (!channel) {
        done(std::nullopt);
        return;
    }
    // File requests carry an identifier, so unlike data requests they need no slot, and each has
    // its own timer.
    const uint32_t stream = nextStream_++; // wraps to 0 after the largest id
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    connect(timer.get(), &QTimer::timeout, this, [this, stream] { resolveFile(stream, std::nullopt); });
    timer->start(timing_.fileTimeoutMs);
    fileWaiters_[stream] = FileWaiter{std::move(done), std::move(timer)};
    channel->requestFile(stream, index, flags, offset, length);
}

void RDPClipboard::serverSentFile(uint32_t stream, std::optional<QByteArray> data)
{
    resolveFile(stream, std::move(data));
}

void RDPClipboard::resolveFile(uint32_t stream, std::optional<QByteArray> data)
{
    auto it = fileWaiters_.find(stream);
    // An answer that comes after its timeout, or for a stream not asked for, finds no waiter and
    // is dropped.
    if (it == fileWaiters_.end())
        return;
    DataDone done = std::move(it->second.done);
    // The timer may be the one calling: it is deleted once control is back in the event loop.
    it->second.timer.release()->deleteLater();
    // Erased before done runs, since done usually asks for the next piece and so inserts into the
    // same map.
    fileWaiters_.erase(it);
    done(std::move(data));
}

void RDPClipboard::receiveText(const std::shared_ptr<Fetch>& fetch, uint32_t format, bool unicode)
{
    requestRemoteData(fetch, format, [this, fetch, unicode](std::optional<QByteArray> data) {
        if (data && !fetch->cancelled) {
            const QString text = unicode ? RDPClipboardCodec::decodeUnicodeText(*data) : RDPClipboardCodec::decodeANSIText(*data);
            // The limit applies to the UTF-8 size, not to the characters: "é" counts as two bytes.
            // Text at or above it is dropped and the clipboard keeps what it had.
            if (text.toUtf8().size() < maxTextBytes) {
                auto* mime = new QMimeData;
                mime->setText(text);
                board_.setMimeData(mime);
                // Read after the write so that checkClipboard recognises this change as the
                // bridge's own.
                ignoredChangeCount_ = board_.changeCount();
            }
        }
        endFetch(fetch);
    });
}

void RDPClipboard::receiveImage(const std::shared_ptr<Fetch>& fetch, QList<ImageOffer> offers)
{
    // The list must not be empty. Each retry passes on a list shorter by one, so the fallback ends
    // after the last offer.
    const ImageOffer offer = offers.takeFirst();
    requestRemoteData(fetch, offer.format, [this, fetch, offer, rest = std::move(offers)](std::optional<QByteArray> data) mutable {
        if (fetch->cancelled) {
            endFetch(fetch);
            return;
        }
        const std::optional<QImage> image = !data ? std::nullopt
                                            : offer.isPNG ? RDPClipboardCodec::imageFromPNG(*data)
                                                          : RDPClipboardCodec::imageFromDIB(*data);
        const std::optional<QByteArray> png = image ? RDPClipboardCodec::pngData(*image) : std::nullopt;
        if (!png) {
            // xrdp lists CF_DIBV5 beside CF_DIB but refuses to send it: a refused or unreadable
            // format falls back to the next one the server offered.
            if (!rest.isEmpty())
                receiveImage(fetch, std::move(rest));
            else
                endFetch(fetch);
            return;
        }
        auto* mime = new QMimeData;
        // The encoded bytes serve programs that ask for image/png, and the image data those that
        // let Qt convert.
        mime->setData(pngFormat(), *png);
        mime->setImageData(*image);
        board_.setMimeData(mime);
        ignoredChangeCount_ = board_.changeCount();
        endFetch(fetch);
    });
}

void RDPClipboard::receiveFiles(const std::shared_ptr<Fetch>& fetch, uint32_t format)
{
    requestRemoteData(fetch, format, [this, fetch](std::optional<QByteArray> data) {
        if (!data || fetch->cancelled) {
            endFetch(fetch);
            return;
        }
        std::optional<QList<RDPFileEntry>> entries = RDPFileGroup::decode(*data, maxReceivedEntries);
        if (!entries) {
            showStatus(refusedListText(), 4);
            endFetch(fetch);
            return;
        }
        const std::optional<uint64_t> total = totalSize(*entries);
        // Judged on the sizes announced in the list, before a folder is made or a single byte
        // requested.
        if (!total || *total > maxReceived) {
            showStatus(tooLargeText(), 8);
            endFetch(fetch);
            return;
        }
        startReceive(fetch, std::move(*entries), *total);
    });
}

void RDPClipboard::startReceive(const std::shared_ptr<Fetch>& fetch, QList<RDPFileEntry> entries, uint64_t total)
{
    // Only the latest copy is kept: earlier ones go, even those still on the clipboard.
    removeReceiveFolder(receiveBase());
    const std::optional<QString> folder = newReceiveFolder();
    if (!folder) {
        endFetch(fetch);
        return;
    }
    auto receive = std::make_shared<Receive>();
    receive->fetch = fetch;
    receive->entries = std::move(entries);
    receive->total = total;
    receive->folder = *folder;
    const auto files = std::count_if(receive->entries.cbegin(), receive->entries.cend(),
                                     [](const RDPFileEntry& e) { return !e.isDirectory; });
    showStatus(tr("Réception de %1 fichier(s) depuis Windows…").arg(files));
    continueReceive(receive);
}

// Drives the transfer as a loop over entries that leaves whenever it must wait for a piece;
// receivedPiece calls it again. With an open file it requests the next piece or finishes the file,
// otherwise it opens the next entry. For a piece size P, a file of 2P + 1 bytes takes three
// requests, the last for one byte.
void RDPClipboard::continueReceive(const std::shared_ptr<Receive>& receive)
{
    // The trailing slash matters: without it a sibling folder whose name merely begins with this
    // one's would match the prefix.
    const QString prefix = QDir::cleanPath(receive->folder) + u'/';
    for (;;) {
        if (receive->fd >= 0) {
            const RDPFileEntry& entry = receive->entries[receive->index];
            // An empty file fails this test at once, so it is closed and finished without any
            // request.
            if (receive->written < entry.size) {
                if (receive->fetch->cancelled) {
                    receive->closeFile();
                    clearStatus();
                    endFetch(receive->fetch);
                    return;
                }
                const uint32_t length = uint32_t(std::min<uint64_t>(pieceSize, entry.size - receive->written));
                // The server knows a file by its position in the list it sent, so unusable entries
                // are passed over below but not removed.
                requestRemoteFile(uint32_t(receive->index), RDPLocalFiles::rangeRequest, receive->written, length,
                                  [this, receive](std::optional<QByteArray> piece) { receivedPiece(receive, std::move(piece)); });
                return;
            }
            // Closed before the time is set, as a later write would move the modification time
            // again.
            receive->closeFile();
            if (entry.modified)
                setModified(receive->path, *entry.modified);
            markDownloaded(receive->path);
            ++receive->index;
            continue;
        }
        if (receive->index >= receive->entries.size()) {
            placeReceived(receive);
            return;
        }
        if (receive->fetch->cancelled) {
            clearStatus();
            endFetch(receive->fetch);
            return;
        }
        const RDPFileEntry& entry = receive->entries[receive->index];
        const std::optional<QStringList> parts = RDPClipboardPaths::safeComponents(entry.path);
        const QString destination = parts ? receive->folder + u'/' + parts->join(u'/') : QString();
        // An entry whose path is rejected or would land outside the receive folder is skipped, and
        // the rest of the list goes on.
        if (!parts || !QDir::cleanPath(destination).startsWith(prefix)) {
            ++receive->index;
            continue;
        }
        if (entry.isDirectory) {
            makeFolderQuietly(destination);
            markDownloaded(destination);
            ++receive->index;
            continue;
        }
        // The list may name a file without listing its folder, so the parents are made here too.
        makeFolderQuietly(QFileInfo(destination).path());
        receive->fd = createPrivateFile(destination);
        receive->path = destination;
        receive->written = 0;
        // A file that cannot be created is passed over; fd stays negative, so the loop turns to
        // the next entry.
        if (receive->fd < 0)
            ++receive->index;
    }
}

void RDPClipboard::receivedPiece(const std::shared_ptr<Receive>& receive, std::optional<QByteArray> piece)
{
    const RDPFileEntry& entry = receive->entries[receive->index];
    // written has not changed since the request, so this gives the same length that was asked for.
    const uint64_t asked = std::min<uint64_t>(pieceSize, entry.size - receive->written);
    // A fetch cancelled while it waited (a new copy on either side, or the session ending)
    // leaves quietly, whatever the answer was.
    if (receive->fetch->cancelled) {
        receive->closeFile();
        clearStatus();
        endFetch(receive->fetch);
        return;
    }
    // An empty piece would make the same request repeat without end, and a longer one would run
    // past the announced size. A shorter one is accepted: the next request starts at the new
    // offset.
    if (!piece || piece->isEmpty() || uint64_t(piece->size()) > asked) {
        receive->closeFile();
        showStatus(tr("Réception interrompue : le serveur n'a pas envoyé « %1 ».").arg(entry.path), 6);
        endFetch(receive->fetch);
        return;
    }
    if (receive->received + uint64_t(piece->size()) > maxReceived) {
        receive->closeFile();
        removeReceiveFolder(receive->folder);
        showStatus(tooMuchDataText(), 8);
        endFetch(receive->fetch);
        return;
    }
    if (!writeAll(receive->fd, *piece)) {
        // A full disk leaves a truncated file: it is never offered as a finished copy.
        receive->closeFile();
        clearStatus();
        endFetch(receive->fetch);
        return;
    }
    receive->written += uint64_t(piece->size());
    receive->received += uint64_t(piece->size());
    // Guards the division when the total is zero. The percentage rounds down: 3 of 8 bytes shows
    // 37.
    if (receive->total != 0)
        showStatus(tr("Réception depuis Windows… %1 %").arg(receive->received * 100 / receive->total));
    continueReceive(receive);
}

void RDPClipboard::placeReceived(const std::shared_ptr<Receive>& receive)
{
    // Only top-level names go on the clipboard, each one once: "a/x.txt" and "a/y.txt" both give
    // "a", and pasting that folder brings its contents along.
    std::set<QString> firsts;
    for (const RDPFileEntry& e : receive->entries)
        if (const std::optional<QStringList> parts = RDPClipboardPaths::safeComponents(e.path))
            firsts.insert(parts->first());
    if (firsts.empty()) {
        clearStatus();
        endFetch(receive->fetch);
        return;
    }
    QList<QUrl> urls;
    // This format is the word "copy" followed by one encoded URL per line; file managers that read
    // it learn that the files are to be copied, not moved.
    QByteArray copied("copy");
    for (const QString& name : firsts) {
        const QString path = receive->folder + u'/' + name;
        markDownloaded(path);
        urls.append(QUrl::fromLocalFile(path));
        copied += '\n' + urls.last().toEncoded();
    }
    // continueReceive tests for the end of the list before it tests for cancellation, so a
    // transfer cancelled at its last entry is caught here, before it replaces the clipboard.
    if (receive->fetch->cancelled) {
        clearStatus();
        endFetch(receive->fetch);
        return;
    }
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    mime->setData(gnomeCopiedFilesFormat(), copied);
    board_.setMimeData(mime);
    ignoredChangeCount_ = board_.changeCount();
    showStatus(tr("%1 élément(s) de Windows prêt(s) à coller dans le gestionnaire de fichiers.").arg(urls.size()), 4);
    endFetch(receive->fetch);
}

// --- Status ---

void RDPClipboard::markDownloaded(const QString& path) const
{
    Quarantine::mark(path, origin_);
}

void RDPClipboard::showStatus(const QString& text, int clearAfterSeconds)
{
    const quint64 serial = ++statusSerial_;
    status_ = text;
    if (onStatus)
        onStatus(status_);
    // With zero or less, the text stays until another one or clearStatus replaces it, as the
    // progress messages do.
    if (clearAfterSeconds > 0)
        QTimer::singleShot(clearAfterSeconds * timing_.statusSecondMs, this, [this, serial] {
            // Only the text this timer belongs to: a later one has its own time to show.
            if (serial == statusSerial_)
                clearStatus();
        });
}

void RDPClipboard::clearStatus()
{
    // Raising the number here as well makes timers still pending for earlier texts ineffective.
    ++statusSerial_;
    status_.reset();
    if (onStatus)
        onStatus(std::nullopt);
}

} // namespace kol
