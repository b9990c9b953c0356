#pragma once
// What the Wake-on-LAN window does, apart from its widgets: adding a machine, waking one, and
// the follow-up that pings a woken machine until it answers (45 attempts, 4 s apart) to mark it
// in its row. Lives on the GUI thread. Only one machine is followed at a time: waking another
// cancels the follow-up, and a ping answer that arrives after its follow-up was cancelled is
// dropped, so a late answer can never mark or announce the wrong machine.

#include "tools/WakeOnLAN.h"
#include "tools/WakeOnLANStore.h"

#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>

namespace kol {

class Clock;

class WakeOnLANController : public QObject {
    Q_OBJECT
public:
    static constexpr int attempts = 45;
    static constexpr int pauseMs = 4000;
    static constexpr uint16_t wakePort = 9;

    // Asks whether `host` answers one ping; `answer` may be called on any thread, exactly once.
    using Ping = std::function<void(const QString& host, std::function<void(bool)> answer)>;

    explicit WakeOnLANController(WakeOnLANStore& store, QObject* parent = nullptr);
    ~WakeOnLANController() override;

    // For tests: the clock of the pauses, the ping, the UDP port, and the destinations of a
    // machine without its own broadcast address (the interfaces' broadcast addresses otherwise).
    void setClock(Clock* clock) { clock_ = clock; }
    void setPing(Ping ping) { ping_ = std::move(ping); }
    void setPort(uint16_t port) { port_ = port; }
    void setDefaultDestinations(std::function<QStringList()> destinations) { destinations_ = std::move(destinations); }

    // `/usr/bin/ping -c 1 -W 2 -- host`, output discarded; yes when it ends with status 0.
    static void systemPing(const QString& host, std::function<void(bool)> answer);

    // Empty, or an IPv4 address as it stands (surrounding spaces make it invalid).
    static bool broadcastValid(const QString& broadcast);
    static bool canAdd(const QString& mac, const QString& broadcast);
    // The MAC field holds something that is not a MAC address.
    static bool macHintShown(const QString& mac) { return !mac.isEmpty() && !WakeOnLAN::parseMAC(mac); }

    WakeOnLANStore& store() const { return store_; }
    // Adds a machine with a fresh id and the MAC in its normalised form; false (nothing added)
    // when the MAC cannot be read.
    bool add(const QString& name, const QString& mac, const QString& host, const QString& broadcast);
    void remove(const QUuid& id);
    // Sends the packet for a saved machine and starts the follow-up when it has a host.
    void wake(const QUuid& id);
    // Stops the follow-up without touching the marks or the result line (the window closes).
    void cancel();
    // Ends a pause whose time has come; a timer calls it, tests after moving their clock.
    void poll();

    QString statusLine(const WakeTarget& target) const;
    bool hasAnswered(const QUuid& id) const { return answered_.contains(id); }
    const std::optional<QUuid>& waitingFor() const { return waitingFor_; }
    const std::optional<QString>& message() const { return message_; }
    bool messageIsError() const { return messageIsError_; }
    bool isFollowing() const { return watch_.has_value(); }
    int attempt() const { return watch_ ? watch_->attempt : 0; }

Q_SIGNALS:
    void changed();

private:
    struct Watch {
        quint64 generation = 0;
        QUuid id;
        QString host;
        QString label;
        int attempt = 1;
        bool pausing = false;
        int64_t pauseEnd = 0;
    };
    void beginAttempt();
    void pingAnswered(quint64 generation, bool answered);
    void showStoreError();
    int64_t nowMs() const;

    WakeOnLANStore& store_;
    Clock* clock_ = nullptr;
    Ping ping_;
    uint16_t port_ = wakePort;
    std::function<QStringList()> destinations_;
    std::optional<Watch> watch_;
    quint64 generation_ = 0;
    QSet<QUuid> answered_;
    std::optional<QUuid> waitingFor_;
    std::optional<QString> message_;
    bool messageIsError_ = false;
    std::optional<QString> shownStoreError_;
    QTimer timer_;
};

} // namespace kol
