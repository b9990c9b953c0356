#include "PostgresRelayStore.h"

#include "RelayDigest.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <algorithm>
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

// One parameter, sent in binary (bytea, int8) or as text. A blob is the caller's string, not a
// copy: a file's bytes go from the request to the socket once.
struct Param {
    std::string owned;
    const std::string* borrowed = nullptr;
    bool binary = false;

    const std::string& bytes() const { return borrowed ? *borrowed : owned; }
    static Param text(std::string value) { return {std::move(value), nullptr, false}; }
    // `value` must outlive the statement it is sent with.
    static Param blob(const std::string& value) { return {{}, &value, true}; }
    static Param int8(std::int64_t value)
    {
        const std::uint64_t big = htobe64(std::uint64_t(value));
        std::string bytes(8, '\0');
        std::memcpy(bytes.data(), &big, 8);
        return {std::move(bytes), nullptr, true};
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

// name, etag, size, updated_at, expires_at from column `first` on.
StoredEntry entryAt(const PGresult* result, int row, int first = 0)
{
    return StoredEntry{column(result, row, first), column(result, row, first + 1), integer(result, row, first + 2),
                       integer(result, row, first + 3), integer(result, row, first + 4)};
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
    // 2: files are sealed by their owners and do not compress: stored out of line as they are, the
    // database no longer spends most of a write trying to compress them.
    {"ALTER TABLE relay_files ALTER COLUMN data SET STORAGE EXTERNAL"},
    // 3: the seal a box may be made with: who may retire it, and whether it is retired.
    {"CREATE TABLE relay_box_seals ("
     "  kind text NOT NULL, box text NOT NULL, keepers text NOT NULL, retired boolean NOT NULL DEFAULT false,"
     "  PRIMARY KEY (kind, box))"},
};

// A statement the store runs on every request, prepared once per connection under its name (no
// parsing and planning per request); a statement without a name is sent as it stands.
struct Statement {
    const char* name;
    const char* sql;
};

const Statement beginWork{nullptr, "BEGIN"};
const Statement commitWork{nullptr, "COMMIT"};
const Statement makeBox{"kol_make_box",
                        "INSERT INTO relay_boxes (kind, box, token_hash) VALUES ($1, $2, $3) ON CONFLICT (kind, box) DO NOTHING"};
const Statement lockBox{"kol_lock_box", "SELECT token_hash FROM relay_boxes WHERE kind = $1 AND box = $2 FOR UPDATE"};
// A row when the box is retired: read under the box lock, as a retirement is made under it.
const Statement boxRetired{"kol_box_retired",
                           "SELECT 1 FROM relay_box_seals WHERE kind = $1 AND box = $2 AND retired"};
const Statement dropExpired{"kol_drop_expired",
                            "DELETE FROM relay_files WHERE kind = $1 AND box = $2 AND expires_at <= $3::bigint"};
// The box's counts and the named file's tag and size (null when it is not there), in one pass.
const Statement boxTotals{"kol_box_totals",
                          "SELECT COUNT(*)::bigint, COALESCE(SUM(size), 0)::bigint,"
                          " MAX(etag) FILTER (WHERE name = $3), MAX(size) FILTER (WHERE name = $3)"
                          " FROM relay_files WHERE kind = $1 AND box = $2"};
// Conditional on the tag read under the box lock: it cannot have moved, and the condition keeps the
// compare-and-swap exact even for an engine that took no lock.
const Statement replaceFile{"kol_replace_file",
                            "UPDATE relay_files SET etag = $4, size = $5::bigint, updated_at = $6::bigint,"
                            " expires_at = $7::bigint, data = $8 WHERE kind = $1 AND box = $2 AND name = $3 AND etag = $9"};
const Statement insertFile{"kol_insert_file",
                           "INSERT INTO relay_files (kind, box, name, etag, size, updated_at, expires_at, data)"
                           " VALUES ($1, $2, $3, $4, $5::bigint, $6::bigint, $7::bigint, $8)"};
// The token and the files in one statement, so one snapshot answers both; no row: no box.
const Statement listFiles{"kol_list_files",
                          "SELECT b.token_hash, f.name, f.etag, f.size, f.updated_at, f.expires_at,"
                          " EXISTS (SELECT 1 FROM relay_box_seals s WHERE s.kind = b.kind AND s.box = b.box AND s.retired)"
                          " FROM relay_boxes b LEFT JOIN relay_files f"
                          "   ON f.kind = b.kind AND f.box = b.box AND f.expires_at > $3::bigint"
                          " WHERE b.kind = $1 AND b.box = $2 ORDER BY f.name"};
const Statement readFile{"kol_read_file",
                         "SELECT f.name, f.etag, f.size, f.updated_at, f.expires_at, f.data, b.token_hash"
                         " FROM relay_boxes b LEFT JOIN relay_files f"
                         "   ON f.kind = b.kind AND f.box = b.box AND f.name = $3 AND f.expires_at > $4::bigint"
                         " WHERE b.kind = $1 AND b.box = $2"};
// The same, the bytes left out when the file's tag is the one the reader holds: they are never
// fetched from their out-of-line pages, nor sent.
const Statement readFileUnless{"kol_read_file_unless",
                               "SELECT f.name, f.etag, f.size, f.updated_at, f.expires_at,"
                               " CASE WHEN f.etag = $5 THEN NULL ELSE f.data END, b.token_hash"
                               " FROM relay_boxes b LEFT JOIN relay_files f"
                               "   ON f.kind = b.kind AND f.box = b.box AND f.name = $3 AND f.expires_at > $4::bigint"
                               " WHERE b.kind = $1 AND b.box = $2"};
const Statement removeFile{"kol_remove_file",
                           "DELETE FROM relay_files WHERE kind = $1 AND box = $2 AND name = $3 AND expires_at > $4::bigint"};
// The tag of a file about to be deleted under a condition, read under the box lock.
const Statement fileTag{"kol_file_tag",
                        "SELECT etag FROM relay_files WHERE kind = $1 AND box = $2 AND name = $3 AND expires_at > $4::bigint"};

const Statement* const preparedStatements[]{&makeBox,    &lockBox,   &boxRetired, &dropExpired, &boxTotals, &replaceFile,
                                            &insertFile, &listFiles, &readFile,   &readFileUnless, &removeFile,  &fileTag};

// One statement of a pipeline and its parameters.
struct Call {
    const Statement& statement;
    std::vector<Param> params;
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

    bool broken() const { return unusable_ || PQstatus(connection_) != CONNECTION_OK; }
    // Statements the database answered since the connection was lent: none means nothing of the
    // work can have reached it.
    int answered() const { return answered_; }
    void lend() { answered_ = 0; }

    // Runs one statement with binary results. An error of the database throws: RetryTransaction
    // for the kinds a retry cures, StoreUnavailable when the connection is gone, else runtime_error.
    Result run(const char* sql, const std::vector<Param>& params = {}) { return run(Statement{nullptr, sql}, params); }
    Result run(const Statement& statement, const std::vector<Param>& params = {})
    {
        if (unusable_)
            throw StoreUnavailable("postgresql: the connection was left in an unknown state");
        prepareFor(statement);
        const Arguments arguments(params);
        Result result(statement.name ? PQexecPrepared(connection_, statement.name, arguments.count(), arguments.values.data(),
                                                      arguments.lengths.data(), arguments.formats.data(), 1)
                                     : PQexecParams(connection_, statement.sql, arguments.count(), nullptr,
                                                    arguments.values.data(), arguments.lengths.data(),
                                                    arguments.formats.data(), 1));
        check(result);
        ++answered_;
        return result;
    }

    // Sends the statements together and then reads their answers: one round trip for all. They run
    // in order, as if sent one by one; after one fails the database skips the rest, and the first
    // failure throws as run() would.
    std::vector<Result> pipeline(const std::vector<Call>& calls)
    {
        if (unusable_)
            throw StoreUnavailable("postgresql: the connection was left in an unknown state");
        for (const Call& call : calls)
            prepareFor(call.statement);
        if (PQenterPipelineMode(connection_) != 1)
            throw StoreUnavailable("postgresql: " + message());
        // Until every answer is read back the connection serves nothing else; any surprise drops it.
        unusable_ = true;
        for (const Call& call : calls) {
            const Arguments arguments(call.params);
            const int sent = call.statement.name
                                 ? PQsendQueryPrepared(connection_, call.statement.name, arguments.count(),
                                                       arguments.values.data(), arguments.lengths.data(),
                                                       arguments.formats.data(), 1)
                                 : PQsendQueryParams(connection_, call.statement.sql, arguments.count(), nullptr,
                                                     arguments.values.data(), arguments.lengths.data(),
                                                     arguments.formats.data(), 1);
            if (sent != 1)
                throw StoreUnavailable("postgresql: " + message());
        }
        if (PQpipelineSync(connection_) != 1)
            throw StoreUnavailable("postgresql: " + message());
        std::vector<Result> results;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            Result result(PQgetResult(connection_));
            // Each statement's answer is followed by a null that ends it.
            if (!result || Result(PQgetResult(connection_)))
                break;
            results.push_back(std::move(result));
        }
        if (results.size() == calls.size()) {
            const Result sync(PQgetResult(connection_));
            if (sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC && PQexitPipelineMode(connection_) == 1)
                unusable_ = false;
        }
        for (const Result& result : results) {
            check(result);
            ++answered_;
        }
        if (unusable_)
            throw StoreUnavailable("postgresql: " + message());
        return results;
    }

    std::int64_t changed(const Result& result) const
    {
        const char* count = PQcmdTuples(result.get());
        return count && *count ? std::stoll(count) : 0;
    }

private:
    // The parameters as libpq takes them: pointers into `params`, which outlive the call.
    struct Arguments {
        std::vector<const char*> values;
        std::vector<int> lengths;
        std::vector<int> formats;
        explicit Arguments(const std::vector<Param>& params)
        {
            for (const Param& param : params) {
                values.push_back(param.bytes().data());
                lengths.push_back(int(param.bytes().size()));
                formats.push_back(param.binary ? 1 : 0);
            }
        }
        int count() const { return int(values.size()); }
    };

    // The first named statement a connection meets prepares them all, once for its life.
    void prepareFor(const Statement& statement)
    {
        if (prepared_ || !statement.name)
            return;
        for (const Statement* each : preparedStatements)
            check(Result(PQprepare(connection_, each->name, each->sql, 0, nullptr)));
        prepared_ = true;
    }

    // Throws for an answer that is not a success: RetryTransaction for the kinds a retry cures,
    // StoreUnavailable when the connection is gone, else runtime_error.
    void check(const Result& result) const
    {
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        const std::string reason = result && status != PGRES_PIPELINE_ABORTED ? std::string(PQresultErrorMessage(result.get()))
                                                                               : message();
        if (retryable(state))
            throw RetryTransaction("postgresql: " + reason);
        // Class 08 is a connection failure; 57P01–57P03 are an administrator's or a crash's
        // shutdown; a broken connection has no state at all.
        if (broken() || !state || std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0)
            throw StoreUnavailable("postgresql: " + reason);
        // 53100: the database's disk is full (the transaction is rolled back).
        if (std::strcmp(state, "53100") == 0)
            throw StoreFull("postgresql: " + reason);
        throw std::runtime_error("postgresql: " + reason);
    }

    std::string message() const
    {
        std::string text = connection_ ? PQerrorMessage(connection_) : "out of memory";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
    PGconn* connection_ = nullptr;
    int answered_ = 0;
    bool prepared_ = false;
    bool unusable_ = false;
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
    // `begin` false: the caller sends BEGIN itself, first in a pipeline.
    explicit Transaction(PostgresRelayStore::Connection& connection, bool begin = true) : connection_(connection)
    {
        if (begin)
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
    // The caller's pipeline ended with a COMMIT that succeeded.
    void committed() { done_ = true; }

private:
    PostgresRelayStore::Connection& connection_;
    bool done_ = false;
};

// The box row's token against the caller's: no row, the box is not there.
enum class BoxState { absent, same, other };

BoxState boxState(const PGresult* row, const std::string& tokenHash)
{
    if (PQntuples(row) == 0)
        return BoxState::absent;
    return sameBytes(column(row, 0, 0), tokenHash) ? BoxState::same : BoxState::other;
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
        const Result rows = connection.run(listFiles, {Param::text(kind), Param::text(address.box), Param::int8(now)});
        Listing listing;
        if (boxState(rows.get(), tokenHash) == BoxState::other) {
            listing.outcome = StoreOutcome::unauthorized;
            return listing;
        }
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            if (!PQgetisnull(rows.get(), row, 1))
                listing.files.push_back(entryAt(rows.get(), row, 1));
        listing.retired = PQntuples(rows.get()) > 0 && column(rows.get(), 0, 6) == std::string(1, '\1');
        return listing;
    });
}

StoredFile PostgresRelayStore::read(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                    std::int64_t now)
{
    return readUnless(address, name, tokenHash, now, {});
}

StoredFile PostgresRelayStore::readUnless(const BoxAddress& address, const std::string& name, const std::string& tokenHash,
                                          std::int64_t now, const std::string& heldTag)
{
    const std::string kind = toString(address.kind);
    return withConnection([&](Connection& connection) {
        // The token and the file in one statement, so one snapshot answers both.
        const Result rows = heldTag.empty()
            ? connection.run(readFile, {Param::text(kind), Param::text(address.box), Param::text(name), Param::int8(now)})
            : connection.run(readFileUnless, {Param::text(kind), Param::text(address.box), Param::text(name),
                                              Param::int8(now), Param::text(heldTag)});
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
    const std::int64_t size = std::int64_t(request.data.size());
    return withConnection([&](Connection& connection) -> PutResult {
        Transaction transaction(connection, false);
        // One round trip decides: a first writer makes the box row (a second first writer waits on
        // it, then finds it bound to the first one's token); every writer then holds the box's row
        // lock to the end, drops the box's expired files (they no longer count against it) and reads
        // its counts and the file's tag. Run before the token is known, they are rolled back when it
        // is not the box's.
        const std::vector<Result> decided = connection.pipeline(
            {{beginWork, {}},
             {makeBox, {Param::text(kind), Param::text(box), Param::blob(request.tokenHash)}},
             {lockBox, {Param::text(kind), Param::text(box)}},
             {boxRetired, {Param::text(kind), Param::text(box)}},
             {dropExpired, {Param::text(kind), Param::text(box), Param::int8(request.now)}},
             {boxTotals, {Param::text(kind), Param::text(box), Param::text(request.name)}}});
        if (boxState(decided[2].get(), request.tokenHash) != BoxState::same)
            return {StoreOutcome::unauthorized, {}};
        if (PQntuples(decided[3].get()) > 0)
            return {StoreOutcome::retired, {}};

        const PGresult* totals = decided[5].get();
        const std::int64_t count = integer(totals, 0, 0);
        const std::int64_t total = integer(totals, 0, 1);
        const bool exists = !PQgetisnull(totals, 0, 2);
        const std::string existingTag = exists ? column(totals, 0, 2) : std::string();
        const std::int64_t existingSize = exists ? integer(totals, 0, 3) : 0;
        if (request.ifMatch && (!exists || (*request.ifMatch != "*" && *request.ifMatch != existingTag)))
            return {StoreOutcome::preconditionFailed, {}};
        if (request.onlyIfAbsent && exists)
            return {StoreOutcome::preconditionFailed, {}};
        if (!exists && count >= request.limits.files)
            return {StoreOutcome::tooManyFiles, {}};
        if (total - existingSize + size > request.limits.boxBytes)
            return {StoreOutcome::quotaExceeded, {}};

        // The write and its COMMIT in a second round trip; the box lock held since the first makes
        // the tag condition of the replacement hold.
        std::vector<Param> file{Param::text(kind),         Param::text(box),         Param::text(request.name),
                                Param::text(request.etag), Param::int8(size),        Param::int8(request.now),
                                Param::int8(request.expiresAt), Param::blob(request.data)};
        if (exists)
            file.push_back(Param::text(existingTag));
        const std::vector<Result> written = connection.pipeline({{exists ? replaceFile : insertFile, std::move(file)},
                                                                 {commitWork, {}}});
        transaction.committed();
        if (connection.changed(written[0]) != 1)
            return {StoreOutcome::preconditionFailed, {}};
        return {StoreOutcome::done, StoredEntry{request.name, request.etag, size, request.now, request.expiresAt}};
    });
}

StoreOutcome PostgresRelayStore::remove(const BoxAddress& address, const std::string& name,
                                        const std::string& tokenHash, std::int64_t now,
                                        const std::optional<std::string>& ifMatch)
{
    const std::string kind = toString(address.kind);
    const bool conditional = ifMatch && *ifMatch != "*";
    return withConnection([&](Connection& connection) {
        Transaction transaction(connection, false);
        // The delete runs under the box lock before the token is known; it is rolled back when the
        // token is not the box's. Under a condition the file's tag is read under that lock first,
        // so the same transaction decides, as for a conditional write.
        std::vector<Call> calls{{beginWork, {}},
                                {lockBox, {Param::text(kind), Param::text(address.box)}},
                                {boxRetired, {Param::text(kind), Param::text(address.box)}}};
        if (conditional)
            calls.push_back({fileTag, {Param::text(kind), Param::text(address.box), Param::text(name), Param::int8(now)}});
        else
            calls.push_back(
                {removeFile, {Param::text(kind), Param::text(address.box), Param::text(name), Param::int8(now)}});
        const std::vector<Result> done = connection.pipeline(std::move(calls));
        const BoxState state = boxState(done[1].get(), tokenHash);
        if (state == BoxState::other)
            return StoreOutcome::unauthorized;
        if (state == BoxState::absent)
            return StoreOutcome::notFound;
        if (PQntuples(done[2].get()) > 0)
            return StoreOutcome::retired;  // the deletion sent along is rolled back
        if (conditional) {
            if (PQntuples(done[3].get()) == 0)
                return StoreOutcome::notFound;
            if (column(done[3].get(), 0, 0) != *ifMatch)
                return StoreOutcome::preconditionFailed;
            const Result removed = connection.run(
                removeFile, {Param::text(kind), Param::text(address.box), Param::text(name), Param::int8(now)});
            const bool gone = connection.changed(removed) > 0;
            transaction.commit();
            return gone ? StoreOutcome::done : StoreOutcome::notFound;
        }
        const bool removed = connection.changed(done[3]) > 0;
        transaction.commit();
        return removed ? StoreOutcome::done : StoreOutcome::notFound;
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
            " AND NOT EXISTS (SELECT 1 FROM relay_box_seals s WHERE s.kind = b.kind AND s.box = b.box)"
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

StoreOutcome PostgresRelayStore::seal(const BoxAddress& address, const std::string& tokenHash,
                                      const std::vector<std::string>& keepers, std::int64_t now)
{
    (void)now;
    const std::string kind = toString(address.kind);
    std::string joined;
    for (const std::string& key : keepers)
        joined += (joined.empty() ? "" : ",") + key;
    return withConnection([&](Connection& connection) {
        Transaction transaction(connection);
        // Only the one who makes the box seals it: a box that is there already, made with or
        // without a seal, keeps what it has.
        const Result made =
            connection.run(makeBox, {Param::text(kind), Param::text(address.box), Param::blob(tokenHash)});
        if (connection.changed(made) != 1)
            return StoreOutcome::boxExists;
        connection.run("INSERT INTO relay_box_seals (kind, box, keepers) VALUES ($1, $2, $3)",
                       {Param::text(kind), Param::text(address.box), Param::text(joined)});
        transaction.commit();
        return StoreOutcome::done;
    });
}

BoxSeal PostgresRelayStore::sealOf(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    (void)now;
    const std::string kind = toString(address.kind);
    return withConnection([&](Connection& connection) {
        const Result rows = connection.run(
            "SELECT b.token_hash, s.keepers, s.retired FROM relay_boxes b LEFT JOIN relay_box_seals s"
            "   ON s.kind = b.kind AND s.box = b.box WHERE b.kind = $1 AND b.box = $2",
            {Param::text(kind), Param::text(address.box)});
        const BoxState state = boxState(rows.get(), tokenHash);
        if (state == BoxState::absent)
            return BoxSeal{StoreOutcome::notFound, {}, false};
        if (state == BoxState::other)
            return BoxSeal{StoreOutcome::unauthorized, {}, false};
        BoxSeal seal;
        if (PQgetisnull(rows.get(), 0, 1))
            return seal;
        const std::string text = column(rows.get(), 0, 1);
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t comma = std::min(text.find(',', start), text.size());
            seal.keepers.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
        seal.retired = column(rows.get(), 0, 2) == std::string(1, '\1');
        return seal;
    });
}

StoreOutcome PostgresRelayStore::retire(const BoxAddress& address, const std::string& tokenHash, std::int64_t now)
{
    (void)now;
    const std::string kind = toString(address.kind);
    return withConnection([&](Connection& connection) {
        Transaction transaction(connection);
        // Under the box lock, which every write and removal takes before it looks at the seal.
        const Result box = connection.run(lockBox, {Param::text(kind), Param::text(address.box)});
        const BoxState state = boxState(box.get(), tokenHash);
        if (state == BoxState::absent)
            return StoreOutcome::notFound;
        if (state == BoxState::other)
            return StoreOutcome::unauthorized;
        const Result marked = connection.run("UPDATE relay_box_seals SET retired = true WHERE kind = $1 AND box = $2",
                                             {Param::text(kind), Param::text(address.box)});
        const bool sealed = connection.changed(marked) == 1;
        transaction.commit();
        return sealed ? StoreOutcome::done : StoreOutcome::unsupported;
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
