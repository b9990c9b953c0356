#pragma once
// What the user types into the scanner's window, turned into work: a target text
// ("192.168.1.0/24, 10.0.0.5-40, serveur.local") becomes an ordered list of addresses or host
// names, a port text ("22,80,8000-8010") an ordered list of TCP ports. Pure functions, callable
// from any thread; nothing here touches the network.

#include "platform/Error.h"
#include "tools/NetworkInterfaces.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kol {

// The one error of target and port reading; its message is shown to the user as it stands.
class ScanTargetError : public Error {
public:
    enum class Kind { invalid, tooMany, empty };

    static ScanTargetError invalid(const QString& part);
    // A port item (or the whole port text) that names no port of 1…65535, or too many.
    static ScanTargetError invalidPort(const QString& part);
    // Several words of which one is a host name: a name has no space.
    static ScanTargetError spacedName(const QString& item);
    static ScanTargetError tooMany(int64_t count);
    static ScanTargetError empty();

    Kind kind() const { return kind_; }
    const QString& part() const { return part_; }   // invalid: the part, item or text refused
    int64_t count() const { return count_; }         // tooMany: the addresses counted

private:
    ScanTargetError(Kind kind, const QString& message, const QString& part, int64_t count)
        : Error(message), kind_(kind), part_(part), count_(count) {}
    Kind kind_;
    QString part_;
    int64_t count_ = 0;
};

namespace ScanTarget {

// A scan never covers more addresses than this (repeats counted until they are removed).
constexpr int maxAddresses = 4096;
constexpr int maxPorts = 65535;

// The targets of a text, in order, each once. Parts are cut at ",", " " and ";"; words that only
// spaces separate and that are all one-label names ("serveur avec espaces") are refused as a name
// typed with spaces, not looked up one by one. Throws ScanTargetError.
QStringList parse(const QString& text);

// A dotted-decimal IPv4 address (four numbers 0-255, leading zeros allowed) in host order.
std::optional<uint32_t> ipv4(const QString& text);
QString string(uint32_t address);

// The ports of a text, in the order written, without 0 and without repeats. Lenient within an
// item ("22-" and "-22" mean 22). Throws ScanTargetError.
QList<uint16_t> parsePorts(const QString& text);

} // namespace ScanTarget

namespace KnownPorts {

// The service name shown beside a well-known port ("ssh" for 22); empty for any other port.
QString name(uint16_t port);

} // namespace KnownPorts

namespace LocalNetwork {

// The network proposed as the default target, as "192.168.1.0/24": the first interface that is
// up, not loopback, with an IPv4 address and mask outside 169.254 — container bridges, virtual
// ethernet pairs and VPN tunnels (docker*, veth*, br-*, virbr*, tun*, wg*) are passed over, since
// the user means the network the computer sits on. Absent when none qualifies.
std::optional<QString> subnet(const QList<InterfaceAddress>& interfaces);
std::optional<QString> subnet();

} // namespace LocalNetwork

} // namespace kol
