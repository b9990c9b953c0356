#pragma once
// The program's command line and the assembly of its routes, shared by main() and the tests that
// run the same server inside their own process.

#include "HttpServer.h"
#include "RelayBoxes.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kol::relay {

struct SetupOptions {
    ServerOptions server;
    std::string dataFolder;
    std::chrono::seconds sweepInterval{3600};
};

const char* usage();
// False with `problem` set when the arguments are not ones the program takes.
bool parseArguments(const std::vector<std::string>& arguments, SetupOptions& options, std::string& problem);

// Every endpoint of the program over one store and one clock; tests may lower the box limits.
std::shared_ptr<Router> makeRouter(std::shared_ptr<RelayStore> store, Clock clock,
                                   BoxLimits syncLimits = defaultLimits(BoxKind::sync),
                                   BoxLimits teamLimits = defaultLimits(BoxKind::team));

} // namespace kol::relay
