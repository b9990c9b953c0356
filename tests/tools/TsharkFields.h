#pragma once
// Reads a pcap file with tshark and compares, packet by packet, what it finds with what our
// decoder found: addresses, ports, and the looked-up name, the TLS server name or the web host.
// tshark is an independent dissector, so an agreement over many frames says our offsets, byte
// order and recognisers are right, not merely consistent with our own fixtures.

#include "tools/capture/DecodedPacket.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

namespace capture_tshark {

inline const QString kTshark = QStringLiteral("/usr/bin/tshark");

inline bool available()
{
    return QFileInfo(kTshark).isExecutable();
}

struct Comparison {
    QString error;              // tshark could not be run or read the file
    QStringList disagreements;  // one line per field that differs
    int packets = 0;            // rows tshark printed
    int names = 0;              // rows where tshark saw a DNS name, a server name or a web host
};

// `decodeAs` maps a TCP port to tshark's dissector (like "8443,tls") for services tshark would
// not recognise on that port by itself. A `displayFilter` compares only the packets it keeps (a
// live capture on lo also holds whatever else the machine sent there).
inline Comparison compare(const QByteArray& pcap, const QList<kol::DecodedPacket>& ours,
                          const QStringList& decodeAs = {}, const QString& displayFilter = {})
{
    Comparison result;
    QTemporaryFile file;
    if (!file.open() || file.write(pcap) != pcap.size() || !file.flush()) {
        result.error = QStringLiteral("cannot write the capture for tshark");
        return result;
    }
    // The first occurrence of each field: an ICMP error quotes the header of the packet it
    // answers, and only the outer header is the packet's own.
    QStringList arguments{QStringLiteral("-n"), QStringLiteral("-r"), file.fileName(),
                          QStringLiteral("-o"), QStringLiteral("tcp.desegment_tcp_streams:FALSE"),
                          QStringLiteral("-T"), QStringLiteral("fields"),
                          QStringLiteral("-E"), QStringLiteral("separator=/t"),
                          QStringLiteral("-E"), QStringLiteral("occurrence=f")};
    for (const QString& rule : decodeAs)
        arguments << QStringLiteral("-d") << QStringLiteral("tcp.port==") + rule;
    if (!displayFilter.isEmpty())
        arguments << QStringLiteral("-Y") << displayFilter;
    const char* fields[] = {"frame.number", "ip.src", "ip.dst", "ipv6.src", "ipv6.dst", "eth.src", "arp.opcode",
                            "tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport", "dns.qry.name",
                            "tls.handshake.extensions_server_name", "http.host"};
    for (const char* field : fields)
        arguments << QStringLiteral("-e") << QString::fromLatin1(field);
    QProcess tshark;
    tshark.start(kTshark, arguments);
    if (!tshark.waitForFinished(60000) || tshark.exitStatus() != QProcess::NormalExit || tshark.exitCode() != 0) {
        tshark.kill();
        tshark.waitForFinished(5000);
        result.error = QStringLiteral("tshark failed: ") + QString::fromUtf8(tshark.readAllStandardError());
        return result;
    }
    QList<QByteArray> lines = tshark.readAllStandardOutput().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    result.packets = int(lines.size());
    if (displayFilter.isEmpty() && lines.size() != ours.size())
        result.disagreements << QStringLiteral("tshark read %1 packets, we read %2").arg(lines.size()).arg(ours.size());
    const auto differ = [&](qsizetype row, const char* what, const QString& theirs, const QString& mine) {
        if (theirs != mine)
            result.disagreements << QStringLiteral("packet %1, %2: tshark \"%3\", ours \"%4\"")
                                        .arg(row + 1)
                                        .arg(QLatin1String(what), theirs, mine);
    };
    const auto port = [](const std::optional<uint16_t>& value) {
        return value ? QString::number(*value) : QString();
    };
    for (const QByteArray& line : std::as_const(lines)) {
        QStringList f = QString::fromUtf8(line).split(u'\t');
        const qsizetype row = f.value(0).toLongLong() - 1;
        if (f.size() != int(std::size(fields)) || row < 0 || row >= ours.size()) {
            result.disagreements << QStringLiteral("unreadable tshark line: ") + QString::fromUtf8(line);
            continue;
        }
        f.removeFirst();
        // tshark calls the root of the names "<Root>"; we write it "." as resolvers do.
        if (f[10] == QLatin1String("<Root>"))
            f[10] = QStringLiteral(".");
        const kol::DecodedPacket& p = ours[row];
        if (p.transport == kol::DecodedPacket::Transport::arp) {
            // An ARP packet is told by its hardware addresses; a request goes to the whole network.
            differ(row, "ARP sender", f[4], p.source);
            if (f[5] == QLatin1String("1"))
                differ(row, "ARP request target", QStringLiteral("Tout le réseau"), p.destination);
        } else {
            const QString source = !f[0].isEmpty() ? f[0] : f[2];
            const QString destination = !f[1].isEmpty() ? f[1] : f[3];
            if (!source.isEmpty()) {
                differ(row, "source", source, p.source);
                differ(row, "destination", destination, p.destination);
            }
        }
        // Ports of an ICMP error belong to the quoted packet, which we do not report as ports.
        if (p.transport != kol::DecodedPacket::Transport::icmp) {
            differ(row, "source port", !f[6].isEmpty() ? f[6] : f[8], port(p.sourcePort));
            differ(row, "destination port", !f[7].isEmpty() ? f[7] : f[9], port(p.destinationPort));
        }
        // Our one name of a packet is the DNS question, the TLS server name or the web host, the
        // latter without the port its Host value may carry.
        QString webHost = f[12];
        if (webHost.startsWith(u'[') && webHost.indexOf(u']') > 1)
            webHost = webHost.mid(1, webHost.indexOf(u']') - 1);
        else if (const qsizetype colon = webHost.lastIndexOf(u':'); colon > 0 && webHost.indexOf(u':') == colon)
            webHost.truncate(colon);
        const QString theirName = !f[10].isEmpty() ? f[10] : !f[11].isEmpty() ? f[11] : webHost;
        if (!theirName.isEmpty())
            ++result.names;
        differ(row, "name", theirName, p.name.value_or(QString()));
        if (!f[10].isEmpty())
            differ(row, "DNS question", f[10], p.dns && p.dns->question ? *p.dns->question : QString());
    }
    return result;
}

} // namespace capture_tshark
