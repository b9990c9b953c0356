#include "peers/TcpSegments.h"

// The kernel's tcp_info, with the fields glibc's copy lacks (this file alone, so the two copies
// never meet).
#include <linux/in.h>
#include <linux/tcp.h>
#include <sys/socket.h>

#include <cstddef>

namespace kol::test {

std::optional<std::uint32_t> segmentsReceived(int socket)
{
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_segs_in) + sizeof info.tcpi_segs_in)
        return std::nullopt;
    return info.tcpi_segs_in;
}

} // namespace kol::test
