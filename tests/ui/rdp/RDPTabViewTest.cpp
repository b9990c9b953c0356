// The RDP tab view over a scripted connection: the cards of each state with their keys, the
// toolbar's texts, its fading on the injected clock and its return under the pointer.
#include "RDPAppState.h"
#include "RDPFakes.h"
#include "RDPTestEnvironment.h"

#include "app/AppState.h"
#include "app/OpenTab.h"
#include "app/RemoteDesktop.h"
#include "credentials/SecretStorage.h"
#include "credentials/SecretVault.h"
#include "platform/Clock.h"
#include "rdp/RDPCallbackBridge.h"
#include "rdp/RDPController.h"
#include "rdp/RDPScreenLayout.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/rdp/RDPTabView.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <thread>

using namespace kol;
using namespace kol::test;
using Kind = RDPController::State::Kind;

namespace {

// Each test gets a tab holding a controller on a fake layer, and a view shown beside it without a
// main window. The controller is held back from connecting, so a test can look at the states
// before a connection and then call connect() itself. Subclasses change the session or the
// environment through configure().
class TabViewTest : public ::testing::Test, protected RDPAppState {
protected:
    void SetUp() override
    {
        Session s;
        s.type = SessionType::rdp;
        s.name = "Bureau compta";
        s.host = "compta.example";
        s.rdp.redirectClipboard = false;
        RDPController::Environment env = scriptedEnvironment(layer, vault.get(), dir);
        // Runs before the controller is built, because the controller receives the session and the
        // environment in its constructor.
        configure(s, env);
        auto owned = std::make_unique<RDPController>(s, env);
        // Ownership moves to the RemoteDesktop on the next line. The raw pointer stays usable
        // until TearDown resets the state.
        controller = owned.get();
        state->addRemoteDesktopTab(s, new RemoteDesktop(std::move(owned)), s.tabTitle());
        // Has to be set before the view is made and shown, because the desktop view connects at
        // its first layout.
        controller->holdConnection = true; // each test connects when it wants
        view = new RDPTabView(*state, *controller, &clock);
        view->resize(1000, 640);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view));
    }
    void TearDown() override
    {
        // The view goes first, since it was built on references to the state and the controller.
        // Resetting the state then lets the controller go, and only after that is there a native
        // teardown to wait for.
        delete view;
        state.reset();
        EXPECT_TRUE(RDPNative::waitForTeardowns(30000));
    }

    // Session options and surroundings of a test, before the tab is made.
    virtual void configure(Session&, RDPController::Environment&) {}

    // Brings the session to connected with the given desktop size. It starts an attempt only if
    // the layer has received no configuration yet; after a reconnect() the attempt is already
    // under way, so it just reports success and the count in layer->configs stays the same.
    void connect(QSize desktop)
    {
        if (layer->configs.empty())
            controller->connect(QSizeF(1000, 640));
        layer->reportConnected(desktop);
        // The report is not expected to take effect at once, so both the state and the size are
        // awaited.
        ASSERT_TRUE(waitUntil([&] { return controller->state().kind == Kind::connected
                                           && controller->desktopSize() == desktop; }, 10000));
    }

    // Returns "<hidden>" for a label that is absent or hidden, which keeps that case apart from a
    // visible label with empty text. isVisibleTo(view) asks about visibility relative to the view,
    // whether or not the view itself is on screen.
    QString text(const char* name) const
    {
        auto* label = view->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisibleTo(view) ? label->text() : QStringLiteral("<hidden>");
    }
    bool visible(const char* name) const
    {
        auto* w = view->findChild<QWidget*>(QString::fromLatin1(name));
        return w && w->isVisibleTo(view);
    }

    // The view keeps a pointer to this clock. TearDown deletes the view before the fixture's
    // members are destroyed.
    ManualClock clock;
    std::shared_ptr<FakeLayer> layer = std::make_shared<FakeLayer>();
    RDPController* controller = nullptr;
    RDPTabView* view = nullptr;
};

} // namespace

