// Closing, reordering, stepping, zooming, detaching, and the mosaic operations of the state.
#include "AppStateHelpers.h"

#include "model/AppSettings.h"
#include "model/QtPrinters.h"
#include "terminal/macros/MacroStore.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// Tabs named A, B, C… that run nothing.
QList<OpenTab*> plainTabs(StateFixture& f, int count)
{
    Session s;
    s.type = SessionType::vnc;
    QList<OpenTab*> tabs;
    // The title comes from the position, 0 giving "A" and 4 giving "E", so a test can name a tab
    // by its letter after tabs have moved.
    for (int i = 0; i < count; ++i)
        tabs.append(f.state->addExternalTab(s, QString(QChar('A' + i))));
    return tabs;
}

// Joins the titles with nothing between them, so the result is only readable while titles are one
// letter long: "BCAD" is four tabs.
QString order(const AppState& state)
{
    QString text;
    for (OpenTab* tab : state.tabs())
        text += tab->baseTitle();
    return text;
}

// The word "home" stands for no selected tab, so tests using this helper must not title a tab
// "home".
QString selected(const AppState& state)
{
    OpenTab* tab = state.selectedTab();
    return tab ? tab->baseTitle() : QStringLiteral("home");
}

} // namespace

// Each row starts from a new state with the tabs ABCDE, so no row depends on what an earlier one
// closed.
TEST(AppStateClose, SelectionAfterClosingTable)
{
    struct Case {
        int selectedIndex; // -1: the home page
        int closedIndex;
        const char* left;
        const char* selected;
    };
    // Closing C at index 2 leaves ABDE, where index 2 now holds D. Closing E at index 4 leaves no
    // tab at that index, so the selection falls back to D, the new last one.
    const Case cases[] = {
        {2, 2, "ABDE", "D"},  // the tab that moved up takes the place
        {4, 4, "ABCD", "D"},  // the last one: the new last
        {1, 3, "ABCE", "B"},  // another tab: selection unchanged
        {-1, 0, "BCDE", "home"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selectedIndex << " closing " << c.closedIndex);
        StateFixture f;
        const QList<OpenTab*> tabs = plainTabs(f, 5);
        // Both branches need a common type, hence the explicit optional around the id; index -1
        // must not reach the list.
        f.state->setSelectedTabID(c.selectedIndex < 0 ? std::nullopt : std::optional<QUuid>(tabs[c.selectedIndex]->id));
        f.state->setTeamSelection(TeamSelection{QUuid::createUuid(), QStringLiteral("f")});
        f.state->close(tabs[c.closedIndex]->id, false);
        EXPECT_EQ(order(*f.state), QString::fromUtf8(c.left));
        EXPECT_EQ(selected(*f.state), QString::fromUtf8(c.selected));
        // A shared-folder page survives the close of a tab that was not on show.
        EXPECT_EQ(f.state->showsTeamSelection(), c.selectedIndex != c.closedIndex);
    }
    // With the only tab gone there is no neighbour to select, so the selection becomes empty.
    StateFixture f;
    OpenTab* only = plainTabs(f, 1).first();
    f.state->close(only->id, false);
    EXPECT_TRUE(f.state->tabs().isEmpty());
    EXPECT_FALSE(f.state->selectedTabID().has_value());
    f.state->close(QUuid::createUuid(), false); // unknown: nothing
}

