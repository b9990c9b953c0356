// The command palette in the main window: opened by its shortcut and its launchers, searched with
// the keyboard, and its entries reaching the application state's own operations.
#include "support/StateSetup.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "app/AppState.h"
#include "app/SettingsRouter.h"
#include "credentials/SecretStorage.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"
#include "ui/main/AppMenus.h"
#include "ui/main/AppPaletteHost.h"
#include "ui/main/MainWindow.h"
#include "ui/palette/PaletteCatalogBuilder.h"
#include "ui/palette/PaletteCommandRunner.h"
#include "ui/palette/PaletteViews.h"
#include "ui/ribbon/AppRibbonHost.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

namespace {

// A saved session that opens a local shell: a real terminal tab without any server.
Session localSession(const QString& name)
{
    Session s;
    s.name = name;
    s.type = SessionType::shell;
    // A local shell connects to no host, so it carries no port.
    s.port = 0;
    return s;
}

// Gives null both when no palette exists and when one exists but is hidden, so callers can poll
// it. The view is looked up afresh on each call and should not be kept across a close.
CommandPaletteView* shownPalette(MainWindow& window)
{
    // qobject_cast passes a null pointer through as null, so a closed palette needs no check of
    // its own before the visibility test.
    auto* view = qobject_cast<CommandPaletteView*>(window.commandPalette());
    return view && view->isVisible() ? view : nullptr;
}

// Where the keyboard is, for a failure's message: the widget's class and names up to its window.
std::string focusPath()
{
    // Runs from the focused widget outwards to its window, so the first entry is the one that has
    // the keyboard.
    QStringList path;
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        path << QString::fromLatin1(w->metaObject()->className()) + "(" + w->objectName() + ")";
    return path.isEmpty() ? std::string("nothing") : path.join(" < ").toStdString();
}

// Keys go where the user's would: to whatever has the keyboard.
void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // The target is read at the moment of the press, so a caller that has just moved the focus
    // must wait for it to settle first. With no focused widget the assertion leaves only this
    // helper: the failure is recorded and the calling test goes on.
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, Qt::Key(key), mods);
    // Handles what the key press posted, so that the caller's next check sees its effects.
    QApplication::processEvents();
}

// Waits for the search field to hold the keyboard before typing. Without that wait the first
// letters could go to the widget that had the focus before, for instance a terminal, and the
// search would be incomplete.
void typeInPalette(MainWindow& window, const QString& text)
{
    ASSERT_TRUE(waitUntil([&] {
        CommandPaletteView* view = shownPalette(window);
        return view && QApplication::focusWidget() == view->searchField();
    }));
    QTest::keyClicks(QApplication::focusWidget(), text);
    QApplication::processEvents();
}

// The members depend on their order: the state is built on the directory and the window on the
// state. Destruction runs the other way, so the window goes first and the directory is removed
// last, once nothing uses it.
struct OpenWindow {
    QTemporaryDir dir;
    AppState state{setupIn(dir)};
    MainWindow window{state};

    OpenWindow()
    {
        state.store().add({localSession("Atelier"), localSession("Bastion")});
        window.show();
        window.activateWindow();
        // QApplication::focusWidget() is null while no window of the program is active, and every
        // key press of these tests starts from it.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Counts the tabs opened from a session of that name. Tabs without a session are passed over,
    // and the count tells "selected again" (still 1) from "opened once more" (2).
    int tabsOf(const QString& name) const
    {
        int n = 0;
        for (OpenTab* tab : state.tabs())
            n += tab->session && tab->session->name == name;
        return n;
    }
};

// What the import and export flows asked, every panel cancelled.
class ScriptedPrompts : public AppPrompts {
public:
    // Each entry starts with the kind of prompt, as in "open:" or "save:", followed by its title
    // or message. Tests can thus look for either part.
    QStringList asked;
    std::optional<OpenChoice> chooseOpen(const OpenPanel& panel) override
    {
        asked << "open:" + panel.title;
        return std::nullopt;
    }
    std::optional<QString> chooseSave(const SavePanel& panel) override
    {
        asked << "save:" + panel.title;
        return std::nullopt;
    }
    Answer ask(const Question& question) override
    {
        asked << "ask:" + question.message;
        return {};
    }
    void alert(AlertKind, const QString& title, const QString&) override { asked << "alert:" + title; }
    std::optional<QString> text(const QString&, const QString&, const QString&) override { return std::nullopt; }
};

// Looks at the emulator's rows one at a time, so a text that wraps from one row to the next is not
// found. Callers poll it, since a shell's output arrives later.
bool screenShows(TerminalController* terminal, const QString& text)
{
    const TerminalEmulator& e = terminal->view()->emulator();
    for (int row = 0; row < e.rows(); ++row) {
        if (e.lineText(row).contains(text))
            return true;
    }
    return false;
}

} // namespace

