// Decoding of captured frames into packets with their French texts: link layers, IPv4/IPv6 with
// extensions and fragments, ARP, ICMP, TCP/UDP with the service names, and the payload
// recognisers (DNS, TLS server name, clear HTTP, DHCP, FTP, SSH).
#include "CaptureFixtures.h"
#include "tools/capture/PacketDecoder.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace capture_fixtures;
namespace PD = kol::PacketDecoder;
using Transport = DecodedPacket::Transport;
using Kind = PcapReader::LinkType::Kind;

namespace {

DecodedPacket decodeAs(const QByteArray& frame, Kind link = Kind::ethernet)
{
    PcapReader::Record record{1000.5, int64_t(frame.size()) + 4, int64_t(frame.size()), 40};
    return PD::decode(frame, PcapReader::LinkType::of(link), record, 7, 1000.0);
}

DecodedPacket decodeEth(const QByteArray& ipFrame, bool v6 = false)
{
    return decodeAs(ethernet(v6 ? 0x86DD : 0x0800, ipFrame));
}

const QString kMacTextA = QStringLiteral("02:00:00:00:00:01");
const QString kMacTextB = QStringLiteral("02:00:00:00:00:02");

QByteArray arp(uint16_t operation)
{
    QByteArray b;
    put16(b, 1);
    put16(b, 0x0800);
    b.append(char(6)).append(char(4));
    put16(b, operation);
    return b + kMacA + ipv4Address("10.0.0.2") + kMacB + ipv4Address("10.0.0.1");
}

// An IPv6 extension header of 8 bytes leading to `next`.
QByteArray ext(int next)
{
    return bytes({next, 0, 0, 0, 0, 0, 0, 0});
}

} // namespace

TEST(PacketDecoder, RecordFieldsAndStartValues)
{
    const DecodedPacket p = decodeAs(QByteArray(), Kind::rawIP);
    EXPECT_EQ(p.id, 7);
    EXPECT_DOUBLE_EQ(p.time, 0.5);
    EXPECT_DOUBLE_EQ(p.timestamp, 1000.5);
    EXPECT_EQ(p.originalLength, 4);
    EXPECT_EQ(p.offset, 40);
    EXPECT_EQ(p.transport, Transport::other);
    EXPECT_TRUE(p.info.isEmpty());
    EXPECT_EQ(DecodedPacket::transportFromString(QStringLiteral("Autre")), Transport::other);
    EXPECT_EQ(DecodedPacket::transportFromString(QStringLiteral("tcp")), std::nullopt);
}

