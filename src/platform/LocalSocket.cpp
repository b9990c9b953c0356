/*
 * Makes a listening Unix socket in the order bind, chmod, listen, so no client can connect before
 * the rights are narrowed.
 */
#include "platform/LocalSocket.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kol::LocalSocket {

int listenOwnerOnly(const std::string& path, int backlog, bool nonBlocking)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The extra 1 keeps room for the closing zero: a 108-byte sun_path takes 107 bytes at most.
    if (path.empty() || path.size() + 1 > sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
        return -1;
    // A failed bind leaves the path alone, since what is there was not made here.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return -1;
    }
    return fd;
}

} // namespace kol::LocalSocket
