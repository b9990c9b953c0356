// Reading a saved capture of 100,000 packets of a generated mix (web, TLS, DNS, SSH, QUIC, NTP,
// ping, ARP, IPv6, VLAN) the way the capture window opens it (reader, decoder and analysis, all
// packets kept), against tshark printing the same fields and tcpdump printing its one-line
// summaries, on the same file in the same run. Each reader runs in a process of its own, in
// turns, 3 rounds, medians: packets per second, peak RSS, and tshark's and tcpdump's time over
// ours (above 1: we are faster; the goal is at least 5 against tshark).
// Then memory: a pass that keeps no packet (the file mapped, its pages handed back behind the
// reader) must peak as high for 1,000,000 packets as for 100,000.
//
//   bench_CaptureDecode [PACKETS]   (default 100000)
//   bench_CaptureDecode --write FILE [PACKETS]   only writes the mix (to profile a reader on it)
#include "Goal.h"
#include "ProgramRun.h"
#include "peers/SystemFigures.h"
#include "tools/CaptureFixtures.h"
#include "tools/capture/CaptureSession.h"
#include "tools/capture/PacketDecoder.h"
#include "tools/capture/PcapReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>

using namespace kol;
using namespace kol::bench;
using namespace capture_fixtures;

namespace {

const char* const kTshark = "/usr/bin/tshark";
const char* const kTcpdump = "/usr/bin/tcpdump";

// Small, fixed pseudo-random sequence: the same file in every run.
struct Sequence {
    uint32_t state = 12345;
    uint32_t next(uint32_t below)
    {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    }
};

QByteArray host(const char* prefix, uint32_t n)
{
    return QByteArray(prefix) + QByteArray::number(n / 250) + '.' + QByteArray::number(1 + n % 250);
}

// One frame of the mix. 100 remote machines, two local ones and two client ports per pair keep
// the conversations to a few thousand however long the capture is, as on a real network.
QByteArray frame(uint64_t i, Sequence& random)
{
    const uint32_t remote = random.next(100);
    const uint32_t machine = random.next(2);
    const QByteArray local = host("192.168.", 1 + machine);
    const QByteArray server = host("203.0.", remote);
    const uint16_t client = uint16_t(50000 + (remote * 2 + machine) * 2 + random.next(2));
    const QByteArray site = "site" + QByteArray::number(remote) + ".exemple.com";
    const auto v4 = [&](int protocol, const QByteArray& transport, bool inbound = false) {
        return ethernet(0x0800, inbound ? ipv4(protocol, transport, server.constData(), local.constData())
                                        : ipv4(protocol, transport, local.constData(), server.constData()));
    };
    switch (i % 20) {
    case 0: return v4(17, udp(client, 53, dnsMessage(false, 0, {site})));
    case 1:
        return v4(17, udp(53, client, dnsMessage(true, 0, {site}, {{bytes({0xC0, 12}), 1, ipv4Address(server)}})), true);
    case 2: return v4(6, tcp(client, 443, SYN));
    case 3: return v4(6, tcp(client, 443, PSH | ACK, clientHello(serverName(site))));
    case 4: return v4(6, tcp(443, client, PSH | ACK, bytes({22, 3, 3, 0, 60, 2}) + QByteArray(60, 's')), true);
    case 5:
    case 6:
    case 7: return v4(6, tcp(443, client, ACK, bytes({23, 3, 3, 1, 44}) + QByteArray(300, 'd')), true);
    case 8: return v4(6, tcp(client, 443, PSH | ACK, bytes({23, 3, 3, 0, 40}) + QByteArray(40, 'u')));
    case 9: return v4(6, tcp(client, 443, ACK));
    case 10:
        return v4(6, tcp(client, 80, PSH | ACK, "GET /page/" + QByteArray::number(i % 977) + " HTTP/1.1\r\nHost: " + site
                                                 + "\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n"));
    case 11:
        return v4(6, tcp(80, client, PSH | ACK, "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n" + QByteArray(200, 'h')),
                  true);
    case 12: return v4(6, tcp(22, client, PSH | ACK, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), true);
    case 13: return ethernet(0x86DD, ipv6(6, tcp(client, 443, ACK, QByteArray(120, 'x')), uint8_t(2 + remote % 4), 1));
    case 14: return ethernet(0x86DD, ipv6(17, udp(client, 53, dnsMessage(false, 0, {"v6." + site}))));
    case 15: return v4(1, bytes({8, 0, 0, 0, 0, 1, 0, uint8_t(i % 256)}) + QByteArray(56, 'p'));
    case 16:
        return ethernet(0x0806, bytes({0, 1, 8, 0, 6, 4, 0, 1}) + kMacA + ipv4Address(local.constData()) + QByteArray(6, '\0')
                                    + ipv4Address("192.168.1.1"),
                        kMacA, QByteArray(6, '\xFF'));
    case 17: return v4(17, udp(123, 123, QByteArray(48, '\x23')));
    case 18: return v4(17, udp(client, 443, bytes({0xC3, 0, 0, 0, 1}) + QByteArray(300, 'q')));
    default: {
        QByteArray tag;
        put16(tag, 10);
        put16(tag, 0x0800);
        return ethernet(0x8100, tag + ipv4(6, tcp(client, 8080, ACK, QByteArray(200, 'v')), local.constData(),
                                           server.constData()));
    }
    }
}

bool writeCapture(const QString& path, uint64_t packets)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    Sequence random;
    QByteArray chunk = pcapHeader();
    for (uint64_t i = 0; i < packets; ++i) {
        chunk += pcapRecord(frame(i, random), uint32_t(1700000000 + i / 1000), uint32_t(i % 1000 * 1000));
        if (chunk.size() > (1 << 20)) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return file.write(chunk) == chunk.size();
}

// The child side: what the capture window does with "Ouvrir un fichier .pcap…", then the lists
// the summary tab reads. Prints the packet count.
int openLikeTheWindow(const QString& path)
{
    int argc = 1;
    char name[] = "bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    CaptureSession session;
    QObject::connect(&session, &CaptureSession::changed, &app, [&] {
        if (!session.isOpening())
            app.quit();
    });
    session.open(path);
    app.exec();
    if (session.messageIsError())
        return 2;
    const CaptureAnalysis& analysis = session.analysis();
    const size_t read = size_t(analysis.findings().size() + analysis.topHosts().size() + analysis.topServices().size()
                               + analysis.topNames().size() + analysis.sortedConversations().size());
    std::printf("%lld %zu\n", static_cast<long long>(session.packets().size()), read);
    return 0;
}

// The child side of the memory check: decoder and analysis over the mapped file, growing views
// as a live capture hands them in, no packet kept; the pages behind the reader are given back.
int streamKeepingNothing(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return 2;
    const int64_t size = info.st_size;
    auto* base = static_cast<char*>(::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0));
    if (base == MAP_FAILED)
        return 2;
    const int64_t page = ::sysconf(_SC_PAGESIZE);
    PcapReader reader;
    CaptureAnalysis analysis;
    int64_t packets = 0, released = 0;
    std::optional<double> first;
    for (int64_t end = 0; end < size;) {
        end = std::min<int64_t>(end + (4 << 20), size);
        const QByteArrayView data(base, end);
        for (const PcapReader::Record& record : reader.readNewRecords(data)) {
            if (!first)
                first = record.timestamp;
            analysis.add(PacketDecoder::decode(data.sliced(record.offset, record.capturedLength), reader.link(), record,
                                               packets++, *first));
        }
        const int64_t done = reader.position() / page * page;
        if (done > released) {
            ::madvise(base + released, size_t(done - released), MADV_DONTNEED);
            released = done;
        }
    }
    std::printf("%lld %lld\n", static_cast<long long>(packets), static_cast<long long>(analysis.conversations.size()));
    return 0;
}

