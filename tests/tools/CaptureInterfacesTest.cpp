// The interfaces offered for a capture: names and labels from a made-up /sys/class/net, the
// default route's interface, the choice between them, and this computer's own addresses.
#include "tools/capture/CaptureInterfaces.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// An ASSERT that fails here only leaves this helper; the calling test runs on. The file object
// goes out of scope at the end, which flushes the type to disk before the list is read.
void makeInterface(const QDir& root, const QString& name, const QStringList& entries, const QByteArray& type = "1")
{
    ASSERT_TRUE(root.mkpath(name));
    for (const QString& entry : entries)
        ASSERT_TRUE(root.mkpath(name + u'/' + entry));
    QFile file(root.filePath(name + QStringLiteral("/type")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(type + '\n');
}

} // namespace

// The expected list is in name order with lo moved last. A wireless entry gives the Wi-Fi label,
// device without wireless gives Ethernet, and an interface with neither counts as virtual, lo
// apart. Bad0, the 17-character name and the dangling gone0 must be absent.
TEST(CaptureInterfaces, NamesAndLabels)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    makeInterface(root, QStringLiteral("wlp2s0"), {QStringLiteral("wireless"), QStringLiteral("device")});
    makeInterface(root, QStringLiteral("enp0s31f6"), {QStringLiteral("device")});
    makeInterface(root, QStringLiteral("docker0"), {});
    makeInterface(root, QStringLiteral("lo"), {}, "772");
    makeInterface(root, QStringLiteral("Bad0"), {});           // not a name the script accepts
    makeInterface(root, QStringLiteral("veryveryverylong0"), {}); // too long for the script
    // Real entries are symbolic links to the device folders; a dangling one is no interface.
    QTemporaryDir devices;
    ASSERT_TRUE(devices.isValid());
    makeInterface(QDir(devices.path()), QStringLiteral("br-1a2b"), {});
    ASSERT_TRUE(QFile::link(devices.filePath(QStringLiteral("br-1a2b")), root.filePath(QStringLiteral("br-1a2b"))));
    ASSERT_TRUE(QFile::link(devices.filePath(QStringLiteral("gone0")), root.filePath(QStringLiteral("gone0"))));
    makeInterface(root, QStringLiteral("tun0"), {}, "65534");

    EXPECT_EQ(CaptureInterfaces::list(dir.path()),
              (QList<CaptureInterface>{{"br-1a2b", "Interface virtuelle (br-1a2b)"},
                                       {"docker0", "Interface virtuelle (docker0)"},
                                       {"enp0s31f6", "Ethernet (enp0s31f6)"},
                                       {"tun0", "Interface virtuelle (tun0)"},
                                       {"wlp2s0", "Wi-Fi (wlp2s0)"},
                                       {"lo", "Cet ordinateur vers lui-même (lo)"}}));
    EXPECT_TRUE(CaptureInterfaces::list(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(CaptureInterfaces, DefaultRouteAndChoice)
{
    // Both wlp2s0 and enp0s31f6 have the zero destination and mask of a default route. The first
    // is both listed earlier and lower in metric, 600 against 700, so this table does not show
    // which of the two decides.
    const QString route = QStringLiteral(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlp2s0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "enp0s31f6\t00000000\t0101A8C0\t0003\t0\t0\t700\t00000000\t0\t0\t0\n");
    EXPECT_EQ(CaptureInterfaces::defaultInterface(route), QStringLiteral("wlp2s0"));
    // Keeps the heading and the docker0 row, whose zero gateway must not be taken for a zero
    // destination.
    EXPECT_EQ(CaptureInterfaces::defaultInterface(route.section(u'\n', 0, 1)), std::nullopt);
    EXPECT_EQ(CaptureInterfaces::defaultInterface(QString()), std::nullopt);

    const QList<CaptureInterface> list = {{"enp0s31f6", "Ethernet (enp0s31f6)"}, {"wlp2s0", "Wi-Fi (wlp2s0)"},
                                          {"lo", "Cet ordinateur vers lui-même (lo)"}};
    EXPECT_EQ(CaptureInterfaces::choose(list, QStringLiteral("wlp2s0"), QStringLiteral("lo")), QStringLiteral("wlp2s0"));
    // A default through a tunnel that is not offered: the current choice stays when listed.
    EXPECT_EQ(CaptureInterfaces::choose(list, QStringLiteral("wg0"), QStringLiteral("lo")), QStringLiteral("lo"));
    // With no default route and a current choice that is not listed, the first entry is taken.
    EXPECT_EQ(CaptureInterfaces::choose(list, std::nullopt, QStringLiteral("eth9")), QStringLiteral("enp0s31f6"));
}

TEST(CaptureInterfaces, LocalAddressesInTheDecodersForm)
{
    // Reads this machine's real addresses, so loopback must be up where the test runs. A
    // link-local IPv6 address may carry a zone after a percent sign; with it left in, the text
    // could not equal an address read from a packet, which has no zone.
    const QSet<QString> addresses = CaptureInterfaces::localAddresses();
    EXPECT_TRUE(addresses.contains(QStringLiteral("127.0.0.1")));
    for (const QString& address : addresses)
        EXPECT_FALSE(address.contains(u'%')) << address.toStdString();
}
