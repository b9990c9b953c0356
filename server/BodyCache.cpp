/*
 * Keeps file bodies in memory by tag, in a list ordered by use, with maps from tag to list node
 * and from file to tag. One mutex guards them all; evict() takes no lock itself, so its caller
 * must hold it.
 */
#include "BodyCache.h"

namespace kol::relay {

BodyCache::BodyCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

std::shared_ptr<const std::string> BodyCache::find(const std::string& tag)
{
    std::lock_guard guard(lock_);
    const auto found = byTag_.find(tag);
    if (found == byTag_.end())
        return nullptr;
    // Splicing relinks the node without copying it, so the iterator in byTag_ stays valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->bytes;
}

void BodyCache::keep(const std::string& tag, std::shared_ptr<const std::string> bytes, const std::string& file)
{
    if (!bytes || bytes->size() > capacity_ / 4)
        return;
    std::lock_guard guard(lock_);
    auto found = byTag_.find(tag);
    if (found == byTag_.end()) {
        // Read before the move below empties the pointer.
        const std::size_t size = bytes->size();
        entries_.push_front(Entry{tag, std::move(bytes), {}, size});
        found = byTag_.emplace(tag, entries_.begin()).first;
        held_ += size;
    }
    if (!file.empty()) {
        std::string& entry = tagOfFile_[file];
        if (entry != tag) {
            // The file now has these bytes; the entry it had before no longer answers for it.
            entry = tag;
            found->second->files.push_back(file);
            // A 10-byte key adds 74 to both sums; the file's former entry keeps its own charge
            // until evicted.
            found->second->charged += file.size() + keyCost;
            held_ += file.size() + keyCost;
        }
    }
    evict();
}

void BodyCache::evict()
{
    while (held_ > capacity_ && !entries_.empty()) {
        Entry& last = entries_.back();
        held_ -= last.charged;
        // A file since seen with other bytes keeps its newer tag.
        for (const std::string& file : last.files)
            if (const auto seen = tagOfFile_.find(file); seen != tagOfFile_.end() && seen->second == last.tag)
                tagOfFile_.erase(seen);
        // The tag lives in the list node, so it is used before pop_back() destroys it.
        byTag_.erase(last.tag);
        entries_.pop_back();
    }
}

std::string BodyCache::tagOf(const std::string& file) const
{
    std::lock_guard guard(lock_);
    const auto found = tagOfFile_.find(file);
    return found == tagOfFile_.end() ? std::string() : found->second;
}

std::size_t BodyCache::bytes() const
{
    std::lock_guard guard(lock_);
    return held_;
}

} // namespace kol::relay
