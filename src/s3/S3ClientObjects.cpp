// The S3 client's changes to the server: deletion, rename, folders and buckets, empty files, and
// the transfers of whole files (download, single and multipart upload).

#include "s3/S3Client.h"

#include "platform/Cancelled.h"
#include "platform/Quarantine.h"
#include "s3/S3Path.h"
#include "s3/S3Transport.h"
#include "s3/S3XML.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QTemporaryFile>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace kol {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("S3Client", text);
}

// Status 8 is SFTP's "operation unsupported". It is thrown here when a path names no bucket, or
// names a bucket where an object is needed.
SFTPError unsupported(const QString& path)
{
    return SFTPError::status(8, {}, path);
}

// bucket and key both present, else code 8 about `path`.
std::pair<QString, QString> objectOf(const QString& path)
{
    // A bucket alone is refused as well, so callers can send an object request without ending up
    // addressing the bucket itself.
    const S3Path parts(path);
    if (!parts.bucket || parts.key.isEmpty())
        throw unsupported(path);
    return {*parts.bucket, parts.key};
}

// A key of nullopt makes the request about the bucket itself. Query, body, headers, sink and
// progress keep their defaults until the caller sets them.
S3Client::Spec spec(const QByteArray& method, const QString& bucket, const std::optional<QString>& key)
{
    S3Client::Spec result;
    result.method = method;
    result.bucket = bucket;
    result.key = key;
    return result;
}

// A failure a server reports inside a success reply.
void throwDocumentError(const QByteArray& body, const QString& path)
{
    // A body that does not parse as an error document counts as success and returns normally. The
    // server's code stands in when its message is empty.
    if (const auto document = S3XML::parseError(body))
        throw SFTPError::status(4, document->message.isEmpty() ? document->code : document->message, path);
}

QString contentType(const QString& file)
{
    // MatchExtension decides from the file name alone, so the content is not read. An unknown
    // extension gives the default type, which ends up as application/octet-stream.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault() || type.name().isEmpty())
        return QStringLiteral("application/octet-stream");
    return type.name();
}

// The progress of the parts in flight as one progress of the whole file; a part sent again
// starts its count afresh. A download learns the total from its first reply.
class PartProgress {
public:
    // An upload knows its total and passes it here. A download passes nullopt and lets update()
    // fill it in.
    PartProgress(std::optional<uint64_t> total, ProgressHandler report) : total_(total), report_(std::move(report)) {}

    // Called from several worker threads at once. Each part number owns one entry in the map, and
    // the sum over the entries is the figure for the file.
    void update(int part, uint64_t sent, std::optional<uint64_t> total = std::nullopt)
    {
        uint64_t sum = 0;
        std::optional<uint64_t> whole;
        {
            std::lock_guard guard(lock_);
            if (total)
                total_ = total;
            // The count is assigned, not added, because callers pass the running total of the
            // part. With parts at 5 and 3 the sum is 8; if the second starts over at 0, the sum
            // drops to 5.
            sent_[part] = sent;
            for (const auto& [number, count] : sent_)
                sum += count;
            whole = total_;
        }
        // The handler runs after the lock is released, so a slow one does not hold up the other
        // parts' counting. It can therefore be entered by several threads at the same time. The
        // sum is capped so that it never exceeds a known total.
        if (report_)
            report_(whole ? std::min(sum, *whole) : sum, whole);
    }

private:
    std::mutex lock_;
    std::map<int, uint64_t> sent_;
    std::optional<uint64_t> total_;
    ProgressHandler report_;
};

// The temporary file a download fills, beside its destination; removed unless put in place.
class DownloadPart {
public:
    // Being in the destination's own directory keeps the final rename() within one file system,
    // where it can replace the target atomically. QTemporaryFile fills in the XXXXXX with a unique
    // name.
    explicit DownloadPart(const QString& destination)
        : destination_(destination),
          file_(QFileInfo(destination).absoluteDir().filePath(QStringLiteral(".kol-XXXXXX.part")))
    {
        // open() is what creates the file, so an unwritable directory is reported here, before any
        // request is sent. The error names the destination, which the user knows, and not the
        // temporary name.
        if (!file_.open())
            throw FileError(EACCES, destination);
    }

