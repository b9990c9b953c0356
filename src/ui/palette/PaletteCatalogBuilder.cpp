#include "ui/palette/PaletteCatalogBuilder.h"

#include "model/SessionColor.h"

#include <QCoreApplication>

namespace kol::PaletteCatalogBuilder {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Palette", text);
}

PaletteItem fixedAction(const QString& id, PaletteAction action, const QString& title, const char* trailing,
                        const char* symbol, const char* tint, const QStringList& keywords,
                        std::optional<ShortcutAction> shortcut = std::nullopt)
{
    PaletteItem item;
    item.id = id;
    item.group = PaletteGroup::actions;
    item.command = PaletteCommand::ofAction(action);
    item.title = title;
    item.trailing = tr(trailing);
    item.symbol = QString::fromLatin1(symbol);
    item.tint = QString::fromLatin1(tint);
    item.keywords = keywords;
    item.shortcut = shortcut;
    return item;
}

PaletteItem fixedAction(PaletteAction action, const char* title, const char* trailing, const char* symbol,
                        const char* tint, const QStringList& keywords)
{
    return fixedAction(QStringLiteral("action:") + toString(action), action, tr(title), trailing, symbol, tint,
                       keywords);
}

std::optional<PaletteItem> toolItem(const QList<RibbonTool>& tools, const QString& id)
{
    const auto tool = std::find_if(tools.begin(), tools.end(), [&](const RibbonTool& t) { return t.id == id; });
    if (tool == tools.end())
        return std::nullopt;
    PaletteItem item;
    item.id = QStringLiteral("tool:") + id;
    item.group = PaletteGroup::actions;
    item.command = PaletteCommand::tool(id);
    item.title = id == QLatin1String("tunnels") ? tr("Tunnels SSH…") : tool->menuTitle;
    item.trailing = tool->group ? tr("Outils") + QStringLiteral(" \u203A ") + *tool->group : tr("Outils");
    item.symbol = tool->symbol;
    item.tint = tool->tint.name();
    if (id == QLatin1String("terminal")) {
        item.keywords = {QStringLiteral("shell"), QStringLiteral("console"), QStringLiteral("local"),
                         QStringLiteral("terminal")};
        item.shortcut = ShortcutAction::newLocalTerminal;
    }
    return item;
}

} // namespace

QList<PaletteItem> sessionItems(const PaletteHost& host)
{
    QList<PaletteItem> items;
    for (const Session& session : host.sessions()) {
        PaletteItem item;
        item.id = QStringLiteral("session:") + paletteIdentifier(session.id);
        item.group = PaletteGroup::sessions;
        item.command = PaletteCommand::openSession(session.id);
        item.title = session.displayName();
        QStringList parts;
        if (!session.folder.isEmpty())
            parts.append(session.folder);
        if (!session.host.isEmpty())
            parts.append(session.username.isEmpty() ? session.host : session.username + QLatin1Char('@') + session.host);
        if (!parts.isEmpty())
            item.subtitle = parts.join(QStringLiteral(" \u00B7 "));
        item.trailing = label(session.type);
        item.symbol = session.symbol();
        item.tint = tint(session).name();
        item.keywords = {session.host, session.username, session.folder, label(session.type)};
        item.lastUsed = session.lastUsed;
        item.usesTerminal = opensInTerminal(session.type);
        items.append(item);
    }
    return items;
}

