/*
 * Feeds palette commands to PaletteCommandRunner::run against a fake host and compares the host's
 * call log with the expected strings. The first test walks a table pairing a command and a new-tab
 * flag with the calls they must produce, an empty list meaning that nothing may reach the host.
 * The second takes the running terminal away and expects an alert in place of the macro. Commands
 * carry ids, so the host's lists are filled before anything is run.
 */
#include "ui/palette/PaletteCommandRunner.h"

#include "FakePaletteHost.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

TEST(PaletteCommandRunnerTest, EveryCommandReachesItsOperation)
{
    FakePaletteHost host;
    const Session web = savedSession("web"), db = savedSession("db");
    host.sessionList = {web, db};
    const QUuid macro = QUuid::createUuid(), tunnel = QUuid::createUuid();
    host.macroList = {{macro, QStringLiteral("Nettoyage")}};
    host.tunnelList = {{tunnel, QStringLiteral("t"), QStringLiteral("L 1"), false}};
    // A tool acts through its own callback, not through a host operation, so its runs are counted
    // here instead of in the call log.
    int toolRuns = 0;
    RibbonTool ping;
    ping.id = QStringLiteral("ping");
    ping.run = [&] { ++toolRuns; };
    host.toolList = {ping};

    struct Case {
        PaletteCommand command;
        bool newTab;
        QStringList calls;
    };
    // An id that is in none of the host's lists, as when a palette entry outlives its target.
    const QUuid gone = QUuid::createUuid();
    // The flag matters for openSession: false gives "openOrSelect:web", true gives "open:web". A
    // mosaic drops unknown ids and keeps the order of the rest, so {db, gone, web} becomes
    // "mosaic:db,web"; with unknown ids alone the host is still called, with an empty list.
    const Case cases[] = {
        {PaletteCommand::openSession(web.id), false, {"openOrSelect:web"}},
        {PaletteCommand::openSession(web.id), true, {"open:web"}},
        {PaletteCommand::openSession(gone), true, {}},
        {PaletteCommand::quickConnect("root@h.lan"), true, {"quick:root@h.lan"}},
        {PaletteCommand::openInMosaic({db.id, gone, web.id}), false, {"mosaic:db,web"}},
        {PaletteCommand::openInMosaic({gone}), false, {"mosaic:"}},
        {PaletteCommand::runMacro(macro), true, {"play"}},
        {PaletteCommand::runMacro(gone), false, {}},
        {PaletteCommand::startTunnel(tunnel), true, {"tunnel"}},
        {PaletteCommand::startTunnel(gone), false, {}},
        {PaletteCommand::tool("gone"), false, {}},
        {PaletteCommand::ofSettings(PaletteSettingsPage::ofTab(3)), false, {"settings:tab3"}},
        {PaletteCommand::ofSettings(PaletteSettingsPage::ofCredits(LegalPage::license)), false, {"settings:credits1"}},
        {PaletteCommand::ofAction(PaletteAction::newSession), true, {"newSession:ssh|"}},
        {PaletteCommand::ofAction(PaletteAction::importMobaXterm), false, {"importMobaXterm"}},
        {PaletteCommand::ofAction(PaletteAction::importTermius), false, {"importTermius"}},
        {PaletteCommand::ofAction(PaletteAction::importRDP), false, {"importRDP"}},
        {PaletteCommand::ofAction(PaletteAction::importArchive), false, {"importArchive"}},
        {PaletteCommand::ofAction(PaletteAction::exportSessions), false, {"export"}},
        {PaletteCommand::ofAction(PaletteAction::toggleSplit), false, {"toggleSplit"}},
        {PaletteCommand::ofAction(PaletteAction::toggleSidebar), false, {"sidebar:0"}},
        {PaletteCommand::ofAction(PaletteAction::home), false, {"home"}},
        {PaletteCommand::ofAction(PaletteAction::shortcutsHelp), false, {"shortcutsHelp"}},
        {PaletteCommand::ofAction(PaletteAction::checkUpdates), true, {"updates"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls.join(QLatin1Char(' ')).toStdString());
        // One host serves the whole table, so its log and sidebar are reset for each case.
        // toggleSidebar expects "sidebar:0", which holds only if the sidebar starts shown.
        host.calls.clear();
        host.sidebar = true;
        PaletteItem item;
        item.command = c.command;
        PaletteCommandRunner::run(host, item, c.newTab);
        EXPECT_EQ(host.calls, c.calls);
    }
    PaletteItem item;
    item.command = PaletteCommand::tool("ping");
    PaletteCommandRunner::run(host, item, true);
    EXPECT_EQ(toolRuns, 1);
}

TEST(PaletteCommandRunnerTest, MacroWithoutRunningTerminalAlertsInsteadOfTyping)
{
    FakePaletteHost host;
    const QUuid macro = QUuid::createUuid();
    host.macroList = {{macro, QStringLiteral("Nettoyage")}};
    // The macro itself is known to the host, so the stopped terminal is the one reason for the
    // alert. Comparing the whole list also proves that no "play" came with it.
    host.terminalRunning = false;
    PaletteItem item;
    item.command = PaletteCommand::runMacro(macro);
    PaletteCommandRunner::run(host, item, false);
    EXPECT_EQ(host.calls, QStringList{QStringLiteral(
                              "alert:Nettoyage|Sélectionnez d'abord un onglet de terminal ouvert, puis relancez la macro.")});
}