    // Written with pwrite() only: QFile's own buffer is never used.
    int fd() const { return file_.handle(); }

    // rename() replaces the destination in one step; a failure leaves it untouched.
    void commit()
    {
        const QByteArray from = QFile::encodeName(file_.fileName());
        // A QTemporaryFile is created readable by its owner only, so the mode is widened to 0644.
        // This comes before the rename, so the destination never appears with the narrower mode.
        if (!file_.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                  | QFileDevice::ReadOther)
            || ::rename(from.constData(), QFile::encodeName(destination_).constData()) != 0)
            throw FileError(errno ? errno : EIO, destination_);
        // Reached only once the rename has succeeded. On any earlier throw auto-removal is still
        // on, and the destructor deletes the part file.
        file_.setAutoRemove(false);
    }

private:
    QString destination_;
    QTemporaryFile file_;
};

SFTPError objectChanged(const QString& path)
{
    return SFTPError::status(4, tr("l'objet a été modifié sur le serveur pendant le téléchargement"), path);
}

// The ranges [from, size) of an object, `rangesInFlight` GETs at once, each written at its offset
// of the part file. Every range must come whole, from the object the first reply came from (same
// size, same ETag); the first failure stops the others and is rethrown once all have ended.
void downloadRanges(S3Client& client, const S3Client::Spec& get, const S3Reply& first, uint64_t from, uint64_t size,
                    PartProgress& progress, const QString& path, std::stop_token stop)
{
    const QByteArray etag = first.header("ETag");
    // The floor of 1 keeps a rangeSize of 0 from causing a division by zero in the next line.
    const uint64_t step = std::max<uint64_t>(client.rangeSize, 1);
    // Rounds up so that a shorter last range is counted. With from = 10, size = 25 and step = 10
    // this gives 24 / 10 = 2 ranges: bytes 10 to 19 and 20 to 24.
    const uint64_t count = (size - from + step - 1) / step;
    std::atomic<uint64_t> next = 0;
    std::mutex mutex;
    std::exception_ptr failure;
    // A stop source of its own lets one failed range stop its siblings, which the caller's token
    // could not do. The callback forwards the caller's cancel to it.
    std::stop_source rangesStop;
    std::stop_callback forward(stop, [&rangesStop] { rangesStop.request_stop(); });

    const auto work = [&] {
        for (;;) {
            // The atomic increment hands each index to exactly one worker, so no two threads write
            // the same bytes of the part file.
            const uint64_t index = next++;
            if (index >= count || rangesStop.stop_requested())
                return;
            const uint64_t offset = from + index * step;
            const qint64 length = qint64(std::min(step, size - offset));
            // Each range works on its own copy of the request, since offset, length, headers and
            // progress differ from one to the next.
            S3Client::Spec range = get;
            range.download->offset = qint64(offset);
            range.download->rangeLength = length;
            // If-Match asks the server to serve the range only while the object still has the
            // first reply's ETag. Without an ETag, the total size is the only sign of a change.
            if (!etag.isEmpty())
                range.headers.append({QStringLiteral("if-match"), QString::fromLatin1(etag)});
            // Numbers start at 1 because download() counts its first reply as part 0; sharing a
            // number would overwrite that count.
            const int part = int(index) + 1;
            range.progress = [&progress, part](uint64_t done, std::optional<uint64_t> total) {
                progress.update(part, done, total);
            };
            try {
                const S3Reply reply = client.execute(range, path, rangesStop.get_token());
                const auto got = S3ContentRange::parse(reply.header("Content-Range"));
                // A 416 here means the object shrank; another ETag or size, that it was replaced.
                if (reply.status != 206 || !got || uint64_t(got->total) != size
                    || (!etag.isEmpty() && reply.header("ETag") != etag))
                    throw objectChanged(path);
                if (reply.written != length)
                    throw SFTPError::protocolError(tr("réponse du serveur S3 incomplète"));
            } catch (...) {
                // Only the first exception is kept. Ranges that then fail because of the stop
                // requested below find `failure` already set and do not hide the real cause.
                std::lock_guard guard(mutex);
                if (!failure)
                    failure = std::current_exception();
                rangesStop.request_stop();
                return;
            }
        }
    };
    std::vector<std::thread> threads;
    // No more threads than ranges are started. Each one loops over indexes until none are left, so
    // a large object does not need a thread per range.
    for (uint64_t i = 0; i < std::min<uint64_t>(count, S3Client::rangesInFlight); ++i)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
    // A worker that sees the stop between two ranges returns without recording a failure. This
    // check catches that case; otherwise a cancelled download with missing ranges would look
    // finished and be committed.
    Cancelled::check(stop);
}

} // namespace

