#include "tools/capture/CaptureAnalysis.h"

#include <QCoreApplication>
#include <algorithm>

namespace kol {

namespace {

QString T(const char* text)
{
    return QCoreApplication::translate("CaptureAnalysis", text);
}

QString thisComputer()
{
    return T("Cet ordinateur");
}

// Largest first; equal values by ascending key, so lists never depend on hash order.
template <typename Item, typename Value, typename Key>
void sortDescending(QList<Item>& items, Value value, Key key)
{
    std::sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        if (value(a) != value(b))
            return value(a) > value(b);
        return key(a) < key(b);
    });
}

} // namespace

CaptureAnalysis::CaptureAnalysis(const QSet<QString>& localAddresses) : localAddresses(localAddresses) {}

std::optional<QString> CaptureAnalysis::remoteEndpoint(const DecodedPacket& packet) const
{
    if (localAddresses.contains(packet.source))
        return packet.destination;
    if (localAddresses.contains(packet.destination))
        return packet.source;
    if (!packet.destination.isEmpty())
        return packet.destination;
    return std::nullopt;
}

// The server is the end with the lower port; without both ports, the destination.
QString CaptureAnalysis::serverSide(const DecodedPacket& packet) const
{
    if (!packet.sourcePort || !packet.destinationPort)
        return packet.destination;
    return *packet.sourcePort < *packet.destinationPort ? packet.source : packet.destination;
}

QString CaptureAnalysis::label(const QString& address) const
{
    if (localAddresses.contains(address))
        return thisComputer();
    if (auto it = names.constFind(address); it != names.constEnd())
        return *it;
    return address;
}

void CaptureAnalysis::add(const DecodedPacket& packet)
{
    if (!firstTimestamp)
        firstTimestamp = packet.timestamp;
    packets += 1;
    bytes += packet.originalLength;
    lastTime = std::max(lastTime, packet.time);

    if (packet.dns)
        for (const DNSMessage::Answer& answer : packet.dns->answers)
            names[answer.address] = answer.name;
    if (packet.name) {
        if (!packet.dns) {
            // A Host value that is the address itself names nothing.
            if (const auto remote = remoteEndpoint(packet); remote && *remote != *packet.name)
                names[*remote] = *packet.name;
        }
        seenNames[*packet.name] += 1;
    }

    for (const QString& address : {packet.source, packet.destination}) {
        if (address.isEmpty())
            continue;
        Host& host = hosts[address];
        host.id = address;
        host.packets += 1;
    }
    Host& sender = hosts[packet.source];
    sender.id = packet.source;
    sender.bytes += packet.originalLength;

    Service& service = services[packet.service];
    service.id = packet.service;
    service.packets += 1;
    service.bytes += packet.originalLength;

    QString a = endpoint(packet.source, packet.sourcePort), b = endpoint(packet.destination, packet.destinationPort);
    if (b < a)
        std::swap(a, b);
    const QString key = a + QStringLiteral(" <-> ") + b + u' ' + DecodedPacket::toString(packet.transport);

    auto it = conversations.find(key);
    if (it == conversations.end()) {
        Conversation c;
        c.id = key;
        c.service = packet.service;
        c.transport = packet.transport;
        c.firstTime = packet.time;
        const bool bothLocal = localAddresses.contains(packet.destination) && localAddresses.contains(packet.source);
        // On loopback both ends are this computer: the client's end (the higher port) is ours,
        // the server's the remote one.
        const bool inbound = bothLocal
            ? (packet.sourcePort && packet.destinationPort && *packet.sourcePort < *packet.destinationPort)
            : localAddresses.contains(packet.destination) && !localAddresses.contains(packet.source);
        c.local = inbound ? packet.destination : packet.source;
        c.localPort = inbound ? packet.destinationPort : packet.sourcePort;
        c.remote = inbound ? packet.source : packet.destination;
        c.remotePort = inbound ? packet.sourcePort : packet.destinationPort;
        it = conversations.insert(key, c);
    }
    Conversation& c = *it;
    c.packets += 1;
    c.bytes += packet.originalLength;
    if (c.local == packet.source && c.localPort == packet.sourcePort)
        c.sentBytes += packet.originalLength;
    else
        c.receivedBytes += packet.originalLength;
    c.lastTime = packet.time;
    if (!c.name && packet.name)
        c.name = packet.name;
    if (packet.isFailure)
        c.failures += 1;
    if (packet.isCleartext)
        c.cleartext = true;
    // Port-based names give way once the content is recognised as web traffic.
    if (packet.service.contains(QLatin1String("HTTP")))
        c.service = packet.service;

    if (packet.tcpFlags && (*packet.tcpFlags & 0x04))
        resets += 1;
    if (packet.transport == DecodedPacket::Transport::icmp && packet.isFailure)
        unreachable += 1;
    if (packet.dns && packet.dns->isResponse && packet.dns->responseCode == 3 && packet.dns->question)
        dnsFailures[*packet.dns->question] += 1;
    if (packet.isCleartext) {
        // The web finding names the hosts whose clear text was web; Telnet and FTP have their own.
        if (packet.service.contains(QLatin1String("Telnet")) || packet.service.contains(QLatin1String("FTP")))
            telnetOrFTP = true;
        else if (packet.service.contains(QLatin1String("HTTP")))
            cleartextHosts[serverSide(packet)] += 1;
    }
    // Named after this connection's own Host, never the last one another connection to the
    // same address gave.
    if (packet.exposesPassword) {
        const QString server = serverSide(packet);
        // A Host value that is the address itself (with its port or not) names nothing.
        const auto naming = [&](const std::optional<QString>& name) -> std::optional<QString> {
            if (!name)
                return std::nullopt;
            QString host = *name;
            if (host.startsWith(u'[') && host.contains(QLatin1String("]")))
                host = host.mid(1, host.indexOf(u']') - 1);
            else if (host.count(u':') == 1)
                host = host.section(u':', 0, 0);
            return host == server ? std::nullopt : name;
        };
        const std::optional<QString> own = naming(packet.name) ? naming(packet.name) : naming(c.name);
        passwordHosts.insert(own ? *own : label(server));
    }
}