qint64 lineCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd())
        lines += file.read(1 << 20).count('\n');
    return lines;
}

struct Reader {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> seconds;
    long peakKiB = 0;
    qint64 lines = 0;
    long long decoded = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--open") == 0)
        return openLikeTheWindow(QString::fromLocal8Bit(argv[2]));
    if (argc == 3 && std::strcmp(argv[1], "--stream") == 0)
        return streamKeepingNothing(QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "--write") == 0)
        return writeCapture(QString::fromLocal8Bit(argv[2]), argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 100000) ? 0 : 1;
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    for (const char* program : {kTshark, kTcpdump})
        if (::access(program, X_OK) != 0) {
            std::fprintf(stderr, "%s is missing: run scripts/setup --bench\n", program);
            return 1;
        }

    QTemporaryDir dir(QStringLiteral("/var/tmp/kol-capture-bench-XXXXXX"));
    const QString file = dir.filePath(QStringLiteral("mix.pcap"));
    if (!writeCapture(file, count)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    char exe[4096];
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    const std::string self = length > 0 ? std::string(exe, size_t(length)) : std::string(argv[0]);
    const std::string path = QFile::encodeName(file).toStdString();

    // tshark prints the fields our decoder gives: time, addresses, ports, length, and the DNS
    // question, TLS server name or web host.
    std::vector<std::string> tshark{kTshark, "-n", "-r", path, "-T", "fields"};
    for (const char* field : {"frame.number", "frame.time_relative", "frame.len", "ip.src", "ip.dst", "ipv6.src",
                              "ipv6.dst", "arp.src.proto_ipv4", "tcp.srcport", "tcp.dstport", "tcp.flags", "udp.srcport",
                              "udp.dstport", "dns.qry.name", "dns.flags.rcode", "tls.handshake.extensions_server_name",
                              "http.host", "http.request.method"})
        tshark.insert(tshark.end(), {"-e", field});
    Reader readers[] = {
        {"Kolvenmark (lecteur, décodeur, analyse)", {self, "--open", path}, {}},
        {"tshark -T fields (mêmes champs)", tshark, {}},
        {"tcpdump -nn -r", {kTcpdump, "-nn", "-r", path}, {}},
    };
    const QByteArray load = test::loadAverage();
    for (int round = 0; round < 3; ++round) {
        // Each round starts with another reader, so none always follows the same one.
        for (int k = 0; k < 3; ++k) {
            Reader& reader = readers[(round + k) % 3];
            const QString output = dir.filePath(QStringLiteral("out.txt"));
            const Run run = runProgram(reader.argv, {}, output, dir.filePath(QStringLiteral("errors.txt")));
            if (!run.ok) {
                std::fprintf(stderr, "%s failed\n", reader.name);
                return 1;
            }
            reader.seconds.push_back(run.seconds);
            reader.peakKiB = std::max(reader.peakKiB, run.peakKiB);
            reader.lines = lineCount(output);
            if (&reader == &readers[0]) {
                QFile printed(output);
                if (printed.open(QIODevice::ReadOnly))
                    reader.decoded = printed.readLine().split(' ').value(0).toLongLong();
            }
        }
    }
    std::printf("Capture de %llu paquets (%.1f Mo), 3 tours alternés, médianes ; charge %s au début, %s à la fin\n",
                static_cast<unsigned long long>(count), QFile(file).size() / 1e6, load.constData(),
                test::loadAverage().constData());
    for (const Reader& reader : readers) {
        const double s = median(reader.seconds);
        std::printf("  %-42s %7.3f s  %10.0f paquets/s  pic RSS %7.1f Mio  (%lld %s)\n", reader.name, s, count / s,
                    reader.peakKiB / 1024.0, &reader == &readers[0] ? reader.decoded : static_cast<long long>(reader.lines),
                    &reader == &readers[0] ? "paquets décodés" : "lignes");
    }
    const double ours = median(readers[0].seconds);
    std::printf("  tshark / nous : %.2f× (objectif ≥ 5×) ; tcpdump / nous : %.2f×\n", median(readers[1].seconds) / ours,
                median(readers[2].seconds) / ours);

    // Memory: the same pass keeping no packet, on ten times as many packets.
    const QString large = dir.filePath(QStringLiteral("large.pcap"));
    if (!writeCapture(large, count * 10)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(large));
        return 1;
    }
    const Run small = runProgram({self, "--stream", path}, {}, {});
    const Run big = runProgram({self, "--stream", QFile::encodeName(large).toStdString()}, {}, {});
    QFile::remove(large);
    if (!small.ok || !big.ok)
        return 1;
    std::printf("Passe sans garder de paquet : %llu paquets %.1f Mio (%.3f s), %llu paquets %.1f Mio (%.3f s) ; "
                "rapport %.2f (objectif : plat)\n",
                static_cast<unsigned long long>(count), small.peakKiB / 1024.0, small.seconds,
                static_cast<unsigned long long>(count * 10), big.peakKiB / 1024.0, big.seconds,
                double(big.peakKiB) / double(std::max(1L, small.peakKiB)));
    bench::reportGoal({"capture_decode", ours, median(readers[1].seconds), "s", median(readers[1].seconds) / ours, ">=", 5});
    return 0;
}
