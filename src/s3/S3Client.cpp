/*
 * Presents S3 as a file system: S3Path splits a path into bucket and key, a Spec describes one
 * request, and execute() hands it to run(), which signs and sends it until it succeeds or fails
 * for good. Regions learnt from replies are kept in regions_ under lock_, so later requests for
 * that bucket start from them. Folder listings go page by page through listPage(), with ListPaging
 * deciding whether another page follows, and stat() uses a one-entry listing to recognise folders
 * that exist only as key prefixes. Clients come from connect(), which tries the start location
 * before handing one out.
 */
#include "s3/S3Client.h"

#include "files/SFTPPath.h"
#include "model/S3Options.h"
#include "platform/Cancelled.h"
#include "s3/S3Path.h"
#include "s3/S3Transport.h"
#include "s3/S3XML.h"

#include <condition_variable>

namespace kol {
namespace {

// POSIX modes in octal: 040000 marks a directory and 0100000 a regular file, above the permissions
// 0755 and 0644. S3 stores no such modes, so these fixed ones are reported.
constexpr uint32_t folderMode = 040755;
constexpr uint32_t fileMode = 0100644;

QString tr(const char* text)
{
    return QCoreApplication::translate("S3Client", text);
}

SFTPAttributes folderAttributes()
{
    SFTPAttributes attributes;
    attributes.permissions = folderMode;
    return attributes;
}

// A missing date stays missing instead of turning into 1970. The division is done in double, so
// 1500 ms reaches clampingSeconds() as 1.5.
std::optional<uint32_t> seconds(const std::optional<QDateTime>& date)
{
    if (!date)
        return std::nullopt;
    return clampingSeconds(double(date->toMSecsSinceEpoch()) / 1000.0);
}

// "+1234" or "1234"; nothing else.
std::optional<uint64_t> decimalLength(const QByteArray& text)
{
    QByteArray digits = text.startsWith('+') ? text.mid(1) : text;
    if (digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    // Digits alone can still overflow: 18446744073709551616, one past the 64-bit maximum, leaves
    // ok false and gives no length.
    return ok ? std::optional<uint64_t>(value) : std::nullopt;
}

bool retryable(S3URLError code)
{
    switch (code) {
    case S3URLError::timedOut:
    case S3URLError::networkConnectionLost:
    case S3URLError::notConnectedToInternet:
    case S3URLError::dnsLookupFailed:
    case S3URLError::cannotConnectToHost:
        return true;
    default:
        return false;
    }
}

void realSleep(std::chrono::milliseconds delay, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock guard(mutex);
    // Nothing notifies woken and the predicate stays false, so the wait ends only when the delay
    // has passed or stop is triggered; check() then turns a stop into Cancelled.
    woken.wait_for(guard, stop, delay, [] { return false; });
    Cancelled::check(stop);
}

bool usableName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QChar(0));
}

SFTPEntry entry(const QString& name, SFTPAttributes attributes)
{
    return SFTPEntry{name, name, std::move(attributes), false};
}

} // namespace

// --- Construction and the pipeline -------------------------------------------------------------

S3Client::S3Client(Configuration configuration)
    : configuration_(std::move(configuration)),
      transport_(std::make_unique<S3Transport>(configuration_.certificateHandler, configuration_.timeouts)),
      cleanupTransport_(std::make_unique<S3Transport>(configuration_.certificateHandler, configuration_.timeouts))
{
}

// Defined here because the header only forward-declares S3Transport, and unique_ptr needs the
// complete type to delete it.
S3Client::~S3Client() = default;

std::unique_ptr<S3Client> S3Client::connect(Configuration configuration, std::stop_token stop)
{
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<S3Client> client(new S3Client(std::move(configuration)));
    const S3Path start(client->configuration_.startPath);
    Spec check;
    // Only the bucket is tried: a start path of "/bucket/prefix" sends a HEAD for "bucket", and
    // the prefix itself is not looked up.
    check.method = start.bucket ? "HEAD" : "GET";
    check.bucket = start.bucket;
    try {
        client->execute(check, std::nullopt, stop);
    } catch (const SFTPError& error) {
        if (error.isStatus(3) && start.bucket)
            return client;
        client->close();
        throw;
    } catch (...) {
        client->close();
        throw;
    }
    return client;
}

