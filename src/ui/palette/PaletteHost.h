#pragma once
// What the command palette needs of the application: the saved sessions, macros and tunnels it
// lists, the ribbon tools, a few states its texts depend on, and the operations its entries run.
// The application state implements it.

#include "model/Session.h"
#include "model/ShortcutMap.h"
#include "palette/PaletteItem.h"
#include "ui/ribbon/RibbonModel.h"

#include <QObject>

namespace kol {

struct PaletteMacroEntry {
    QUuid id;
    QString name;
};

struct PaletteTunnelEntry {
    QUuid id;
    QString name;
    QString summary;
    bool active = false; // starting or running: not offered
};

class PaletteHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<Session> sessions() const = 0;
    virtual QList<PaletteMacroEntry> macros() const = 0;
    virtual QList<PaletteTunnelEntry> tunnels() const = 0;
    virtual QList<RibbonTool> tools() = 0;
    virtual bool hasMosaic() const = 0;
    virtual bool sidebarVisible() const = 0;
    virtual QString defaultUsername() const = 0;
    virtual ShortcutMap shortcuts() const = 0;

    // The text a new showing starts with, and the request to show or hide the palette.
    virtual QString paletteInitialText() const = 0;
    virtual void setPaletteInitialText(const QString& text) = 0;
    virtual void setShowPalette(bool shown) = 0;
    // After a dismissal: the terminal of the selected tab takes the keyboard, when there is one.
    virtual void focusSelectedTerminal() = 0;

    // A new tab even when one shows the session already.
    virtual void open(const Session& session) = 0;
    // The tab of the main window showing the session, or a new one.
    virtual void openOrSelect(const Session& session) = 0;
    virtual void quickConnect(const QString& text) = 0;
    virtual void openInMosaic(const QList<Session>& sessions) = 0;
    // Plays the macro into the selected terminal; false when no running terminal tab is selected.
    virtual bool playMacro(const QUuid& macro) = 0;
    // Clears the tunnel's count of relaunches with older algorithms, then starts it.
    virtual void startTunnel(const QUuid& tunnel) = 0;
    virtual void presentAlert(const QString& title, const QString& message) = 0;

    virtual void newSession(SessionType type, const QString& folder) = 0;
    virtual void importMobaXterm() = 0;
    virtual void importTermius() = 0;
    virtual void importRDPFiles() = 0;
    virtual void importArchive() = 0;
    virtual void exportAllSessions() = 0;
    virtual void toggleSplit() = 0;
    virtual void setSidebarVisible(bool visible) = 0;
    // No tab selected and no shared folder shown: the home page.
    virtual void showHome() = 0;
    virtual void showShortcutsHelp() = 0;
    // The settings window on a page; the update check (until it exists, the application answers
    // it with its "not available yet" alert).
    virtual void openSettingsPage(const PaletteSettingsPage& page) = 0;
    virtual void checkForUpdates() = 0;

Q_SIGNALS:
    // The shortcuts changed (the launcher shows the palette's combination).
    void shortcutsChanged();
};

} // namespace kol
