// The capture summary: conversations and their orientation, hosts, services, names, findings, and
// the texts of the results views (sizes, durations, hex dump). Ends with a whole pcap file read,
// decoded and summed up.
#include "CaptureFixtures.h"
#include "tools/capture/CaptureAnalysis.h"
#include "tools/capture/CaptureFormat.h"
#include "tools/capture/PacketDecoder.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace kol;
using namespace capture_fixtures;
using Transport = DecodedPacket::Transport;
using Level = CaptureAnalysis::Finding::Level;

namespace {

const QString kMe = QStringLiteral("10.0.0.2");
const QString kServer = QStringLiteral("10.0.0.1");

// Builds a decoded packet straight from its fields, with no frame behind it. Time, flags, name,
// DNS content and the cleartext or failure marks keep their defaults, so a test that depends on
// one sets it before calling add(). Ports are empty for traffic that has none, such as ICMP.
DecodedPacket packet(const QString& source, const QString& destination, std::optional<uint16_t> sport,
                     std::optional<uint16_t> dport, int64_t length, const QString& service = QStringLiteral("Service TCP"),
                     Transport transport = Transport::tcp)
{
    DecodedPacket p;
    p.source = source;
    p.destination = destination;
    p.sourcePort = sport;
    p.destinationPort = dport;
    p.originalLength = length;
    p.service = service;
    p.transport = transport;
    return p;
}

// Reduces findings to their ids in the order given, so one comparison checks which findings exist,
// that none is extra, and how they are ranked.
QStringList ids(const QList<CaptureAnalysis::Finding>& findings)
{
    QStringList list;
    for (const auto& f : findings)
        list.append(f.id);
    return list;
}

} // namespace

TEST(CaptureAnalysis, EmptyAndAddressless)
{
    CaptureAnalysis analysis({kMe});
    EXPECT_TRUE(analysis.topHosts().isEmpty());
    EXPECT_TRUE(analysis.topServices().isEmpty());
    EXPECT_TRUE(analysis.topNames().isEmpty());
    EXPECT_TRUE(analysis.findings().isEmpty());
    // A truncated frame has no addresses: it counts, but names no machine.
    analysis.add(packet({}, {}, {}, {}, 13, {}, Transport::other));
    EXPECT_EQ(analysis.packets, 1);
    EXPECT_EQ(analysis.bytes, 13);
    // The packet is booked under the empty address, so its bytes are not lost from the host table;
    // topHosts() has to leave that entry out.
    EXPECT_EQ(analysis.hosts.value({}).bytes, 13);
    EXPECT_TRUE(analysis.topHosts().isEmpty());
}

TEST(CaptureAnalysis, BothDirectionsShareOneConversationOrientedFromThisComputer)
{
    CaptureAnalysis analysis({kMe});
    // The server's packet comes first: this computer is still the local side.
    DecodedPacket reply = packet(kServer, kMe, 443, 51000, 1500, QStringLiteral("Web chiffré (HTTPS / TLS)"));
    reply.time = 1.0;
    // Only the first packet gets a timestamp: firstTimestamp has to come from it and must survive
    // the second add().
    reply.timestamp = 101.0;
    DecodedPacket request = packet(kMe, kServer, 51000, 443, 100, QStringLiteral("Web chiffré (HTTPS / TLS)"));
    request.time = 2.5;
    request.isFailure = true;
    analysis.add(reply);
    analysis.add(request);
    ASSERT_EQ(analysis.conversations.size(), 1);
    // The key is the same for both directions: the server's end stands first although this
    // computer is the local side. Orientation is therefore read from local and remote, not from
    // the order in the key.
    const CaptureAnalysis::Conversation c = analysis.conversations.value(QStringLiteral("10.0.0.1:443 <-> 10.0.0.2:51000 TCP"));
    EXPECT_EQ(c.local, kMe);
    EXPECT_EQ(c.remote, kServer);
    EXPECT_EQ(c.remotePort, 443);
    EXPECT_EQ(c.packets, 2);
    // Sent and received are seen from the local side: the 100-byte request counts as sent and the
    // 1500-byte reply as received, even though the reply was added first.
    EXPECT_EQ(c.sentBytes, 100);
    EXPECT_EQ(c.receivedBytes, 1500);
    EXPECT_DOUBLE_EQ(c.firstTime, 1.0);
    EXPECT_DOUBLE_EQ(c.lastTime, 2.5);
    EXPECT_EQ(c.failures, 1);
    EXPECT_EQ(analysis.firstTimestamp, 101.0);
    EXPECT_DOUBLE_EQ(analysis.lastTime, 2.5);

    // Two foreign machines: the first packet's source stays local.
    analysis.add(packet("10.9.0.5", "10.9.0.6", 40000, 22, 60));
    const auto foreign = analysis.conversations.value(QStringLiteral("10.9.0.5:40000 <-> 10.9.0.6:22 TCP"));
    // Neither address belongs to this computer, so there is nothing to orient by except which
    // machine was seen sending first.
    EXPECT_EQ(foreign.local, QStringLiteral("10.9.0.5"));
    EXPECT_EQ(foreign.remotePort, 22);
}

