// The terminal pane: its banner bar for each message with the buttons' actions, and the
// container that lends the one long-lived terminal view to whichever pane is shown.
#include "support/Wait.h"
#include "platform/Clock.h"
#include "support/Screenshot.h"
#include "support/UnusableModules.h"
#include "platform/Process.h"
#include "terminal/TerminalController.h"
#include "ui/terminal/HostedViewContainer.h"
#include "ui/terminal/SessionBannerBar.h"
#include "ui/terminal/TerminalPane.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;
using kol::test::waitUntil;

namespace {


// Drives a real terminal pane over a controller that runs short bash scripts, then checks what its
// message bar shows and what its buttons do. Messages are put on the controller's banner directly
// or come from a script that ends, and the tests read the result back from the pane's named child
// widgets. Time comes from a manual clock that moves only when a test advances it, while real
// processes and focus are waited for. The later tests share one view between several containers or
// panes, and start this same program again with an unusable library in its search path.
LaunchSpec bash(const QString& script)
{
    LaunchSpec spec;
    spec.executable = QStringLiteral("/bin/bash");
    // --norc keeps the user's own bash settings out, so the output depends on the script alone.
    spec.arguments = {QStringLiteral("--norc"), QStringLiteral("-c"), script};
    spec.environment = {{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                        {QStringLiteral("TERM"), QStringLiteral("xterm-256color")},
                        {QStringLiteral("PS1"), QStringLiteral("$ ")}};
    return spec;
}

// The controller gets the clock's address and the pane gets the controller's. Declaring them in
// this order makes each one outlive what points to it.
struct PaneTest : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<TerminalController> controller;
    std::unique_ptr<TerminalPane> pane;

    // Builds and shows the pane but starts no process, so a test that only needs banner messages
    // never launches bash. The default script prints a prompt, then blocks in read, which keeps
    // the shell alive until input comes or it is terminated.
    void make(const QString& script = QStringLiteral("printf 'admin@srv1:~$ '; read x"))
    {
        controller = std::make_unique<TerminalController>(bash(script), TerminalAppearance{}, nullptr, &clock);
        pane = std::make_unique<TerminalPane>(controller.get(), true);
        pane->resize(900, 420);
        pane->show();
    }
    // The pane goes first because it works on the controller through a plain pointer. Terminating
    // then ends a shell still blocked in read. The controller is null when a test never called
    // make.
    void TearDown() override
    {
        pane.reset();
        if (controller)
            controller->terminate();
    }
    SessionBannerBar* bar() { return pane->bannerBar(); }
    template <typename T>
    T* child(const char* name)
    {
        return pane->findChild<T*>(QString::fromLatin1(name));
    }
    // isVisibleTo asks whether the widget would show if the pane did, so the answer concerns the
    // widget's own state within the bar. The name must be that of an existing child.
    bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(pane.get()); }
};

} // namespace

TEST_F(PaneTest, NoMessageNoBarAndTheTerminalAtTheTop)
{
    make();
    controller->start();
    QApplication::processEvents();
    EXPECT_FALSE(bar()->isVisible());
    // The hidden bar takes no height, so the container starts at 0. The same measure is above 0
    // once a message shows.
    EXPECT_EQ(pane->container()->geometry().top(), 0);
    EXPECT_EQ(controller->view()->parentWidget(), pane->container());
    EXPECT_EQ(controller->view()->size(), pane->container()->size());
}

