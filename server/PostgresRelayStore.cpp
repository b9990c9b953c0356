#include "PostgresRelayStore.h"

#include "RelayDigest.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kol::relay {

namespace {

// SQLSTATEs after which the whole transaction is simply tried again: a serialization failure (the
// distributed engines run serializable and ask for retries) and a deadlock.
bool retryable(const char* state)
{
    return state && (std::strcmp(state, "40001") == 0 || std::strcmp(state, "40P01") == 0);
}

// An error of the database that a retry of the transaction may cure.
struct RetryTransaction : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ResultDeleter {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// One parameter, sent in binary (bytea, int8) or as text.
struct Param {
    std::string bytes;
    bool binary = false;

    static Param text(std::string value) { return {std::move(value), false}; }
    static Param blob(const std::string& value) { return {value, true}; }
    static Param int8(std::int64_t value)
    {
        const std::uint64_t big = htobe64(std::uint64_t(value));
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &big, 8);
        return {std::move(bytes), true};
    }
};

// Binary result columns: text comes as its bytes, bytea as its bytes, int8 in network order.
std::string column(const PGresult* result, int row, int column)
{
    return std::string(PQgetvalue(result, row, column), std::size_t(PQgetlength(result, row, column)));
}

std::int64_t integer(const PGresult* result, int row, int column)
{
    std::uint64_t big = 0;
    if (PQgetlength(result, row, column) != 8)
        throw std::runtime_error("postgresql: an integer column is not 8 bytes");
    std::memcpy(&big, PQgetvalue(result, row, column), 8);
    return std::int64_t(be64toh(big));
}

StoredEntry entryAt(const PGresult* result, int row)
{
    return StoredEntry{column(result, row, 0), column(result, row, 1), integer(result, row, 2),
                       integer(result, row, 3), integer(result, row, 4)};
}

// Each migration is a list of statements, run in order in the migrating transaction.
const std::vector<std::vector<const char*>> migrations{
    // 1: boxes bound to their token's hash, and their files. The key leads with (kind, box), so an
    // engine that shards by primary key keeps a box, its files and its lock on one shard.
    {"CREATE TABLE relay_boxes ("
     "  kind text NOT NULL, box text NOT NULL, token_hash bytea NOT NULL,"
     "  PRIMARY KEY (kind, box))",
     "CREATE TABLE relay_files ("
     "  kind text NOT NULL, box text NOT NULL, name text NOT NULL, etag text NOT NULL,"
     "  size bigint NOT NULL, updated_at bigint NOT NULL, expires_at bigint NOT NULL, data bytea NOT NULL,"
     "  PRIMARY KEY (kind, box, name))",
     "CREATE INDEX relay_files_expiry ON relay_files (expires_at)"},
};

} // namespace

std::string withoutPassword(const std::string& uri)
{
    static const std::regex userInfo(R"(^(postgres(?:ql)?://[^:/@?]*):[^@/?]*@)");
    static const std::regex parameter(R"((^|[?&\s])password=[^&\s]*)");
    std::string hidden = std::regex_replace(uri, userInfo, "$1:***@");
    return std::regex_replace(hidden, parameter, "$1password=***");
}

