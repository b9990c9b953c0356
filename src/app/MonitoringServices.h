#pragma once
// The application's server monitoring: a ServerMonitor behind each monitored tab, and the last
// measure of a session taken from its monitor's statistics.

#include "app/AppServices.h"
#include "app/TabParts.h"
#include "monitoring/LastMeasure.h"
#include "monitoring/ServerMonitor.h"

namespace kol {

class LastMeasureStore;

// A tab's monitor as the application state drives it; the views read the ServerMonitor inside.
class ServerTabMonitor : public TabMonitor {
    Q_OBJECT
public:
    explicit ServerTabMonitor(bool startedAutomatically, ServerMonitor::Options options = {},
                              QObject* parent = nullptr);

    ServerMonitor& monitor() { return *monitor_; }
    const ServerMonitor& monitor() const { return *monitor_; }

    void start(const Session& session, const QString& socket, const Environment& environment) override;
    void stop() override;
    bool isUnsupported() const override;
    bool hasStats() const override;

private:
    ServerMonitor* monitor_; // a child: lives as long as this object
};

class AppMonitoring : public MonitoringServices {
public:
    explicit AppMonitoring(LastMeasureStore& store) : store_(store) {}

    std::unique_ptr<TabMonitor> makeMonitor(bool startedAutomatically) override;
    void keepLastMeasure(const QUuid& sessionID, const TabMonitor& monitor) override;

    // The fullest counted disk and the memory of one set of statistics, dated `date`.
    static LastMeasure measure(const ServerStats& stats, const QDateTime& date);

private:
    LastMeasureStore& store_;
};

} // namespace kol