QString S3Client::region(const std::optional<QString>& bucket) const
{
    if (!bucket)
        return configuration_.region;
    // Another thread's run() may be inserting a learnt region; the value is copied out before the
    // lock is released.
    std::lock_guard guard(lock_);
    return regions_.value(*bucket, configuration_.region);
}

std::optional<QString> S3Client::regionHint(const S3Reply& reply)
{
    // A HEAD reply carries no body, so there the header is the only place a region can come from.
    const QByteArray header = reply.header("x-amz-bucket-region").trimmed();
    if (!header.isEmpty())
        return QString::fromUtf8(header);
    if (const auto document = S3XML::parseError(reply.body); document && document->region && !document->region->isEmpty())
        return document->region;
    return std::nullopt;
}

S3HttpRequest S3Client::build(const Spec& spec, const QString& region) const
{
    const S3Target target = configuration_.endpoint.target(spec.bucket, spec.key, region, spec.query);
    S3HttpRequest request{spec.method, target.url, {{"User-Agent", "Kolvenmark"}}};
    for (const auto& [name, value] : spec.headers)
        request.headers.append({name.toUtf8(), value.toUtf8()});
    // Both ends of an HTTP range are inclusive, hence the -1: offset 8388608 with length 8388608
    // asks for bytes=8388608-16777215.
    if (spec.download && spec.download->rangeLength)
        request.headers.append({"Range", "bytes=" + QByteArray::number(spec.download->offset) + '-'
                                             + QByteArray::number(spec.download->offset + *spec.download->rangeLength - 1)});
    // The signer gets the same encoded path, query and host as the request, because the server
    // recomputes the signature from what it receives. User-Agent and Range are not in
    // spec.headers, so they travel unsigned.
    S3Signer::Request signing{QString::fromLatin1(spec.method), target.encodedPath, target.query, target.hostHeader,
                              spec.headers, spec.payloadHash, spec.body};
    const S3Signer::Signed signature =
        S3Signer::sign(signing, region, configuration_.credentials, QDateTime::currentDateTimeUtc());
    for (const auto& [name, value] : signature.headers)
        request.headers.append({name.toUtf8(), value.toUtf8()});
    return request;
}

void S3Client::wait(int attempt, std::stop_token stop) const
{
    const std::chrono::milliseconds delay(400 << attempt);  // 0.8 s, 1.6 s, 3.2 s
    if (configuration_.sleeper)
        configuration_.sleeper(delay, stop);
    else
        realSleep(delay, stop);
    // A configured sleeper may return early on a stop without throwing; this check keeps run()
    // from sending again.
    Cancelled::check(stop);
}

S3Reply S3Client::execute(const Spec& spec, const std::optional<QString>& path, std::stop_token stop)
{
    return run(*transport_, spec, path, stop);
}

S3Reply S3Client::run(S3Transport& transport, const Spec& spec, const std::optional<QString>& path,
                      std::stop_token stop)
{
    // Network failures and 5xx replies share this count. With maximumRetries at 3 a request goes
    // out at most four times, plus once more for the region correction, which neither waits nor
    // counts.
    int attempts = 0;
    bool corrected = false;
    for (;;) {
        Cancelled::check(stop);
        const QString signingRegion = region(spec.bucket);
        // Built anew on each turn, since the signature carries the current time and the region may
        // just have been corrected.
        const S3HttpRequest request = build(spec, signingRegion);
        S3Reply reply;
        try {
            if (spec.download)
                reply = transport.download(request, *spec.download, spec.progress, stop);
            else if (spec.body || spec.file)
                reply = transport.upload(request, spec.body, spec.file, spec.progress, stop);
            else
                reply = transport.data(request, S3Transport::dataLimit, stop);
        } catch (const S3NetworkError& failure) {
            // Becomes Cancelled only when this caller asked to stop; a request cancelled for
            // another reason is reported as a connection error.
            if (failure.code() == S3URLError::cancelled && stop.stop_requested())
                throw Cancelled();
            if (retryable(failure.code()) && attempts < maximumRetries) {
                wait(++attempts, stop);
                continue;
            }
            throw error(failure.code(), failure.message(), configuration_.endpoint);
        }
        if (reply.status >= 200 && reply.status <= 299)
            return reply;
        // 416 says the range starts past the end, as with bytes=0-… on an empty object, so the
        // caller gets the reply to judge instead of an exception.
        if (reply.status == 416 && spec.download && spec.download->rangeLength)
            return reply;
        // Example: signed for us-east-1, the reply names eu-west-3; that is stored, and the next
        // turn's region() returns it. A hint equal to the region already used is no correction, so
        // the reply is handled as an ordinary failure. The flag keeps a server that names a
        // different region each time from looping forever.
        if (!corrected && spec.bucket) {
            const std::optional<QString> hint = regionHint(reply);
            if (hint && *hint != signingRegion && S3Options::isValidRegion(*hint)) {
                {
                    std::lock_guard guard(lock_);
                    regions_.insert(*spec.bucket, *hint);
                }
                corrected = true;
                continue;
            }
        }
        if (reply.status >= 500 && reply.status <= 599 && attempts < maximumRetries) {
            wait(++attempts, stop);
            continue;
        }
        throw error(reply, path);
    }
}