// --- Deletion ----------------------------------------------------------------------------------

void S3Client::removeFile(const QString& path, std::stop_token stop)
{
    const auto [bucket, key] = objectOf(path);
    execute(spec("DELETE", bucket, key), path, stop);
}

// With a key `a/b` the DELETE goes to the marker `a/b/`; with a bucket alone it goes to the bucket
// itself.
void S3Client::removeDirectory(const QString& path, std::stop_token stop)
{
    const S3Path parts(path);
    if (!parts.bucket)
        throw unsupported(path);
    // A folder is only its marker; the objects below it are not looked at.
    execute(spec("DELETE", *parts.bucket, parts.key.isEmpty() ? std::nullopt : std::optional(parts.key + u'/')), path,
            stop);
}

// Both callers send batches of up to 1000 keys, which is S3's limit for one delete request. A new
// caller has to split its list the same way.
void S3Client::deleteKeys(const QList<QString>& keys, const QString& bucket, const QString& path,
                          std::stop_token stop)
{
    Spec request = spec("POST", bucket, std::nullopt);
    request.query = {{QStringLiteral("delete"), QString()}};
    request.body = S3XML::deleteRequest(keys);
    // The digest is taken over the exact bytes to be sent, so the body must be set first and not
    // be altered afterwards. Content-MD5 carries the raw digest in base64, not in hexadecimal.
    request.headers = {
        {QStringLiteral("content-md5"),
         QString::fromLatin1(QCryptographicHash::hash(*request.body, QCryptographicHash::Md5).toBase64())},
        {QStringLiteral("content-type"), QStringLiteral("application/xml")},
    };
    // The server can answer with success and still list keys it could not delete. Only the first
    // of them is reported; the other keys of the batch may already be gone.
    const QList<S3XML::DeleteFailure> failures = S3XML::parseDeleteFailures(execute(request, path, stop).body);
    if (!failures.isEmpty()) {
        const S3XML::DeleteFailure& first = failures.first();
        throw SFTPError::status(4, first.key + QStringLiteral(" : ") + (first.message.isEmpty() ? first.code : first.message),
                                path);
    }
}

void S3Client::deleteTree(const QString& path, std::stop_token stop)
{
    const S3Path parts(path);
    if (!parts.bucket)
        throw unsupported(path);
    // The trailing slash keeps neighbours out: deleting `a` lists `a/` and so does not touch `ab`.
    // For a bucket the prefix is empty and every object matches.
    const QString prefix = parts.key.isEmpty() ? QString() : parts.key + u'/';
    ListPaging paging;
    std::optional<QString> token;
    do {
        const S3XML::ListPage page = listPage(*parts.bucket, prefix, token, false, 1000, path, stop);
        // An empty page sends no delete request, but paging still decides whether another page
        // follows.
        if (!page.objects.isEmpty()) {
            QList<QString> keys;
            for (const S3XML::Object& object : page.objects)
                keys.append(object.key);
            deleteKeys(keys, *parts.bucket, path, stop);
        }
        token = paging.next(page, path);
    } while (token);
    // S3 refuses to delete a bucket that still holds objects, so this comes after the loop. A
    // folder needs no such step: its marker `key/` starts with the prefix and goes with the rest.
    if (parts.key.isEmpty())
        removeDirectory(path, stop);
}