// The count of recorded questions runs through the whole test: 1 after the cancelled close, 2
// after the accepted one, and still 2 after the three closes that must not ask.
TEST(AppStateClose, RunningTerminalAsksUnlessForcedOrSwitchedOff)
{
    StateFixture f;
    // The shell is replaced by a cat that waits for input, so the terminal is still running when
    // the close comes.
    OpenTab* tab = f.scriptTab(QStringLiteral("exec cat > /dev/null"), QStringLiteral("prod"));
    // Scripted answers are button indexes in the order checked below: 0 is "Fermer", 1 is
    // "Annuler".
    f.prompts.buttons = {1}; // "Annuler"
    f.state->close(tab->id, false);
    // Stops the test here when no question came, since the next lines read the first one.
    ASSERT_EQ(f.prompts.questions.size(), 1u);
    EXPECT_EQ(f.prompts.questions[0].message, QString::fromUtf8("Fermer « prod » ?"));
    EXPECT_EQ(f.prompts.questions[0].informative, QString::fromUtf8("La session est toujours active et sera interrompue."));
    EXPECT_EQ(f.prompts.questions[0].buttons, (QStringList{"Fermer", "Annuler"}));
    EXPECT_EQ(f.state->tabs().size(), 1);

    f.prompts.buttons = {0};
    f.state->close(tab->id, false);
    EXPECT_TRUE(f.state->tabs().isEmpty());

    OpenTab* forced = f.scriptTab(QStringLiteral("exec cat > /dev/null"));
    f.state->close(forced->id, true);
    EXPECT_TRUE(f.state->tabs().isEmpty());

    f.state->settings().setConfirmOnCloseTab(false);
    OpenTab* quiet = f.scriptTab(QStringLiteral("exec cat > /dev/null"));
    f.state->close(quiet->id, false);
    EXPECT_TRUE(f.state->tabs().isEmpty());
    // Covers the forced close and the one with the setting off: neither added a question to the
    // two already recorded.
    EXPECT_EQ(f.prompts.questions.size(), 2u);

    // An ended terminal closes without a question.
    f.state->settings().setConfirmOnCloseTab(true);
    OpenTab* ended = f.scriptTab(QStringLiteral("exit 3"));
    // The process ends on its own time. Closing before the state says it has stopped would still
    // count as closing a running terminal and ask.
    ASSERT_TRUE(waitUntil([&] { return !ended->terminal()->state().running; }));
    f.state->close(ended->id, false);
    EXPECT_TRUE(f.state->tabs().isEmpty());
    EXPECT_EQ(f.prompts.questions.size(), 2u);
}

TEST(AppStateClose, ClosingEndsTheProcessAndWhatTheTabOwns)
{
    StateFixture f;
    // Lets the unforced close of the running terminal below go through without a scripted answer.
    f.state->settings().setConfirmOnCloseTab(false);
    OpenTab* tab = f.scriptTab(QStringLiteral("exec sleep 60"));
    // A real process id is needed before going on: kill with id 0 addresses the caller's own
    // process group, so the check for the ended process would never see it gone.
    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->view()->processId() > 0; }));
    const int pid = tab->terminal()->view()->processId();
    auto* browser = new FakeBrowser;
    // From here the tab owns the browser; the QPointer only watches, and turns null when the
    // browser is destroyed.
    tab->sftp.reset(browser);
    QPointer<FakeBrowser> watched = browser;
    OpenTab* editor = f.state->addEditorTab(new FakeDocument, QStringLiteral("doc"));
    editor->sharedSFTP = browser; // borrowed: not closed by the editor's close
    // The borrowing editor closes first, while the terminal tab still owns the browser, so a count
    // of 0 shows that borrowing does not close it.
    f.state->close(editor->id, true);
    EXPECT_EQ(browser->closes, 0);
    f.state->close(tab->id, false);
    // The browser and the tab are still read after close returns, so this test relies on their
    // destruction coming later, from the event loop that waitUntil lets run.
    EXPECT_EQ(browser->closes, 1);
    EXPECT_TRUE(tab->terminal()->closedByUser());
    // Signal 0 delivers nothing and only tests that the process exists. An ended child that has
    // not been reaped still exists, so this also waits for the reaping.
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid, 0) != 0; }));
    EXPECT_TRUE(waitUntil([&] { return watched.isNull(); }));
}

