// The main window around the state: areas, sidebar switch, banner, status bar, agent indicator,
// alerts one at a time, the unsaved-files question.
#include "platform/AppInfo.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "platform/Process.h"
#include "support/Screenshot.h"
#include "ui/home/HomeView.h"
#include "launch/SessionLauncher.h"
#include "ui/credentials/CredentialEditor.h"
#include "ui/credentials/CredentialsView.h"
#include "ui/credentials/GenerateKeySheet.h"
#include "ui/credentials/KeyManagerView.h"
#include "ui/brand/AlertBox.h"
#include "ui/main/AppHosts.h"
#include "ui/main/DialogPrompts.h"
#include "ui/main/AppMenus.h"
#include "ui/tabs/AppTabHost.h"
#include "ui/tunnels/TunnelEditor.h"
#include "ui/tunnels/TunnelsView.h"
#include "ui/main/MainWindow.h"
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/tabs/MosaicView.h"
#include "ui/main/Sidebar.h"
#include <QMenu>
#include "credentials/SSHKeyStore.h"
#include "ui/sessioneditor/SessionEditorDialog.h"
#include "ui/main/StatusBar.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <map>
#include <QTimer>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>
#include <csignal>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

namespace {


// Stands in for a tab's file browser without any connection: it reports itself ready at "/" with
// an empty listing, and closing it changes nothing. Because it stays ready for good, a test can
// tell the effect of the terminal's end from that of the files.
class FakeBrowser : public TabFileBrowser {
public:
    bool isReady() const override { return true; }
    QString path() const override { return "/"; }
    QList<SFTPEntry> entries() const override { return {}; }
    void close() override {}
};

} // namespace

TEST(MainWindow, AreasAndFirstAppearance)
{
    QTemporaryDir dir;
    // The declaration order matters here and in the tests below: the window holds on to the state
    // and the state works in the folder, and C++ destroys them in reverse, so window first, then
    // state, then folder.
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    // Checked without a further wait, so the restore has to be complete by the time the window
    // counts as visible.
    EXPECT_TRUE(state.tabsStateReady()); // the restore step ran on first appearance
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kolvenmark — %1 bêta").arg(AppInfo::version()));
    EXPECT_GE(window.minimumWidth(), 960);
    auto* split = window.findChild<QSplitter*>("mainSplit");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(window.sidebar()->minimumWidth(), 230);
    EXPECT_EQ(window.sidebar()->maximumWidth(), 420);
    EXPECT_EQ(window.tabColumn()->minimumWidth(), 420);
    EXPECT_NE(window.findChild<HomeView*>(), nullptr);
    EXPECT_EQ(window.findChild<QLabel*>("tabCount")->text(), "0 onglet");
    EXPECT_FALSE(test::saveScreenshot(&window, "main-window-home").isEmpty());

    // No event loop runs between the setter and the check, so the sidebar has to follow the state
    // within the call. isVisible() also depends on the parents, which is why the window had to be
    // shown first.
    state.setSidebarVisible(false);
    EXPECT_FALSE(window.sidebar()->isVisible());
    state.setSidebarVisible(true);
    EXPECT_TRUE(window.sidebar()->isVisible());
}