// --- Rename ------------------------------------------------------------------------------------

void S3Client::copyObject(const QString& sourceBucket, const QString& sourceKey, const QString& bucket,
                          const QString& key, const QString& path, std::stop_token stop)
{
    Spec copy = spec("PUT", bucket, key);
    // The body is empty because the server takes the data from the source named in the header; no
    // object bytes pass through this computer.
    copy.body = QByteArray();
    copy.headers = {{QStringLiteral("x-amz-copy-source"), u'/' + S3Signer::encode(sourceBucket, false) + u'/'
                                                               + S3Signer::encode(sourceKey, true)}};
    // S3 can begin a copy reply with status 200 and report the failure in the body. Without this
    // check rename() would delete a source that was never copied.
    throwDocumentError(execute(copy, path, stop).body, path);
}

void S3Client::rename(const QString& from, const QString& to, std::stop_token stop)
{
    const S3Path source(from);
    const S3Path target(to);
    if (!source.bucket || source.key.isEmpty() || !target.bucket || target.key.isEmpty())
        throw SFTPError::status(8, tr("un bucket ne se renomme pas"), from);

    bool folder = false;
    try {
        folder = stat(from, true, stop).isDirectory();
    } catch (const Cancelled&) {
        // Caught separately because the general handler below swallows exceptions, and a cancel
        // would then go on to copy and delete.
        throw;
    } catch (const std::exception&) {
        // Renamed as one object: its own copy reports what is wrong.
    }
    if (!folder) {
        // The copy comes first and throws on failure, so the source is deleted only once the
        // target exists.
        copyObject(*source.bucket, source.key, *target.bucket, target.key, from, stop);
        removeFile(from, stop);
        return;
    }

    const QString sourcePrefix = source.key + u'/';
    const QString targetPrefix = target.key + u'/';
    // Sources are collected here and deleted only after every page has been copied. A failure or
    // cancel during the copying leaves the source folder complete, with some copies already at the
    // target.
    QList<QString> copied;
    ListPaging paging;
    std::optional<QString> token;
    do {
        const S3XML::ListPage page = listPage(*source.bucket, sourcePrefix, token, false, 1000, from, stop);
        for (const S3XML::Object& object : page.objects) {
            // The new key is built by cutting off the prefix's length, which makes sense only for
            // keys that start with it.
            if (!object.key.startsWith(sourcePrefix))
                continue;
            // Renaming `a` to `b` turns `a/x/y` into `b/x/y`. The folder marker `a/` has nothing
            // after the prefix and becomes `b/`.
            copyObject(*source.bucket, object.key, *target.bucket, targetPrefix + object.key.mid(sourcePrefix.size()),
                       from, stop);
            copied.append(object.key);
        }
        token = paging.next(page, from);
    } while (token);
    // Deletes in slices of 1000 keys: 2500 copied objects give requests for 1000, 1000 and 500.
    for (qsizetype first = 0; first < copied.size(); first += 1000)
        deleteKeys(copied.mid(first, 1000), *source.bucket, from, stop);
}

void S3Client::renameReplacing(const QString& from, const QString& to, std::stop_token stop)
{
    // A copy replaces what is at the target.
    rename(from, to, stop);
}

// --- Folders, buckets, permissions, empty files ------------------------------------------------

void S3Client::makeDirectory(const QString& path, uint32_t, std::stop_token stop)
{
    const S3Path parts(path);
    if (!parts.bucket)
        throw unsupported(path);
    if (!parts.key.isEmpty()) {
        // A folder is represented by an empty object whose key ends in a slash, the same key that
        // removeDirectory() deletes. The mode argument is ignored.
        Spec marker = spec("PUT", *parts.bucket, parts.key + u'/');
        marker.body = QByteArray();
        execute(marker, path, stop);
        return;
    }
    Spec bucket = spec("PUT", *parts.bucket, std::nullopt);
    bucket.body = S3XML::createBucketRequest(configuration_.region);
    // createBucketRequest() may yield no document for the region; the request then goes out with
    // neither body nor content type.
    if (bucket.body)
        bucket.headers = {{QStringLiteral("content-type"), QStringLiteral("application/xml")}};
    execute(bucket, path, stop);
}