TEST(AppStateClose, ModifiedEditorAsksToSave)
{
    struct Case {
        int button;
        bool saveSucceeds;
        bool closed;
        int saves;
    };
    // Button 0 saves, 1 discards, 2 cancels. In the second row the save is tried once and fails,
    // so the tab stays open and the text is not lost.
    const Case cases[] = {{0, true, true, 1}, {0, false, false, 1}, {1, true, true, 0}, {2, true, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button);
        StateFixture f;
        auto* document = new FakeDocument;
        document->saveSucceeds = c.saveSucceeds;
        OpenTab* tab = f.state->addEditorTab(document, QStringLiteral("notes.txt"));
        f.prompts.buttons = {c.button};
        f.state->close(tab->id, false);
        ASSERT_EQ(f.prompts.questions.size(), 1u);
        EXPECT_EQ(f.prompts.questions[0].message, QString::fromUtf8("Enregistrer les modifications de « notes.txt » ?"));
        EXPECT_EQ(f.prompts.questions[0].buttons, (QStringList{"Enregistrer", "Ne pas enregistrer", "Annuler"}));
        EXPECT_EQ(f.state->tabs().isEmpty(), c.closed);
        EXPECT_EQ(document->saves, c.saves);
    }
    // Forced: no question, the changes are dropped.
    StateFixture f;
    OpenTab* tab = f.state->addEditorTab(new FakeDocument, QStringLiteral("x"));
    // No button is scripted: a forced close has to finish without reaching the prompt.
    f.state->close(tab->id, true);
    EXPECT_TRUE(f.state->tabs().isEmpty());
    EXPECT_TRUE(f.prompts.questions.empty());
}

TEST(AppStateClose, ACancelledCloseHasStillStoppedTheStartupMacro)
{
    StateFixture f;
    Macro macro;
    macro.name = QStringLiteral("lent");
    // The long sleep comes first so that the macro is still playing when the tab is closed.
    macro.steps = {MacroStep::makeSleep(5000), MacroStep::makeText(QStringLiteral("trop tard\r"))};
    // The session refers to the macro by id only, so the macro is stored before the session opens.
    f.state->macros().upsert(macro);
    Session s;
    s.type = SessionType::shell;
    s.port = 0;
    s.ssh.remoteCommand = QStringLiteral("cat");
    s.startupMacroID = macro.id;
    s.startupMacroDelay = 0;
    f.state->open(s, false);
    OpenTab* tab = f.state->tabs().first();
    // Without this wait the last check could pass merely because the macro had not started yet.
    ASSERT_TRUE(waitUntil([&] { return tab->startupMacroPlayer->playing().has_value(); }));
    f.prompts.buttons = {1};
    f.state->close(tab->id, false);
    EXPECT_EQ(f.state->tabs().size(), 1);
    // The tab survived the cancelled close, but its macro was stopped before the question and is
    // not resumed.
    EXPECT_FALSE(tab->startupMacroPlayer->playing().has_value());
}

TEST(AppStateClose, ClosingAPaneShrinksOrEndsTheMosaic)
{
    StateFixture f;
    OpenTab* a = f.scriptTab(QStringLiteral("exec cat"));
    OpenTab* b = f.scriptTab(QStringLiteral("exec cat"));
    OpenTab* c = f.scriptTab(QStringLiteral("exec cat"));
    f.state->setMosaicValue(Mosaic{MosaicLayout::grid, {a->id, b->id, c->id}});
    // Forced, because the running cat would otherwise raise a question. Three panes in a grid
    // become two in columns; the next close leaves one, too few for a mosaic.
    f.state->close(c->id, true);
    ASSERT_TRUE(f.state->mosaic().has_value());
    EXPECT_EQ(f.state->mosaic()->layout, MosaicLayout::columns);
    f.state->close(b->id, true);
    EXPECT_FALSE(f.state->mosaic().has_value());
}

