// The scanner against listeners on 127.0.0.1 (open, refusing, and one whose full accept queue
// drops SYNs), and with probes held by the test to order a stopped scan against a new one.
#include "LoopbackListener.h"
#include "support/Wait.h"
#include "tools/NetworkScanner.h"
#include "tools/PortProbe.h"

#include <QSet>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <gtest/gtest.h>
#include <mutex>

using namespace kol;
using kol::test::LoopbackListener;
using kol::test::waitUntil;

namespace {

// Probes that wait until the test lets them answer.
class HeldProbes {
public:
    NetworkScanner::Probe probe()
    {
        return [this](const QString& host, uint16_t port) {
            std::unique_lock lock(mutex_);
            ++waiting_;
            most_ = std::max(most_, waiting_);
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_.contains(port); });
            --waiting_;
            changed_.notify_all();
            return open_.contains(host + u':' + QString::number(port));
        };
    }
    void setOpen(const QString& host, uint16_t port)
    {
        std::lock_guard lock(mutex_);
        open_.insert(host + u':' + QString::number(port));
    }
    void release(uint16_t port)
    {
        std::lock_guard lock(mutex_);
        released_.insert(port);
        changed_.notify_all();
    }
    bool waitForWaiting(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ >= count; });
    }
    int waiting()
    {
        std::lock_guard lock(mutex_);
        return waiting_;
    }
    int most()
    {
        std::lock_guard lock(mutex_);
        return most_;
    }
    // Lets every probe go, and waits (bounded) until none is still inside this object.
    ~HeldProbes()
    {
        std::unique_lock lock(mutex_);
        for (int port = 0; port <= 65535; ++port)
            released_.insert(uint16_t(port));
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return waiting_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QSet<uint16_t> released_;
    QSet<QString> open_;
    int waiting_ = 0;
    int most_ = 0;
};

QString noName(const QString&) { return QString(); }

} // namespace

TEST(PortProbe, OpenRefusedAndSilentPorts)
{
    LoopbackListener open;
    LoopbackListener full(0);
    ASSERT_NE(open.port(), 0);
    ASSERT_TRUE(full.fillAcceptQueue());
    const uint16_t refused = test::closedLoopbackPort();

    EXPECT_TRUE(PortProbe::isOpen("127.0.0.1", open.port(), 0.8));
    EXPECT_FALSE(PortProbe::isOpen("127.0.0.1", refused, 0.8));
    EXPECT_FALSE(PortProbe::isOpen("127.0.0.1", full.port(), 0.8)); // SYN dropped: the limit decides
    EXPECT_TRUE(PortProbe::isOpen("localhost", open.port(), 0.8));  // ::1 refuses, 127.0.0.1 accepts
    // A name that does not resolve (answered here without asking any name server).
    EXPECT_FALSE(PortProbe::isOpen("nas.lan", open.port(), 0.8, [](const QString&) { return std::vector<PortProbe::SocketAddress>(); }));

    // The probes connected and left without a byte: the server reads the end at once.
    const int accepted = open.acceptWithin(2000);
    ASSERT_GE(accepted, 0);
    char byte = 0;
    EXPECT_EQ(read(accepted, &byte, 1), 0);
    close(accepted);
}

TEST(PortProbe, ASlowResolverCannotStretchTheLimit)
{
    LoopbackListener open;
    // Shared with the resolver's thread, which outlives the probe (and may outlive this test).
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool release = false;
        std::atomic<bool> resolved{false};
    };
    auto gate = std::make_shared<Gate>();
    PortProbe::Resolver stuck = [gate](const QString& host) {
        {
            std::unique_lock lock(gate->mutex);
            gate->cv.wait_for(lock, std::chrono::seconds(20), [&] { return gate->release; });
        }
        gate->resolved = true;
        return PortProbe::resolve(host);
    };
    EXPECT_FALSE(PortProbe::isOpen("localhost", open.port(), 0.3, stuck));
    EXPECT_FALSE(gate->resolved) << "the probe waited for the resolver past its limit";
    {
        std::lock_guard lock(gate->mutex);
        gate->release = true;
    }
    gate->cv.notify_all();
    // The same name resolved in time connects.
    EXPECT_TRUE(PortProbe::isOpen("localhost", open.port(), 0.8, PortProbe::resolve));
}

TEST(PortProbe, ReverseNames)
{
    EXPECT_EQ(PortProbe::reverseName("127.0.0.1"), "localhost");
    EXPECT_EQ(PortProbe::reverseName("localhost"), ""); // a name is never looked up
    EXPECT_EQ(PortProbe::reverseName("not an address"), "");
}

TEST(NetworkScanner, ScanOfLoopbackFindsExactlyTheListeningPorts)
{
    LoopbackListener a;
    LoopbackListener b;
    LoopbackListener full(0);
    ASSERT_TRUE(full.fillAcceptQueue());
    const uint16_t refused = test::closedLoopbackPort();
    NetworkScanner scanner;
    scanner.start("127.0.0.1", {b.port(), refused, full.port(), a.port()});
    EXPECT_TRUE(scanner.isRunning());
    EXPECT_EQ(scanner.total(), 4);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isRunning(); }, 30000));
    EXPECT_EQ(scanner.done(), scanner.total());
    EXPECT_DOUBLE_EQ(scanner.fraction(), 1.0);
    ASSERT_EQ(scanner.hosts().size(), 1);
    QList<uint16_t> expected{a.port(), b.port()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scanner.hosts()[0].address, "127.0.0.1");
    EXPECT_EQ(scanner.hosts()[0].openPorts, expected);
    ASSERT_TRUE(waitUntil([&] { return scanner.hosts()[0].name == "localhost"; }, 30000));
    EXPECT_FALSE(scanner.error().has_value());
}

