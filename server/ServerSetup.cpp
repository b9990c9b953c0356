#include "ServerSetup.h"

#include <algorithm>
#include <cstdlib>

namespace kol::relay {

const char* usage()
{
    return "usage: kolvenmark-relay --data DIR [--listen ADDRESS] [--port N] [--cert FILE --key FILE]\n"
           "       [--rate PER_SECOND] [--burst N] [--io-threads N] [--workers N]\n"
           "       [--idle-timeout S] [--header-timeout S] [--body-timeout S] [--sweep-interval S]\n"
           "Without --cert and --key, plain HTTP on a loopback address (behind a reverse proxy).\n";
}

namespace {

bool number(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && value >= 0;
}

} // namespace

bool parseArguments(const std::vector<std::string>& arguments, SetupOptions& options, std::string& problem)
{
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (i + 1 >= arguments.size()) {
            problem = "missing value after " + name;
            return false;
        }
        const std::string& value = arguments[++i];
        double amount = 0;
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
        } else if (!numeric) {
            problem = "unknown option or bad number: " + name + " " + value;
            return false;
        } else if (name == "--port" && amount <= 65535) {
            options.server.port = static_cast<unsigned short>(amount);
        } else if (name == "--rate" && amount > 0) {
            options.server.rate = amount;
        } else if (name == "--burst" && amount >= 1) {
            options.server.burst = amount;
        } else if (name == "--io-threads" && amount >= 1 && amount <= 256) {
            options.server.ioThreads = int(amount);
        } else if (name == "--workers" && amount >= 1 && amount <= 256) {
            options.server.workers = int(amount);
        } else if (name == "--idle-timeout" && amount > 0) {
            options.server.idleTimeout = milliseconds();
        } else if (name == "--header-timeout" && amount > 0) {
            options.server.headerTimeout = milliseconds();
        } else if (name == "--body-timeout" && amount > 0) {
            options.server.bodyTimeout = milliseconds();
            options.server.writeTimeout = milliseconds();
        } else if (name == "--sweep-interval" && amount >= 1) {
            options.sweepInterval = std::chrono::seconds(std::int64_t(amount));
        } else {
            problem = "unknown option or value out of range: " + name + " " + value;
            return false;
        }
    }
    if (options.dataFolder.empty()) {
        problem = "--data DIR is required";
        return false;
    }
    return true;
}

std::shared_ptr<Router> makeRouter(std::shared_ptr<RelayStore> store, Clock clock, BoxLimits syncLimits,
                                   BoxLimits teamLimits)
{
    auto router = std::make_shared<Router>();
    router->add("/api/v1/sync", std::make_shared<RelayBoxes>(BoxKind::sync, store, clock, syncLimits));
    router->add("/api/v1/team", std::make_shared<RelayBoxes>(BoxKind::team, store, clock, teamLimits));
    router->setLargestBody(std::uint64_t(std::max(syncLimits.fileBytes, teamLimits.fileBytes)));
    return router;
}

} // namespace kol::relay
