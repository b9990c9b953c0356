// The relay server under the load of many users: 10,000 sync boxes of 5 devices and 500 team boxes
// of up to 20 files, each box made when its first file is written, and 256 clients (one thread and
// one kept-alive connection each) that list boxes, read files and write them with If-Match: a write
// refused with 412 reads the file again and retries, which is the protocol working, not an error;
// 404 for a file or box never written is not an error either. File sizes go from 64 KiB to 4 MiB,
// most of them small; once the files held reach a budget (--live-mib) writes only replace files.
//
// Layouts, each on a fresh store: SQLite with one node, PostgreSQL with one node, PostgreSQL with
// two nodes on one database (the clients spread evenly over both, as a load balancer would), and
// as the ceiling nginx serving static files of the same sizes for the same mix (a listing is a
// small JSON file; a write becomes a read of a file of its size, as nginx stores nothing). The two
// PostgreSQL layouts, whose ratio is a goal, each have a cluster of their own and run side by side,
// taking turns in slices (1 2, 2 1, 1 2 by default), so that a change in the machine's other load
// does not fall on one of them only.
// After each relay run every box's listing is read and each file's tag is followed back through
// the writes the clients made: an acknowledged write that is not in the stored file's history is a
// lost write.
//
// Printed per layout: requests/s, p50/p99 latency, errors, lost writes. Goals: no error and no lost
// write in any relay layout (the "peer" of those lines is the count they are out of), and two
// PostgreSQL nodes serving at least 1.5 times the requests/s of one at no worse p99.
//   bench_RelayLoad [--seconds N] [--clients N] [--live-mib N] [--slices N] [--layouts sqlite,pg1,pg2,nginx]
// (--seconds per layout, cut into --slices turns for the PostgreSQL layouts; --layouts runs only
// those named, to look at one of them: the goals then need all four.)

#include "LoadHttp.h"
#include "RelayLoadModel.h"
#include "RelayLoadProcesses.h"
#include "Goal.h"
#include "Timing.h"
#include "peers/NginxFixture.h"
#include "peers/PostgresPeer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using kol::bench::DiskWatch;
using kol::bench::Http;
using kol::bench::reportGoal;
using kol::bench::psql;
using kol::bench::RelayNode;
using Clock = std::chrono::steady_clock;
using namespace kol::bench::load;

namespace {


std::atomic<bool> interrupted{false};

// One client's run: its share of requests, their latencies and the writes it made.
class LoadClient {
public:
    LoadClient(Model& model, Counters& counters, const std::string& base, const std::string& filler, bool staticFiles,
               unsigned seed)
        : model_(model), counters_(counters), base_(base), filler_(filler), staticFiles_(staticFiles), random_(seed)
    {
    }

    void run(Clock::time_point end)
    {
        while (Clock::now() < end && !interrupted) {
            const int pick = int(random_() % 100);
            if (pick < 35)
                listing();
            else if (pick < 75)
                read(pickRead());
            else
                write();
        }
    }

    std::vector<float> latencies;

private:
    // Counts a request; `fine` says whether its answer is one the protocol allows here.
    void count(bool fine, long long sent = 0)
    {
        latencies.push_back(float(http_.lastMs()));
        ++counters_.requests;
        counters_.bytesIn += http_.received();
        counters_.bytesOut += sent;
        if (!fine)
            ++counters_.errors;
    }

    int pickRead()
    {
        if (random_() % 100 < 80)
            if (const auto file = model_.randomPresent(random_))
                return *file;
        return int(random_() % fileCount);
    }

    void listing()
    {
        if (staticFiles_) {
            count(http_.get(base_ + "/l.json", {}).status == 200);
            return;
        }
        int box = int(random_() % boxCount);
        if (random_() % 100 < 80)
            if (const auto file = model_.randomPresent(random_))
                box = boxOf(*file);
        // A box made while the request was under way may answer either way.
        const bool made = model_.boxMade[size_t(box)];
        const long status = http_.get(boxUrl(base_, box), token(box)).status;
        count(status == 200 || (status == 404 && !made));
        if (status == 404)
            ++counters_.absent;
    }

