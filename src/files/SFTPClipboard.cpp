#include "files/SFTPClipboard.h"

namespace kol {

SFTPClipboard& SFTPClipboard::shared()
{
    static SFTPClipboard clipboard;
    return clipboard;
}

void SFTPClipboard::store(Content content)
{
    std::lock_guard guard(lock_);
    content_ = std::move(content);
}

std::optional<SFTPClipboard::Content> SFTPClipboard::current(int64_t changeCount) const
{
    std::lock_guard guard(lock_);
    if (content_ && content_->changeCount == changeCount)
        return content_;
    return std::nullopt;
}

void SFTPClipboard::clear()
{
    std::lock_guard guard(lock_);
    content_.reset();
}

} // namespace kol