TEST(PacketDecoder, FramesAndTheirTexts)
{
    struct Case {
        const char* what;
        QByteArray frame;
        Kind link;
        Transport transport;
        QString source, destination, service, info;
        bool failure;
    };
    const QString ip2 = QStringLiteral("10.0.0.2"), ip1 = QStringLiteral("10.0.0.1");
    const QString v6a = QStringLiteral("fd00::2"), v6b = QStringLiteral("fd00::1");
    QByteArray shortHeader = ipv4(17, udp(1, 2), "10.0.0.2", "10.0.0.1", 0, 4);
    QByteArray vlan = kMacB + kMacA + bytes({0x81, 0x00, 0x00, 0x05, 0x08, 0x00}) + ipv4(17, udp(5000, 6000, "abc"));
    const Case cases[] = {
        {"13-byte Ethernet", QByteArray(13, '\0'), Kind::ethernet, Transport::other, "", "", "", "Paquet tronqué", false},
        {"LLDP", ethernet(0x88CC, {}), Kind::ethernet, Transport::other, kMacTextA, kMacTextB, "Autre protocole",
         "Protocole réseau 0x88CC", false},
        {"VLAN carrying IPv4", vlan, Kind::ethernet, Transport::udp, ip2, ip1, "Service UDP (port 5000)",
         "Port 5000 → 6000, 3 octets", false},
        {"17-byte VLAN frame", ethernet(0x8100, bytes({0, 5, 8})), Kind::ethernet, Transport::other, kMacTextA,
         kMacTextB, "Autre protocole", "Protocole réseau 0x8100", false},
        {"IPv4 header nibble 4", ethernet(0x0800, shortHeader), Kind::ethernet, Transport::other, kMacTextA, kMacTextB,
         "", "En-tête IP invalide", false},
        {"IPv4 cut at 19 bytes", ethernet(0x0800, ipv4(6, {}).left(19)), Kind::ethernet, Transport::other, kMacTextA,
         kMacTextB, "", "Paquet IP tronqué", false},
        {"IPv4 later fragment", ethernet(0x0800, ipv4(17, udp(53, 53, "x"), "10.0.0.2", "10.0.0.1", 0x00B9)),
         Kind::ethernet, Transport::other, ip2, ip1, "Fragment IP", "Morceau d'un paquet IP fragmenté", false},
        {"IPv4 first fragment", ethernet(0x0800, ipv4(17, udp(5000, 6000, "ab"), "10.0.0.2", "10.0.0.1", 0x2000)),
         Kind::ethernet, Transport::udp, ip2, ip1, "Service UDP (port 5000)", "Port 5000 → 6000, 2 octets", false},
        {"IPv4 with options", ethernet(0x0800, ipv4(6, tcp(50000, 22, ACK), "10.0.0.2", "10.0.0.1", 0, 6)),
         Kind::ethernet, Transport::tcp, ip2, ip1, "Connexion SSH", "Accusé de réception", false},
        {"SYN to 443", ethernet(0x0800, ipv4(6, tcp(50000, 443, SYN))), Kind::ethernet, Transport::tcp, ip2, ip1,
         "Web chiffré (HTTPS / TLS)", "Demande d'ouverture de connexion vers le port 443", false},
        {"SYN-ACK back", ethernet(0x0800, ipv4(6, tcp(443, 50000, SYN | ACK), "10.0.0.1", "10.0.0.2")),
         Kind::ethernet, Transport::tcp, ip1, ip2, "Web chiffré (HTTPS / TLS)", "Le serveur accepte la connexion", false},
        {"RST", ethernet(0x0800, ipv4(6, tcp(5432, 50000, RST | ACK))), Kind::ethernet, Transport::tcp, ip2, ip1,
         "Base de données (PostgreSQL)", "Connexion coupée ou refusée (RST)", true},
        {"FIN", ethernet(0x0800, ipv4(6, tcp(50000, 8080, FIN | ACK))), Kind::ethernet, Transport::tcp, ip2, ip1,
         "Web (HTTP, port 8080)", "Fermeture de la connexion", false},
        {"data", ethernet(0x0800, ipv4(6, tcp(50000, 6379, PSH | ACK, "hello"))), Kind::ethernet, Transport::tcp, ip2,
         ip1, "Base de données (Redis)", "Données (5 octets)", false},
        {"both ephemeral", ethernet(0x0800, ipv4(6, tcp(50000, 50001, ACK))), Kind::ethernet, Transport::tcp, ip2, ip1,
         "Service TCP (ports 50000 et 50001)", "Accusé de réception", false},
        {"one ephemeral", ethernet(0x0800, ipv4(6, tcp(50001, 40000, ACK))), Kind::ethernet, Transport::tcp, ip2, ip1,
         "Service TCP (port 40000)", "Accusé de réception", false},
        {"lower known port wins", ethernet(0x0800, ipv4(6, tcp(8443, 443, ACK))), Kind::ethernet, Transport::tcp, ip2,
         ip1, "Web chiffré (HTTPS / TLS)", "Accusé de réception", false},
        {"TCP cut short", ethernet(0x0800, ipv4(6, tcp(1, 2, SYN).left(19))), Kind::ethernet, Transport::tcp, ip2, ip1,
         "", "Paquet TCP tronqué", false},
        {"UDP cut short", ethernet(0x0800, ipv4(17, bytes({0, 53, 0}))), Kind::ethernet, Transport::udp, ip2, ip1, "",
         "Paquet UDP tronqué", false},
        {"NTP", ethernet(0x0800, ipv4(17, udp(123, 123, QByteArray(48, '\0')))), Kind::ethernet, Transport::udp, ip2,
         ip1, "Mise à l'heure (NTP)", "Mise à l'heure (NTP)", false},
        {"QUIC", ethernet(0x0800, ipv4(17, udp(50000, 443, QByteArray(20, 'q')))), Kind::ethernet, Transport::udp, ip2,
         ip1, "Web chiffré (QUIC / HTTP/3)", "Web chiffré en QUIC (20 octets)", false},
        {"IGMP", ethernet(0x0800, ipv4(2, bytes({0x16, 0}))), Kind::ethernet, Transport::other, ip2, ip1,
         "Groupes de diffusion (IGMP)", "Gestion des groupes de diffusion", false},
        {"GRE", ethernet(0x0800, ipv4(47, {})), Kind::ethernet, Transport::other, ip2, ip1, "Protocole IP 47",
         "Protocole IP numéro 47", false},
        {"ping request", ethernet(0x0800, ipv4(1, bytes({8, 0, 0, 0}))), Kind::ethernet, Transport::icmp, ip2, ip1,
         "Ping", "Ping (demande)", false},
        {"ping reply", ethernet(0x0800, ipv4(1, bytes({0, 0}))), Kind::ethernet, Transport::icmp, ip2, ip1, "Ping",
         "Ping (réponse)", false},
        {"port unreachable", ethernet(0x0800, ipv4(1, bytes({3, 3}))), Kind::ethernet, Transport::icmp, ip2, ip1,
         "Diagnostic réseau (ICMP)", "Port injoignable : personne n'écoute là", true},
        {"host unreachable", ethernet(0x0800, ipv4(1, bytes({3, 1}))), Kind::ethernet, Transport::icmp, ip2, ip1,
         "Diagnostic réseau (ICMP)", "Destination injoignable", true},
        {"time exceeded", ethernet(0x0800, ipv4(1, bytes({11, 0}))), Kind::ethernet, Transport::icmp, ip2, ip1,
         "Diagnostic réseau (ICMP)", "Délai dépassé en route (traceroute ou boucle)", false},
        {"redirect", ethernet(0x0800, ipv4(1, bytes({5, 0}))), Kind::ethernet, Transport::icmp, ip2, ip1,
         "Diagnostic réseau (ICMP)", "Message ICMP type 5", false},
        {"ICMP cut short", ethernet(0x0800, ipv4(1, bytes({8}))), Kind::ethernet, Transport::icmp, ip2, ip1, "",
         "Paquet ICMP tronqué", false},
        {"ARP request", ethernet(0x0806, arp(1)), Kind::ethernet, Transport::arp, kMacTextA, "Tout le réseau",
         "Recherche d'appareils (ARP)", "Qui est 10.0.0.1 ? Répondez à 10.0.0.2", false},
        {"ARP reply", ethernet(0x0806, arp(2)), Kind::ethernet, Transport::arp, kMacTextA, kMacTextB,
         "Recherche d'appareils (ARP)", "10.0.0.2 est à l'adresse 02:00:00:00:00:01", false},
        {"ARP cut short", ethernet(0x0806, arp(1).left(27)), Kind::ethernet, Transport::arp, kMacTextA, kMacTextB,
         "Recherche d'appareils (ARP)", "Paquet ARP tronqué", false},
        {"IPv6 cut short", ethernet(0x86DD, ipv6(17, {}).left(39)), Kind::ethernet, Transport::other, kMacTextA,
         kMacTextB, "", "Paquet IPv6 tronqué", false},
        {"IPv6 through hop-by-hop and destination options",
         ethernet(0x86DD, ipv6(0, ext(60) + ext(17) + udp(5000, 6000, "abcd"))), Kind::ethernet, Transport::udp, v6a,
         v6b, "Service UDP (port 5000)", "Port 5000 → 6000, 4 octets", false},
        {"IPv6 extension cut short", ethernet(0x86DD, ipv6(0, ext(43) + bytes({17}))), Kind::ethernet,
         Transport::other, v6a, v6b, "", "", false},
        {"IPv6 fragment", ethernet(0x86DD, ipv6(44, ext(17) + udp(1, 2))), Kind::ethernet, Transport::other, v6a, v6b,
         "Fragment IP", "Morceau d'un paquet IPv6 fragmenté", false},
        {"IPv6 fifth extension is taken as the protocol",
         ethernet(0x86DD, ipv6(0, ext(0) + ext(0) + ext(0) + ext(60) + ext(17) + udp(1, 2))), Kind::ethernet,
         Transport::other, v6a, v6b, "Protocole IP 60", "Protocole IP numéro 60", false},
        {"ICMPv6 neighbour solicitation", ethernet(0x86DD, ipv6(58, bytes({135, 0}))), Kind::ethernet, Transport::icmp,
         v6a, v6b, "Recherche d'appareils (IPv6)", "Découverte des voisins IPv6", false},
        {"ICMPv6 unreachable", ethernet(0x86DD, ipv6(58, bytes({1, 4}))), Kind::ethernet, Transport::icmp, v6a, v6b,
         "Diagnostic réseau (ICMPv6)", "Destination injoignable", true},
        {"ICMPv6 echo", ethernet(0x86DD, ipv6(58, bytes({128, 0}))), Kind::ethernet, Transport::icmp, v6a, v6b,
         "Ping", "Ping (demande)", false},
        {"ICMPv6 other", ethernet(0x86DD, ipv6(58, bytes({143, 0}))), Kind::ethernet, Transport::icmp, v6a, v6b,
         "Diagnostic réseau (ICMPv6)", "Message ICMPv6 type 143", false},
        {"loopback IPv4", bytes({2, 0, 0, 0}) + ipv4(1, bytes({8, 0})), Kind::loopback, Transport::icmp, ip2, ip1,
         "Ping", "Ping (demande)", false},
        {"loopback IPv6", bytes({30, 0, 0, 0}) + ipv6(58, bytes({129, 0})), Kind::loopback, Transport::icmp, v6a, v6b,
         "Ping", "Ping (réponse)", false},
        {"loopback cut short", bytes({2, 0, 0, 0}), Kind::loopback, Transport::other, "", "", "", "Paquet tronqué",
         false},
        {"raw IPv6", ipv6(58, bytes({128, 0})), Kind::rawIP, Transport::icmp, v6a, v6b, "Ping", "Ping (demande)", false},
        {"raw IPv4", ipv4(1, bytes({0, 0})), Kind::rawIP, Transport::icmp, ip2, ip1, "Ping", "Ping (réponse)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedPacket p = decodeAs(c.frame, c.link);
        EXPECT_EQ(p.transport, c.transport);
        EXPECT_EQ(p.source, c.source);
        EXPECT_EQ(p.destination, c.destination);
        EXPECT_EQ(p.service, c.service);
        EXPECT_EQ(p.info, c.info);
        EXPECT_EQ(p.isFailure, c.failure);
    }
}

TEST(PacketDecoder, PortsFlagsAndLengths)
{
    // Captured with a short snapshot: the IPv4 total length claims more than was captured, so the
    // payload counts only the captured bytes.
    QByteArray ip = ipv4(6, tcp(50000, 443, PSH | ACK, QByteArray(100, 'x')));
    ip[2] = char(0x05);
    ip[3] = char(0xDC);
    const DecodedPacket p = decodeEth(ip);
    EXPECT_EQ(p.sourcePort, 50000);
    EXPECT_EQ(p.destinationPort, 443);
    EXPECT_EQ(p.tcpFlags, PSH | ACK);
    EXPECT_EQ(p.payloadLength, 100);
    // Ethernet padding after a short IPv4 datagram is not payload.
    const DecodedPacket padded = decodeEth(ipv4(17, udp(5000, 6000, "ab")) + QByteArray(10, '\0'));
    EXPECT_EQ(padded.payloadLength, 2);
    EXPECT_EQ(decodeEth(ipv4(6, tcp(1, 2, SYN).left(19))).sourcePort, std::nullopt);
}

TEST(PacketDecoder, DnsSummaries)
{
    const QByteArray q = "intranet.example.test";
    const auto a = [](const char* ip) { return ipv4Address(ip); };
    const QByteArray pointerToQuestion = bytes({0xC0, 12});
    struct Case {
        const char* what;
        QByteArray message;
        uint16_t port;
        QString service, info;
        bool failure;
    };
    const Case cases[] = {
        {"query", dnsMessage(false, 0, {q}), 53, "Résolution de noms (DNS)",
         "Demande l'adresse de intranet.example.test", false},
        {"no such name", dnsMessage(true, 3, {q}), 53, "Résolution de noms (DNS)",
         "Réponse : « intranet.example.test » n'existe pas", true},
        {"server failure", dnsMessage(true, 2, {q}), 53, "Résolution de noms (DNS)",
         "Réponse en erreur pour intranet.example.test (code 2)", true},
        {"address answer", dnsMessage(true, 0, {q}, {{pointerToQuestion, 1, a("10.1.2.3")}}), 53,
         "Résolution de noms (DNS)", "intranet.example.test se trouve à 10.1.2.3", false},
        {"IPv6 answer", dnsMessage(true, 0, {q}, {{pointerToQuestion, 28, ipv6Address(9)}}), 53,
         "Résolution de noms (DNS)", "intranet.example.test se trouve à fd00::9", false},
        {"answer without address", dnsMessage(true, 0, {q}, {{pointerToQuestion, 16, "\x03txt"}}), 53,
         "Résolution de noms (DNS)", "Réponse pour intranet.example.test", false},
        {"mDNS", dnsMessage(false, 0, {"printer.local"}), 5353, "Découverte d'appareils (Bonjour)",
         "Demande l'adresse de printer.local", false},
        {"LLMNR shown as DNS", dnsMessage(false, 0, {"nas"}), 5355, "Résolution de noms (DNS)",
         "Demande l'adresse de nas", false},
        {"nine questions", dnsMessage(false, 0, {q, q, q, q, q, q, q, q, q}), 53, "Résolution de noms (DNS)",
         "Port 50000 → 53, %1 octets", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedPacket p = decodeEth(ipv4(17, udp(50000, c.port, c.message)));
        EXPECT_EQ(p.service, c.service);
        EXPECT_EQ(p.info, c.info.contains(QLatin1String("%1")) ? c.info.arg(c.message.size()) : c.info);
        EXPECT_EQ(p.isFailure, c.failure);
    }
    // Over TCP the message follows a 2-byte length.
    QByteArray message = dnsMessage(true, 0, {q}, {{pointerToQuestion, 1, a("10.1.2.3")}});
    QByteArray framed;
    put16(framed, uint16_t(message.size()));
    const DecodedPacket overTcp = decodeEth(ipv4(6, tcp(53, 50000, PSH | ACK, framed + message)));
    EXPECT_EQ(overTcp.info, QStringLiteral("intranet.example.test se trouve à 10.1.2.3"));
    EXPECT_EQ(overTcp.name, QStringLiteral("intranet.example.test"));
    ASSERT_TRUE(overTcp.dns);
    EXPECT_EQ(overTcp.dns->questionType, 1);
}

TEST(PacketDecoder, DnsAnswers)
{
    const QByteArray q = "www.example.test";
    const QByteArray toQuestion = bytes({0xC0, 12});
    // CNAME www -> edge.cdn.test, then the A record of the alias target.
    const QByteArray cnameTarget = dnsName("edge.cdn.test");
    QByteArray withCname = dnsMessage(true, 0, {q}, {{toQuestion, 5, cnameTarget}});
    const int targetOffset = int(withCname.size()) - int(cnameTarget.size());
    withCname = dnsMessage(true, 0, {q},
                           {{toQuestion, 5, cnameTarget},
                            {bytes({0xC0, targetOffset}), 1, ipv4Address("192.0.2.7")}});
    auto message = PD::parseDNS(withCname);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->answers, (QList<DNSMessage::Answer>{{"www.example.test", "192.0.2.7"}}));

    // Without a question, a CNAME leaves the answers' own names.
    QByteArray noQuestion = dnsMessage(true, 0, {}, {{dnsName("a.test"), 5, dnsName("b.test")},
                                                      {dnsName("b.test"), 1, ipv4Address("192.0.2.8")}});
    message = PD::parseDNS(noQuestion);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->question, std::nullopt);
    EXPECT_EQ(message->answers, (QList<DNSMessage::Answer>{{"b.test", "192.0.2.8"}}));

    // Three answers announced, the second's data runs past the end: the first is kept.
    QByteArray cut = dnsMessage(true, 0, {q}, {{toQuestion, 1, ipv4Address("192.0.2.1")},
                                                {toQuestion, 1, ipv4Address("192.0.2.2")}}, 3);
    cut.chop(2);
    message = PD::parseDNS(cut);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->answers, (QList<DNSMessage::Answer>{{"www.example.test", "192.0.2.1"}}));

    EXPECT_FALSE(PD::parseDNS(dnsMessage(true, 0, {q}, QList<DnsRecord>(65, {toQuestion, 1, ipv4Address("1.2.3.4")}))));
    EXPECT_TRUE(PD::parseDNS(dnsMessage(true, 0, {q}, QList<DnsRecord>(64, {toQuestion, 1, ipv4Address("1.2.3.4")}))));

    // A second question that cannot be read: the first question, no answers.
    QByteArray badSecond = dnsMessage(true, 0, {q, "x.test"}, {{toQuestion, 1, ipv4Address("192.0.2.1")}});
    const int second = 12 + int(dnsName(q).size()) + 4;
    badSecond[second] = char(0x50); // a length byte of 80 is neither a label nor a pointer
    message = PD::parseDNS(badSecond);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->question, QStringLiteral("www.example.test"));
    EXPECT_TRUE(message->answers.isEmpty());
    QByteArray badFirst = dnsMessage(false, 0, {q});
    badFirst[12] = char(0x50);
    EXPECT_FALSE(PD::parseDNS(badFirst));
}