TEST(MainWindow, TerminalTabBannerAndCount)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    state.openLocalTerminal();
    state.openLocalTerminal();
    // Read straight after the two calls: the label is updated while a tab opens, not on a later
    // event.
    EXPECT_EQ(window.findChild<QLabel*>("tabCount")->text(), "2 onglets");
    ASSERT_NE(window.findChild<QWidget*>("terminalPane"), nullptr);
    auto* banner = window.findChild<QWidget*>("multiExecBanner");
    EXPECT_FALSE(banner->isVisible());
    state.setMultiExec(true);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(window.findChild<QWidget*>("multiExecIndicator")->isVisible());
    EXPECT_FALSE(window.findChild<QLabel*>("multiExecSymbol")->pixmap().isNull());
    // The figure in brackets is the number of terminals that receive the typing. Both shells run
    // here, so it starts at 2, then goes to 1 and 0 below as they exit, although both tabs remain
    // open.
    EXPECT_TRUE(window.findChild<QLabel*>("multiExecText")->text().contains("(2)"));
    // The shell starts in its own time. Text on the cursor's row means it has written something,
    // so the screenshot does not show an empty pane.
    ASSERT_TRUE(waitUntil([&] {
        const TerminalEmulator& e = state.tabs().last()->terminal()->view()->emulator();
        return !e.lineText(e.cursorRow()).isEmpty();
    }));
    EXPECT_FALSE(test::saveScreenshot(&window, "main-window-terminal-multiexec").isEmpty());
    // Ended terminals receive nothing: the count follows them.
    state.tabs().first()->terminal()->view()->writeToProcess("exit\r");
    // The shell's end reaches the window through the event loop, hence a wait instead of a direct
    // check. The label is looked up again on each pass, and its last text is printed if the wait
    // runs out.
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QLabel*>("multiExecText")->text().contains("(1)"); }))
        << window.findChild<QLabel*>("multiExecText")->text().toStdString();
    state.tabs().last()->terminal()->view()->writeToProcess("exit\r");
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QLabel*>("multiExecText")->text().contains("(0)"); }))
        << window.findChild<QLabel*>("multiExecText")->text().toStdString();
    // The button is found as a plain QObject and clicked by method name, so the test does not
    // depend on its widget class. It needs an invokable "click" without arguments.
    QMetaObject::invokeMethod(window.findChild<QObject*>("multiExecOff"), "click");
    EXPECT_FALSE(state.multiExec());
}

TEST(MainWindow, SidebarSwitchFollowsTheSelectedTabsFiles)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    auto* sidebarSwitch = window.findChild<QWidget*>("sidebarSwitch");
    state.openLocalTerminal();
    OpenTab* tab = state.tabs().first();
    EXPECT_FALSE(sidebarSwitch->isVisible());
    // Storing the browser in the tab notifies nobody. The changed() signal on the next line is
    // what makes the window look at the tab again and show the switch.
    tab->sftp = std::make_unique<FakeBrowser>();
    Q_EMIT tab->changed();
    EXPECT_TRUE(sidebarSwitch->isVisible());
    state.setSidebarMode(SidebarMode::sftp);
    // effectiveMode() works out what the sidebar really shows from the chosen mode and the
    // selected tab. The choice of sftp takes effect only because this tab has files to show.
    EXPECT_EQ(Sidebar::effectiveMode(state), SidebarMode::sftp);
    state.setSelectedTabID(std::nullopt);
    EXPECT_EQ(Sidebar::effectiveMode(state), SidebarMode::sessions); // the mode itself stays
    EXPECT_EQ(state.sidebarMode(), SidebarMode::sftp);
    EXPECT_FALSE(sidebarSwitch->isVisible());
    state.setSelectedTabID(tab->id);
    // The tab is selected again and its fake browser still says it is ready, so the fallback to
    // the sessions checked below can only come from the terminal having ended.
    tab->terminal()->terminate();
    ASSERT_TRUE(waitUntil([&] { return !tab->terminal()->state().running; }));
    EXPECT_EQ(Sidebar::effectiveMode(state), SidebarMode::sessions);
    EXPECT_FALSE(sidebarSwitch->isVisible());
}

