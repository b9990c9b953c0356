/*
 * Drives an RDPController against a fake layer in place of FreeRDP and checks both directions: the
 * configurations, keys, mouse moves and resizes it sends down, and what it makes of the reports
 * coming up. A typical test calls connect(), lets a second thread call the callback table held by
 * the layer, and then waits, because state and picture reports take effect later on the test's own
 * thread. One layer, vault, clock and set of prompts serve all the controllers a test makes. Layer
 * sessions are destroyed in the background, so the end of a test waits for them.
 */
#include "RDPFakes.h"
#include "RDPTestEnvironment.h"

#include "credentials/SecretVault.h"
#include "platform/Clock.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "support/Wait.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>
#include <gtest/gtest.h>
#include <future>
#include <thread>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;
using Input = FakeLayer::Input;

namespace {

// The mixed case of host and user matters: the vault account is looked up in lower case, while the
// configuration carries both as typed.
Session rdpSession()
{
    Session s;
    s.type = SessionType::rdp;
    s.name = "Bureau";
    s.host = "Srv.Example";
    s.port = 3389;
    s.username = "Alice";
    return s;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vault = memoryVault(dir);
        Clock::setShared(&clock);
    }
    void TearDown() override
    {
        // The order matters. Dropping the controller lets go of its layer session, the background
        // teardowns are then awaited, and the manual clock is withdrawn last, before it dies with
        // the fixture. A test that sets holdDestroy has to clear it, or the wait cannot succeed.
        controller.reset();
        EXPECT_TRUE(RDPNative::waitForTeardowns(30000));
        Clock::setShared(nullptr);
    }

    // The returned reference lasts until the next make(), which builds the new controller before
    // it destroys the old one. Both use the same layer, so its configurations and counters add up
    // over a test. The vault goes in as a raw pointer and stays owned by the fixture.
    RDPController& make(const Session& session)
    {
        RDPController::Environment env = scriptedEnvironment(layer, vault.get(), dir);
        env.prompts = prompts;
        // Scale and layout are read from the fixture when the controller asks, so a test sets the
        // members and needs no new environment.
        env.screenScale = [this] { return screenScale; };
        env.screenLayout = [this] { return layout; };
        controller = std::make_unique<RDPController>(session, env);
        return *controller;
    }

    // A report of the connection thread, made on a thread of its own like FreeRDP's.
    void fromConnectionThread(const std::function<void(const KolvenmarkRDPCallbacks&)>& report)
    {
        // The join blocks the test's thread until the report has returned. What the report leaves
        // for that thread is handled afterwards, so callers wait for its effect. A report that
        // itself waits for the user's answer cannot go through here, as the thread that should go
        // on with the test would be stuck.
        const KolvenmarkRDPCallbacks table = layer->callbacks;
        std::thread([&] { report(table); }).join();
    }

    // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper, not
    // the test that called it.
    void reachConnected(RDPController& c)
    {
        c.connect(QSizeF(1000, 700));
        fromConnectionThread([](const auto& t) { t.on_state(t.user_data, KOLVENMARK_RDP_CONNECTED, 0, nullptr, nullptr); });
        ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::connected; }, 10000));
    }

    QTemporaryDir dir;
    ManualClock clock;
    std::unique_ptr<SecretVault> vault;
    std::shared_ptr<FakeLayer> layer = std::make_shared<FakeLayer>();
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    double screenScale = 1;
    std::optional<RDPScreenLayout> layout;
    // Declared last and so destroyed first, before the vault it points to.
    std::unique_ptr<RDPController> controller;
};

} // namespace