TEST(PacketDecoder, DnsNamesAreBounded)
{
    const auto labels = [](int count) {
        QByteArray b;
        for (int i = 0; i < count; ++i)
            b += bytes({1, 'a'});
        return b.append('\0');
    };
    EXPECT_TRUE(PD::readName(labels(40), 0));
    EXPECT_FALSE(PD::readName(labels(41), 0));
    EXPECT_FALSE(PD::readName(bytes({64}) + QByteArray(64, 'a') + bytes({0}), 0));
    EXPECT_FALSE(PD::readName(bytes({3, 'a', 'b'}), 0));        // label past the end
    EXPECT_FALSE(PD::readName(bytes({1, 'a'}), 0));             // no terminating zero
    EXPECT_FALSE(PD::readName(bytes({1, 'a', 0xC0}), 0));       // pointer without its second byte
    EXPECT_FALSE(PD::readName(bytes({0xC0, 0}), 0));            // a pointer to itself
    EXPECT_EQ(PD::readName(bytes({0}), 0), std::make_pair(QStringLiteral("."), int64_t(1))); // the root

    // A chain of pointers, each to the one before, ending at "a.": ten are followed, eleven are not.
    const auto chain = [](int pointers) {
        QByteArray b = bytes({1, 'a', 0});
        int previous = 0;
        for (int i = 0; i < pointers; ++i) {
            const int here = int(b.size());
            b += bytes({0xC0, previous});
            previous = here;
        }
        return std::make_pair(b, previous);
    };
    auto [ten, tenStart] = chain(10);
    const auto read = PD::readName(ten, tenStart);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->first, QStringLiteral("a"));
    EXPECT_EQ(read->second, tenStart + 2); // just after the first pointer
    auto [eleven, elevenStart] = chain(11);
    EXPECT_FALSE(PD::readName(eleven, elevenStart));

    // Control characters in a label cannot reach the screen.
    const auto dirty = PD::readName(bytes({5, 'a', 0x1B, '[', '2', 'J', 3, 'b', '\n', 'c', 0}), 0);
    ASSERT_TRUE(dirty);
    EXPECT_EQ(dirty->first, QStringLiteral("a.b c"));
}