TEST(CaptureAnalysis, RecognisedWebTrafficTakesOverThePortName)
{
    CaptureAnalysis analysis({kMe});
    const QString fallback = QStringLiteral("Service TCP (port 9443)");
    const QString https = QStringLiteral("Web chiffré (HTTPS / TLS)");
    analysis.add(packet(kMe, kServer, 50000, 9443, 60, fallback));
    // Same ports as the packet before it, so it belongs to the same conversation and can change
    // the service already recorded there.
    DecodedPacket hello = packet(kMe, kServer, 50000, 9443, 300, https);
    hello.name = QStringLiteral("intranet.example.test");
    analysis.add(hello);
    analysis.add(packet(kMe, kServer, 50001, 9443, 60, fallback)); // another flow, not recognised
    // The summary counts each connection under what it was recognised as, as the Conversations
    // tab does: the first packet of the recognised flow is web traffic too.
    const QList<CaptureAnalysis::Service> services = analysis.topServices();
    ASSERT_EQ(services.size(), 2);
    // The recognised flow brings both its packets, 60 + 300 = 360 bytes in one connection. Had the
    // first packet stayed under the fallback name, this would read 1 packet and 300 bytes.
    EXPECT_EQ(services[0], (CaptureAnalysis::Service{https, 2, 360, 1}));
    EXPECT_EQ(services[1], (CaptureAnalysis::Service{fallback, 1, 60, 1}));
    // The server's name came from the TLS handshake.
    EXPECT_EQ(analysis.names.value(kServer), QStringLiteral("intranet.example.test"));
    EXPECT_EQ(analysis.topNames(), (QList<CaptureAnalysis::NameCount>{{"intranet.example.test", 1}}));
}

TEST(CaptureAnalysis, HostsAreNamedFromDnsAnswersExceptThisComputer)
{
    CaptureAnalysis analysis({kMe});
    DecodedPacket answer = packet("10.0.0.53", kMe, 53, 50000, 90, QStringLiteral("Résolution de noms (DNS)"),
                                  Transport::udp);
    answer.dns = DNSMessage{true, 0, QStringLiteral("nas.example.test"), 1,
                            {{"nas.example.test", "10.0.0.9"}, {"me.example.test", kMe}}};
    answer.name = answer.dns->question;
    analysis.add(answer);
    analysis.add(packet(kMe, "10.0.0.9", 50001, 445, 400));
    analysis.add(packet(kMe, "10.0.0.9", 50001, 445, 400));
    const QList<CaptureAnalysis::Host> hosts = analysis.topHosts();
    // Hosts are ranked by bytes sent: 800 for this computer (2 x 400), 90 for the DNS server, 0
    // for the file server. Packets count for the receiver too, which is why the last one has 2
    // packets and no bytes.
    ASSERT_EQ(hosts.size(), 3);
    EXPECT_EQ(hosts[0].id, kMe);
    EXPECT_EQ(hosts[0].name, QStringLiteral("Cet ordinateur"));
    EXPECT_EQ(hosts[0].bytes, 800);
    EXPECT_EQ(hosts[1].id, QStringLiteral("10.0.0.53"));
    EXPECT_EQ(hosts[1].name, std::nullopt);
    EXPECT_EQ(hosts[2].id, QStringLiteral("10.0.0.9"));
    EXPECT_EQ(hosts[2].name, QStringLiteral("nas.example.test"));
    EXPECT_EQ(hosts[2].packets, 2);
    EXPECT_EQ(hosts[2].bytes, 0); // a host's bytes are what it sent
}

