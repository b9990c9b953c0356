#pragma once
// The IPv4 addresses of this computer's network interfaces, as getifaddrs lists them. The rules
// that pick a network to scan or the broadcast addresses to wake through take such a list, so
// they can be checked over a list made by hand instead of the machine's real interfaces.

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace kol {

struct InterfaceAddress {
    QString name;                       // "eth0", "wlp2s0", "docker0", …
    unsigned flags = 0;                 // IFF_UP, IFF_BROADCAST, IFF_LOOPBACK, …
    std::optional<uint32_t> address;    // IPv4, host order; absent for other families
    std::optional<uint32_t> netmask;    // IPv4, host order
    std::optional<uint32_t> broadcast;  // IPv4, host order; only with IFF_BROADCAST
};

namespace NetworkInterfaces {

// Every entry of getifaddrs in the system's order (IPv4 addresses filled, others left absent);
// empty when the call fails.
QList<InterfaceAddress> system();

} // namespace NetworkInterfaces

} // namespace kol
