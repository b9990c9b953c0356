/*
 * Turns command-line arguments into options, opens the store those options name, and builds the
 * routers that serve it. Config files are first spliced into the argument list, so both sources
 * pass through the same checks. One store is shared by the endpoints of a router, which hold it by
 * shared pointer. The health and figures endpoints decide refusals from the head alone and touch
 * the store only inside the work they return.
 */
#include "ServerSetup.h"

#include "PostgresRelayStore.h"
#include "SqliteRelayStore.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kol::relay {

const char* usage()
{
    return "usage: kolvenmark-relay [--config FILE] --data DIR [--store sqlite:PATH | --store postgresql://...]\n"
           "       [--listen ADDRESS] [--port N] [--cert FILE --key FILE] [--trust-proxy] [--metrics-port N]\n"
           "       [--rate PER_SECOND] [--burst N] [--max-connections N] [--max-connections-per-address N]\n"
           "       [--max-buffered-mib N] [--max-buffered-mib-per-address N] [--io-threads N] [--workers N]\n"
           "       [--sqlite-shards N] [--idle-timeout S] [--header-timeout S] [--body-timeout S] [--min-rate BYTES]\n"
           "       [--sweep-interval S] [--stop-grace S]\n"
           "Without --cert and --key, plain HTTP on a loopback address (behind a reverse proxy).\n"
           "Without --store, SQLite in DIR/relay.sqlite3 (--sqlite-shards: files a new store spreads boxes over).\n";
}

namespace {

// The whole text must be a number from zero up: strtod leaves `end` at the first character it
// could not use, so 8k stops at the k and is refused. Empty text needs its own test, since there
// `end` already equals the end of the text. NaN fails the comparison with zero.
bool number(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && value >= 0;
}

} // namespace

namespace {

// "name value" lines of a config file as "--name value" arguments; "trust-proxy" stands alone.
// The files of "cert" and "key" given by a relative path are looked for beside the config file.
bool readConfig(const std::string& path, std::vector<std::string>& arguments, std::string& problem)
{
    std::ifstream file(path);
    if (!file) {
        problem = "cannot read the config file " + path;
        return false;
    }
    std::string line;
    while (std::getline(file, line)) {
        // The cut falls at the first # wherever it stands, so a value cannot contain one.
        if (const auto comment = line.find('#'); comment != std::string::npos)
            line.erase(comment);
        std::istringstream words(line);
        std::string name;
        std::string value;
        if (!(words >> name))
            continue;
        arguments.push_back("--" + name);
        // parseArguments takes no value after this switch, so none may be pushed; anything else on
        // the line is dropped.
        if (name == "trust-proxy")
            continue;
        // The rest of the line is the value, inner spaces included. With nothing after the name it
        // stays empty and is refused below.
        std::getline(words >> std::ws, value);
        // The carriage return goes too, so a file with CRLF line ends gives the same values.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // Refusing "config" here keeps config files from including one another or themselves.
        if (value.empty() || name == "config") {
            problem = "config file " + path + ": \"" + name + "\" needs a value";
            return false;
        }
        // A file named by a relative path lies beside the config: that is where systemd puts the
        // copies of the config and the TLS files it hands a service ($CREDENTIALS_DIRECTORY).
        if ((name == "cert" || name == "key") && value.front() != '/')
            value = (std::filesystem::path(path).parent_path() / value).string();
        // Pushed as one argument even with spaces inside. With /etc/relay/relay.conf as the config
        // file, "cert tls.pem" arrives here as /etc/relay/tls.pem.
        arguments.push_back(value);
    }
    return true;
}

} // namespace