TEST_F(ControllerTest, TheConfigurationCarriesTheSessionsOptions)
{
    Session s = rdpSession();
    s.port = 0;
    s.rdp.domain = "CORP";
    s.rdp.gateway = " gw.example:8443 ";
    s.rdp.gatewaySeparateCredentials = true;
    s.rdp.gatewayUser = "\tgwuser ";
    s.rdp.gatewayMode = RDPGatewayMode::exceptLocal;
    // Blank text counts as not set: the configuration then has no alternate shell instead of one
    // made of spaces. In the next field the outer spaces go too, but the inner ones stay.
    s.rdp.startProgram = "  ";
    s.rdp.loadBalanceInfo = " tsv://MS Terminal Services Plugin.1.Farm ";
    s.rdp.audio = RDPAudio::remote;
    s.rdp.smoothGraphics = false;
    s.rdp.keyboardLayout = 2055;
    s.rdp.resolution = RDPResolution{"1280x1024"};
    ASSERT_TRUE(vault->save(SecretText(QStringLiteral("s3cret")), VaultServices::rdp(), "alice@srv.example:3389"));
    RDPController& c = make(s);
    c.connect(QSizeF(500, 400));

    // Checked without waiting, as connect() hands the configuration to the layer before it
    // returns.
    ASSERT_EQ(layer->configs.size(), 1u);
    const SeenConfig& seen = layer->configs[0];
    EXPECT_EQ(seen.host, "Srv.Example");
    EXPECT_EQ(seen.raw.port, 3389);
    EXPECT_EQ(seen.username, "Alice");
    EXPECT_EQ(seen.password, "s3cret");
    EXPECT_EQ(seen.domain, "CORP");
    EXPECT_EQ(seen.raw.width, 1280u);
    EXPECT_EQ(seen.raw.height, 1024u);
    EXPECT_EQ(seen.raw.keyboard_layout, 2055u);
    EXPECT_EQ(seen.gatewayHost, "gw.example");
    EXPECT_EQ(seen.raw.gateway_port, 8443);
    EXPECT_TRUE(seen.raw.gateway_bypass_local);
    EXPECT_FALSE(seen.raw.gateway_same_credentials);
    EXPECT_EQ(seen.gatewayUsername, "gwuser");
    EXPECT_EQ(seen.alternateShell, std::nullopt);
    EXPECT_EQ(seen.loadBalanceInfo, "tsv://MS Terminal Services Plugin.1.Farm");
    EXPECT_FALSE(seen.raw.audio_playback);
    EXPECT_TRUE(seen.raw.remote_console_audio);
    EXPECT_FALSE(seen.raw.graphics_pipeline);
    EXPECT_EQ(seen.raw.scale_percent, 100);
    EXPECT_EQ(seen.raw.monitor_count, 0);
    EXPECT_EQ(c.state().kind, Kind::connecting);
    // No report has come yet, so this is the size asked for. The view of 500 by 400 plays no part
    // beside a fixed resolution.
    EXPECT_EQ(c.desktopSize(), QSize(1280, 1024));
}

TEST_F(ControllerTest, PortRuleAndTheDialledPort)
{
    struct Case {
        qint64 port;
        QString hyperV;
        int expected;
    };
    // A positive port wins, even with a Hyper-V machine. Otherwise the port is 2179 with a machine
    // and 3389 without one; -4 is treated like 0.
    for (const Case& k : {Case{0, "", 3389}, Case{0, "vm-1", 2179}, Case{3390, "vm-1", 3390}, Case{-4, "", 3389}}) {
        Session s = rdpSession();
        s.port = k.port;
        s.rdp.hyperVMachineID = k.hyperV;
        EXPECT_EQ(RDPController::portRule(s), k.expected) << k.port;
        EXPECT_EQ(make(s).port, k.expected);
    }
}

TEST_F(ControllerTest, RetinaFitWindowOnADoubleScreenAsksForTwiceThePixels)
{
    Session s = rdpSession();
    s.rdp.retina = true;
    screenScale = 2;
    make(s).connect(QSizeF(1000, 700));
    EXPECT_EQ(layer->configs.back().raw.scale_percent, 200);
    EXPECT_EQ(layer->configs.back().raw.width, 2000u);
    // Twice the pixels are asked for at a scale of 2. At 3 the session goes back to 100 percent
    // and the plain view width of 1000.
    screenScale = 3;
    controller.reset();
    make(s).connect(QSizeF(1000, 700));
    EXPECT_EQ(layer->configs.back().raw.scale_percent, 100);
    EXPECT_EQ(layer->configs.back().raw.width, 1000u);
}

TEST_F(ControllerTest, AllScreensUseTheLayoutAndNeverResize)
{
    Session s = rdpSession();
    s.rdp.multiMonitor = true;
    // The screens lie side by side, so the desktop is 1920 + 1280 = 3200 wide and as high as the
    // taller one, 1080.
    layout = RDPScreenLayout::make({QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)}, {});
    ASSERT_TRUE(layout);
    RDPController& c = make(s);
    reachConnected(c);
    const SeenConfig& seen = layer->configs.back();
    EXPECT_EQ(seen.raw.width, 3200u);
    EXPECT_EQ(seen.raw.height, 1080u);
    EXPECT_EQ(seen.monitors.size(), 2u);
    EXPECT_EQ(seen.raw.scale_percent, 100);
    c.viewResized(QSizeF(800, 600));
    // The wait outlasts the resize delay, so an empty list means that no resize was sent, not that
    // one was still pending.
    QTest::qWait(RDPController::resizeDelayMs + 150);
    EXPECT_TRUE(layer->inputs.empty());
}