TEST(MainWindow, AlertsComeOneAtATime)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    state.showAlert(AlertKind::sessionOpenFailed, "Premier", "un");
    ASSERT_TRUE(waitUntil([&] { return window.findChild<QMessageBox*>("stateAlert") != nullptr; }));
    auto* box = window.findChild<QMessageBox*>("stateAlert");
    EXPECT_EQ(box->text(), "Premier");
    test::saveScreenshot(box, "main-window-alert");
    // Asked for while the first box is still open. Processing the pending events gives the window
    // the chance to open a second box, and the count of 1 shows that it holds the request back.
    state.showAlert(AlertKind::sessionOpenFailed, "Second", "deux");
    QApplication::processEvents();
    EXPECT_EQ(window.findChildren<QMessageBox*>("stateAlert").size(), 1);
    box->accept();
    // The accepted box may remain a child of the window for a while, so finding one by object name
    // is not enough. The search wants a box that is both visible and titled "Second".
    ASSERT_TRUE(waitUntil([&] {
        for (QMessageBox* b : window.findChildren<QMessageBox*>("stateAlert"))
            if (b->isVisible() && b->text() == "Second")
                return true;
        return false;
    }));
}

TEST(MainWindow, EveryAlertKindCarriesItsIcon)
{
    // Reports and hints are information; every failure or refusal is a warning, whether the
    // state's alert shows it or the import and export flows' prompts do.
    const std::map<AlertKind, QMessageBox::Icon> expected = {
        {AlertKind::shortcuts, QMessageBox::Information},      {AlertKind::exportDone, QMessageBox::Information},
        {AlertKind::importDone, QMessageBox::Information},     {AlertKind::nothingToExport, QMessageBox::Information},
        {AlertKind::mosaicNeedsTerminals, QMessageBox::Information},
        {AlertKind::notYetAvailable, QMessageBox::Information}, {AlertKind::exportFailed, QMessageBox::Warning},
        {AlertKind::importFailed, QMessageBox::Warning},       {AlertKind::sessionOpenFailed, QMessageBox::Warning},
        {AlertKind::x11Missing, QMessageBox::Warning},         {AlertKind::outputNotSaved, QMessageBox::Warning},
        {AlertKind::changesNotSent, QMessageBox::Warning},     {AlertKind::commandRefused, QMessageBox::Warning},
        {AlertKind::filesNotSaved, QMessageBox::Warning},
    };
    // Map keys are unique, so a kind listed twice would lower the count. A kind added to the
    // enumeration's list but not to this table stops the test here, before expected.at() could
    // throw for it.
    ASSERT_EQ(expected.size(), std::size(AlertKinds::all));

    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    DialogPrompts prompts(&window);
    for (const AlertKind kind : AlertKinds::all) {
        // The kind's number makes the title different in each round, for instance "Alerte 3" for
        // the value 3. The search below relies on it to tell this round's box from the one just
        // closed.
        const QString title = QStringLiteral("Alerte %1").arg(int(kind));
        SCOPED_TRACE(title.toStdString());
        state.showAlert(kind, title, QStringLiteral("Texte."));
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // Cleared on each pass, so a box seen earlier and since deleted is not kept.
            box = nullptr;
            for (QMessageBox* b : window.findChildren<QMessageBox*>("stateAlert"))
                if (b->isVisible() && b->text() == title)
                    box = b;
            return box != nullptr;
        }));
        EXPECT_EQ(box->icon(), expected.at(kind));
        box->accept();
        // The state must have dropped this alert before the next one is asked for, otherwise the
        // new one would have to wait behind it.
        ASSERT_TRUE(waitUntil([&] { return !state.alert(); }));

        // Empty until the hook below has run. If the prompt never calls it, the comparison with
        // the expected icon fails, where a plain variable could hold a matching value by chance.
        std::optional<QMessageBox::Icon> shown;
        // The second route: the prompts hand over their dialog just before showing it. The ASSERT
        // inside leaves only this lambda, not the test, and the empty `shown` then makes the
        // comparison after the call fail as well.
        prompts.aboutToShow = [&](QWidget* dialog) {
            auto* alert = qobject_cast<QMessageBox*>(dialog);
            ASSERT_NE(alert, nullptr);
            shown = alert->icon();
            // Accepting at once would come before the box is shown. The zero timer is queued and
            // fires once an event loop runs, so the box closes without a click. With the box as
            // context, the timer is dropped if the box goes first.
            QTimer::singleShot(0, alert, &QMessageBox::accept);
        };
        prompts.alert(kind, title, QStringLiteral("Texte."));
        EXPECT_EQ(shown, expected.at(kind));
    }

    // The two looks, as the running window draws them.
    for (const auto& [kind, name] : {std::pair{AlertKind::shortcuts, "main-window-shortcuts-help"},
                                     std::pair{AlertKind::importFailed, "main-window-alert-warning"}}) {
        // The shortcuts help goes through the menu's own function, so the picture has its real
        // text. That title is not known here, which is why the search below takes whichever alert
        // is visible.
        if (kind == AlertKind::shortcuts)
            AppMenus::showShortcutsHelp(state);
        else
            state.showAlert(kind, QStringLiteral("Import impossible"), QStringLiteral("Ce fichier n'est pas une archive Kolvenmark."));
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            for (QMessageBox* b : window.findChildren<QMessageBox*>("stateAlert"))
                if (b->isVisible())
                    box = b;
            return box != nullptr;
        }));
        EXPECT_EQ(box->icon(), expected.at(kind));
        test::saveScreenshot(box, QString::fromLatin1(name));
        box->accept();
        ASSERT_TRUE(waitUntil([&] { return !state.alert(); }));
    }
}

