/*
 * Stores the files of shared team folders on the relay, one RelayTeamStorage per box, with all
 * boxes of a hub using one transport. Each operation builds its address with url() and goes
 * through send(), which turns transport errors into TeamRelayError; the caller then checks the
 * status and hands unwanted ones to error(). Under a lock, each box keeps its last listing, the
 * bytes read or written and the retired flag. Listings feed the cache checks of read() and the
 * expiry dates from which maintain() picks the files to write again. The lock is released before
 * each exchange.
 */
#include "relay/RelayTeamStorage.h"

#include "platform/AppInfo.h"
#include "platform/Cancelled.h"
#include "platform/ServiceConfig.h"
#include "relay/RelayFailure.h"
#include "relay/RelayWire.h"

#include <nlohmann/json.hpp>

namespace kol {

namespace {

// Like the sync suffix, it is used on this side only: the relay sees the 32 hex digits before it.
const QString teamSuffix = QStringLiteral(".kolteam");

std::optional<QString> stringAt(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// A missing key, a value that is no string and a text that parseDate() cannot read all give no
// date, so a bad date does not spoil the entry.
std::optional<QDateTime> dateAt(const nlohmann::json& object, const char* key)
{
    const std::optional<QString> text = stringAt(object, key);
    return text ? RelayWire::parseDate(*text) : std::nullopt;
}

} // namespace

bool TeamFileCodec::isTeamFileName(const QString& name)
{
    // The suffix test must come first: chopped() may not be asked to remove more characters than
    // the name has.
    return name.endsWith(teamSuffix) && RelayWire::isLowerHex(name.chopped(teamSuffix.size()), 32);
}

// --- Errors --------------------------------------------------------------------------------------

TeamRelayError::TeamRelayError(Kind kind) : TeamRelayError(kind, {}, 0, {}) {}

// The base class is initialised before the members, so problemFor() reads code before it is moved
// into code_.
TeamRelayError::TeamRelayError(Kind kind, RelayNetworkFailure failure, int status, QString code)
    // Its message is the sentence shown for it among team folders, without a retry delay.
    : Error(RelayFailure::messageFor(problemFor(kind, failure, status, code).first, RelayContext::team)),
      kind_(kind), failure_(failure), status_(status), code_(std::move(code))
{
}

TeamRelayError TeamRelayError::offline(RelayNetworkFailure failure)
{
    return TeamRelayError(Kind::offline, failure, 0, {});
}

TeamRelayError TeamRelayError::unavailable(int status)
{
    return TeamRelayError(Kind::unavailable, {}, status, {});
}

TeamRelayError TeamRelayError::server(const QString& code)
{
    return TeamRelayError(Kind::server, {}, 0, code);
}

// Every kind maps to a problem, so the result is never empty and RelayFailure::make() takes its
// first branch for these errors.
std::optional<std::pair<RelayProblem, QString>> TeamRelayError::relayProblem() const
{
    return problemFor(kind_, failure_, status_, code_);
}

// Works from its parameters alone, because the constructor calls it before the members are set. It
// gives both the problem shown to the user and the short code for the log: unavailable with status
// 503 gives serverUnavailable and "http_503", and server with "box_retired" gives refused and
// "server:box_retired".
std::pair<RelayProblem, QString> TeamRelayError::problemFor(Kind kind, const RelayNetworkFailure& failure, int status,
                                                            const QString& code)
{
    using P = RelayProblem;
    switch (kind) {
    case Kind::notConfigured:
        return {P::notConfigured, QStringLiteral("not_configured")};
    case Kind::offline:
        // Only a missing connection is blamed on the user's network; any other network failure is
        // shown as the server not answering, with its number kept in the log code.
        if (failure.kind == RelayNetworkFailure::Kind::noInternet)
            return {P::noInternet, QStringLiteral("offline:no_internet")};
        return {P::serverUnavailable, QStringLiteral("offline:nsurlerror_%1").arg(failure.code)};
    case Kind::unavailable:
        return {P::serverUnavailable, QStringLiteral("http_%1").arg(status)};
    case Kind::server:
        return {P::refused, QStringLiteral("server:") + code};
    case Kind::unauthorized:
        return {P::invalidToken, QStringLiteral("invalid_token")};
    case Kind::notFound:
        return {P::notFound, QStringLiteral("not_found")};
    case Kind::rateLimited:
        return {P::rateLimited, QStringLiteral("rate_limited")};
    case Kind::tooLarge:
        return {P::tooLarge, QStringLiteral("too_large")};
    case Kind::quotaExceeded:
        return {P::quotaExceeded, QStringLiteral("quota_exceeded")};
    case Kind::tooManyFiles:
        return {P::tooManyFiles, QStringLiteral("too_many_files")};
    case Kind::tooManyDevices:
        return {P::tooManyDevices, QStringLiteral("too_many_devices")};
    case Kind::conflict:
        return {P::conflict, QStringLiteral("etag_mismatch")};
    case Kind::invalidResponse:
        break;
    }
    return {P::badReply, QStringLiteral("invalid_response")};
}

// --- Shared transport and hub --------------------------------------------------------------------

RelayTransport::Options SharedRelayTransport::capped(RelayTransport::Options options)
{
    // An absent limit becomes the cap, a longer one is cut to it and a shorter one is kept.
    options.resourceTimeoutMs = std::min(options.resourceTimeoutMs.value_or(resourceCapMs), resourceCapMs);
    if (options.lanes <= 0)
        options.lanes = lanes;
    return options;
}

SharedRelayTransport::SharedRelayTransport(RelayTransport::Options options) : transport_(capped(std::move(options))) {}

SharedRelayTransport::~SharedRelayTransport()
{
    // Runs when the last owner lets go. The hub and every storage made from it share ownership, so
    // a storage that outlives the hub still has a working transport.
    transport_.invalidate();
}

TeamRelayHub::TeamRelayHub(std::optional<QUrl> baseURL, RelayTransport::Options options, Clock& clock)
    : baseURL_(std::move(baseURL)), transport_(std::make_shared<SharedRelayTransport>(std::move(options))), clock_(clock)
{
}

// Returns one instance per box, so all users of a box share its listing and cache. The lock covers
// lookup and creation together; otherwise two threads could each create a storage for the same
// box.
std::shared_ptr<RelayTeamStorage> TeamRelayHub::storage(const TeamCrypto::RelayAddress& address)
{
    std::lock_guard guard(lock_);
    // operator[] inserts an empty pointer for a new box. If the construction below throws, that
    // empty slot stays and the next call fills it.
    auto& slot = boxes_[address.box];
    if (!slot)
        slot = std::make_shared<RelayTeamStorage>(address, baseURL_, transport_, clock_);
    return slot;
}

// --- One box -------------------------------------------------------------------------------------

RelayTeamStorage::RelayTeamStorage(TeamCrypto::RelayAddress address, std::optional<QUrl> baseURL,
                                   std::shared_ptr<SharedRelayTransport> shared, Clock& clock)
    : address_(std::move(address)), baseURL_(std::move(baseURL)), shared_(std::move(shared)), clock_(clock)
{
}

// Maps a status to an error. 409 has two meanings, told apart by the code in the body; any other
// code falls through to server(). A 405 without a code becomes "http_405", a text seal() relies
// on.
TeamRelayError RelayTeamStorage::error(int status, const QByteArray& body)
{
    using K = TeamRelayError::Kind;
    const std::optional<QString> code = RelayWire::errorCode(body);
    switch (status) {
    case 401:
        return TeamRelayError(K::unauthorized);
    case 404:
        return TeamRelayError(K::notFound);
    case 409:
        if (code == QLatin1String("too_many_files"))
            return TeamRelayError(K::tooManyFiles);
        if (code == QLatin1String("too_many_devices"))
            return TeamRelayError(K::tooManyDevices);
        break;
    case 412:
        return TeamRelayError(K::conflict);
    case 413:
        return TeamRelayError(K::tooLarge);
    case 429:
        return TeamRelayError(K::rateLimited);
    // Listed apart from the other 5xx statuses so that a full folder is not reported as a server
    // that does not answer.
    case 507:
        return TeamRelayError(K::quotaExceeded);
    default:
        if (status >= 500 && status <= 599)
            return TeamRelayError::unavailable(status);
    }
    return TeamRelayError::server(code.value_or(QStringLiteral("http_%1").arg(status)));
}

// Removes every quote at both ends and keeps the letter case, since tags are only compared here
// with tags the relay gave, not with a locally computed hash.
std::optional<QString> RelayTeamStorage::bareETag(const std::optional<QByteArray>& header)
{
    std::optional<QByteArray> stripped = RelayWire::strippedETag(header);
    if (!stripped)
        return std::nullopt;
    QByteArray& text = *stripped;
    while (!text.isEmpty() && text.front() == '"')
        text.remove(0, 1);
    while (!text.isEmpty() && text.back() == '"')
        text.chop(1);
    return QString::fromUtf8(text);
}

// Returns a copy, so the caller can use the entry after the lock is released while a new listing
// replaces the table.
std::optional<RelayTeamStorage::Entry> RelayTeamStorage::listed(const QString& name) const
{
    std::lock_guard guard(lock_);
    const auto found = listing_.find(name);
    if (found == listing_.end())
        return std::nullopt;
    return found->second;
}

// Without a stem this is the address of the box itself, used to list, seal and retire. The stem is
// not checked here: read(), put() and remove() test the name with isTeamFileName() before cutting
// the suffix off.
QUrl RelayTeamStorage::url(const std::optional<QString>& stem) const
{
    if (!baseURL_ || baseURL_->scheme() != QLatin1String("https") || baseURL_->host().isEmpty())
        throw TeamRelayError(TeamRelayError::Kind::notConfigured);
    QString path = QStringLiteral("api/v1/team/") + address_.box;
    if (stem)
        path += QLatin1Char('/') + *stem;
    return ServiceConfig::appending(*baseURL_, path);
}

// Runs one exchange and returns the reply whatever its status, so each caller has to check it.
// Only RelayError is translated; exceptions of other types pass through unchanged.
RelayReply RelayTeamStorage::send(Operation operation, const QByteArray& method, const QUrl& url,
                                  const std::optional<QByteArray>& body, qint64 limit,
                                  const std::optional<QString>& ifMatch, std::stop_token stop)
{
    RelayRequest request;
    request.method = method;
    request.url = url;
    request.timeoutMs = 60'000;
    request.headers = {{"Authorization", "Bearer " + address_.token.toLatin1()},
                       {"User-Agent", "Kolvenmark/" + AppInfo::version().toUtf8()}};
    if (body)
        request.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    // The tag is stored bare and is quoted again for the header.
    if (ifMatch)
        request.headers.append(qMakePair(QByteArray("If-Match"), '"' + ifMatch->toUtf8() + '"'));
    try {
        return shared_->transport().send(request, body, limit, stop);
    } catch (const RelayError& failure) {
        using K = RelayError::Kind;
        switch (failure.kind()) {
        case K::offline:
            throw TeamRelayError::offline(failure.failure());
        case K::notConfigured:
            throw TeamRelayError(TeamRelayError::Kind::notConfigured);
        case K::tooLarge:
            // A listing over its limit is a bad reply, not a big file: tooLarge would tell the
            // user to choose a smaller file when none was being sent.
            throw TeamRelayError(operation == Operation::list ? TeamRelayError::Kind::invalidResponse
                                                              : TeamRelayError::Kind::tooLarge);
        default:
            throw TeamRelayError(TeamRelayError::Kind::invalidResponse);
        }
    }
}

// Rejects the reply when its overall shape is wrong or an item is no object, but skips an item
// whose name is no 32-digit stem.
RelayTeamStorage::Listing RelayTeamStorage::parseListing(const QByteArray& body)
{
    const nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!json.is_object())
        throw TeamRelayError(TeamRelayError::Kind::invalidResponse);
    const auto files = json.find("files");
    // Counts the raw items, before any is skipped, so an oversized reply is refused without being
    // walked through.
    if (files == json.end() || !files->is_array() || files->size() > size_t(maximumFiles))
        throw TeamRelayError(TeamRelayError::Kind::invalidResponse);
    Listing listing;
    const auto retired = json.find("retired");
    // Only a JSON true counts; a missing key or another type means the box is not retired.
    listing.retired = retired != json.end() && retired->is_boolean() && retired->get<bool>();
    for (const nlohmann::json& item : *files) {
        if (!item.is_object())
            throw TeamRelayError(TeamRelayError::Kind::invalidResponse);
        // The stem is read from "name", and from "device" only when "name" is missing or no
        // string. A "name" of the wrong form skips the item without trying "device".
        std::optional<QString> stem = stringAt(item, "name");
        if (!stem)
            stem = stringAt(item, "device");
        if (!stem || !RelayWire::isLowerHex(*stem, 32))
            continue;
        Entry entry;
        const auto size = item.find("size");
        // A size that is missing or no integer leaves the default of Entry. Unsigned values are
        // clamped to the int64 maximum before the conversion.
        if (size != item.end() && size->is_number_integer())
            entry.size = size->is_number_unsigned() ? int64_t(std::min<uint64_t>(size->get<uint64_t>(), INT64_MAX))
                                                    : size->get<int64_t>();
        // A missing tag becomes an empty string, which read() does not accept as a cache match and
        // maintain() turns into a write without condition.
        entry.etag = stringAt(item, "etag").value_or(QString());
        entry.updatedAt = dateAt(item, "updatedAt");
        entry.expiresAt = dateAt(item, "expiresAt");
        listing.files[*stem + teamSuffix] = entry;  // a later entry of the same name replaces an earlier one
    }
    return listing;
}

// Takes the tag from the body, else from the header, else leaves it empty. It does not throw on an
// unreadable body: the relay has already accepted the write, so a poor reply only costs the tag
// and the expiry date.
std::pair<QString, std::optional<QDateTime>> RelayTeamStorage::parseWriteReply(const QByteArray& body,
                                                                               const std::optional<QByteArray>& etagHeader)
{
    const nlohmann::json json = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    const bool object = json.is_object();
    std::optional<QString> tag = object ? stringAt(json, "etag") : std::nullopt;
    if (!tag)
        tag = bareETag(etagHeader);
    return {tag.value_or(QString()), object ? dateAt(json, "expiresAt") : std::nullopt};
}

// Fetches and parses before touching the tables, so a failed listing leaves the previous one in
// place.
QList<SyncRemoteFile> RelayTeamStorage::listFiles(std::stop_token stop)
{
    const RelayReply reply = send(Operation::list, "GET", url(std::nullopt), std::nullopt, listLimit, std::nullopt, stop);
    if (reply.status != 200)
        throw error(reply.status, reply.body);
    Listing fresh = parseListing(reply.body);
    QList<SyncRemoteFile> result;
    result.reserve(qsizetype(fresh.files.size()));
    // The result has to be built before fresh.files is moved into listing_ below.
    for (const auto& [name, entry] : fresh.files)  // the map keeps names in ascending order
        result.append(SyncRemoteFile{name, entry.size, entry.updatedAt});
    std::lock_guard guard(lock_);
    retired_ = fresh.retired;
    listing_ = std::move(fresh.files);
    // Drops the bytes of files no longer listed. Bytes with an outdated tag may stay, because
    // read() compares tags before using them.
    for (auto it = cache_.begin(); it != cache_.end();)
        it = listing_.count(it.key()) ? std::next(it) : cache_.erase(it);
    return result;
}

// Serves the cached bytes when their tag is the listed one, and otherwise downloads the file.
QByteArray RelayTeamStorage::read(const QString& name, std::stop_token stop)
{
    if (!TeamFileCodec::isTeamFileName(name))
        throw SyncStorageError(SyncStorageError::Kind::unsafeName);
    std::optional<QString> listedTag;
    {
        std::lock_guard guard(lock_);
        if (const auto found = listing_.find(name); found != listing_.end())
            listedTag = found->second.etag;
        // An empty tag identifies no version, so two empty tags must not count as a match; without
        // that test, a relay that sends no tags would have old bytes served for a changed file.
        if (const auto cached = cache_.constFind(name);
            cached != cache_.cend() && listedTag && !listedTag->isEmpty() && cached->etag == *listedTag)
            return cached->data;
    }
    const RelayReply reply = send(Operation::read, "GET", url(name.chopped(teamSuffix.size())), std::nullopt, fileLimit,
                                  std::nullopt, stop);
    if (reply.status != 200)
        throw error(reply.status, reply.body);
    // The tag of the reply describes the bytes received, so it goes before the listed one.
    // listing_ is not changed: if it says a1 and the reply says b2, the bytes are cached under b2
    // and are used once a listing shows b2.
    const QString tag = bareETag(reply.etag).value_or(listedTag.value_or(QString()));
    std::lock_guard guard(lock_);
    cache_.insert(name, Cached{tag, reply.body});
    return reply.body;
}

// The upload shared by write() and maintain(); the two differ only in the condition they pass.
void RelayTeamStorage::put(const QByteArray& data, const QString& name, const std::optional<QString>& ifMatch,
                           std::stop_token stop)
{
    if (!TeamFileCodec::isTeamFileName(name))
        throw SyncStorageError(SyncStorageError::Kind::unsafeName);
    // Checked before sending, so an oversized file costs no upload.
    if (data.size() > fileLimit)
        throw SyncStorageError(SyncStorageError::Kind::tooLarge);
    const RelayReply reply = send(Operation::write, "PUT", url(name.chopped(teamSuffix.size())), data, replyLimit,
                                  ifMatch, stop);
    if (reply.status != 200)
        throw error(reply.status, reply.body);
    const auto [tag, expiresAt] = parseWriteReply(reply.body, reply.etag);
    // Rebuilds the entry from what was sent, with the local clock as its date, so that read() and
    // maintain() see the new version without another listing. When the reply names no expiry date,
    // maintain() passes the file over until a listing gives one.
    Entry entry;
    entry.size = data.size();
    entry.etag = tag;
    entry.updatedAt = clock_.now();
    entry.expiresAt = expiresAt;
    std::lock_guard guard(lock_);
    // Both tables change under the same lock, so no reader sees the new tag with the old bytes.
    cache_.insert(name, Cached{entry.etag, data});
    listing_[name] = entry;
}

void RelayTeamStorage::write(const QByteArray& data, const QString& name, std::stop_token stop)
{
    // No condition is given, so the data replaces whatever version the relay holds.
    put(data, name, std::nullopt, stop);
}

void RelayTeamStorage::remove(const QString& name, std::stop_token stop)
{
    if (!TeamFileCodec::isTeamFileName(name))
        throw SyncStorageError(SyncStorageError::Kind::unsafeName);
    const RelayReply reply = send(Operation::remove, "DELETE", url(name.chopped(teamSuffix.size())), std::nullopt,
                                  replyLimit, std::nullopt, stop);
    if (reply.status != 200) {
        const TeamRelayError failure = error(reply.status, reply.body);
        // A file already gone counts as removed, and its entries are cleared below. Any other
        // failure throws first and leaves the tables as they are.
        if (failure.kind() != TeamRelayError::Kind::notFound)
            throw failure;
    }
    std::lock_guard guard(lock_);
    cache_.remove(name);
    listing_.erase(name);
}

// Posts the keepers as hex strings to the box address. True means the relay accepted the seal;
// false means that it keeps no seals or that the box exists already; every other failure throws.
bool RelayTeamStorage::seal(const QList<QByteArray>& keepers, std::stop_token stop)
{
    // Created as an array so that an empty list is sent as [] and not as null.
    nlohmann::json keys = nlohmann::json::array();
    for (const QByteArray& key : keepers)
        keys.push_back(key.toHex().toStdString());
    const QByteArray body = QByteArray::fromStdString(nlohmann::json{{"keepers", keys}}.dump());
    const RelayReply reply = send(Operation::write, "POST", url(std::nullopt), body, replyLimit, std::nullopt, stop);
    if (reply.status == 200)
        return true;
    const TeamRelayError failure = error(reply.status, reply.body);
    // A relay that keeps no seals answers as for a request it does not know; a box made already
    // keeps what it has.
    if (failure.kind() == TeamRelayError::Kind::notFound
        || (failure.kind() == TeamRelayError::Kind::server
            && (failure.code() == QLatin1String("box_exists") || failure.code() == QLatin1String("method_not_allowed")
                || failure.code() == QLatin1String("not_implemented") || failure.code() == QLatin1String("http_405"))))
        return false;
    // error() reduces a 5xx reply to its status and drops the code in the body, so 501 has to be
    // recognised by its number; the "not_implemented" test above can't see it.
    if (failure.kind() == TeamRelayError::Kind::unavailable && failure.status() == 501)
        return false;
    throw failure;
}

void RelayTeamStorage::retire(const QByteArray& signature, std::stop_token stop)
{
    const QByteArray body =
        QByteArray::fromStdString(nlohmann::json{{"retire", signature.toHex().toStdString()}}.dump());
    const RelayReply reply = send(Operation::write, "POST", url(std::nullopt), body, replyLimit, std::nullopt, stop);
    if (reply.status != 200)
        throw error(reply.status, reply.body);
    std::lock_guard guard(lock_);
    // Lets isRetired() answer true at once. The next listing overwrites the flag with what the
    // relay reports.
    retired_ = true;
}

bool RelayTeamStorage::isRetired() const
{
    std::lock_guard guard(lock_);
    return retired_;
}

// Recognises the refusal of a retired box by its code. error() keeps that code only for a status
// without a meaning of its own, such as 410; for a 404 the code is dropped and this returns false.
// Exceptions of other types give false as well.
bool RelayTeamStorage::isRetiredBox(const std::exception& error)
{
    const auto* relay = dynamic_cast<const TeamRelayError*>(&error);
    return relay && relay->kind() == TeamRelayError::Kind::server && relay->code() == QLatin1String("box_retired");
}

// Writes files close to expiry again with the same bytes. A file is due when its date lies before
// now plus the horizon, dates already past included; a file without a date is not touched. It
// works from the last listing, so without one nothing is due.
void RelayTeamStorage::maintain(std::stop_token stop)
{
    const QDateTime horizon = clock_.now().addSecs(renewalHorizonSeconds);
    // Copied out under the lock and worked through after its release: read() and put() take the
    // same lock, and put() changes listing_, which must not happen while it is being walked.
    std::vector<std::pair<QString, QString>> due;  // name and the tag it was listed with
    {
        std::lock_guard guard(lock_);
        for (const auto& [name, entry] : listing_)
            if (entry.expiresAt && *entry.expiresAt < horizon)
                due.emplace_back(name, entry.etag);
    }
    for (const auto& [name, tag] : due) {
        // Tested before each file, so a stop request leaves the remaining ones for a later
        // maintenance.
        if (stop.stop_requested())
            return;
        try {
            // Comes from the cache when the listed version is held. If a newer version is
            // downloaded instead, the put below still names the listed tag, so the relay refuses
            // it and the newer file stays as it is.
            const QByteArray data = read(name, stop);
            // Conditional on the listed version: a member who rewrote the file since keeps theirs
            // (the relay answers 412 and the file is skipped).
            put(data, name, tag.isEmpty() ? std::nullopt : std::optional<QString>(tag), stop);
        } catch (const std::exception&) {
            // A renewal that fails is tried again at the next maintenance.
        }
    }
}

} // namespace kol
