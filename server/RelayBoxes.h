#pragma once
// The relay boxes of one kind, as the application's sync and team clients use them:
//   GET    <prefix>/<box>          the listing
//   GET    <prefix>/<box>/<file>   the bytes, with the ETag header
//   PUT    <prefix>/<box>/<file>   store (optionally "If-Match", or "If-None-Match: *" to create only),
//                                  answers the new tag and expiry
//   DELETE <prefix>/<box>/<file>
//   POST   <prefix>/<box>          team boxes only: {"keepers": [key, ...]} makes the box sealed
//                                  with the Ed25519 public keys (hex) of who may retire it;
//                                  {"retire": signature} retires it, for good, when the signature
//                                  (hex) of retireContext followed by the box id is a keeper's
// Box and file ids are 32 lower-case hex characters; anything else is 400 before storage is
// touched. A box belongs to the bearer token of its first write (or of its seal). A retired box
// is read and listed ("retired": true in the listing) but every PUT and DELETE in it is 409
// "box_retired": once a team folder moved to a new box, the old one can no longer be changed by
// anyone who still holds its token.

#include "BodyCache.h"
#include "RelayStore.h"
#include "Router.h"

#include <functional>
#include <memory>

namespace kol::relay {

using Clock = std::function<std::int64_t()>;  // milliseconds since 1970 UTC
std::int64_t systemClock();

inline constexpr std::int64_t retentionMs = 365LL * 24 * 3600 * 1000;
inline constexpr std::string_view retireContext = "kolvenmark-team/v1/relay-retire";
inline constexpr std::size_t maxKeepers = 64;
inline constexpr std::size_t bodyCacheBytes = 64 * 1024 * 1024;  // for each kind of box
BoxLimits defaultLimits(BoxKind kind);

class RelayBoxes final : public Endpoint {
public:
    RelayBoxes(BoxKind kind, std::shared_ptr<RelayStore> store, Clock clock, BoxLimits limits);

    Routed route(const RequestHead& head, std::string_view rest) const override;

    // The checks of a request's parts, on their own for tests and fuzzing.
    static bool isId(std::string_view text);
    // The token of an "Authorization: Bearer <token>" value; nothing when it is not one.
    static std::optional<std::string> bearer(std::string_view authorization);
    // The tags an "If-Match" value asks for: "*", or the lower-cased tags without quotes, joined
    // by commas; a value that names no tag of ours (weak tags included) comes out as something no
    // stored file carries.
    static std::string wantedTag(std::string_view ifMatch);
    static std::string isoDate(std::int64_t milliseconds);
    // Whether `signature` (64 bytes) is the Ed25519 signature by `publicKey` (32 bytes) of `data`.
    static bool verifies(std::string_view publicKey, std::string_view signature, std::string_view data);

private:
    Reply list(const BoxAddress& address, const std::string& tokenHash) const;
    Reply read(const BoxAddress& address, const std::string& name, const std::string& tokenHash) const;
    Reply put(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
              std::optional<std::string> ifMatch, bool onlyIfAbsent, std::string body,
              const std::string& digest) const;  // of `body`; empty: not taken yet
    Reply remove(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                 const std::optional<std::string>& ifMatch) const;
    Reply sealOrRetire(const BoxAddress& address, const std::string& tokenHash, const std::string& body) const;
    Reply refusal(StoreOutcome outcome) const;
    // Of the tags `wanted` names, the one to ask the store for.
    std::optional<std::string> resolvedTag(const BoxAddress& address, const std::string& name,
                                           const std::string& tokenHash, std::optional<std::string> wanted) const;

    BoxKind kind_;
    std::shared_ptr<RelayStore> store_;
    Clock clock_;
    BoxLimits limits_;
    // Recently read or written files by tag, so that many readers of one file (a team's members)
    // are served without reading it from the store again.
    std::shared_ptr<BodyCache> cache_;
};

} // namespace kol::relay
