#include "SqliteRelayStore.h"

#include "SpareRoom.h"
#include "SqliteShard.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kol::relay {

namespace {

bool hasTable(sqlite3* db, const char* table)
{
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1, &query, nullptr)
        != SQLITE_OK)
        throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    sqlite3_bind_text(query, 1, table, -1, SQLITE_STATIC);
    const bool found = sqlite3_step(query) == SQLITE_ROW;
    sqlite3_finalize(query);
    return found;
}

std::string shardFile(const std::string& path, int shard)
{
    return shard == 0 ? path : path + ".shard" + std::to_string(shard);
}

// The number of files of the store whose main file is `path`, recorded there when the store is
// made. Decided in one write transaction, so two processes making the same store agree; the other
// files are made before the record, so a store that has it has them all.
int shardCount(const std::string& path, int shardsWhenNew)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        const std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error("sqlite: cannot open " + path + ": " + reason);
    }
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closing(db, sqlite3_close);
    sqlite3_busy_timeout(db, 30'000);
    sqliteExecute(db, sqliteFileSettings);
    sqliteExecute(db, "BEGIN IMMEDIATE");
    try {
        int shards = 1;  // a store made before the record existed
        if (hasTable(db, "store_settings")) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT value FROM store_settings WHERE name = 'shards'", -1, &query, nullptr)
                != SQLITE_OK)
                throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
            if (sqlite3_step(query) == SQLITE_ROW)
                shards = sqlite3_column_int(query, 0);
            sqlite3_finalize(query);
            if (shards < 1 || shards > SqliteRelayStore::maxShards)
                throw std::runtime_error("sqlite: " + path + " records " + std::to_string(shards) + " files");
        } else if (!hasTable(db, "boxes")) {
            shards = shardsWhenNew;
            for (int shard = 1; shard < shards; ++shard)
                if (!std::ofstream(shardFile(path, shard), std::ios::app))
                    throw std::runtime_error("sqlite: cannot make " + shardFile(path, shard));
            sqliteExecute(db, ("CREATE TABLE store_settings (name TEXT PRIMARY KEY, value) WITHOUT ROWID;"
                         " INSERT INTO store_settings VALUES ('shards', " + std::to_string(shards) + ");").c_str());
        }
        sqliteExecute(db, "COMMIT");
        return shards;
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// FNV-1a of the box's kind and id: fixed here for good, as a box must stay in the file it was
// first written to.
std::uint32_t boxHash(const BoxAddress& address)
{
    std::uint32_t hash = 2166136261u;
    auto add = [&](std::string_view text) {
        for (const unsigned char c : text) {
            hash ^= c;
            hash *= 16777619u;
        }
    };
    add(toString(address.kind));
    add("/");
    add(address.box);
    return hash;
}

} // namespace

SqliteRelayStore::SqliteRelayStore(const std::string& path, int shardsWhenNew)
{
    if (shardsWhenNew < 1 || shardsWhenNew > maxShards)
        throw std::runtime_error("sqlite: the number of files must be between 1 and " + std::to_string(maxShards));
    const int shards = shardCount(path, shardsWhenNew);
    full_ = std::make_shared<DiskFull>();
    // Beside the files, out of the way of a "relay.sqlite3*" that lists them.
    const std::filesystem::path mainFile(path);
    auto spare = std::make_shared<SpareRoom>((mainFile.parent_path() / ("." + mainFile.filename().string() + ".spare")).string(),
                                             spareRoomBytes);
    for (int i = 0; i < shards; ++i) {
        files_.push_back(shardFile(path, i));
        // A file gone (a restore of the main file alone) would be made again empty: its boxes
        // would seem to hold nothing, and the first token to write to one would own it.
        if (!std::filesystem::exists(files_.back()))
            throw std::runtime_error("sqlite: " + files_.back() + " is missing: the store is " + std::to_string(shards)
                                     + " files");
        shards_.push_back(std::make_unique<SqliteShard>(files_.back(), spare, full_));
    }
}

SqliteRelayStore::~SqliteRelayStore() = default;

SqliteShard& SqliteRelayStore::shardOf(const BoxAddress& address)
{
    return *shards_[boxHash(address) % shards_.size()];
}

Listing SqliteRelayStore::list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    return shardOf(address).list(address, tokenHash, now);
}

StoredFile SqliteRelayStore::read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                  std::int64_t now)
{
    return shardOf(address).read(address, name, tokenHash, now);
}

StoredFile SqliteRelayStore::stat(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                  std::int64_t now)
{
    return shardOf(address).stat(address, name, tokenHash, now);
}

StoredFile SqliteRelayStore::readUnless(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                        std::int64_t now, const std::string& heldTag)
{
    return shardOf(address).readUnless(address, name, tokenHash, now, heldTag);
}

PutResult SqliteRelayStore::put(const PutRequest& request)
{
    return shardOf(request.address).put(request);
}

StoreOutcome SqliteRelayStore::remove(const BoxAddress& address, const std::string& name,
                                      const std::string& tokenHash, std::int64_t now,
                                      const std::optional<std::string>& ifMatch)
{
    return shardOf(address).remove(address, name, tokenHash, now, ifMatch);
}

StoreOutcome SqliteRelayStore::seal(const BoxAddress& address, const std::string& tokenHash,
                                    const std::vector<std::string>& keepers, std::int64_t now)
{
    return shardOf(address).seal(address, tokenHash, keepers, now);
}

BoxSeal SqliteRelayStore::sealOf(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    return shardOf(address).sealOf(address, tokenHash, now);
}

StoreOutcome SqliteRelayStore::retire(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    return shardOf(address).retire(address, tokenHash, now);
}

SweepResult SqliteRelayStore::sweep(std::int64_t now)
{
    // One transaction a file: a box is wholly in one, so its files and the box itself go together.
    SweepResult total;
    for (const auto& shard : shards_) {
        const SweepResult one = shard->sweep(now);
        total.files += one.files;
        total.boxes += one.boxes;
    }
    return total;
}

bool SqliteRelayStore::healthy()
{
    for (const auto& shard : shards_)
        if (!shard->healthy())
            return false;
    return true;
}

bool SqliteRelayStore::writable()
{
    // The files share one disk and one state of it: one of them finding it full says so for all,
    // and a write or removal going through in any of them, or room coming free, for all again.
    return shards_.front()->writable();
}

void SqliteRelayStore::logTo(std::function<void(const std::string& line)> log)
{
    full_->logTo(std::move(log));
}

StoreFigures SqliteRelayStore::figures()
{
    StoreFigures total;
    for (const auto& shard : shards_) {
        const StoreFigures one = shard->figures();
        total.syncBoxes += one.syncBoxes;
        total.teamBoxes += one.teamBoxes;
        total.syncFiles += one.syncFiles;
        total.teamFiles += one.teamFiles;
        total.bytes += one.bytes;
    }
    return total;
}

} // namespace kol::relay
