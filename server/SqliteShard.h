#pragma once
// One file of the embedded store (SqliteRelayStore spreads boxes over several): SQLite in
// write-ahead-log mode, synchronous commits, so a write acknowledged to a client survives a kill
// or a power cut. Each worker thread borrows one of a
// few connections; readers go on while one writer commits. Writes all go through one connection,
// whose page cache stays valid from one write to the next (a connection's cache is dropped when
// another connection wrote), and queue on a lock of their own: SQLite would have them poll for its
// write lock with sleeps of up to 100 ms, leaving it unused between one commit and the next
// writer's wake-up. File writes that queue meanwhile are committed together, with one sync. The
// log is copied into the database by a thread of the store, off the writers' path.

#include "RelayStore.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

namespace kol::relay {

class SpareRoom;

// Whether the disk under a store's files is full, one state for all of them (they share the
// disk): set when a write finds it full, cleared when any write or removal goes through again or
// enough room is free. The log hears once when it starts and once when it ends.
class DiskFull {
public:
    void logTo(std::function<void(const std::string& line)> log);
    void found(const std::string& file);  // a write to `file` found the disk full
    void cleared(const char* how);        // there is room again, and how it came
    bool full() const { return full_; }

private:
    std::atomic<bool> full_{false};
    std::mutex lock_;
    std::function<void(const std::string& line)> log_;
};

// How every file of the store is opened. Large pages: a file of a few MiB is a short chain of
// overflow pages rather than a thousand (the size only takes effect when the database is
// created). Write-ahead log with a sync at every commit: a committed write is on disk before the
// client hears of it, and readers are never blocked by the writer.
// Files removed give their pages back to the disk on demand (auto_vacuum, also fixed when the
// database is created), so removals free room on a full disk.
inline constexpr const char* sqliteFileSettings =
    "PRAGMA page_size = 65536; PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL;"
    " PRAGMA synchronous = FULL;";

// Runs SQL that returns no rows; throws std::runtime_error with SQLite's reason.
void sqliteExecute(sqlite3* db, const char* sql);

class SqliteShard final : public RelayStore {
public:
    // Opens (creating when missing) the database file; throws std::runtime_error with the reason.
    // `spare`, when given, is room a removal may use when the disk is full.
    // `full`, when given, is the state this file shares with the other files of its store.
    explicit SqliteShard(const std::string& path, std::shared_ptr<SpareRoom> spare = nullptr,
                         std::shared_ptr<DiskFull> full = nullptr);
    ~SqliteShard() override;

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
    void logTo(std::function<void(const std::string& line)> log) override { full_->logTo(std::move(log)); }

private:
    class Connection;
    class Lease;
    std::unique_ptr<Connection> open();
    sqlite3* writer();  // with writeLock_ held
    struct PendingPut;
    void commitTogether(const std::vector<PendingPut*>& batch);
    static PutResult putIn(sqlite3* db, const PutRequest& request);
    static int committed(void* store, sqlite3* db, const char* database, int logPages);
    static StoreOutcome removeIn(sqlite3* db, const BoxAddress& address, const std::string& name,
                                 const std::string& tokenHash, std::int64_t now,
                                 const std::optional<std::string>& ifMatch);
    // With writeLock_ held: the log copied into the database and cut (true when it was).
    bool giveLogBack();
    void makeRoom();  // giveLogBack(), on the spare room when it needs room itself
    void checkpointer();
    Lease borrow();
    void giveBack(std::unique_ptr<Connection> connection);
    StoredFile find(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                    std::int64_t now, bool withData, const std::string& heldTag = {});

    std::string path_;
    std::shared_ptr<SpareRoom> spare_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::mutex writeLock_;
    std::unique_ptr<Connection> writer_;  // the one connection that writes, under writeLock_
    std::mutex queueLock_;
    std::condition_variable queueWake_;
    std::vector<PendingPut*> pending_;  // writes waiting to be committed
    bool leading_ = false;              // a thread is committing writes
    std::shared_ptr<DiskFull> full_;     // the last write found the disk full
    std::mutex copyLock_;  // held while the log is copied into the database; after writeLock_
    std::mutex checkpointLock_;
    std::condition_variable checkpointWake_;
    bool checkpointDue_ = false;
    bool stopping_ = false;
    std::thread checkpointer_;  // started once the database is open and its tables made
};

} // namespace kol::relay
