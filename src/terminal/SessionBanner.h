#pragma once
// The one-line status message above a terminal: connecting, a passing information, an error, a
// lost connection with its reconnect countdown, the end of the session. The tab's controller
// decides when each is shown; the banner bar draws `current()`.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace kol {

// done: a tab that runs one command has run it successfully (nothing to reconnect).
enum class BannerKind { progress, agentWait, info, error, reconnecting, ended, done };
enum class BannerTone { info, warning, error };

struct BannerState {
    BannerKind kind = BannerKind::info;
    BannerTone tone = BannerTone::info;
    QString text;
    QString detail;                     // second line; empty: none
    std::optional<QDateTime> retryAt;   // reconnecting: when the next attempt starts
    std::optional<QDateTime> expiresAt; // info: when the message goes away by itself

    bool operator==(const BannerState&) const = default;
};

class SessionBanner : public QObject {
    Q_OBJECT
public:
    static constexpr int infoSeconds = 12;

    // `now` is the clock behind every time rule; the shared clock when not given.
    explicit SessionBanner(std::function<QDateTime()> now = {}, QObject* parent = nullptr);

    const std::optional<BannerState>& state() const { return state_; }
    void setState(std::optional<BannerState> state);

    // A note carried into the detail of the next reconnecting and ended messages; the owner clears
    // it at each start and sets it (not as an error) to say why no reconnect follows.
    QString problem;
    bool problemIsError = false;

    // Written only by reconnecting(); never reset.
    QString code() const { return code_; }
    int attempt() const { return attempt_; }
    int attempts() const { return attempts_; }

    void progress(const QString& text);
    void info(const QString& text);
    void error(const QString& text);
    void reconnecting(std::optional<int> code, int attempt, int attempts, double delaySeconds);
    void ended(std::optional<int> code, const std::optional<QString>& detail, bool error);
    void done(const QString& text);
    void clear(BannerKind kind); // only when the message shown is of that kind
    void dismiss();              // information messages only

    // The message to draw: a countdown is worded again from the time left.
    std::optional<BannerState> current() const;
    // The once-a-second step: expires information messages, redraws countdowns. True when
    // something changed for the observers.
    bool tick();

    QDateTime now() const { return now_(); }

Q_SIGNALS:
    // The message changed, or a countdown needs drawing again.
    void changed();

private:
    QString countdownText(const QDateTime& retryAt) const;

    std::function<QDateTime()> now_;
    std::optional<BannerState> state_;
    QString code_ = QStringLiteral("?");
    int attempt_ = 0;
    int attempts_ = 0;
};

} // namespace kol
