// Our reader and decoder against tshark over the same built captures: every packet's addresses,
// ports and name (DNS question, TLS server name, web host) must match what tshark reads, for
// each link type a capture can come in. Skipped where tshark is not installed.
#include "CaptureFixtures.h"
#include "TsharkFields.h"
#include "tools/capture/PacketDecoder.h"
#include "tools/capture/PcapReader.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace capture_fixtures;

namespace {

QByteArray icmp(int type, int code, const QByteArray& rest)
{
    return bytes({type, code, 0, 0}) + rest;
}

// IP packets of the kinds the decoder recognises, IPv4 and IPv6.
QList<QByteArray> ipPackets()
{
    const QByteArray question = dnsName("www.exemple.fr");
    QByteArray cname = dnsMessage(true, 0, {"alias.exemple.fr"},
                                  {{bytes({0xC0, 12}), 5, dnsName("cdn.exemple.net")},
                                   {dnsName("cdn.exemple.net"), 1, ipv4Address("203.0.113.7")}});
    const QByteArray hopByHop = bytes({17, 0, 1, 4, 0, 0, 0, 0}) + udp(5353, 5353, dnsMessage(false, 0, {"imprimante.local"}));
    return {
        ipv4(6, tcp(51000, 80, PSH | ACK,
                    "GET /index.html HTTP/1.1\r\nHost: www.exemple.fr\r\nAuthorization: Basic YW5uYTpzZWNyZXQ=\r\n\r\n")),
        ipv4(6, tcp(51001, 443, PSH | ACK, clientHello(serverName("secure.exemple.fr")))),
        ipv4(17, udp(40000, 53, dnsMessage(false, 0, {"www.exemple.fr"}))),
        ipv4(17, udp(53, 40000, dnsMessage(true, 0, {"www.exemple.fr"}, {{question, 1, ipv4Address("192.0.2.10")}})),
             "10.0.0.1", "10.0.0.2"),
        ipv4(17, udp(53, 40001, dnsMessage(true, 3, {"absent.exemple.fr"})), "10.0.0.1", "10.0.0.2"),
        ipv4(17, udp(53, 40002, cname), "10.0.0.1", "10.0.0.2"),
        ipv4(6, tcp(52000, 21, PSH | ACK, "PASS secret\r\n")),
        ipv4(6, tcp(50000, 22, SYN)),
        ipv4(6, tcp(22, 50000, RST | ACK), "10.0.0.1", "10.0.0.2"),
        ipv4(1, icmp(8, 0, bytes({0, 1, 0, 1}) + QByteArray(16, 'p'))),
        ipv4(1, icmp(3, 3, QByteArray(4, '\0') + ipv4(17, udp(40003, 9, "x"), "10.0.0.2", "10.0.0.1")), "10.0.0.1",
             "10.0.0.2"),
        ipv4(17, udp(40004, 9, "x"), "192.168.1.20", "192.168.1.255", 0, 6),
        ipv6(17, udp(40005, 53, dnsMessage(false, 0, {"v6.exemple.fr"}))),
        ipv6(6, tcp(51002, 443, PSH | ACK, clientHello(serverName("v6.exemple.fr")))),
        ipv6(0, hopByHop),
        ipv6(58, icmp(128, 0, bytes({0, 1, 0, 1}))),
        // A question for the root of the names, as a resolver's priming query asks it.
        ipv4(17, udp(40006, 53, dnsMessage(false, 0, {""}))),
    };
}

QByteArray capture(uint32_t link, const QList<QByteArray>& frames)
{
    PcapOptions options;
    options.link = link;
    QByteArray file = pcapHeader(options);
    uint32_t micros = 0;
    for (const QByteArray& frame : frames)
        file += pcapRecord(frame, 1700000000, micros += 1500, options);
    return file;
}

QList<DecodedPacket> decodeAll(const QByteArray& file)
{
    PcapReader reader;
    QList<DecodedPacket> packets;
    const QList<PcapReader::Record> records = reader.readNewRecords(file);
    for (const PcapReader::Record& record : records)
        packets.append(PacketDecoder::decode(QByteArrayView(file).sliced(record.offset, record.capturedLength),
                                             reader.link(), record, packets.size(), records.first().timestamp));
    return packets;
}

uint16_t etherTypeOf(const QByteArray& ip)
{
    return uint8_t(ip[0]) >> 4 == 6 ? 0x86DD : 0x0800;
}

} // namespace

TEST(CaptureTshark, DecoderAgreesWithTsharkOnEveryLinkType)
{
    if (!capture_tshark::available())
        GTEST_SKIP() << "needs " << capture_tshark::kTshark.toStdString();
    const QList<QByteArray> packets = ipPackets();

    QList<QByteArray> ethernetFrames;
    for (const QByteArray& ip : packets)
        ethernetFrames << ethernet(etherTypeOf(ip), ip);
    // A VLAN tag in front of the IP header, and an ARP request.
    QByteArray tag;
    put16(tag, 42);
    put16(tag, 0x0800);
    ethernetFrames << ethernet(0x8100, tag + packets[2]);
    QByteArray arp = bytes({0, 1, 8, 0, 6, 4, 0, 1}) + kMacA + ipv4Address("192.168.1.20") + QByteArray(6, '\0')
        + ipv4Address("192.168.1.1");
    ethernetFrames << ethernet(0x0806, arp, kMacA, QByteArray(6, '\xFF'));

    QList<QByteArray> loopbackFrames;
    for (const QByteArray& ip : packets)
        loopbackFrames << (etherTypeOf(ip) == 0x86DD ? bytes({30, 0, 0, 0}) : bytes({2, 0, 0, 0})) + ip;

    const struct {
        const char* name;
        uint32_t link;
        QList<QByteArray> frames;
    } cases[] = {
        {"ethernet", 1, ethernetFrames},
        {"raw IP", 101, packets},
        {"BSD loopback", 0, loopbackFrames},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray file = capture(c.link, c.frames);
        const QList<DecodedPacket> ours = decodeAll(file);
        const capture_tshark::Comparison result = capture_tshark::compare(file, ours);
        ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        EXPECT_EQ(result.packets, c.frames.size());
        EXPECT_TRUE(result.disagreements.isEmpty()) << result.disagreements.join(u'\n').toStdString();
        // The names really were compared: DNS questions, server names and the web host.
        EXPECT_GE(result.names, 9);
    }
}