TEST(PacketDecoder, TlsServerName)
{
    const QByteArray other = extension(10, bytes({0, 2, 0, 29}));
    struct Case {
        const char* what;
        QByteArray payload;
        std::optional<QString> name;
    };
    const QByteArray longName(254, 'a');
    const Case cases[] = {
        {"first extension", clientHello(serverName("intranet.example.test")), "intranet.example.test"},
        {"after other extensions", clientHello(other + extension(23, {}) + serverName("www.example.test")),
         "www.example.test"},
        {"253 characters", clientHello(serverName(QByteArray(253, 'a'))), QString(253, u'a')},
        {"254 characters", clientHello(serverName(longName)), std::nullopt},
        {"with a space", clientHello(serverName("bad name")), std::nullopt},
        {"entry of type 1", clientHello(serverName("www.example.test", 1)), std::nullopt},
        {"empty name", clientHello(serverName("")), std::nullopt},
        {"extension length past the end", clientHello(extension(10, QByteArray(4, '\0')).left(6) + bytes({0, 9}),
                                                      14), std::nullopt},
        {"name past the captured bytes", clientHello(serverName("www.example.test")).chopped(3), std::nullopt},
        {"not a ClientHello", QByteArray(60, '\x16'), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PD::parseTLSClientHello(c.payload), c.name);
    }
    const DecodedPacket p =
        decodeEth(ipv4(6, tcp(50000, 9443, PSH | ACK, clientHello(other + serverName("intranet.example.test")))));
    EXPECT_EQ(p.service, QStringLiteral("Web chiffré (HTTPS / TLS)"));
    EXPECT_EQ(p.info, QStringLiteral("Se connecte à intranet.example.test (chiffré)"));
    EXPECT_EQ(p.name, QStringLiteral("intranet.example.test"));
    // A refused name keeps the flag-based summary.
    const DecodedPacket refused = decodeEth(ipv4(6, tcp(50000, 443, PSH | ACK, clientHello(serverName("bad name")))));
    EXPECT_EQ(refused.info.left(9), QStringLiteral("Données ("));
    EXPECT_EQ(refused.name, std::nullopt);

    QByteArray appData = bytes({23, 3, 3, 0, 4, 1, 2, 3, 4});
    EXPECT_EQ(decodeEth(ipv4(6, tcp(443, 50000, ACK, appData))).info, QStringLiteral("Données chiffrées (9 octets)"));
    QByteArray serverHello = bytes({22, 3, 3, 0, 40, 2}) + QByteArray(40, '\0');
    EXPECT_EQ(decodeEth(ipv4(6, tcp(443, 50000, ACK, serverHello))).info,
              QStringLiteral("Réponse du serveur : négociation du chiffrement"));
}

