/*
 * Serves the signed update feed, the release archives and the install counter as three endpoints
 * on one router. Each route() judges the path and method at once and hands back a work closure for
 * the slow part; the closure captures copies and shared pointers, not the endpoint. Downloads draw
 * on one shared set of places, and a place is tied to the life of the file being sent. Counts go
 * through a single SQLite connection, used under one mutex once it is set up.
 */
#include "UpdateService.h"

#include "SignedFeed.h"

#include "FairShare.h"
#include "VersionText.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

namespace kol::relay {
namespace {

// The path is judged before the method, so an unexpected rest is a 404 whatever the method. An
// empty Routed means no refusal: the caller then fills in the work.
Routed onlyMethod(const RequestHead& head, const char* method, std::string_view rest, bool restAllowed)
{
    if (!restAllowed && !rest.empty())
        return refusedWith(errorReply(404, "not_found"));
    // HTTP asks a 405 to say which method would do, hence the Allow header.
    if (head.method != method) {
        Reply reply = errorReply(405, "method_not_allowed");
        reply.headers.emplace_back("Allow", method);
        return refusedWith(std::move(reply));
    }
    return {};
}

// A whole regular file of at most `limit` bytes; absent when missing, not a regular file or larger.
std::optional<std::string> readPublished(const std::string& path, std::int64_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an ordinary answer. Other errors, such as a denied permission or no
        // descriptors left, throw, so that they do not pass for a feed that was not published.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::runtime_error("cannot open " + path);
    }
    struct ::stat info {};
    // Asked of the open descriptor, not of the path: the size checked is that of the file being
    // read, even if a rename puts a new one in place meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string data(std::size_t(info.st_size), '\0');
    std::size_t done = 0;
    // read() may return fewer bytes than asked, so the loop goes on from `done`. An interrupted
    // call is tried again; an error or an early end of file leaves `done` short.
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
    // A file that shrank under the reader, or a failed read, becomes an exception rather than a
    // document padded with zero bytes.
    if (done != data.size())
        throw std::runtime_error("short read of " + path);
    return data;
}

// The signature file's text: base64 characters only (never anything a header could not carry).
std::optional<std::string> signatureText(std::string text)
{
    // The text is a copy, trimmed in place: "QUJD\r\n" becomes "QUJD". A text of nothing but line
    // ends and spaces ends up empty and counts as no signature.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        return std::nullopt;
    for (const char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '='))
            return std::nullopt;
    return text;
}

class FeedEndpoint final : public Endpoint {
public:
    explicit FeedEndpoint(std::string folder) : folder_(std::move(folder)) {}

    Routed route(const RequestHead& head, std::string_view rest) const override
    {
        Routed routed = onlyMethod(head, "GET", rest, false);
        if (routed.refusal)
            return routed;
        // The folder is copied into the closure, which may run after route() has returned. The
        // unnamed string is the request's body, of no use to a GET.
        routed.work = [folder = folder_](std::string) {
            // The document and its signature read as one when the maker's tool published them so;
            // else the two files. One byte more than a client takes: a feed that large is not
            // served at all.
            std::optional<std::string> body;
            std::optional<std::string> header;
            // The extra 1025 bytes leave room for a signature line of 1024 and its line break,
            // 257025 in all. The document's own size is checked again after the split.
            if (const auto both = readPublished(folder + "/" + SignedFeed::fileName,
                                                std::int64_t(UpdateService::maximumFeedSize) + 1025)) {
                // A combined file that was read but has no line break, or too long a document,
                // ends in the 404 below; the two separate files are not tried then.
                if (const auto parts = SignedFeed::split(*both); parts && parts->second.size() <= UpdateService::maximumFeedSize) {
                    header = signatureText(parts->first);
                    body = parts->second;
                }
            } else {
                body = readPublished(folder + "/updates.json", std::int64_t(UpdateService::maximumFeedSize));
                const auto signature = readPublished(folder + "/updates.json.sig", 1024);
                header = signature ? signatureText(*signature) : std::nullopt;
            }
            // A document without a usable signature is treated as not published, and so is a
            // signature without its document.
            if (!body || !header)
                return errorReply(404, "not_found");
            Reply reply;
            reply.body = *body;
            reply.headers.emplace_back("X-Kolvenmark-Signature", *header);
            // Keeps caches from storing the reply, so that a client does not get the previous feed
            // after a release.
            reply.headers.emplace_back("Cache-Control", "no-store");
            return reply;
        };
        return routed;
    }

private:
    std::string folder_;
};

