#pragma once
// The bytes of recently read files, by their tag. A tag is the SHA-256 of the bytes, so an entry
// can never be stale: a file changed since is stored under another tag, and the reader always
// learns the current tag from the store first. Bounded in bytes; the least recently used entries
// go first. Thread-safe. An entry handed out stays valid while its holder keeps it (a reply being
// written), even once evicted.
// Each entry also remembers the files (by a key of the caller's) last seen with its bytes, so a
// reader can tell the store which tag it holds for a file and be sent the bytes only when the
// file has others; what that costs counts against the bound too.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kol::relay {

class BodyCache {
public:
    // Holds at most `capacityBytes` bytes; files larger than a quarter of it are not kept.
    explicit BodyCache(std::size_t capacityBytes);

    std::shared_ptr<const std::string> find(const std::string& tag);
    // Keeps `bytes` under `tag` (the caller's stored tag of exactly these bytes), and, when `file`
    // is given, as the bytes that file was last seen with.
    void keep(const std::string& tag, std::shared_ptr<const std::string> bytes, const std::string& file = {});
    // The tag of the bytes held for `file` when it was last seen; empty when none are held.
    std::string tagOf(const std::string& file) const;

    std::size_t bytes() const;

private:
    struct Entry {
        std::string tag;
        std::shared_ptr<const std::string> bytes;
        std::vector<std::string> files;  // seen with these bytes
        std::size_t charged = 0;         // the bytes and the files' keys
    };
    static constexpr std::size_t keyCost = 64;  // a key's bookkeeping, besides its own bytes
    void evict();

    std::size_t capacity_;
    mutable std::mutex lock_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byTag_;
    std::unordered_map<std::string, std::string> tagOfFile_;
    std::size_t held_ = 0;
};

} // namespace kol::relay
