#include "BodyCache.h"

namespace kol::relay {

BodyCache::BodyCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

std::shared_ptr<const std::string> BodyCache::find(const std::string& tag)
{
    std::lock_guard guard(lock_);
    const auto found = byTag_.find(tag);
    if (found == byTag_.end())
        return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->bytes;
}

void BodyCache::keep(const std::string& tag, std::shared_ptr<const std::string> bytes)
{
    if (!bytes || bytes->size() > capacity_ / 4)
        return;
    std::lock_guard guard(lock_);
    if (byTag_.count(tag))
        return;
    held_ += bytes->size();
    entries_.push_front(Entry{tag, std::move(bytes)});
    byTag_.emplace(tag, entries_.begin());
    while (held_ > capacity_) {
        held_ -= entries_.back().bytes->size();
        byTag_.erase(entries_.back().tag);
        entries_.pop_back();
    }
}

std::size_t BodyCache::bytes() const
{
    std::lock_guard guard(lock_);
    return held_;
}

} // namespace kol::relay
