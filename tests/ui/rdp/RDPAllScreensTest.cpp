// All-screens mode over a scripted connection: one frameless window per screen showing its part
// of the desktop, one set of frame sinks however often it is shown, and every way out (the exit
// button, Ctrl+Alt+Méta+F, the end of the session) takes all of it away.
#include "RDPFakes.h"
#include "RDPTestEnvironment.h"

#include "credentials/SecretVault.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/rdp/RDPAllScreens.h"
#include "ui/rdp/RDPView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

// Holds a controller whose connection is played by FakeLayer, with a layout of two screens. Since
// the session asks for several monitors, connecting is enough to bring the mode up; tests call
// present() only to show it again.
class AllScreensTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vault = memoryVault(dir);
        Session s;
        s.type = SessionType::rdp;
        s.host = "srv";
        s.rdp.redirectClipboard = false;
        s.rdp.multiMonitor = true;
        RDPController::Environment env = scriptedEnvironment(layer, vault.get(), dir);
        // The second screen to the left of the main one.
        env.screenLayout = [] {
            return RDPScreenLayout::make({QRectF(0, 0, 1920, 1080), QRectF(-1920, 0, 1920, 1080)}, {{}, {}});
        };
        controller = std::make_unique<RDPController>(s, env);
        mode = &RDPAllScreens::of(*controller);
        // Both windows on the one screen the test platform has.
        mode->screens = [] { return QList<QScreen*>{QGuiApplication::primaryScreen(), QGuiApplication::primaryScreen()}; };
        // Two screens of 1920 side by side make 3840. The left half is blue and the right half
        // orange, so one pixel from the middle of a view tells which part it shows.
        QImage picture(3840, 1080, QImage::Format_RGB32);
        picture.fill(QColor(0x20, 0x60, 0xc0));
        for (int y = 0; y < 1080; ++y)
            for (int x = 1920; x < 3840; ++x)
                picture.setPixel(x, y, qRgb(0xc0, 0x60, 0x20));
        layer->picture = picture;
    }
    void TearDown() override
    {
        // The controller goes first, while the layer, vault and folder it was given still exist.
        // Teardown may go on after that, so it is waited for and cannot run into the next test.
        controller.reset();
        EXPECT_TRUE(RDPNative::waitForTeardowns(30000));
    }

    // Asks for a connection, then has the fake layer report success with the full desktop size.
    // Both the state and the size are waited for, because the windows' regions are cut from that
    // size.
    void connect()
    {
        controller->connect(QSizeF(1000, 700));
        layer->reportConnected(QSize(3840, 1080));
        ASSERT_TRUE(waitUntil([&] { return controller->state().kind == Kind::connected
                                           && controller->desktopSize() == QSize(3840, 1080); }, 10000));
    }

    QTemporaryDir dir;
    std::unique_ptr<SecretVault> vault;
    std::shared_ptr<FakeLayer> layer = std::make_shared<FakeLayer>();
    std::unique_ptr<RDPController> controller;
    RDPAllScreens* mode = nullptr;
};

} // namespace

TEST_F(AllScreensTest, ConnectedWithALayoutShowsOneWindowPerScreenWithItsPart)
{
    connect();
    ASSERT_TRUE(waitUntil([&] { return mode->isShown(); }, 5000));
    ASSERT_EQ(mode->windows().size(), 2);
    EXPECT_EQ(controller->frameSinks.size(), 2);
    // Regions are counted from the leftmost screen. The layout puts the main screen at 0 and the
    // other at -1920, so the main one starts at 0 - (-1920) = 1920 in the desktop picture and the
    // other at 0.
    const QList<RDPView*> views = mode->views();
    ASSERT_EQ(views.size(), 2);
    // The main screen is the right half of the desktop, the left screen the left half.
    EXPECT_EQ(views[0]->region(), QRect(1920, 0, 1920, 1080));
    EXPECT_EQ(views[1]->region(), QRect(0, 0, 1920, 1080));
    for (const QPointer<QWidget>& window : mode->windows())
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    // A frame reaches the view some time after the window is shown; grabbing sooner would read an
    // empty view.
    ASSERT_TRUE(waitUntil([&] { return !views[0]->shown().isNull(); }, 5000));
    const QImage first = views[0]->grab().toImage();
    EXPECT_EQ(QColor(first.pixel(first.width() / 2, first.height() / 2)), QColor(0xc0, 0x60, 0x20));
    const QImage second = views[1]->grab().toImage();
    EXPECT_EQ(QColor(second.pixel(second.width() / 2, second.height() / 2)), QColor(0x20, 0x60, 0xc0));
    saveScreenshot(mode->windows()[0], QStringLiteral("rdp-all-screens-main"));
    saveScreenshot(mode->windows()[1], QStringLiteral("rdp-all-screens-left"));

    // Shown again: nothing more.
    mode->present();
    EXPECT_EQ(mode->windows().size(), 2);
    EXPECT_EQ(controller->frameSinks.size(), 2);
}

TEST_F(AllScreensTest, ExitButtonShortcutAndSessionEndEachLeaveTheModeWithoutDisconnecting)
{
    connect();
    ASSERT_TRUE(waitUntil([&] { return mode->isShown(); }, 5000));
    // The button is found by its object name, which must therefore stay the same.
    mode->views()[0]->findChild<QPushButton*>(QStringLiteral("rdpAllScreensExit"))->click();
    EXPECT_FALSE(mode->isShown());
    // Leaving the mode removes its frame sinks, yet the session stays connected, so the mode can
    // be shown again below.
    EXPECT_TRUE(controller->frameSinks.isEmpty());
    EXPECT_EQ(controller->state().kind, Kind::connected);

    mode->present();
    ASSERT_TRUE(mode->isShown());
    // Sent to the second window on purpose: the shortcut must work from either screen, not just
    // the main one.
    RDPView* view = mode->views()[1];
    const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F, chord, 41, 0, 0);
    QApplication::sendEvent(view, &press);
    EXPECT_FALSE(mode->isShown());
    EXPECT_TRUE(controller->frameSinks.isEmpty());

    // Outside the mode the same keys go to the remote computer.
    layer->inputs.clear();
    RDPView* main = RDPView::mainView(*controller);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_F, chord, 41, 0, 0);
    QApplication::sendEvent(main, &again);
    // One key event is sent, so exactly one input is expected: the modifiers it carries are not
    // sent as keys of their own. Its native scan code 41 reaches the layer as 0x21.
    ASSERT_EQ(layer->inputs.size(), 1u);
    EXPECT_EQ(layer->inputs[0], (FakeLayer::Input{FakeLayer::Input::key, 1, 0x21, 0}));

    mode->present();
    ASSERT_TRUE(mode->isShown());
    controller->disconnect();
    // Checked without waiting: the windows and sinks must be gone by the time disconnect()
    // returns.
    EXPECT_FALSE(mode->isShown());
    EXPECT_TRUE(controller->frameSinks.isEmpty());
}

TEST_F(AllScreensTest, AScreenUnpluggedSinceConnectingShowsNothing)
{
    // Replaced before connecting, so the layout still counts two screens when only one is left to
    // hold a window. The mode then stays off as a whole, and the session goes on.
    mode->screens = [] { return QList<QScreen*>{QGuiApplication::primaryScreen()}; };
    connect();
    QApplication::processEvents();
    EXPECT_FALSE(mode->isShown());
    EXPECT_TRUE(controller->frameSinks.isEmpty());
    EXPECT_EQ(controller->state().kind, Kind::connected);
}
