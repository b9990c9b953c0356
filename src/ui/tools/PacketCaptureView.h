#pragma once
// The packet capture window: pick an interface and what to observe, start and stop a live capture
// (tcpdump with administrator rights), or open a saved pcap file, then read the traffic in three
// tabs: a plain summary, the conversations and the packets with a hex dump of the selected one.
// Everything shown comes from the window's CaptureSession; closing the window shuts it down, so
// no capture outlives the window.

#include "tools/capture/CaptureSession.h"

#include <QDialog>
#include <QDateTime>
#include <QTimer>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTableView;
class QTableWidget;
class QVBoxLayout;

namespace kol {

class PacketTableModel;

class PacketCaptureView : public QDialog {
    Q_OBJECT
public:
    enum class Preset { all, web, dns, ssh, ping, rdp, machine, port };
    enum class Tab { summary, conversations, packets };

    explicit PacketCaptureView(QWidget* parent = nullptr);
    ~PacketCaptureView() override;

    CaptureSession& session() { return session_; }

    static QString presetTitle(Preset preset);
    // The filter the chosen preset asks for; the machine and port texts are trimmed of spaces
    // and tabs. A port that is not a decimal number gives 0, which the session refuses.
    static CaptureScript::Filter filterFor(Preset preset, const QString& machine, const QString& portText);
    CaptureScript::Filter currentFilter() const;
    QString statusLine() const;

    static QString size(int64_t bytes);
    static QString duration(double seconds);
    static QString hexDump(const QByteArray& bytes);

    // Open and save without their panels (the panels call these).
    void openPath(const QString& path);
    void savePath(const QString& path);

protected:
    void done(int result) override;

private:
    void openFile();
    void saveFile();
    void startCapture();
    void showSaveFailure(const QString& reason);
    void refresh();
    void refreshControls();
    void refreshTab();
    void refreshStatus();
    void refreshSummary();
    void refreshConversations();
    void refreshPackets();
    void refreshDetail();
    QString addressLabel(const QString& address) const;
    QString searchText() const;

    CaptureSession session_;
    QTimer tick_;
    Preset preset_ = Preset::all;
    std::optional<int64_t> selection_;
    bool shutDown_ = false;

    QComboBox* interface_ = nullptr;
    QComboBox* presetBox_ = nullptr;
    QLineEdit* machine_ = nullptr;
    QLineEdit* port_ = nullptr;
    QPushButton* main_ = nullptr;
    QLabel* message_ = nullptr;
    // pkexec's own words behind a failed start, shown only on request.
    QPushButton* detailsButton_ = nullptr;
    QLabel* details_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QWidget* emptySteps_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* tabPages_ = nullptr;
    QWidget* summary_ = nullptr;
    QVBoxLayout* summaryLayout_ = nullptr;
    QLineEdit* conversationSearch_ = nullptr;
    QTableWidget* conversations_ = nullptr;
    QLineEdit* packetSearch_ = nullptr;
    QTableView* packets_ = nullptr;
    PacketTableModel* packetModel_ = nullptr;
    QWidget* detail_ = nullptr;
    QLabel* detailInfo_ = nullptr;
    QLabel* detailService_ = nullptr;
    QLabel* detailRoute_ = nullptr;
    QLabel* detailLengths_ = nullptr;
    QPlainTextEdit* hex_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* clear_ = nullptr;
};

} // namespace kol
