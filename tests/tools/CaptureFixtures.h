/*
 * Builds a frame from the inside out: a payload goes through a transport builder, then ipv4 or
 * ipv6, then ethernet, and pcapRecord wraps the result to follow a pcapHeader. The builders return
 * new byte arrays and change no shared state, so they depend on one another only through their
 * arguments. Lengths follow from the bytes passed in, but some parameters let a test announce a
 * false one while the bytes stay as they are. Checksums are left at zero.
 */
#pragma once
// Builders of captured frames and classic pcap files for the capture tests: each layer appends its
// header in network byte order, so a test states only the fields that matter to it.

#include <QByteArray>
#include <QList>
#include <cstdint>
#include <initializer_list>

namespace capture_fixtures {

inline void put16(QByteArray& b, uint16_t v)
{
    b.append(char(v >> 8)).append(char(v & 0xFF));
}

inline void put32(QByteArray& b, uint32_t v)
{
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v & 0xFFFF));
}

// Takes ints so that a value above 127, such as 130, needs no cast at the call; each is cut to its
// low byte.
inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

inline const QByteArray kMacA = QByteArray::fromHex("020000000001");
inline const QByteArray kMacB = QByteArray::fromHex("020000000002");

inline QByteArray ethernet(uint16_t etherType, const QByteArray& payload, const QByteArray& src = kMacA,
                           const QByteArray& dst = kMacB)
{
    // The destination comes first on the wire, though the parameters name the source first. No
    // padding to the Ethernet minimum and no frame check sequence are added.
    QByteArray b = dst + src;
    put16(b, etherType);
    return b + payload;
}

inline QByteArray ipv4Address(const char* text)
{
    QByteArray b;
    for (const QByteArray& part : QByteArray(text).split('.'))
        b.append(char(part.toInt()));
    return b;
}

// An IPv4 header (no options unless headerWords > 5) followed by the transport bytes.
inline QByteArray ipv4(int protocol, const QByteArray& transport, const char* src = "10.0.0.2",
                       const char* dst = "10.0.0.1", uint16_t fragment = 0, int headerWords = 5)
{
    QByteArray b;
    // Version 4 in the high nibble, header length in 32-bit words in the low one: 5 gives 0x45 and
    // 20 bytes, 6 gives 0x46 and four zero option bytes further down.
    b.append(char(0x40 | headerWords)).append(char(0));
    put16(b, uint16_t(headerWords * 4 + transport.size()));
    put16(b, 0x1234);
    put16(b, fragment);
    b.append(char(64)).append(char(protocol));
    put16(b, 0);
    b += ipv4Address(src) + ipv4Address(dst);
    b += QByteArray(std::max(0, headerWords - 5) * 4, '\0');
    return b + transport;
}

inline QByteArray ipv6Address(uint8_t last)
{
    QByteArray b(16, '\0');
    b[0] = char(0xfd);
    b[15] = char(last);
    return b;
}

inline QByteArray ipv6(int nextHeader, const QByteArray& rest, uint8_t src = 2, uint8_t dst = 1)
{
    QByteArray b = bytes({0x60, 0, 0, 0});
    // Unlike the IPv4 total length, this leaves out the fixed 40-byte header; extension headers at
    // the start of rest do count.
    put16(b, uint16_t(rest.size()));
    b.append(char(nextHeader)).append(char(64));
    return b + ipv6Address(src) + ipv6Address(dst) + rest;
}

enum Flags : uint8_t { FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10 };

inline QByteArray tcp(uint16_t sport, uint16_t dport, uint8_t flags, const QByteArray& payload = {})
{
    QByteArray b;
    put16(b, sport);
    put16(b, dport);
    put32(b, 1);
    put32(b, 0);
    b.append(char(0x50)).append(char(flags));
    put16(b, 65535);
    put32(b, 0);
    return b + payload;
}

inline QByteArray udp(uint16_t sport, uint16_t dport, const QByteArray& payload = {})
{
    QByteArray b;
    put16(b, sport);
    put16(b, dport);
    put16(b, uint16_t(8 + payload.size()));
    put16(b, 0);
    return b + payload;
}

// A DNS name in labels, without compression.
inline QByteArray dnsName(const QByteArray& dotted)
{
    // For a.b the result is 01 61 01 62 00. Empty labels are skipped, so a trailing dot changes
    // nothing and an empty name is the single root byte.
    QByteArray b;
    for (const QByteArray& label : dotted.split('.'))
        if (!label.isEmpty())
            b.append(char(label.size())).append(label);
    return b.append('\0');
}

// An owner of C0 0C points at the first question's name, which starts right after the 12-byte
// header.
struct DnsRecord {
    QByteArray owner;   // wire form (from dnsName or a pointer)
    uint16_t type;
    QByteArray data;
};