TEST_F(ControllerTest, CreationStartAndEntraFailuresEndWithTheirText)
{
    layer->failCreate = true;
    RDPController& a = make(rdpSession());
    a.connect(QSizeF(800, 600));
    EXPECT_EQ(a.state(), RDPController::State::disconnected("Impossible d'initialiser FreeRDP."));

    layer->failCreate = false;
    layer->startResult = 11;
    RDPController& b = make(rdpSession());
    b.connect(QSizeF(800, 600));
    EXPECT_EQ(b.state(), RDPController::State::disconnected("Impossible de démarrer la connexion."));
    EXPECT_FALSE(b.hasConnection());
    // This session was created before its start failed, so it has to be freed. The count stops at
    // 1, as the failed creation above left nothing to destroy.
    EXPECT_TRUE(waitUntil([&] { return layer->destroyed == 1; }, 10000));

    Session s = rdpSession();
    s.rdp.entraID = true;
    // The layer would still fail to start with 11, yet the text is the Entra one: the refusal
    // comes before a configuration is handed over, so their number stays the same.
    const size_t before = layer->configs.size();
    RDPController& e = make(s);
    e.connect(QSizeF(800, 600));
    EXPECT_EQ(e.state(), RDPController::State::disconnected(
                             "La connexion par Microsoft Entra ID n'est pas disponible dans cette version."));
    EXPECT_EQ(layer->configs.size(), before);
}

TEST_F(ControllerTest, ConnectWhileStartingOnlyResetsClosedByServer)
{
    RDPController& c = make(rdpSession());
    c.connect(QSizeF(800, 600));
    // An attempt is already under way, so this call starts no other, even with a different view
    // size.
    c.connect(QSizeF(900, 600));
    EXPECT_EQ(layer->configs.size(), 1u);
}

TEST_F(ControllerTest, EndsBecomeTextsAndDropTheConnection)
{
    RDPController& c = make(rdpSession());
    reachConnected(c);
    // A code and a message come along, but the known name decides: the text is the one from
    // serverClosure(), not "texte".
    fromConnectionThread([](const auto& t) {
        t.on_state(t.user_data, KOLVENMARK_RDP_ENDED, 0x0001000C, "ERRINFO_LOGOFF_BY_USER", "texte");
    });
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::disconnected; }, 10000));
    EXPECT_TRUE(c.closedByServer());
    EXPECT_EQ(c.state().text, "La session a été fermée sur le serveur (fermeture de session de l'utilisateur).");
    EXPECT_FALSE(c.hasConnection());
    EXPECT_TRUE(waitUntil([&] { return layer->destroyed == 1; }, 10000));

    // An ended state keeps its text through disconnect().
    c.disconnect();
    EXPECT_EQ(c.state().text, "La session a été fermée sur le serveur (fermeture de session de l'utilisateur).");

    // Host and port may be changed between connections, and the next text names the new address.
    // This attempt ends before it is connected, so it reads as a server that does not answer,
    // although the same controller had an open session earlier. What counts is the current
    // connection.
    c.host = "127.0.0.1";
    c.port = 40123;
    c.connect(QSizeF(800, 600));
    EXPECT_FALSE(c.closedByServer());
    fromConnectionThread([](const auto& t) {
        t.on_state(t.user_data, KOLVENMARK_RDP_ENDED, 0x0002000D, "ERRCONNECT_CONNECT_TRANSPORT_FAILED", "t");
    });
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::disconnected; }, 10000));
    EXPECT_EQ(c.state().text, "127.0.0.1:40123 ne répond pas. Vérifiez que l'appareil est allumé, que le Bureau à "
                              "distance (RDP) y est activé et que le port 3389 n'est pas filtré.");
}