TEST(AppStateArrange, MoveTabKeepsEveryTabOnce)
{
    StateFixture f;
    const QList<OpenTab*> tabs = plainTabs(f, 4);
    // The target is the index the tab has after the move: A taken out of ABCD leaves BCD, and put
    // in at 2 gives BCAD.
    f.state->moveTab(tabs[0]->id, 2);
    EXPECT_EQ(order(*f.state), "BCAD");
    // An index past the end is accepted and leaves D in the last place.
    f.state->moveTab(tabs[3]->id, 10);
    EXPECT_EQ(order(*f.state), "BCAD");
    f.state->moveTab(QUuid::createUuid(), 0);
    EXPECT_EQ(order(*f.state), "BCAD");
}

TEST(AppStateArrange, SelectTabWrapsThroughTheHomePageAndSkipsDetachedTabs)
{
    StateFixture f;
    const QList<OpenTab*> tabs = plainTabs(f, 3);
    // With B detached, the ring to step through is home, A, C and back to home.
    f.state->detach(tabs[1]);
    f.state->setSelectedTabID(tabs[2]->id);
    f.state->selectTab(+1);
    EXPECT_EQ(selected(*f.state), "home");
    f.state->selectTab(+1);
    EXPECT_EQ(selected(*f.state), "A");
    f.state->selectTab(+1);
    EXPECT_EQ(selected(*f.state), "C");
    f.state->setSelectedTabID(std::nullopt);
    // Backwards from the home page leads to the last attached tab.
    f.state->selectTab(-1);
    EXPECT_EQ(selected(*f.state), "C");
    // A selected detached tab: stepping does nothing.
    f.state->setSelectedTabID(tabs[1]->id);
    f.state->selectTab(+1);
    EXPECT_EQ(selected(*f.state), "B");
}

TEST(AppStateArrange, DetachAndReattach)
{
    StateFixture f;
    const QList<OpenTab*> tabs = plainTabs(f, 3);
    int shown = 0;
    f.state->showMainWindow = [&shown] { ++shown; };
    f.state->setMosaicValue(Mosaic{MosaicLayout::columns, {tabs[0]->id, tabs[1]->id}});
    f.state->setSelectedTabID(tabs[0]->id);
    // Taking A out leaves the mosaic with B alone, so it ends and the selection passes to B.
    f.state->detach(tabs[0]);
    EXPECT_TRUE(tabs[0]->isDetached());
    EXPECT_FALSE(f.state->mosaic().has_value());
    EXPECT_EQ(selected(*f.state), "B");
    // Detaching a tab that is already detached must not move the selection again.
    f.state->detach(tabs[0]);
    EXPECT_EQ(selected(*f.state), "B");

    // Coming back selects the tab and calls showMainWindow once.
    f.state->reattach(tabs[0]);
    EXPECT_FALSE(tabs[0]->isDetached());
    EXPECT_EQ(selected(*f.state), "A");
    EXPECT_EQ(shown, 1);

    // All detached: the home page.
    for (OpenTab* tab : tabs)
        f.state->detach(tab);
    EXPECT_EQ(selected(*f.state), "home");
}

TEST(AppStateArrange, ZoomClampsPerKindOfTab)
{
    StateFixture f;
    OpenTab* terminal = f.scriptTab(QStringLiteral("exec cat"));
    // Sixty steps overrun the range in either direction, so the result is the limit itself: 40 at
    // the top, 7 at the bottom.
    for (int i = 0; i < 60; ++i)
        f.state->zoomSelectedTerminal(+1);
    EXPECT_EQ(terminal->terminal()->appearance().fontSize, 40);
    for (int i = 0; i < 60; ++i)
        f.state->zoomSelectedTerminal(-1);
    EXPECT_EQ(terminal->terminal()->appearance().fontSize, 7);
    // Terminal zoom changes the tab's own appearance, so the reset goes back to the size in the
    // settings.
    f.state->resetZoomSelectedTerminal();
    EXPECT_EQ(terminal->terminal()->appearance().fontSize, f.state->settings().fontSize());

    // The new editor tab becomes the selected one, so the same calls now act on the editor. Its
    // zoom is written to the settings, with 8 as the lower limit and 13 as the reset size.
    f.state->addEditorTab(new FakeDocument, QStringLiteral("e"));
    for (int i = 0; i < 60; ++i)
        f.state->zoomSelectedTerminal(-1);
    EXPECT_EQ(f.state->settings().editor().fontSize, 8);
    for (int i = 0; i < 60; ++i)
        f.state->zoomSelectedTerminal(+1);
    EXPECT_EQ(f.state->settings().editor().fontSize, 40);
    f.state->resetZoomSelectedTerminal();
    EXPECT_EQ(f.state->settings().editor().fontSize, 13);
}