// A published file open for sending: absent when missing, not a regular file or larger than
// `limit`.
std::shared_ptr<ReplyFile> openPublished(const std::string& path, std::int64_t limit, std::shared_ptr<void> hold)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // On every early return `hold` is dropped, which gives the caller's download place back.
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return nullptr;
        throw std::runtime_error("cannot open " + path);
    }
    // From here the descriptor and the hold belong to the ReplyFile, which is why the return below
    // closes nothing itself. The size is 0 until fstat has told it.
    auto file = std::make_shared<ReplyFile>(fd, 0, std::move(hold));
    struct ::stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > limit)
        return nullptr;
    file->size = std::uint64_t(info.st_size);
    return file;
}

// The places among the downloads at once, in all and for each client address: a client holds at
// most its fair share of the places (FairShare.h), which shrinks as more addresses hold some, so
// a few addresses with many slow downloads under way never hold every place, and a new client
// always finds one.
class DownloadPlaces {
public:
    // most_ is declared before mostPerClient_ and so is set first, as the clamp needs it. Asking
    // for 0 places and 8 per client gives 1 and 1.
    DownloadPlaces(int most, int mostPerClient, std::shared_ptr<Metrics> metrics)
        : most_(std::max(1, most)), mostPerClient_(std::clamp(mostPerClient, 1, most_)), metrics_(std::move(metrics)) {}
    // Counting and deciding happen under one lock, so two requests cannot both take the last
    // place. Each true must be matched by exactly one give() for the same client.
    bool take(const std::string& client)
    {
        std::lock_guard guard(lock_);
        const auto found = byClient_.find(client);
        const int mine = found == byClient_.end() ? 0 : found->second;
        // The other addresses that hold a place. With three addresses in the map, one of those
        // three sees 2 others and a newcomer sees 3.
        const std::size_t others = byClient_.size() - (mine > 0 ? 1 : 0);
        // Refused when all places are taken or when the client already holds its share; holding
        // exactly the share is enough for a refusal.
        if (taken_ >= most_ || std::uint64_t(mine) >= fairShare(std::uint64_t(most_), std::uint64_t(mostPerClient_), 1, others)) {
            if (metrics_)
                metrics_->unavailable("downloads");
            return false;
        }
        ++byClient_[client];
        ++taken_;
        if (metrics_)
            metrics_->downloadsTaken(1);
        return true;
    }
    void give(const std::string& client)
    {
        std::lock_guard guard(lock_);
        --taken_;
        if (metrics_)
            metrics_->downloadsTaken(-1);
        const auto found = byClient_.find(client);
        // An address at zero must leave the map: take() reads the map's size as the number of
        // addresses holding a place, and a leftover would weigh on the share of the others.
        if (found != byClient_.end() && --found->second <= 0)
            byClient_.erase(found);
    }

private:
    // Guards taken_ and byClient_; the metrics are told while it is held.
    std::mutex lock_;
    int most_;
    int mostPerClient_;
    std::shared_ptr<Metrics> metrics_;
    // The sum of the counts in byClient_, kept so that take() need not add them up.
    int taken_ = 0;
    std::unordered_map<std::string, int> byClient_;  // holding a place or more
};