TEST_F(TabViewTest, ProgressCardTellsTheTunnelOrTheHostAndEscapeEndsTheAttempt)
{
    controller->setPreparing(QString::fromUtf8("Ouverture du tunnel via bastion…"));
    QApplication::processEvents();
    EXPECT_TRUE(visible("rdpProgressCard"));
    EXPECT_EQ(text("rdpProgressHeadline"), QString::fromUtf8("Ouverture du tunnel via bastion…"));
    EXPECT_EQ(text("rdpProgressHint"), QStringLiteral("<hidden>"));
    saveScreenshot(view, QStringLiteral("rdp-tab-tunnel"));

    // Without a preparation text the card falls back to naming the host, and the hint about a
    // window to answer appears.
    controller->setPreparing(std::nullopt);
    EXPECT_EQ(text("rdpProgressHeadline"), QString::fromUtf8("Connexion à compta.example…"));
    EXPECT_EQ(text("rdpProgressHint"), QString::fromUtf8("Si une fenêtre s'ouvre, répondez-y pour continuer."));
    saveScreenshot(view, QStringLiteral("rdp-tab-progress"));

    QTest::keyClick(view->window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return controller->state().kind == Kind::disconnected; }, 5000));
    EXPECT_FALSE(visible("rdpProgressCard"));
    EXPECT_EQ(text("rdpEndedTitle"), QString::fromUtf8("Session RDP terminée"));
    // Ending the attempt by hand is not a failure: the title is the neutral one and there is no
    // message to show.
    EXPECT_EQ(text("rdpEndedMessage"), QStringLiteral("<hidden>"));
    EXPECT_FALSE(visible("rdpToolbarArea"));
}

TEST_F(TabViewTest, EndedCardTitleFollowsTheCauseAndReturnReconnects)
{
    struct Case {
        bool closedByServer, message;
        const char* title;
        const char* symbol;
    };
    // A close by the server decides the title whether or not there is a message. The message
    // matters only otherwise: with one it is a failed connection, without one a plain end.
    const Case cases[] = {{true, true, "Session fermée par le serveur", "display"},
                          {true, false, "Session fermée par le serveur", "display"},
                          {false, true, "Connexion impossible", "exclamationmark.triangle.fill"},
                          {false, false, "Session RDP terminée", "display"}};
    for (const Case& c : cases) {
        const RDPTabView::Ended e = RDPTabView::ended(c.closedByServer, c.message);
        EXPECT_EQ(e.title, QString::fromUtf8(c.title));
        EXPECT_EQ(e.symbol, QString::fromLatin1(c.symbol));
    }

    // This is the row {false, true} seen on the real card: a failure before any connection, with a
    // message. The layer has received no configuration so far, so the single one awaited below can
    // only come from the Return key.
    controller->failPreparing(QStringLiteral("ssh: connexion refusée"));
    QApplication::processEvents();
    EXPECT_EQ(text("rdpEndedTitle"), QStringLiteral("Connexion impossible"));
    EXPECT_EQ(text("rdpEndedMessage"), QString::fromUtf8("ssh: connexion refusée"));
    saveScreenshot(view, QStringLiteral("rdp-tab-ended"));

    QTest::keyClick(view->window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return layer->configs.size() == 1; }, 5000)) << "Return reconnects";
    EXPECT_TRUE(visible("rdpProgressCard")) << int(controller->state().kind) << " "
                                            << controller->state().text.value_or("").toStdString();
}