void S3Client::setPermissions(const QString& path, uint32_t, std::stop_token)
{
    throw SFTPError::status(8, tr("S3 n'a pas de droits Unix"), path);
}

void S3Client::createFile(const QString& path, uint32_t, std::stop_token stop)
{
    const auto [bucket, key] = objectOf(path);
    try {
        // Here success is the failing case: if stat() finds something, control passes the handler
        // and reaches the "existe déjà" error at the end. The check is needed because a PUT
        // replaces an existing object.
        stat(path, true, stop);
    } catch (const SFTPError& error) {
        // Only a missing object may be created: any other failure (refused, unreachable,
        // throttled) would let an existing object be replaced by nothing.
        if (!error.isStatus(2))
            throw;
        Spec empty = spec("PUT", bucket, key);
        empty.body = QByteArray();
        execute(empty, path, stop);
        return;
    }
    throw SFTPError::status(4, tr("existe déjà"), path);
}

// --- Transfers ---------------------------------------------------------------------------------

void S3Client::download(const QString& remote, const QString& local, const ProgressHandler& progress,
                        std::stop_token stop)
{
    const auto [bucket, key] = objectOf(remote);
    // Every byte goes to a file beside the destination, which takes the destination's place only
    // once the whole object has come: a failed download leaves whatever was there untouched.
    DownloadPart part(local);
    PartProgress counted(std::nullopt, progress);
    Spec get = spec("GET", bucket, key);
    // The first request asks for one range from offset 0, at least one byte long, and its data
    // goes straight into the part file's descriptor.
    get.download = S3DownloadSink{part.fd(), 0, qint64(std::max<uint64_t>(rangeSize, 1)), local};
    get.progress = [&counted](uint64_t done, std::optional<uint64_t> total) { counted.update(0, done, total); };

    // The first range tells the object's size, and brings a small object whole.
    S3Reply first = execute(get, remote, stop);
    uint64_t size = 0;
    // S3 answers 416 to any range of an empty object, so the request is repeated without a range
    // length and the size is taken from what arrives.
    if (first.status == 416) {
        // An empty object has no first byte to ask for.
        Spec whole = get;
        whole.download->rangeLength.reset();
        first = execute(whole, remote, stop);
        size = uint64_t(first.written);
    } else if (first.status == 206) {
        // The transport has checked that the range starts at 0 and came whole.
        const auto range = S3ContentRange::parse(first.header("Content-Range"));
        if (!range)
            throw SFTPError::protocolError(tr("réponse du serveur S3 incomplète"));
        // Content-Range gives the full size while `written` is what this reply brought. With a
        // rangeSize of 8 MiB, a 20 MiB object leaves 12 MiB for downloadRanges(), fetched as 8 and
        // 4.
        size = uint64_t(range->total);
        if (size > uint64_t(first.written))
            downloadRanges(*this, get, first, uint64_t(first.written), size, counted, remote, stop);
    } else {
        // A server without ranges sends the whole object.
        size = uint64_t(first.written);
    }
    // Nothing that can still fail the transfer may come after this point, since the old
    // destination is now replaced. The quarantine mark follows because it is set on the final
    // path.
    part.commit();
    Quarantine::mark(local);
    // Closes the progress at 100 %, including when no reply announced a total.
    if (progress)
        progress(size, size);
}

