#pragma once
// The embedded store: boxes spread by their id over a few SQLite files (SqliteShard), each with
// its own writer, log and sync, so writes to boxes in different files go on side by side — one
// file has one writer, and writing a file of a few MiB keeps it busy for milliseconds. A box lives
// wholly in one file, so its token, its conditional writes and its limits are decided in one
// transaction as before.
//
// The number of files is written into the main file when the store is made and read from there
// afterwards; a main file without that record (a store made before there were several) is the
// whole store. Boxes are never moved from one file to another. The main file is `path`, the
// others `path.shard1`, `path.shard2`, … beside it.

#include "RelayStore.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kol::relay {

class DiskFull;
class SqliteShard;

class SqliteRelayStore final : public RelayStore {
public:
    static constexpr int defaultShards = 8;
    static constexpr int maxShards = 64;
    // Kept on the disk for when it is full (a hidden file beside the main one): lent to copy a
    // log's last pages into the database, so the log can be cut, and to removals, which record a
    // few pages of 64 KiB. A log holds about 4 MiB before it is copied.
    static constexpr std::uint64_t spareRoomBytes = 8 * 1024 * 1024;

    // Opens (creating when missing) the store whose main file is `path`. `shardsWhenNew` (1 to
    // maxShards) counts only when the store is made. Throws std::runtime_error with the reason.
    explicit SqliteRelayStore(const std::string& path, int shardsWhenNew = defaultShards);
    ~SqliteRelayStore() override;

    // The store's files, the main one first.
    const std::vector<std::string>& files() const { return files_; }

    Listing list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now) override;
    StoredFile read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                    std::int64_t now) override;
    StoredFile stat(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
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
    bool writable() override;
    StoreFigures figures() override;
    void logTo(std::function<void(const std::string& line)> log) override;

private:
    SqliteShard& shardOf(const BoxAddress& address);

    std::vector<std::string> files_;
    std::shared_ptr<DiskFull> full_;  // of all the files
    std::vector<std::unique_ptr<SqliteShard>> shards_;
};

} // namespace kol::relay
