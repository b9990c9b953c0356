/*
 * Turns one captured frame into a DecodedPacket by peeling its layers in order: link header, IP or
 * ARP, then ICMP, TCP or UDP, then the start of the payload. Each layer fills in the same packet,
 * and a deeper layer overwrites the addresses, service and info text of the one above, so a frame
 * that stops early keeps the best description reached so far. Lengths are checked before bytes are
 * read, since a frame may be cut short or hold arbitrary values; the parsers of names, DNS, TLS,
 * HTTP and DHCP return nullopt when the bytes do not fit. Apart from the two service tables,
 * filled on first use, no state is kept between frames.
 */
#include "tools/capture/PacketDecoder.h"

#include "model/ServerRefusalOutput.h"

#include <QCoreApplication>
#include <algorithm>
#include <iterator>
#include <arpa/inet.h>
#include <sys/socket.h>

namespace kol {

// These texts are also what transportFromString compares against, so changing one changes which
// stored or typed text is recognised.
QString DecodedPacket::toString(Transport transport)
{
    switch (transport) {
    case Transport::tcp: return QStringLiteral("TCP");
    case Transport::udp: return QStringLiteral("UDP");
    case Transport::icmp: return QStringLiteral("ICMP");
    case Transport::arp: return QStringLiteral("ARP");
    case Transport::other: break;
    }
    return QStringLiteral("Autre");
}

QString DecodedPacket::endpoint(const QString& address, std::optional<uint16_t> port)
{
    // A lone address stays bare: "2001:db8::5" gets brackets once a port follows, because the
    // port's colon would otherwise read as part of the address.
    if (!port)
        return address;
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    return host + u':' + QString::number(*port);
}

// Goes through toString for each value, so both directions share one set of texts. The match is
// exact, case included: "TCP" gives tcp, "tcp" gives nullopt. A transport added to the enum has to
// be added to this list too.
std::optional<DecodedPacket::Transport> DecodedPacket::transportFromString(const QString& text)
{
    for (Transport t : {Transport::tcp, Transport::udp, Transport::icmp, Transport::arp, Transport::other})
        if (toString(t) == text)
            return t;
    return std::nullopt;
}

namespace PacketDecoder {
namespace {

// The host of an HTTP Host value, without the port it may carry ("srv:8080", "[::1]:80"): the
// value names a machine, and the conversation already shows its own port.
QString hostOfHostHeader(const QString& value)
{
    if (value.startsWith(u'[')) {
        const qsizetype close = value.indexOf(u']');
        // "[::1]:80" has its bracket at 4 and gives "::1". A missing bracket (-1) or an empty pair
        // (1) returns the value unchanged.
        return close > 1 ? value.mid(1, close - 1) : value;
    }
    const qsizetype colon = value.lastIndexOf(u':');
    // More than one colon means a bare IPv6 address, whose last group must not be taken for a
    // port; "::1" comes back whole.
    if (colon < 0 || value.indexOf(u':') != colon)
        return value;
    const QString port = value.mid(colon + 1);
    // The part after the colon has to be all digits and not empty, so "srv:8080" becomes "srv"
    // while "srv:" and "srv:abc" stay as they are.
    const bool digits = !port.isEmpty() && std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    return digits ? value.left(colon) : value;
}

// Looks the text up in the "PacketDecoder" translation context; the French source text is returned
// when no translation is installed.
QString T(const char* text)
{
    return QCoreApplication::translate("PacketDecoder", text);
}

// Does no range check of its own for release builds: the caller has compared the index with the
// size. The cast matters because char may be signed, and 0xC0 would otherwise turn negative in
// comparisons and shifts.
uint8_t u8(QByteArrayView b, int64_t i)
{
    return uint8_t(b[i]);
}

// Network byte order, high byte first: 0x01 0xBB gives 443. Both i and i + 1 must be inside the
// view.
uint16_t u16(QByteArrayView b, int64_t i)
{
    return uint16_t(u8(b, i) << 8 | u8(b, i + 1));
}

bool startsWith(QByteArrayView b, const char* prefix)
{
    return b.startsWith(QByteArrayView(prefix));
}

QString utf8(QByteArrayView b)
{
    return QString::fromUtf8(b.data(), b.size());
}

bool eitherPort(const DecodedPacket& p, uint16_t port)
{
    // An absent port compares unequal to any number, so a packet without ports matches nothing
    // here.
    return p.sourcePort == port || p.destinationPort == port;
}

} // namespace

const QHash<uint16_t, QString>& tcpServices()
{
    // Built on the first call and kept for the life of the process, so the names stay in the
    // language that was active at that moment.
    static const QHash<uint16_t, QString> table = {
        {20, T("Transfert de fichiers (FTP)")},
        {21, T("Transfert de fichiers (FTP)")},
        {22, T("Connexion SSH")},
        {23, T("Connexion Telnet (non chiffrée)")},
        {25, T("Envoi de courrier (SMTP)")},
        {53, T("Résolution de noms (DNS)")},
        {80, T("Web non chiffré (HTTP)")},
        {110, T("Courrier (POP3)")},
        {139, T("Partage de fichiers Windows (NetBIOS)")},
        {143, T("Courrier (IMAP)")},
        {389, T("Annuaire (LDAP)")},
        {443, T("Web chiffré (HTTPS / TLS)")},
        {445, T("Partage de fichiers Windows (SMB)")},
        {465, T("Envoi de courrier (SMTPS)")},
        {548, T("Partage de fichiers Mac (AFP)")},
        {587, T("Envoi de courrier (SMTP)")},
        {636, T("Annuaire (LDAPS)")},
        {993, T("Courrier (IMAPS)")},
        {995, T("Courrier (POP3S)")},
        {1433, T("Base de données (SQL Server)")},
        {1883, T("Objets connectés (MQTT)")},
        {3306, T("Base de données (MySQL)")},
        {3389, T("Bureau à distance (RDP)")},
        {5222, T("Messagerie (XMPP)")},
        {5353, T("Découverte d'appareils (Bonjour)")},
        {5432, T("Base de données (PostgreSQL)")},
        {5900, T("Bureau à distance (VNC)")},
        {6379, T("Base de données (Redis)")},
        {8080, T("Web (HTTP, port 8080)")},
        {8443, T("Web chiffré (port 8443)")},
        {9000, T("Service (port 9000)")},
    };
    return table;
}

const QHash<uint16_t, QString>& udpServices()
{
    // Kept apart from the TCP table because the same number can mean something else: 443 is QUIC
    // here and TLS there.
    static const QHash<uint16_t, QString> table = {
        {53, T("Résolution de noms (DNS)")},
        {67, T("Attribution d'adresse (DHCP)")},
        {68, T("Attribution d'adresse (DHCP)")},
        {123, T("Mise à l'heure (NTP)")},
        {137, T("Noms Windows (NetBIOS)")},
        {138, T("Noms Windows (NetBIOS)")},
        {161, T("Supervision (SNMP)")},
        {443, T("Web chiffré (QUIC / HTTP/3)")},
        {500, T("VPN (IPsec)")},
        {1194, T("VPN (OpenVPN)")},
        {1900, T("Découverte d'appareils (UPnP / SSDP)")},
        {3478, T("Appels audio / vidéo (STUN)")},
        {4500, T("VPN (IPsec)")},
        {5353, T("Découverte d'appareils (Bonjour)")},
        {5355, T("Noms locaux (LLMNR)")},
        {51820, T("VPN (WireGuard)")},
    };
    return table;
}

// Both are written straight into a character buffer: every frame needs two of them, and
// building them through QString::arg took a third of the time of reading a capture.
QString macString(QByteArrayView bytes, int64_t at)
{
    // Subtracting from the size rather than adding to the offset keeps the test free of overflow;
    // "?" stands for an address that does not fit.
    if (at < 0 || bytes.size() - at < 6)
        return QStringLiteral("?");
    static constexpr char digits[] = "0123456789abcdef";
    // Six pairs of digits and five colons make 17 characters. There is no terminating zero, which
    // is why the length is passed to fromLatin1.
    char text[17];
    for (int i = 0; i < 6; ++i) {
        const uint8_t b = u8(bytes, at + i);
        text[i * 3] = digits[b >> 4];
        text[i * 3 + 1] = digits[b & 0xF];
        if (i < 5)
            text[i * 3 + 2] = ':';
    }
    return QString::fromLatin1(text, 17);
}

QString ipv4String(QByteArrayView bytes, int64_t at)
{
    if (at < 0 || bytes.size() - at < 4)
        return QStringLiteral("?");
    char text[16];
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = u8(bytes, at + i);
        if (i)
            text[n++] = '.';
        if (b >= 100)
            text[n++] = char('0' + b / 100);
        // Tests the whole byte, not the tens digit, so an inner zero is kept: 105 writes 1, then
        // 10 % 10 = 0, then 5, while 7 writes its single digit.
        if (b >= 10)
            text[n++] = char('0' + b / 10 % 10);
        text[n++] = char('0' + b % 10);
    }
    return QString::fromLatin1(text, n);
}

QString ipv6String(QByteArrayView bytes, int64_t at)
{
    if (at < 0 || bytes.size() - at < 16)
        return QStringLiteral("?");
    // 46 bytes hold the longest textual IPv6 address with its terminating zero, which inet_ntop
    // writes.
    char text[46];
    if (!inet_ntop(AF_INET6, bytes.data() + at, text, sizeof text))
        return QStringLiteral("?");
    return QString::fromLatin1(text);
}

// Names the conversation from its ports without knowing which side is the server. The lower port
// is tried first, as clients usually take high ones: 51000 and 443 give the entry for 443 in both
// directions.
QString service(uint16_t a, uint16_t b, const QHash<uint16_t, QString>& table, const QString& fallback)
{
    const uint16_t low = std::min(a, b), high = std::max(a, b);
    if (auto it = table.constFind(low); it != table.constEnd())
        return *it;
    if (auto it = table.constFind(high); it != table.constEnd())
        return *it;
    // From 49152 up both ports are in the dynamic range and neither points to the service, so both
    // are shown, in packet order. With 40000 and 50000 the text names 40000 alone.
    if (low >= 49152)
        return fallback + T(" (ports %1 et %2)").arg(a).arg(b);
    return fallback + T(" (port %1)").arg(low);
}

// Replaces the service and info guessed from the ports with what the message says. Code 3 is "no
// such name" and gets its own sentence; other non-zero codes show their number. Both mark the
// packet as a failure.
void apply(const DNSMessage& dns, bool mdns, DecodedPacket& packet)
{
    packet.dns = dns;
    packet.service = mdns ? T("Découverte d'appareils (Bonjour)") : T("Résolution de noms (DNS)");
    packet.name = dns.question;
    const QString q = dns.question.value_or(QStringLiteral("?"));
    if (!dns.isResponse) {
        packet.info = T("Demande l'adresse de %1").arg(q);
    } else if (dns.responseCode == 3) {
        packet.info = T("Réponse : « %1 » n'existe pas").arg(q);
        packet.isFailure = true;
    } else if (dns.responseCode != 0) {
        // The two-argument arg fills both places in one pass. Chained calls would also replace a
        // "%2" contained in the name, which comes from the network. The same form is used below
        // for the address.
        packet.info = T("Réponse en erreur pour %1 (code %2)").arg(q, QString::number(dns.responseCode));
        packet.isFailure = true;
    } else {
        // The first usable address makes the sentence. An answer whose address has neither a dot
        // nor a colon, such as the "?" placeholder, is passed over; with none left, the general
        // text below is used.
        for (const DNSMessage::Answer& answer : dns.answers) {
            if (answer.address.contains(u'.') || answer.address.contains(u':')) {
                packet.info = T("%1 se trouve à %2").arg(q, answer.address);
                return;
            }
        }
        packet.info = T("Réponse pour %1").arg(q);
    }
}

// Entry point for one frame. The times and lengths come from the capture record and are set before
// any byte is looked at, so even an empty or unsupported frame has them. `time` is counted from
// firstTimestamp, so a record at 105.5 with a first one at 100.0 gets 5.5.
DecodedPacket decode(QByteArrayView frame, PcapReader::LinkType link, const PcapReader::Record& record,
                     int64_t index, double firstTimestamp)
{
    using Kind = PcapReader::LinkType::Kind;
    DecodedPacket p;
    p.id = index;
    p.time = record.timestamp - firstTimestamp;
    p.timestamp = record.timestamp;
    p.originalLength = record.originalLength;
    p.offset = record.offset;
    p.capturedLength = record.capturedLength;
    const int64_t n = frame.size();
    switch (link.kind) {
    case Kind::ethernet: {
        if (n < 14) {
            p.info = T("Paquet tronqué");
            return p;
        }
        // The destination comes first on the wire, the source six bytes later. These MAC addresses
        // are provisional: the IP decoders replace them once their header proves readable, and
        // they remain for other protocols.
        p.source = macString(frame, 6);
        p.destination = macString(frame, 0);
        uint16_t type = u16(frame, 12);
        int64_t start = 14;
        // A VLAN tag puts four bytes before the real type, which moves from 12 to 16 and the
        // content from 14 to 18. One tag is removed; a frame too short to hold it keeps the tag's
        // own number as its type.
        if ((type == 0x8100 || type == 0x88A8) && n >= 18) {
            type = u16(frame, 16);
            start = 18;
        }
        if (type == 0x0800)
            decodeIPv4(frame, start, p);
        else if (type == 0x86DD)
            decodeIPv6(frame, start, p);
        else if (type == 0x0806)
            decodeARP(frame, start, p);
        else {
            p.service = T("Autre protocole");
            // Padded to four digits, so type 0x26 is shown as 0x0026.
            p.info = T("Protocole réseau 0x%1").arg(QString::number(type, 16).toUpper().rightJustified(4, u'0'));
        }
        return p;
    }
    case Kind::loopback:
        // Four bytes of link header and at least one IP byte, the one whose upper half is read
        // below.
        if (n < 5) {
            p.info = T("Paquet tronqué");
            return p;
        }
        // The IP version is read from the packet itself and not from the link header, whose number
        // for IPv6 differs between systems.
        if (u8(frame, 4) >> 4 == 6)
            decodeIPv6(frame, 4, p);
        else
            decodeIPv4(frame, 4, p);
        return p;
    case Kind::rawIP:
        if (n == 0)
            return p;
        if (u8(frame, 0) >> 4 == 6)
            decodeIPv6(frame, 0, p);
        else
            decodeIPv4(frame, 0, p);
        return p;
    case Kind::unsupported: break;
    }
    return p;
}

namespace {

// Shared by IPv4 and IPv6, which use the same protocol numbers. `at` may lie beyond the captured
// bytes: the ICMP, TCP and UDP decoders check that their header fits before reading it. `end` is
// where the IP packet stops, which may be earlier than the end of the frame.
void decodeProtocol(QByteArrayView bytes, int protocol, int64_t at, int64_t end, DecodedPacket& p)
{
    switch (protocol) {
    case 1: decodeICMP(bytes, at, false, p); return;
    case 58: decodeICMP(bytes, at, true, p); return;
    case 6: decodeTCP(bytes, at, end, p); return;
    case 17: decodeUDP(bytes, at, end, p); return;
    case 2:
        p.transport = DecodedPacket::Transport::other;
        p.service = T("Groupes de diffusion (IGMP)");
        p.info = T("Gestion des groupes de diffusion");
        return;
    default:
        p.transport = DecodedPacket::Transport::other;
        p.service = T("Protocole IP %1").arg(protocol);
        p.info = T("Protocole IP numéro %1").arg(protocol);
    }
}

} // namespace

void decodeIPv4(QByteArrayView bytes, int64_t p0, DecodedPacket& p)
{
    const int64_t n = bytes.size();
    if (n < p0 + 20) {
        p.info = T("Paquet IP tronqué");
        return;
    }
    // The low half of the first byte counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes. Less than
    // 20 cannot be a valid header, and a larger one must be fully captured because the transport
    // starts after it.
    const int64_t h = int64_t(u8(bytes, p0) & 0x0F) * 4;
    if (h < 20 || n < p0 + h) {
        p.info = T("En-tête IP invalide");
        return;
    }
    p.source = ipv4String(bytes, p0 + 12);
    p.destination = ipv4String(bytes, p0 + 16);
    const int64_t total = p0 + u16(bytes, p0 + 2);
    // Short Ethernet frames are padded, so the IP length decides where the data stops: a 40-byte
    // packet in a 60-byte frame ends at 14 + 40 = 54, and the 6 padding bytes are not counted as
    // data. If the length goes past the captured bytes or leaves no room after the header, the end
    // of the frame is used.
    const int64_t end = (total > p0 + h && total <= n) ? total : n;
    // The mask removes the three flag bits. The first fragment has offset 0 and is decoded
    // normally, since it carries the transport header; later ones start in the middle of the data,
    // where ports would be read from arbitrary bytes.
    const int fragmentOffset = (u8(bytes, p0 + 6) & 0x1F) << 8 | u8(bytes, p0 + 7);
    if (fragmentOffset != 0) {
        p.transport = DecodedPacket::Transport::other;
        p.service = T("Fragment IP");
        p.info = T("Morceau d'un paquet IP fragmenté");
        return;
    }
    decodeProtocol(bytes, u8(bytes, p0 + 9), p0 + h, end, p);
}

void decodeIPv6(QByteArrayView bytes, int64_t p0, DecodedPacket& p)
{
    const int64_t n = bytes.size();
    if (n < p0 + 40) {
        p.info = T("Paquet IPv6 tronqué");
        return;
    }
    p.source = ipv6String(bytes, p0 + 8);
    p.destination = ipv6String(bytes, p0 + 24);
    int next = u8(bytes, p0 + 6);
    int64_t position = p0 + 40;
    // Steps over the hop-by-hop (0), routing (43) and destination (60) headers to reach the
    // transport. Four at most are followed, which bounds the work; if another remains, its number
    // is reported as the protocol.
    for (int i = 0; i < 4 && (next == 0 || next == 43 || next == 60); ++i) {
        if (n < position + 2)
            return;
        next = u8(bytes, position);
        // The length byte counts 8-byte units beyond the first: 0 means 8 bytes, 2 means 24.
        position += (int64_t(u8(bytes, position + 1)) + 1) * 8;
    }
    // Unlike IPv4, the first fragment is not decoded either: the presence of a fragment header is
    // enough.
    if (next == 44) {
        p.transport = DecodedPacket::Transport::other;
        p.service = T("Fragment IP");
        p.info = T("Morceau d'un paquet IPv6 fragmenté");
        return;
    }
    // The IPv6 length field leaves out the fixed 40 bytes, which are therefore added; extension
    // headers are part of it. The fallback to the frame's end works as for IPv4.
    const int64_t total = p0 + 40 + u16(bytes, p0 + 4);
    const int64_t end = (total > position && total <= n) ? total : n;
    decodeProtocol(bytes, next, position, end, p);
}

void decodeARP(QByteArrayView bytes, int64_t p0, DecodedPacket& p)
{
    p.transport = DecodedPacket::Transport::arp;
    p.service = T("Recherche d'appareils (ARP)");
    // 28 bytes is the size of an ARP message for Ethernet and IPv4, the layout the fixed offsets
    // below rely on.
    if (bytes.size() < p0 + 28) {
        p.info = T("Paquet ARP tronqué");
        return;
    }
    const QString senderMac = macString(bytes, p0 + 8);
    const QString senderIP = ipv4String(bytes, p0 + 14);
    p.source = senderMac;
    // Operation 1 is a request. The MAC address it looks for is still unknown, so the destination
    // says whom the question is put to; any other operation is described as an answer.
    if (u16(bytes, p0 + 6) == 1) {
        p.destination = T("Tout le réseau");
        p.info = T("Qui est %1 ? Répondez à %2").arg(ipv4String(bytes, p0 + 24), senderIP);
    } else {
        p.destination = macString(bytes, p0 + 18);
        p.info = T("%1 est à l'adresse %2").arg(senderIP, senderMac);
    }
}

void decodeICMP(QByteArrayView bytes, int64_t p0, bool v6, DecodedPacket& p)
{
    p.transport = DecodedPacket::Transport::icmp;
    // Type and code are the two bytes this method reads, so a longer header is not required.
    if (bytes.size() < p0 + 2) {
        p.info = T("Paquet ICMP tronqué");
        return;
    }
    const int type = u8(bytes, p0), code = u8(bytes, p0 + 1);
    p.service = v6 ? T("Diagnostic réseau (ICMPv6)") : T("Diagnostic réseau (ICMP)");
    // The two versions number their messages differently (an echo request is 8 here and 128 in
    // ICMPv6), hence separate switches. Unreachable destinations are marked as failures, an
    // exceeded delay is not.
    if (!v6) {
        switch (type) {
        case 0: p.service = T("Ping"); p.info = T("Ping (réponse)"); return;
        case 8: p.service = T("Ping"); p.info = T("Ping (demande)"); return;
        case 3:
            p.info = code == 3 ? T("Port injoignable : personne n'écoute là") : T("Destination injoignable");
            p.isFailure = true;
            return;
        case 11: p.info = T("Délai dépassé en route (traceroute ou boucle)"); return;
        default: p.info = T("Message ICMP type %1").arg(type); return;
        }
    }
    switch (type) {
    case 1: p.info = T("Destination injoignable"); p.isFailure = true; return;
    case 128: p.service = T("Ping"); p.info = T("Ping (demande)"); return;
    case 129: p.service = T("Ping"); p.info = T("Ping (réponse)"); return;
    case 133:
    case 134:
    case 135:
    case 136:
        p.service = T("Recherche d'appareils (IPv6)");
        p.info = T("Découverte des voisins IPv6");
        return;
    default: p.info = T("Message ICMPv6 type %1").arg(type); return;
    }
}

// Describes the segment twice: first from its ports and flags, then from its payload if one was
// captured. The second description wins, since content says more than a port number: a TLS
// greeting on port 9000 is labelled as encrypted web.
void decodeTCP(QByteArrayView bytes, int64_t p0, int64_t end, DecodedPacket& p)
{
    p.transport = DecodedPacket::Transport::tcp;
    const int64_t n = bytes.size();
    if (n < p0 + 20) {
        p.info = T("Paquet TCP tronqué");
        return;
    }
    const uint16_t sport = u16(bytes, p0), dport = u16(bytes, p0 + 2);
    const uint8_t flags = u8(bytes, p0 + 13);
    p.sourcePort = sport;
    p.destinationPort = dport;
    p.tcpFlags = flags;
    // The upper half of this byte counts 32-bit words: 0x80 gives 8 * 4 = 32 bytes. A value under
    // the minimum is raised to 20 so that the payload cannot start inside the fixed header.
    const int64_t headerLength = std::max<int64_t>(int64_t(u8(bytes, p0 + 12) >> 4) * 4, 20);
    const int64_t s = p0 + headerLength;
    // Options may run past the end of the packet; the length is then 0 rather than negative, and
    // the view below stays empty instead of being sliced out of range.
    p.payloadLength = std::max<int64_t>(end - s, 0);
    const int64_t payloadEnd = std::min(end, n);
    const QByteArrayView payload = s < payloadEnd ? bytes.sliced(s, payloadEnd - s) : QByteArrayView();
    p.service = service(sport, dport, tcpServices(), T("Service TCP"));
    // The order decides, as flags are combined: a refusal often carries RST with ACK, and SYN with
    // ACK must be recognised before SYN alone. The plain ACK text is left for segments with no
    // other flag tested here and no data.
    if (flags & 0x04) {
        p.info = T("Connexion coupée ou refusée (RST)");
        p.isFailure = true;
    } else if ((flags & 0x02) && (flags & 0x10)) {
        p.info = T("Le serveur accepte la connexion");
    } else if (flags & 0x02) {
        p.info = T("Demande d'ouverture de connexion vers le port %1").arg(dport);
    } else if (flags & 0x01) {
        p.info = T("Fermeture de la connexion");
    } else if (p.payloadLength == 0) {
        p.info = T("Accusé de réception");
    } else {
        p.info = T("Données (%1 octets)").arg(p.payloadLength);
    }
    if (payload.isEmpty())
        return;
    // Over TCP a DNS message is preceded by its two-byte length, skipped here. At least one byte
    // must remain after it; parseDNS checks the rest.
    if (eitherPort(p, 53) && payload.size() >= 3) {
        if (auto dns = parseDNS(payload.sliced(2)))
            apply(*dns, false, p);
    }
    if (auto name = parseTLSClientHello(payload)) {
        p.name = *name;
        p.info = T("Se connecte à %1 (chiffré)").arg(*name);
        p.service = T("Web chiffré (HTTPS / TLS)");
        return;
    }
    // Record type 23 is application data and 3 the major version byte shared by SSL 3 and TLS. The
    // service keeps the name its port gave, since the record does not tell what it carries.
    if (payload.size() > 5 && u8(payload, 0) == 23 && u8(payload, 1) == 3) {
        p.info = T("Données chiffrées (%1 octets)").arg(p.payloadLength);
        return;
    }
    // Type 22 is a handshake record, and the byte after its 5-byte header tells which message: 2
    // is the server's hello, while the client's (1) was handled above.
    if (payload.size() > 5 && u8(payload, 0) == 22 && u8(payload, 1) == 3 && u8(payload, 5) == 2) {
        p.info = T("Réponse du serveur : négociation du chiffrement");
        return;
    }
    if (auto http = parseHTTP(payload)) {
        p.isCleartext = true;
        p.info = http->summary;
        if (http->host)
            if (const QString host = hostOfHostHeader(*http->host); !host.isEmpty())
                p.name = host;
        p.exposesPassword = http->exposesPassword;
        p.service = T("Web non chiffré (HTTP)");
        return;
    }
    if (startsWith(payload, "SSH-")) {
        // The banner is a single line; cutting at 60 bytes and at the line break keeps out
        // whatever follows it in the segment.
        QByteArrayView banner = payload.first(std::min<qsizetype>(payload.size(), 60));
        for (qsizetype i = 0; i < banner.size(); ++i) {
            if (banner[i] == '\r' || banner[i] == '\n') {
                banner = banner.first(i);
                break;
            }
        }
        p.info = T("Début d'une connexion SSH (%1)").arg(ServerRefusalOutput::clean(utf8(banner), 60));
        p.service = T("Connexion SSH");
        return;
    }
    // Telnet and FTP have no signature tested here, so the port decides, after the recognisable
    // contents have been ruled out.
    if (eitherPort(p, 23)) {
        p.isCleartext = true;
        p.info = T("Session Telnet (tout est lisible : mots de passe compris)");
        return;
    }
    if (eitherPort(p, 21)) {
        p.isCleartext = true;
        if (startsWith(payload, "USER ") || startsWith(payload, "PASS ")) {
            // Both commands are reported as visible credentials, but PASS alone carries the
            // password itself.
            p.exposesPassword = startsWith(payload, "PASS ");
            p.info = T("FTP en clair : identifiants visibles");
        }
    }
}

void decodeUDP(QByteArrayView bytes, int64_t p0, int64_t end, DecodedPacket& p)
{
    p.transport = DecodedPacket::Transport::udp;
    const int64_t n = bytes.size();
    if (n < p0 + 8) {
        p.info = T("Paquet UDP tronqué");
        return;
    }
    const uint16_t sport = u16(bytes, p0), dport = u16(bytes, p0 + 2);
    p.sourcePort = sport;
    p.destinationPort = dport;
    // The IP packet may end before the 8-byte UDP header does while padding fills the frame.
    // Raising the end to p0 + 8 then gives an empty payload instead of a negative size for sliced.
    const int64_t payloadEnd = std::min(n, std::max(end, p0 + 8));
    const QByteArrayView payload = bytes.sliced(p0 + 8, payloadEnd - (p0 + 8));
    p.payloadLength = std::max<int64_t>(end - (p0 + 8), 0);
    p.service = service(sport, dport, udpServices(), T("Service UDP"));
    p.info = T("Port %1 → %2, %3 octets").arg(sport).arg(dport).arg(p.payloadLength);
    if (eitherPort(p, 53) || eitherPort(p, 5353) || eitherPort(p, 5355)) {
        // When the message cannot be parsed, the port sentence set above remains.
        if (auto dns = parseDNS(payload))
            apply(*dns, eitherPort(p, 5353), p);
    } else if (eitherPort(p, 67) || eitherPort(p, 68)) {
        p.info = dhcpInfo(payload).value_or(T("Attribution d'adresse réseau"));
    } else if (eitherPort(p, 123)) {
        p.info = T("Mise à l'heure (NTP)");
    } else if (eitherPort(p, 443)) {
        p.info = T("Web chiffré en QUIC (%1 octets)").arg(p.payloadLength);
    }
}

// Reads a DNS name and returns it with the offset just after it in the record being read, even if
// the name finished elsewhere through a pointer. Callers rely on that offset to find the fields
// that follow.
std::optional<std::pair<QString, int64_t>> readName(QByteArrayView bytes, int64_t at)
{
    const int64_t n = bytes.size();
    QStringList labels;
    int64_t position = at;
    std::optional<int64_t> after;
    int pointers = 0;
    while (true) {
        if (position < 0 || position >= n)
            return std::nullopt;
        const int length = u8(bytes, position);
        if (length == 0) {
            // No label at all is the root of the names, written "." as resolvers write it.
            const QString name = labels.isEmpty() ? QStringLiteral(".") : ServerRefusalOutput::clean(labels.join(u'.'), 253);
            return std::make_pair(name, after.value_or(position + 1));
        }
        // The two top bits set mean a pointer to an earlier name; the other 14 bits are its
        // offset. 0xC0 0x0C gives 0 << 8 | 12 = 12, the first byte after the DNS header. The limit
        // of 10 jumps ends names that point to themselves.
        if (length >= 192) {
            if (position + 1 >= n || ++pointers > 10)
                return std::nullopt;
            // Set at the first jump and kept through later ones: a pointer found at 40 makes the
            // next field start at 42, wherever the labels are.
            if (!after)
                after = position + 2;
            position = int64_t(length & 0x3F) << 8 | u8(bytes, position + 1);
            continue;
        }
        // A length byte from 64 to 191 is neither a plain label, limited to 63 bytes, nor a
        // pointer.
        if (length >= 64)
            return std::nullopt;
        if (position + 1 + length > n || labels.size() >= 40)
            return std::nullopt;
        labels.append(utf8(bytes.sliced(position + 1, length)));
        position += 1 + length;
    }
}

// Returns nullopt when the header or the first question is unreadable. Damage further on returns
// what was gathered before it, so a cut message still yields its question and first addresses.
std::optional<DNSMessage> parseDNS(QByteArrayView bytes)
{
    const int64_t n = bytes.size();
    if (n < 12)
        return std::nullopt;
    const int questions = u16(bytes, 4), answers = u16(bytes, 6);
    // Bounds the loops below, whose counts come from the packet and could reach 65535.
    if (questions > 8 || answers > 64)
        return std::nullopt;
    DNSMessage message;
    message.isResponse = u8(bytes, 2) & 0x80;
    message.responseCode = u8(bytes, 3) & 0x0F;
    int64_t position = 12;
    for (int i = 0; i < questions; ++i) {
        const auto name = readName(bytes, position);
        // The name is followed by two bytes of type and two of class. If a later question fails,
        // the start of the answers is unknown, so the message is returned without them.
        if (!name || name->second + 4 > n) {
            if (i == 0)
                return std::nullopt;
            return message;
        }
        if (i == 0) {
            message.question = name->first;
            message.questionType = u16(bytes, name->second);
        }
        position = name->second + 4;
    }
    if (!message.isResponse)
        return message;
    bool aliased = false;
    for (int i = 0; i < answers; ++i) {
        const auto owner = readName(bytes, position);
        // Ten fixed bytes follow the owner's name: type (2), class (2), lifetime (4) and data
        // length (2), hence the length at +8 and the data at +10.
        if (!owner || owner->second + 10 > n)
            break;
        const int64_t fixed = owner->second;
        const int type = u16(bytes, fixed);
        const int length = u16(bytes, fixed + 8);
        const int64_t data = fixed + 10;
        // A record that runs past the message ends the reading; the answers already collected are
        // kept.
        if (data + length > n)
            break;
        if (type == 1 && length == 4)
            message.answers.append({owner->first, ipv4String(bytes, data)});
        else if (type == 28 && length == 16)
            message.answers.append({owner->first, ipv6String(bytes, data)});
        else if (type == 5 && readName(bytes, data))
            aliased = true; // the addresses that follow belong to the name that was asked
        // Moves by the announced length whatever the type, so unknown records are stepped over.
        position = data + length;
    }
    if (aliased && message.question) {
        for (DNSMessage::Answer& answer : message.answers)
            answer.name = *message.question;
    }
    return message;
}

// Finds the server name a TLS client sends before encryption starts. The fields before it vary in
// size, so each offset depends on the previous length; all are checked because the greeting may be
// cut by the segment or the capture.
std::optional<QString> parseTLSClientHello(QByteArrayView b)
{
    const int64_t n = b.size();
    if (n < 44 || u8(b, 0) != 22 || u8(b, 1) != 3 || u8(b, 5) != 1)
        return std::nullopt;
    // Record header (5), handshake header (4), version (2) and random (32) put the session length
    // at 43. With 32 bytes of session and 32 of ciphers, the methods start at 46 + 32 + 32 = 110;
    // one method byte puts the extension length at 112 and the extensions at 114.
    const int64_t session = u8(b, 43);
    if (n < 46 + session)
        return std::nullopt;
    const int64_t ciphers = u16(b, 44 + session);
    const int64_t methodsAt = 46 + session + ciphers;
    if (methodsAt >= n)
        return std::nullopt;
    const int64_t methods = u8(b, methodsAt);
    const int64_t lengthAt = methodsAt + 1 + methods;
    const int64_t x = lengthAt + 2;
    if (x > n)
        return std::nullopt;
    const int64_t end = std::min(x + int64_t(u16(b, lengthAt)), n);
    int64_t position = x;
    while (position + 4 <= end) {
        const int type = u16(b, position);
        const int64_t length = u16(b, position + 2);
        // Extension 0 is the server name; others are stepped over by their 4-byte header and their
        // length.
        if (type != 0) {
            position += 4 + length;
            if (position + 4 > end)
                return std::nullopt;
            continue;
        }
        // Skips the extension's header (4) and the length of its name list (2). An entry is then a
        // type byte, 0 for a host name, two length bytes and the name.
        const int64_t entry = position + 4 + 2;
        if (entry + 3 > n || u8(b, entry) != 0)
            return std::nullopt;
        const int64_t nameLength = u16(b, entry + 1);
        if (nameLength == 0 || entry + 3 + nameLength > n)
            return std::nullopt;
        const QString name = utf8(b.sliced(entry + 3, nameLength));
        if (name.size() > 253)
            return std::nullopt;
        // Host names travel as plain ASCII, international ones included. Spaces, control
        // characters and the replacement character left by invalid UTF-8 reject the name, so such
        // text is not displayed as a host.
        for (QChar c : name)
            if (c.unicode() < 33 || c.unicode() > 126)
                return std::nullopt;
        return name;
    }
    return std::nullopt;
}

std::optional<HTTPInfo> parseHTTP(QByteArrayView payload)
{
    // Most payloads are not web requests or answers: they are told apart on the raw bytes, before
    // any text is decoded (a valid prefix is plain ASCII, so the decoded text would start alike).
    static const char* const starts[] = {"GET ", "POST ", "PUT ", "HEAD ", "DELETE ", "OPTIONS ", "PATCH ", "HTTP/1."};
    if (std::none_of(std::begin(starts), std::end(starts), [&](const char* start) { return startsWith(payload, start); }))
        return std::nullopt;
    // 1200 bytes are enough for the first line and usual headers, and bound the cost per packet;
    // hosts and passwords further on are not looked for.
    const QString text = utf8(payload.first(std::min<qsizetype>(payload.size(), 1200)));
    qsizetype lineEnd = text.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lineEnd = i;
            break;
        }
    }
    const QString line = text.left(std::min<qsizetype>(lineEnd, 400));
    const QString cleaned = ServerRefusalOutput::clean(line, 300);
    static const char* const methods[] = {"GET ", "POST ", "PUT ", "HEAD ", "DELETE ", "OPTIONS ", "PATCH "};
    bool request = false;
    for (const char* method : methods)
        request = request || line.startsWith(QLatin1String(method));
    // A method word alone could begin any text, so the version must be on the same line, within
    // its first 400 characters.
    if (request && line.contains(QLatin1String(" HTTP/"))) {
        HTTPInfo info;
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            if (lines[i].toLower().startsWith(QLatin1String("host:"))) {
                QString value = lines[i].mid(5);
                while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
                    value.remove(0, 1);
                while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
                    value.chop(1);
                info.host = ServerRefusalOutput::clean(value, 253);
                break;
            }
        }
        const QString lower = text.toLower();
        // Searches the whole decoded text, address and form body included, in lower case so that
        // "Password=" matches as well. It detects basic authentication and three usual field
        // names, whatever value follows.
        info.exposesPassword = lower.contains(QLatin1String("authorization: basic ")) ||
                               lower.contains(QLatin1String("password=")) ||
                               lower.contains(QLatin1String("passwd=")) || lower.contains(QLatin1String("pwd="));
        // value() gives an empty string for a missing word, so a line with too few words needs no
        // further test.
        const QStringList words = cleaned.split(u' ', Qt::SkipEmptyParts);
        const QString method = words.value(0);
        const QString path = words.value(1).left(80);
        info.summary = T("Requête web non chiffrée : %1 %2%3").arg(method, info.host.value_or(QString()), path);
        return info;
    }
    // 13 characters cover "HTTP/1.1 200 ": version, status and the space after it. Dropping the
    // first 9 leaves "200 OK" from "HTTP/1.1 200 OK".
    if (line.startsWith(QLatin1String("HTTP/1.")) && line.size() >= 13) {
        HTTPInfo info;
        info.summary = T("Réponse web non chiffrée : %1").arg(cleaned.mid(9).left(40));
        return info;
    }
    return std::nullopt;
}