TEST(CaptureAnalysis, Findings)
{
    CaptureAnalysis analysis({kMe});
    const QString http = QStringLiteral("Web non chiffré (HTTP)");
    // Clear HTTP to two servers, one of which also saw a password.
    for (int i = 0; i < 3; ++i) {
        DecodedPacket p = packet(kMe, "10.0.0.7", 50000, 80, 100, http);
        p.isCleartext = true;
        analysis.add(p);
    }
    // Port 8000 with the HTTP service text: the finding depends on the recognised service and the
    // marks on the packet, not on port 80.
    DecodedPacket login = packet(kMe, "10.0.0.8", 50002, 8000, 100, http);
    login.isCleartext = true;
    login.exposesPassword = true;
    analysis.add(login);
    // The clear text comes from the server here, so the finding has to name the remote end of the
    // conversation. Naming the destination would list this computer as a web server.
    DecodedPacket pageBack = packet("10.0.0.8", kMe, 8000, 50002, 100, http); // server side is the source
    pageBack.isCleartext = true;
    analysis.add(pageBack);
    DecodedPacket ftp = packet(kMe, "10.0.0.21", 50003, 21, 70, QStringLiteral("Transfert de fichiers (FTP)"));
    ftp.isCleartext = true;
    analysis.add(ftp);
    // Ten resets are the highest number still reported as a warning; the one added further down
    // crosses the limit.
    for (int i = 0; i < 10; ++i) {
        DecodedPacket rst = packet(kServer, kMe, 5432, 50004, 54);
        rst.tcpFlags = RST | ACK;
        analysis.add(rst);
    }
    DecodedPacket unreachable = packet(kServer, kMe, {}, {}, 70, {}, Transport::icmp);
    unreachable.isFailure = true;
    analysis.add(unreachable);
    // Five failed lookups, given out of order. The finding lists them sorted and stops after four,
    // so e.test is dropped although it arrived first.
    for (const char* name : {"e.test", "b.test", "d.test", "a.test", "c.test"}) {
        DecodedPacket nx = packet("10.0.0.53", kMe, 53, 50005, 80, {}, Transport::udp);
        nx.dns = DNSMessage{true, 3, QString::fromLatin1(name), 1, {}};
        analysis.add(nx);
    }

    QList<CaptureAnalysis::Finding> findings = analysis.findings();
    EXPECT_EQ(ids(findings), (QStringList{"password", "telnet", "http", "rst", "icmp", "dns"}));
    EXPECT_EQ(findings[0], (CaptureAnalysis::Finding{
                               "password", Level::problem,
                               "Un mot de passe semble circuler en clair vers 10.0.0.8. N'importe qui sur le chemin "
                               "peut le lire : utilisez la version chiffrée (HTTPS) de ce service."}));
    // The FTP server's clear text is the Telnet/FTP finding's, not the web one's.
    EXPECT_EQ(findings[2].text, QStringLiteral("Des échanges non chiffrés (HTTP) ont été vus vers 10.0.0.7. "
                                               "Leur contenu est lisible par tous ceux qui sont sur le chemin."));
    EXPECT_EQ(findings[3], (CaptureAnalysis::Finding{
                               "rst", Level::warning,
                               "10 connexion(s) coupée(s) ou refusée(s) (RST). Un service arrêté, un pare-feu ou un "
                               "serveur qui plante donnent ceci."}));
    EXPECT_EQ(findings[4].text,
              QStringLiteral("1 message(s) « injoignable » : une machine ou un port n'a pas répondu."));
    EXPECT_EQ(findings[5].text, QStringLiteral("Noms introuvables (DNS) : a.test, b.test, c.test, d.test. Une faute "
                                               "de frappe ou un nom qui n'existe plus."));

    // The eleventh reset makes it a problem, listed before the warnings.
    DecodedPacket rst = packet(kServer, kMe, 5432, 50004, 54);
    rst.tcpFlags = RST;
    analysis.add(rst);
    findings = analysis.findings();
    // The reset finding moves ahead of the web one but stays behind password and telnet, which are
    // problems as well.
    EXPECT_EQ(ids(findings), (QStringList{"password", "telnet", "rst", "http", "icmp", "dns"}));
    EXPECT_EQ(findings[2].level, Level::problem);
}

