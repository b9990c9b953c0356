#pragma once
// The store for many users: PostgreSQL (or an engine that speaks its protocol and shards by the
// leading primary-key columns), shared by any number of relay processes. Every write takes the
// box's row lock first, so the token check, the condition of a conditional write and the box's
// counts are decided in one transaction that no other process can interleave with; a write is
// acknowledged only once its COMMIT has returned.
//
// The SQL stays within what the PostgreSQL-protocol distributed engines accept: plain tables keyed
// by (kind, box), INSERT … ON CONFLICT, SELECT … FOR UPDATE [SKIP LOCKED], conditional UPDATE and
// DELETE. No advisory locks, no LISTEN/NOTIFY, no stored procedures.

#include "RelayStore.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kol::relay {

class PostgresRelayStore final : public RelayStore {
public:
    // The newest schema this program knows. A database at a higher version was migrated by a newer
    // program, and this one refuses to start on it.
    static constexpr int schemaVersion = 3;

    // Connects with a libpq URI (postgresql://user@host:port/database?…) and brings the schema to
    // `schemaVersion`, under the schema row's lock so several nodes starting together migrate once.
    // Throws std::runtime_error with the reason (never the password of the URI).
    explicit PostgresRelayStore(const std::string& uri, int maxIdleConnections = 16);
    ~PostgresRelayStore() override;

    Listing list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) override;
    StoredFile read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                    std::int64_t now) override;
    StoredFile readUnless(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                          std::int64_t now, const std::string& heldTag) override;
    PutResult put(const PutRequest& request) override;
    StoreOutcome remove(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                        std::int64_t now, const std::optional<std::string>& ifMatch = std::nullopt) override;
    SweepResult sweep(std::int64_t now) override;
    StoreOutcome seal(const BoxAddress& address, const std::string& tokenHash, const std::vector<std::string>& keepers,
                      std::int64_t now) override;
    BoxSeal sealOf(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) override;
    StoreOutcome retire(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) override;
    bool healthy() override;
    StoreFigures figures() override;

    class Connection;

private:
    class Lease;
    template<class Work>
    auto withConnection(Work&& work);
    void migrate();

    std::string uri_;
    int maxIdle_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

// The URI with its password (user-info or `password=` parameter) replaced by "***", for logs.
std::string withoutPassword(const std::string& uri);

} // namespace kol::relay
