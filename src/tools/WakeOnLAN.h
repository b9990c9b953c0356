#pragma once
// Waking a machine of the local network: the MAC address grammar, the "magic packet" (six 0xFF
// bytes and the MAC sixteen times) and its sending by UDP to broadcast addresses. A send is a
// handful of datagrams and waits for no reply.

#include "tools/NetworkInterfaces.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace kol::WakeOnLAN {

// The six bytes of a MAC address written with any mixture of ":", "-", "." and spaces between
// (or inside) its twelve hexadecimal digits; absent for anything else.
std::optional<QByteArray> parseMAC(const QString& text);
// Each byte as two lower-case hexadecimal digits joined by ":" ("3c:7c:3f:12:ab:cd").
QString format(const QByteArray& bytes);
QByteArray magicPacket(const QByteArray& mac);

// The IPv4 broadcast addresses of the interfaces that are up and not loopback, each once, then
// "255.255.255.255" unless it is already there; never empty.
QStringList broadcastAddresses(const QList<InterfaceAddress>& interfaces);
QStringList broadcastAddresses();

struct Outcome {
    int sent = 0;         // destinations the whole packet went to
    QStringList errors;   // one French text per destination that failed
};
// Sends the packet once to each destination (dotted-decimal IPv4 texts) on the UDP port. Every
// failure is a text of the outcome; nothing throws.
Outcome send(const QByteArray& mac, const QStringList& destinations, uint16_t port);

} // namespace kol::WakeOnLAN
