#include "SqliteShard.h"

#include "RelayDigest.h"
#include "SpareRoom.h"

#include <sqlite3.h>

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace kol::relay {

namespace {

// Whether a failure of SQLite (`code`, else the last one on `db`) was the disk, or the account's
// quota on it, running out of room.
bool outOfRoom(sqlite3* db, int code = -1)
{
    if (!db)
        return false;
    code = (code < 0 ? sqlite3_extended_errcode(db) : code) & 0xff;
    if (code == SQLITE_FULL)
        return true;
    const int error = sqlite3_system_errno(db);
    return code == SQLITE_IOERR && (error == ENOSPC || error == EDQUOT);
}

[[noreturn]] void fail(sqlite3* db, const char* what, int code = -1)
{
    const std::string message = std::string("sqlite: ") + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    if (outOfRoom(db, code))
        throw StoreFull(message);
    throw std::runtime_error(message);
}

// One prepared statement, reset for its next use when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            fail(db, "prepare");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const std::string& text)
    {
        // Copied: callers may pass temporaries, and SQLite reads a bound value again at every step.
        check(sqlite3_bind_text(statement_, index, text.data(), int(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    // Not copied (file bodies are large): `bytes` must outlive the statement's last step.
    Statement& bindBlob(int index, const std::string& bytes)
    {
        check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_STATIC));
        return *this;
    }
    Statement& bind(int index, std::int64_t value)
    {
        check(sqlite3_bind_int64(statement_, index, value));
        return *this;
    }
    // True while a row is available.
    bool step()
    {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            fail(db_, "step");
        return false;
    }
    void run()
    {
        while (step()) {
        }
    }
    std::string text(int column) const
    {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
        return bytes ? std::string(bytes, std::size_t(sqlite3_column_bytes(statement_, column))) : std::string();
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    void check(int result)
    {
        if (result != SQLITE_OK)
            fail(db_, "bind");
    }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// A transaction rolled back unless committed.
class Transaction {
public:
    Transaction(sqlite3* db, bool writing) : db_(db) { sqliteExecute(db, writing ? "BEGIN IMMEDIATE" : "BEGIN"); }
    ~Transaction()
    {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        sqliteExecute(db_, "COMMIT");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

enum class BoxState { absent, same, other };

BoxState boxState(sqlite3* db, const BoxAddress& address, const std::string& tokenHash)
{
    Statement query(db, "SELECT token_hash FROM boxes WHERE kind = ?1 AND box = ?2");
    query.bind(1, std::string(toString(address.kind))).bind(2, address.box);
    if (!query.step())
        return BoxState::absent;
    return sameBytes(query.text(0), tokenHash) ? BoxState::same : BoxState::other;
}

// Whether a sealed box was retired; a box without a seal never is.
bool isRetired(sqlite3* db, const BoxAddress& address)
{
    Statement query(db, "SELECT retired FROM box_seals WHERE kind = ?1 AND box = ?2");
    query.bind(1, std::string(toString(address.kind))).bind(2, address.box);
    return query.step() && query.integer(0) != 0;
}

// The keepers of a seal as stored: their keys joined by commas.
std::string joined(const std::vector<std::string>& keys)
{
    std::string text;
    for (const std::string& key : keys)
        text += (text.empty() ? "" : ",") + key;
    return text;
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        keys.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return keys;
}

StoredEntry entryOf(const Statement& row)
{
    return StoredEntry{row.text(0), row.text(1), row.integer(2), row.integer(3), row.integer(4)};
}

} // namespace

class SqliteShard::Connection {
public:
    // `owner`, when given, hears of every commit, to copy the log into the database in time.
    Connection(const std::string& path, SqliteShard* owner, bool writer = false)
    {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            const std::string reason = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("sqlite: cannot open " + path + ": " + reason);
        }
        sqlite3_busy_timeout(db_, 30'000);
        sqliteExecute(db_, sqliteFileSettings);
        // Reads are served from a memory map of the file.
        sqliteExecute(db_, "PRAGMA mmap_size = 1073741824;");
        // The writer's page cache (20 MiB at most) holds a whole team file of 16 MiB: with
        // SQLite's default of 2 MiB, writing a large file spills pages to the log before the
        // commit, and replacing one reads the old file's pages back to free them; that doubled
        // the cost of a 4 MiB write. Readers keep the default: the relay caches bodies itself.
        if (writer)
            sqliteExecute(db_, "PRAGMA cache_size = -20480;");
        // The log is copied back into the database by a thread of its own (checkpointer()) rather
        // than by whichever writer's commit takes it past its size: that writer would hold the
        // write lock for the whole copy, and every other write would wait.
        if (owner)
            sqlite3_wal_hook(db_, &SqliteShard::committed, owner);
        else
            sqlite3_wal_autocheckpoint(db_, 0);
        // Once the log is all in the database, the next writer starts it again from its
        // beginning and cuts the file to this size: a log that grew for a burst of writes does
        // not keep its disk space for good.
        sqliteExecute(db_, "PRAGMA journal_size_limit = 4194304;");
    }
    ~Connection() { sqlite3_close(db_); }
    sqlite3* db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class SqliteShard::Lease {
public:
    Lease(SqliteShard& store, std::unique_ptr<Connection> connection)
        : store_(store), connection_(std::move(connection)) {}
    ~Lease() { store_.giveBack(std::move(connection_)); }
    sqlite3* db() const { return connection_->db(); }

private:
    SqliteShard& store_;
    std::unique_ptr<Connection> connection_;
};

void DiskFull::logTo(std::function<void(const std::string& line)> log)
{
    std::lock_guard guard(lock_);
    log_ = std::move(log);
}

void DiskFull::found(const std::string& file)
{
    std::lock_guard guard(lock_);
    if (!full_.exchange(true) && log_)
        log_("store: the disk is full (a write to " + file
             + " found no room): writes are refused with 507 until there is room again; removals go through");
}

void DiskFull::cleared(const char* how)
{
    if (!full_)
        return;
    std::lock_guard guard(lock_);
    if (full_.exchange(false) && log_)
        log_(std::string("store: room on the disk again (") + how + "): writes go through");
}

SqliteShard::SqliteShard(const std::string& path, std::shared_ptr<SpareRoom> spare, std::shared_ptr<DiskFull> full)
    : path_(path), spare_(std::move(spare)), full_(full ? std::move(full) : std::make_shared<DiskFull>())
{
    auto first = open();
    sqliteExecute(first->db(),
            "CREATE TABLE IF NOT EXISTS boxes ("
            "  kind TEXT NOT NULL, box TEXT NOT NULL, token_hash BLOB NOT NULL,"
            "  PRIMARY KEY (kind, box)) WITHOUT ROWID;"
            "CREATE TABLE IF NOT EXISTS files ("
            "  kind TEXT NOT NULL, box TEXT NOT NULL, name TEXT NOT NULL, etag TEXT NOT NULL,"
            "  size INTEGER NOT NULL, updated_at INTEGER NOT NULL, expires_at INTEGER NOT NULL, data BLOB NOT NULL,"
            "  PRIMARY KEY (kind, box, name));"
            "CREATE INDEX IF NOT EXISTS files_expiry ON files (expires_at);"
            // Added later: a store made before it simply has no sealed box.
            "CREATE TABLE IF NOT EXISTS box_seals ("
            "  kind TEXT NOT NULL, box TEXT NOT NULL, keepers TEXT NOT NULL, retired INTEGER NOT NULL DEFAULT 0,"
            "  PRIMARY KEY (kind, box)) WITHOUT ROWID;");
    idle_.push_back(std::move(first));
    checkpointer_ = std::thread([this] { checkpointer(); });
}

SqliteShard::~SqliteShard()
{
    {
        std::lock_guard guard(checkpointLock_);
        stopping_ = true;
    }
    checkpointWake_.notify_all();
    checkpointer_.join();
}

std::unique_ptr<SqliteShard::Connection> SqliteShard::open()
{
    return std::make_unique<Connection>(path_, this);
}

sqlite3* SqliteShard::writer()
{
    if (!writer_)
        writer_ = std::make_unique<Connection>(path_, this, true);
    return writer_->db();
}

int SqliteShard::committed(void* store, sqlite3*, const char*, int logPages)
{
    // About 4 MiB of log, as SQLite's default of a thousand pages of 4 KiB: the log holds every
    // file written since the last copy, and its pages need the same room again in the database
    // when they are copied there, so a long log is what a full disk cannot get out of.
    if (logPages >= 64) {
        auto* self = static_cast<SqliteShard*>(store);
        {
            std::lock_guard guard(self->checkpointLock_);
            self->checkpointDue_ = true;
        }
        self->checkpointWake_.notify_one();
    }
    return SQLITE_OK;
}

void SqliteShard::checkpointer()
{
    std::unique_ptr<Connection> connection;
    std::unique_lock guard(checkpointLock_);
    for (;;) {
        checkpointWake_.wait(guard, [this] { return checkpointDue_ || stopping_; });
        if (stopping_)
            return;
        checkpointDue_ = false;
        guard.unlock();
        try {
            if (!connection)
                connection = std::make_unique<Connection>(path_, nullptr);
            // Passive: writers go on appending to the log meanwhile. What they appended is then
            // copied with writes held off, a short pass; the log is complete in the database and
            // the next writer starts it again from its beginning (else, with writes never
            // pausing, it would grow without end). A failure (a busy database) is left for the
            // next round.
            {
                const std::lock_guard copying(copyLock_);
                sqlite3_wal_checkpoint_v2(connection->db(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
            const std::lock_guard writing(writeLock_);
            const std::lock_guard copying(copyLock_);
            sqlite3_wal_checkpoint_v2(connection->db(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        } catch (const std::exception&) {
        }
        guard.lock();
    }
}

SqliteShard::Lease SqliteShard::borrow()
{
    {
        std::lock_guard guard(lock_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return Lease(*this, std::move(connection));
        }
    }
    return Lease(*this, open());
}

void SqliteShard::giveBack(std::unique_ptr<Connection> connection)
{
    if (!connection)
        return;
    std::lock_guard guard(lock_);
    idle_.push_back(std::move(connection));
}

Listing SqliteShard::list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    Lease lease = borrow();
    Transaction transaction(lease.db(), false);
    Listing listing;
    if (boxState(lease.db(), address, tokenHash) == BoxState::other) {
        listing.outcome = StoreOutcome::unauthorized;
        return listing;
    }
    Statement query(lease.db(), "SELECT name, etag, size, updated_at, expires_at FROM files"
                                " WHERE kind = ?1 AND box = ?2 AND expires_at > ?3 ORDER BY name");
    query.bind(1, std::string(toString(address.kind))).bind(2, address.box).bind(3, now);
    while (query.step())
        listing.files.push_back(entryOf(query));
    listing.retired = isRetired(lease.db(), address);
    return listing;
}

StoredFile SqliteShard::read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                  std::int64_t now)
{
    return find(address, name, tokenHash, now, true);
}

StoredFile SqliteShard::stat(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                  std::int64_t now)
{
    return find(address, name, tokenHash, now, false);
}

StoredFile SqliteShard::readUnless(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                   std::int64_t now, const std::string& heldTag)
{
    return find(address, name, tokenHash, now, true, heldTag);
}

StoredFile SqliteShard::find(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                  std::int64_t now, bool withData, const std::string& heldTag)
{
    Lease lease = borrow();
    Transaction transaction(lease.db(), false);
    StoredFile file;
    if (boxState(lease.db(), address, tokenHash) == BoxState::other) {
        file.outcome = StoreOutcome::unauthorized;
        return file;
    }
    Statement query(lease.db(), "SELECT name, etag, size, updated_at, expires_at, rowid FROM files"
                                " WHERE kind = ?1 AND box = ?2 AND name = ?3 AND expires_at > ?4");
    query.bind(1, std::string(toString(address.kind))).bind(2, address.box).bind(3, name).bind(4, now);
    if (!query.step()) {
        file.outcome = StoreOutcome::notFound;
        return file;
    }
    file.entry = entryOf(query);
    if (!withData || (!heldTag.empty() && file.entry.etag == heldTag))
        return file;
    // The bytes go from the database pages straight into the reply's string: selecting the
    // column would first gather them into a buffer of SQLite's own, then copy them once more.
    sqlite3_blob* blob = nullptr;
    if (sqlite3_blob_open(lease.db(), "main", "files", "data", query.integer(5), 0, &blob) != SQLITE_OK) {
        sqlite3_blob_close(blob);
        fail(lease.db(), "blob open");
    }
    const int size = sqlite3_blob_bytes(blob);
    file.data.resize(std::size_t(size));
    const int read = size > 0 ? sqlite3_blob_read(blob, file.data.data(), size, 0) : SQLITE_OK;
    sqlite3_blob_close(blob);
    if (read != SQLITE_OK)
        fail(lease.db(), "blob read");
    return file;
}

// Writes that arrive while one is being committed wait, and are then committed together, in one
// transaction ended by one sync of the log: the sync is about half the time of a 4 MiB write, and
// the one writer would otherwise wait for it once per file. Each write is decided in turn in its
// own savepoint, seeing those before it (two writes holding one tag: the first wins), and none is
// answered before the transaction holding it is durable.
struct SqliteShard::PendingPut {
    const PutRequest* request = nullptr;
    PutResult result;
    std::exception_ptr error;
    bool done = false;
};

PutResult SqliteShard::put(const PutRequest& request)
{
    PendingPut mine;
    mine.request = &request;
    std::unique_lock queue(queueLock_);
    pending_.push_back(&mine);
    queueWake_.wait(queue, [&] { return mine.done || !leading_; });
    if (!mine.done) {
        // This thread commits what is waiting, its own write included.
        leading_ = true;
        std::vector<PendingPut*> batch;
        batch.swap(pending_);
        queue.unlock();
        commitTogether(batch);
        queue.lock();
        for (PendingPut* put : batch)
            put->done = true;
        leading_ = false;
        queueWake_.notify_all();
    }
    if (mine.error)
        std::rethrow_exception(mine.error);
    return mine.result;
}

void SqliteShard::commitTogether(const std::vector<PendingPut*>& batch)
{
    const std::lock_guard writing(writeLock_);
    try {
        sqlite3* db = writer();
        Transaction transaction(db, true);
        for (PendingPut* each : batch) {
            PendingPut& put = *each;
            try {
                sqliteExecute(db, "SAVEPOINT one_put");
                put.result = putIn(db, *put.request);
                sqliteExecute(db, put.result.outcome == StoreOutcome::done ? "RELEASE one_put"
                                                                     : "ROLLBACK TO one_put; RELEASE one_put");
            } catch (...) {
                put.error = std::current_exception();
                if (sqlite3_get_autocommit(db)) {
                    // SQLite dropped the whole transaction (a full disk, say): nothing of it stays.
                    for (PendingPut* other : batch)
                        if (!other->error)
                            other->error = put.error;
                    return;
                }
                sqlite3_exec(db, "ROLLBACK TO one_put; RELEASE one_put", nullptr, nullptr, nullptr);
            }
        }
        transaction.commit();
    } catch (...) {
        // Not committed: no write of the batch is durable, none is reported done.
        for (PendingPut* each : batch)
            if (!each->error)
                each->error = std::current_exception();
    }
    bool outOfRoom = false;
    bool wrote = false;
    for (PendingPut* each : batch) {
        if (!each->error) {
            wrote = wrote || each->result.outcome == StoreOutcome::done;
            continue;
        }
        try {
            std::rethrow_exception(each->error);
        } catch (const StoreFull&) {
            outOfRoom = true;
        } catch (...) {
        }
    }
    if (outOfRoom) {
        full_->found(path_);
        // The refused write may have grown the log before the disk ran out: that room goes back.
        makeRoom();
    } else if (wrote) {
        full_->cleared("a write went through");
        if (spare_)
            spare_->restore();
    }
}

bool SqliteShard::giveLogBack()
{
    // With the write lock held: every committed page is copied into the database, then the log
    // file is cut to nothing. A reader still on an old snapshot keeps the log for now. SQLite
    // refuses at once, without waiting, a copy asked while another runs: the checkpointer's is
    // waited for.
    const std::lock_guard copying(copyLock_);
    return writer_
        && sqlite3_wal_checkpoint_v2(writer_->db(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) == SQLITE_OK;
}

void SqliteShard::makeRoom()
{
    // The pages the log holds may lie past the database's end: copying them needs room first,
    // which the spare room lends until the cut log gives it back.
    if (giveLogBack() || !spare_ || !spare_->release())
        return;
    giveLogBack();
    spare_->restore();
}

bool SqliteShard::writable()
{
    if (!full_->full())
        return true;
    // Room made otherwise than by a removal (an operator clearing the disk) counts without
    // waiting for a write to go through: writes may be sent elsewhere meanwhile.
    constexpr std::uint64_t roomForWrites = 64 * 1024 * 1024;
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    struct statvfs disk {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) == 0
        && std::uint64_t(disk.f_bavail) * disk.f_frsize >= roomForWrites)
        full_->cleared("64 MiB free");
    return !full_->full();
}

PutResult SqliteShard::putIn(sqlite3* db, const PutRequest& request)
{
    const std::string kind = toString(request.address.kind);
    const BoxState state = boxState(db, request.address, request.tokenHash);
    if (state == BoxState::other)
        return {StoreOutcome::unauthorized, {}};
    if (state == BoxState::same && isRetired(db, request.address))
        return {StoreOutcome::retired, {}};

    // Expired files no longer count against the box.
    Statement(db, "DELETE FROM files WHERE kind = ?1 AND box = ?2 AND expires_at <= ?3")
        .bind(1, kind).bind(2, request.address.box).bind(3, request.now).run();

    std::optional<StoredEntry> existing;
    {
        Statement query(db, "SELECT name, etag, size, updated_at, expires_at FROM files"
                            " WHERE kind = ?1 AND box = ?2 AND name = ?3");
        query.bind(1, kind).bind(2, request.address.box).bind(3, request.name);
        if (query.step())
            existing = entryOf(query);
    }
    if (request.ifMatch && (!existing || (*request.ifMatch != "*" && *request.ifMatch != existing->etag)))
        return {StoreOutcome::preconditionFailed, {}};
    if (request.onlyIfAbsent && existing)
        return {StoreOutcome::preconditionFailed, {}};

    std::int64_t count = 0;
    std::int64_t total = 0;
    {
        Statement query(db, "SELECT COUNT(*), COALESCE(SUM(size), 0) FROM files WHERE kind = ?1 AND box = ?2");
        query.bind(1, kind).bind(2, request.address.box);
        if (query.step()) {
            count = query.integer(0);
            total = query.integer(1);
        }
    }
    if (!existing && count >= request.limits.files)
        return {StoreOutcome::tooManyFiles, {}};
    const std::int64_t size = std::int64_t(request.data.size());
    if (total - (existing ? existing->size : 0) + size > request.limits.boxBytes)
        return {StoreOutcome::quotaExceeded, {}};

    if (state == BoxState::absent)
        Statement(db, "INSERT INTO boxes (kind, box, token_hash) VALUES (?1, ?2, ?3)")
            .bind(1, kind).bind(2, request.address.box).bindBlob(3, request.tokenHash).run();
    // The row is made with room for the bytes, which are then written into its pages: binding
    // them would first copy them all into a record of SQLite's own.
    Statement(db, "INSERT OR REPLACE INTO files (kind, box, name, etag, size, updated_at, expires_at, data)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, zeroblob(?5))")
        .bind(1, kind).bind(2, request.address.box).bind(3, request.name).bind(4, request.etag)
        .bind(5, size).bind(6, request.now).bind(7, request.expiresAt).run();
    if (size > 0) {
        sqlite3_blob* blob = nullptr;
        int written = sqlite3_blob_open(db, "main", "files", "data", sqlite3_last_insert_rowid(db), 1, &blob);
        if (written == SQLITE_OK)
            written = sqlite3_blob_write(blob, request.data.data(), int(size), 0);
        sqlite3_blob_close(blob);
        if (written != SQLITE_OK)
            fail(db, "blob write", written);
    }
    return {StoreOutcome::done, StoredEntry{request.name, request.etag, size, request.now, request.expiresAt}};
}

StoreOutcome SqliteShard::remove(const BoxAddress& address, const std::string& name,
                                      const std::string& tokenHash, std::int64_t now,
                                      const std::optional<std::string>& ifMatch)
{
    const std::lock_guard writing(writeLock_);
    StoreOutcome outcome;
    try {
        outcome = removeIn(writer(), address, name, tokenHash, now, ifMatch);
    } catch (const StoreFull&) {
        // Removing is how room is made on a full disk, so it must not need room itself: the log's
        // space goes back to the disk (the pages it holds copied into the database) and the
        // removal is written again; failing that, into the spare room, given up for it.
        full_->found(path_);
        makeRoom();
        try {
            outcome = removeIn(writer(), address, name, tokenHash, now, ifMatch);
        } catch (const StoreFull&) {
            if (!spare_ || !spare_->release())
                throw;
            outcome = removeIn(writer(), address, name, tokenHash, now, ifMatch);
        }
    }
    if (outcome == StoreOutcome::done && full_->full()) {
        // The file's pages go back to the disk too: the database is made shorter (in a store
        // made with room for it to be), then the log cut again, and the spare room taken back.
        try {
            sqliteExecute(writer(), "PRAGMA incremental_vacuum;");
        } catch (const std::exception&) {
        }
        makeRoom();
        if (spare_)
            spare_->restore();
        full_->cleared("a removal went through");
    }
    return outcome;
}

StoreOutcome SqliteShard::removeIn(sqlite3* db, const BoxAddress& address, const std::string& name,
                                   const std::string& tokenHash, std::int64_t now,
                                   const std::optional<std::string>& ifMatch)
{
    Transaction transaction(db, true);
    const BoxState state = boxState(db, address, tokenHash);
    if (state == BoxState::other)
        return StoreOutcome::unauthorized;
    if (state == BoxState::absent)
        return StoreOutcome::notFound;
    if (isRetired(db, address))
        return StoreOutcome::retired;
    const std::string kind = toString(address.kind);
    if (ifMatch && *ifMatch != "*") {
        // Read in the transaction that deletes: nobody can rewrite the file in between.
        Statement query(db, "SELECT etag FROM files WHERE kind = ?1 AND box = ?2 AND name = ?3 AND expires_at > ?4");
        query.bind(1, kind).bind(2, address.box).bind(3, name).bind(4, now);
        if (query.step() && query.text(0) != *ifMatch)
            return StoreOutcome::preconditionFailed;
    }
    Statement(db, "DELETE FROM files WHERE kind = ?1 AND box = ?2 AND name = ?3 AND expires_at > ?4")
        .bind(1, kind).bind(2, address.box).bind(3, name).bind(4, now).run();
    const bool removed = sqlite3_changes(db) > 0;
    transaction.commit();
    return removed ? StoreOutcome::done : StoreOutcome::notFound;
}

SweepResult SqliteShard::sweep(std::int64_t now)
{
    const std::lock_guard writing(writeLock_);
    sqlite3* db = writer();
    Transaction transaction(db, true);
    SweepResult result;
    Statement(db, "DELETE FROM files WHERE expires_at <= ?1").bind(1, now).run();
    result.files = sqlite3_changes(db);
    Statement(db, "DELETE FROM boxes WHERE NOT EXISTS"
                  " (SELECT 1 FROM files WHERE files.kind = boxes.kind AND files.box = boxes.box)"
                  " AND NOT EXISTS (SELECT 1 FROM box_seals s WHERE s.kind = boxes.kind AND s.box = boxes.box)").run();
    result.boxes = sqlite3_changes(db);
    transaction.commit();
    return result;
}

StoreOutcome SqliteShard::seal(const BoxAddress& address, const std::string& tokenHash,
                               const std::vector<std::string>& keepers, std::int64_t now)
{
    (void)now;
    const std::lock_guard writing(writeLock_);
    sqlite3* db = writer();
    Transaction transaction(db, true);
    if (boxState(db, address, tokenHash) != BoxState::absent)
        return StoreOutcome::boxExists;
    const std::string kind = toString(address.kind);
    Statement(db, "INSERT INTO boxes (kind, box, token_hash) VALUES (?1, ?2, ?3)")
        .bind(1, kind).bind(2, address.box).bindBlob(3, tokenHash).run();
    Statement(db, "INSERT OR REPLACE INTO box_seals (kind, box, keepers, retired) VALUES (?1, ?2, ?3, 0)")
        .bind(1, kind).bind(2, address.box).bind(3, joined(keepers)).run();
    transaction.commit();
    return StoreOutcome::done;
}

BoxSeal SqliteShard::sealOf(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    (void)now;
    Lease lease = borrow();
    Transaction transaction(lease.db(), false);
    const BoxState state = boxState(lease.db(), address, tokenHash);
    if (state == BoxState::other)
        return BoxSeal{StoreOutcome::unauthorized, {}, false};
    if (state == BoxState::absent)
        return BoxSeal{StoreOutcome::notFound, {}, false};
    Statement query(lease.db(), "SELECT keepers, retired FROM box_seals WHERE kind = ?1 AND box = ?2");
    query.bind(1, std::string(toString(address.kind))).bind(2, address.box);
    if (!query.step())
        return BoxSeal{};
    return BoxSeal{StoreOutcome::done, split(query.text(0)), query.integer(1) != 0};
}

StoreOutcome SqliteShard::retire(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    (void)now;
    const std::lock_guard writing(writeLock_);
    sqlite3* db = writer();
    Transaction transaction(db, true);
    const BoxState state = boxState(db, address, tokenHash);
    if (state == BoxState::other)
        return StoreOutcome::unauthorized;
    if (state == BoxState::absent)
        return StoreOutcome::notFound;
    Statement(db, "UPDATE box_seals SET retired = 1 WHERE kind = ?1 AND box = ?2")
        .bind(1, std::string(toString(address.kind))).bind(2, address.box).run();
    const bool sealed = sqlite3_changes(db) > 0;
    transaction.commit();
    return sealed ? StoreOutcome::done : StoreOutcome::unsupported;
}

bool SqliteShard::healthy()
{
    try {
        Lease lease = borrow();
        Statement(lease.db(), "SELECT COUNT(*) FROM boxes WHERE 0").run();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

StoreFigures SqliteShard::figures()
{
    Lease lease = borrow();
    Transaction transaction(lease.db(), false);
    StoreFigures figures;
    Statement boxes(lease.db(), "SELECT kind, COUNT(*) FROM boxes GROUP BY kind");
    while (boxes.step())
        (boxes.text(0) == "team" ? figures.teamBoxes : figures.syncBoxes) = boxes.integer(1);
    Statement files(lease.db(), "SELECT kind, COUNT(*), COALESCE(SUM(size), 0) FROM files GROUP BY kind");
    while (files.step()) {
        (files.text(0) == "team" ? figures.teamFiles : figures.syncFiles) = files.integer(1);
        figures.bytes += files.integer(2);
    }
    return figures;
}

void sqliteExecute(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message); code != SQLITE_OK) {
        const std::string reason = std::string("sqlite: ") + (message ? message : "?");
        sqlite3_free(message);
        if (outOfRoom(db, code))
            throw StoreFull(reason);
        throw std::runtime_error(reason);
    }
}

} // namespace kol::relay