class ReleaseFiles final : public Endpoint {
public:
    ReleaseFiles(std::string folder, int downloadsAtOnce, int downloadsPerAddress, std::shared_ptr<Metrics> metrics)
        : folder_(std::move(folder)),
          places_(std::make_shared<DownloadPlaces>(downloadsAtOnce, downloadsPerAddress, std::move(metrics))) {}

    Routed route(const RequestHead& head, std::string_view rest) const override
    {
        // The rest starts with a slash, as in "/kit-1.2.zip". The name is judged before any path
        // is built: a second slash or a leading dot is refused, so the path below names a direct
        // entry of releases/.
        if (rest.size() < 2 || rest.front() != '/' || !UpdateService::isReleaseName(rest.substr(1)))
            return refusedWith(errorReply(404, "not_found"));
        // Comes after the name check: a POST to a well-formed name gets 405, to a malformed one
        // 404. The rest is allowed here because it carries the name.
        Routed routed = onlyMethod(head, "GET", rest, true);
        if (routed.refusal)
            return routed;
        // The closure shares ownership of the places, so they outlast the endpoint if a download
        // does.
        routed.work = [path = folder_ + "/releases/" + std::string(rest.substr(1)), places = places_,
                       client = head.client](std::string) {
            // A place among the downloads at once, kept until the reply is sent or given up.
            if (!places->take(client)) {
                Reply busy = errorReply(503, "unavailable");
                busy.headers.emplace_back("Retry-After", "5");
                return busy;
            }
            // A shared_ptr runs its deleter even when it holds a null pointer, so this is a guard
            // that calls give() once, when its last owner goes. Ownership passes to the reply's
            // file on the next line.
            std::shared_ptr<void> place(nullptr, [places, client](void*) { places->give(client); });
            auto file = openPublished(path, UpdateService::maximumArchiveSize, std::move(place));
            if (!file)
                return errorReply(404, "not_found");
            Reply reply;
            reply.file = std::move(file);
            const auto endsWith = [&path](std::string_view end) {
                return path.size() >= end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
            };
            // Goes by the end of the name, case as written: "kit.tar.gz" is gzip, while "kit.ZIP"
            // falls through to the general type.
            reply.contentType = endsWith(".gz") || endsWith(".tgz") ? "application/gzip"
                              : endsWith(".zip")                     ? "application/zip"
                                                                      : "application/octet-stream";
            return reply;
        };
        return routed;
    }

private:
    std::string folder_;
    std::shared_ptr<DownloadPlaces> places_;
};

class InstallReports final : public Endpoint {
public:
    InstallReports(std::shared_ptr<InstallCounts> counts, Clock clock) : counts_(std::move(counts)), clock_(std::move(clock)) {}

    Routed route(const RequestHead& head, std::string_view rest) const override
    {
        Routed routed = onlyMethod(head, "POST", rest, false);
        // Whatever the answer, the log of a report names no client.
        routed.anonymous = true;
        if (routed.refusal)
            return routed;
        routed.bodyLimit = UpdateService::maximumReportSize;
        routed.work = [counts = counts_, clock = clock_](std::string body) {
            // A body of any other form is answered 400 before the counter is touched.
            const auto version = UpdateService::reportedVersion(body);
            if (!version)
                return errorReply(400, "bad_request");
            // The day comes from the service's own clock, not from the report.
            counts->add(*version, UpdateService::day(clock()));
            return jsonReply(200, "{}");
        };
        return routed;
    }

private:
    std::shared_ptr<InstallCounts> counts_;
    Clock clock_;
};

// Reports the connection's latest error, so it must be called before anything else runs on `db`.
// The text is copied into the exception.
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    throw std::runtime_error(std::string("sqlite: ") + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

} // namespace

// --- The counter ------------------------------------------------------------------------------------