TEST(MainWindow, UnsavedQuestionTexts)
{
    // unsavedQuestion() is static and builds only the texts, so neither a state nor a window is
    // needed. A single file gets the singular sentence without a number.
    Question one = MainWindow::unsavedQuestion({"notes.txt"});
    EXPECT_EQ(one.message, QString::fromUtf8("Un fichier n'est pas enregistré"));
    EXPECT_EQ(one.informative, QString::fromUtf8("• notes.txt"));
    EXPECT_EQ(one.buttons, (QStringList{"Enregistrer et quitter", "Quitter sans enregistrer", "Annuler"}));
    Question three = MainWindow::unsavedQuestion({"a", "b", "c"});
    // From two names on, the number enters the sentence: "a", "b", "c" give "3 fichiers", and the
    // names follow as one bullet per line with no line break after the last. The first button
    // changes to "Tout enregistrer" too.
    EXPECT_EQ(three.message, QString::fromUtf8("3 fichiers ne sont pas enregistrés"));
    EXPECT_EQ(three.informative, QString::fromUtf8("• a\n• b\n• c"));
    EXPECT_EQ(three.buttons.first(), "Tout enregistrer et quitter");
}

TEST(StatusBar, TabCountTable)
{
    // French keeps the singular for zero, so the plural "s" starts at 2.
    EXPECT_EQ(StatusBar::tabCount(0), "0 onglet");
    EXPECT_EQ(StatusBar::tabCount(1), "1 onglet");
    EXPECT_EQ(StatusBar::tabCount(2), "2 onglets");
}

