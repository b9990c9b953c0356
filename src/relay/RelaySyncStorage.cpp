/*
 * Keeps the device files of one sync box on the relay through HTTPS requests that carry the box's
 * token. url() and request() prepare an exchange, the transport runs it, and failure() turns an
 * unwanted status into a RelayError. Two tables under one lock link the operations: etags_ holds
 * the last known tag of a file and cache_ the bytes that go with a tag. A listing refreshes both,
 * a read fills them, and a write uses the known tag as its condition. The lock is not recursive,
 * so a method must release it before calling another that takes it.
 */
#include "relay/RelaySyncStorage.h"

#include "crypto/SyncFileCodec.h"
#include "platform/AppInfo.h"
#include "platform/ServiceConfig.h"
#include "relay/RelayWire.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kol {

namespace {

// A valid name is 32 lower-case hex digits plus these 8 characters, 40 in all. The suffix exists
// on this side only: url() strips it and parseListing() adds it.
const QString fileSuffix = QStringLiteral(".kolsync");

nlohmann::json parseJson(const QByteArray& body)
{
    // The last argument turns exceptions off: malformed input gives a discarded value, for which
    // is_object() is false, so the callers' type checks also catch broken JSON.
    return nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
}

std::optional<QString> stringAt(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// Reads a size without failing. A missing, non-numeric or unrepresentable size becomes the largest
// int64, so an unknown size never passes for a small one.
int64_t sizeOf(const nlohmann::json& entry)
{
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    const auto found = entry.find("size");
    if (found == entry.end())
        return largest;
    // The library calls an unsigned number an integer too, so the unsigned case has to be excluded
    // here; otherwise a value of 2^63 or more would be converted straight to a signed type instead
    // of being clamped below.
    if (found->is_number_integer() && !found->is_number_unsigned())
        return found->get<int64_t>();
    if (found->is_number_unsigned())
        return int64_t(std::min<uint64_t>(found->get<uint64_t>(), uint64_t(largest)));
    if (found->is_number_float()) {
        const double value = std::trunc(found->get<double>());
        // Casting a double outside the int64 range is undefined. The bound of 9.2e18 lies just
        // under 2^63 (about 9.223e18); 1536.7 is truncated to 1536.
        if (std::isfinite(value) && value > -9.2e18 && value < 9.2e18)
            return int64_t(value);
    }
    return largest;
}

RelayTransport::Options withLanes(RelayTransport::Options options)
{
    if (options.lanes <= 0)
        options.lanes = RelaySyncStorage::lanes;
    return options;
}

} // namespace

// Members are initialised in the order the class declares them: displayName_ reads baseURL before
// baseURL_ moves from it. Swapping the two declarations would leave the host to be read from a
// moved-from value.
RelaySyncStorage::RelaySyncStorage(const SyncKeyMaterial& key, std::optional<QUrl> baseURL,
                                   RelayTransport::Options options)
    : displayName_(baseURL ? baseURL->host() : QString()), box_(key.relayBoxID()), token_(key.relayToken()),
      baseURL_(std::move(baseURL)), transport_(withLanes(std::move(options)))
{
}

RelaySyncStorage::~RelaySyncStorage()
{
    // lock_, etags_ and cache_ are declared after transport_ and so are destroyed before it; here,
    // in the body, everything still exists.
    transport_.invalidate();
}

// Builds api/v1/sync/<box>, or api/v1/sync/<box>/<device> when a name is given. Every request goes
// through here, so a bad address or name throws before anything is sent.
QUrl RelaySyncStorage::url(const std::optional<QString>& name) const
{
    if (!baseURL_ || baseURL_->scheme() != QLatin1String("https") || baseURL_->host().isEmpty())
        throw RelayError(RelayError::Kind::notConfigured);
    QString path = QStringLiteral("api/v1/sync/") + box_;
    if (name) {
        if (!name->endsWith(fileSuffix))
            throw SyncStorageError(SyncStorageError::Kind::unsafeName);
        const QString device = name->chopped(fileSuffix.size());
        // With 32 hex digits required, a name can add no slash or dot segment to the path.
        if (!RelayWire::isLowerHex(device, 32))
            throw SyncStorageError(SyncStorageError::Kind::unsafeName);
        path += QLatin1Char('/') + device;
    }
    return ServiceConfig::appending(*baseURL_, path);
}

RelayRequest RelaySyncStorage::request(const QByteArray& method, const QUrl& url) const
{
    RelayRequest request;
    request.method = method;
    request.url = url;
    request.timeoutMs = requestTimeoutMs;
    request.headers = {{"Authorization", "Bearer " + token_.toLatin1()},
                       {"User-Agent", "Kolvenmark/" + AppInfo::version().toUtf8()}};
    return request;
}

// Maps a status to an error. Where no case fits, the relay's own code is kept, or one is made from
// the status: 418 without a code gives "http_418", and 409 with an unknown code keeps that code.
RelayError RelaySyncStorage::failure(int status, const QByteArray& body)
{
    const std::optional<QString> code = RelayWire::errorCode(body);
    switch (status) {
    case 401:
        return RelayError(RelayError::Kind::unauthorized);
    case 404:
        return RelayError(RelayError::Kind::notFound);
    case 409:
        if (code == QLatin1String("too_many_devices"))
            return RelayError(RelayError::Kind::tooManyDevices);
        break;
    case 412:
        return RelayError(RelayError::Kind::conflict);
    case 413:
        return RelayError(RelayError::Kind::tooLarge);
    case 429:
        return RelayError(RelayError::Kind::rateLimited);
    // Has its own case ahead of the 5xx range below, so a full box is not reported as an
    // unavailable relay.
    case 507:
        return RelayError(RelayError::Kind::quotaExceeded);
    default:
        if (status >= 500 && status <= 599)
            return RelayError::unavailable(status);
    }
    return RelayError::server(code.value_or(QStringLiteral("http_%1").arg(status)));
}

std::optional<QString> RelaySyncStorage::bareETag(const std::optional<QByteArray>& header)
{
    std::optional<QByteArray> stripped = RelayWire::strippedETag(header);
    if (!stripped)
        return std::nullopt;
    QByteArray& text = *stripped;
    // Needs two characters, so a lone quote is left as it is instead of counting as both ends.
    // "AB12" in quotes becomes ab12, in the lower case of the digests it is compared with.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.mid(1, text.size() - 2);
    return QString::fromUtf8(text).toLower();
}

std::optional<uint64_t> RelaySyncStorage::counter(const QByteArray& sealed)
{
    if (sealed.size() < SyncFileCodec::headerSize)
        return std::nullopt;
    // The counter is the big-endian 64-bit number in bytes 32 to 39. The length check above covers
    // this read as long as headerSize is at least 40.
    return qFromBigEndian<quint64>(sealed.constData() + 32);
}

// Strict about the shape, lenient about the entries: a body that is no object, or a "files" that
// is no array of objects, rejects the whole reply, while an entry with an unusable device or tag
// is skipped.
RelaySyncStorage::Listing RelaySyncStorage::parseListing(const QByteArray& body)
{
    const nlohmann::json json = parseJson(body);
    if (!json.is_object())
        throw RelayError(RelayError::Kind::invalidResponse);
    const auto files = json.find("files");
    if (files == json.end() || !files->is_array()
        || !std::all_of(files->begin(), files->end(), [](const nlohmann::json& entry) { return entry.is_object(); }))
        throw RelayError(RelayError::Kind::invalidResponse);

    Listing listing;
    for (const nlohmann::json& entry : *files) {
        const std::optional<QString> device = stringAt(entry, "device");
        std::optional<QString> etag = stringAt(entry, "etag");
        if (!device || !RelayWire::isLowerHex(*device, 32) || !etag)
            continue;
        *etag = etag->toLower();
        if (!RelayWire::isLowerHex(*etag, 64))
            continue;
        SyncRemoteFile file;
        file.name = *device + fileSuffix;
        file.size = sizeOf(entry);
        if (const auto updated = stringAt(entry, "updatedAt"))
            file.modified = RelayWire::parseDate(*updated);
        listing.etags.insert(file.name, *etag);
        listing.files.append(file);
        // Counts accepted entries only; the 17th makes the reply invalid.
        if (listing.files.size() > maximumFiles)
            throw RelayError(RelayError::Kind::invalidResponse);
    }
    return listing;
}

QString RelaySyncStorage::parseWriteReply(const QByteArray& body)
{
    const nlohmann::json json = parseJson(body);
    std::optional<QString> etag = json.is_object() ? stringAt(json, "etag") : std::nullopt;
    if (etag)
        *etag = etag->toLower();
    if (!etag || !RelayWire::isLowerHex(*etag, 64))
        throw RelayError(RelayError::Kind::invalidResponse);
    return *etag;
}

QList<SyncRemoteFile> RelaySyncStorage::listFiles(std::stop_token stop)
{
    const QUrl box = url(std::nullopt);
    // Sent without the lock, so other threads can use the tables while the relay answers.
    const RelayReply reply = transport_.send(request("GET", box), std::nullopt, listLimit, stop);
    if (reply.status != 200)
        throw failure(reply.status, reply.body);
    Listing listing = parseListing(reply.body);
    {
        std::lock_guard guard(lock_);
        // Replaces the whole table, so a file gone from the box loses its tag too.
        etags_ = listing.etags;
        for (auto it = cache_.begin(); it != cache_.end();) {
            const auto fresh = listing.etags.constFind(it.key());
            // Cached bytes survive only if the listing shows the tag they were stored under; a
            // file rewritten elsewhere or deleted is dropped. erase() returns the next position,
            // so the loop must not advance again.
            it = fresh != listing.etags.cend() && *fresh == it->etag ? std::next(it) : cache_.erase(it);
        }
    }
    std::stable_sort(listing.files.begin(), listing.files.end(),
                     [](const SyncRemoteFile& a, const SyncRemoteFile& b) { return a.name < b.name; });
    return listing.files;
}

QByteArray RelaySyncStorage::read(const QString& name, std::stop_token stop)
{
    return readHashed(name, stop).data;
}

// Answers from the cache when the bytes held carry the last known tag, and downloads otherwise.
SyncFileBytes RelaySyncStorage::readHashed(const QString& name, std::stop_token stop)
{
    url(name); // a name that is no device file is refused before the cache is looked at
    {
        std::lock_guard guard(lock_);
        const auto etag = etags_.constFind(name);
        const auto cached = cache_.constFind(name);
        if (etag != etags_.cend() && cached != cache_.cend() && cached->etag == *etag)
            return {cached->data, cached->etag};
    }
    return download(name, stop);
}

SyncFileBytes RelaySyncStorage::readCurrent(const QString& name, std::stop_token stop)
{
    // The cache answers for the tag of the last listing, which may be older than the file.
    return download(name, stop);
}

// Fetches the file whatever the cache holds, checks it against the announced tag and records it in
// both tables.
SyncFileBytes RelaySyncStorage::download(const QString& name, std::stop_token stop)
{
    const QUrl file = url(name);
    RelayRequest get = request("GET", file);
    get.hashBody = true;
    const RelayReply reply = transport_.send(get, std::nullopt, fileLimit, stop);
    if (reply.status != 200)
        throw failure(reply.status, reply.body);
    if (reply.body.size() > fileLimit)
        throw RelayError(RelayError::Kind::tooLarge);
    const QString digest = reply.bodySha256 ? *reply.bodySha256 : RelayWire::sha256Hex(reply.body);
    // The tag is the SHA-256 of the bytes, so a difference means the body is not the file
    // announced. A reply without a tag is accepted on its own digest.
    if (const auto announced = bareETag(reply.etag); announced && *announced != digest)
        throw RelayError(RelayError::Kind::invalidResponse);
    std::lock_guard guard(lock_);
    cache_.insert(name, Cached{digest, reply.body});
    // Makes the next write conditional on exactly the bytes just read.
    etags_.insert(name, digest);
    return {reply.body, digest};
}

RelayReply RelaySyncStorage::put(const QUrl& url, const QByteArray& data, const std::optional<QString>& etag,
                                 std::stop_token stop)
{
    RelayRequest put = request("PUT", url);
    put.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    // Tags are stored bare, while HTTP wants them quoted. Without a tag the PUT carries no
    // condition and replaces whatever is there.
    if (etag)
        put.headers.append(qMakePair(QByteArray("If-Match"), '"' + etag->toLatin1() + '"'));
    return transport_.send(put, data, replyLimit, stop);
}

// Sends the data on the condition that the file still has the last known tag. On 412 it looks at
// the stored file and tries once more; a second 412 ends as a conflict through failure(). If the
// relay holds counter 7, data with counter 8 is sent again and data with counter 7 throws
// conflict.
void RelaySyncStorage::write(const QByteArray& data, const QString& name, std::stop_token stop)
{
    const QUrl file = url(name);
    if (data.size() > fileLimit)
        throw RelayError(RelayError::Kind::tooLarge);
    std::optional<QString> known;
    {
        std::lock_guard guard(lock_);
        if (const auto found = etags_.constFind(name); found != etags_.cend())
            known = *found;
    }
    RelayReply reply = put(file, data, known, stop);
    // refreshedETag() runs before the second PUT, being its argument, and its conflict exception
    // prevents that PUT.
    if (reply.status == 412)
        reply = put(file, data, refreshedETag(name, data, stop), stop);
    if (reply.status != 200)
        throw failure(reply.status, reply.body);
    const QString etag = parseWriteReply(reply.body);
    const QString digest = RelayWire::sha256Hex(data);
    std::lock_guard guard(lock_);
    etags_.insert(name, etag);
    // The bytes are cached only when the relay's tag is their own hash; otherwise the old entry
    // goes and the next read downloads.
    if (etag == digest)
        cache_.insert(name, Cached{etag, data});
    else
        cache_.remove(name);
}

// Finds the tag for the second attempt of write(), or nothing when the file has left the box, in
// which case the PUT goes out unconditionally. Call it without the lock: listFiles() and read()
// both take it.
std::optional<QString> RelaySyncStorage::refreshedETag(const QString& name, const QByteArray& data,
                                                       std::stop_token stop)
{
    const QList<SyncRemoteFile> listed = listFiles(stop);
    if (std::none_of(listed.begin(), listed.end(), [&](const SyncRemoteFile& file) { return file.name == name; }))
        return std::nullopt;
    const QByteArray remote = read(name, stop);
    const auto theirs = counter(remote);
    const auto ours = counter(data);
    // Another writer already stored this file at the same or a later counter: ours is not newer.
    if (theirs && ours && *theirs >= *ours)
        throw RelayError(RelayError::Kind::conflict);
    // Looked up again after the read, because a download may have recorded a newer tag than the
    // listing; the condition must match the bytes whose counter was compared.
    std::lock_guard guard(lock_);
    if (const auto found = etags_.constFind(name); found != etags_.cend())
        return *found;
    return std::nullopt;
}

RelayReply RelaySyncStorage::sendDelete(const QString& name, const std::optional<QString>& etag, std::stop_token stop)
{
    RelayRequest remove = request("DELETE", url(name));
    if (etag)
        remove.headers.append(qMakePair(QByteArray("If-Match"), '"' + etag->toLatin1() + '"'));
    const RelayReply reply = transport_.send(remove, std::nullopt, replyLimit, stop);
    {
        // Both entries go whatever the status, since after a 412 the known tag is out of date as
        // well. If send() throws, the tables stay as they were.
        std::lock_guard guard(lock_);
        etags_.remove(name);
        cache_.remove(name);
    }
    return reply;
}

void RelaySyncStorage::remove(const QString& name, std::stop_token stop)
{
    // No condition is sent, so this deletes whichever version is stored.
    const RelayReply reply = sendDelete(name, std::nullopt, stop);
    if (reply.status != 200 && reply.status != 404)
        throw failure(reply.status, reply.body);
}

bool RelaySyncStorage::createOnly(const QByteArray& data, const QString& name, std::stop_token stop)
{
    const QUrl file = url(name);
    if (data.size() > fileLimit)
        throw RelayError(RelayError::Kind::tooLarge);
    RelayRequest put = request("PUT", file);
    put.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    put.headers.append(qMakePair(QByteArray("If-None-Match"), QByteArray("*")));
    const RelayReply reply = transport_.send(put, data, replyLimit, stop);
    // The file exists already: the tables are left alone and nothing is retried, as the caller
    // only wanted to create it.
    if (reply.status == 412)
        return false;
    if (reply.status != 200)
        throw failure(reply.status, reply.body);
    const QString etag = parseWriteReply(reply.body);
    std::lock_guard guard(lock_);
    etags_.insert(name, etag);
    // Same rule as in write(): cache_ holds bytes only under their own hash.
    if (etag == RelayWire::sha256Hex(data))
        cache_.insert(name, Cached{etag, data});
    else
        cache_.remove(name);
    return true;
}

// The hash of the bytes the caller saw serves directly as the If-Match tag. A 412 means other
// bytes are stored now and a 404 that the file is gone; both are results, not errors.
SyncRemoval RelaySyncStorage::removeIfUnchanged(const QString& name, const QString& sha256, std::stop_token stop)
{
    const RelayReply reply = sendDelete(name, sha256, stop);
    if (reply.status == 412)
        return SyncRemoval::rewritten;
    if (reply.status == 404)
        return SyncRemoval::gone;
    if (reply.status != 200)
        throw failure(reply.status, reply.body);
    return SyncRemoval::removed;
}

} // namespace kol