QList<PaletteItem> actionItems(PaletteHost& host)
{
    const QList<RibbonTool> tools = host.tools();
    QList<PaletteItem> items;
    items.append(fixedAction(QStringLiteral("action:newSession"), PaletteAction::newSession, tr("Nouvelle session…"),
                             "Sessions", "plus.rectangle.on.rectangle", "blue",
                             {"créer", "ajouter", "serveur", "new", "add"}, ShortcutAction::newSession));
    if (auto terminal = toolItem(tools, QStringLiteral("terminal")))
        items.append(*terminal);
    items.append(fixedAction(QStringLiteral("action:split"), PaletteAction::toggleSplit,
                             host.hasMosaic() ? tr("Quitter le split") : tr("Split (mosaïque)"), "Onglets",
                             "rectangle.split.2x2.fill", "purple",
                             {"mosaïque", "côte à côte", "plusieurs terminaux", "grille", "mosaic", "tiles"},
                             ShortcutAction::toggleSplit));
    for (const RibbonTool& tool : tools) {
        if (tool.id != QLatin1String("terminal"))
            items.append(*toolItem(tools, tool.id));
    }
    for (const PaletteMacroEntry& macro : host.macros()) {
        PaletteItem item;
        item.id = QStringLiteral("macro:") + paletteIdentifier(macro.id);
        item.group = PaletteGroup::actions;
        item.command = PaletteCommand::runMacro(macro.id);
        item.title = tr("Macro : ") + macro.name;
        item.trailing = tr("Macros");
        item.symbol = QStringLiteral("record.circle");
        item.tint = QStringLiteral("red");
        item.keywords = {"macro", "lancer", "rejouer", "run"};
        items.append(item);
    }
    for (const PaletteTunnelEntry& tunnel : host.tunnels()) {
        if (tunnel.active)
            continue;
        PaletteItem item;
        item.id = QStringLiteral("tunnel:") + paletteIdentifier(tunnel.id);
        item.group = PaletteGroup::actions;
        item.command = PaletteCommand::startTunnel(tunnel.id);
        item.title = tr("Tunnel : ") + (tunnel.name.isEmpty() ? tunnel.summary : tunnel.name);
        if (!tunnel.name.isEmpty())
            item.subtitle = tunnel.summary;
        item.trailing = tr("Démarrer");
        item.symbol = QStringLiteral("arrow.triangle.swap");
        item.tint = QStringLiteral("teal");
        item.keywords = {"tunnel", "démarrer", "redirection", "ssh", "start", "port forwarding"};
        items.append(item);
    }
    items.append(fixedAction(PaletteAction::importMobaXterm, "Importer mes sessions de MobaXterm…", "Fichier",
                             "square.and.arrow.down.fill", "accent", {"importer", "import", "moba"}));
    items.append(fixedAction(PaletteAction::importTermius, "Importer mes sessions de Termius…", "Fichier",
                             "square.and.arrow.down.fill", "accent", {"importer", "import"}));
    items.append(fixedAction(PaletteAction::importRDP, "Importer des sessions RDP (.rdp, dossier ou .zip)…", "Fichier",
                             "square.and.arrow.down.fill", "accent", {"importer", "import", "bureau à distance"}));
    items.append(fixedAction(PaletteAction::importArchive, "Importer un fichier .kolvenmark…", "Fichier",
                             "square.and.arrow.down.fill", "accent", {"importer", "import", "sauvegarde"}));
    items.append(fixedAction(PaletteAction::exportSessions, "Exporter mes sessions (.kolvenmark)…", "Fichier",
                             "square.and.arrow.up.fill", "accent", {"exporter", "export", "sauvegarde"}));
    items.append(fixedAction(QStringLiteral("action:toggleSidebar"), PaletteAction::toggleSidebar,
                             host.sidebarVisible() ? tr("Masquer la barre latérale") : tr("Afficher la barre latérale"),
                             "Présentation", "sidebar.left", "gray", {"panneau", "sessions", "fichiers", "sidebar"}));
    items.append(fixedAction(PaletteAction::home, "Accueil", "Onglets", "house.fill", "gray",
                             {"reprendre", "favoris", "home"}));
    items.append(fixedAction(PaletteAction::shortcutsHelp, "Raccourcis clavier", "Aide", "keyboard", "blue",
                             {"aide", "touches", "help", "shortcuts"}));
    items.append(fixedAction(PaletteAction::checkUpdates, "Rechercher les mises à jour…", "Aide",
                             "arrow.triangle.2.circlepath", "blue", {"version", "mise à jour"}));
    return items;
}

QList<PaletteItem> settingsItems()
{
    return paletteSettingsItems();
}

PaletteCatalog catalog(PaletteHost& host)
{
    return {sessionItems(host), actionItems(host), settingsItems(), host.defaultUsername()};
}

} // namespace kol::PaletteCatalogBuilder