inline QByteArray dnsMessage(bool response, int rcode, const QList<QByteArray>& questions,
                             const QList<DnsRecord>& answers = {}, int announcedAnswers = -1)
{
    QByteArray b;
    put16(b, 0xBEEF);
    // A response sets QR and RD, then RA with rcode in the low bits; a query sets RD alone and
    // ignores rcode.
    b.append(char(response ? 0x81 : 0x01)).append(char(response ? 0x80 | rcode : 0));
    put16(b, uint16_t(questions.size()));
    put16(b, uint16_t(announcedAnswers < 0 ? answers.size() : announcedAnswers));
    put16(b, 0);
    put16(b, 0);
    for (const QByteArray& q : questions) {
        b += dnsName(q);
        put16(b, 1);
        put16(b, 1);
    }
    for (const DnsRecord& r : answers) {
        b += r.owner;
        put16(b, r.type);
        put16(b, 1);
        put32(b, 60);
        put16(b, uint16_t(r.data.size()));
        b += r.data;
    }
    return b;
}

// A TLS ClientHello record whose extensions are given whole (type, length, data each).
inline QByteArray clientHello(const QByteArray& extensions, int extensionsLength = -1)
{
    QByteArray body;
    put16(body, 0x0303);
    body += QByteArray(32, '\x11');     // random
    body.append(char(0));                // session id length
    put16(body, 2);
    put16(body, 0x1301);                 // one cipher suite
    body.append(char(1)).append(char(0)); // one compression method
    // Only this field can be overridden: the handshake and record lengths below still count the
    // real bytes. With no extensions, the body is 43 bytes, the handshake 47 and the record 52.
    put16(body, uint16_t(extensionsLength < 0 ? extensions.size() : extensionsLength));
    body += extensions;
    QByteArray handshake = bytes({1});
    handshake.append(char(0)).append(char(body.size() >> 8)).append(char(body.size() & 0xFF));
    handshake += body;
    QByteArray record = bytes({22, 3, 1});
    put16(record, uint16_t(handshake.size()));
    return record + handshake;
}

inline QByteArray extension(uint16_t type, const QByteArray& data)
{
    QByteArray b;
    put16(b, type);
    put16(b, uint16_t(data.size()));
    return b + data;
}

inline QByteArray serverName(const QByteArray& name, int entryType = 0)
{
    QByteArray entry;
    entry.append(char(entryType));
    put16(entry, uint16_t(name.size()));
    entry += name;
    QByteArray data;
    put16(data, uint16_t(entry.size()));
    return extension(0, data + entry);
}

// A BOOTP/DHCP payload: 236 fixed bytes, the magic cookie, then the given option bytes.
inline QByteArray dhcp(const QByteArray& options)
{
    QByteArray b(236, '\0');
    b[0] = 1;
    // No end option is added, so a test that wants one passes 255 in options.
    return b + bytes({99, 130, 83, 99}) + options;
}

struct PcapOptions {
    bool bigEndian = false;
    bool nanoseconds = false;
    uint32_t link = 1;
};

inline void putOrdered(QByteArray& b, uint32_t v, bool bigEndian)
{
    if (bigEndian)
        put32(b, v);
    else
        b.append(char(v & 0xFF)).append(char(v >> 8 & 0xFF)).append(char(v >> 16 & 0xFF)).append(char(v >> 24));
}

inline QByteArray pcapHeader(const PcapOptions& o = {})
{
    QByteArray b;
    // The magic number tells a reader both the byte order and the unit of pcapRecord's fraction,
    // so header and records must be given the same options. In little-endian order 0xA1B2C3D4 is
    // written D4 C3 B2 A1.
    putOrdered(b, o.nanoseconds ? 0xA1B23C4D : 0xA1B2C3D4, o.bigEndian);
    putOrdered(b, 0x00040002, o.bigEndian);
    putOrdered(b, 0, o.bigEndian);
    putOrdered(b, 0, o.bigEndian);
    putOrdered(b, 262144, o.bigEndian);
    putOrdered(b, o.link, o.bigEndian);
    return b;
}

inline QByteArray pcapRecord(const QByteArray& frame, uint32_t seconds, uint32_t fraction,
                             const PcapOptions& o = {}, int64_t storedLength = -1, int64_t originalLength = -1)
{
    QByteArray b;
    putOrdered(b, seconds, o.bigEndian);
    putOrdered(b, fraction, o.bigEndian);
    // The frame is written whole whatever the lengths claim. An originalLength above the stored
    // one describes a frame cut at capture, as when 60 bytes are kept of 1500.
    putOrdered(b, uint32_t(storedLength < 0 ? frame.size() : storedLength), o.bigEndian);
    putOrdered(b, uint32_t(originalLength < 0 ? frame.size() : originalLength), o.bigEndian);
    return b + frame;
}

} // namespace capture_fixtures