// The first pass expands config files, the second assigns. On failure `options` may already hold
// the values accepted before the bad one, so it is fit for use only after true.
bool parseArguments(const std::vector<std::string>& given, SetupOptions& options, std::string& problem)
{
    std::vector<std::string> arguments;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // The file's arguments take the place of --config, and later assignments overwrite earlier
        // ones: a port in the file loses to a --port written after it and beats one written before
        // it. A --config with nothing after it is passed on and fails below as a missing value.
        if (given[i] == "--config" && i + 1 < given.size()) {
            if (!readConfig(given[++i], arguments, problem))
                return false;
        } else {
            arguments.push_back(given[i]);
        }
    }
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--trust-proxy") {
            options.server.trustProxy = true;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            problem = "missing value after " + name;
            return false;
        }
        const std::string& value = arguments[++i];
        double amount = 0;
        // Worked out for every value but consulted only after the text options, so a folder named
        // 7 is fine for --data, while the branches after `!numeric` can rely on an amount of zero
        // or more.
        const bool numeric = number(value, amount);
        auto milliseconds = [&] { return std::chrono::milliseconds(std::int64_t(amount * 1000)); };
        if (name == "--data") {
            options.dataFolder = value;
        } else if (name == "--listen") {
            options.server.address = value;
        } else if (name == "--cert") {
            options.server.certificateFile = value;
        } else if (name == "--key") {
            options.server.keyFile = value;
        } else if (name == "--store") {
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            // openStore relies on this check when it picks the engine and cuts the prefix off.
            if (value.rfind("sqlite:", 0) != 0 && value.rfind("postgresql://", 0) != 0
                && value.rfind("postgres://", 0) != 0) {
                problem = "--store takes sqlite:PATH or postgresql://...";
                return false;
            }
            options.store = value;
        } else if (!numeric) {
            problem = "unknown option or bad number: " + name + " " + value;
            return false;
        } else if (name == "--port" && amount <= 65535) {
            // Zero is accepted here, unlike for --metrics-port, where zero already stands for no
            // listener.
            options.server.port = static_cast<unsigned short>(amount);
        } else if (name == "--rate" && amount > 0) {
            options.server.rate = amount;
        } else if (name == "--burst" && amount >= 1) {
            options.server.burst = amount;
        } else if (name == "--max-connections" && amount >= 1 && amount <= 1'000'000) {
            options.server.connections = int(amount);
        } else if (name == "--max-connections-per-address" && amount >= 1 && amount <= 1'000'000) {
            options.server.connectionsPerAddress = int(amount);
        } else if (name == "--max-buffered-mib" && amount >= 16 && amount <= 1024 * 1024) {
            // The fraction goes before the multiplication: 16.9 counts as 16 MiB, 16777216 bytes.
            // The reply budget is then copied from the body budget, so this line must come first.
            options.server.bufferedBodyBytes = std::uint64_t(amount) * 1024 * 1024;
            options.server.bufferedReplyBytes = options.server.bufferedBodyBytes;
        } else if (name == "--max-buffered-mib-per-address" && amount >= 16 && amount <= 1024 * 1024) {
            options.server.bufferedBodyBytesPerAddress = std::uint64_t(amount) * 1024 * 1024;
            options.server.bufferedReplyBytesPerAddress = options.server.bufferedBodyBytesPerAddress;
        } else if (name == "--min-rate" && amount >= 1 && amount <= 1e9) {
            options.server.minimumRate = std::uint64_t(amount);
        } else if (name == "--io-threads" && amount >= 1 && amount <= 256) {
            options.server.ioThreads = int(amount);
        } else if (name == "--workers" && amount >= 1 && amount <= 256) {
            options.server.workers = int(amount);
        } else if (name == "--sqlite-shards" && amount >= 1 && amount <= SqliteRelayStore::maxShards
                   && amount == double(int(amount))) {
            // Only whole counts get here: 2.5 becomes 2 on its way through int and no longer
            // equals the amount. The range tests stand before that cast, so it sees no value above
            // maxShards.
            options.sqliteShards = int(amount);
        } else if (name == "--idle-timeout" && amount > 0) {
            options.server.idleTimeout = milliseconds();
        } else if (name == "--header-timeout" && amount > 0) {
            options.server.headerTimeout = milliseconds();
        } else if (name == "--body-timeout" && amount > 0) {
            // One option sets both directions: 2.5 gives 2500 ms for the body timeout and the
            // write timeout alike.
            options.server.bodyTimeout = milliseconds();
            options.server.writeTimeout = milliseconds();
        } else if (name == "--sweep-interval" && amount >= 1) {
            options.sweepInterval = std::chrono::seconds(std::int64_t(amount));
        } else if (name == "--stop-grace" && amount >= 1 && amount <= 3600) {
            options.stopGrace = std::chrono::seconds(std::int64_t(amount));
        } else if (name == "--metrics-port" && amount >= 1 && amount <= 65535) {
            options.metricsPort = static_cast<unsigned short>(amount);
        } else {
            // The numeric branches carry their ranges in their conditions, so a known option out
            // of range, such as --workers 0, falls through to here just like an unknown name.
            problem = "unknown option or value out of range: " + name + " " + value;
            return false;
        }
    }
    // Checked once everything is read, so the order of options does not matter. The folder is
    // required even when --store names a database elsewhere.
    if (options.dataFolder.empty()) {
        problem = "--data DIR is required";
        return false;
    }
    // Both ports are final here, defaults included. A metrics port of zero is no clash even if the
    // main port is zero too, since it means no listener.
    if (options.metricsPort != 0 && options.metricsPort == options.server.port) {
        problem = "--metrics-port must differ from --port";
        return false;
    }
    return true;
}

