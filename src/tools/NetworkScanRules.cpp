#include "tools/NetworkScanRules.h"

#include "tools/ScanTarget.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>

namespace kol::NetworkScanRules {

QString label(PortMode mode)
{
    switch (mode) {
    case PortMode::sessions: return QCoreApplication::translate("NetworkScanView", "Ports de session");
    case PortMode::common: return QCoreApplication::translate("NetworkScanView", "Ports courants");
    case PortMode::custom: return QCoreApplication::translate("NetworkScanView", "Personnalisés");
    }
    return QString();
}

QList<uint16_t> fixedPorts(PortMode mode)
{
    switch (mode) {
    case PortMode::sessions:
        return {22, 23, 21, 513, 3389, 5900, 80, 443};
    case PortMode::common:
        return {21,  22,  23,  25,  53,   80,   110,  111,  123,  135,  139,  143,  161,  389,
                443, 445, 513, 514, 548,  631,  873,  993,  995,  1194, 1433, 1521, 2049, 3000,
                3306, 3389, 5000, 5432, 5900, 6379, 8000, 8006, 8080, 8443, 9000, 9090, 27017};
    case PortMode::custom:
        return {};
    }
    return {};
}

QString portsDescription(PortMode mode)
{
    QStringList numbers;
    for (uint16_t port : fixedPorts(mode == PortMode::sessions ? PortMode::sessions : PortMode::common))
        numbers.append(QString::number(port));
    return numbers.join(QStringLiteral(", "));
}

const QList<Column>& columns()
{
    static const QList<Column> list{
        {QStringLiteral("SSH"), 40, {22}},   {QStringLiteral("Telnet"), 50, {23}},
        {QStringLiteral("FTP"), 40, {21}},   {QStringLiteral("RDP"), 40, {3389}},
        {QStringLiteral("VNC"), 40, {5900}}, {QStringLiteral("HTTP"), 48, {80, 443, 8080, 8443}},
    };
    return list;
}

QString otherPorts(const ScanHost& host)
{
    static const QList<uint16_t> shown{21, 22, 23, 80, 443, 3389, 5900, 8080, 8443};
    QList<uint16_t> ports;
    for (uint16_t port : host.openPorts)
        if (!shown.contains(port))
            ports.append(port);
    std::sort(ports.begin(), ports.end());
    QStringList texts;
    for (uint16_t port : ports) {
        const QString name = KnownPorts::name(port);
        texts.append(name.isEmpty() ? QString::number(port) : QStringLiteral("%1 (%2)").arg(port).arg(name));
    }
    return texts.join(QStringLiteral(", "));
}

QList<Opener> openers(const ScanHost& host)
{
    QList<Opener> list;
    const std::pair<SessionType, uint16_t> plain[] = {
        {SessionType::ssh, 22}, {SessionType::rdp, 3389}, {SessionType::vnc, 5900},
        {SessionType::ftp, 21}, {SessionType::telnet, 23},
    };
    for (const auto& [type, port] : plain)
        if (host.has({port}))
            list.append({type, port});
    if (host.has({443}))
        list.append({SessionType::browser, 443});
    else if (host.has({80}))
        list.append({SessionType::browser, 80});
    return list;
}

Session sessionFor(const ScanHost& host, const Opener& opener, const QString& username, bool agentForwarding)
{
    Session session; // a fresh id and the record's defaults
    session.type = opener.type;
    session.port = opener.port;
    session.host = opener.type == SessionType::browser
                       ? (opener.port == 443 ? QStringLiteral("https://") : QStringLiteral("http://")) + host.address
                       : host.address;
    session.username = username;
    session.ssh.agentForwarding = agentForwarding;
    return session;
}

} // namespace kol::NetworkScanRules