TEST_F(TabViewTest, ToolbarShowsTheSessionFadesAfterThreeSecondsAndFollowsThePointer)
{
    connect({1920, 1080});
    QApplication::processEvents();
    EXPECT_FALSE(visible("rdpProgressCard"));
    EXPECT_FALSE(visible("rdpEndedCard"));
    ASSERT_TRUE(visible("rdpToolbarArea"));
    EXPECT_EQ(text("rdpToolbarName"), QStringLiteral("Bureau compta"));
    EXPECT_EQ(text("rdpDesktopSize"), QString::fromUtf8("1920 × 1080"));
    // Hidden because the fixture's session has clipboard redirection switched off.
    EXPECT_EQ(text("rdpClipboardStatus"), QStringLiteral("<hidden>"));
    EXPECT_EQ(view->findChild<QToolButton*>("rdpCtrlAltDel")->toolTip(),
              QStringLiteral("Envoyer Ctrl+Alt+Suppr au serveur"));
    EXPECT_TRUE(view->toolbarVisible());
    saveScreenshot(view, QStringLiteral("rdp-tab-toolbar"));

    // Only advance() moves the injected clock; qWait lets real time pass so that the view can look
    // at it. At 2900 ms the toolbar must still be there, and the further 100 ms reach exactly
    // 3000.
    clock.advance(2900);
    QTest::qWait(250);
    EXPECT_TRUE(view->toolbarVisible());
    clock.advance(100);
    ASSERT_TRUE(waitUntil([&] { return !view->toolbarVisible(); }, 5000));

    QWidget* area = view->findChild<QWidget*>("rdpToolbarArea");
    // The events are sent directly, so the result does not depend on where the real pointer is,
    // and they are delivered before sendEvent returns. Leaving hides the toolbar at once, without
    // another three seconds.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(area, &enter);
    EXPECT_TRUE(view->toolbarVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(area, &leave);
    EXPECT_FALSE(view->toolbarVisible());
}

TEST_F(TabViewTest, AllScreensButtonNeedsTwoScreensAndSaysWhatItWillDo)
{
    connect({1920, 1080});
    RDPToolbar* bar = view->toolbar();
    // The order matters: the loop ends with two screens, which leaves the button visible for the
    // tooltip and the click below. The count is captured by value because the function outlives
    // the iteration.
    for (const int screens : {1, 2}) {
        bar->screenCount = [screens] { return screens; };
        bar->refresh();
        EXPECT_EQ(bar->findChild<QToolButton*>("rdpAllScreens")->isVisibleTo(bar), screens == 2);
    }
    EXPECT_EQ(bar->findChild<QToolButton*>("rdpAllScreens")->toolTip(),
              QStringLiteral("Rouvrir la session sur tous les écrans (la connexion est refaite)"));
    // With a second argument of true the texts say nothing of reopening the session, unlike the
    // tooltip above.
    EXPECT_EQ(RDPToolbar::allScreensHelp(true, true), QString::fromUtf8("Quitter le mode tous les écrans (Ctrl+Alt+Méta+F)"));
    EXPECT_EQ(RDPToolbar::allScreensHelp(false, true), QString::fromUtf8("Occuper tous les écrans"));

    // Without a layout the button reconnects asking for every screen.
    bar->findChild<QToolButton*>("rdpAllScreens")->click();
    EXPECT_TRUE(controller->wantsAllScreens);
    // One configuration from connect() and one from the click. There is no wait, so the
    // reconnection has to start within the click itself.
    EXPECT_EQ(layer->configs.size(), 2u);
}

TEST_F(TabViewTest, FullScreenIsTheTabsOwnWindowDetachedFirstWhenNeeded)
{
    OpenTab* tab = state->tabs().value(0);
    ASSERT_TRUE(tab);
    QWidget detached;
    int detaches = 0;
    // The tab's window appears a little after the detach, as the real one does.
    view->detachTab = [&](const QUuid& id) {
        ++detaches;
        state->detach(state->tab(id));
        // The id is captured by value because the timer fires after the callback has returned. The
        // 250 ms force toggleFullScreen to cope with a tab that is detached but has no window yet.
        QTimer::singleShot(250, [&, id] { state->tab(id)->detachedWindow = &detached; });
    };
    view->toggleFullScreen();
    ASSERT_TRUE(waitUntil([&] { return detached.windowState() & Qt::WindowFullScreen; }, 10000));
    EXPECT_EQ(detaches, 1);
    EXPECT_TRUE(tab->isDetached());

    // Pressed again in the detached window: full screen ends, nothing else.
    view->toggleFullScreen();
    // The tab is already detached, so the second press acts on its window directly and the detach
    // count stays at 1.
    EXPECT_FALSE(detached.windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(detaches, 1);
}

namespace {

// A session that asks for full screen, in a tab whose detached window appears a little after the
// detach, as the real one does.
class FullScreenSessionTest : public TabViewTest {
protected:
    // Called from the base SetUp, so onEveryScreen must have its value before that runs.
    void configure(Session& s, RDPController::Environment& env) override
    {
        s.rdp.fullScreen = true;
        if (onEveryScreen) {
            s.rdp.multiMonitor = true;
            // Two screens of 1920 × 1080 side by side span 3840 × 1080, the desktop size that the
            // every-screen test reports.
            env.screenLayout = [] {
                return RDPScreenLayout::make({QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1920, 1080)}, {});
            };
        }
    }
    void SetUp() override
    {
        // The base SetUp creates the view, so the callback can be installed only afterwards. That
        // is early enough because the connection is held.
        TabViewTest::SetUp();
        view->detachTab = [this](const QUuid& id) {
            ++detaches;
            state->detach(state->tab(id));
            QTimer::singleShot(250, [this, id] {
                // The tab is looked up again when the timer fires, since it may have been closed
                // in the meantime.
                if (OpenTab* tab = state->tab(id))
                    tab->detachedWindow = &detached;
            });
        };
    }
    void disconnect()
    {
        const KolvenmarkRDPCallbacks t = layer->callbacks;
        // Reports the end from another thread. join() blocks the GUI thread, so the callback must
        // return without waiting for it; the new state is then awaited below.
        std::thread([&] { t.on_state(t.user_data, KOLVENMARK_RDP_ENDED, 0, nullptr, nullptr); }).join();
        ASSERT_TRUE(waitUntil([&] { return controller->state().kind == Kind::disconnected; }, 10000));
    }
    bool fullScreen() const { return detached.windowState() & Qt::WindowFullScreen; }

    bool onEveryScreen = false;
    // A member rather than a local, so that it still exists when TearDown deletes the view and
    // resets the state.
    QWidget detached;
    int detaches = 0;
};

class EveryScreenSessionTest : public FullScreenSessionTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, which calls configure() and reads the flag there.
        onEveryScreen = true;
        FullScreenSessionTest::SetUp();
    }
};

} // namespace

