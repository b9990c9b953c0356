#pragma once
// The command palette's view of the application state: the saved sessions, macros and tunnels it
// lists, the ribbon's tools, and the state's operations its entries run. Settings entries go
// through the settings router; the update check is not part of the state: the main window hands
// it in.

#include "ui/palette/PaletteHost.h"

#include <QPointer>
#include <functional>

namespace kol {

class AppState;
class RibbonHost;

class AppPaletteHost : public PaletteHost {
    Q_OBJECT
public:
    // `ribbon` gives the tools, the same ones the ribbon's Outils menu offers.
    AppPaletteHost(AppState& state, RibbonHost* ribbon, QObject* parent = nullptr);

    std::function<void()> checkUpdates;

    QList<Session> sessions() const override;
    QList<PaletteMacroEntry> macros() const override;
    QList<PaletteTunnelEntry> tunnels() const override;
    QList<RibbonTool> tools() override;
    bool hasMosaic() const override;
    bool sidebarVisible() const override;
    QString defaultUsername() const override;
    ShortcutMap shortcuts() const override;

    QString paletteInitialText() const override;
    void setPaletteInitialText(const QString& text) override;
    void setShowPalette(bool shown) override;
    void focusSelectedTerminal() override;

    void open(const Session& session) override;
    void openOrSelect(const Session& session) override;
    void quickConnect(const QString& text) override;
    void openInMosaic(const QList<Session>& sessions) override;
    bool playMacro(const QUuid& macro) override;
    void startTunnel(const QUuid& tunnel) override;
    void presentAlert(const QString& title, const QString& message) override;

    void newSession(SessionType type, const QString& folder) override;
    void importMobaXterm() override;
    void importTermius() override;
    void importRDPFiles() override;
    void importArchive() override;
    void exportAllSessions() override;
    void toggleSplit() override;
    void setSidebarVisible(bool visible) override;
    void showHome() override;
    void showShortcutsHelp() override;
    void openSettingsPage(const PaletteSettingsPage& page) override;
    void checkForUpdates() override;

private:
    AppState& state_;
    QPointer<RibbonHost> ribbon_;
};

} // namespace kol