// A real agent on a socket of our own, chosen as the custom agent in the settings.
TEST(StatusBarE2E, AgentIndicatorCountsKeysThenSaysUnreachable)
{
    QTemporaryDir dir;
    const QString socket = dir.path() + "/agent.sock";
    const QString key = dir.path() + "/id_ed25519";
    ProcessRequest keygen;
    keygen.program = "/usr/bin/ssh-keygen";
    keygen.arguments = {"-q", "-t", "ed25519", "-N", "", "-f", key.toStdString()};
    ASSERT_EQ(runProcess(keygen).exitCode, 0);
    ProcessRequest agent;
    agent.program = "/usr/bin/ssh-agent";
    // With -a the agent listens on the given path. It then goes to the background and prints its
    // variables, so runProcess() returns with code 0 while the agent lives on. Its process number
    // has to be read from that output.
    agent.arguments = {"-a", socket.toStdString()};
    const ProcessResult started = runProcess(agent);
    ASSERT_EQ(started.exitCode, 0) << started.err;
    // "SSH_AGENT_PID=1234; export SSH_AGENT_PID;"
    const QString out = QString::fromStdString(started.out);
    // The searched text is 14 characters long, so at + 14 is where the number begins. From "1234;
    // export SSH_AGENT_PID;" the section before the first semicolon is "1234", which becomes 1234.
    const int at = out.indexOf("SSH_AGENT_PID=");
    ASSERT_GE(at, 0);
    const int pid = out.mid(at + 14).section(';', 0, 0).toInt();
    // toInt() gives 0 for text that is not a number. That must not reach kill() below, where 0 or
    // a negative value addresses a whole group of processes.
    ASSERT_GT(pid, 0);
    ProcessRequest add;
    add.program = "/usr/bin/ssh-add";
    add.arguments = {key.toStdString()};
    // The request's environment starts as a copy of the current one, and the socket of the agent
    // just started is added, so ssh-add loads the key into this agent.
    add.environment = currentEnvironment();
    add.environment->push_back("SSH_AUTH_SOCK=" + socket.toStdString());
    ASSERT_EQ(runProcess(add).exitCode, 0);

    AppState state(setupIn(dir));
    // Both settings are made before the window exists, so the indicator's first query already goes
    // to this agent.
    state.settings().setAgentSocket(AgentSocketChoice::custom);
    state.settings().setCustomAgentSocketPath(socket);
    MainWindow window(state);
    window.show();
    auto* indicator = window.findChild<QToolButton*>("agentIndicator");
    ASSERT_TRUE(waitUntil([&] { return indicator->text() == QString::fromUtf8("Agent SSH (personnalisé) : 1 clé"); }))
        << indicator->text().toStdString();
    EXPECT_FALSE(test::saveScreenshot(&window, "main-window-agent-keys").isEmpty());

    ::kill(pid, SIGTERM);
    // Signal 0 sends nothing and only asks whether the process exists, so a result other than 0
    // means the agent is gone. Clicking earlier could still find it answering.
    ASSERT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }));
    // The click makes the indicator ask again, so the test need not wait for a refresh of its own.
    indicator->click();
    ASSERT_TRUE(waitUntil([&] { return indicator->text() == QString::fromUtf8("Agent SSH (personnalisé) : injoignable"); }))
        << indicator->text().toStdString();
    EXPECT_TRUE(indicator->toolTip().startsWith("Agent SSH injoignable : "));
    EXPECT_FALSE(test::saveScreenshot(window.findChild<QWidget*>("statusBar"), "status-bar-unreachable").isEmpty());
}

TEST(MainWindow, MosaicAndDetachedWindows)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    state.openLocalTerminal();
    state.openLocalTerminal();
    state.openLocalTerminal();
    OpenTab* first = state.tabs()[0];
    OpenTab* second = state.tabs()[1];
    state.setSelectedTabID(first->id);
    state.toggleSplit();
    auto* mosaic = window.findChild<MosaicView*>();
    ASSERT_NE(mosaic, nullptr);
    // Three terminals do not fill a square grid: they are split into a group of two and a group of
    // one.
    EXPECT_EQ(mosaic->shape(), (QList<int>{2, 1}));
    // The condition stays false on purpose, so this is a plain pause of 300 ms. Its result is
    // ignored because running out of time is the expected end.
    waitUntil([] { return false; }, 300); // laid out and painted
    EXPECT_FALSE(test::saveScreenshot(&window, "main-window-mosaic").isEmpty());
    // The rows layout gives two rows of one tab, while the columns layout below gives a single row
    // holding both. The function is static and reads only the Mosaic passed to it.
    EXPECT_EQ(MainWindow::mosaicRows(Mosaic{MosaicLayout::rows, {first->id, second->id}}),
              (QList<QList<QUuid>>{{first->id}, {second->id}}));
    EXPECT_EQ(MainWindow::mosaicRows(Mosaic{MosaicLayout::columns, {first->id, second->id}}),
              (QList<QList<QUuid>>{{first->id, second->id}}));

    // A detached tab gets its window; closing the tab takes the window along and keeps the selection.
    window.tabHost()->detach(second->id);
    ASSERT_TRUE(second->isDetached());
    // A QPointer turns null when its window is deleted. The wait after the close can therefore
    // accept either end, deleted or just hidden, without touching a dead object.
    QPointer<DetachedTabWindow> detached = window.tabHost()->windows().window(second->id);
    ASSERT_NE(detached.data(), nullptr);
    // Selected explicitly, because the last check is about closing a tab other than the selected
    // one: the selection must stay on the first.
    state.setSelectedTabID(first->id);
    state.close(second->id, true);
    ASSERT_TRUE(waitUntil([&] { return detached.isNull() || !detached->isVisible(); }));
    EXPECT_EQ(state.selectedTabID(), first->id);
    EXPECT_EQ(state.tabs().size(), 2);
}

