// What the scan window offers for a found host: openers in their order, the other ports, and the
// unsaved session it opens.
#include "tools/NetworkScanRules.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::NetworkScanRules;

namespace {

ScanHost host(QList<uint16_t> ports) { return ScanHost{"10.0.0.7", "", ports}; }

} // namespace

TEST(NetworkScanRules, OpenersFollowTheirOrderAndTheWebOneNeeds80Or443)
{
    using T = SessionType;
    const std::pair<QList<uint16_t>, QList<Opener>> cases[] = {
        {{21, 22, 23, 80, 443, 3389, 5900}, {{T::ssh, 22}, {T::rdp, 3389}, {T::vnc, 5900}, {T::ftp, 21}, {T::telnet, 23}, {T::browser, 443}}},
        {{22, 80, 3306}, {{T::ssh, 22}, {T::browser, 80}}},
        {{80, 443}, {{T::browser, 443}}},
        {{8080, 8443}, {}},
        {{3306}, {}},
    };
    for (const auto& [ports, openers] : cases)
        EXPECT_EQ(NetworkScanRules::openers(host(ports)), openers) << ports.size();
}

TEST(NetworkScanRules, OtherPortsLeaveOutTheColumns)
{
    EXPECT_EQ(otherPorts(host({22, 80, 3306})), "3306 (mysql)");
    EXPECT_EQ(otherPorts(host({21, 22, 23, 80, 443, 3389, 5900, 8080, 8443})), "");
    EXPECT_EQ(otherPorts(host({9000, 139, 445})), "139 (smb), 445 (smb), 9000");
}

TEST(NetworkScanRules, SessionsMadeForAHost)
{
    const Session ssh = sessionFor(host({22}), {SessionType::ssh, 22}, "admin", false);
    EXPECT_EQ(ssh.type, SessionType::ssh);
    EXPECT_EQ(ssh.host, "10.0.0.7");
    EXPECT_EQ(ssh.port, 22);
    EXPECT_EQ(ssh.username, "admin");
    EXPECT_FALSE(ssh.ssh.agentForwarding);
    EXPECT_TRUE(ssh.name.isEmpty());
    EXPECT_TRUE(ssh.folder.isEmpty());
    EXPECT_NE(ssh.id, sessionFor(host({22}), {SessionType::ssh, 22}, "admin", false).id); // a fresh id each time
    EXPECT_EQ(sessionFor(host({80}), {SessionType::browser, 80}, "", true).host, "http://10.0.0.7");
    EXPECT_EQ(sessionFor(host({443}), {SessionType::browser, 443}, "", true).host, "https://10.0.0.7");
}

TEST(NetworkScanRules, PortModes)
{
    EXPECT_EQ(fixedPorts(PortMode::sessions), (QList<uint16_t>{22, 23, 21, 513, 3389, 5900, 80, 443}));
    EXPECT_EQ(fixedPorts(PortMode::common).size(), 41);
    EXPECT_EQ(portsDescription(PortMode::sessions), "22, 23, 21, 513, 3389, 5900, 80, 443");
    EXPECT_EQ(portsDescription(PortMode::custom), portsDescription(PortMode::common));
}
