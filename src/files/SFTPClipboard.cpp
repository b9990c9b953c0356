#include "files/SFTPClipboard.h"

#include <QDir>
#include <QFileInfo>

namespace kol {

KeptFolder::~KeptFolder()
{
    if (!abandoned_)
        return;
    QDir(path_).removeRecursively();
    // The closed pane's working folder goes with its last kept folder.
    QDir().rmdir(QFileInfo(path_).path());
}

SFTPClipboard& SFTPClipboard::shared()
{
    static SFTPClipboard clipboard;
    return clipboard;
}

void SFTPClipboard::store(Content content)
{
    std::optional<Content> previous; // released outside the lock: it may remove a folder
    std::lock_guard guard(lock_);
    previous = std::exchange(content_, std::move(content));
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
    std::optional<Content> previous;
    std::lock_guard guard(lock_);
    previous = std::exchange(content_, std::nullopt);
}

} // namespace kol