TEST(MainWindow, SheetsOfTheStateOpenOneAtATime)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    state.settings().setAgentSocket(AgentSocketChoice::custom);
    // No agent listens on this path in this test. Only the ssh option built from the setting is
    // compared.
    state.settings().setCustomAgentSocketPath(dir.path() + "/agent.sock");
    MainWindow window(state);
    window.show();
    // The tunnels' ssh uses the chosen agent.
    EXPECT_EQ(SessionLauncher::agentOptions(LaunchSettings::from(state.settings())),
              (QStringList{"-o", "IdentityAgent=" + dir.path() + "/agent.sock"}));
    // Both sheets are asked for before the event loop runs again. The tunnels come first and open;
    // the credentials stay marked as wanted in the state until the tunnels sheet is closed.
    state.setShown(AppState::Sheet::tunnels, true);
    state.setShown(AppState::Sheet::credentials, true);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<TunnelsView*>() && window.findChild<TunnelsView*>()->isVisible(); }));
    EXPECT_EQ(window.findChild<CredentialsView*>(), nullptr); // waits its turn
    test::saveScreenshot(window.findChild<TunnelsView*>(), "main-window-tunnels-sheet");
    // Closing goes through the dialog itself, not the state. The check after the next wait shows
    // that the window reports it back by clearing the tunnels flag.
    window.findChild<TunnelsView*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return window.findChild<CredentialsView*>() != nullptr; }));
    EXPECT_FALSE(state.isShown(AppState::Sheet::tunnels));
    window.findChild<CredentialsView*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::credentials); }));
    EXPECT_FALSE(state.isAnySheetOpen());

    // The key manager opens over the window too.
    state.setShown(AppState::Sheet::keys, true);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<KeyManagerView*>() && window.findChild<KeyManagerView*>()->isVisible(); }));
    test::saveScreenshot(window.findChild<KeyManagerView*>(), "main-window-keys-sheet");
    window.findChild<KeyManagerView*>()->reject();
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::keys); }));
}