TEST(PacketDecoder, ClearTextProtocols)
{
    struct Case {
        const char* what;
        uint16_t sport, dport;
        QByteArray payload;
        QString service, info;
        std::optional<QString> name;
        bool cleartext, password;
    };
    const Case cases[] = {
        {"GET with Host in another case", 50000, 80,
         "GET /index.html?q=1 HTTP/1.1\r\nAccept: */*\r\nhOsT: \t Intranet.Example.Test \r\n\r\n",
         "Web non chiffré (HTTP)", "Requête web non chiffrée : GET Intranet.Example.Test/index.html?q=1",
         "Intranet.Example.Test", true, false},
        {"Basic authorization", 50000, 8000,
         "GET /admin HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n",
         "Web non chiffré (HTTP)", "Requête web non chiffrée : GET 127.0.0.1:8000/admin", "127.0.0.1", true, true},
        {"form with a password", 50000, 80, "POST /login HTTP/1.0\r\n\r\nuser=a&password=b", "Web non chiffré (HTTP)",
         "Requête web non chiffrée : POST /login", std::nullopt, true, true},
        {"response with headers", 80, 50000, "HTTP/1.1 200 OK\r\nServer: test\r\nContent-Length: 0\r\n\r\n",
         "Web non chiffré (HTTP)", "Réponse web non chiffrée : 200 OK", std::nullopt, true, false},
        {"status line of 12 characters", 80, 50000, "HTTP/1.1 200", "Web non chiffré (HTTP)", "Données (12 octets)",
         std::nullopt, false, false},
        {"request line without HTTP/", 50000, 80, "GET /index.html\r\n", "Web non chiffré (HTTP)",
         "Données (17 octets)", std::nullopt, false, false},
        {"FTP password", 50000, 21, "PASS secret\r\n", "Transfert de fichiers (FTP)",
         "FTP en clair : identifiants visibles", std::nullopt, true, true},
        {"FTP user", 50000, 21, "USER anna\r\n", "Transfert de fichiers (FTP)", "FTP en clair : identifiants visibles",
         std::nullopt, true, false},
        {"FTP other command", 50000, 21, "LIST\r\n", "Transfert de fichiers (FTP)", "Données (6 octets)", std::nullopt,
         true, false},
        {"Telnet", 23, 50000, "login: ", "Connexion Telnet (non chiffrée)",
         "Session Telnet (tout est lisible : mots de passe compris)", std::nullopt, true, false},
        {"SSH banner", 22, 50000, "SSH-2.0-Serveur_9.6 \x1b[31mrouge\r\nrest", "Connexion SSH",
         "Début d'une connexion SSH (SSH-2.0-Serveur_9.6 rouge)", std::nullopt, false, false},
        {"SSH banner on another port", 2222, 50000, "SSH-2.0-x\n", "Connexion SSH",
         "Début d'une connexion SSH (SSH-2.0-x)", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedPacket p = decodeEth(ipv4(6, tcp(c.sport, c.dport, PSH | ACK, c.payload)));
        EXPECT_EQ(p.service, c.service);
        EXPECT_EQ(p.info, c.info);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.isCleartext, c.cleartext);
        EXPECT_EQ(p.exposesPassword, c.password);
    }
}