TEST(MainWindowPalette, ShortcutSearchAndReturnOpenTheSessionTab)
{
    OpenWindow w;
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(w.state.showPalette());
    ASSERT_NE(shownPalette(w.window), nullptr);
    // Drawn over the whole window content, the panel 600 wide and 90 below the top.
    CommandPaletteView* view = shownPalette(w.window);
    EXPECT_EQ(view->geometry(), w.window.centralWidget()->rect());
    EXPECT_EQ(view->panel()->width(), 600);
    EXPECT_EQ(view->panel()->y(), 90);
    EXPECT_FALSE(test::saveScreenshot(&w.window, "main-window-palette").isEmpty());

    typeInPalette(w.window, "atel");
    // The selection is checked before Return is pressed, so a wrong search result fails here and
    // not as a missing tab further on.
    ASSERT_EQ(view->model().selectedItem()->title, "Atelier");
    press(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return w.tabsOf("Atelier") == 1; }));
    EXPECT_FALSE(w.state.showPalette());
    EXPECT_EQ(w.state.selectedTab()->session->name, "Atelier");
    EXPECT_EQ(w.tabsOf("Bastion"), 0);
    // The state says the palette is closed before its widget is necessarily gone, hence the wait.
    // From here on the earlier view pointer must not be used; the code below asks shownPalette
    // again.
    ASSERT_TRUE(waitUntil([&] { return w.window.commandPalette() == nullptr; }));

    // Over a terminal (where Ctrl+K is the shell's), from the menu command.
    KolvenmarkTerminalView* terminal = w.state.selectedTab()->terminal()->view();
    terminal->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terminal; }));
    // Triggers the action itself, so no key passes through the focused terminal.
    w.window.menus()->action(ShortcutAction::commandPalette)->trigger();
    // Checked without waiting: the action must change the state before trigger() returns. Only the
    // move of the focus is waited for.
    ASSERT_TRUE(w.state.showPalette());
    // Escape puts the palette away and gives the keyboard back to the terminal.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == shownPalette(w.window)->searchField(); }));
    press(Qt::Key_Escape);
    EXPECT_FALSE(w.state.showPalette());
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terminal; })) << "focus: " << focusPath();

    // Return selects the tab that shows the session already; Ctrl+Return opens another one.
    w.state.setSelectedTabID(std::nullopt);
    // With no tab selected the terminal is no longer in front, so plain Ctrl+K is the window's
    // again.
    press(Qt::Key_K, Qt::ControlModifier);
    typeInPalette(w.window, "atel");
    press(Qt::Key_Return);
    // The selection was cleared above, so any selected tab now is the work of Return. The count of
    // 1 that follows shows that it was the existing tab and not a second one.
    ASSERT_TRUE(waitUntil([&] { return w.state.selectedTab() != nullptr; }));
    EXPECT_EQ(w.tabsOf("Atelier"), 1);
    w.window.menus()->action(ShortcutAction::commandPalette)->trigger();
    typeInPalette(w.window, "atel");
    press(Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return w.tabsOf("Atelier") == 2; }));

    // The same shortcut closes the palette it opened.
    w.state.setSelectedTabID(std::nullopt);
    // Lets the focus leave the terminal before the press, which goes to whatever has the keyboard
    // at that instant.
    QApplication::processEvents();
    press(Qt::Key_K, Qt::ControlModifier);
    ASSERT_TRUE(w.state.showPalette());
    // Typing a letter first proves that the search field has the keyboard, so the second Ctrl+K is
    // pressed inside the palette and not on the window behind it.
    typeInPalette(w.window, "x");
    press(Qt::Key_K, Qt::ControlModifier);
    EXPECT_FALSE(w.state.showPalette());
}