QString CaptureAnalysis::endpoint(const QString& address, std::optional<uint16_t> port)
{
    if (!port)
        return address;
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    return host + u':' + QString::number(*port);
}

QList<CaptureAnalysis::Host> CaptureAnalysis::topHosts() const
{
    QList<Host> list;
    for (const Host& host : hosts)
        if (!host.id.isEmpty())
            list.append(host);
    sortDescending(list, [](const Host& h) { return h.bytes; }, [](const Host& h) { return h.id; });
    list = list.mid(0, 8);
    for (Host& host : list) {
        if (localAddresses.contains(host.id))
            host.name = thisComputer();
        else if (auto it = names.constFind(host.id); it != names.constEnd())
            host.name = *it;
        else
            host.name.reset();
    }
    return list;
}

QList<CaptureAnalysis::Service> CaptureAnalysis::topServices() const
{
    // Counted by conversation, as the Conversations tab shows them: a connection first seen by its
    // port and then recognised (HTTP on port 8080) counts under what it was recognised as.
    QHash<QString, Service> byService;
    for (const Conversation& c : conversations) {
        Service& s = byService[c.service];
        s.id = c.service;
        s.packets += c.packets;
        s.bytes += c.bytes;
        s.conversations += 1;
    }
    QList<Service> list = byService.values();
    sortDescending(list, [](const Service& s) { return s.bytes; }, [](const Service& s) { return s.id; });
    return list.mid(0, 8);
}

QList<CaptureAnalysis::NameCount> CaptureAnalysis::topNames() const
{
    QList<NameCount> list;
    for (auto it = seenNames.constBegin(); it != seenNames.constEnd(); ++it)
        list.append({it.key(), it.value()});
    sortDescending(list, [](const NameCount& n) { return n.count; }, [](const NameCount& n) { return n.name; });
    return list.mid(0, 12);
}

QList<CaptureAnalysis::Conversation> CaptureAnalysis::sortedConversations() const
{
    QList<Conversation> list = conversations.values();
    sortDescending(list, [](const Conversation& c) { return c.bytes; }, [](const Conversation& c) { return c.id; });
    return list;
}

QList<CaptureAnalysis::Finding> CaptureAnalysis::findings() const
{
    using Level = Finding::Level;
    QList<Finding> list;
    const QSet<QString> passwordLabels = passwordHosts;
    if (!passwordHosts.isEmpty()) {
        QStringList p = passwordLabels.values();
        std::sort(p.begin(), p.end());
        list.append({QStringLiteral("password"), Level::problem,
                     T("Un mot de passe semble circuler en clair vers %1. N'importe qui sur le chemin peut le "
                       "lire : utilisez la version chiffrée (HTTPS) de ce service.")
                         .arg(p.mid(0, 3).join(QStringLiteral(", ")))});
    }
    if (telnetOrFTP)
        list.append({QStringLiteral("telnet"), Level::problem,
                     T("Du Telnet ou du FTP non chiffré a été vu : tout ce qui y passe (identifiants compris) est "
                       "lisible. Préférez SSH / SFTP.")});
    QHash<QString, int64_t> totals;
    for (auto it = cleartextHosts.constBegin(); it != cleartextHosts.constEnd(); ++it) {
        const QString name = label(it.key());
        if (!passwordLabels.contains(name))
            totals[name] += it.value();
    }
    if (!totals.isEmpty()) {
        QList<NameCount> h;
        for (auto it = totals.constBegin(); it != totals.constEnd(); ++it)
            h.append({it.key(), it.value()});
        sortDescending(h, [](const NameCount& n) { return n.count; }, [](const NameCount& n) { return n.name; });
        QStringList labels;
        for (const NameCount& n : h.mid(0, 3))
            labels.append(n.name);
        list.append({QStringLiteral("http"), Level::warning,
                     T("Des échanges non chiffrés (HTTP) ont été vus vers %1. Leur contenu est lisible par tous "
                       "ceux qui sont sur le chemin.")
                         .arg(labels.join(QStringLiteral(", ")))});
    }
    if (resets > 0)
        list.append({QStringLiteral("rst"), resets > 10 ? Level::problem : Level::warning,
                     T("%1 connexion(s) coupée(s) ou refusée(s) (RST). Un service arrêté, un pare-feu ou un serveur "
                       "qui plante donnent ceci.")
                         .arg(resets)});
    if (unreachable > 0)
        list.append({QStringLiteral("icmp"), Level::warning,
                     T("%1 message(s) « injoignable » : une machine ou un port n'a pas répondu.").arg(unreachable)});
    if (!dnsFailures.isEmpty()) {
        QStringList d = dnsFailures.keys();
        std::sort(d.begin(), d.end());
        list.append({QStringLiteral("dns"), Level::warning,
                     T("Noms introuvables (DNS) : %1. Une faute de frappe ou un nom qui n'existe plus.")
                         .arg(d.mid(0, 4).join(QStringLiteral(", ")))});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Finding& a, const Finding& b) { return int(a.level) > int(b.level); });
    return list.mid(0, 6);
}

} // namespace kol