TEST_F(PaneTest, ButtonsBelongToTheirMessage)
{
    make();
    // One message and the widgets expected with it. The flags are compared in both directions, so
    // a button left over from the previous case fails as much as a missing one.
    struct Case {
        const char* name;
        std::function<void(SessionBanner&)> show;
        bool cancel, reconnect, closeTab, dismiss, busy;
    };
    const Case cases[] = {
        {"progress", [](SessionBanner& b) { b.progress(QStringLiteral("Connexion à admin@srv1…")); }, false, false,
         false, false, true},
        {"info", [](SessionBanner& b) { b.info(QStringLiteral("Algorithmes anciens activés pour srv1.")); }, false,
         false, false, true, false},
        {"error",
         [](SessionBanner& b) { b.error(QStringLiteral("Le serveur n'a pas répondu comme un serveur SSH : « x »")); },
         false, false, false, false, false},
        {"reconnecting", [](SessionBanner& b) { b.reconnecting(255, 1, 5, 3); }, true, false, false, false, false},
        {"ended", [](SessionBanner& b) { b.ended(255, QStringLiteral("Reconnexion automatique annulée."), false); },
         false, true, true, false, false},
        // A command tab that did its work: nothing to run again, the tab may be closed.
        {"done", [](SessionBanner& b) { b.done(QStringLiteral("Terminé")); }, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One controller serves all the cases, so a problem recorded during an earlier one is
        // cleared before the next message is put up.
        controller->banner().problem.clear();
        controller->banner().problemIsError = false;
        c.show(controller->banner());
        QApplication::processEvents();
        ASSERT_TRUE(bar()->isVisible());
        EXPECT_EQ(shown("bannerCancel"), c.cancel);
        EXPECT_EQ(shown("bannerReconnect"), c.reconnect);
        EXPECT_EQ(shown("bannerCloseTab"), c.closeTab);
        EXPECT_EQ(shown("bannerDismiss"), c.dismiss);
        EXPECT_EQ(shown("bannerBusy"), c.busy);
        // The busy mark and the icon exclude each other: exactly one of them accompanies a
        // message.
        EXPECT_EQ(shown("bannerIcon"), !c.busy);
        EXPECT_EQ(child<QLabel>("bannerText")->text(), controller->banner().current()->text);
        EXPECT_EQ(bar()->accessibleName(), controller->banner().current()->text);
        // Compares the label's text colour with the bar's own instead of a fixed value, so the
        // check holds under any palette where the two differ only for errors.
        const bool red = child<QLabel>("bannerText")->palette().color(QPalette::WindowText) !=
            bar()->palette().color(QPalette::WindowText);
        EXPECT_EQ(red, controller->banner().state()->tone == BannerTone::error);
        EXPECT_GT(pane->container()->geometry().top(), 0);
        kol::test::saveScreenshot(pane.get(), QStringLiteral("terminal-pane-") + QString::fromLatin1(c.name));
    }
    // The last case leaves the reconnect button hidden, yet findChild still finds it, so its
    // tooltip can be read here.
    EXPECT_EQ(child<QPushButton>("bannerReconnect")->toolTip(), QStringLiteral("R"));
    EXPECT_EQ(child<QPushButton>("bannerCloseTab")->toolTip(), QStringLiteral("Entrée"));
    EXPECT_EQ(child<QToolButton>("bannerDismiss")->toolTip(), QStringLiteral("Fermer"));
}

TEST_F(PaneTest, CountdownIsRedrawnFromTheClock)
{
    make();
    // Attempt 2 of 5 with 3.2 seconds left: the remainder is rounded up, so the text says 4 s.
    controller->banner().reconnecting(255, 2, 5, 3.2);
    QApplication::processEvents();
    auto* text = child<QLabel>("bannerText");
    EXPECT_EQ(text->text(), QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 2/5 dans 4 s."));
    // Five seconds pass against the 3.2 that were left. The remainder would be -1.8, and the text
    // stops at 0. The tick is called by hand, so the label must be up to date as soon as it
    // returns.
    clock.advance(5000);
    controller->banner().tick();
    EXPECT_EQ(text->text(), QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 2/5 dans 0 s."));
    // Nothing pending any more: "Annuler" changes nothing.
    child<QPushButton>("bannerCancel")->click();
    // The message was put straight on the banner, with no reconnect under way in the controller,
    // so there was nothing for the click to cancel.
    EXPECT_EQ(controller->banner().state()->kind, BannerKind::reconnecting);
}

TEST_F(PaneTest, LongDetailWrapsAndTheBarGrows)
{
    make();
    controller->banner().ended(255, std::nullopt, false);
    QApplication::processEvents();
    // The height with no detail text is the reference for the growth checked below.
    const int oneLine = bar()->sizeHint().height();
    // Each of the 40 spaces becomes a 19-character phrase, 760 characters in all, too long for one
    // line of a 900-pixel pane. The spaces inside the inserted phrases are not replaced again.
    controller->banner().ended(255, QString(40, u' ').replace(u' ', QStringLiteral("raison très longue ")), false);
    QApplication::processEvents();
    EXPECT_GT(bar()->heightForWidth(pane->width()), oneLine);
    EXPECT_TRUE(child<QLabel>("bannerDetail")->wordWrap());
    kol::test::saveScreenshot(pane.get(), QStringLiteral("terminal-pane-long-detail"));
}

TEST_F(PaneTest, EndedButtonsRestartAndAskToClose)
{
    make(QStringLiteral("echo fini; exit 2"));
    int closeRequests = 0;
    controller->start();
    // The state is empty while there is no message, so it is tested before its kind is read.
    ASSERT_TRUE(waitUntil([&] { return controller->banner().state() &&
                                       controller->banner().state()->kind == BannerKind::ended; }));
    child<QPushButton>("bannerCloseTab")->click(); // no close request set: nothing
    controller->onCloseRequest = [&] { ++closeRequests; };
    child<QPushButton>("bannerCloseTab")->click();
    EXPECT_EQ(closeRequests, 1);
    kol::test::saveScreenshot(pane.get(), QStringLiteral("terminal-pane-ended-run"));
    child<QPushButton>("bannerReconnect")->click();
    // The first start counts 1 and the click makes it 2. The count is reliable where the running
    // flag is not, since this script exits at once.
    EXPECT_EQ(controller->startCount(), 2);
    EXPECT_TRUE(controller->state().running || controller->startCount() == 2);
}

TEST_F(PaneTest, CancelStopsAPendingReconnect)
{
    // read holds the session open until the test sends a line, so the test decides when the exit
    // with code 255 happens.
    make(QStringLiteral("echo up; read x; exit 255"));
    controller->reconnectType = SessionType::ssh;
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    // Seeing "up" on the first row proves that the shell is running and its output has arrived
    // before any input is sent.
    ASSERT_TRUE(waitUntil([&] { return controller->view()->emulator().lineText(0) == QStringLiteral("up"); }));
    // The clock does not follow real time, so the session would seem to last no time at all. It is
    // given eleven seconds before the shell is let go.
    clock.advance(11000);
    // The carriage return acts as the Enter key: it completes the read, and the script goes on to
    // exit 255.
    controller->view()->send("\r");
    ASSERT_TRUE(waitUntil([&] { return controller->reconnectPending(); }));
    kol::test::saveScreenshot(pane.get(), QStringLiteral("terminal-pane-reconnect-countdown"));
    child<QPushButton>("bannerCancel")->click();
    EXPECT_FALSE(controller->reconnectPending());
    EXPECT_EQ(controller->banner().state()->text, QStringLiteral("Session terminée"));
    EXPECT_EQ(controller->banner().state()->detail, QStringLiteral("Reconnexion automatique annulée."));
}

TEST_F(PaneTest, DismissRemovesInformation)
{
    make();
    controller->banner().info(QStringLiteral("Bonjour"));
    QApplication::processEvents();
    child<QToolButton>("bannerDismiss")->click();
    EXPECT_FALSE(controller->banner().state());
    EXPECT_FALSE(bar()->isVisible());
}

// --- The container ---------------------------------------------------------------------------------

TEST(HostedViewContainerTest, TheLastShownContainerHoldsTheView)
{
    // The test owns the view and the containers only borrow it. Declared first, it is destroyed
    // last.
    auto view = std::make_unique<QWidget>();
    QWidget* raw = view.get();
    int adoptions = 0;
    // Every container made here offers the same view and adds to the same counter, so the count
    // tells how often the view changed hands.
    auto makeContainer = [&] {
        auto c = std::make_unique<HostedViewContainer>();
        c->provider = [raw] { return raw; };
        c->onAdopt = [&adoptions] { ++adoptions; };
        c->resize(300, 200);
        return c;
    };
    auto first = makeContainer();
    auto hidden = makeContainer();
    hidden->adoptIfVisible(); // never in a window: takes nothing
    EXPECT_EQ(raw->parentWidget(), nullptr);

    first->show();
    EXPECT_EQ(raw->parentWidget(), first.get());
    EXPECT_EQ(adoptions, 1);
    first->adoptIfVisible(); // already there: nothing, not even onAdopt
    EXPECT_EQ(adoptions, 1);

    auto second = makeContainer();
    second->show();
    EXPECT_EQ(raw->parentWidget(), second.get());
    // The container that loses the view must also forget it, or it would go on treating as its own
    // a widget now placed elsewhere.
    EXPECT_EQ(first->hostedView(), nullptr);
    first->adoptIfVisible(); // updated while shown: takes it back
    EXPECT_EQ(raw->parentWidget(), first.get());
    // One adoption by the first container, one by the second, one for the return: three.
    EXPECT_EQ(adoptions, 3);

    // Resizing resizes the view in the same step.
    first->resize(640, 480);
    EXPECT_EQ(raw->size(), QSize(640, 480));

    // The container goes; the view stays with its owner.
    QPointer<QWidget> alive(raw);
    // A QWidget deletes its children when destroyed, so the container has to release the view
    // before that. The QPointer would turn null if it did not.
    first.reset();
    EXPECT_TRUE(alive);
    EXPECT_EQ(raw->parentWidget(), nullptr);
}

TEST(HostedViewContainerTest, FocusAfterAdoptionOnlyWhenAsked)
{
    ManualClock clock;
    TerminalController controller(bash(QStringLiteral("read x")), TerminalAppearance{}, nullptr, &clock);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QPushButton(QStringLiteral("ailleurs"), &window);
    layout->addWidget(other);
    auto* quiet = new TerminalPane(&controller, false);
    layout->addWidget(quiet);
    window.resize(600, 400);
    window.show();
    window.activateWindow();
    // Keyboard focus exists only in the active window, so without this neither focus check would
    // mean anything.
    QApplication::setActiveWindow(&window);
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(controller.view()->parentWidget(), quiet->container());
    EXPECT_FALSE(controller.view()->hasFocus());

    // Both panes share the controller, hence its single view: showing this one takes it from the
    // quiet pane.
    auto* focusing = new TerminalPane(&controller, true);
    layout->addWidget(focusing);
    focusing->show();
    ASSERT_TRUE(waitUntil([&] { return controller.view()->hasFocus(); }));
    EXPECT_EQ(controller.view()->parentWidget(), focusing->container());
    // The view now sits in the second pane, so these two deletions cover a pane without the view
    // and one holding it. The controller must keep its view through both.
    delete quiet;
    delete focusing;
    EXPECT_NE(controller.view(), nullptr);
}

namespace {

// Set to 1 for the child process by the first test and looked for by the second, which skips
// itself when it is unset or empty.
constexpr const char* withoutVTermVariable = "KOL_TEST_WITHOUT_VTERM";

} // namespace

// A terminal tab opened where libvterm cannot be loaded (here a file of that name that is no
// library, found first by the loader) runs nothing and says why on its banner, in French. This
// program does not link libvterm, so the library is opened only by the terminal, in a process of
// its own started with that folder first in its search path.
TEST(TerminalWithoutVTerm, TheTabSaysWhyItCannotStart)
{
    test::UnusableModules modules(QStringLiteral("libvterm.so.0"));
    ASSERT_TRUE(modules.ready());
    std::vector<std::string> environment;
    // Any inherited search path is dropped before the new one is added, so the child gets a single
    // entry for that variable instead of two competing ones.
    for (const std::string& entry : currentEnvironment())
        if (entry.rfind("LD_LIBRARY_PATH=", 0) != 0)
            environment.push_back(entry);
    environment.push_back("LD_LIBRARY_PATH=" + QFileInfo(modules.broken).absolutePath().toStdString());
    environment.push_back(std::string(withoutVTermVariable) + "=1");
    ProcessRequest request;
    request.program = QCoreApplication::applicationFilePath().toStdString();
    // The name with "Child" does not match the test that launches it, so the child process cannot
    // start further copies of itself.
    request.arguments = {"--gtest_filter=TerminalWithoutVTermChild.*"};
    request.environment = environment;
    request.mergeStderr = true;
    request.timeoutMs = 60000;
    const ProcessResult r = runProcess(request);
    EXPECT_TRUE(r.succeeded()) << r.out;
    // A skipped test also ends with exit code 0, so success alone proves little. The count of 1
    // passed shows that the child's checks really ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

TEST(TerminalWithoutVTermChild, Run)
{
    if (qEnvironmentVariableIsEmpty(withoutVTermVariable))
        GTEST_SKIP() << "run by TerminalWithoutVTerm only";
    ManualClock clock;
    TerminalController controller(bash(QStringLiteral("read x")), TerminalAppearance{}, nullptr, &clock);
    TerminalPane pane(&controller, true);
    pane.resize(900, 420);
    pane.show();
    controller.start();
    ASSERT_TRUE(waitUntil([&] {
        return controller.banner().state() && controller.banner().state()->kind == BannerKind::ended;
    }));
    EXPECT_FALSE(controller.state().running);
    // Copied, so the label can still be compared with this text after the wait below has let
    // events run.
    const BannerState state = *controller.banner().state();
    EXPECT_EQ(state.kind, BannerKind::ended);
    EXPECT_EQ(state.tone, BannerTone::error);
    EXPECT_TRUE(state.detail.startsWith(QStringLiteral("Le terminal ne peut pas fonctionner"))) << state.detail.toStdString();
    EXPECT_TRUE(state.detail.contains(QStringLiteral("libvterm.so.0"))) << state.detail.toStdString();
    ASSERT_TRUE(waitUntil([&] { return pane.bannerBar()->isVisible(); }));
    auto* detail = pane.findChild<QLabel*>(QStringLiteral("bannerDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), state.detail);
}