    // Reads a file; returns its tag when it is there.
    std::optional<std::string> read(int file)
    {
        if (staticFiles_) {
            count(http_.get(staticUrl(base_, drawSizeClass(random_), random_), {}).status == 200);
            return std::nullopt;
        }
        FileRecord& record = model_.files[size_t(file)];
        const bool presentBefore = [&] {
            std::lock_guard guard(record.lock);
            return record.state == FileRecord::State::present;
        }();
        const Http::Response response = http_.get(fileUrl(base_, file), token(boxOf(file)));
        if (response.status == 200 && response.etag.size() == 64) {
            count(true);
            std::lock_guard guard(record.lock);
            record.hint = response.etag;
            return response.etag;
        }
        if (response.status == 404)
            ++counters_.absent;
        count(response.status == 404 && !presentBefore);
        return std::nullopt;
    }

    void write()
    {
        const int sizeClass = drawSizeClass(random_);
        if (staticFiles_) {
            count(http_.get(staticUrl(base_, sizeClass, random_), {}).status == 200);
            return;
        }
        const int size = sizeWeights[size_t(sizeClass)].first;
        int file = int(random_() % fileCount);
        if (random_() % 2 == 0)
            if (const auto existing = model_.randomPresent(random_))
                file = *existing;
        FileRecord* record = &model_.files[size_t(file)];
        bool create = false;
        {
            std::unique_lock guard(record->lock);
            if (record->state == FileRecord::State::absent && model_.liveBytes + size <= model_.liveBudget) {
                record->state = FileRecord::State::creating;
                create = true;
            } else if (record->state != FileRecord::State::present) {
                guard.unlock();
                // Being made by another client, or past the budget: replace a file already written.
                const auto existing = model_.randomPresent(random_);
                if (!existing) {
                    read(file);
                    return;
                }
                file = *existing;
                record = &model_.files[size_t(file)];
            }
        }
        if (create)
            createFile(file, *record, size);
        else
            replaceFile(file, *record, size);
    }

    std::string newPrefix()
    {
        char prefix[bodyPrefix + 1];
        std::snprintf(prefix, sizeof prefix, "%016llx", model_.nextWrite.fetch_add(1));
        return std::string(prefix, bodyPrefix);
    }

    // A write whose outcome is unknown (no answer, or the server failed) may have been stored.
    static bool outcomeUnknown(long status) { return status == 0 || status >= 500; }

    void createFile(int file, FileRecord& record, int size)
    {
        const std::string prefix = newPrefix();
        const Http::Response response = http_.put(fileUrl(base_, file), token(boxOf(file)), nullptr, prefix, filler_, size_t(size));
        const std::string made = tagOfAnswer(response);
        count(!made.empty(), size);
        std::lock_guard guard(record.lock);
        if (!made.empty()) {
            record.writes.push_back({{}, made, true});
            record.state = FileRecord::State::present;
            record.hint = made;
            record.size = size;
            model_.liveBytes += size;
            model_.boxMade[size_t(boxOf(file))] = true;
            model_.markPresent(file);
            return;
        }
        if (outcomeUnknown(response.status))
            record.writes.push_back({{}, sha256Hex(prefix, filler_, size_t(size)), false});
        record.state = FileRecord::State::absent;
    }

    void replaceFile(int file, FileRecord& record, int size)
    {
        std::string wanted;
        {
            std::lock_guard guard(record.lock);
            wanted = record.hint;
        }
        for (int attempt = 0; attempt <= retriesAfterConflict && !interrupted; ++attempt) {
            if (wanted.empty()) {
                const auto current = read(file);
                if (!current)
                    return; // counted by read: a file written before cannot be missing
                wanted = *current;
            }
            const std::string prefix = newPrefix();
            const Http::Response response =
                http_.put(fileUrl(base_, file), token(boxOf(file)), &wanted, prefix, filler_, size_t(size));
            if (response.status == 412) {
                count(true, size);
                ++counters_.conflicts;
                wanted.clear();
                continue;
            }
            const std::string made = tagOfAnswer(response);
            count(!made.empty(), size);
            std::lock_guard guard(record.lock);
            if (!made.empty()) {
                record.writes.push_back({wanted, made, true});
                record.hint = made;
                model_.liveBytes += size - record.size;
                record.size = size;
            } else if (outcomeUnknown(response.status)) {
                record.writes.push_back({wanted, sha256Hex(prefix, filler_, size_t(size)), false});
                record.hint.clear();
            }
            return;
        }
    }

    std::string tagOfAnswer(const Http::Response& response) const
    {
        if (response.status != 200)
            return {};
        const auto answer = nlohmann::json::parse(http_.body(), nullptr, false);
        if (!answer.is_object() || !answer.contains("etag") || !answer["etag"].is_string())
            return {};
        return answer["etag"].get<std::string>();
    }

