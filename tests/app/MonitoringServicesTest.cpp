// The application's monitoring services: the measure kept from a set of statistics, and a tab
// monitor over a real sshd whose statistics end up in the last-measures store.
#include "app/MonitoringServices.h"
#include "files/SSHControl.h"
#include "monitoring/LastMeasureStore.h"
#include "peers/SshdFixture.h"
#include "platform/Process.h"
#include "support/Wait.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::SshdFixture;

namespace {

// A fixed UTC date, so the test can check that measure() stamps its result with the date it is
// given rather than with the current time.
const QDateTime when = QDateTime::fromString(QStringLiteral("2025-03-01T09:15:00Z"), Qt::ISODate);

// The total is derived as used plus available, so disk("/home", 80, 20) has a total of 100 and is
// 80 % full. The two flags come in the order read-only, technical.
DiskUsage disk(const char* mount, quint64 used, quint64 available, bool readOnly = false, bool technical = false)
{
    return DiskUsage{QStringLiteral("/dev/x"), QString::fromLatin1(mount), used + available, used, available,
                     readOnly, technical};
}

} // namespace

TEST(AppMonitoring, MeasureTakesTheFullestCountedDiskAndMemory)
{
    ServerStats stats;
    // Two fuller disks are decoys: the read-only /cdrom at 100 % and the technical /tmp at 99 %.
    // Among the two that count, /home at 80 % must beat / at 50 %, although it comes last.
    stats.disks = {disk("/", 50, 50), disk("/cdrom", 100, 0, true), disk("/tmp", 99, 1, false, true),
                   disk("/home", 80, 20)};
    stats.memUsedKB = 3;
    stats.memTotalKB = 4;
    const LastMeasure m = AppMonitoring::measure(stats, when);
    EXPECT_EQ(m.date, when);
    EXPECT_EQ(m.diskMount, QStringLiteral("/home"));
    EXPECT_DOUBLE_EQ(*m.diskPercent, 80.0);
    EXPECT_DOUBLE_EQ(*m.memoryPercent, 75.0);

    // With default-built statistics the values must be absent, not zero, so that "unknown" can't
    // pass for an empty disk or unused memory.
    const LastMeasure none = AppMonitoring::measure(ServerStats(), when);
    EXPECT_FALSE(none.diskMount);
    EXPECT_FALSE(none.memoryPercent);
}

TEST(AppMonitoring, TabMonitorOverAMasterKeepsItsMeasure)
{
    SshdFixture& sshd = SshdFixture::shared();
    ASSERT_TRUE(sshd.running() || sshd.start()) << sshd.error().toStdString();
    // Ten hex digits of a new UUID give each run its own socket name and keep the path short,
    // since a Unix socket path has a small fixed limit.
    const QString socket = SSHControl::directory() + QLatin1Char('/') +
                           QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    ProcessRequest master;
    master.program = "/usr/bin/ssh";
    // -M with -S makes this ssh the master that listens on the socket. -f sends it to the
    // background once it is authenticated and -N runs no remote command, so runProcess returns
    // while the connection stays open.
    master.arguments = {"-M", "-S", socket.toStdString(), "-o", "ControlPersist=no", "-fN"};
    for (const std::string& a : sshd.sshArguments())
        master.arguments.push_back(a);
    master.timeoutMs = 30000;
    ASSERT_TRUE(runProcess(master).succeeded()) << sshd.log().toStdString();

    LastMeasureStore store(QString{});
    AppMonitoring monitoring(store);
    std::unique_ptr<TabMonitor> monitor = monitoring.makeMonitor(true);
    QSignalSpy stats(monitor.get(), &TabMonitor::statsChanged);
    Session session;
    session.host = sshd.host();
    session.port = sshd.port();
    session.username = sshd.user();
    const QUuid id = QUuid::createUuid();
    // The monitor hasn't started, so there is nothing to keep and the store must not gain a blank
    // entry under this id.
    monitoring.keepLastMeasure(id, *monitor); // nothing yet
    EXPECT_TRUE(store.measures().isEmpty());

    monitor->start(session, socket, currentEnvironmentMap());
    ASSERT_TRUE(test::waitUntil([&] { return monitor->hasStats(); }, 60000));
    EXPECT_GE(stats.count(), 1);
    EXPECT_FALSE(monitor->isUnsupported());
    monitoring.keepLastMeasure(id, *monitor);
    ASSERT_TRUE(store.measures().contains(id));
    const LastMeasure kept = store.measures().value(id);
    ASSERT_TRUE(kept.memoryPercent);
    EXPECT_GT(*kept.memoryPercent, 0);
    EXPECT_LE(*kept.memoryPercent, 100);

    // The monitor stops before its master is told to exit, so it isn't still polling over the
    // socket when that goes away.
    monitor->stop();
    ProcessRequest exit;
    exit.program = "/usr/bin/ssh";
    // -O exit sends the order through the control socket to the backgrounded master, which would
    // otherwise outlive the test. The result is ignored because nothing is checked after it.
    exit.arguments = {"-S", socket.toStdString(), "-O", "exit", "--", sshd.host().toStdString()};
    exit.timeoutMs = 10000;
    runProcess(exit);
}
