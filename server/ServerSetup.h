#pragma once
// The program's command line and the assembly of its routes, shared by main() and the tests that
// run the same server inside their own process.

#include "HttpServer.h"
#include "RelayBoxes.h"
#include "SqliteRelayStore.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kol::relay {

struct SetupOptions {
    ServerOptions server;
    std::string dataFolder;
    // "sqlite:<path>" or a libpq URI ("postgresql://…"); empty: SQLite in the data folder.
    std::string store;
    // Files a new SQLite store spreads its boxes over; an existing store keeps the number it has.
    int sqliteShards = SqliteRelayStore::defaultShards;
    unsigned short metricsPort = 0;  // 0: no figures listener
    std::chrono::seconds sweepInterval{3600};
    std::chrono::seconds stopGrace{30};
};

const char* usage();
// False with `problem` set when the arguments are not ones the program takes. "--config FILE"
// reads options from a file, one "name value" a line ("#" starts a comment), before the options
// that follow it on the command line — the place for a store URI that holds a password, which
// the command line would show to every account of the machine. In the file, "cert" and "key"
// given by a relative path name files in the config file's folder.
bool parseArguments(const std::vector<std::string>& arguments, SetupOptions& options, std::string& problem);

// The store the options name (made, migrated, and checked to answer). Throws std::runtime_error.
std::shared_ptr<RelayStore> openStore(const SetupOptions& options);

// Every endpoint of the program over one store and one clock; tests may lower the box limits.
std::shared_ptr<Router> makeRouter(std::shared_ptr<RelayStore> store, Clock clock,
                                   BoxLimits syncLimits = defaultLimits(BoxKind::sync),
                                   BoxLimits teamLimits = defaultLimits(BoxKind::team));

// The node's figures listener: GET /metrics in the Prometheus text format.
std::shared_ptr<Router> makeMetricsRouter(std::shared_ptr<RelayStore> store, std::shared_ptr<const Metrics> metrics);

} // namespace kol::relay
