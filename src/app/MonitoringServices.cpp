/*
 * Puts a ServerMonitor behind the TabMonitor interface and turns its statistics into a session's
 * last measure. Calls and queries go inward to the ServerMonitor, while its two signals come back
 * out through the wrapper. To keep a measure, the wrapper is recognised by its type, then its
 * statistics are cut down and recorded under the session's id.
 */
#include "app/MonitoringServices.h"

#include "monitoring/LastMeasureStore.h"
#include "platform/Clock.h"

namespace kol {

ServerTabMonitor::ServerTabMonitor(bool startedAutomatically, ServerMonitor::Options options, QObject* parent)
    : TabMonitor(parent), monitor_(new ServerMonitor(startedAutomatically, std::move(options), this))
{
    connect(monitor_, &ServerMonitor::stateChanged, this, &TabMonitor::stateChanged);
    connect(monitor_, &ServerMonitor::statsChanged, this, &TabMonitor::statsChanged);
}

void ServerTabMonitor::start(const Session& session, const QString& socket, const Environment& environment)
{
    monitor_->start(session, socket, environment);
}

void ServerTabMonitor::stop()
{
    monitor_->stop();
}

bool ServerTabMonitor::isUnsupported() const
{
    return monitor_->state().kind == ServerMonitor::State::Kind::unsupported;
}

bool ServerTabMonitor::hasStats() const
{
    return monitor_->stats().has_value();
}

std::unique_ptr<TabMonitor> AppMonitoring::makeMonitor(bool startedAutomatically)
{
    return std::make_unique<ServerTabMonitor>(startedAutomatically);
}

LastMeasure AppMonitoring::measure(const ServerStats& stats, const QDateTime& date)
{
    const QList<DiskUsage> counted = ServerStats::countedDisks(stats.disks);
    std::optional<LastMeasure::Disk> fullest;
    // The first counted disk stands for the fullest, so the order of countedDisks matters; with
    // none, the measure is made without a disk.
    if (!counted.isEmpty())
        fullest = LastMeasure::Disk{counted.first().mount, counted.first().usedKB, counted.first().availableKB};
    return LastMeasure::make(fullest, stats.memUsedKB, stats.memTotalKB, date);
}

void AppMonitoring::keepLastMeasure(const QUuid& sessionID, const TabMonitor& monitor)
{
    const auto* server = qobject_cast<const ServerTabMonitor*>(&monitor);
    // Another kind of TabMonitor casts to null, and without statistics there is nothing to
    // measure: the store is then left untouched.
    if (!server || !server->monitor().stats())
        return;
    store_.record(sessionID, measure(*server->monitor().stats(), Clock::shared().now()));
}

} // namespace kol