TEST(AppStateArrange, FindGoesToTheEditorOrAsksForTheTerminalsBar)
{
    StateFixture f;
    auto* document = new FakeDocument;
    f.state->addEditorTab(document, QStringLiteral("e"));
    f.state->findInSelectedTerminal();
    EXPECT_EQ(document->finds, std::vector<bool>{false});
    // The new terminal takes the selection from the editor, so the second search is announced by a
    // signal carrying its id.
    OpenTab* terminal = f.scriptTab(QStringLiteral("exec cat"));
    std::vector<QUuid> asked;
    QObject::connect(f.state.get(), &AppState::findRequested, [&asked](const QUuid& id) { asked.push_back(id); });
    f.state->findInSelectedTerminal();
    EXPECT_EQ(asked, std::vector<QUuid>{terminal->id});
}

TEST(AppStateMosaic, SetMosaicTakesTheAttachedTerminalsAroundTheSelection)
{
    StateFixture f;
    QList<OpenTab*> t;
    for (int i = 0; i < 5; ++i)
        t.append(f.scriptTab(QStringLiteral("exec cat"), QString(QChar('1' + i))));
    OpenTab* detached = f.scriptTab(QStringLiteral("exec cat"), QStringLiteral("D"));
    f.state->detach(detached);
    f.state->setSelectedTabID(t[2]->id);
    f.state->setMosaic(MosaicLayout::grid);
    ASSERT_TRUE(f.state->mosaic().has_value());
    // A grid holds four panes. They are taken from the selected third terminal onwards and wrap
    // round to the first: indexes 2, 3, 4, 0. The detached terminal is left out.
    EXPECT_EQ(f.state->mosaic()->tabIDs, (QList<QUuid>{t[2]->id, t[3]->id, t[4]->id, t[0]->id}));
    EXPECT_EQ(f.state->selectedTabID(), t[2]->id);

    // A web-like tab selected: the mosaic's first pane is selected.
    Session web;
    web.type = SessionType::vnc;
    f.state->addExternalTab(web, QStringLiteral("W"));
    f.state->setMosaic(MosaicLayout::rows);
    // Rows hold two panes. The selected tab is no terminal, so the count starts at the first one.
    EXPECT_EQ(f.state->mosaic()->tabIDs, (QList<QUuid>{t[0]->id, t[1]->id}));
    EXPECT_EQ(f.state->selectedTabID(), t[0]->id);
}

TEST(AppStateMosaic, FewerThanTwoTerminalsExplainWhy)
{
    StateFixture f;
    f.scriptTab(QStringLiteral("exec cat"));
    f.state->toggleSplit();
    EXPECT_FALSE(f.state->mosaic().has_value());
    ASSERT_TRUE(f.state->alert().has_value());
    EXPECT_EQ(f.state->alert()->title, QString::fromUtf8("Mosaïque"));
    EXPECT_EQ(f.state->alert()->message, "Ouvrez au moins deux terminaux pour les afficher ensemble.");
}