class PostgresRelayStore::Connection {
public:
    explicit Connection(const std::string& uri)
    {
        connection_ = PQconnectdb(uri.c_str());
        if (PQstatus(connection_) != CONNECTION_OK) {
            const std::string reason = message();
            PQfinish(connection_);
            connection_ = nullptr;
            throw StoreUnavailable("postgresql: cannot connect to " + withoutPassword(uri) + ": " + reason);
        }
        // The server's notices ("relation … already exists, skipping" at every start) are not the
        // node's news: they stay out of its log.
        PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
    }
    ~Connection() { PQfinish(connection_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool broken() const { return PQstatus(connection_) != CONNECTION_OK; }
    // Statements the database answered since the connection was lent: none means nothing of the
    // work can have reached it.
    int answered() const { return answered_; }
    void lend() { answered_ = 0; }

    // Runs one statement with binary results. An error of the database throws: RetryTransaction
    // for the kinds a retry cures, StoreUnavailable when the connection is gone, else runtime_error.
    Result run(const char* sql, const std::vector<Param>& params = {})
    {
        std::vector<const char*> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        for (const Param& param : params) {
            values.push_back(param.bytes.data());
            lengths.push_back(int(param.bytes.size()));
            formats.push_back(param.binary ? 1 : 0);
        }
        Result result(PQexecParams(connection_, sql, int(params.size()), nullptr, values.data(), lengths.data(),
                                   formats.data(), 1));
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            ++answered_;
            return result;
        }
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        const std::string reason = result ? std::string(PQresultErrorMessage(result.get())) : message();
        if (retryable(state))
            throw RetryTransaction("postgresql: " + reason);
        // Class 08 is a connection failure; 57P01–57P03 are an administrator's or a crash's
        // shutdown; a broken connection has no state at all.
        if (broken() || !state || std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0)
            throw StoreUnavailable("postgresql: " + reason);
        throw std::runtime_error("postgresql: " + reason);
    }

    std::int64_t changed(const Result& result) const
    {
        const char* count = PQcmdTuples(result.get());
        return count && *count ? std::stoll(count) : 0;
    }

private:
    std::string message() const
    {
        std::string text = connection_ ? PQerrorMessage(connection_) : "out of memory";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
    PGconn* connection_ = nullptr;
    int answered_ = 0;
};

// A connection borrowed from the idle ones (or made), handed back unless it broke.
class PostgresRelayStore::Lease {
public:
    Lease(PostgresRelayStore& store, std::unique_ptr<Connection> connection)
        : store_(store), connection_(std::move(connection)) {}
    ~Lease()
    {
        if (connection_->broken())
            return;
        std::lock_guard guard(store_.lock_);
        if (int(store_.idle_.size()) < store_.maxIdle_)
            store_.idle_.push_back(std::move(connection_));
    }
    Connection& operator*() const { return *connection_; }

private:
    PostgresRelayStore& store_;
    std::unique_ptr<Connection> connection_;
};

namespace {

// A transaction rolled back unless committed. A rollback that fails only means the connection is
// gone, and it is then dropped with its lease.
class Transaction {
public:
    explicit Transaction(PostgresRelayStore::Connection& connection) : connection_(connection)
    {
        connection_.run("BEGIN");
    }
    ~Transaction()
    {
        if (!done_) {
            try {
                connection_.run("ROLLBACK");
            } catch (const std::exception&) {
            }
        }
    }
    void commit()
    {
        connection_.run("COMMIT");
        done_ = true;
    }

private:
    PostgresRelayStore::Connection& connection_;
    bool done_ = false;
};

enum class BoxState { absent, same, other };

BoxState boxState(PostgresRelayStore::Connection& connection, const std::string& kind, const std::string& box,
                  const std::string& tokenHash, bool lockRow)
{
    const Result row = connection.run(lockRow ? "SELECT token_hash FROM relay_boxes WHERE kind = $1 AND box = $2 FOR UPDATE"
                                              : "SELECT token_hash FROM relay_boxes WHERE kind = $1 AND box = $2",
                                      {Param::text(kind), Param::text(box)});
    if (PQntuples(row.get()) == 0)
        return BoxState::absent;
    return sameBytes(column(row.get(), 0, 0), tokenHash) ? BoxState::same : BoxState::other;
}

} // namespace

// Runs `work` on a borrowed connection, again (a few times, with a short pause) when the database
// asks for the transaction to be retried. A connection that broke is dropped, and the next call
// makes a new one: a node outlives a restart of its database.
template<class Work>
auto PostgresRelayStore::withConnection(Work&& work)
{
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<Connection> connection;
        {
            std::lock_guard guard(lock_);
            if (!idle_.empty()) {
                connection = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        if (!connection)
            connection = std::make_unique<Connection>(uri_);
        connection->lend();
        Lease lease(*this, std::move(connection));
        try {
            return work(*lease);
        } catch (const RetryTransaction& error) {
            if (attempt >= 8)
                throw StoreUnavailable(error.what());
        } catch (const StoreUnavailable&) {
            // A connection that sat idle may have been cut while the database restarted: one more
            // try on a fresh connection tells a stale connection from a database that is away. Only
            // when its very first statement failed: after that, a COMMIT whose answer was lost may
            // have taken effect, and doing the work again could answer it wrongly.
            if (attempt >= 2 || (*lease).answered() > 0)
                throw;
            std::lock_guard guard(lock_);
            idle_.clear();
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * attempt));
    }
}

PostgresRelayStore::PostgresRelayStore(const std::string& uri, int maxIdleConnections)
    : uri_(uri), maxIdle_(maxIdleConnections)
{
    migrate();
}

PostgresRelayStore::~PostgresRelayStore() = default;

void PostgresRelayStore::migrate()
{
    Connection connection(uri_);
    // Two nodes creating the version table at the same moment may collide in the catalogue; the
    // loser finds it made on its next try.
    for (int attempt = 1;; ++attempt) {
        try {
            connection.run("CREATE TABLE IF NOT EXISTS relay_schema ("
                           "  id integer PRIMARY KEY CHECK (id = 1), version integer NOT NULL)");
            break;
        } catch (const StoreUnavailable&) {
            throw;
        } catch (const std::exception&) {
            if (attempt >= 5)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
        }
    }
    Transaction transaction(connection);
    connection.run("INSERT INTO relay_schema (id, version) VALUES (1, 0) ON CONFLICT (id) DO NOTHING");
    // The schema row's lock: a node that starts while another migrates waits here, then finds the
    // work done.
    const Result row = connection.run("SELECT version::bigint FROM relay_schema WHERE id = 1 FOR UPDATE");
    const std::int64_t version = integer(row.get(), 0, 0);
    if (version > schemaVersion)
        throw std::runtime_error("postgresql: the database is at schema version " + std::to_string(version)
                                 + ", made by a newer kolvenmark-relay; this one knows up to version "
                                 + std::to_string(schemaVersion));
    if (std::int64_t(migrations.size()) != schemaVersion)
        throw std::logic_error("postgresql: the migrations do not reach the schema version");
    for (std::int64_t next = version + 1; next <= schemaVersion; ++next)
        for (const char* statement : migrations[std::size_t(next - 1)])
            connection.run(statement);
    if (version < schemaVersion)
        connection.run("UPDATE relay_schema SET version = $1::bigint WHERE id = 1", {Param::int8(schemaVersion)});
    transaction.commit();
}

bool PostgresRelayStore::healthy()
{
    try {
        return withConnection([](Connection& connection) {
            connection.run("SELECT 1");
            return true;
        });
    } catch (const std::exception&) {
        return false;
    }
}

Listing PostgresRelayStore::list(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    const std::string kind = toString(address.kind);
    return withConnection([&](Connection& connection) {
        // One snapshot for the token and the files.
        connection.run("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        Listing listing;
        try {
            if (boxState(connection, kind, address.box, tokenHash, false) == BoxState::other) {
                listing.outcome = StoreOutcome::unauthorized;
            } else {
                const Result rows = connection.run(
                    "SELECT name, etag, size, updated_at, expires_at FROM relay_files"
                    " WHERE kind = $1 AND box = $2 AND expires_at > $3::bigint ORDER BY name",
                    {Param::text(kind), Param::text(address.box), Param::int8(now)});
                for (int row = 0; row < PQntuples(rows.get()); ++row)
                    listing.files.push_back(entryAt(rows.get(), row));
            }
            connection.run("COMMIT");
        } catch (...) {
            try {
                connection.run("ROLLBACK");
            } catch (const std::exception&) {
            }
            throw;
        }
        return listing;
    });
}

StoredFile PostgresRelayStore::read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                    std::int64_t now)
{
    const std::string kind = toString(address.kind);
    return withConnection([&](Connection& connection) {
        // The token and the file in one statement, so one snapshot answers both.
        const Result rows = connection.run(
            "SELECT f.name, f.etag, f.size, f.updated_at, f.expires_at, f.data, b.token_hash"
            " FROM relay_boxes b LEFT JOIN relay_files f"
            "   ON f.kind = b.kind AND f.box = b.box AND f.name = $3 AND f.expires_at > $4::bigint"
            " WHERE b.kind = $1 AND b.box = $2",
            {Param::text(kind), Param::text(address.box), Param::text(name), Param::int8(now)});
        StoredFile file;
        if (PQntuples(rows.get()) == 0) {
            file.outcome = StoreOutcome::notFound;
        } else if (!sameBytes(column(rows.get(), 0, 6), tokenHash)) {
            file.outcome = StoreOutcome::unauthorized;
        } else if (PQgetisnull(rows.get(), 0, 0)) {
            file.outcome = StoreOutcome::notFound;
        } else {
            file.entry = entryAt(rows.get(), 0);
            file.data = column(rows.get(), 0, 5);
        }
        return file;
    });
}

PutResult PostgresRelayStore::put(const PutRequest& request)
{
    const std::string kind = toString(request.address.kind);
    const std::string& box = request.address.box;
    return withConnection([&](Connection& connection) -> PutResult {
        Transaction transaction(connection);
        // A first writer makes the box row (a second first writer waits on it, then finds it bound
        // to the first one's token); every writer then holds the box's row lock to the end.
        connection.run("INSERT INTO relay_boxes (kind, box, token_hash) VALUES ($1, $2, $3)"
                       " ON CONFLICT (kind, box) DO NOTHING",
                       {Param::text(kind), Param::text(box), Param::blob(request.tokenHash)});
        if (boxState(connection, kind, box, request.tokenHash, true) != BoxState::same)
            return {StoreOutcome::unauthorized, {}};

        // Expired files no longer count against the box.
        connection.run("DELETE FROM relay_files WHERE kind = $1 AND box = $2 AND expires_at <= $3::bigint",
                       {Param::text(kind), Param::text(box), Param::int8(request.now)});

        std::optional<StoredEntry> existing;
        {
            const Result row = connection.run(
                "SELECT name, etag, size, updated_at, expires_at FROM relay_files WHERE kind = $1 AND box = $2 AND name = $3",
                {Param::text(kind), Param::text(box), Param::text(request.name)});
            if (PQntuples(row.get()) > 0)
                existing = entryAt(row.get(), 0);
        }
        if (request.ifMatch && (!existing || (*request.ifMatch != "*" && *request.ifMatch != existing->etag)))
            return {StoreOutcome::preconditionFailed, {}};

        const Result totals = connection.run(
            "SELECT COUNT(*)::bigint, COALESCE(SUM(size), 0)::bigint FROM relay_files WHERE kind = $1 AND box = $2",
            {Param::text(kind), Param::text(box)});
        const std::int64_t count = integer(totals.get(), 0, 0);
        const std::int64_t total = integer(totals.get(), 0, 1);
        if (!existing && count >= request.limits.files)
            return {StoreOutcome::tooManyFiles, {}};
        const std::int64_t size = std::int64_t(request.data.size());
        if (total - (existing ? existing->size : 0) + size > request.limits.boxBytes)
            return {StoreOutcome::quotaExceeded, {}};

        if (existing) {
            // Conditional on the tag read above: under the box lock it cannot have moved, and the
            // condition keeps the compare-and-swap exact even for an engine that took no lock.
            const Result updated = connection.run(
                "UPDATE relay_files SET etag = $4, size = $5::bigint, updated_at = $6::bigint, expires_at = $7::bigint,"
                " data = $8 WHERE kind = $1 AND box = $2 AND name = $3 AND etag = $9",
                {Param::text(kind), Param::text(box), Param::text(request.name), Param::text(request.etag),
                 Param::int8(size), Param::int8(request.now), Param::int8(request.expiresAt), Param::blob(request.data),
                 Param::text(existing->etag)});
            if (connection.changed(updated) != 1)
                return {StoreOutcome::preconditionFailed, {}};
        } else {
            connection.run("INSERT INTO relay_files (kind, box, name, etag, size, updated_at, expires_at, data)"
                           " VALUES ($1, $2, $3, $4, $5::bigint, $6::bigint, $7::bigint, $8)",
                           {Param::text(kind), Param::text(box), Param::text(request.name), Param::text(request.etag),
                            Param::int8(size), Param::int8(request.now), Param::int8(request.expiresAt),
                            Param::blob(request.data)});
        }
        transaction.commit();
        return {StoreOutcome::done, StoredEntry{request.name, request.etag, size, request.now, request.expiresAt}};
    });
}

StoreOutcome PostgresRelayStore::remove(const BoxAddress& address, const std::string& name,
                                        const std::string& tokenHash, std::int64_t now)
{
    const std::string kind = toString(address.kind);
    return withConnection([&](Connection& connection) {
        Transaction transaction(connection);
        const BoxState state = boxState(connection, kind, address.box, tokenHash, true);
        if (state == BoxState::other)
            return StoreOutcome::unauthorized;
        if (state == BoxState::absent)
            return StoreOutcome::notFound;
        const Result removed = connection.run(
            "DELETE FROM relay_files WHERE kind = $1 AND box = $2 AND name = $3 AND expires_at > $4::bigint",
            {Param::text(kind), Param::text(address.box), Param::text(name), Param::int8(now)});
        const bool done = connection.changed(removed) > 0;
        transaction.commit();
        return done ? StoreOutcome::done : StoreOutcome::notFound;
    });
}

SweepResult PostgresRelayStore::sweep(std::int64_t now)
{
    return withConnection([&](Connection& connection) {
        SweepResult result;
        // A conditional delete: on several nodes each expired row is deleted by one of them, and a
        // row renewed meanwhile is checked again against the condition and kept.
        const Result files = connection.run("DELETE FROM relay_files WHERE expires_at <= $1::bigint", {Param::int8(now)});
        result.files = connection.changed(files);

        // Boxes left without files: each is locked first (skipping those a writer holds), then
        // deleted by a statement of its own, which sees every file committed until then.
        Transaction transaction(connection);
        const Result empty = connection.run(
            "SELECT kind, box FROM relay_boxes b WHERE NOT EXISTS"
            " (SELECT 1 FROM relay_files f WHERE f.kind = b.kind AND f.box = b.box)"
            " FOR UPDATE SKIP LOCKED");
        for (int row = 0; row < PQntuples(empty.get()); ++row) {
            const Result removed = connection.run(
                "DELETE FROM relay_boxes b WHERE kind = $1 AND box = $2 AND NOT EXISTS"
                " (SELECT 1 FROM relay_files f WHERE f.kind = b.kind AND f.box = b.box)",
                {Param::text(column(empty.get(), row, 0)), Param::text(column(empty.get(), row, 1))});
            result.boxes += connection.changed(removed);
        }
        transaction.commit();
        return result;
    });
}

StoreFigures PostgresRelayStore::figures()
{
    return withConnection([](Connection& connection) {
        StoreFigures figures;
        const Result boxes = connection.run("SELECT kind, COUNT(*)::bigint FROM relay_boxes GROUP BY kind");
        for (int row = 0; row < PQntuples(boxes.get()); ++row)
            (column(boxes.get(), row, 0) == "team" ? figures.teamBoxes : figures.syncBoxes) = integer(boxes.get(), row, 1);
        const Result files = connection.run(
            "SELECT kind, COUNT(*)::bigint, COALESCE(SUM(size), 0)::bigint FROM relay_files GROUP BY kind");
        for (int row = 0; row < PQntuples(files.get()); ++row) {
            (column(files.get(), row, 0) == "team" ? figures.teamFiles : figures.syncFiles) = integer(files.get(), row, 1);
            figures.bytes += integer(files.get(), row, 2);
        }
        return figures;
    });
}

} // namespace kol::relay