// The server answered, then went away under the open session (xrdp killed): a cut, not a server
// that does not answer.
TEST_F(ControllerTest, ATransportFailureAfterConnectingIsACut)
{
    RDPController& c = make(rdpSession());
    c.host = "127.0.0.1";
    c.port = 40123;
    reachConnected(c);
    // The same report gave the no-answer text in the test above; here the session was connected
    // first. closedByServer() stays false, as a cut is not an end announced by the server.
    fromConnectionThread([](const auto& t) {
        t.on_state(t.user_data, KOLVENMARK_RDP_ENDED, 0x0002000D, "ERRCONNECT_CONNECT_TRANSPORT_FAILED", "t");
    });
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::disconnected; }, 10000));
    EXPECT_FALSE(c.closedByServer());
    EXPECT_EQ(c.state().text, "La session a été coupée : 127.0.0.1:40123 a fermé la connexion ou le réseau est "
                              "tombé. Reconnectez-vous pour la reprendre.");
}

TEST_F(ControllerTest, DisconnectOnAnIdleControllerPublishesNoText)
{
    RDPController& c = make(rdpSession());
    c.disconnect();
    EXPECT_EQ(c.state(), RDPController::State::disconnected());
}

TEST_F(ControllerTest, InputGoesOnlyToAConnectedSessionAndIsClamped)
{
    RDPController& c = make(rdpSession());
    c.connect(QSizeF(1000, 700));
    // Input sent before the connection is up is dropped, not queued: this key and this move are
    // also missing from the full list at the end.
    c.sendKey(0x1E, true);
    c.sendMouse(0x0800, 5, 5);
    EXPECT_TRUE(layer->inputs.empty());
    fromConnectionThread([](const auto& t) { t.on_state(t.user_data, KOLVENMARK_RDP_CONNECTED, 0, nullptr, nullptr); });
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::connected; }, 10000));

    // The desktop is 1000 by 700, so the last valid point is 999, 699. The -5 becomes 0, and 5000,
    // 5000 becomes that corner.
    c.sendMouse(0x0800, -5, 10);
    c.sendMouse(0x0800, 5000, 5000);
    c.sendCtrlAltDelete();
    // In the key entries the first number is 1 for down and 0 for up. The keys are released in the
    // reverse order of their presses, so none stays held on the server.
    const std::vector<Input> expected = {
        {Input::mouse, 0x0800, 0, 10},    {Input::mouse, 0x0800, 999, 699}, {Input::key, 1, 0x1D, 0},
        {Input::key, 1, 0x38, 0},         {Input::key, 1, 0x153, 0},        {Input::key, 0, 0x153, 0},
        {Input::key, 0, 0x38, 0},         {Input::key, 0, 0x1D, 0},
    };
    EXPECT_EQ(layer->inputs, expected);
}

TEST_F(ControllerTest, AntiIdleNudgesAfterThirtyQuietSeconds)
{
    Session s = rdpSession();
    s.rdp.resolution = RDPResolution{"1920x1080"};
    RDPController& c = make(s);
    EXPECT_FALSE(c.nudgeRemote(true));  // no connection
    reachConnected(c);
    EXPECT_FALSE(c.nudgeRemote(false));  // anti-idle off
    c.setAntiIdle(true);
    // No pointer position has been sent yet, so the nudge starts from the centre, 960, 540, and
    // goes one pixel right and back. It needs no quiet period, as there was no earlier input.
    EXPECT_TRUE(c.nudgeRemote(false));
    EXPECT_EQ(layer->inputs, (std::vector<Input>{{Input::mouse, 0x0800, 961, 540}, {Input::mouse, 0x0800, 960, 540}}));

    layer->inputs.clear();
    // At the right edge the nudge has to go left, since 1920 lies outside the desktop: it moves to
    // 1918 and back, and the pointer ends where the user left it.
    c.sendMouse(0x0800, 1919, 3);
    // Quiet time runs on the manual clock from the last mouse move: 29999 ms are one too few,
    // 30000 are enough.
    clock.advance(29999);
    EXPECT_FALSE(c.nudgeRemote(false));
    clock.advance(1);
    EXPECT_TRUE(c.nudgeRemote(false));
    EXPECT_EQ(layer->inputs, (std::vector<Input>{{Input::mouse, 0x0800, 1919, 3},
                                                 {Input::mouse, 0x0800, 1918, 3},
                                                 {Input::mouse, 0x0800, 1919, 3}}));
    c.disconnect();
    EXPECT_FALSE(c.nudgeRemote(false));
}

