#pragma once
// Everything the command palette can offer, as plain values: the items, what running one does,
// and the catalogue the palette searches.

#include "model/LegalPage.h"
#include "model/ShortcutAction.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace kol {

// Sections of the palette, in display order.
enum class PaletteGroup { sessions = 0, actions = 1, settings = 2 };
QString title(PaletteGroup group);

enum class PaletteAction {
    newSession,
    importMobaXterm,
    importTermius,
    importRDP,
    importArchive,
    exportSessions,
    toggleSplit,
    toggleSidebar,
    home,
    shortcutsHelp,
    checkUpdates,
};
QString toString(PaletteAction action);
std::optional<PaletteAction> paletteActionFromString(const QString& name);

// A settings tab by its number (0 SSH, 1 Terminal, 2 Éditeur, 3 Raccourcis, 4 Général), or a page of
// the credits tab (number 5).
struct PaletteSettingsPage {
    int tab = 0;
    std::optional<LegalPage> credits;
    static PaletteSettingsPage ofTab(int number) { return {number, std::nullopt}; }
    static PaletteSettingsPage ofCredits(LegalPage page) { return {5, page}; }
    bool operator==(const PaletteSettingsPage&) const = default;
};

struct PaletteCommand {
    enum class Kind { openSession, quickConnect, openInMosaic, runMacro, startTunnel, tool, action, settings };
    Kind kind = Kind::action;
    QUuid id;           // openSession, runMacro, startTunnel
    QString text;       // quickConnect: the typed text; tool: the tool id
    QList<QUuid> ids;   // openInMosaic
    PaletteAction action = PaletteAction::newSession;
    PaletteSettingsPage page;

    static PaletteCommand openSession(const QUuid& session) { return {Kind::openSession, session, {}, {}, {}, {}}; }
    static PaletteCommand quickConnect(const QString& text) { return {Kind::quickConnect, {}, text, {}, {}, {}}; }
    static PaletteCommand openInMosaic(const QList<QUuid>& sessions) { return {Kind::openInMosaic, {}, {}, sessions, {}, {}}; }
    static PaletteCommand runMacro(const QUuid& macro) { return {Kind::runMacro, macro, {}, {}, {}, {}}; }
    static PaletteCommand startTunnel(const QUuid& tunnel) { return {Kind::startTunnel, tunnel, {}, {}, {}, {}}; }
    static PaletteCommand tool(const QString& toolID) { return {Kind::tool, {}, toolID, {}, {}, {}}; }
    static PaletteCommand ofAction(PaletteAction a) { return {Kind::action, {}, {}, {}, a, {}}; }
    static PaletteCommand ofSettings(const PaletteSettingsPage& p) { return {Kind::settings, {}, {}, {}, {}, p}; }
    bool operator==(const PaletteCommand&) const = default;
};

struct PaletteItem {
    QString id;
    PaletteGroup group = PaletteGroup::actions;
    PaletteCommand command;
    QString title;
    std::optional<QString> subtitle;
    std::optional<QString> trailing;
    QString symbol;
    // A named colour ("blue", "purple", "red", "teal", "yellow", "gray", "accent" for the brand
    // accent) or a "#rrggbb" colour of its own (a session's tint); the views resolve it.
    QString tint;
    QStringList keywords;
    std::optional<QDateTime> lastUsed;
    std::optional<ShortcutAction> shortcut;
    bool usesTerminal = false;
    bool operator==(const PaletteItem&) const = default;
};

// Identifier of an item for a session, macro or tunnel: the upper-case hyphenated UUID form.
QString paletteIdentifier(const QUuid& id);

struct PaletteCatalog {
    QList<PaletteItem> sessions;
    QList<PaletteItem> actions;
    QList<PaletteItem> settings;
    QString defaultUser;
    bool operator==(const PaletteCatalog&) const = default;
};

// The nine settings pages, in the order of the settings window.
QList<PaletteItem> paletteSettingsItems();

} // namespace kol
