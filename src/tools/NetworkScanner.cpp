#include "tools/NetworkScanner.h"

#include "tools/PortProbe.h"
#include "tools/ScanTarget.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>
#include <algorithm>
#include <atomic>

namespace kol {

uint64_t ScanHost::sortKey() const
{
    QList<uint64_t> numbers;
    for (const QString& piece : address.split(u'.', Qt::SkipEmptyParts)) {
        const bool digits = std::all_of(piece.begin(), piece.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        bool ok = false;
        const qulonglong value = piece.toULongLong(&ok, 10);
        if (digits && ok)
            numbers.append(value);
    }
    if (numbers.size() != 4)
        return UINT64_MAX;
    return numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
}

bool ScanHost::has(std::initializer_list<uint16_t> ports) const
{
    return std::any_of(ports.begin(), ports.end(), [&](uint16_t port) { return openPorts.contains(port); });
}

namespace {

// The threads of every scan. Never destroyed: quitting does not wait for probes still draining.
QThreadPool& probeThreads()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(NetworkScanner::maxInFlight);
        p->setStackSize(256 * 1024);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// Reverse lookups apart, so a slow resolver never takes a probe's thread.
QThreadPool& lookupThreads()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

// Runs `work` on the GUI thread, unless the application is already gone.
template <typename F>
void onGuiThread(F work)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

} // namespace

struct NetworkScanner::Run {
    QStringList addresses;
    QList<uint16_t> ports;
    qint64 total = 0;
    qint64 next = 0;
    int inFlight = 0;
    std::atomic<bool> cancelled{false};
};

NetworkScanner::NetworkScanner(QObject* parent) : NetworkScanner(Probe(), ReverseLookup(), parent) {}

NetworkScanner::NetworkScanner(Probe probe, ReverseLookup reverse, QObject* parent)
    : QObject(parent), probe_(std::move(probe)), reverse_(std::move(reverse))
{
    if (!probe_)
        probe_ = [](const QString& host, uint16_t port) { return PortProbe::isOpen(host, port, probeTimeout); };
    if (!reverse_)
        reverse_ = PortProbe::reverseName;
}

NetworkScanner::~NetworkScanner()
{
    if (run_)
        run_->cancelled = true;
}

void NetworkScanner::setError(const QString& error)
{
    error_ = error;
    Q_EMIT changed();
}

void NetworkScanner::start(const QString& targets, const QList<uint16_t>& ports)
{
    stop();
    error_.reset();
    hosts_.clear();
    done_ = 0;
    QStringList addresses;
    try {
        addresses = ScanTarget::parse(targets);
    } catch (const ScanTargetError& failure) {
        error_ = failure.message();
        Q_EMIT changed();
        return;
    }
    auto run = std::make_shared<Run>();
    run->addresses = addresses;
    run->ports = ports;
    run->total = qint64(addresses.size()) * ports.size();
    total_ = run->total;
    running_ = run->total > 0; // no port: the scan is over as soon as it starts
    if (running_) {
        run_ = run;
        while (run->inFlight < maxInFlight && run->next < run->total)
            launchNext(run);
    }
    Q_EMIT changed();
}

void NetworkScanner::stop()
{
    if (run_) {
        run_->cancelled = true;
        run_.reset();
    }
    if (running_) {
        running_ = false;
        Q_EMIT changed();
    }
}

void NetworkScanner::launchNext(const std::shared_ptr<Run>& run)
{
    const qint64 index = run->next++;
    const QString address = run->addresses[qsizetype(index / run->ports.size())];
    const uint16_t port = run->ports[qsizetype(index % run->ports.size())];
    ++run->inFlight;
    QPointer<NetworkScanner> self(this);
    probeThreads().start([self, run, address, port, probe = probe_] {
        const bool open = !run->cancelled && probe(address, port);
        onGuiThread([self, run, address, port, open] {
            if (self)
                self->finished(run, address, port, open);
        });
    });
}

void NetworkScanner::finished(const std::shared_ptr<Run>& run, const QString& address, uint16_t port, bool open)
{
    --run->inFlight;
    // A stopped or superseded scan records nothing, and leaves the running flag to the scan
    // that replaced it.
    if (run != run_ || run->cancelled)
        return;
    ++done_;
    if (open)
        record(address, port);
    if (run->next < run->total)
        launchNext(run);
    else if (run->inFlight == 0) {
        run_.reset();
        running_ = false;
    }
    Q_EMIT changed();
}

void NetworkScanner::record(const QString& address, uint16_t port)
{
    const auto found = std::find_if(hosts_.begin(), hosts_.end(), [&](const ScanHost& h) { return h.address == address; });
    if (found != hosts_.end()) {
        QList<uint16_t>& ports = found->openPorts;
        if (!ports.contains(port)) {
            ports.insert(std::lower_bound(ports.begin(), ports.end(), port), port);
        }
        return;
    }
    hosts_.append(ScanHost{address, QString(), {port}});
    std::stable_sort(hosts_.begin(), hosts_.end(),
                     [](const ScanHost& a, const ScanHost& b) { return a.sortKey() < b.sortKey(); });
    if (!ScanTarget::ipv4(address))
        return; // a host name is what the user typed: no reverse lookup
    QPointer<NetworkScanner> self(this);
    lookupThreads().start([self, address, reverse = reverse_] {
        const QString name = reverse(address);
        if (name.isEmpty())
            return;
        onGuiThread([self, address, name] {
            if (self)
                self->nameFound(address, name);
        });
    });
}

void NetworkScanner::nameFound(const QString& address, const QString& name)
{
    for (ScanHost& host : hosts_) {
        if (host.address == address) {
            host.name = name;
            Q_EMIT changed();
            return;
        }
    }
}

} // namespace kol