TEST(MainWindow, OffersTheSessionsBackupAtStartAndRestoresIt)
{
    // The backup is a real file of the store, made by saving twice in another folder.
    QTemporaryDir source;
    {
        // The inner block ends this store before its file is copied. The second upsert writes a
        // file with both sessions, and that good sessions.json serves as the backup in the folders
        // made below.
        SessionStore earlier(source.path());
        Session web;
        web.name = "web";
        web.host = "127.0.0.1";
        earlier.upsert(web);
        Session base = web;
        // The copy carries the id of "web". With the same id, the second upsert would concern that
        // same session, and the offer could not count 2.
        base.id = QUuid::createUuid();
        base.name = "base";
        earlier.upsert(base);
    }
    const QString backup = source.path() + "/sessions.json";
    // One starting situation per entry. `mainFile` is what sessions.json contains, and nullopt
    // means that the file does not exist at all, which is different from an empty one.
    struct Case {
        const char* name;
        std::optional<QByteArray> mainFile;
    };
    const Case cases[] = {{"unreadable sessions.json", QByteArray("{ pas du JSON")}, {"no sessions.json", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The files are put in place before the state is built, so its store finds them from the
        // start.
        ASSERT_TRUE(QFile::copy(backup, dir.path() + "/sessions.json.bak"));
        if (c.mainFile) {
            // This QFile lives only in the if block. Leaving the block closes it and flushes its
            // content to disk before the store reads the folder.
            QFile f(dir.path() + "/sessions.json");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.mainFile);
        }
        AppState state(setupIn(dir));
        ASSERT_TRUE(state.store().restorableBackup());
        MainWindow window(state);
        window.show();
        QMessageBox* offer = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            offer = window.findChild<QMessageBox*>("backupQuestion");
            return offer && offer->isVisible();
        }));
        EXPECT_TRUE(offer->informativeText().contains(" 2 session(s), du ")) << offer->informativeText().toStdString();
        // Nothing is restored before the answer: the store stays empty while the question is open,
        // and it holds the two sessions only after the click below.
        EXPECT_TRUE(state.store().sessions().isEmpty());
        // Both cases would save under the same name, so only the one with an unreadable file takes
        // the picture.
        if (c.mainFile)
            EXPECT_FALSE(test::saveScreenshot(offer, "main-window-backup-offer").isEmpty());
        // Nothing has set the files aside while the question waits.
        EXPECT_TRUE(QFile::exists(dir.path() + "/sessions.json.bak"));
        offer->findChild<QPushButton*>("backupRestore")->click();
        ASSERT_TRUE(waitUntil([&] { return state.store().sessions().size() == 2; }));
        EXPECT_FALSE(state.store().restorableBackup());
        // The answered box may be hidden first and deleted later, so either state counts as
        // closed.
        EXPECT_TRUE(waitUntil([&] {
            auto* question = window.findChild<QMessageBox*>("backupQuestion");
            return !question || !question->isVisible();
        }));
    }
}

// A short explanation makes a narrow box, and a narrow window has its title cut by the desktop's
// title bar: alerts are wide enough for their title there, and the title inside wraps, never cut.
TEST(MainWindow, AlertsAreWideEnoughForTheirTitle)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    // Qt's font for its own title bars serves as the measure for the desktop's, in bold so that
    // the estimate is on the wide side. A title measuring 300 pixels then asks for a box of at
    // least 420.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QStringList titles = {"Enregistrement impossible", "Impossible d'ouvrir la session « sauvegarde du bureau »"};
    for (const QString& title : titles) {
        SCOPED_TRACE(title.toStdString());
        // The text is kept to one short word so that it cannot widen the box; the width has to
        // come from the title or from the minimum.
        state.showAlert(AlertKind::sessionOpenFailed, title, "Non.");
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            box = nullptr;
            for (QMessageBox* b : window.findChildren<QMessageBox*>("stateAlert"))
                if (b->isVisible() && b->text() == title)
                    box = b;
            return box != nullptr;
        }));
        EXPECT_GE(box->width(), AlertBox::minimumWidth);
        // The title bar keeps room for its buttons beside the whole title.
        EXPECT_GE(box->width(), QFontMetrics(titleFont).horizontalAdvance(title) + 120);
        // This is the name QMessageBox itself gives to the label of its main text. The label
        // passes if it wraps or if it is at least as wide as its text needs.
        auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->wordWrap() || label->width() >= label->sizeHint().width());
        test::saveScreenshot(box, "main-window-alert-short-text");
        box->accept();
        ASSERT_TRUE(waitUntil([&] { return !state.alert(); }));
    }
}

