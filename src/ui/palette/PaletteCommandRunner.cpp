#include "ui/palette/PaletteCommandRunner.h"

#include <QCoreApplication>

namespace kol::PaletteCommandRunner {

namespace {

std::optional<Session> sessionWithID(const QList<Session>& sessions, const QUuid& id)
{
    for (const Session& session : sessions) {
        if (session.id == id)
            return session;
    }
    return std::nullopt;
}

} // namespace

void run(PaletteHost& host, const PaletteItem& item, bool newTab)
{
    const PaletteCommand& command = item.command;
    switch (command.kind) {
    case PaletteCommand::Kind::openSession:
        if (const auto session = sessionWithID(host.sessions(), command.id)) {
            if (newTab)
                host.open(*session);
            else
                host.openOrSelect(*session);
        }
        return;
    case PaletteCommand::Kind::quickConnect:
        host.quickConnect(command.text);
        return;
    case PaletteCommand::Kind::openInMosaic: {
        const QList<Session> sessions = host.sessions();
        QList<Session> chosen;
        for (const QUuid& id : command.ids) {
            if (const auto session = sessionWithID(sessions, id))
                chosen.append(*session);
        }
        host.openInMosaic(chosen);
        return;
    }
    case PaletteCommand::Kind::runMacro: {
        const QList<PaletteMacroEntry> macros = host.macros();
        const auto macro = std::find_if(macros.begin(), macros.end(),
                                        [&](const PaletteMacroEntry& m) { return m.id == command.id; });
        if (macro == macros.end())
            return;
        if (!host.playMacro(macro->id))
            host.presentAlert(macro->name,
                              QCoreApplication::translate(
                                  "Palette", "Sélectionnez d'abord un onglet de terminal ouvert, puis relancez la macro."));
        return;
    }
    case PaletteCommand::Kind::startTunnel: {
        const QList<PaletteTunnelEntry> tunnels = host.tunnels();
        if (std::any_of(tunnels.begin(), tunnels.end(), [&](const PaletteTunnelEntry& t) { return t.id == command.id; }))
            host.startTunnel(command.id);
        return;
    }
    case PaletteCommand::Kind::tool: {
        const QList<RibbonTool> tools = host.tools();
        const auto tool =
            std::find_if(tools.begin(), tools.end(), [&](const RibbonTool& t) { return t.id == command.text; });
        if (tool != tools.end() && tool->run)
            tool->run();
        return;
    }
    case PaletteCommand::Kind::action:
        runAction(host, command.action);
        return;
    case PaletteCommand::Kind::settings:
        host.openSettingsPage(command.page);
        return;
    }
}

void runAction(PaletteHost& host, PaletteAction action)
{
    switch (action) {
    case PaletteAction::newSession:
        host.newSession(SessionType::ssh, QString());
        return;
    case PaletteAction::importMobaXterm:
        host.importMobaXterm();
        return;
    case PaletteAction::importTermius:
        host.importTermius();
        return;
    case PaletteAction::importRDP:
        host.importRDPFiles();
        return;
    case PaletteAction::importArchive:
        host.importArchive();
        return;
    case PaletteAction::exportSessions:
        host.exportAllSessions();
        return;
    case PaletteAction::toggleSplit:
        host.toggleSplit();
        return;
    case PaletteAction::toggleSidebar:
        host.setSidebarVisible(!host.sidebarVisible());
        return;
    case PaletteAction::home:
        host.showHome();
        return;
    case PaletteAction::shortcutsHelp:
        host.showShortcutsHelp();
        return;
    case PaletteAction::checkUpdates:
        host.checkForUpdates();
        return;
    }
}

} // namespace kol::PaletteCommandRunner