// From a terminal, where Ctrl+letter is the program's, the Ctrl+Shift form of the palette's and
// Quit's chords reaches them, and nothing else answers it.
TEST(MainWindowPalette, CtrlShiftChordsFromATerminal)
{
    OpenWindow w;
    w.state.openLocalTerminal();
    ASSERT_TRUE(w.state.selectedTab() && w.state.selectedTab()->terminal());
    KolvenmarkTerminalView* terminal = w.state.selectedTab()->terminal()->view();
    terminal->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terminal; }));

    press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return shownPalette(w.window) != nullptr; }));
    // The chord must have a single meaning: opening the palette may not bring up the keys sheet as
    // well.
    EXPECT_FALSE(w.state.isShown(AppState::Sheet::keys));
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terminal; })) << "focus: " << focusPath();

    // Quitting is watched, not done: the test's own process goes on.
    auto* quit = w.window.findChild<QAction*>("action_quit");
    ASSERT_NE(quit, nullptr);
    // Null receiver and slot remove every connection of this signal. It has to happen before the
    // chord is pressed, and the counter connected next is then all that answers the action.
    QObject::disconnect(quit, &QAction::triggered, nullptr, nullptr);
    int quits = 0;
    QObject::connect(quit, &QAction::triggered, [&quits] { ++quits; });
    press(Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
    // Exactly one: 0 would mean that the terminal kept the chord, 2 that it fired the action
    // twice.
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(w.state.showPalette());
}

TEST(MainWindowPalette, LaunchersOpenAnEmptySearch)
{
    OpenWindow w;
    const QList<PaletteLauncher*> launchers = w.window.findChildren<PaletteLauncher*>();
    ASSERT_EQ(launchers.size(), 2); // the ribbon's and the home page's
    for (PaletteLauncher* launcher : launchers) {
        SCOPED_TRACE(launcher->parentWidget()->objectName().toStdString());
        ASSERT_TRUE(launcher->isVisible());
        EXPECT_EQ(launcher->pillText(), "Ctrl+K");
        // Leaves a text behind on purpose. An empty field after the click then shows that the
        // launcher cleared it, and not that it was empty to begin with.
        w.state.setPaletteInitialText("reste d'une recherche");
        launcher->click();
        ASSERT_NE(shownPalette(w.window), nullptr);
        EXPECT_TRUE(shownPalette(w.window)->searchField()->text().isEmpty());
        EXPECT_TRUE(shownPalette(w.window)->model().text().isEmpty());
        w.state.setShowPalette(false);
        // The next launcher must open a palette of its own; going on too early could find the one
        // that is still closing.
        ASSERT_TRUE(waitUntil([&] { return w.window.commandPalette() == nullptr; }));
    }
    // The pill follows the user's combination.
    ShortcutMap map = w.state.settings().shortcuts();
    // A cleared action has no combination at all, so the pill text becomes empty. The launchers
    // are read right after setShortcuts, without waiting.
    map.cleared.insert(toString(ShortcutAction::commandPalette));
    w.state.settings().setShortcuts(map);
    for (PaletteLauncher* launcher : launchers)
        EXPECT_EQ(launcher->pillText(), "");
}

