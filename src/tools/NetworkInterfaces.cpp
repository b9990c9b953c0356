#include "tools/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace kol::NetworkInterfaces {

namespace {

std::optional<uint32_t> ipv4(const sockaddr* address)
{
    if (!address || address->sa_family != AF_INET)
        return std::nullopt;
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

} // namespace

QList<InterfaceAddress> system()
{
    QList<InterfaceAddress> list;
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0)
        return list;
    for (const ifaddrs* entry = head; entry; entry = entry->ifa_next) {
        InterfaceAddress item;
        item.name = QString::fromLocal8Bit(entry->ifa_name ? entry->ifa_name : "");
        item.flags = entry->ifa_flags;
        item.address = ipv4(entry->ifa_addr);
        item.netmask = ipv4(entry->ifa_netmask);
        if (entry->ifa_flags & IFF_BROADCAST)
            item.broadcast = ipv4(entry->ifa_broadaddr);
        list.append(item);
    }
    freeifaddrs(head);
    return list;
}

} // namespace kol::NetworkInterfaces
