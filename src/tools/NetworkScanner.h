#pragma once
// The port scanner: connects to every (target, port) pair with a short time limit, never sends
// data, keeps at most 256 attempts in flight, and publishes its progress and the growing list of
// responsive hosts. Lives on the GUI thread; probes and reverse lookups run on threads of their
// own and hand their results back to it.

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace kol {

// One responsive host; `address` is the target entry as the list holds it (an IPv4 address or a
// host name).
struct ScanHost {
    QString address;
    QString name;              // reverse name; empty until found, and for good when none exists
    QList<uint16_t> openPorts; // increasing, each once

    // The address's numeric value for an IPv4 address; the largest value for a host name, so
    // names come after every address.
    uint64_t sortKey() const;
    bool has(std::initializer_list<uint16_t> ports) const;
    bool operator==(const ScanHost&) const = default;
};

class NetworkScanner : public QObject {
    Q_OBJECT
public:
    static constexpr int maxInFlight = 256;
    static constexpr double probeTimeout = 0.8;

    // Both run off the GUI thread and may block; the defaults are PortProbe's.
    using Probe = std::function<bool(const QString& host, uint16_t port)>;
    using ReverseLookup = std::function<QString(const QString& address)>;

    explicit NetworkScanner(QObject* parent = nullptr);
    // An empty function stands for the default.
    NetworkScanner(Probe probe, ReverseLookup reverse, QObject* parent = nullptr);
    ~NetworkScanner() override;

    // Reads the targets and starts probing them on every port, in the order given. Returns at
    // once; a target error lands in error() and nothing runs.
    void start(const QString& targets, const QList<uint16_t>& ports);
    // Cancels the running scan: nothing more of it is recorded. Probes in flight end by themselves.
    void stop();

    const QList<ScanHost>& hosts() const { return hosts_; }
    bool isRunning() const { return running_; }
    qint64 done() const { return done_; }
    qint64 total() const { return total_; }
    const std::optional<QString>& error() const { return error_; }
    void setError(const QString& error);
    double fraction() const { return total_ == 0 ? 0.0 : double(done_) / double(total_); }

Q_SIGNALS:
    void changed();

private:
    struct Run;
    void launchNext(const std::shared_ptr<Run>& run);
    void finished(const std::shared_ptr<Run>& run, const QString& address, uint16_t port, bool open);
    void record(const QString& address, uint16_t port);
    void nameFound(const QString& address, const QString& name);

    Probe probe_;
    ReverseLookup reverse_;
    std::shared_ptr<Run> run_;
    QList<ScanHost> hosts_;
    bool running_ = false;
    qint64 done_ = 0;
    qint64 total_ = 0;
    std::optional<QString> error_;
};

} // namespace kol