class SqliteInstallCounts::Impl {
public:
    Impl(const std::string& path, const std::string& earlier)
    {
        // NOMUTEX leaves the connection without a lock of its own: add() and all() must hold
        // `lock` while they use it.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
            != SQLITE_OK) {
            // SQLite may hand back a connection even when opening failed. It holds the reason,
            // which is copied before the close frees it, and it still has to be closed.
            const std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            throw std::runtime_error("sqlite: cannot open " + path + ": " + reason);
        }
        // Another connection's lock on the file is waited for, up to 30 seconds, instead of
        // failing at once.
        sqlite3_busy_timeout(db, 30'000);
        try {
            // A count is a statistic: a power cut may lose the last few, never the file, and no
            // report waits for a sync of its own.
            run("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                "CREATE TABLE IF NOT EXISTS installs ("
                "  version TEXT NOT NULL, day TEXT NOT NULL, count INTEGER NOT NULL,"
                "  PRIMARY KEY (version, day)) WITHOUT ROWID;"
                "CREATE TABLE IF NOT EXISTS copied_from (file TEXT PRIMARY KEY) WITHOUT ROWID;");
            // Tried at each start while the earlier file exists; the record copyFrom() keeps makes
            // the later runs add nothing.
            if (!earlier.empty() && std::filesystem::exists(earlier))
                copyFrom(earlier);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the connection is closed here.
            sqlite3_close(db);
            throw;
        }
    }
    ~Impl() { sqlite3_close(db); }

    void run(const char* sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail(db, "setup");
    }

    // One step is enough to learn whether there is a row. Any result but a row or the end is
    // thrown, so an error does not pass for "no".
    bool has(const char* query)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK)
            fail(db, "prepare");
        const int result = sqlite3_step(statement);
        sqlite3_finalize(statement);
        if (result != SQLITE_ROW && result != SQLITE_DONE)
            fail(db, "step");
        return result == SQLITE_ROW;
    }

    // The counts an earlier version kept in `earlier` (the relay store's main file), added here
    // once, in the same transaction as the record that they were; the earlier file is only read.
    void copyFrom(const std::string& earlier)
    {
        sqlite3_stmt* attach = nullptr;
        // The path is bound as a value, so a quote in it needs no escaping.
        if (sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS earlier", -1, &attach, nullptr) != SQLITE_OK)
            fail(db, "prepare");
        sqlite3_bind_text(attach, 1, earlier.c_str(), -1, SQLITE_TRANSIENT);
        const int attached = sqlite3_step(attach);
        sqlite3_finalize(attach);
        if (attached != SQLITE_DONE)
            fail(db, "attach");
        try {
            // Takes the write lock before the record is looked up. Two processes starting together
            // therefore cannot both find it missing and add the counts twice.
            run("BEGIN IMMEDIATE");
            // The record is a fixed name, not the path given, so moving the earlier file does not
            // bring its counts in again.
            if (!has("SELECT 1 FROM copied_from WHERE file = 'relay.sqlite3'")) {
                // Counts for the same version and day are summed: 3 here and 5 there make 8.
                // "WHERE true" keeps SQLite from reading ON CONFLICT as the condition of a join.
                if (has("SELECT 1 FROM earlier.sqlite_master WHERE type = 'table' AND name = 'installs'"))
                    run("INSERT INTO installs (version, day, count)"
                        "  SELECT version, day, count FROM earlier.installs WHERE true"
                        "  ON CONFLICT (version, day) DO UPDATE SET count = count + excluded.count");
                // Written even when the earlier file had no such table, so that later starts do
                // not look again.
                run("INSERT INTO copied_from VALUES ('relay.sqlite3')");
            }
            run("COMMIT");
        } catch (...) {
            // Plain calls rather than run(), so that a failing cleanup does not replace the
            // exception under way. The rollback comes first because SQLite will not detach a
            // database that a transaction still uses.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "DETACH DATABASE earlier", nullptr, nullptr, nullptr);
            throw;
        }
        run("DETACH DATABASE earlier");
    }

    // Held by add() and all() from preparing a statement until it is finalized.
    std::mutex lock;
    sqlite3* db = nullptr;
};

