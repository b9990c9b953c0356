#pragma once
// The update side of the maker's service, beside the relay boxes:
//   GET  /api/v1/updates    the signed feed: the document of <folder>/updates.json.signed byte for
//                           byte, with the base64 signature of its first line sent as
//                           "X-Kolvenmark-Signature" (SignedFeed.h); without that file,
//                           <folder>/updates.json and the signature in <folder>/updates.json.sig
//   GET  /releases/<name>   a release archive of <folder>/releases/
//   POST /api/v1/install    the one-time install report: a body of exactly {"version": "<version>"},
//                           counted once more for that version and the day (UTC); nothing else of
//                           the request is kept, and its log line carries no address
// The feed and the archives are files the maker publishes with kolvenmark-release (README); they
// are opened at every request, so a release is live as soon as its files are in place.

#include "Metrics.h"
#include "RelayBoxes.h"
#include "Router.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kol::relay {

struct InstallCount {
    std::string version;
    std::string day;  // YYYY-MM-DD, UTC
    std::int64_t count = 0;
    bool operator==(const InstallCount&) const = default;
};

// Where the install reports are counted; thread-safe.
class InstallCounts {
public:
    virtual ~InstallCounts() = default;
    virtual void add(const std::string& version, const std::string& day) = 0;
    virtual std::vector<InstallCount> all() = 0;  // by version, then day
};

// An SQLite file of its own (WAL mode), apart from the relay store's files, so that reports never
// wait for, nor hold up, the writes of boxes. `earlier`, when given and present, is the file an
// earlier version counted in (the relay store's main file, table "installs"): its counts are
// added here once, and it is only ever read.
class SqliteInstallCounts final : public InstallCounts {
public:
    explicit SqliteInstallCounts(const std::string& path, const std::string& earlier = {});  // throws std::runtime_error
    ~SqliteInstallCounts() override;
    void add(const std::string& version, const std::string& day) override;
    std::vector<InstallCount> all() override;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

namespace UpdateService {

inline constexpr std::size_t maximumFeedSize = 256'000;          // what a client accepts
inline constexpr std::int64_t maximumArchiveSize = 400'000'000;  // likewise
inline constexpr std::uint64_t maximumReportSize = 1024;
inline constexpr std::size_t maximumVersionSize = 64;

// The version of an install report's body, when the body is exactly {"version": "<version>"}.
std::optional<std::string> reportedVersion(std::string_view body);
// A release file name: letters, digits, ".", "_" and "-", not starting with "."; at most 200.
bool isReleaseName(std::string_view name);
// The UTC day of a time in milliseconds since 1970, YYYY-MM-DD.
std::string day(std::int64_t milliseconds);

// Release archives sent at once, in all and to one client address (an IPv6 /64), the most one
// address may have when no other address downloads: its share shrinks as more addresses do
// (FairShare.h), never below one. Past either a download is answered 503 with Retry-After. Each
// is sent from its file a piece at a time, so what they cost is their connections, not their
// size; a reader too slow to keep the server's minimum rate loses its place.
inline constexpr int defaultDownloadsAtOnce = 64;
inline constexpr int defaultDownloadsPerAddress = 8;

// The three endpoints, over the folder of published files; the places taken and the downloads
// refused are counted into `metrics` when given.
void add(Router& router, const std::string& folder, std::shared_ptr<InstallCounts> counts, Clock clock,
         int downloadsAtOnce = defaultDownloadsAtOnce, int downloadsPerAddress = defaultDownloadsPerAddress,
         std::shared_ptr<Metrics> metrics = nullptr);

} // namespace UpdateService

} // namespace kol::relay
