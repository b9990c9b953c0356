#include "SocketProgress.h"

// The kernel's tcp_info, with the fields glibc's copy lacks (this file alone, so the two copies
// never meet).
#include <linux/tcp.h>
#include <linux/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace kol::relay {

std::optional<std::uint64_t> bytesAcknowledged(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return std::nullopt;
    return std::uint64_t(info.tcpi_bytes_acked);
}

void holdPartialSegments(int socket, bool hold)
{
    const int value = hold ? 1 : 0;
    ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

} // namespace kol::relay