    Model& model_;
    Counters& counters_;
    std::string base_;
    const std::string& filler_;
    bool staticFiles_;
    std::mt19937_64 random_;
    Http http_;
};

// The acknowledged writes of one file missing from the history that ends in `stored` (empty: the
// file is not there): from the stored tag back through the writes that made each tag.
int lostWrites(const FileRecord& record, const std::string& stored)
{
    int acknowledged = 0;
    std::unordered_map<std::string, const Write*> madeBy;
    for (const Write& write : record.writes) {
        acknowledged += write.acknowledged;
        madeBy.emplace(write.made, &write);
    }
    int kept = 0;
    std::string tag = stored;
    for (size_t steps = 0; !tag.empty() && steps <= record.writes.size(); ++steps) {
        const auto found = madeBy.find(tag);
        if (found == madeBy.end())
            break;
        kept += found->second->acknowledged;
        tag = found->second->previous;
    }
    return acknowledged - kept;
}

struct Checked {
    long long acknowledged = 0;
    long long lost = 0;
    long long unreadable = 0;
};

// Reads every box the clients wrote to (its listing holds each file's tag) and counts lost writes.
Checked checkWrites(Model& model, const std::vector<std::string>& bases, int threads)
{
    std::atomic<int> nextBox{0};
    std::atomic<long long> acknowledged{0}, lost{0}, unreadable{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            Http http;
            const std::string& base = bases[size_t(t) % bases.size()];
            for (int box = nextBox++; box < boxCount; box = nextBox++) {
                bool written = false;
                for (int f = firstFileOf(box); f < firstFileOf(box) + filesOf(box); ++f)
                    written = written || !model.files[size_t(f)].writes.empty();
                if (!written)
                    continue;
                std::unordered_map<std::string, std::string> stored;
                const long status = http.get(boxUrl(base, box), token(box)).status;
                if (status == 200) {
                    const auto listing = nlohmann::json::parse(http.body(), nullptr, false);
                    if (listing.is_object() && listing.contains("files") && listing["files"].is_array())
                        for (const auto& entry : listing["files"]) {
                            const char* key = isSyncBox(box) ? "device" : "name";
                            if (entry.contains(key) && entry.contains("etag"))
                                stored[entry[key].get<std::string>()] = entry["etag"].get<std::string>();
                        }
                } else if (status != 404) {
                    ++unreadable;
                    continue;
                }
                for (int f = firstFileOf(box); f < firstFileOf(box) + filesOf(box); ++f) {
                    const FileRecord& record = model.files[size_t(f)];
                    for (const Write& write : record.writes)
                        acknowledged += write.acknowledged;
                    const auto found = stored.find(fileId(f));
                    lost += lostWrites(record, found == stored.end() ? std::string() : found->second);
                }
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    return {acknowledged, lost, unreadable};
}

struct Options {
    int seconds = 60;
    int clients = 256;
    long long liveMiB = 512;
    int slices = 3; // the PostgreSQL layouts take turns in slices of seconds / slices
    std::string layouts = "sqlite,pg1,pg2,nginx";
    bool runs(const std::string& layout) const { return ("," + layouts + ",").find("," + layout + ",") != std::string::npos; }
};

struct Result {
    std::string name;
    bool ran = false;
    std::string why; // when it did not run
    double perSecond = 0, p50 = 0, p99 = 0;
    long long requests = 0, errors = 0, conflicts = 0, absent = 0, acknowledged = 0, lost = 0;
    double mibPerSecond = 0;
    double diskMiB = 0; // the most the layout's store held on disk during the run
};

// One layout's load: the clients and what they know of the store, kept from one slice of load to
// the next, so a layout can be measured in slices that alternate with another layout's.
class LoadRun {
public:
    LoadRun(const Target& target, const Options& options, const std::string& filler) : target_(target)
    {
        model_.liveBudget = options.liveMiB << 20;
        for (int i = 0; i < options.clients; ++i)
            clients_.push_back(std::make_unique<LoadClient>(model_, counters_, target.bases[size_t(i) % target.bases.size()],
                                                            filler, target.staticFiles, unsigned(0x5eed + i)));
    }

    void slice(std::chrono::milliseconds length)
    {
        const auto start = Clock::now();
        const auto end = start + length;
        std::vector<std::thread> threads;
        for (auto& client : clients_)
            threads.emplace_back([&client, end] { client->run(end); });
        for (auto& thread : threads)
            thread.join();
        elapsed_ += std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The figures of every slice together, and the lost-write check.
    Result finish(const std::string& name)
    {
        Result result;
        result.name = name;
        result.ran = true;
        std::vector<float> all;
        for (const auto& client : clients_)
            all.insert(all.end(), client->latencies.begin(), client->latencies.end());
        if (!all.empty()) {
            auto at = [&](double q) {
                auto nth = all.begin() + std::min<std::ptrdiff_t>(std::ptrdiff_t(q * double(all.size())), std::ptrdiff_t(all.size()) - 1);
                std::nth_element(all.begin(), nth, all.end());
                return double(*nth);
            };
            result.p50 = at(0.50);
            result.p99 = at(0.99);
        }
        result.requests = counters_.requests;
        result.perSecond = elapsed_ > 0 ? double(counters_.requests) / elapsed_ : 0;
        result.mibPerSecond = elapsed_ > 0 ? double(counters_.bytesIn + counters_.bytesOut) / elapsed_ / (1 << 20) : 0;
        result.errors = counters_.errors;
        result.conflicts = counters_.conflicts;
        result.absent = counters_.absent;
        if (!target_.staticFiles && !interrupted) {
            const Checked checked = checkWrites(model_, target_.bases, 16);
            result.acknowledged = checked.acknowledged;
            result.lost = checked.lost;
            result.errors += checked.unreadable;
        }
        return result;
    }

private:
    Target target_;
    Model model_;
    Counters counters_;
    std::vector<std::unique_ptr<LoadClient>> clients_;
    double elapsed_ = 0;
};

Result runLoad(const std::string& name, const Target& target, const Options& options, const std::string& filler)
{
    LoadRun run(target, options, filler);
    run.slice(std::chrono::seconds(options.seconds));
    return run.finish(name);
}

// Relay nodes sharing one store (whose files may lie in `storeFolder`), kept running while the
// layout is measured, and the bytes the layout holds on disk meanwhile.
class RelayLayout {
public:
    RelayLayout(std::string name, int nodes, const QStringList& storeArguments, const std::string& storeFolder,
                const Options& options, const std::string& filler)
        : name_(std::move(name)), folder_(QDir::tempPath() + QStringLiteral("/kol-relayload-XXXXXX"))
    {
        Target target;
        for (int i = 0; i < nodes; ++i) {
            nodes_.push_back(std::make_unique<RelayNode>(folder_.path() + QStringLiteral("/node%1").arg(i), storeArguments));
            if (nodes_.back()->base().empty()) {
                why_ = "the relay did not start: " + nodes_.back()->problem().toStdString();
                return;
            }
            target.bases.push_back(nodes_.back()->base());
        }
        std::vector<std::string> watched{folder_.path().toStdString()};
        if (!storeFolder.empty())
            watched.push_back(storeFolder);
        disk_ = std::make_unique<DiskWatch>(watched);
        run_ = std::make_unique<LoadRun>(target, options, filler);
    }

    bool started() const { return run_ != nullptr; }
    void slice(std::chrono::milliseconds length)
    {
        if (run_)
            run_->slice(length);
    }
    Result finish()
    {
        if (!run_) {
            Result result;
            result.name = name_;
            result.why = why_;
            return result;
        }
        Result result = run_->finish(name_);
        result.diskMiB = disk_->peakMiB();
        return result;
    }

private:
    std::string name_;
    QTemporaryDir folder_;
    std::vector<std::unique_ptr<RelayNode>> nodes_;
    std::unique_ptr<DiskWatch> disk_;
    std::unique_ptr<LoadRun> run_;
    std::string why_;
};

void printResult(const Result& r)
{
    if (!r.ran) {
        std::printf("%-22s not run: %s\n", r.name.c_str(), r.why.c_str());
        return;
    }
    std::printf("%-22s %9.1f req/s  p50 %8.2f ms  p99 %8.2f ms  errors %lld  lost writes %lld of %lld  "
                "(%lld requests, %.0f MiB/s, %lld 412 retried, %lld 404 of unwritten%s)\n",
                r.name.c_str(), r.perSecond, r.p50, r.p99, r.errors, r.lost, r.acknowledged, r.requests, r.mibPerSecond,
                r.conflicts, r.absent,
                r.diskMiB > 0 ? (", store on disk at most " + std::to_string(int(r.diskMiB)) + " MiB").c_str() : "");
    std::fflush(stdout);
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long long value = std::atoll(argv[i + 1]);
        if (name == "--seconds" && value >= 1 && value <= 3600)
            options.seconds = int(value);
        else if (name == "--clients" && value >= 1 && value <= 4096)
            options.clients = int(value);
        else if (name == "--live-mib" && value >= 16 && value <= 65536)
            options.liveMiB = value;
        else if (name == "--slices" && value >= 1 && value <= 60)
            options.slices = int(value);
        else if (name == "--layouts")
            options.layouts = argv[i + 1];
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: bench_RelayLoad [--seconds N] [--clients N] [--live-mib N] [--slices N] [--layouts sqlite,pg1,pg2,nginx]\n");
        return 2;
    }
    // Ctrl-C ends the runs early; the servers and folders are still removed.
    std::signal(SIGINT, [](int) { interrupted = true; });
    std::signal(SIGTERM, [](int) { interrupted = true; });
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The bytes every write sends after its own prefix (and nginx's files, at offsets of their own).
    std::string filler(size_t(largestFile + 8 * 4096), '\0');
    std::mt19937_64 random(42);
    for (char& c : filler)
        c = char(random());

    std::printf("%d clients, %d s per layout, %d sync boxes x %d devices and %d team boxes, files held up to %lld MiB\n",
                options.clients, options.seconds, syncBoxes, devicesPerBox, teamBoxes, options.liveMiB);
    std::fflush(stdout);

    std::vector<Result> results;
    if (options.runs("sqlite")) {
        RelayLayout sqlite("SQLite x 1 node", 1, {}, {}, options, filler);
        sqlite.slice(std::chrono::seconds(options.seconds));
        results.push_back(sqlite.finish());
        printResult(results.back());
    }
    // The two PostgreSQL layouts, each on a cluster of its own, run side by side and take turns: the
    // time of each is cut into slices, run in the order 1 2, 2 1, 1 2, … so that both meet the same
    // load of the machine, which other work changes from one minute to the next.
    struct PostgresLayout {
        kol::test::PostgresPeer postgres;
        std::unique_ptr<RelayLayout> layout;
    };
    std::vector<std::unique_ptr<PostgresLayout>> clusters;
    for (int nodes : {1, 2}) {
        if (interrupted || !options.runs("pg" + std::to_string(nodes)))
            continue;
        auto cluster = std::make_unique<PostgresLayout>();
        const QString database = cluster->postgres.newDatabase();
        // Sized as an operator sizes a server for this load (durability untouched: every commit
        // still reaches the disk). Files are replaced all the time: the cleaner visits each second,
        // so the space of replaced files is used again within the run and the disk holds about the
        // live files, not everything ever written. The files held fit in the shared buffers, and the
        // background writer keeps clean ones ready, so a request seldom has to write out a page
        // itself (and first wait for the write-ahead log to reach the disk). Every write puts its
        // file in that log: room for a few large files in its buffers, written out in the background
        // as they come. A server that has run a while reuses its log segments; a fresh cluster makes
        // each one anew, and filling it with zeros first would double the log's writes for the
        // whole run, so new segments are not zero-filled.
        cluster->postgres.setServerOptions(
            QStringLiteral("-c autovacuum_naptime=1s -c autovacuum_vacuum_cost_delay=0 -c autovacuum_vacuum_scale_factor=0.02"
                           " -c shared_buffers=%1MB -c wal_buffers=64MB -c max_wal_size=4GB -c min_wal_size=2GB"
                           " -c bgwriter_delay=10ms -c bgwriter_lru_maxpages=1000 -c wal_writer_delay=10ms -c wal_init_zero=off")
                .arg(std::max<long long>(128, options.liveMiB * 2)));
        const bool sized = cluster->postgres.stop() && cluster->postgres.start();
        const auto dataFolder = psql(database, {QStringLiteral("SHOW data_directory")});
        const std::string name = "PostgreSQL x " + std::to_string(nodes) + (nodes == 1 ? " node" : " nodes");
        if (!sized || !dataFolder) {
            Result failed;
            failed.name = name;
            failed.why = "PostgreSQL did not start again with the settings of the load";
            results.push_back(failed);
            printResult(failed);
            continue;
        }
        cluster->layout = std::make_unique<RelayLayout>(name, nodes,
            QStringList{QStringLiteral("--store"), database},
            dataFolder->toStdString(), options, filler);
        clusters.push_back(std::move(cluster));
    }
    const auto sliceLength = std::chrono::milliseconds(options.seconds * 1000 / options.slices);
    for (int slice = 0; slice < options.slices && !interrupted; ++slice)
        for (size_t i = 0; i < clusters.size(); ++i)
            clusters[slice % 2 ? clusters.size() - 1 - i : i]->layout->slice(sliceLength);
    for (auto& cluster : clusters) {
        results.push_back(cluster->layout->finish());
        printResult(results.back());
    }
    clusters.clear();
    if (!interrupted && options.runs("nginx")) {
        kol::test::NginxFixture nginx;
        nginx.setCapacity(2, options.clients * 2 + 64);
        nginx.setServerDirectives(QStringLiteral("    access_log off;\n    keepalive_requests 1000000;\n"));
        // A listing of a box of five devices, as the relay writes it.
        nlohmann::json listing{{"files", nlohmann::json::array()}};
        for (int d = 0; d < devicesPerBox; ++d)
            listing["files"].push_back({{"device", hexId(0xde, unsigned(d))}, {"etag", std::string(64, 'a')},
                                        {"size", 65536}, {"updatedAt", "2026-01-01T00:00:00Z"}});
        bool written = nginx.writeFile(QStringLiteral("l.json"), QByteArray::fromStdString(listing.dump()));
        for (int c = 0; c < int(sizeWeights.size()); ++c)
            for (int v = 0; v < 8; ++v)
                written = written && nginx.writeFile(QStringLiteral("f/%1-%2").arg(c).arg(v),
                                                     QByteArray(filler.data() + v * 4096, sizeWeights[size_t(c)].first));
        Result ceiling;
        ceiling.name = "nginx static";
        if (!written || !nginx.start())
            ceiling.why = "nginx did not start: " + nginx.error().toStdString();
        else
            ceiling = runLoad(ceiling.name, Target{{nginx.baseURL().toStdString()}, true}, options, filler);
        nginx.stop();
        results.push_back(ceiling);
        printResult(results.back());
    }
    curl_global_cleanup();

    long long errors = 0, lost = 0, requests = 0, acknowledged = 0;
    const Result* pgOne = nullptr;
    const Result* pgTwo = nullptr;
    const Result* ceiling = nullptr;
    bool allRan = true;
    for (const Result& r : results) {
        if (r.name == "nginx static") {
            ceiling = &r;
            continue;
        }
        allRan = allRan && r.ran;
        errors += r.errors;
        lost += r.lost;
        requests += r.requests;
        acknowledged += r.acknowledged;
        if (r.name == "PostgreSQL x 1 node")
            pgOne = &r;
        if (r.name == "PostgreSQL x 2 nodes")
            pgTwo = &r;
    }
    if (interrupted || results.size() < 4) {
        std::printf(interrupted ? "interrupted: no goal judged\n" : "not every layout ran: no goal judged\n");
        return 1;
    }
    const double unrun = allRan ? 0 : 1; // a layout that did not run cannot meet a goal
    reportGoal({"relay-errors", double(errors), double(requests), "",
                requests ? double(errors) / double(requests) + unrun : 1, "<=", 0});
    reportGoal({"relay-lost-writes", double(lost), double(acknowledged), "",
                acknowledged ? double(lost) / double(acknowledged) + unrun : 1, "<=", 0});
    const bool both = pgOne && pgTwo && pgOne->ran && pgTwo->ran && pgOne->perSecond > 0 && pgOne->p99 > 0;
    reportGoal({"postgresql-two-nodes-throughput", both ? pgTwo->perSecond : 0, both ? pgOne->perSecond : 0, "req/s",
                both ? pgTwo->perSecond / pgOne->perSecond : 0, ">=", 1.5});
    reportGoal({"postgresql-two-nodes-p99", both ? pgTwo->p99 : 0, both ? pgOne->p99 : 0, "ms",
                both ? pgTwo->p99 / pgOne->p99 : 99, "<=", 1.0});
    if (ceiling && ceiling->ran && pgTwo && pgTwo->ran)
        std::printf("PostgreSQL x 2 nodes serve %.1f %% of nginx's static requests/s\n",
                    100.0 * pgTwo->perSecond / ceiling->perSecond);
    return 0;
}