TEST(PacketDecoder, Dhcp)
{
    struct Case {
        const char* what;
        QByteArray options;
        std::optional<QString> info;
    };
    const Case cases[] = {
        {"ACK after padding and another option", bytes({0, 12, 2, 'p', 'c', 53, 1, 5, 255}),
         "Le routeur confirme l'adresse (DHCP ACK)"},
        {"Discover", bytes({53, 1, 1, 255}), "Un appareil cherche une adresse (DHCP Discover)"},
        {"Offer", bytes({53, 1, 2, 255}), "Le routeur propose une adresse (DHCP Offer)"},
        {"Request", bytes({53, 1, 3, 255}), "L'appareil demande l'adresse proposée (DHCP Request)"},
        {"NAK", bytes({53, 1, 6, 255}), "Le routeur refuse (DHCP NAK)"},
        {"Inform", bytes({53, 1, 8, 255}), "Attribution d'adresse (DHCP)"},
        {"type option of length 2", bytes({53, 2, 5, 5, 255}), std::nullopt},
        {"end before the type", bytes({255, 53, 1, 5}), std::nullopt},
        {"too short", bytes({53}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PD::dhcpInfo(dhcp(c.options)), c.info);
    }
    QByteArray wrongCookie = dhcp(bytes({53, 1, 5, 255}));
    wrongCookie[236] = 0;
    EXPECT_EQ(PD::dhcpInfo(wrongCookie), std::nullopt);

    const DecodedPacket ack = decodeEth(ipv4(17, udp(67, 68, dhcp(bytes({53, 1, 5, 255})))));
    EXPECT_EQ(ack.service, QStringLiteral("Attribution d'adresse (DHCP)"));
    EXPECT_EQ(ack.info, QStringLiteral("Le routeur confirme l'adresse (DHCP ACK)"));
    EXPECT_EQ(decodeEth(ipv4(17, udp(68, 67, dhcp(bytes({53}))))).info, QStringLiteral("Attribution d'adresse réseau"));
}

TEST(PacketDecoder, AddressTexts)
{
    EXPECT_EQ(PD::macString(QByteArray::fromHex("a0b1c2d3e4f5"), 0), QStringLiteral("a0:b1:c2:d3:e4:f5"));
    EXPECT_EQ(PD::macString(QByteArray(5, '\0'), 0), QStringLiteral("?"));
    EXPECT_EQ(PD::ipv4String(ipv4Address("192.168.1.20"), 0), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(PD::ipv4String(QByteArray(4, '\0'), 1), QStringLiteral("?"));
    EXPECT_EQ(PD::ipv6String(QByteArray::fromHex("20010db8000000000000000000000001"), 0), QStringLiteral("2001:db8::1"));
    EXPECT_EQ(PD::ipv6String(QByteArray(15, '\0'), 0), QStringLiteral("?"));
}
