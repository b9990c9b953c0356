#pragma once
// One TCP connection test and one reverse lookup: the two network calls of the port scanner.
// Both block the calling thread (the scanner runs them on its own threads) and never throw.

#include <QString>
#include <cstdint>
#include <functional>
#include <sys/socket.h>
#include <vector>

namespace kol::PortProbe {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};
// Turns a host name into the addresses to try, in order; may block for as long as the system's
// resolver takes.
using Resolver = std::function<std::vector<SocketAddress>(const QString& host)>;

// The system's resolver (getaddrinfo), TCP addresses of any family.
std::vector<SocketAddress> resolve(const QString& host);

// True when a TCP connection to the host and port was accepted within `timeoutSeconds`, counted
// from the call and including the resolution of a host name (which runs on a thread of its own,
// so a slow resolver cannot stretch the limit). A refusal, an unreachable host, a name that does
// not resolve and the end of the time all count as closed. No byte is sent: the connection is
// closed as soon as it is established.
bool isOpen(const QString& host, uint16_t port, double timeoutSeconds);
bool isOpen(const QString& host, uint16_t port, double timeoutSeconds, const Resolver& resolver);

// The name registered for an IPv4 address (getnameinfo with NI_NAMEREQD); empty when there is
// none or when the text is not an IPv4 address.
QString reverseName(const QString& address);

} // namespace kol::PortProbe
