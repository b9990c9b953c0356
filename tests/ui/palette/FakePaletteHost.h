/*
 * Stands in for the application behind the palette: queries answer from public fields that a test
 * fills in beforehand, and most commands only append a line of text to one shared list. A test can
 * therefore check what was asked, with which values and in what order, by comparing strings. A few
 * commands also write back to the fields, so a later query sees their result. A small helper
 * builds the sessions to put in.
 */
#pragma once
// A palette host that records what the palette asked of it.

#include "ui/palette/PaletteHost.h"

#include <QStringList>

namespace kol::test {

class FakePaletteHost : public PaletteHost {
public:
    QList<Session> sessionList;
    QList<PaletteMacroEntry> macroList;
    QList<PaletteTunnelEntry> tunnelList;
    QList<RibbonTool> toolList;
    bool mosaic = false;
    bool sidebar = true;
    bool terminalRunning = true;
    QString initialText;
    bool shown = true;
    ShortcutMap map;
    // One entry per recorded command, in the order of arrival. A colon separates the command from
    // its value and a bar separates two values; queries leave no entry. The list is not emptied by
    // the class, so a test that wants only the later calls clears it itself.
    QStringList calls; // "open:<name>", "openOrSelect:<name>", "quick:<text>", …

    QList<Session> sessions() const override { return sessionList; }
    QList<PaletteMacroEntry> macros() const override { return macroList; }
    QList<PaletteTunnelEntry> tunnels() const override { return tunnelList; }
    QList<RibbonTool> tools() override { return toolList; }
    bool hasMosaic() const override { return mosaic; }
    bool sidebarVisible() const override { return sidebar; }
    QString defaultUsername() const override { return QStringLiteral("admin"); }
    ShortcutMap shortcuts() const override { return map; }
    QString paletteInitialText() const override { return initialText; }
    // Stores the text as well as recording it, so `paletteInitialText` returns it from then on.
    void setPaletteInitialText(const QString& text) override { initialText = text; calls << QStringLiteral("initial:") + text; }
    void setShowPalette(bool on) override { shown = on; calls << (on ? QStringLiteral("show") : QStringLiteral("hide")); }
    void focusSelectedTerminal() override { calls << QStringLiteral("focusTerminal"); }
    void open(const Session& s) override { calls << QStringLiteral("open:") + s.name; }
    void openOrSelect(const Session& s) override { calls << QStringLiteral("openOrSelect:") + s.name; }
    void quickConnect(const QString& text) override { calls << QStringLiteral("quick:") + text; }
    // The whole list makes a single entry, in the order given: sessions named a and b record
    // "mosaic:a,b", and an empty list records "mosaic:" alone.
    void openInMosaic(const QList<Session>& list) override
    {
        QStringList names;
        for (const Session& s : list)
            names << s.name;
        calls << QStringLiteral("mosaic:") + names.join(QLatin1Char(','));
    }
    // The answer is whether a terminal is running, whichever macro is asked for. A refusal records
    // nothing, so a test sees it by the false result and by the absence of "play".
    bool playMacro(const QUuid&) override
    {
        if (terminalRunning)
            calls << QStringLiteral("play");
        return terminalRunning;
    }
    void startTunnel(const QUuid&) override { calls << QStringLiteral("tunnel"); }
    void presentAlert(const QString& title, const QString& message) override
    {
        calls << QStringLiteral("alert:") + title + QLatin1Char('|') + message;
    }
    void newSession(SessionType type, const QString& folder) override
    {
        calls << QStringLiteral("newSession:") + toString(type) + QLatin1Char('|') + folder;
    }
    void importMobaXterm() override { calls << QStringLiteral("importMobaXterm"); }
    void importTermius() override { calls << QStringLiteral("importTermius"); }
    void importRDPFiles() override { calls << QStringLiteral("importRDP"); }
    void importArchive() override { calls << QStringLiteral("importArchive"); }
    void exportAllSessions() override { calls << QStringLiteral("export"); }
    void toggleSplit() override { calls << QStringLiteral("toggleSplit"); }
    // The boolean is written as a number, "sidebar:1" for shown and "sidebar:0" for hidden.
    // `sidebarVisible` follows the change.
    void setSidebarVisible(bool visible) override { sidebar = visible; calls << QStringLiteral("sidebar:%1").arg(visible); }
    void showHome() override { calls << QStringLiteral("home"); }
    void showShortcutsHelp() override { calls << QStringLiteral("shortcutsHelp"); }
    void openSettingsPage(const PaletteSettingsPage& page) override
    {
        // When the page names a credits section, that section's number is recorded and the tab is
        // left out; otherwise the tab is recorded.
        calls << (page.credits ? QStringLiteral("settings:credits%1").arg(int(*page.credits))
                               : QStringLiteral("settings:tab%1").arg(page.tab));
    }
    void checkForUpdates() override { calls << QStringLiteral("updates"); }
};

// An empty host becomes the name followed by ".lan", so "web" gives "web.lan". A session without
// any host cannot be made here: a test that needs one fills in a `Session` directly.
inline Session savedSession(const QString& name, SessionType type = SessionType::ssh, const QString& host = {},
                            const QString& user = {}, const QString& folder = {})
{
    Session s;
    s.name = name;
    s.type = type;
    s.host = host.isEmpty() ? name + QStringLiteral(".lan") : host;
    s.username = user;
    s.folder = folder;
    return s;
}

} // namespace kol::test
