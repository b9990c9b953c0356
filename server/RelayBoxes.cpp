/*
 * Turns a relay request into a reply in two steps. route checks path, method, bearer token and
 * conditional headers without touching the store, and returns either a refusal or a work closure.
 * The closure later runs list, read, put, remove or sealOrRetire, which call the store with the
 * hashed token and turn its outcome into an HTTP status through refusal. File bodies pass through
 * a cache that read and put share, while the store still decides each request. The closures hold a
 * plain pointer to the RelayBoxes object, so it must outlive the work it hands out.
 */
#include "RelayBoxes.h"

#include "RelayDigest.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace kol::relay {

const char* toString(BoxKind kind)
{
    return kind == BoxKind::sync ? "sync" : "team";
}

std::int64_t systemClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

BoxLimits defaultLimits(BoxKind kind)
{
    constexpr std::int64_t mebibyte = 1024 * 1024;
    if (kind == BoxKind::sync)
        return BoxLimits{4 * mebibyte, 10, 40 * mebibyte};
    return BoxLimits{16 * mebibyte, 2000, 200 * mebibyte};
}

// The cache belongs to this object while the store may be shared with others. The handlers are
// const and still fill the cache, because they reach it through a pointer.
RelayBoxes::RelayBoxes(BoxKind kind, std::shared_ptr<RelayStore> store, Clock clock, BoxLimits limits)
    : kind_(kind), store_(std::move(store)), clock_(std::move(clock)), limits_(limits),
      cache_(std::make_shared<BodyCache>(bodyCacheBytes))
{
}

bool RelayBoxes::isId(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::optional<std::string> RelayBoxes::bearer(std::string_view authorization)
{
    constexpr std::string_view scheme = "Bearer ";
    if (authorization.substr(0, scheme.size()) != scheme)
        return std::nullopt;
    const std::string_view token = authorization.substr(scheme.size());
    if (token.empty() || token.size() > 512)
        return std::nullopt;
    // Only visible ASCII passes. A byte above 127 is refused whether char is signed (it is
    // negative, so below the space) or unsigned (it is above the tilde).
    for (char c : token)
        if (c <= ' ' || c > '~')
            return std::nullopt;
    return std::string(token);
}

std::string RelayBoxes::wantedTag(std::string_view ifMatch)
{
    auto trim = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        return text;
    };
    // The star counts only when it is the whole value; inside a list it has no quotes and is
    // dropped like any other malformed item.
    if (trim(ifMatch) == "*")
        return "*";
    // A list of tags: the file must have one of them. A weak tag never matches under If-Match
    // (the comparison is strong), nor does anything but a hex digest.
    std::string tags;
    // For example, a quoted tag of 64 letters A, a comma and a weak tag give just 64 letters a:
    // the first is unquoted and lowered, the second starts with W instead of a quote and is
    // skipped.
    while (!ifMatch.empty()) {
        // Without a further comma, find gives npos, and the minimum makes the last item run to the
        // end. The same bound below keeps remove_prefix from going past the end.
        const std::size_t comma = std::min(ifMatch.find(','), ifMatch.size());
        std::string_view tag = trim(ifMatch.substr(0, comma));
        ifMatch.remove_prefix(std::min(comma + 1, ifMatch.size()));
        if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"')
            continue;
        std::string lowered(tag.substr(1, tag.size() - 2));
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        // Searching the joined text is enough to drop duplicates: every tag in it is 64 hex digits
        // and a comma is not one, so a match can only be a whole tag.
        if (lowered.size() == 64 && lowered.find_first_not_of("0123456789abcdef") == std::string::npos
            && tags.find(lowered) == std::string::npos)
            tags += (tags.empty() ? "" : ",") + lowered;
    }
    // The dash cannot equal a hex digest. It keeps a condition that named no usable tag from
    // turning into no condition at all.
    return tags.empty() ? "-" : tags;
}

// Reduces a list of tags to the single one a store request carries. No condition, a star, a dash
// or a lone tag passes through without a store call. For a list, stat gives the current tag, and
// the store compares it again during the change itself, so a file replaced between the two steps
// is not overwritten.
std::optional<std::string> RelayBoxes::resolvedTag(const BoxAddress& address, const std::string& name,
                                                   const std::string& tokenHash, std::optional<std::string> wanted) const
{
    if (!wanted || wanted->find(',') == std::string::npos)
        return wanted;
    // One of several tags: the one the file has now, when it is among them, and the change is
    // still made only while the file keeps it.
    const StoredFile found = store_->stat(address, name, tokenHash, clock_());
    if (found.outcome == StoreOutcome::done) {
        std::string_view tags = *wanted;
        while (!tags.empty()) {
            const std::size_t comma = std::min(tags.find(','), tags.size());
            if (tags.substr(0, comma) == found.entry.etag)
                return found.entry.etag;
            tags.remove_prefix(std::min(comma + 1, tags.size()));
        }
    }
    // A failed stat is not reported from here either: the dash goes on to the store, whose own
    // answer to the write or deletion decides the refusal.
    return std::string("-");
}

