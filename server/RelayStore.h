#pragma once
// What the relay keeps: boxes of opaque files, each box bound to the hash of the bearer token that
// first wrote to it. One interface for every storage engine. Each operation is one atomic step of
// the store: the token check, the condition of a conditional write and the box's limits are
// decided inside the same transaction as the change, so several server processes sharing one
// database never both win a compare-and-swap nor together pass a limit.
//
// Implementations are called from the server's worker threads, several at once, and must be
// thread-safe. Every time comes from the caller (milliseconds since 1970 UTC), so a test can move
// the clock; a file whose expiry is not after `now` no longer exists for any operation.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kol::relay {

enum class BoxKind { sync, team };

const char* toString(BoxKind kind);  // "sync", "team"

struct BoxLimits {
    std::int64_t fileBytes = 0;  // largest file, inclusive
    std::int64_t files = 0;      // most files a box holds
    std::int64_t boxBytes = 0;   // most bytes a box holds, all files together
};

struct BoxAddress {
    BoxKind kind = BoxKind::sync;
    std::string box;  // 32 lower-case hex characters, checked before the store is reached
    bool operator==(const BoxAddress&) const = default;
};

struct StoredEntry {
    std::string name;  // 32 lower-case hex characters
    std::string etag;  // lower-case hex SHA-256 of the bytes
    std::int64_t size = 0;
    std::int64_t updatedAt = 0;  // ms since 1970 UTC
    std::int64_t expiresAt = 0;
    bool operator==(const StoredEntry&) const = default;
};

// How an operation ended. `unauthorized` is given only for an existing box whose token differs,
// and is decided before anything else of the box is looked at.
// `retired`: a write or a removal in a box that was retired; `boxExists`: a seal asked for a box
// that is there already; `unsupported`: a store that keeps no seals.
enum class StoreOutcome {
    done,
    unauthorized,
    notFound,
    preconditionFailed,
    tooManyFiles,
    quotaExceeded,
    retired,
    boxExists,
    unsupported,
};

struct Listing {
    StoreOutcome outcome = StoreOutcome::done;
    std::vector<StoredEntry> files;  // sorted by name; a box nobody wrote to lists empty
    bool retired = false;            // the box takes no change any more
};

// What a box was sealed with when it was made: the public keys (64 lower-case hex characters each)
// of whoever may later retire it, and whether it is retired. A box made without a seal has no
// keepers and can never be retired.
struct BoxSeal {
    StoreOutcome outcome = StoreOutcome::done;
    std::vector<std::string> keepers;
    bool retired = false;
};

struct StoredFile {
    StoreOutcome outcome = StoreOutcome::done;
    StoredEntry entry;
    std::string data;
};

struct PutRequest {
    BoxAddress address;
    std::string name;
    std::string tokenHash;              // binds a new box; must match an existing one
    std::optional<std::string> ifMatch; // lower-case tag the stored file must have; "*": any existing file
    bool onlyIfAbsent = false;          // "If-None-Match: *": only a file that does not exist yet is written
    std::string data;
    std::string etag;                   // of `data`, computed by the caller off the store's lock
    std::int64_t now = 0;
    std::int64_t expiresAt = 0;
    BoxLimits limits;
};

struct PutResult {
    StoreOutcome outcome = StoreOutcome::done;
    StoredEntry entry;  // what is stored now, when done
};

// What a store holds, for an operator's figures.
struct StoreFigures {
    std::int64_t syncBoxes = 0;
    std::int64_t teamBoxes = 0;
    std::int64_t syncFiles = 0;
    std::int64_t teamFiles = 0;
    std::int64_t bytes = 0;
};

struct SweepResult {
    std::int64_t files = 0;  // expired files removed
    std::int64_t boxes = 0;  // boxes removed because they held no file any more
};

// The store cannot be reached just now (its database is away or restarting): nothing was decided,
// and the same request may be sent again later.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The disk under the store is full: the change was not made, nothing of it is kept. Removals
// still go through and make room; the same write may succeed once there is room again.
class StoreFull : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RelayStore {
public:
    virtual ~RelayStore() = default;

    // Whether the store answers now (a health check of the node).
    virtual bool healthy() = 0;
    // Whether it takes writes now: false once a write found its disk full, until there is room
    // again (a health check tells the load balancer to send writes elsewhere).
    virtual bool writable() { return true; }
    // Counts of what it holds (expired files not yet swept included).
    virtual StoreFigures figures() = 0;
    // Where the store tells the operator of a change of its state (its disk running full, then
    // having room again): one line each time. Nothing is told before it is called.
    virtual void logTo(std::function<void(const std::string& line)> log) { (void)log; }

    virtual Listing list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) = 0;
    virtual StoredFile read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                            std::int64_t now) = 0;
    // What read() finds, for a reader that may hold the bytes already, by their tag: a store that
    // can leave the bytes out does (`data` empty); one that cannot returns them as read() does.
    virtual StoredFile stat(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                            std::int64_t now)
    {
        return read(address, name, tokenHash, now);
    }
    // What read() finds, the bytes left out when the file's tag is `heldTag` (the reader holds
    // those bytes already): one look that sends the bytes only to a reader that lacks them. A
    // store that cannot leave them out returns them as read() does.
    virtual StoredFile readUnless(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                  std::int64_t now, const std::string& heldTag)
    {
        (void)heldTag;
        return read(address, name, tokenHash, now);
    }
    // Checks the token, the condition and the limits and stores the file, all in one transaction;
    // returns only once the change is durable.
    virtual PutResult put(const PutRequest& request) = 0;
    // Checks the token and, with `ifMatch` (a lower-case tag, or "*" for any file), that the file
    // still has that tag (else preconditionFailed), and deletes it, all in one transaction. A file
    // that is not there is notFound, with or without a condition.
    virtual StoreOutcome remove(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                std::int64_t now, const std::optional<std::string>& ifMatch = std::nullopt) = 0;
    // Drops expired files, then boxes left without files (their token goes with them), except
    // sealed boxes: a retired box must never be made again by a holder of its token.
    virtual SweepResult sweep(std::int64_t now) = 0;

    // Makes the box, bound to the token, with its keepers, in one transaction: boxExists when the
    // box is there already (with any token), so a seal is never added to a box made without one.
    virtual StoreOutcome seal(const BoxAddress& address, const std::string& tokenHash,
                              const std::vector<std::string>& keepers, std::int64_t now)
    {
        (void)address, (void)tokenHash, (void)keepers, (void)now;
        return StoreOutcome::unsupported;
    }
    // The seal of the box (notFound for no box, unauthorized for another token).
    virtual BoxSeal sealOf(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
    {
        (void)address, (void)tokenHash, (void)now;
        return BoxSeal{StoreOutcome::unsupported, {}, false};
    }
    // Marks a sealed box retired, for good; the caller has checked a keeper's signature. From then
    // on every put() and remove() in it is `retired`; reading and listing go on.
    virtual StoreOutcome retire(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
    {
        (void)address, (void)tokenHash, (void)now;
        return StoreOutcome::unsupported;
    }
};

} // namespace kol::relay