QUrl S3Client::presignedURL(const QString& path, qint64 lifetime) const
{
    // The kol:: is needed: unqualified, the name would find this member function and not the free
    // one.
    return kol::presignedURL(configuration_.endpoint, configuration_.credentials, region(S3Path(path).bucket),
                             QDateTime::currentDateTimeUtc(), path, lifetime);
}

void S3Client::setOnClose(CloseHandler handler)
{
    // Kept for the browser; an S3 client has no lasting connection whose end it would report.
    onClose_ = std::move(handler);
}

void S3Client::close()
{
    transport_->invalidate();
}

// --- Paths and status --------------------------------------------------------------------------

QString S3Client::realPath(const QString& path, std::stop_token)
{
    QString result;
    if (path.isEmpty() || path == QLatin1String("."))
        result = configuration_.startPath.isEmpty() ? QStringLiteral("/") : configuration_.startPath;
    else
        result = path.startsWith(u'/') ? path : u'/' + path;
    // The length test keeps the root "/" from becoming empty. The work is on text alone, with no
    // request: "docs/" gives "/docs".
    if (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

SFTPAttributes S3Client::stat(const QString& path, bool, std::stop_token stop)
{
    const S3Path parts(path);
    if (!parts.bucket)
        return folderAttributes();
    Spec head;
    head.method = "HEAD";
    head.bucket = parts.bucket;
    if (parts.key.isEmpty()) {
        execute(head, path, stop);
        return folderAttributes();
    }
    head.key = parts.key;
    // The object is tried first, so where both "docs" and "docs/x" exist, the path is reported as
    // a file.
    try {
        return objectAttributes(execute(head, path, stop));
    } catch (const SFTPError& notFound) {
        if (!notFound.isStatus(2))
            throw;
        // No object of that name; a key prefix is a folder all the same.
        const S3XML::ListPage page = listPage(*parts.bucket, parts.key + u'/', std::nullopt, true, 1, path, stop);
        // One entry of either sort is proof enough. The slash added to the prefix matters: without
        // it "docs-old/x" would make "docs" look like a folder.
        if (!page.prefixes.isEmpty() || !page.objects.isEmpty())
            return folderAttributes();
        // Rethrows the not-found of the HEAD; had the listing failed, its own error would have
        // left already.
        throw;
    }
}

SFTPAttributes S3Client::objectAttributes(const S3Reply& reply)
{
    SFTPAttributes attributes;
    attributes.permissions = fileMode;
    attributes.size = decimalLength(reply.header("Content-Length").trimmed());
    attributes.mtime = seconds(S3XML::dateFromHTTP(QString::fromUtf8(reply.header("Last-Modified"))));
    return attributes;
}

// --- Listing -----------------------------------------------------------------------------------

std::optional<QString> S3Client::ListPaging::next(const S3XML::ListPage& page, const QString& path)
{
    if (!page.isTruncated)
        return std::nullopt;
    // A truncated page without a way to the next one would end a listing — and a delete or a
    // rename built on it — half done while looking complete.
    if (!page.nextToken || page.nextToken->isEmpty())
        throw SFTPError::status(4, tr("le serveur S3 a tronqué le listage sans indiquer la suite : listage interrompu"),
                                path);
    // The 1,999th token is still accepted and fetches page 2,000; if that page is truncated too,
    // the listing fails. A token seen before would fetch the same pages again without end.
    ++pages;
    if (pages <= listPageLimit - 1 && !tokens.contains(*page.nextToken)) {
        tokens.insert(*page.nextToken);
        return page.nextToken;
    }
    throw SFTPError::status(4, tr("le serveur S3 ne cesse de renvoyer des pages de résultats : listage interrompu"),
                            path);
}

S3XML::ListPage S3Client::listPage(const QString& bucket, const QString& prefix, const std::optional<QString>& token,
                                   bool delimited, int maxKeys, const QString& path, std::stop_token stop)
{
    Cancelled::check(stop);
    Spec spec;
    spec.method = "GET";
    spec.bucket = bucket;
    spec.query.append({QStringLiteral("list-type"), QStringLiteral("2")});
    // With the delimiter, keys "a/b/1" and "a/b/2" under prefix "a/" come back as the one common
    // prefix "a/b/"; without it, every key below the prefix is listed.
    if (delimited)
        spec.query.append({QStringLiteral("delimiter"), QStringLiteral("/")});
    // Keys may hold characters that XML cannot carry, so the server is asked to percent-encode
    // them.
    spec.query.append({QStringLiteral("encoding-type"), QStringLiteral("url")});
    spec.query.append({QStringLiteral("max-keys"), QString::number(maxKeys)});
    if (!prefix.isEmpty())
        spec.query.append({QStringLiteral("prefix"), prefix});
    if (token)
        spec.query.append({QStringLiteral("continuation-token"), *token});
    return S3XML::parseList(execute(spec, path, stop).body);
}

std::vector<SFTPEntry> S3Client::list(const QString& path, std::stop_token stop)
{
    const S3Path parts(path);
    if (!parts.bucket)
        return listBuckets(stop);
    const QString prefix = parts.key.isEmpty() ? QString() : parts.key + u'/';
    ListPaging paging;
    QSet<QString> names;
    std::vector<SFTPEntry> entries;
    std::optional<QString> token;
    for (;;) {
        const S3XML::ListPage page = listPage(*parts.bucket, prefix, token, true, 1000, path, stop);
        // Prefixes go before objects, so within a page a folder "b" hides an object "b"; across
        // pages the name met first stays, as names lasts for the whole listing.
        for (const QString& common : page.prefixes) {
            if (!common.startsWith(prefix))
                continue;
            QString name = common.mid(prefix.size());
            while (name.startsWith(u'/'))
                name.remove(0, 1);
            while (name.endsWith(u'/'))
                name.chop(1);
            if (!usableName(name) || names.contains(name))
                continue;
            names.insert(name);
            entries.push_back(entry(name, folderAttributes()));
        }
        for (const S3XML::Object& object : page.objects) {
            if (!object.key.startsWith(prefix))
                continue;
            const QString name = object.key.mid(prefix.size());
            // An object whose key is the prefix itself, such as "a/" standing for an empty folder,
            // leaves an empty name and is skipped here.
            if (!usableName(name) || names.contains(name))
                continue;
            names.insert(name);
            SFTPAttributes attributes;
            attributes.size = object.size;
            attributes.permissions = fileMode;
            attributes.mtime = seconds(object.modified);
            entries.push_back(entry(name, attributes));
        }
        // Checked after each whole page: exactly 250,000 entries pass, and one more throws, so a
        // cut-off list is never shown as complete.
        if (entries.size() > size_t(listEntryLimit))
            throw SFTPError::status(
                4, tr("plus de %1 éléments dans ce dossier : ouvrez un sous-dossier").arg(listEntryLimit), path);
        token = paging.next(page, path);
        if (!token)
            return entries;
    }
}

std::vector<SFTPEntry> S3Client::listBuckets(std::stop_token stop)
{
    Spec spec;
    spec.method = "GET";
    QList<S3XML::Bucket> buckets = S3XML::parseBuckets(execute(spec, QStringLiteral("/"), stop).body);
    std::stable_sort(buckets.begin(), buckets.end(),
                     [](const S3XML::Bucket& a, const S3XML::Bucket& b) { return a.name < b.name; });
    std::vector<SFTPEntry> entries;
    for (const S3XML::Bucket& bucket : buckets) {
        if (!usableName(bucket.name))
            continue;
        SFTPAttributes attributes = folderAttributes();
        // The bucket list gives a creation date, which stands in as the modification time.
        attributes.mtime = seconds(bucket.created);
        entries.push_back(entry(bucket.name, attributes));
    }
    return entries;
}

} // namespace kol