SqliteInstallCounts::SqliteInstallCounts(const std::string& path, const std::string& earlier)
    : impl_(std::make_unique<Impl>(path, earlier)) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
SqliteInstallCounts::~SqliteInstallCounts() = default;

// One statement both creates and raises the count: the first report of a version on a day inserts
// 1, the next makes it 2. Running as its own transaction, it loses no report to another writer.
void SqliteInstallCounts::add(const std::string& version, const std::string& day)
{
    std::lock_guard guard(impl_->lock);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(impl_->db,
                           "INSERT INTO installs (version, day, count) VALUES (?1, ?2, 1)"
                           " ON CONFLICT (version, day) DO UPDATE SET count = count + 1",
                           -1, &statement, nullptr)
        != SQLITE_OK)
        fail(impl_->db, "prepare");
    sqlite3_bind_text(statement, 1, version.data(), int(version.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, day.data(), int(day.size()), SQLITE_TRANSIENT);
    const int result = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE)
        fail(impl_->db, "step");
}

std::vector<InstallCount> SqliteInstallCounts::all()
{
    std::lock_guard guard(impl_->lock);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(impl_->db, "SELECT version, day, count FROM installs ORDER BY version, day", -1, &statement,
                           nullptr)
        != SQLITE_OK)
        fail(impl_->db, "prepare");
    std::vector<InstallCount> rows;
    int result = SQLITE_ROW;
    // SQLite's text pointers hold until the next step, so each row is copied into strings at once.
    // The columns are declared NOT NULL, so none of those pointers stands for a null value.
    while ((result = sqlite3_step(statement)) == SQLITE_ROW)
        rows.push_back({reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)), sqlite3_column_int64(statement, 2)});
    sqlite3_finalize(statement);
    // The loop also ends on an error; then the rows read so far are dropped and the error is
    // thrown.
    if (result != SQLITE_DONE)
        fail(impl_->db, "step");
    return rows;
}

// --- The service ------------------------------------------------------------------------------------

namespace UpdateService {

std::optional<std::string> reportedVersion(std::string_view body)
{
    nlohmann::json report;
    try {
        report = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // contains() comes before the lookups by key, as operator[] would add a missing key. A body
    // with a second field, or with a number as the version, is refused.
    if (!report.is_object() || report.size() != 1 || !report.contains("version") || !report["version"].is_string())
        return std::nullopt;
    std::string version = report["version"].get<std::string>();
    if (version.size() > maximumVersionSize || !server::isVersion(version))
        return std::nullopt;
    return version;
}

bool isReleaseName(std::string_view name)
{
    if (name.empty() || name.size() > 200 || name.front() == '.')
        return false;
    // Plain ranges rather than isalnum(), so the locale has no say. Slashes, spaces and non-ASCII
    // bytes are refused.
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

std::string day(std::int64_t milliseconds)
{
    // Whole seconds are enough for a day: 86,399,999 ms is still 1970-01-01 and 86,400,000 ms is
    // 1970-01-02.
    const std::time_t seconds = std::time_t(milliseconds / 1000);
    std::tm utc {};
    // gmtime_r fills the caller's own struct, unlike gmtime with its shared one, so requests on
    // several threads do not disturb each other.
    gmtime_r(&seconds, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// `counts` must not be null, as each report is added through it; `metrics` may be. Two endpoints
// need the folder, so each gets a copy.
void add(Router& router, const std::string& folder, std::shared_ptr<InstallCounts> counts, Clock clock,
         int downloadsAtOnce, int downloadsPerAddress, std::shared_ptr<Metrics> metrics)
{
    router.add("/api/v1/updates", std::make_shared<FeedEndpoint>(folder));
    router.add("/api/v1/install", std::make_shared<InstallReports>(std::move(counts), std::move(clock)));
    router.add("/releases", std::make_shared<ReleaseFiles>(folder, downloadsAtOnce, downloadsPerAddress, std::move(metrics)));
}

} // namespace UpdateService

} // namespace kol::relay
