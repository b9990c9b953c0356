#pragma once
// What a test's own X server on display :N is: the process its lock file names, and whether its
// socket takes connections (the socket file appears before the server listens on it).

#include <cstdio>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kol::test {

// The pid in /tmp/.XN-lock, 0 when there is no lock or it names none.
inline long xLockPid(int n)
{
    const std::string path = "/tmp/.X" + std::to_string(n) + "-lock";
    std::FILE* lock = std::fopen(path.c_str(), "r");
    if (!lock)
        return 0;
    long pid = 0;
    if (std::fscanf(lock, "%ld", &pid) != 1)
        pid = 0;
    std::fclose(lock);
    return pid > 0 ? pid : 0;
}

// Whether a server listens on display :N's socket.
inline bool xAccepts(int n)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/tmp/.X11-unix/X%d", n);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Whether display :N is the server `pid`'s, ready for clients: its lock names that server and the
// server listens. A server that lost the number to another one started at the same moment finds
// the other's lock there and ends.
inline bool xServedBy(int n, long pid)
{
    return xLockPid(n) == pid && xAccepts(n);
}

} // namespace kol::test
