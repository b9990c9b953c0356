#pragma once
// The thin strip under an SSH terminal that shows what the tab's server monitor reports: that it
// connects, why it cannot run, or the server's identity and live figures, as much of them as the
// width allows. It only reads the monitor; starting and stopping belong to the application state.

#include "monitoring/ServerMonitor.h"

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QWidget>
#include <optional>

class QHBoxLayout;

namespace kol {

class AdaptiveLevels;
class HoverPopover;

class MonitorBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int levelCount = 5;
    enum class Item { processor, memory, sending, receiving, uptime, sessions, remoteUser, disks };

    explicit MonitorBar(ServerMonitor& monitor, QWidget* parent = nullptr);
    ~MonitorBar() override;

    // The items of a level, most detailed level 0 to most compact 4.
    static QList<Item> items(int level, bool remoteUserKnown, bool anyDiskCounts);
    // Disks shown by the disk item at a level.
    static int diskCount(int level);
    static QString percent(double value);                                      // "38%"
    static QString rateText(std::optional<double> rate, const QLocale& locale = QLocale());
    static QString memoryHelp(const ServerStats& stats);
    static QString uptimeHelp(const ServerStats& stats);
    static QString usersHelp(const ServerStats& stats);
    // A disk's fill is alarming from 85 % on (never for a disk that reports no space).
    static bool isAlarming(const DiskUsage& disk);

    int level() const; // the level shown while running; -1 otherwise

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    QWidget* metrics(int level, QWidget* parent);
    void explain(QWidget* target, const QString& key, std::function<QWidget*(QWidget*)> details);

    ServerMonitor& monitor_;
    QHBoxLayout* row_;
    QPointer<AdaptiveLevels> levels_;
    QHash<QString, HoverPopover*> popovers_;
};

} // namespace kol
