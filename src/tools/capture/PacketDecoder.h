#pragma once
// Turns the bytes of one captured frame into a DecodedPacket. Pure functions over a byte view: no
// state, no exception; every bound is checked before a read, so a damaged or hostile frame gives a
// packet whose summary says where it stopped, in bounded time.

#include "tools/capture/DecodedPacket.h"
#include "tools/capture/PcapReader.h"

#include <QByteArrayView>
#include <QHash>
#include <optional>
#include <utility>

namespace kol::PacketDecoder {

DecodedPacket decode(QByteArrayView frame, PcapReader::LinkType link, const PcapReader::Record& record,
                     int64_t index, double firstTimestamp);

void decodeIPv4(QByteArrayView bytes, int64_t at, DecodedPacket& packet);
void decodeIPv6(QByteArrayView bytes, int64_t at, DecodedPacket& packet);
void decodeARP(QByteArrayView bytes, int64_t at, DecodedPacket& packet);
void decodeICMP(QByteArrayView bytes, int64_t at, bool v6, DecodedPacket& packet);
void decodeTCP(QByteArrayView bytes, int64_t at, int64_t end, DecodedPacket& packet);
void decodeUDP(QByteArrayView bytes, int64_t at, int64_t end, DecodedPacket& packet);

const QHash<uint16_t, QString>& tcpServices();
const QHash<uint16_t, QString>& udpServices();
// The service of the lower port the table knows; otherwise the fallback with the port(s).
QString service(uint16_t a, uint16_t b, const QHash<uint16_t, QString>& table, const QString& fallback);
void apply(const DNSMessage& dns, bool mdns, DecodedPacket& packet);

// Payload recognisers: each gives nothing when the bytes are not what it looks for.
std::optional<DNSMessage> parseDNS(QByteArrayView bytes);
std::optional<std::pair<QString, int64_t>> readName(QByteArrayView bytes, int64_t at);
std::optional<QString> parseTLSClientHello(QByteArrayView payload);
struct HTTPInfo {
    QString summary;
    std::optional<QString> host;
    bool exposesPassword = false;
};
std::optional<HTTPInfo> parseHTTP(QByteArrayView payload);
std::optional<QString> dhcpInfo(QByteArrayView payload);

QString macString(QByteArrayView bytes, int64_t at);
QString ipv4String(QByteArrayView bytes, int64_t at);
QString ipv6String(QByteArrayView bytes, int64_t at);

} // namespace kol::PacketDecoder