std::shared_ptr<RelayStore> openStore(const SetupOptions& options)
{
    if (options.store.rfind("postgres", 0) == 0)
        return std::make_shared<PostgresRelayStore>(options.store);
    // sqlite:/var/r.db becomes /var/r.db. The seven characters are cut without another look, so
    // options filled in without parseArguments must carry the prefix too.
    const std::string path = options.store.empty()
                                 ? (std::filesystem::path(options.dataFolder) / "relay.sqlite3").string()
                                 : options.store.substr(std::string("sqlite:").size());
    return std::make_shared<SqliteRelayStore>(path, options.sqliteShards);
}

namespace {

// GET /healthz: 200 while the store answers and takes writes; 503 "unavailable" when it does not
// answer, 503 "store_full" when its disk is full (a load balancer's check).
class HealthEndpoint final : public Endpoint {
public:
    explicit HealthEndpoint(std::shared_ptr<RelayStore> store) : store_(std::move(store)) {}
    Routed route(const RequestHead& head, std::string_view rest) const override
    {
        Routed routed;
        if (!rest.empty()) {
            routed.refusal = errorReply(404, "not_found");
        } else if (head.method != "GET" && head.method != "HEAD") {
            routed.refusal = errorReply(405, "method_not_allowed");
            routed.refusal->headers.emplace_back("Allow", "GET, HEAD");
        } else {
            // The store is asked on a worker thread, because its checks may wait on a database and
            // route must not block. The captured shared pointer keeps the store alive until the
            // work has run.
            routed.work = [store = store_](std::string) {
                // Asked first, so a store that neither answers nor takes writes is reported as
                // unavailable rather than full.
                if (!store->healthy())
                    return errorReply(503, "unavailable");
                if (!store->writable())
                    return errorReply(503, "store_full");
                return jsonReply(200, R"({"status":"ok"})");
            };
        }
        return routed;
    }

private:
    std::shared_ptr<RelayStore> store_;
};

// Answers a scrape with the node's own metrics plus the store's counts. Unlike the health check,
// it refuses HEAD and other methods with the same 404 as an unknown path.
class MetricsEndpoint final : public Endpoint {
public:
    MetricsEndpoint(std::shared_ptr<RelayStore> store, std::shared_ptr<const Metrics> metrics)
        : store_(std::move(store)), metrics_(std::move(metrics)) {}
    Routed route(const RequestHead& head, std::string_view rest) const override
    {
        Routed routed;
        if (!rest.empty() || head.method != "GET") {
            routed.refusal = errorReply(404, "not_found");
            return routed;
        }
        routed.work = [store = store_, metrics = metrics_](std::string) {
            // Stays empty when figures() throws, for instance StoreUnavailable while the database
            // restarts. The page is still rendered with status 200, so a failing store does not
            // hide the node's other metrics.
            std::optional<StoreFigures> figures;
            try {
                figures = store->figures();
            } catch (const std::exception&) {
            }
            Reply reply;
            reply.body = metrics->render(figures);
            // Replaces the JSON default of Reply with the type of the Prometheus text format.
            reply.contentType = "text/plain; version=0.0.4";
            return reply;
        };
        return routed;
    }

private:
    std::shared_ptr<RelayStore> store_;
    std::shared_ptr<const Metrics> metrics_;
};

} // namespace

// A router of its own keeps the figures off the main one: makeRouter registers no /metrics, so
// that path gets a 404 there.
std::shared_ptr<Router> makeMetricsRouter(std::shared_ptr<RelayStore> store, std::shared_ptr<const Metrics> metrics)
{
    auto router = std::make_shared<Router>();
    router->add("/metrics", std::make_shared<MetricsEndpoint>(std::move(store), std::move(metrics)));
    return router;
}

std::shared_ptr<Router> makeRouter(std::shared_ptr<RelayStore> store, Clock clock, BoxLimits syncLimits,
                                   BoxLimits teamLimits)
{
    auto router = std::make_shared<Router>();
    // Copied, not moved, because both box endpoints below need the same store; health is thus
    // judged on the store that serves the boxes. The order of registration is free, since the
    // router picks by prefix length.
    router->add("/healthz", std::make_shared<HealthEndpoint>(store));
    router->add("/api/v1/sync", std::make_shared<RelayBoxes>(BoxKind::sync, store, clock, syncLimits));
    router->add("/api/v1/team", std::make_shared<RelayBoxes>(BoxKind::team, store, clock, teamLimits));
    return router;
}

} // namespace kol::relay