TEST(NetworkScanner, HostsSortByAddressThenNamesAndOnlyAnsweringHostsEnter)
{
    HeldProbes held;
    for (const char* host : {"10.0.0.10", "10.0.0.9", "10.0.0.100", "nas.lan"})
        held.setOpen(host, 22);
    held.setOpen("10.0.0.10", 80);
    NetworkScanner scanner(held.probe(), [&](const QString& address) {
        return address == "10.0.0.9" ? QStringLiteral("nas9.lan") : QString();
    });
    held.release(22);
    held.release(80);
    scanner.start("nas.lan 10.0.0.10 10.0.0.9 10.0.0.100 10.0.0.11", {80, 22});
    ASSERT_TRUE(waitUntil([&] { return !scanner.isRunning(); }, 30000));
    EXPECT_EQ(scanner.done(), 10);
    QStringList order;
    for (const ScanHost& host : scanner.hosts())
        order.append(host.address);
    EXPECT_EQ(order, (QStringList{"10.0.0.9", "10.0.0.10", "10.0.0.100", "nas.lan"}));
    EXPECT_EQ(scanner.hosts()[1].openPorts, (QList<uint16_t>{22, 80}));
    ASSERT_TRUE(waitUntil([&] { return scanner.hosts()[0].name == "nas9.lan"; }, 30000));
    EXPECT_EQ(scanner.hosts()[3].name, ""); // a host name target keeps its name empty
}

TEST(NetworkScanner, AStoppedScanNeitherRecordsNorEndsTheNextOne)
{
    HeldProbes held;
    held.setOpen("127.0.0.1", 1001);
    held.setOpen("127.0.0.2", 2001);
    NetworkScanner scanner(held.probe(), noName);
    scanner.start("127.0.0.1", {1001});
    ASSERT_TRUE(held.waitForWaiting(1));
    scanner.stop();
    EXPECT_FALSE(scanner.isRunning());
    scanner.start("127.0.0.2", {2001});
    ASSERT_TRUE(held.waitForWaiting(2));
    EXPECT_TRUE(scanner.isRunning());

    // The first scan's probe answers "open" after its scan was stopped: nothing of it is kept,
    // and its end leaves the second scan running.
    held.release(1001);
    ASSERT_TRUE(waitUntil([&] { return held.waiting() == 1; }, 30000));
    // The answer is handed to the GUI thread right after the probe returns: give it that moment.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(scanner.isRunning());
    EXPECT_EQ(scanner.done(), 0);
    EXPECT_TRUE(scanner.hosts().isEmpty());

    held.release(2001);
    ASSERT_TRUE(waitUntil([&] { return !scanner.isRunning(); }, 30000));
    EXPECT_EQ(scanner.done(), 1);
    ASSERT_EQ(scanner.hosts().size(), 1);
    EXPECT_EQ(scanner.hosts()[0].address, "127.0.0.2");
}

TEST(NetworkScanner, AtMostTheLimitInFlight)
{
    HeldProbes held;
    NetworkScanner scanner(held.probe(), noName);
    scanner.start("127.0.0.1-20", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    EXPECT_EQ(scanner.total(), 300);
    ASSERT_TRUE(held.waitForWaiting(NetworkScanner::maxInFlight));
    waitUntil([] { return false; }, 200); // nothing more starts while all are held
    EXPECT_EQ(held.most(), NetworkScanner::maxInFlight);
    for (int port = 1; port <= 15; ++port)
        held.release(uint16_t(port));
    ASSERT_TRUE(waitUntil([&] { return !scanner.isRunning(); }, 30000));
    EXPECT_EQ(scanner.done(), 300);
    EXPECT_EQ(held.most(), NetworkScanner::maxInFlight);
    EXPECT_TRUE(scanner.hosts().isEmpty());
}

TEST(NetworkScanner, TargetErrorsAndEmptyPortLists)
{
    HeldProbes held;
    held.release(7);
    NetworkScanner scanner(held.probe(), noName);
    scanner.start("127.0.0.1", {7});
    ASSERT_TRUE(waitUntil([&] { return !scanner.isRunning(); }, 30000));
    EXPECT_EQ(scanner.total(), 1);

    scanner.start("10.0.0.0/19", {7});
    EXPECT_EQ(scanner.error(), "8192 adresses : la limite est 4096 par analyse.");
    EXPECT_FALSE(scanner.isRunning());
    EXPECT_EQ(scanner.total(), 1); // kept from the last scan, while done restarts at 0
    EXPECT_EQ(scanner.done(), 0);
    EXPECT_DOUBLE_EQ(scanner.fraction(), 0.0);

    scanner.start("127.0.0.1", {});
    EXPECT_FALSE(scanner.error().has_value());
    EXPECT_FALSE(scanner.isRunning());
    EXPECT_EQ(scanner.total(), 0);
    EXPECT_DOUBLE_EQ(scanner.fraction(), 0.0);
}

TEST(ScanHost, SortKeysAndPortChecks)
{
    EXPECT_EQ((ScanHost{"10.0.0.9", "", {}}.sortKey()), 0x0A000009u);
    EXPECT_EQ((ScanHost{"nas.local", "", {}}.sortKey()), UINT64_MAX);
    EXPECT_EQ((ScanHost{"1.2.3", "", {}}.sortKey()), UINT64_MAX);
    const ScanHost host{"10.0.0.1", "", {22, 80}};
    EXPECT_TRUE(host.has({443, 80}));
    EXPECT_FALSE(host.has({443, 8080}));
}
