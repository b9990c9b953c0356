// Our packet against Debian's wakeonlan program, and the follow-up's ping of 127.0.0.1.
#include "UdpCatcher.h"
#include "platform/Process.h"
#include "support/Wait.h"
#include "tools/WakeOnLAN.h"
#include "tools/WakeOnLANController.h"

#include <QFile>
#include <atomic>
#include <gtest/gtest.h>

using namespace kol;

TEST(WakeOnLANE2E, PacketMatchesTheWakeonlanProgram)
{
    if (!QFile::exists("/usr/bin/wakeonlan"))
        GTEST_SKIP() << "wakeonlan is not installed (scripts/setup installs it)";
    // The last MAC differs from the packet's leading run of 0xFF by a single bit, so a misplaced
    // or miscounted byte there would be hard to see without an exact comparison.
    for (const char* mac : {"3c:7c:3f:12:ab:cd", "00:00:00:00:00:00", "ff:ff:ff:ff:ff:fe"}) {
        SCOPED_TRACE(mac);
        // Separate sockets keep the reference and our packet from being mistaken for each other.
        test::UdpCatcher theirs;
        test::UdpCatcher ours;
        ProcessRequest request;
        request.program = "/usr/bin/wakeonlan";
        request.arguments = {"-i", "127.0.0.1", "-p", std::to_string(theirs.port()), mac};
        request.timeoutMs = 20000;
        ASSERT_TRUE(runProcess(request).succeeded());
        const QByteArray reference = theirs.receive();
        // Without this check, two timeouts would compare equal as empty arrays and the test would
        // pass with nothing sent.
        ASSERT_EQ(reference.size(), 102);

        const std::optional<QByteArray> bytes = WakeOnLAN::parseMAC(mac);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(WakeOnLAN::send(*bytes, {"127.0.0.1"}, ours.port()).sent, 1);
        EXPECT_EQ(ours.receive(), reference);
    }
}

TEST(WakeOnLANE2E, PingOfLoopbackAnswers)
{
    if (!QFile::exists("/usr/bin/ping"))
        GTEST_SKIP() << "ping is not installed (scripts/setup installs it)";
    // -1 stands for no answer yet. The atomic lets the callback write from whichever thread it
    // runs on.
    std::atomic<int> answer{-1};
    WakeOnLANController::systemPing("127.0.0.1", [&](bool answered) { answer = answered ? 1 : 0; });
    ASSERT_TRUE(test::waitUntil([&] { return answer != -1; }, 20000));
    EXPECT_EQ(answer, 1);
}
