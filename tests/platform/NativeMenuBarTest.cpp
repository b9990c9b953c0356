// Whether the desktop has a global menu, asked on a session bus of the test's own (dbus-daemon):
// none on a bare bus, one once a connection holds the registrar's name; asked ahead, the answer
// keeps menu bars in their windows.
#include "platform/NativeMenuBar.h"
#include "platform/Process.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QMenuBar>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace kol;

namespace {

const QString registrar = QStringLiteral("com.canonical.AppMenu.Registrar");

// A session bus for this program, started once; its address is this process's session bus.
class SessionBus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SpawnOptions options;
        options.program = "/usr/bin/dbus-daemon";
        options.arguments = {"--session", "--nofork", "--print-address=1"};
        bus_ = spawnProcess(options);
        std::string line;
        char c;
        pollfd p{bus_.stdoutFd, POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0 && ::read(bus_.stdoutFd, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        address_ = QString::fromStdString(line);
        qputenv("DBUS_SESSION_BUS_ADDRESS", line.c_str());
    }
    static void TearDownTestSuite() { terminateProcess(bus_.pid, 2000); }

    static inline SpawnedProcess bus_;
    static inline QString address_;
};

} // namespace

TEST_F(SessionBus, GlobalMenuIsThereOnlyWhileItsRegistrarRuns)
{
    ASSERT_FALSE(address_.isEmpty()) << "dbus-daemon gave no address";
    QDBusConnection asker = QDBusConnection::connectToBus(address_, QStringLiteral("asker"));
    ASSERT_TRUE(asker.isConnected());
    EXPECT_FALSE(NativeMenuBar::desktopHasGlobalMenu(asker));

    QDBusConnection desktop = QDBusConnection::connectToBus(address_, QStringLiteral("desktop"));
    ASSERT_TRUE(desktop.registerService(registrar));
    EXPECT_TRUE(NativeMenuBar::desktopHasGlobalMenu(asker));

    ASSERT_TRUE(desktop.unregisterService(registrar));
    EXPECT_FALSE(NativeMenuBar::desktopHasGlobalMenu(asker));
    QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    QDBusConnection::disconnectFromBus(QStringLiteral("asker"));
}

TEST_F(SessionBus, NoBusMeansNoGlobalMenu)
{
    const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                  QStringLiteral("nowhere"));
    EXPECT_FALSE(NativeMenuBar::desktopHasGlobalMenu(nowhere));
}

TEST_F(SessionBus, AnswerAskedAheadKeepsMenuBarsInTheirWindows)
{
    ASSERT_FALSE(address_.isEmpty());
    // Not asked: nothing is settled and Qt is left to ask for itself.
    EXPECT_EQ(NativeMenuBar::settle(), std::nullopt);
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeMenuBar));

    NativeMenuBar::readAhead();
    EXPECT_EQ(NativeMenuBar::settle(), std::optional<bool>(false));
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeMenuBar));
    QMenuBar bar;
    EXPECT_FALSE(bar.isNativeMenuBar());
    // The answer stays what it was.
    EXPECT_EQ(NativeMenuBar::settle(), std::optional<bool>(false));
}