TEST_F(ControllerTest, ResizesAreDebouncedAndOnlyWhileConnected)
{
    RDPController& c = make(rdpSession());
    c.connect(QSizeF(1000, 700));
    c.viewResized(QSizeF(900, 650));  // connecting: only remembered
    EXPECT_EQ(c.lastViewSize(), QSizeF(900, 650));
    fromConnectionThread([](const auto& t) { t.on_state(t.user_data, KOLVENMARK_RDP_CONNECTED, 0, nullptr, nullptr); });
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::connected; }, 10000));
    EXPECT_TRUE(layer->inputs.empty());

    // The second size comes within the delay and replaces the first, so one resize goes out, with
    // 1001 by 601 evened down to 1000 by 600.
    c.viewResized(QSizeF(1200, 800));
    c.viewResized(QSizeF(1001, 601));
    ASSERT_TRUE(waitUntil([&] { return !layer->inputs.empty(); }, 10000));
    // Gives a surplus resize time to appear before the list is compared.
    QTest::qWait(RDPController::resizeDelayMs + 100);
    EXPECT_EQ(layer->inputs, (std::vector<Input>{{Input::resize, 1000, 600, 0}}));
}

TEST_F(ControllerTest, FrameReportsAreCoalescedIntoOneSharedImage)
{
    layer->picture = QImage(64, 48, QImage::Format_RGB32);
    layer->picture.fill(QColor(10, 200, 30));
    RDPController& c = make(rdpSession());
    QList<QImage> mainFrames, sinkFrames;
    c.onFrame = [&](const QImage& image) { mainFrames.append(image); };
    c.frameSinks.insert(QUuid::createUuid(), [&](const QImage& image) { sinkFrames.append(image); });
    reachConnected(c);
    ASSERT_TRUE(waitUntil([&] { return mainFrames.size() == 1; }, 10000));  // the refresh on connecting
    EXPECT_EQ(c.desktopSize(), QSize(64, 48));

    // The test's thread is blocked in the join while the 200 reports come in, so no refresh can
    // run between them. This is why exactly one more picture can be expected.
    fromConnectionThread([](const auto& t) {
        for (int i = 0; i < 200; ++i)
            t.on_frame(t.user_data, 0, 0, 1, 1);
    });
    ASSERT_TRUE(waitUntil([&] { return mainFrames.size() >= 2; }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(mainFrames.size(), 2);
    ASSERT_EQ(sinkFrames.size(), 2);
    EXPECT_EQ(mainFrames.last().cacheKey(), sinkFrames.last().cacheKey());  // one image for every sink
    EXPECT_EQ(mainFrames.last().pixel(5, 5), QColor(10, 200, 30).rgb());
}

TEST_F(ControllerTest, PointerReportsHideShowAndSetTheCursor)
{
    RDPController& c = make(rdpSession());
    reachConnected(c);
    // A null picture has two meanings, told apart by the size: 0 by 0 hides the pointer, while -1
    // by -1 drops the custom cursor and leaves the pointer visible. Having no cursor is therefore
    // not the same as being hidden, and both are checked.
    fromConnectionThread([](const auto& t) { t.on_pointer(t.user_data, nullptr, 0, 0, 0, 0); });
    ASSERT_TRUE(waitUntil([&] { return c.cursorHidden(); }, 10000));
    std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
    fromConnectionThread([&](const auto& t) { t.on_pointer(t.user_data, pixels.data(), 32, 32, 0, 0); });
    ASSERT_TRUE(waitUntil([&] { return c.cursor().has_value(); }, 10000));
    EXPECT_FALSE(c.cursorHidden());
    EXPECT_EQ(c.cursor()->pixmap().size(), QSize(32, 32));
    fromConnectionThread([](const auto& t) { t.on_pointer(t.user_data, nullptr, -1, -1, 0, 0); });
    ASSERT_TRUE(waitUntil([&] { return !c.cursor().has_value(); }, 10000));
    EXPECT_FALSE(c.cursorHidden());
}

// After the tab closed, reports still coming from the connection thread change nothing, and the
// layer session is freed off the GUI thread even while its thread is still busy.
TEST_F(ControllerTest, ReportsAfterDisconnectChangeNothing)
{
    layer->picture = QImage(8, 8, QImage::Format_RGB32);
    RDPController& c = make(rdpSession());
    int frames = 0;
    c.onFrame = [&](const QImage&) { ++frames; };
    reachConnected(c);
    ASSERT_TRUE(waitUntil([&] { return frames == 1; }, 10000));
    layer->holdDestroy = true;
    // Copied so that the thread below can go on calling the old callbacks after the controller has
    // let the connection go.
    const KolvenmarkRDPCallbacks table = layer->callbacks;
    c.disconnect();  // returns although destroy() is held
    EXPECT_EQ(c.state(), RDPController::State::disconnected());
    // Each report would leave its own trace if it were taken: a second frame, a desktop of 5 by 5,
    // or the state and text of a session closed by the server.
    std::thread([&] {
        table.on_frame(table.user_data, 0, 0, 1, 1);
        table.on_desktop_size(table.user_data, 5, 5);
        table.on_state(table.user_data, KOLVENMARK_RDP_ENDED, 7, "ERRINFO_LOGOFF_BY_USER", nullptr);
    }).join();
    // Lets anything the reports may have posted to this thread arrive before the checks.
    QTest::qWait(100);
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(c.desktopSize(), QSize(8, 8));
    EXPECT_EQ(c.state(), RDPController::State::disconnected());
    EXPECT_FALSE(c.closedByServer());
    EXPECT_EQ(layer->destroyed, 0);
    layer->holdDestroy = false;
    EXPECT_TRUE(waitUntil([&] { return layer->destroyed == 1; }, 10000));
}

// Pictures are refilled only once nobody holds them: a view keeping the previous frame never sees
// it change, and each refresh carries a new cache key.
TEST_F(ControllerTest, AHeldPictureIsNeverRefilled)
{
    layer->picture = QImage(16, 16, QImage::Format_RGB32);
    layer->picture.fill(Qt::red);
    RDPController& c = make(rdpSession());
    QImage held;
    QList<qint64> keys;
    c.onFrame = [&](const QImage& image) {
        keys.append(image.cacheKey());
        // Copying a QImage shares its pixels, so this keeps the first picture in use instead of
        // making another one.
        if (held.isNull())
            held = image;
    };
    reachConnected(c);
    ASSERT_EQ(keys.size(), 1);
    for (const QColor colour : {QColor(Qt::green), QColor(Qt::blue), QColor(Qt::yellow)}) {
        layer->picture.fill(colour);
        // The picture is delivered before refreshFrame() returns, so the keys can be counted
        // without waiting.
        c.refreshFrame();
    }
    ASSERT_EQ(keys.size(), 4);
    EXPECT_EQ(QColor(held.pixel(3, 3)), QColor(Qt::red));
    EXPECT_EQ(QSet<qint64>(keys.begin(), keys.end()).size(), 4);
}

// Refreshes copy only what was painted, yet every picture handed out equals the whole remote
// picture: a view that holds one picture while the next is filled makes the pool alternate, so a
// picture brought up to date must also take the areas painted while it was out.
TEST_F(ControllerTest, EveryFrameEqualsTheRemotePictureWhenOnlyChangesAreCopied)
{
    layer->picture = QImage(64, 48, QImage::Format_RGB32);
    layer->picture.fill(QColor(40, 40, 40));
    RDPController& c = make(rdpSession());
    QImage shown;  // what the view paints, kept until the next frame as a view does
    int frames = 0;
    c.onFrame = [&](const QImage& image) {
        shown = image;
        ++frames;
    };
    reachConnected(c);
    ASSERT_TRUE(waitUntil([&] { return frames == 1; }, 10000));
    ASSERT_EQ(shown, layer->picture);

    struct Paint {
        QRect area;
        QColor colour;
        bool reportSize = false;  // a desktop-size report instead of the area
        bool smallCopy = false;   // both pictures are in use and hold all but the last two paints
    };
    // The red paint has no limit, as the second picture is then filled for the first time. After
    // that a copy is the new area plus the one missed: for cyan, 60 + 16 = 76 pixels. One
    // rectangle round both would be 54 by 38, or 2052 pixels, and break the limit, so the areas
    // have to stay separate. Magenta has no limit again, because its picture missed the white
    // paint of the whole desktop.
    const Paint paints[] = {
        {{3, 4, 5, 6}, Qt::red},
        {{40, 30, 8, 8}, Qt::green, false, true},  // the picture filled now missed the red one
        {{0, 0, 1, 1}, Qt::blue, false, true},
        {{60, 44, 4, 4}, Qt::yellow, false, true},  // the last corner
        {{10, 10, 2, 30}, Qt::cyan, false, true},
        {{0, 0, 64, 48}, Qt::white, true},  // all of it, told only by the size report
        {{20, 20, 3, 3}, Qt::magenta},
        {{21, 5, 3, 3}, Qt::darkRed, false, true},
    };
    for (const Paint& p : paints) {
        // The temporary painter ends with this statement, so the paint is complete before it is
        // reported.
        QPainter(&layer->picture).fillRect(p.area, p.colour);
        const int before = frames;
        const qint64 pixelsBefore = layer->copiedPixels;
        fromConnectionThread([&](const auto& t) {
            if (p.reportSize)
                t.on_desktop_size(t.user_data, 64, 48);
            else
                t.on_frame(t.user_data, p.area.x(), p.area.y(), p.area.width(), p.area.height());
        });
        ASSERT_TRUE(waitUntil([&] { return frames > before; }, 10000)) << p.area.x() << "," << p.area.y();
        EXPECT_EQ(shown, layer->picture) << "stale pixels after the paint at " << p.area.x() << "," << p.area.y();
        if (p.smallCopy) {
            // A quarter of 64 by 48 is 768 pixels: more than two small areas need, and far less
            // than the 3072 of a whole copy.
            EXPECT_LE(layer->copiedPixels - pixelsBefore, 64 * 48 / 4);
        }
    }
}

// A new connection starts from its own picture even where nothing is reported as painted.
TEST_F(ControllerTest, ANewConnectionNeverShowsTheEarlierDesktop)
{
    layer->picture = QImage(32, 32, QImage::Format_RGB32);
    layer->picture.fill(Qt::red);
    RDPController& c = make(rdpSession());
    QImage shown;
    c.onFrame = [&](const QImage& image) { shown = image; };
    reachConnected(c);
    ASSERT_TRUE(waitUntil([&] { return !shown.isNull(); }, 10000));
    c.disconnect();
    // With no one holding them, the earlier pictures may be refilled, which is the case where red
    // pixels could survive. The final comparison covers the whole image, so one leftover pixel
    // would fail it.
    shown = QImage();  // the view lets the earlier pictures go
    layer->picture.fill(Qt::blue);
    c.reconnect();
    // The helper reads the layer's callbacks anew, so this report belongs to the second connection
    // and has to come after reconnect().
    fromConnectionThread([](const auto& t) { t.on_state(t.user_data, KOLVENMARK_RDP_CONNECTED, 0, nullptr, nullptr); });
    ASSERT_TRUE(waitUntil([&] { return !shown.isNull(); }, 10000));
    EXPECT_EQ(shown, layer->picture);
}

// Closing the tab while FreeRDP waits for the user's answer withdraws the question: the
// connection thread is released with "no" and nothing is pinned for the closed tab.
TEST_F(ControllerTest, DisconnectWithdrawsAnOpenQuestion)
{
    RDPController& c = make(rdpSession());
    c.connect(QSizeF(800, 600));
    // The layer's thread may call the slots until its teardown has finished.
    layer->holdDestroy = true;
    const KolvenmarkRDPCallbacks t = layer->callbacks;
    // Runs on a thread of its own, as the call blocks until the question is answered or withdrawn,
    // and disconnect() has to be called in the meantime.
    auto answer = std::async(std::launch::async, [t] {
        return t.on_certificate(t.user_data, "srv.example", 3389, "cn", "CN=srv", "CN=ca", "AA", 0, nullptr);
    });
    // Without this wait disconnect() could come before the question, and the withdrawal would not
    // be tested.
    ASSERT_TRUE(waitUntil([&] { return prompts->waiting() == 1; }, 10000));
    c.disconnect();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(answer.get(), KOLVENMARK_RDP_CERT_REJECT);
    EXPECT_EQ(prompts->withdrawn(), 1);
    // From here on a question would be answered with acceptance and remembered, so the second
    // refusal shows that the answer no longer comes from the prompts. That call is made on the
    // test's own thread and has to return at once.
    prompts->answerCertificate(RDPCertificateAnswer::acceptAndRemember);
    EXPECT_EQ(t.on_certificate(t.user_data, "srv.example", 3389, "cn", "CN=srv", "CN=ca", "AA", 0, nullptr),
              KOLVENMARK_RDP_CERT_REJECT);
    EXPECT_TRUE(RDPTrustStore::readMap(c.trust().filePath()).isEmpty());
    // Has to happen before TearDown(), which waits for the held teardown to finish.
    layer->holdDestroy = false;
}