std::string RelayBoxes::isoDate(std::int64_t milliseconds)
{
    // Division rounds toward zero, so times before 1970 need one second less: -1 ms gives 0 - 1 =
    // -1, which is 23:59:59 on the last day of 1969, while -1000 ms has no remainder and stays at
    // -1.
    const std::time_t seconds = std::time_t(milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

bool RelayBoxes::verifies(std::string_view publicKey, std::string_view signature, std::string_view data)
{
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.data()), 32);
    if (!key)
        return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so no digest is named and the data is verified in one call.
    // Results are compared with 1 because OpenSSL reports a mismatch as 0 and may report other
    // errors as negative numbers, which would count as true.
    const bool good = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1
                      && EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), 64,
                                          reinterpret_cast<const unsigned char*>(data.data()), data.size())
                             == 1;
    // Reached on success and failure alike; freeing a null context does nothing.
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return good;
}

namespace {

// The bytes of lower-case hex text of exactly `size` bytes; none otherwise.
std::optional<std::string> hexBytes(const nlohmann::json& value, std::size_t size)
{
    if (!value.is_string())
        return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 2 * size || text.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    std::string bytes;
    // The check above leaves only pairs of hex digits, so stoi cannot throw and each value fits a
    // byte: "1f" gives 31.
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(char(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

} // namespace

// Refusals come in a fixed order: malformed path (400), method (405), then missing or malformed
// token (401). Whether the token opens the box is decided only when the work runs.
Routed RelayBoxes::route(const RequestHead& head, std::string_view rest) const
{
    // rest is "/<box>" or "/<box>/<file>".
    std::string_view box;
    std::optional<std::string_view> name;
    if (rest.size() < 2 || rest.front() != '/')
        return refusedWith(errorReply(400, "bad_request"));
    rest.remove_prefix(1);
    const auto slash = rest.find('/');
    box = rest.substr(0, slash);
    // A path ending in a slash after the box gives an empty name rather than none, so it fails
    // isId and is answered 400, not with a listing.
    if (slash != std::string_view::npos)
        name = rest.substr(slash + 1);
    if (!isId(box) || (name && !isId(*name)))
        return refusedWith(errorReply(400, "bad_request"));

    const bool onFile = name.has_value();
    const std::string& method = head.method;
    const bool sealable = kind_ == BoxKind::team && !onFile;
    const bool allowed = method == "GET" || (onFile && (method == "PUT" || method == "DELETE"))
                         || (sealable && method == "POST");
    if (!allowed) {
        Reply reply = errorReply(405, "method_not_allowed");
        reply.headers.emplace_back("Allow", onFile ? "GET, PUT, DELETE" : sealable ? "GET, POST" : "GET");
        return refusedWith(std::move(reply));
    }
    const std::optional<std::string> token = bearer(head.authorization);
    if (!token)
        return refusedWith(errorReply(401, "unauthorized"));

    // The closures below run after route has returned, so they capture owned copies; box and name
    // are only views into the caller's text.
    BoxAddress address{kind_, std::string(box)};
    std::string file = name ? std::string(*name) : std::string();
    Routed routed;
    // A write or a deletion under "If-Match" happens only while the file still has that tag.
    std::optional<std::string> wanted;
    if (head.ifMatch)
        wanted = wantedTag(*head.ifMatch);
    if (method == "PUT") {
        // Only "If-None-Match: *" (create, never replace) is honoured: a tag list there would ask
        // for a condition this server does not check, and is refused rather than ignored.
        const bool onlyIfAbsent = head.ifNoneMatch.has_value();
        if (onlyIfAbsent && wantedTag(*head.ifNoneMatch) != "*")
            return refusedWith(errorReply(400, "bad_request"));
        routed.bodyLimit = std::uint64_t(limits_.fileBytes);
        // The returned Routed and the closure share this string. put reads it only when the work
        // runs, so a digest filled in by then is used, and an empty one makes put hash the body
        // itself.
        routed.bodyDigest = std::make_shared<std::string>();
        routed.work = [this, address, file, token = *token, wanted, onlyIfAbsent,
                       digest = routed.bodyDigest](std::string body) {
            return put(address, file, tokenHash(token), wanted, onlyIfAbsent, std::move(body), *digest);
        };
    } else if (method == "POST") {
        // Enough for the largest seal: 64 keys of 64 hex digits, each with two quotes and a comma,
        // take 64 * 67 = 4288 bytes.
        routed.bodyLimit = 16 * 1024;
        routed.work = [this, address, token = *token](std::string body) {
            return sealOrRetire(address, tokenHash(token), body);
        };
    } else if (method == "DELETE") {
        routed.work = [this, address, file, token = *token, wanted](std::string) {
            return remove(address, file, tokenHash(token), wanted);
        };
    } else if (onFile) {
        routed.work = [this, address, file, token = *token](std::string) {
            return read(address, file, tokenHash(token));
        };
    } else {
        routed.work = [this, address, token = *token](std::string) { return list(address, tokenHash(token)); };
    }
    return routed;
}

// Callers pass only outcomes other than done; done itself, or a value outside the enumeration,
// would end as 500.
Reply RelayBoxes::refusal(StoreOutcome outcome) const
{
    switch (outcome) {
    case StoreOutcome::unauthorized:
        return errorReply(401, "unauthorized");
    case StoreOutcome::notFound:
        return errorReply(404, "not_found");
    case StoreOutcome::preconditionFailed:
        return errorReply(412, "etag_mismatch");
    case StoreOutcome::tooManyFiles:
        return errorReply(409, kind_ == BoxKind::sync ? "too_many_devices" : "too_many_files");
    case StoreOutcome::quotaExceeded:
        return errorReply(507, "quota_exceeded");
    case StoreOutcome::retired:
        return errorReply(409, "box_retired");
    case StoreOutcome::boxExists:
        return errorReply(409, "box_exists");
    case StoreOutcome::unsupported:
        return errorReply(501, "not_implemented");
    case StoreOutcome::done:
        break;
    }
    return errorReply(500, "internal");
}

Reply RelayBoxes::list(const BoxAddress& address, const std::string& tokenHash) const
{
    const Listing listing = store_->list(address, tokenHash, clock_());
    if (listing.outcome != StoreOutcome::done)
        return refusal(listing.outcome);
    nlohmann::json files = nlohmann::json::array();
    for (const StoredEntry& entry : listing.files) {
        nlohmann::json item{{"etag", entry.etag}, {"size", entry.size}, {"updatedAt", isoDate(entry.updatedAt)}};
        // Sync listings call the file's name a device and leave out the expiry; clients of the two
        // kinds read different fields.
        if (kind_ == BoxKind::sync) {
            item["device"] = entry.name;
        } else {
            item["name"] = entry.name;
            item["expiresAt"] = isoDate(entry.expiresAt);
        }
        files.push_back(std::move(item));
    }
    nlohmann::json reply{{"files", std::move(files)}};
    if (listing.retired)
        reply["retired"] = true;
    return jsonReply(200, reply.dump());
}

Reply RelayBoxes::sealOrRetire(const BoxAddress& address, const std::string& tokenHash, const std::string& body) const
{
    // Parsing without exceptions: invalid JSON gives a discarded value, which is not an object and
    // so is answered 400.
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    // The equality holds when both members are present or both are missing, so exactly one must be
    // given. The lookup of "retire" further down relies on this, since indexing a const object
    // needs an existing key.
    if (!request.is_object() || request.contains("keepers") == request.contains("retire"))
        return errorReply(400, "bad_request");
    const std::int64_t now = clock_();
    if (request.contains("keepers")) {
        const nlohmann::json& given = request["keepers"];
        if (!given.is_array() || given.empty() || given.size() > maxKeepers)
            return errorReply(400, "bad_request");
        std::vector<std::string> keepers;
        // One malformed key refuses the whole request before the store is called, so a seal is
        // never made with part of the list. The store receives the hex text, not the decoded
        // bytes.
        for (const nlohmann::json& key : given) {
            if (!hexBytes(key, 32))
                return errorReply(400, "bad_request");
            keepers.push_back(key.get<std::string>());
        }
        const StoreOutcome outcome = store_->seal(address, tokenHash, keepers, now);
        if (outcome != StoreOutcome::done)
            return refusal(outcome);
        return jsonReply(200, "{}");
    }
    const std::optional<std::string> signature = hexBytes(request["retire"], 64);
    if (!signature)
        return errorReply(400, "bad_request");
    const BoxSeal seal = store_->sealOf(address, tokenHash, now);
    if (seal.outcome != StoreOutcome::done)
        return refusal(seal.outcome);
    // A box already retired gets the same answer again, so a client that lost the first reply can
    // repeat its request.
    if (!seal.retired) {
        // The box id is part of the signed text, so a signature made for one box does not retire
        // another.
        const std::string signed_ = std::string(retireContext) + address.box;
        const bool byKeeper = std::any_of(seal.keepers.begin(), seal.keepers.end(), [&](const std::string& key) {
            const std::optional<std::string> bytes = hexBytes(key, 32);
            return bytes && verifies(*bytes, *signature, signed_);
        });
        // A box made without a seal has nobody who may retire it: it stays as it always was.
        if (!byKeeper)
            return errorReply(403, "retire_refused");
        const StoreOutcome outcome = store_->retire(address, tokenHash, now);
        if (outcome != StoreOutcome::done)
            return refusal(outcome);
    }
    return jsonReply(200, nlohmann::json{{"retired", true}}.dump());
}

Reply RelayBoxes::read(const BoxAddress& address, const std::string& name, const std::string& tokenHash) const
{
    // The store decides (token, expiry, current tag) and sends the bytes only when they are not
    // those the cache holds for this file; when the cache lost them meanwhile, a second look
    // brings them, with its own tag.
    const std::int64_t now = clock_();
    // Ids never contain a slash, so box and name joined by one cannot be confused with another
    // pair. put uses the same form of key.
    const std::string key = address.box + '/' + name;
    const std::string held = cache_->tagOf(key);
    StoredFile found = store_->readUnless(address, name, tokenHash, now, held);
    if (found.outcome != StoreOutcome::done)
        return refusal(found.outcome);
    std::string tag = found.entry.etag;
    // Looked up by the tag the store has just named, not by the one held before, so a file
    // replaced meanwhile is not answered with its old bytes.
    std::shared_ptr<const std::string> bytes = cache_->find(tag);
    // Withheld bytes show as empty data beside a nonzero size. An empty file has 0 on both sides
    // and counts as delivered, so it needs no second read.
    if (!bytes && std::int64_t(found.data.size()) == found.entry.size) {
        // The store gave the bytes along (or there are none).
        bytes = std::make_shared<const std::string>(std::move(found.data));
        cache_->keep(tag, bytes, key);
    }
    if (!bytes) {
        // Here the cache held the file when the store was asked but no longer did at the lookup.
        // The file may also have changed since, so tag and bytes are both taken from this second
        // answer.
        StoredFile file = store_->read(address, name, tokenHash, now);
        if (file.outcome != StoreOutcome::done)
            return refusal(file.outcome);
        tag = file.entry.etag;
        bytes = std::make_shared<const std::string>(std::move(file.data));
        cache_->keep(tag, bytes, key);
    }
    Reply reply;
    // The reply shares ownership with the cache, so the bytes are not copied and stay alive even
    // if the cache drops them before they are sent.
    reply.sharedBody = std::move(bytes);
    reply.contentType = "application/octet-stream";
    reply.headers.emplace_back("ETag", "\"" + tag + "\"");
    return reply;
}

Reply RelayBoxes::put(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                      std::optional<std::string> ifMatch, bool onlyIfAbsent, std::string body,
                      const std::string& digest) const
{
    if (std::int64_t(body.size()) > limits_.fileBytes)
        return errorReply(413, "too_large");
    PutRequest request;
    request.address = address;
    request.name = name;
    request.tokenHash = tokenHash;
    request.ifMatch = resolvedTag(address, name, tokenHash, std::move(ifMatch));
    request.onlyIfAbsent = onlyIfAbsent;
    // The hash must be taken before the next line moves the body away.
    request.etag = digest.empty() ? sha256Hex(body) : digest;
    request.data = std::move(body);
    request.now = clock_();
    // Counted from this write, so storing a file again asks for a full 365 days from then.
    request.expiresAt = request.now + retentionMs;
    request.limits = limits_;
    PutResult result;
    try {
        result = store_->put(request);
    } catch (const StoreFull&) {
        // Told as the box's own lack of room: the client's words for it ask to try again later
        // or to remove files, which is what a full disk needs too.
        return refusal(StoreOutcome::quotaExceeded);
    }
    // Returning here keeps a refused body out of the cache. On success the data is still whole,
    // because the store took the request by const reference.
    if (result.outcome != StoreOutcome::done)
        return refusal(result.outcome);
    // The first readers of a new file are usually near: it is kept (its string moves, no copy).
    cache_->keep(result.entry.etag, std::make_shared<const std::string>(std::move(request.data)), address.box + '/' + name);
    return jsonReply(200, nlohmann::json{{"etag", result.entry.etag},
                                         {"expiresAt", isoDate(result.entry.expiresAt)}}.dump());
}

Reply RelayBoxes::remove(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                         const std::optional<std::string>& ifMatch) const
{
    StoreOutcome outcome;
    try {
        // The tag is resolved just before the call; the store checks it once more while deleting.
        outcome = store_->remove(address, name, tokenHash, clock_(), resolvedTag(address, name, tokenHash, ifMatch));
    } catch (const StoreFull&) {
        outcome = StoreOutcome::quotaExceeded;  // the store could not make room even for this
    }
    if (outcome != StoreOutcome::done)
        return refusal(outcome);
    return jsonReply(200, "{}");
}

} // namespace kol::relay
