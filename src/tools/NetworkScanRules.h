#pragma once
// What the scan window shows of a host and offers to do with it: the port sets to scan, the
// columns of well-known services, the other ports, and the sessions a found host can be opened as.

#include "model/Session.h"
#include "tools/NetworkScanner.h"

#include <QList>
#include <QString>
#include <cstdint>

namespace kol::NetworkScanRules {

enum class PortMode { sessions, common, custom };

QString label(PortMode mode);
// The fixed ports of a mode, in probing order (custom: empty; the user's text decides).
QList<uint16_t> fixedPorts(PortMode mode);
// The fixed list shown beside the picker ("22, 23, 21, …"); common for any mode but sessions.
QString portsDescription(PortMode mode);

// One service column of the host table.
struct Column {
    QString title;
    int width;
    QList<uint16_t> ports; // checked when any of them is open
};
const QList<Column>& columns();

// The open ports outside the columns, increasing, named when known: "3306 (mysql), 9000".
QString otherPorts(const ScanHost& host);

struct Opener {
    SessionType type;
    uint16_t port;
    bool operator==(const Opener&) const = default;
};
// The sessions a host can be opened as, in the order ssh, rdp, vnc, ftp, telnet, web; the web
// one only for 80 or 443 (443 first).
QList<Opener> openers(const ScanHost& host);
// A new, unsaved session to the host: empty name and folder, the settings' user name and agent
// forwarding; a web session's host is "https://" (port 443) or "http://" and the address.
Session sessionFor(const ScanHost& host, const Opener& opener, const QString& username, bool agentForwarding);

} // namespace kol::NetworkScanRules