// Every entry of the catalogue runs the state's own operation; settings entries go to the settings
// router. The update check has no window yet: the user is told so.
TEST(MainWindowPalette, EntriesReachTheApplicationState)
{
    // No main window here: the palette host works on the state and the ribbon host alone, and the
    // entries are run directly instead of through keys.
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    ScriptedPrompts prompts;
    state.setPrompts(&prompts);
    AppRibbonHost ribbon(state);
    AppPaletteHost host(state, &ribbon);
    int updateChecks = 0;
    host.checkUpdates = [&] { ++updateChecks; };
    state.store().add({localSession("Atelier"), localSession("Bastion")});
    Macro macro;
    macro.name = "Mise à jour";
    // The shell has to work out the sum: the typed line holds "$((40+2))" and only its output
    // holds "macro-42". Finding "macro-42" on screen therefore proves that the macro ran, not
    // merely that its text was typed. The final \r is the Return key.
    macro.steps = {MacroStep::makeText("echo macro-$((40+2))\r")};
    state.macros().upsert(macro);
    Tunnel tunnel;
    tunnel.name = "Base";
    tunnel.sshHost = "127.0.0.1";
    tunnel.sshPort = 1; // nothing listens: ssh fails, after having been started
    state.tunnels().upsert(tunnel);

    // Builds the catalogue anew at each call, so it reflects what the rows before have changed.
    // Returns false, running nothing, when the id is not offered at that moment.
    const auto runItem = [&](const QString& id, bool newTab = false) {
        const PaletteCatalog catalog = PaletteCatalogBuilder::catalog(host);
        for (const QList<PaletteItem>* list : {&catalog.sessions, &catalog.actions, &catalog.settings}) {
            for (const PaletteItem& item : *list) {
                if (item.id == id) {
                    PaletteCommandRunner::run(host, item, newTab);
                    return true;
                }
            }
        }
        return false;
    };
    const auto alertTitle = [&] { return state.alert() ? state.alert()->title : QString(); };
    const auto tabNames = [&] {
        QStringList names;
        for (OpenTab* tab : state.tabs())
            names << (tab->session ? tab->session->name : "?");
        return names.join(',');
    };

    // One entry to run: "before" is an optional preparation, and "reached" is polled until it
    // holds or the time is up.
    struct Row {
        const char* id;
        std::function<void()> before;
        std::function<bool()> reached;
    };
    const QString atelier = "session:" + paletteIdentifier(state.store().sessions()[0].id);
    // The order of the rows matters, as each starts from the state the previous ones left. The
    // sidebar is hidden, then shown again; the macro is refused while no terminal exists, then
    // played once "tool:terminal" has opened one; the split needs the second terminal opened just
    // before it. Moving or removing a row can break later ones.
    const QList<Row> rows = {
        {"action:newSession", nullptr,
         [&] { return state.editor() && state.editor()->isNew && state.editor()->session.type == SessionType::ssh; }},
        {"action:toggleSidebar", nullptr, [&] { return !state.sidebarVisible(); }},
        {"action:toggleSidebar", nullptr, [&] { return state.sidebarVisible(); }},
        {"action:shortcutsHelp", nullptr,
         [&] { return alertTitle() == "Raccourcis" && state.alert()->message.contains("Palette de commandes"); }},
        // The check answers for itself: no alert of the state.
        {"action:checkUpdates", nullptr, [&] { return updateChecks == 1 && !state.alert(); }},
        {"settings:terminal", nullptr, [&] { return SettingsRouter::shared().tab() == SettingsRouter::terminal; }},
        {"settings:license", [&] { SettingsRouter::shared().setCreditsPage(LegalPage::about); },
         [&] {
             // The page was set to "about" beforehand, so finding "license" shows that the entry
             // itself changed it.
             return SettingsRouter::shared().tab() == SettingsRouter::credits
                 && SettingsRouter::shared().creditsPage() == LegalPage::license;
         }},
        {"action:importMobaXterm", nullptr, [&] { return prompts.asked.join('|').contains("MobaXterm"); }},
        {"action:importTermius", nullptr, [&] { return prompts.asked.join('|').contains("Termius"); }},
        {"action:importRDP", nullptr, [&] { return prompts.asked.join('|').contains("RDP"); }},
        {"action:importArchive", nullptr, [&] { return prompts.asked.join('|').contains("open:"); }},
        {"action:exportSessions", nullptr, [&] { return prompts.asked.join('|').contains("save:"); }},
        // With no terminal selected the macro is refused with its own name as the title.
        {"macro:", nullptr, [&] { return alertTitle() == "Mise à jour" && !state.macroPlayer().playing(); }},
        {"tool:terminal", nullptr,
         [&] { return state.tabs().size() == 1 && state.tabs()[0]->terminal() && state.tabs()[0]->terminal()->state().running; }},
        {"macro:", nullptr, [&] { return !state.alert() && screenShows(state.tabs()[0]->terminal(), "macro-42"); }},
        {"action:split", [&] { state.openLocalTerminal(); }, [&] { return state.mosaic().has_value(); }},
        {"action:split", nullptr, [&] { return !state.mosaic().has_value(); }},
        {"action:home", [&] { state.setTeamSelection(TeamSelection{QUuid::createUuid(), QStringLiteral("f")}); },
         [&] { return !state.selectedTabID() && !state.showsTeamSelection(); }},
        {"session", nullptr, [&] { return tabNames().endsWith(",Atelier") && state.selectedTab()->session->name == "Atelier"; }},
        {"tunnel:", nullptr,
         [&] { return host.tunnels().size() == 1 && host.tunnels()[0].active && ribbon.runningTunnels() == 1; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // Alerts and prompts of the previous row would otherwise satisfy this one, or spoil the
        // rows that expect no alert.
        state.clearAlert();
        prompts.asked.clear();
        if (row.before)
            row.before();
        // The ids of the macro and the tunnel are made at run time, so their rows hold only the
        // prefix, completed here. "session" stands for the whole id of "Atelier".
        QString id = row.id;
        if (id == "macro:")
            id += paletteIdentifier(macro.id);
        else if (id == "tunnel:")
            id += paletteIdentifier(tunnel.id);
        else if (id == "session")
            id = atelier;
        // Stops the whole test when the entry is missing, whereas a result that is not reached
        // lets the remaining rows run.
        ASSERT_TRUE(runItem(id)) << "not in the catalogue";
        EXPECT_TRUE(waitUntil(row.reached, 5000));
    }
    // A started tunnel is not offered again until it stops.
    EXPECT_FALSE(runItem("tunnel:" + paletteIdentifier(tunnel.id)));
    state.tunnels().stopAll();

    // Quick connect and the mosaic row build their sessions through the state.
    const int before = state.tabs().size();
    // The item is written by hand with its command. The typed text decides the session: "telnet"
    // gives the type and ":1" the port, both checked below.
    PaletteCommandRunner::run(host, PaletteItem{.id = "quick", .group = PaletteGroup::sessions, .command = PaletteCommand::quickConnect("telnet 127.0.0.1:1")}, false);
    ASSERT_EQ(state.tabs().size(), before + 1);
    EXPECT_EQ(state.tabs().last()->session->type, SessionType::telnet);
    EXPECT_EQ(state.tabs().last()->session->port, 1);
    // Given in the reverse of the store's order, so the expected "Bastion,Atelier" shows that the
    // mosaic keeps the order of the request.
    const QList<QUuid> both = {state.store().sessions()[1].id, state.store().sessions()[0].id};
    PaletteCommandRunner::run(host, PaletteItem{.id = "mosaic", .group = PaletteGroup::sessions, .command = PaletteCommand::openInMosaic(both)}, false);
    ASSERT_TRUE(state.mosaic().has_value());
    QStringList mosaic;
    for (const QUuid& tabID : state.mosaic()->tabIDs)
        mosaic << state.tab(tabID)->session->name;
    EXPECT_EQ(mosaic.join(','), "Bastion,Atelier");
    // The prompts were declared after the state and are destroyed before it, so the state must let
    // go of them first.
    state.setPrompts(nullptr);
    state.prepareForQuit();
}