std::optional<QString> dhcpInfo(QByteArrayView b)
{
    const int64_t n = b.size();
    // The fixed BOOTP part takes 236 bytes and is followed by the four-byte marker 99, 130, 83, 99
    // that announces DHCP options, which start at 240.
    if (n < 242 || u8(b, 236) != 99 || u8(b, 237) != 130 || u8(b, 238) != 83 || u8(b, 239) != 99)
        return std::nullopt;
    std::optional<int> type;
    int64_t position = 240;
    // Three bytes are the least a useful option needs: code, length and one value byte. Padding
    // (0) and the end mark (255) have no length byte, so they are handled before it is read. Each
    // turn moves forward, even with a length of 0.
    while (n - position >= 3) {
        const int code = u8(b, position);
        if (code == 0) {
            ++position;
            continue;
        }
        if (code == 255)
            break;
        const int length = u8(b, position + 1);
        // Option 53 holds the message type: the bytes 53, 1, 1 mean Discover.
        if (code == 53 && length == 1) {
            type = u8(b, position + 2);
            break;
        }
        position += 2 + length;
    }
    // Without a message type the caller falls back to its general sentence; a type not listed
    // below gets the default one.
    if (!type)
        return std::nullopt;
    switch (*type) {
    case 1: return T("Un appareil cherche une adresse (DHCP Discover)");
    case 2: return T("Le routeur propose une adresse (DHCP Offer)");
    case 3: return T("L'appareil demande l'adresse proposée (DHCP Request)");
    case 5: return T("Le routeur confirme l'adresse (DHCP ACK)");
    case 6: return T("Le routeur refuse (DHCP NAK)");
    default: return T("Attribution d'adresse (DHCP)");
    }
}

} // namespace PacketDecoder
} // namespace kol
