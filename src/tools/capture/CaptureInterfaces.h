#pragma once
// The network interfaces offered for a capture, read with the user's rights: the names under
// /sys/class/net, the default route's interface from /proc/net/route, and this computer's own
// addresses (so the analysis can tell local from remote). The folder and the route text are
// parameters, so the rules are checked over a made-up system.

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace kol {

struct CaptureInterface {
    QString name;  // "wlp2s0"
    QString label; // "Wi-Fi (wlp2s0)"
    bool operator==(const CaptureInterface&) const = default;
};

namespace CaptureInterfaces {

// The interfaces whose names the capture script accepts, in ascending name order, the loopback
// interface last as "Cet ordinateur vers lui-même (lo)". Wireless ones read "Wi-Fi", those backed
// by a device "Ethernet", the others (bridges, tunnels, containers) "Interface virtuelle".
QList<CaptureInterface> list(const QString& sysClassNet = QStringLiteral("/sys/class/net"));
// The interface of the first default route (destination and mask zero) in /proc/net/route's text.
std::optional<QString> defaultInterface(const QString& routeText);
std::optional<QString> defaultInterface();
// The default interface when listed; else the current choice when listed; else the first entry.
QString choose(const QList<CaptureInterface>& interfaces, const std::optional<QString>& defaultName,
               const QString& current);
// The numeric texts of every IPv4 and IPv6 address of this computer, zone suffixes cut off, in
// the form the packet decoder writes them; empty when the list cannot be read.
QSet<QString> localAddresses();

} // namespace CaptureInterfaces
} // namespace kol