// The key manager and the session editor's "Mes clés" read one list, the state's.
TEST(MainWindow, SessionEditorListsTheKeysOfTheKeyFolder)
{
    QTemporaryDir dir;
    // This is the home folder of the running process, not the temporary one. The count of 2 keys
    // and the use of the menu's first entry below need a key folder with no other keys in it.
    const QString folder = QDir::homePath() + "/.ssh";
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto made = SSHKeyStore::run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-f", folder + "/id_mes_cles",
                                                               "-C", "test", "-N", ""});
    ASSERT_EQ(made.status, 0) << made.output.toStdString();
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();

    Session session;
    session.name = "web";
    session.host = "127.0.0.1";
    state.setEditor(EditorRequest{QUuid::createUuid(), session, true, std::nullopt, {}});
    // The editor is opened twice in this test and a closed dialog may still be a child of the
    // window, so only a visible one is returned.
    const auto shownEditor = [&]() -> SessionEditorDialog* {
        for (SessionEditorDialog* dialog : window.findChildren<SessionEditorDialog*>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    };
    SessionEditorDialog* editor = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (editor = shownEditor()) != nullptr; }));
    QMenu* menu = editor->findChild<QToolButton*>("myKeys")->menu();
    // The menu fills itself when it is about to show. Emitting that signal rebuilds its entries
    // without opening it, so each call reads the current list of keys.
    const auto entries = [&] {
        Q_EMIT menu->aboutToShow();
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        return texts;
    };
    QStringList shown = entries(); // an empty list asks for a scan
    // The scan runs in the background, so the entries read just before may lack the key. They are
    // read again once the state's list is no longer empty.
    ASSERT_TRUE(waitUntil([&] { return !state.sshKeys().keys().isEmpty(); }, 30000));
    shown = entries();
    EXPECT_TRUE(shown.contains("id_mes_cles - ED25519")) << shown.join(" | ").toStdString();
    EXPECT_FALSE(shown.contains("Aucune clé dans ~/.ssh"));
    menu->actions().first()->trigger();
    // The path is stored with "~" and not with the expanded home folder.
    EXPECT_EQ(editor->editing().session.ssh.privateKeyPath, "~/.ssh/id_mes_cles");
    test::saveScreenshot(editor, "main-window-session-editor-keys");
    editor->reject();
    ASSERT_TRUE(waitUntil([&] { return !state.editor(); }));

    // The key manager shows the same list: a key generated there appears in the editor's menu.
    state.setShown(AppState::Sheet::keys, true);
    KeyManagerView* keys = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (keys = window.findChild<KeyManagerView*>()) && keys->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] { return !keys->findChildren<QWidget*>("keyRow").isEmpty(); }));
    // This key is made outside the application, so the list learns of it only through the refresh
    // clicked next.
    ASSERT_EQ(SSHKeyStore::run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-f", folder + "/id_second", "-C", "test",
                                                       "-N", ""}).status, 0);
    QMetaObject::invokeMethod(keys->findChild<QObject*>("refreshKeys"), "click");
    ASSERT_TRUE(waitUntil([&] { return state.sshKeys().keys().size() == 2; }, 30000));
    keys->reject();
    ASSERT_TRUE(waitUntil([&] { return !state.isShown(AppState::Sheet::keys); }));
    state.setEditor(EditorRequest{QUuid::createUuid(), session, true, std::nullopt, {}});
    ASSERT_TRUE(waitUntil([&] { return (editor = shownEditor()) != nullptr; }));
    // The lambda `entries` captured `menu` by reference, so this assignment points it at the new
    // editor's menu. No scan is awaited this time, since the state's list already holds both keys.
    menu = editor->findChild<QToolButton*>("myKeys")->menu();
    shown = entries();
    EXPECT_TRUE(shown.contains("id_second - ED25519")) << shown.join(" | ").toStdString();
    editor->reject();
}
