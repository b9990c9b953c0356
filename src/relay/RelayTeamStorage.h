#pragma once
// Team boxes on the relay. The hub hands out one storage per box, all sending through one shared
// transport (whole exchanges capped at 180 s). Each storage lists, reads, writes and deletes the
// team files of its box, keeps an ETag cache so an unchanged file is not downloaded twice, and
// renews the files the relay is about to drop.

#include "platform/Clock.h"
#include "relay/RelayProblem.h"
#include "relay/RelayTransport.h"
#include "relay/TeamStorage.h"

#include <QHash>
#include <QUrl>
#include <map>
#include <memory>
#include <mutex>

namespace kol {

class TeamRelayError : public Error, public RelayProblemSource {
public:
    enum class Kind {
        offline,
        unavailable,
        server,
        notConfigured,
        unauthorized,
        notFound,
        rateLimited,
        tooLarge,
        quotaExceeded,
        tooManyFiles,
        tooManyDevices,
        conflict,
        invalidResponse,
    };
    explicit TeamRelayError(Kind kind);
    static TeamRelayError offline(RelayNetworkFailure failure);
    static TeamRelayError unavailable(int status);
    static TeamRelayError server(const QString& code);

    Kind kind() const { return kind_; }
    const RelayNetworkFailure& failure() const { return failure_; }
    int status() const { return status_; }
    const QString& code() const { return code_; }
    bool operator==(const TeamRelayError& other) const
    {
        return kind_ == other.kind_ && failure_ == other.failure_ && status_ == other.status_ && code_ == other.code_;
    }

    std::optional<std::pair<RelayProblem, QString>> relayProblem() const override;

private:
    TeamRelayError(Kind kind, RelayNetworkFailure failure, int status, QString code);
    static std::pair<RelayProblem, QString> problemFor(Kind kind, const RelayNetworkFailure& failure, int status,
                                                       const QString& code);
    Kind kind_;
    RelayNetworkFailure failure_;
    int status_ = 0;
    QString code_;
};

// Consecutive failed refreshes of one box and the earliest next attempt; the team controller
// owns the rule that fills it.
struct RelayBackoff {
    int failures = 0;
    std::optional<QDateTime> retryAt;
    bool operator==(const RelayBackoff&) const = default;
};

// The one transport of team traffic.
class SharedRelayTransport {
public:
    static constexpr int resourceCapMs = 180'000;
    // Exchanges at once, each on a connection and thread of its own, unless the options say.
    static constexpr int lanes = 4;
    // `options.resourceTimeoutMs` is lowered to the 180 s cap.
    explicit SharedRelayTransport(RelayTransport::Options options = {});
    ~SharedRelayTransport();
    RelayTransport& transport() { return transport_; }

private:
    static RelayTransport::Options capped(RelayTransport::Options options);
    RelayTransport transport_;
};

class RelayTeamStorage final : public TeamStorage, public RetirableBox {
public:
    static constexpr qint64 listLimit = 1024 * 1024;
    static constexpr qint64 fileLimit = 16 * 1024 * 1024;
    static constexpr qint64 replyLimit = 64 * 1024;
    static constexpr int maximumFiles = 2000;
    static constexpr int renewalHorizonSeconds = 7 * 24 * 3600;

    struct Entry {
        int64_t size = 0;
        QString etag;
        std::optional<QDateTime> updatedAt;
        std::optional<QDateTime> expiresAt;
        bool operator==(const Entry&) const = default;
    };

    RelayTeamStorage(TeamCrypto::RelayAddress address, std::optional<QUrl> baseURL,
                     std::shared_ptr<SharedRelayTransport> shared, Clock& clock);

    QList<SyncRemoteFile> listFiles(std::stop_token stop = {}) override;
    QByteArray read(const QString& name, std::stop_token stop = {}) override;
    void write(const QByteArray& data, const QString& name, std::stop_token stop = {}) override;
    void remove(const QString& name, std::stop_token stop = {}) override;
    // Rewrites, oldest name first, the listed files that expire within 7 days, each conditional on
    // the tag it was listed with: a file another member rewrote since is left alone.
    void maintain(std::stop_token stop = {}) override;
    // As many reads as the shared transport has lanes.
    int readsAtOnce() const override { return SharedRelayTransport::lanes; }
    RetirableBox* retirable() override { return this; }
    QString boxID() const override { return address_.box; }
    bool seal(const QList<QByteArray>& keepers, std::stop_token stop = {}) override;
    void retire(const QByteArray& signature, std::stop_token stop = {}) override;
    bool isRetired() const override;
    // A refusal because the box was retired: the folder has moved on, and is to be read again.
    static bool isRetiredBox(const std::exception& error);

    // A listing reply: its entries under their local names, and whether it says the box is retired.
    struct Listing {
        std::map<QString, Entry> files;
        bool retired = false;
    };
    // Throws TeamRelayError invalidResponse.
    static Listing parseListing(const QByteArray& body);
    // The tag and expiry a write reply gives (its body, else the ETag header); never fails.
    static std::pair<QString, std::optional<QDateTime>> parseWriteReply(const QByteArray& body,
                                                                        const std::optional<QByteArray>& etagHeader);
    static TeamRelayError error(int status, const QByteArray& body);
    // Trimmed of spaces and tabs, weak prefix removed, quotes trimmed from both ends; case kept.
    static std::optional<QString> bareETag(const std::optional<QByteArray>& header);

    const TeamCrypto::RelayAddress& address() const { return address_; }
    std::optional<Entry> listed(const QString& name) const;

private:
    enum class Operation { list, read, write, remove };
    QUrl url(const std::optional<QString>& stem) const;
    RelayReply send(Operation operation, const QByteArray& method, const QUrl& url, const std::optional<QByteArray>& body,
                    qint64 limit, const std::optional<QString>& ifMatch, std::stop_token stop);
    void put(const QByteArray& data, const QString& name, const std::optional<QString>& ifMatch, std::stop_token stop);

    TeamCrypto::RelayAddress address_;
    std::optional<QUrl> baseURL_;
    std::shared_ptr<SharedRelayTransport> shared_;
    Clock& clock_;
    mutable std::mutex lock_;
    struct Cached {
        QString etag;
        QByteArray data;
    };
    QHash<QString, Cached> cache_;
    std::map<QString, Entry> listing_;
    bool retired_ = false;
};

// One per application: the storages of every team box, sharing one transport.
class TeamRelayHub {
public:
    // `options` carries the trusted extra certificates of tests; normally empty.
    explicit TeamRelayHub(std::optional<QUrl> baseURL, RelayTransport::Options options = {},
                          Clock& clock = Clock::shared());
    // The one storage of the box, made on first use; the token of later calls is not looked at.
    std::shared_ptr<RelayTeamStorage> storage(const TeamCrypto::RelayAddress& address);
    bool hasBaseURL() const { return baseURL_.has_value(); }

private:
    std::optional<QUrl> baseURL_;
    std::shared_ptr<SharedRelayTransport> transport_;
    Clock& clock_;
    std::mutex lock_;
    QHash<QString, std::shared_ptr<RelayTeamStorage>> boxes_;
};

} // namespace kol
