// The desktop view against FreeRDP's shadow server: key events as the X server delivers them
// (with their key codes) reach xev on the shared display, the reserved Ctrl+Shift shortcuts do
// not, a click lands on the point under the letterboxed picture, a wheel notch towards the user
// is button 5.
#include "RDPFakes.h"
#include "RDPTestEnvironment.h"

#include "credentials/SecretVault.h"
#include "peers/ShadowFixture.h"
#include "platform/Process.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "support/Wait.h"
#include "ui/rdp/RDPView.h"

#include <QApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

constexpr quint32 xA = 38, xB = 56, xC = 54, xW = 25, xControl = 37, xShift = 50;

class ViewShadowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new ShadowFixture;
        if (!server->start())
            startError = server->error();
        else if (!server->launch("/usr/bin/xev", {"-geometry", "1024x768+0+0"}, "xev"))
            startError = "xev did not start";
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        ASSERT_TRUE(waitUntil([&] { return server->output("xev").contains("MapNotify"); }, 30000));
        vault = memoryVault(dir);
        Session s;
        s.type = SessionType::rdp;
        s.host = "127.0.0.1";
        s.port = server->port();
        s.username = server->user();
        s.rdp.audio = RDPAudio::none;
        s.rdp.redirectClipboard = false;
        RDPController::Environment env;
        auto prompts = std::make_shared<ScriptedPrompts>();
        prompts->answerCertificate(RDPCertificateAnswer::acceptOnce);
        env.prompts = prompts;
        env.vault = vault.get();
        env.trustFolder = dir.path();
        env.keyboardLayout = [] { return quint32(1033); };
        controller = std::make_unique<RDPController>(s, env);
        controller->presetPassword = SecretText(server->password());

        // Half the desktop's size: every view point is two remote pixels.
        view = RDPView::mainView(*controller);
        view->resize(512, 384);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        ASSERT_TRUE(waitUntil([&] { return controller->state().kind == Kind::connected
                                           || controller->state().kind == Kind::disconnected; }, 60000));
        ASSERT_EQ(controller->state().kind, Kind::connected)
            << controller->state().text.value_or("").toStdString() << "\n" << server->log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return controller->desktopSize() == QSize(1024, 768); }, 30000));
        view->setFocus();
        // The pointer over xev's window, which then has the keyboard.
        QTest::mouseMove(view, QPoint(250, 200));
    }
    void TearDown() override
    {
        controller.reset();
        EXPECT_TRUE(RDPNative::waitForTeardowns(60000));
    }

    void key(QEvent::Type type, int qtKey, Qt::KeyboardModifiers mods, quint32 x)
    {
        if (type == QEvent::KeyPress) {
            QKeyEvent override(QEvent::ShortcutOverride, qtKey, mods, x, 0, 0, QString());
            override.ignore();
            QApplication::sendEvent(view, &override);
            EXPECT_TRUE(override.isAccepted()) << "a shortcut would have taken key " << qtKey;
        }
        QKeyEvent event(type, qtKey, mods, x, 0, 0, QString());
        QApplication::sendEvent(view, &event);
    }
    void tap(int qtKey, Qt::KeyboardModifiers mods, quint32 x)
    {
        key(QEvent::KeyPress, qtKey, mods, x);
        key(QEvent::KeyRelease, qtKey, mods, x);
    }
    // xev's lines since `from`.
    QString xevSince(qsizetype from) const { return server->output("xev").mid(from); }

    static ShadowFixture* server;
    static QString startError;
    QTemporaryDir dir;
    std::unique_ptr<SecretVault> vault;
    std::unique_ptr<RDPController> controller;
    RDPView* view = nullptr;
};

ShadowFixture* ViewShadowTest::server = nullptr;
QString ViewShadowTest::startError;

} // namespace

TEST_F(ViewShadowTest, KeysReachTheRemoteProgramAndReservedShortcutsDoNot)
{
    const qsizetype start = server->output("xev").size();
    tap(Qt::Key_A, Qt::NoModifier, xA);
    ASSERT_TRUE(waitUntil([&] { return xevSince(start).contains("(keysym 0x61, a)"); }, 30000))
        << xevSince(start).right(2000).toStdString();

    // Ctrl+C: Control down, c down and up, Control up, in that order.
    const qsizetype ctrl = server->output("xev").size();
    key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, xControl);
    tap(Qt::Key_C, Qt::ControlModifier, xC);
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, xControl);
    ASSERT_TRUE(waitUntil([&] { return xevSince(ctrl).count("Control_L") >= 2; }, 30000))
        << xevSince(ctrl).right(2000).toStdString();
    const QString seen = xevSince(ctrl);
    const QRegularExpression order(
        QStringLiteral("KeyPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*Control_L.*KeyPress event[^\\n]*\\n[^\\n]*\\n[^\\n]*"
                       "\\(keysym 0x63, c\\).*KeyRelease event[^\\n]*\\n[^\\n]*\\n[^\\n]*\\(keysym 0x63, c\\).*"
                       "KeyRelease event[^\\n]*\\n[^\\n]*\\n[^\\n]*Control_L"),
        QRegularExpression::DotMatchesEverythingOption);
    EXPECT_TRUE(order.match(seen).hasMatch()) << seen.toStdString();

    // Ctrl+Shift+W stays here; b afterwards shows that the keys before it have all arrived.
    const qsizetype reserved = server->output("xev").size();
    key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, xControl);
    key(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier, xShift);
    tap(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, xW);
    key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ControlModifier, xShift);
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, xControl);
    tap(Qt::Key_B, Qt::NoModifier, xB);
    ASSERT_TRUE(waitUntil([&] { return xevSince(reserved).contains("(keysym 0x62, b)"); }, 30000));
    EXPECT_FALSE(xevSince(reserved).contains("(keysym 0x57, W)")) << xevSince(reserved).toStdString();
    EXPECT_FALSE(xevSince(reserved).contains("(keysym 0x77, w)")) << xevSince(reserved).toStdString();
}

TEST_F(ViewShadowTest, AClickLandsOnTheMappedPointAndAWheelNotchDownIsButtonFive)
{
    // As under a real pointer, the move comes before the click (the server places the pointer
    // on moves only).
    QTest::mouseMove(view, QPoint(100, 50));
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(100, 50));
    QString location;
    ASSERT_TRUE(waitUntil([&] {
        QProcess xdotool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", server->display());
        xdotool.setProcessEnvironment(env);
        xdotool.start("/usr/bin/xdotool", {"getmouselocation"});
        xdotool.waitForFinished(10000);
        location = QString::fromUtf8(xdotool.readAllStandardOutput());
        return location.startsWith("x:200 y:100 ");
    }, 30000)) << location.toStdString();

    // A notch towards the user scrolls down: button 5. (This server announces no horizontal
    // wheel, so FreeRDP drops those; the xrdp test covers them.)
    const qsizetype start = server->output("xev").size();
    QWheelEvent down(QPointF(100, 50), view->mapToGlobal(QPointF(100, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &down);
    EXPECT_TRUE(waitUntil([&] { return xevSince(start).contains(QRegularExpression("ButtonPress event.*\\n.*\\n.*button 5")); }, 30000))
        << xevSince(start).right(2000).toStdString();
}