void S3Client::upload(const QString& local, const QString& remote, const ProgressHandler& progress,
                      std::stop_token stop)
{
    const auto [bucket, key] = objectOf(remote);
    const QFileInfo info(local);
    if (!info.exists())
        throw FileError(ENOENT, local);
    const uint64_t size = uint64_t(std::max<qint64>(info.size(), 0));
    const QString type = contentType(local);
    // A file exactly at the threshold already goes in parts. Below it, a single PUT sends the file
    // from disk.
    if (size >= multipartThreshold) {
        multipartUpload(local, size, bucket, key, type, remote, progress, stop);
        return;
    }
    Spec put = spec("PUT", bucket, key);
    // The signature covers the SHA-256 of the body, so the file is read through once for the hash
    // before it is sent.
    put.payloadHash = S3Signer::sha256Hex(local);
    put.file = local;
    put.headers = {{QStringLiteral("content-type"), type}};
    if (progress)
        put.progress = [progress, size](uint64_t done, std::optional<uint64_t>) { progress(done, size); };
    execute(put, remote, stop);
    if (progress)
        progress(size, size);
}

uint64_t S3Client::partSize(uint64_t size, uint64_t minimum)
{
    constexpr uint64_t mebibyte = 1024 * 1024;
    // Aims at 9000 parts at most, below S3's limit of 10,000, rounding up so the remainder does
    // not add a part.
    uint64_t quotient = size / 9000 + (size % 9000 ? 1 : 0);
    // Rounds up to a whole mebibyte. For 100 GiB the quotient is 11,930,465 bytes, which becomes
    // 12 MiB and gives 8534 parts. For 1 GiB it is 1 MiB, and a larger `minimum` then wins.
    quotient = (quotient + mebibyte - 1) / mebibyte * mebibyte;
    return std::max(quotient, minimum);
}

void S3Client::abortUpload(const QString& bucket, const QString& key, const QString& uploadId, const QString& path)
{
    Spec abort = spec("DELETE", bucket, key);
    // The uploadId makes this DELETE drop the unfinished upload and its parts; without it, the
    // object stored under the key would be deleted.
    abort.query = {{QStringLiteral("uploadId"), uploadId}};
    try {
        // A stop token and a transport of its own: the caller's cancel or close() must not keep
        // the server from dropping the parts it already stored.
        run(*cleanupTransport_, abort, path, std::stop_token());
    } catch (const std::exception&) {
        // The error that caused the abandonment is the one the user hears about.
    }
}

