#include "SpareRoom.h"

#include <fcntl.h>
#include <unistd.h>

namespace kol::relay {

SpareRoom::SpareRoom(std::string path, std::uint64_t bytes) : path_(std::move(path)), bytes_(bytes)
{
    restore();
}

bool SpareRoom::release()
{
    std::lock_guard guard(lock_);
    if (!held_)
        return false;
    held_ = false;
    return ::unlink(path_.c_str()) == 0;
}

void SpareRoom::restore()
{
    std::lock_guard guard(lock_);
    if (held_)
        return;
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (file < 0)
        return;
    // Blocks given to the file, not a sparse length: the room must really be taken.
    held_ = ::posix_fallocate(file, 0, off_t(bytes_)) == 0;
    ::close(file);
    if (!held_)
        ::unlink(path_.c_str());
}

bool SpareRoom::held()
{
    std::lock_guard guard(lock_);
    return held_;
}

} // namespace kol::relay
