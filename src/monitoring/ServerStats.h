#pragma once
// The figures of one monitoring tick: the raw counters a tick of the monitor script carries, the
// statistics shown from two consecutive ticks, the disks, mounts and logged-in users, and the
// French formatting of sizes, rates and uptimes.

#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <optional>

namespace kol {

struct DiskUsage {
    QString device;      // first column of the df row
    QString mount;       // "/" for the macOS data volume once merged
    quint64 sizeKB = 0;  // 1024-byte blocks
    quint64 usedKB = 0;
    quint64 availableKB = 0;
    bool readOnly = false;
    bool technical = false; // a memory or container layer

    // used / (used + available) × 100; 0 when both are 0. The size does not enter it: the
    // reserved blocks of the file system are nobody's to fill.
    double fill() const;
    friend bool operator==(const DiskUsage&, const DiskUsage&) = default;
};

struct MountInfo {
    QString type; // normalised as an identifier
    bool readOnly = false;
    friend bool operator==(const MountInfo&, const MountInfo&) = default;
};

struct LoggedUser {
    static constexpr int maxName = 32;
    static constexpr int maxTerminal = 16;
    static constexpr int maxSince = 24;
    static constexpr int maxFrom = 64;

    QString name;
    QString terminal;
    QString since;               // as who prints it
    std::optional<QString> from; // absent for local logins

    QString identifier() const { return name + QLatin1Char('|') + terminal; }
    friend bool operator==(const LoggedUser&, const LoggedUser&) = default;
};

// The raw content of one tick.
struct RawSample {
    quint64 cpuTotal = 0;             // sum of user … softirq
    quint64 cpuIdle = 0;              // idle + iowait
    std::optional<double> cpuPercent; // given directly (macOS)
    quint64 memTotalKB = 0;
    quint64 memAvailableKB = 0;
    quint64 swapTotalKB = 0;
    quint64 swapFreeKB = 0;
    QList<double> load;
    double uptime = 0;
    quint64 rxBytes = 0; // summed over the counted interfaces
    quint64 txBytes = 0;
    QList<DiskUsage> disks;
    int users = 0;
    QList<LoggedUser> loggedUsers;
    QMap<QString, MountInfo> mounts; // by mount point

    friend bool operator==(const RawSample&, const RawSample&) = default;
};

struct ServerStats {
    std::optional<double> cpuPercent; // 0…100
    quint64 memUsedKB = 0;
    quint64 memTotalKB = 0;
    quint64 swapUsedKB = 0;
    quint64 swapTotalKB = 0;
    QList<double> load;
    double uptime = 0;
    std::optional<double> rxPerSecond;
    std::optional<double> txPerSecond;
    QList<DiskUsage> disks;
    int users = 0;
    QList<LoggedUser> loggedUsers;

    friend bool operator==(const ServerStats&, const ServerStats&) = default;

    // The figures of `sample`; the processor share (Linux) and the rates need the tick before.
    static ServerStats from(const RawSample& sample, const std::optional<RawSample>& previous);

    // The disks that count, fullest first: neither read-only nor technical; when there is none,
    // those that are not read-only (a container's overlay root).
    static QList<DiskUsage> countedDisks(const QList<DiskUsage>& disks);
    // The counted disks, then the others fullest first.
    static QList<DiskUsage> disksForDetails(const QList<DiskUsage>& disks);
    // Stable: disks of equal fill keep their order.
    static QList<DiskUsage> byFullness(QList<DiskUsage> disks);
};

namespace StatsFormat {
// "1,50 Gio" from 1 Gio (1048576 kB) on, else whole "512 Mio": binary units, as the kernel counts.
QString memory(quint64 kilobytes, const QLocale& locale = QLocale());
// Megabits per second, "1,00 Mb/s", or "1,00 Gb/s" from 1000 Mb/s on.
QString rate(double bytesPerSecond, const QLocale& locale = QLocale());
// "12 jours", "1 jour", "5 h 3 min", "0 min".
QString uptime(double seconds);
} // namespace StatsFormat

} // namespace kol
