#pragma once
// Fetches the signed update feed, checks it, asks the update rules what to offer and what to
// require, and keeps the answer: the state the update prompts show, the date of the last good
// check, and the required update, remembered across launches with the highest obsolete floor
// ever seen (so that a later feed can never lift a requirement by lowering its floor). It also
// remembers the highest version that a verified feed has listed: a later feed without that version
// or a higher one is a replay of an old signed feed (a stale mirror, a server broken into without
// the maker's key) and is not believed, since it could hide every later release. The maker
// therefore never takes a release out of the feed; the dates of its releases may be corrected
// (a release announced for later, then for sooner).
//
// Lives on the GUI thread; the request runs on a pool thread. Failures are published in the
// state, never thrown.

#include "platform/Clock.h"
#include "updates/ServiceSession.h"
#include "updates/UpdateRules.h"

#include <QFuture>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>

namespace kol {

class SettingsStore;

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    static constexpr char lastCheckKey[] = "lastUpdateCheck";
    static constexpr char floorKey[] = "highestObsoleteUpTo";
    static constexpr char requiredKey[] = "requiredUpdate";
    static constexpr char highestVersionKey[] = "highestFeedVersion";

    struct Config {
        std::optional<QUrl> baseURL;          // the service's root
        std::optional<QByteArray> feedKey;    // the 32-byte public key; absent: nothing is believed
        QString version;                      // the running version
        ServiceSession::Options session;      // extra authorities for tests
    };
    // The build's: its base URL and feed key, the application's version.
    static Config buildConfig();

    struct State {
        enum class Kind { result, failed, idle, checking };
        Kind kind = Kind::idle;
        UpdateRules::Outcome outcome;  // result
        QString failure;               // failed: the sentence shown
        bool operator==(const State&) const = default;
    };

    UpdateChecker(SettingsStore& defaults, Clock& clock, Config config, QObject* parent = nullptr);
    ~UpdateChecker() override;

    // A base URL is set (its scheme is checked when a check runs).
    bool isConfigured() const { return config_.baseURL.has_value(); }
    const State& state() const { return state_; }
    const std::optional<QDateTime>& lastCheck() const { return lastCheck_; }
    const std::optional<RequiredUpdate>& required() const { return required_; }

    // Runs one check; the future ends once the state is `result` or `failed`.
    QFuture<void> check();

Q_SIGNALS:
    void changed();

private:
    void setState(State state);
    void fail(const UpdateError& error);
    void accept(const UpdateFeed& feed);
    // The failure of a feed older than one already believed; none when it may be believed.
    std::optional<UpdateError> staleness(const UpdateFeed& feed) const;
    void rememberNewest(const UpdateFeed& feed);
    // The stored required update, kept only while the running version is at or below its floor.
    std::optional<RequiredUpdate> storedRequirement(bool checkVersion) const;

    SettingsStore& defaults_;
    Clock& clock_;
    Config config_;
    std::shared_ptr<ServiceSession> session_;
    State state_;
    std::optional<QDateTime> lastCheck_;
    std::optional<RequiredUpdate> required_;
};

} // namespace kol
