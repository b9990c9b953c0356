/*
 * Turns the counters of one tick, and where needed those of the tick before, into the figures
 * shown, then orders disks and formats numbers. ServerStats::from() compares the two samples; the
 * disk functions sort by fill(); the StatsFormat functions turn kilobytes, bytes per second and
 * seconds into text. Nothing is kept between calls, so the caller must supply the previous sample.
 */
#include "monitoring/ServerStats.h"

#include <algorithm>
#include <cmath>

namespace kol {

double DiskUsage::fill() const
{
    // Added as doubles, so the sum cannot wrap. With 30 used and 10 available the result is 75,
    // whatever the size.
    const double used = double(usedKB);
    const double total = used + double(availableKB);
    return total > 0 ? used / total * 100.0 : 0.0;
}

namespace {

double clampPercent(double value)
{
    // std::clamp would let a NaN through.
    if (std::isnan(value))
        return 0;
    return std::clamp(value, 0.0, 100.0);
}

std::optional<double> perSecond(quint64 now, quint64 before, double elapsed)
{
    if (now < before)
        return 0.0; // the counter was reset (a reboot, a driver reload): no negative rate
    return double(now - before) / elapsed;
}

} // namespace

ServerStats ServerStats::from(const RawSample& sample, const std::optional<RawSample>& previous)
{
    ServerStats stats;
    if (sample.cpuPercent) {
        stats.cpuPercent = clampPercent(*sample.cpuPercent);
    } else if (previous) {
        // As doubles: counters that went backwards give a negative difference, not a huge one.
        const double total = double(sample.cpuTotal) - double(previous->cpuTotal);
        // A total going from 1000 to 1200 with idle from 800 to 950 gives 1 - 150/200, or 25 %.
        // Without progress in the total the share stays absent.
        const double idle = double(sample.cpuIdle) - double(previous->cpuIdle);
        if (total > 0)
            stats.cpuPercent = clampPercent((1.0 - idle / total) * 100.0);
    }
    if (previous) {
        const double elapsed = sample.uptime - previous->uptime;
        // After a reboot the uptime is usually smaller and the difference negative, so no rate is
        // given; the limit also keeps perSecond() from dividing by zero.
        if (elapsed > 0.2) {
            stats.rxPerSecond = perSecond(sample.rxBytes, previous->rxBytes, elapsed);
            stats.txPerSecond = perSecond(sample.txBytes, previous->txBytes, elapsed);
        }
    }
    stats.memTotalKB = sample.memTotalKB;
    // Compared first because the values are unsigned: more available than total would wrap to a
    // huge number.
    stats.memUsedKB = sample.memTotalKB > sample.memAvailableKB ? sample.memTotalKB - sample.memAvailableKB : 0;
    stats.swapTotalKB = sample.swapTotalKB;
    stats.swapUsedKB = sample.swapTotalKB > sample.swapFreeKB ? sample.swapTotalKB - sample.swapFreeKB : 0;
    stats.load = sample.load;
    stats.uptime = sample.uptime;
    stats.disks = sample.disks;
    stats.users = sample.users;
    stats.loggedUsers = sample.loggedUsers;
    return stats;
}

QList<DiskUsage> ServerStats::byFullness(QList<DiskUsage> disks)
{
    std::stable_sort(disks.begin(), disks.end(),
                     [](const DiskUsage& a, const DiskUsage& b) { return a.fill() > b.fill(); });
    return disks;
}

QList<DiskUsage> ServerStats::countedDisks(const QList<DiskUsage>& disks)
{
    QList<DiskUsage> counted;
    for (const DiskUsage& disk : disks)
        if (!disk.readOnly && !disk.technical)
            counted.append(disk);
    if (counted.isEmpty())
        for (const DiskUsage& disk : disks)
            if (!disk.readOnly)
                counted.append(disk);
    return byFullness(counted);
}

QList<DiskUsage> ServerStats::disksForDetails(const QList<DiskUsage>& disks)
{
    const QList<DiskUsage> counted = countedDisks(disks);
    QList<DiskUsage> others;
    // contains() compares every field, so a disk lands in just one of the two lists.
    for (const DiskUsage& disk : disks)
        if (!counted.contains(disk))
            others.append(disk);
    return counted + byFullness(others);
}

namespace StatsFormat {

namespace {

QString decimal(double value, int digits, const QLocale& locale)
{
    QLocale plain = locale;
    plain.setNumberOptions(plain.numberOptions() | QLocale::OmitGroupSeparator);
    const QString text = plain.toString(value, 'f', digits);
    return text.isEmpty() ? QString::asprintf("%.*f", digits, value) : text;
}

} // namespace

QString memory(quint64 kilobytes, const QLocale& locale)
{
    const double gigabytes = double(kilobytes) / 1048576.0;
    if (gigabytes >= 1)
        return decimal(gigabytes, 2, locale) + QStringLiteral(" Gio");
    return decimal(std::round(double(kilobytes) / 1024.0), 0, locale) + QStringLiteral(" Mio");
}

QString rate(double bytesPerSecond, const QLocale& locale)
{
    // 125000000 bytes per second make 1000 megabits, the first value shown in Gb/s.
    const double megabits = bytesPerSecond * 8.0 / 1000000.0;
    if (megabits >= 1000)
        return decimal(megabits / 1000.0, 2, locale) + QStringLiteral(" Gb/s");
    return decimal(megabits, 2, locale) + QStringLiteral(" Mb/s");
}

QString uptime(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("0 min");
    // Infinity and NaN are gone by now; the bounds, 0 and 36500 days, keep the conversion to an
    // integer in range. 18180 seconds come out as 5 h 3 min.
    const qint64 s = qint64(std::clamp(seconds, 0.0, 3153600000.0));
    if (s >= 172800)
        return QStringLiteral("%1 jours").arg(s / 86400);
    if (s >= 86400)
        return QStringLiteral("1 jour");
    const qint64 hours = s / 3600;
    const qint64 minutes = s % 3600 / 60;
    if (hours > 0)
        return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes);
    return QStringLiteral("%1 min").arg(minutes);
}

} // namespace StatsFormat
} // namespace kol