TEST_F(FullScreenSessionTest, FirstConnectionPutsTheTabsOwnWindowInFullScreenOnce)
{
    EXPECT_EQ(detaches, 0) << "nothing happens before the session is connected";
    connect({1920, 1080});
    ASSERT_TRUE(waitUntil([&] { return fullScreen(); }, 10000));
    EXPECT_EQ(detaches, 1);
    EXPECT_TRUE(state->tabs().value(0)->isDetached());

    // A reconnection in the same view toggles nothing: the window stays in full screen.
    disconnect();
    controller->reconnect();
    // The second configuration comes from reconnect(). As the list is not empty, connect() below
    // only reports success and does not start a third attempt.
    ASSERT_EQ(layer->configs.size(), 2u);
    connect({1920, 1080});
    // There is no event to wait for when nothing should happen. 600 ms is well over the 250 ms of
    // the simulated detach, so an unwanted toggle would have shown; it would have taken the window
    // out of full screen.
    QTest::qWait(600);
    EXPECT_TRUE(fullScreen());
    EXPECT_EQ(detaches, 1);
}

TEST_F(EveryScreenSessionTest, ASessionOnEveryScreenDoesNotGoFullScreen)
{
    connect({3840, 1080});
    ASSERT_TRUE(controller->screenLayout().has_value());
    // Again a fixed wait for something that must not happen, longer than the delay of the
    // simulated window.
    QTest::qWait(600);
    EXPECT_EQ(detaches, 0);
    EXPECT_FALSE(fullScreen());
    EXPECT_FALSE(state->tabs().value(0)->isDetached());
}

// The same through the application's window: the tab leaves the main window for a window of its
// own (made by the tab host), and that window, not the main one, goes full screen.
TEST(RDPTabFullScreenInMainWindow, FirstConnectionMovesTheTabToAFullScreenWindowOfItsOwn)
{
    RDPAppState app;
    // A reference to the holder's own pointer, so the reset at the end really destroys the
    // application state.
    std::unique_ptr<AppState>& state = app.state;
    auto layer = std::make_shared<FakeLayer>();
    state->rdpEnvironment.layer = layer;
    state->rdpEnvironment.prompts = std::make_shared<ScriptedPrompts>();
    // The scale, keyboard layout and screen layout are fixed here so that the test does not depend
    // on the machine's screens or keyboard.
    state->rdpEnvironment.screenScale = [] { return 1.0; };
    state->rdpEnvironment.keyboardLayout = [] { return quint32(1036); };
    state->rdpEnvironment.screenLayout = [] { return std::optional<RDPScreenLayout>(); };
    auto window = std::make_unique<MainWindow>(*state);
    window->resize(1100, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

    Session s;
    s.type = SessionType::rdp;
    s.name = QStringLiteral("Bureau plein écran");
    s.host = QStringLiteral("127.0.0.1");
    s.port = 3389;
    s.rdp.redirectClipboard = false;
    s.rdp.fullScreen = true;
    state->openEmbeddedRDP(s, QStringLiteral("mot-de-passe"));
    OpenTab* tab = state->selectedTab();
    ASSERT_TRUE(tab);
    auto* desktop = qobject_cast<RemoteDesktop*>(tab->remoteDesktop());
    ASSERT_TRUE(desktop);
    RDPController& c = desktop->controller();
    // The desktop view connects at its first layout.
    ASSERT_TRUE(waitUntil([&] { return layer->configs.size() == 1; }, 10000));
    // Gives a premature detach time to show before checking that the tab is still in the main
    // window.
    QTest::qWait(300);
    EXPECT_FALSE(tab->isDetached()) << "connecting alone moves nothing";

    layer->reportConnected(QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return c.state().kind == Kind::connected; }, 10000));
    // The window pointer is tested first because the tab has no window of its own until the tab
    // host has made one.
    ASSERT_TRUE(waitUntil([&] { return tab->detachedWindow && (tab->detachedWindow->windowState() & Qt::WindowFullScreen); },
                          10000));
    EXPECT_TRUE(tab->isDetached());
    EXPECT_NE(tab->detachedWindow.data(), window.get());
    EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(tab->detachedWindow->findChild<RDPTabView*>()) << "the tab's desktop moved with it";

    // Closed before the window and the state go. The main window was built on a reference to the
    // state, so it is destroyed first, and the native teardowns are awaited last.
    state->close(tab->id, true);
    window.reset();
    state.reset();
    EXPECT_TRUE(RDPNative::waitForTeardowns(30000));
}
