// Whether the desktop has a global menu, asked on a session bus of the test's own (dbus-daemon):
// none on a bare bus, one once a connection holds the registrar's name; asked ahead, the answer
// keeps menu bars in their windows. The start's questions on that bus leave the connection's last
// error alone: Qt writes it from the asking thread without a lock.
#include "platform/NativeMenuBar.h"
#include "platform/Process.h"
#include "platform/ReduceMotion.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QMenuBar>
#include <functional>
#include <utility>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

using namespace kol;

namespace {

const QString registrar = QStringLiteral("com.canonical.AppMenu.Registrar");

// A session bus for this program, started once for all its runs (the process's session bus
// connection, once made, stays on the first bus it reached); its address is this process's session
// bus, and it ends with the program.
class SessionBus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!address_.isEmpty())
            return;
        static const struct Ender {
            ~Ender() { terminateProcess(bus_.pid, 2000); }
        } ender;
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

// The menu's question and the motion portal's run on threads of their own at the same moment, on
// the one session bus connection of the process. A question that wrote the connection's last error
// (as Qt's blocking call does, with no lock) would race the other thread's writing of the same
// texts and could release one twice: a corrupted heap, found when either thread ends.
TEST_F(SessionBus, TheStartsQuestionsLeaveTheConnectionsLastErrorAlone)
{
    ASSERT_FALSE(address_.isEmpty());
    const QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    const std::pair<const char*, std::function<void()>> questions[] = {
        {"global menu", [&] { (void)NativeMenuBar::desktopHasGlobalMenu(bus); }},
        // No portal on this bus: its question ends in an error of its own, then gsettings is read.
        {"motion portal", [] { (void)ReduceMotion::gnomeAnimations(); }},
    };
    for (const auto& [name, ask] : questions) {
        // A last error no question of ours gives: a method the bus does not have.
        const QDBusMessage unknown = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NoSuchMethodHere")));
        ASSERT_EQ(unknown.type(), QDBusMessage::ErrorMessage);
        const std::string before = bus.lastError().name().toStdString();
        ASSERT_FALSE(before.empty());
        ask();
        EXPECT_EQ(bus.lastError().name().toStdString(), before) << name;
    }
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