TEST(AppStateMosaic, ToggleSplitSizesToTheTerminalsAndLeavesWithMultiExecution)
{
    StateFixture f;
    f.scriptTab(QStringLiteral("exec cat"));
    f.scriptTab(QStringLiteral("exec cat"));
    f.state->toggleSplit();
    ASSERT_TRUE(f.state->mosaic().has_value());
    EXPECT_EQ(f.state->mosaic()->layout, MosaicLayout::columns);
    // Turned on while the mosaic is shown, to check that the toggle which ends the mosaic also
    // ends multi-execution.
    f.state->setMultiExec(true);
    f.state->toggleSplit();
    EXPECT_FALSE(f.state->mosaic().has_value());
    EXPECT_FALSE(f.state->multiExec());
    f.scriptTab(QStringLiteral("exec cat"));
    f.state->toggleSplit();
    // Two terminals gave columns; a third one makes the same toggle choose a grid.
    EXPECT_EQ(f.state->mosaic()->layout, MosaicLayout::grid);
    EXPECT_EQ(f.state->mosaic()->tabIDs.size(), 3);
}

TEST(AppStateMosaic, AddToMosaicGrowsReplacesOrStarts)
{
    StateFixture f;
    QList<OpenTab*> t;
    for (int i = 0; i < 5; ++i)
        t.append(f.scriptTab(QStringLiteral("exec cat")));
    // Without a mosaic: the selected tab and the added one.
    f.state->setSelectedTabID(t[0]->id);
    // The selected tab added to itself is only one pane, so no mosaic starts.
    f.state->addToMosaic(t[0]->id);
    EXPECT_FALSE(f.state->mosaic().has_value());
    f.state->addToMosaic(t[1]->id);
    EXPECT_EQ(f.state->mosaic(), (Mosaic{MosaicLayout::columns, {t[0]->id, t[1]->id}}));
    EXPECT_EQ(f.state->selectedTabID(), t[1]->id);
    // Two columns become a grid of three; a full grid replaces its last pane.
    f.state->addToMosaic(t[2]->id);
    EXPECT_EQ(f.state->mosaic()->layout, MosaicLayout::grid);
    f.state->addToMosaic(t[3]->id);
    // The fourth tab filled the grid, so the fifth takes the last pane: indexes 0, 1, 2, 3 become
    // 0, 1, 2, 4.
    f.state->addToMosaic(t[4]->id);
    EXPECT_EQ(f.state->mosaic()->tabIDs, (QList<QUuid>{t[0]->id, t[1]->id, t[2]->id, t[4]->id}));
    // Already in: selected.
    f.state->addToMosaic(t[0]->id);
    EXPECT_EQ(f.state->selectedTabID(), t[0]->id);
    EXPECT_EQ(f.state->mosaic()->tabIDs.size(), 4);
}

TEST(AppStateMosaic, OpenInMosaicOpensUpToFourTerminalSessions)
{
    StateFixture f;
    QList<Session> sessions;
    for (int i = 0; i < 6; ++i) {
        Session s;
        s.name = QString::number(i);
        s.type = SessionType::shell;
        s.port = 0;
        s.ssh.remoteCommand = QStringLiteral("cat");
        sessions.append(s);
    }
    // Six sessions are given and four are opened, one for each pane of the grid; the selection
    // ends on the first, not on the last one opened.
    f.state->openInMosaic(sessions);
    EXPECT_EQ(f.state->tabs().size(), 4);
    ASSERT_TRUE(f.state->mosaic().has_value());
    EXPECT_EQ(f.state->mosaic()->layout, MosaicLayout::grid);
    EXPECT_EQ(f.state->mosaic()->tabIDs.first(), f.state->tabs().first()->id);
    EXPECT_EQ(f.state->selectedTabID(), f.state->tabs().first()->id);

    // One terminal and two remote desktops: one tab, no mosaic.
    StateFixture g;
    Session rdp;
    rdp.type = SessionType::rdp;
    rdp.host = QStringLiteral("w");
    // A second state keeps the tab count apart from the four above. The remote desktops are not
    // terminals, so they open no tab here, and one terminal alone makes no mosaic.
    g.state->openInMosaic({sessions[0], rdp, rdp});
    EXPECT_EQ(g.state->tabs().size(), 1);
    EXPECT_FALSE(g.state->mosaic().has_value());
}
