#pragma once
// The port scanner's window: targets, port set, start and stop, progress, and the table of
// responsive hosts, each of which opens as a new unsaved session (SSH, RDP, VNC, FTP, Telnet or
// web) by its menu or a double-click. Closing the window stops the scan.

#include "model/Session.h"
#include "tools/NetworkScanRules.h"
#include "tools/NetworkScanner.h"

#include <QDialog>
#include <functional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kol {

class AppState;

class NetworkScanView : public QDialog {
    Q_OBJECT
public:
    // `probe` and `reverse` replace the TCP probe and the reverse lookup (tests); empty: the real ones.
    explicit NetworkScanView(AppState& state, QWidget* parent = nullptr, NetworkScanner::Probe probe = {},
                             NetworkScanner::ReverseLookup reverse = {});
    ~NetworkScanView() override;

    NetworkScanner& scanner() { return scanner_; }
    NetworkScanRules::PortMode mode() const { return mode_; }
    void setMode(NetworkScanRules::PortMode mode);
    QTableWidget* table() const { return table_; }

    // Reads the ports of the mode and starts the scan; a bad port text is shown as the error
    // line and leaves any running scan alone.
    void start();
    // The menu of the row of this address: one "Ouvrir en …" per opener, then "Copier l'adresse".
    void fillContextMenu(QMenu& menu, const QString& address);
    // Opens the host as a new unsaved session, after closing the window.
    void open(const ScanHost& host, const NetworkScanRules::Opener& opener);

    // Where a session made here goes; AppState::open (not persisted) unless a test replaces it.
    std::function<void(const Session&)> openSession;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void scheduleRefresh();
    void refresh();
    void refreshTable();
    std::optional<ScanHost> host(const QString& address) const;
    // The first opener of the row's host (double-click, or Return on the table).
    void openRow(int row);

    AppState& state_;
    NetworkScanner scanner_;
    NetworkScanRules::PortMode mode_ = NetworkScanRules::PortMode::sessions;
    QLineEdit* target_ = nullptr;
    QPushButton* startStop_ = nullptr;
    QButtonGroup* modes_ = nullptr;
    QLineEdit* customPorts_ = nullptr;
    QLabel* portsDescription_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* progressText_ = nullptr;
    QLabel* error_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* emptyText_ = nullptr;
    QList<ScanHost> shown_;
    bool refreshPending_ = false;
};

} // namespace kol