// A Host value names the machine without the port it carries, and an address used as Host names
// nothing; the web finding lists only the hosts whose clear text was web.
TEST(CaptureAnalysis, HostValuesNameMachinesAndOnlyWebIsCalledHTTP)
{
    // Each case sends a real HTTP request through the decoder, so the Host parsing and the naming
    // done by the analysis are checked together. A port is cut off only when it is a real one:
    // "odd:name:x" and "srv:" stay whole.
    const struct {
        const char* host;
        const char* server;
        const char* name;  // the packet's name
        const char* label; // what names[server] holds; empty: none
    } cases[] = {
        {"10.1.2.7:32080", "10.1.2.7", "10.1.2.7", ""},
        {"10.1.2.7", "10.1.2.7", "10.1.2.7", ""},
        {"intranet.test:8080", "10.1.2.8", "intranet.test", "intranet.test"},
        {"intranet.test", "10.1.2.8", "intranet.test", "intranet.test"},
        {"[fd00::1]:80", "10.1.2.9", "fd00::1", "fd00::1"},
        {"odd:name:x", "10.1.2.9", "odd:name:x", "odd:name:x"},
        {"srv:", "10.1.2.9", "srv:", "srv:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const QByteArray request = QByteArray("GET / HTTP/1.1\r\nHost: ") + c.host + "\r\n\r\n";
        // A loopback frame starts with a 4-byte address family, here 2 for IPv4 in little-endian
        // order, in place of an Ethernet header. The IP packet follows directly.
        const QByteArray frame = bytes({2, 0, 0, 0}) + ipv4(6, tcp(50000, 8080, PSH | ACK, request), "10.0.0.2", c.server);
        PcapReader::Record record;
        record.capturedLength = record.originalLength = frame.size();
        const DecodedPacket p = PacketDecoder::decode(frame, PcapReader::LinkType::of(PcapReader::LinkType::Kind::loopback),
                                                      record, 0, 0);
        // The packet keeps the Host as its name even when that is the server's own address. The
        // analysis then records no name for the machine, which the next checks show.
        EXPECT_EQ(p.name.value_or(QString()), QString::fromUtf8(c.name));
        CaptureAnalysis analysis({kMe});
        analysis.add(p);
        EXPECT_EQ(analysis.names.value(QString::fromUtf8(c.server)), QString::fromUtf8(c.label));
        // Without a recorded name, label() falls back to the address, so a caller gets text to
        // show in both cases.
        EXPECT_EQ(analysis.label(QString::fromUtf8(c.server)), *c.label ? QString::fromUtf8(c.label) : QString::fromUtf8(c.server));
    }

    CaptureAnalysis analysis({kMe});
    DecodedPacket telnet = packet(kMe, "10.1.2.5", 50010, 23, 80, QStringLiteral("Telnet (non chiffré)"));
    telnet.isCleartext = true;
    analysis.add(telnet);
    EXPECT_EQ(ids(analysis.findings()), QStringList{"telnet"}) << "no web finding for a Telnet host";
    DecodedPacket web = packet(kMe, "10.1.2.6", 50011, 80, 80, QStringLiteral("Web non chiffré (HTTP)"));
    web.isCleartext = true;
    analysis.add(web);
    const QList<CaptureAnalysis::Finding> findings = analysis.findings();
    ASSERT_EQ(ids(findings), (QStringList{"telnet", "http"}));
    EXPECT_TRUE(findings[1].text.contains(QStringLiteral("vers 10.1.2.6.")));
    EXPECT_FALSE(findings[1].text.contains(QStringLiteral("10.1.2.5")));
}

TEST(CaptureAnalysis, PasswordFindingNamesAtMostThreeLabels)
{
    CaptureAnalysis analysis({kMe});
    for (const char* server : {"10.0.0.14", "10.0.0.11", "10.0.0.13", "10.0.0.12"}) {
        DecodedPacket p = packet(kMe, server, 50000, 80, 100, QStringLiteral("Web non chiffré (HTTP)"));
        p.isCleartext = p.exposesPassword = true;
        analysis.add(p);
    }
    const auto findings = analysis.findings();
    EXPECT_EQ(ids(findings), QStringList{"password"}); // no "http" finding: every clear host is named
    EXPECT_TRUE(findings[0].text.contains(QLatin1String("vers 10.0.0.11, 10.0.0.12, 10.0.0.13. ")));
}

TEST(CaptureFormat, Texts)
{
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(CaptureFormat::size(999), QStringLiteral("999 o"));
    EXPECT_EQ(CaptureFormat::size(1500), QStringLiteral("1,5 Ko"));
    // The unit is chosen before rounding: 999999 is below a million, so it stays in Ko, and
    // 999.999 rounds up to 1000,0. The group separator is taken from the locale because it is not
    // a plain space in French.
    EXPECT_EQ(CaptureFormat::size(999999), QStringLiteral("1") + QLocale().groupSeparator() + QStringLiteral("000,0 Ko"));
    EXPECT_EQ(CaptureFormat::size(2340000), QStringLiteral("2,3 Mo"));
    // The default locale is shared by the whole process, so it is set back to C for what runs
    // afterwards.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(CaptureFormat::duration(0.4), QStringLiteral("moins d'une seconde"));
    // Fractions of a second are cut off, not rounded: 42.9 gives 42.
    EXPECT_EQ(CaptureFormat::duration(42.9), QStringLiteral("42 s"));
    EXPECT_EQ(CaptureFormat::duration(65), QStringLiteral("1 min 5 s"));
    // Minutes are the largest unit: 3725 = 62 x 60 + 5, with no hour part.
    EXPECT_EQ(CaptureFormat::duration(3725), QStringLiteral("62 min 5 s"));

    EXPECT_EQ(CaptureFormat::hexDump({}), QString());
    // Twenty bytes, one full row of 16 and a short one of 4. fromHex() skips the space in the
    // digits. The last two bytes are not printable and appear as dots in the text column.
    const QByteArray bytes = QByteArray::fromHex("4500003c1c4640004006 0000c0a80114") + QByteArray("ab\x7f\n");
    // The short row lacks 12 bytes of 3 characters each, hence 36 spaces of padding, which keep
    // the text column aligned with the row above.
    EXPECT_EQ(CaptureFormat::hexDump(bytes),
              QStringLiteral("0000  45 00 00 3c 1c 46 40 00 40 06 00 00 c0 a8 01 14  E..<.F@.@.......\n"
                             "0010  61 62 7f 0a") +
                  QString(36, u' ') + QStringLiteral("  ab.."));
}

// A capture file as tcpdump writes it on the loopback interface: read, decoded, summed up.
TEST(CaptureAnalysis, PcapFileToFindings)
{
    const PcapOptions o{false, false, 0};
    const QByteArray family = bytes({2, 0, 0, 0});
    const QByteArray basic = "GET /private HTTP/1.1\r\nHost: 127.0.0.1:8000\r\nAuthorization: Basic YTpi\r\n\r\n";
    const QByteArray file =
        pcapHeader(o) +
        pcapRecord(family + ipv4(6, tcp(50000, 8000, SYN), "127.0.0.1", "127.0.0.1"), 1000, 0, o) +
        pcapRecord(family + ipv4(6, tcp(50000, 8000, PSH | ACK, basic), "127.0.0.1", "127.0.0.1"), 1000, 250000, o) +
        pcapRecord(family + ipv4(6, tcp(9, 50001, RST | ACK), "127.0.0.2", "127.0.0.1"), 1002, 0, o) +
        pcapRecord(family + ipv4(17, udp(50002, 53, dnsMessage(false, 0, {"nas.example.test"})), "127.0.0.1",
                                  "127.0.0.53"),
                   1003, 0, o);
    PcapReader reader;
    const QList<PcapReader::Record> records = reader.readNewRecords(file);
    ASSERT_EQ(records.size(), 4);
    CaptureAnalysis analysis({QStringLiteral("127.0.0.1")});
    QList<DecodedPacket> packets;
    for (qsizetype i = 0; i < records.size(); ++i) {
        // A record holds an offset and a length into the file, not the bytes themselves, so the
        // same buffer that was read must be sliced here. Passing the first record's timestamp
        // makes every packet time relative to the start of the capture.
        const auto& r = records[i];
        packets.append(PacketDecoder::decode(QByteArrayView(file).sliced(r.offset, r.capturedLength), reader.link(), r,
                                             i, records[0].timestamp));
        analysis.add(packets.last());
    }
    // The second record is stamped 1000 s and 250000 µs, the first 1000 s, which leaves 0.25 s.
    EXPECT_DOUBLE_EQ(packets[1].time, 0.25);
    EXPECT_EQ(packets[1].info, QStringLiteral("Requête web non chiffrée : GET 127.0.0.1:8000/private"));
    EXPECT_EQ(packets[3].info, QStringLiteral("Demande l'adresse de nas.example.test"));
    EXPECT_DOUBLE_EQ(analysis.lastTime, 3.0);
    // The only clear web server is already named by the password finding, so no separate web
    // finding appears. One reset is enough for its finding.
    EXPECT_EQ(ids(analysis.findings()), (QStringList{"password", "rst"}));
    // The server is this computer, so its fixed label is used and not the Host value. Cutting at
    // the first full stop works because that label, unlike an address, contains none.
    EXPECT_EQ(analysis.findings()[0].text.section(u'.', 0, 0),
              QStringLiteral("Un mot de passe semble circuler en clair vers Cet ordinateur"));
    // Two packets carry a name: the web request with its Host and the DNS question.
    EXPECT_EQ(analysis.topNames().size(), 2);
}

// Two web sites on one address: the password finding names the site of the connection that
// carried the password, not the Host another connection gave last.
TEST(CaptureAnalysis, APasswordIsNamedAfterItsOwnConnectionsHost)
{
    CaptureAnalysis analysis({kMe});
    const QString web = QStringLiteral("Web non chiffré (HTTP)");
    DecodedPacket login = packet(kMe, kServer, 50001, 80, 300, web);
    login.name = QStringLiteral("compta.example.test");
    login.isCleartext = login.exposesPassword = true;
    analysis.add(login);
    // Added after the login and to the same address and port, but from another client port, so it
    // is a separate conversation. A name kept per address alone would now be this one.
    DecodedPacket page = packet(kMe, kServer, 50002, 80, 200, web);
    page.name = QStringLiteral("vitrine.example.test");
    page.isCleartext = true;
    analysis.add(page);
    const auto findings = analysis.findings();
    ASSERT_FALSE(findings.isEmpty());
    EXPECT_EQ(findings[0].id, QStringLiteral("password"));
    EXPECT_TRUE(findings[0].text.contains(QLatin1String("vers compta.example.test."))) << findings[0].text.toStdString();
    EXPECT_FALSE(findings[0].text.contains(QLatin1String("vitrine"))) << findings[0].text.toStdString();
}

// IPv6 endpoints keep their port apart ("[2001:db8::5]:8080"), and on loopback, where both ends
// are this computer, the client's end sends and the server's answers.
TEST(CaptureAnalysis, Ipv6EndpointsAndLoopbackDirections)
{
    // Without the brackets, the port could not be told from the last group of the IPv6 address.
    // When there is no port, none are needed and the address stands bare.
    EXPECT_EQ(CaptureAnalysis::endpoint(QStringLiteral("2001:db8::5"), 8080), QStringLiteral("[2001:db8::5]:8080"));
    EXPECT_EQ(CaptureAnalysis::endpoint(QStringLiteral("10.0.0.1"), 22), QStringLiteral("10.0.0.1:22"));
    EXPECT_EQ(CaptureAnalysis::endpoint(QStringLiteral("2001:db8::5"), std::nullopt), QStringLiteral("2001:db8::5"));

    CaptureAnalysis six({QStringLiteral("2001:db8::2")});
    six.add(packet(QStringLiteral("2001:db8::2"), QStringLiteral("2001:db8::5"), 50000, 8080, 100));
    ASSERT_EQ(six.conversations.size(), 1);
    EXPECT_EQ(six.conversations.begin().key(), QStringLiteral("[2001:db8::2]:50000 <-> [2001:db8::5]:8080 TCP"));

    const QString loopback = QStringLiteral("127.0.0.1");
    // Both addresses are the same and both are local, so only the ports can tell the ends apart:
    // the lower one, 8000, is taken for the server.
    CaptureAnalysis local({loopback});
    local.add(packet(loopback, loopback, 50000, 8000, 100)); // the request
    local.add(packet(loopback, loopback, 8000, 50000, 1500)); // the answer
    local.add(packet(loopback, loopback, 50000, 8000, 40));
    ASSERT_EQ(local.conversations.size(), 1);
    const CaptureAnalysis::Conversation c = local.conversations.begin().value();
    // The two packets leaving port 50000 add up to 100 + 40 = 140; the answer from port 8000 is
    // the received part.
    EXPECT_EQ(c.sentBytes, 140);
    EXPECT_EQ(c.receivedBytes, 1500);
    EXPECT_EQ(c.remotePort, 8000);
    EXPECT_EQ(c.localPort, 50000);
    // Seen from the answer first, the same.
    CaptureAnalysis answered({loopback});
    // A capture can begin in the middle of an exchange, so the side that is seen first must not
    // decide which end is the client.
    answered.add(packet(loopback, loopback, 8000, 50000, 1500));
    answered.add(packet(loopback, loopback, 50000, 8000, 100));
    const CaptureAnalysis::Conversation d = answered.conversations.begin().value();
    EXPECT_EQ(d.sentBytes, 100);
    EXPECT_EQ(d.receivedBytes, 1500);
    EXPECT_EQ(d.remotePort, 8000);
}