void S3Client::multipartUpload(const QString& local, uint64_t size, const QString& bucket, const QString& key,
                               const QString& contentType, const QString& path, const ProgressHandler& progress,
                               std::stop_token stop)
{
    Spec open = spec("POST", bucket, key);
    open.query = {{QStringLiteral("uploads"), QString()}};
    open.headers = {{QStringLiteral("content-type"), contentType}};
    const std::optional<QString> uploadId = S3XML::parseUploadID(execute(open, path, stop).body);
    if (!uploadId)
        throw SFTPError::status(4, tr("réponse S3 inattendue à l'ouverture de l'envoi"), path);

    // From here on, every failure abandons the upload on the server first.
    std::exception_ptr failure;
    // Parts finish in any order, but S3 wants them listed by ascending number when the upload is
    // completed. The ordered map takes care of that.
    std::map<int, QString> etags;
    PartProgress parts(size, progress);
    QFile file(local);
    if (!file.open(QIODevice::ReadOnly)) {
        abortUpload(bucket, key, *uploadId, path);
        throw FileError(file.error() == QFileDevice::OpenError ? EACCES : EIO, local);
    }

    // What a worker hands back: either the part's ETag or the exception that ended it. `finished`
    // is shared and guarded by `mutex`, while `workers`, `etags` and `failure` are touched by the
    // calling thread only.
    struct Finished {
        int number = 0;
        QString etag;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Finished> finished;
    std::map<int, std::thread> workers;  // the parts not yet collected
    std::stop_source partsStop;
    std::stop_callback forward(stop, [&partsStop] { partsStop.request_stop(); });

    const uint64_t partBytes = partSize(size, minimumPartSize);
    uint64_t offset = 0;
    int nextPart = 1;
    int inFlight = 0;
    // Each round tops up the running parts, then waits for at least one to end. It stops when the
    // file is read and every part collected, or at the first failure.
    while (!failure && (offset < size || inFlight > 0)) {
        // Each running part holds its bytes in memory, so partsInFlight also bounds memory to
        // about that many times partBytes.
        while (!failure && inFlight < partsInFlight && offset < size) {
            const qint64 want = qint64(std::min(partBytes, size - offset));
            QByteArray bytes(want, Qt::Uninitialized);
            const qint64 got = file.read(bytes.data(), want);
            if (got < 0) {
                failure = std::make_exception_ptr(FileError(EIO, local));
                break;
            }
            // End of file before `size` bytes means the file has shrunk since it was measured.
            // Without this exit, `offset` would stop advancing and the loop would not end.
            if (got == 0) {
                failure = std::make_exception_ptr(SFTPError::status(4, tr("le fichier a changé pendant l'envoi"), path));
                break;
            }
            bytes.truncate(got);
            offset += uint64_t(got);
            const int number = nextPart++;
            ++inFlight;
            Spec put = spec("PUT", bucket, key);
            put.query = {{QStringLiteral("partNumber"), QString::number(number)}, {QStringLiteral("uploadId"), *uploadId}};
            put.body = std::move(bytes);
            put.progress = [&parts, number](uint64_t sent, std::optional<uint64_t>) { parts.update(number, sent); };
            // The request is moved into the thread, but path, stop source, progress, mutex and
            // queue are captured by reference. Every worker must therefore be joined before this
            // function returns or throws.
            workers[number] = std::thread([this, put = std::move(put), number, &path, &partsStop, &parts, &mutex, &changed,
                                  &finished] {
                Finished result{number, {}, nullptr};
                try {
                    const S3Reply reply = execute(put, path, partsStop.get_token());
                    parts.update(number, uint64_t(put.body->size()));
                    result.etag = QString::fromUtf8(reply.header("ETag"));
                } catch (...) {
                    result.error = std::current_exception();
                }
                std::lock_guard guard(mutex);
                finished.push_back(std::move(result));
                changed.notify_all();
            });
        }
        if (failure || inFlight == 0)
            break;
        std::unique_lock guard(mutex);
        // The predicate covers a part that finished before the wait began, as well as spurious
        // wake-ups.
        changed.wait(guard, [&] { return !finished.empty(); });
        while (!finished.empty()) {
            Finished done = std::move(finished.front());
            finished.pop_front();
            --inFlight;
            // Joining with the mutex held cannot deadlock: the result was queued under that mutex,
            // and holding it now means the worker has released it and has only to return.
            workers.at(done.number).join();
            workers.erase(done.number);
            if (done.error && !failure)
                failure = done.error;
            else if (!done.error)
                etags[done.number] = done.etag;
        }
    }
    // The stop comes before the joins so that the remaining transfers end early. The joins are
    // required because destroying a joinable std::thread terminates the program.
    if (failure)
        partsStop.request_stop();
    for (auto& [number, worker] : workers)
        worker.join();
    file.close();
    if (failure) {
        // Sent only after all workers have ended, so no part of this upload is still being stored
        // when the server is told to drop it.
        abortUpload(bucket, key, *uploadId, path);
        std::rethrow_exception(failure);
    }

    QList<S3XML::Part> list;
    for (const auto& [number, etag] : etags) {
        // Completing the upload requires the ETag of each part, so one missing value abandons the
        // whole upload.
        if (etag.isEmpty()) {
            abortUpload(bucket, key, *uploadId, path);
            throw SFTPError::status(4, tr("le serveur n'a pas renvoyé l'empreinte d'une partie"), path);
        }
        list.append({number, etag});
    }
    Spec complete = spec("POST", bucket, key);
    complete.query = {{QStringLiteral("uploadId"), *uploadId}};
    complete.headers = {{QStringLiteral("content-type"), QStringLiteral("application/xml")}};
    complete.body = S3XML::completeRequest(list);
    try {
        // As with a copy, S3 can answer 200 and put the failure in the body. That, an HTTP error
        // and a cancel all lead to the same abandonment below.
        throwDocumentError(execute(complete, path, stop).body, path);
    } catch (...) {
        abortUpload(bucket, key, *uploadId, path);
        throw;
    }
    if (progress)
        progress(size, size);
}

} // namespace kol
