#pragma once
// The tunnels window: every saved tunnel with its live status, started and stopped one by one or
// all at once, created, edited, duplicated and deleted. It shows the manager's list and hands
// every action to the manager or to the editor sheet.

#include "tunnels/Tunnel.h"

#include <QDialog>
#include <functional>
#include <QPointer>

class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace kol {

class TunnelCredentials;
class TunnelEditor;
class TunnelManager;

class TunnelsView : public QDialog {
    Q_OBJECT
public:
    TunnelsView(TunnelManager& manager, TunnelCredentials& credentials, QWidget* parent = nullptr);

    // The "Serveur SSH" column: the tunnel's target, with its credential's user when it has none.
    static QString displayTarget(const Tunnel& tunnel, const TunnelCredentials& credentials);
    // "Arrêté", "Démarrage…", "Actif" or the failure message.
    static QString statusText(const TunnelStatus& status);
    // What the "État" cell shows: the status text, a failure cut to its first and last lines.
    static QString shownStatus(const TunnelStatus& status);
    // A copy with a fresh id named "<name or summary> (copie)".
    static Tunnel duplicated(const Tunnel& tunnel);
    static Tunnel newTunnel();

    // Opens the settings window on the synchronisation page, where a host key another device
    // proposed is accepted; offered on a tunnel whose failure sends the user there.
    std::function<void()> openSyncSettings;

    // The editor on a tunnel (a new one when isNew).
    void edit(const Tunnel& tunnel, bool isNew);
    void fillContextMenu(QMenu& menu, int row);
    TunnelEditor* editor() const { return editor_; }
    QTableWidget* table() const { return table_; }

private:
    void refresh();

    TunnelManager& manager_;
    TunnelCredentials& credentials_;
    QStackedWidget* content_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* startAll_ = nullptr;
    QPushButton* stopAll_ = nullptr;
    QPointer<TunnelEditor> editor_;
};

} // namespace kol
