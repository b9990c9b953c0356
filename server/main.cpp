// kolvenmark-relay: the relay boxes that the application's sync and team sharing use, and the
// signed update feed, the release archives and the install counter (data folder "updates").
//   kolvenmark-relay [--config FILE] --data DIR [--store sqlite:PATH | postgresql://…] [--listen ADDRESS]
//                    [--port N] [--cert FILE --key FILE] [--trust-proxy] [--metrics-port N] …
// Without --cert and --key it speaks plain HTTP, on a loopback address only, for a reverse proxy
// that terminates TLS in front of it. Once listening it prints one line "listening on <url>".
// Any number of nodes may share one PostgreSQL store; SIGTERM lets the requests under way finish.

#include "HttpServer.h"
#include "Metrics.h"
#include "PostgresRelayStore.h"
#include "RelayBoxes.h"
#include "ServerSetup.h"
#include "SqliteRelayStore.h"
#include "UpdateService.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

using namespace kol::relay;

namespace {

std::mutex logLock;

void logLine(const std::string& line)
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &parts);
    std::lock_guard guard(logLock);
    std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    SetupOptions setup;
    std::string problem;
    if (!parseArguments(std::vector<std::string>(argv + 1, argv + argc), setup, problem)) {
        std::fprintf(stderr, "kolvenmark-relay: %s\n%s", problem.c_str(), usage());
        return 2;
    }

    // Signals are taken by one thread only, which stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        std::filesystem::create_directories(setup.dataFolder);
        std::filesystem::permissions(setup.dataFolder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        auto metrics = std::make_shared<Metrics>();
        auto store = std::make_shared<MeasuredStore>(openStore(setup), metrics);
        store->logTo(logLine);
        logLine("store: " + (setup.store.empty() ? std::string("sqlite in the data folder") : withoutPassword(setup.store)));
        setup.server.metrics = metrics;
        auto router = makeRouter(store, systemClock);
        // The update feed, the release archives and the install counter, from <data>/updates; the
        // folder the maker copies release archives into is there from the first start.
        std::filesystem::create_directories(std::filesystem::path(setup.dataFolder) / "updates" / "releases");
        UpdateService::add(*router, (std::filesystem::path(setup.dataFolder) / "updates").string(),
                           std::make_shared<SqliteInstallCounts>((std::filesystem::path(setup.dataFolder) / "installs.sqlite3").string(),
                                                                 (std::filesystem::path(setup.dataFolder) / "relay.sqlite3").string()),
                           systemClock, UpdateService::defaultDownloadsAtOnce, UpdateService::defaultDownloadsPerAddress,
                           metrics);
        HttpServer server(setup.server, router, logLine);
        const unsigned short port = server.listen();
        // The figures, on loopback only, on a listener of their own that the proxy does not reach.
        std::unique_ptr<HttpServer> figures;
        std::thread figuresThread;
        if (setup.metricsPort != 0) {
            ServerOptions options;
            options.address = "127.0.0.1";
            options.port = setup.metricsPort;
            options.ioThreads = 1;
            options.workers = 1;
            options.rate = 100;
            options.burst = 100;
            figures = std::make_unique<HttpServer>(options, makeMetricsRouter(store, metrics), [](const std::string&) {});
            figures->listen();
            figuresThread = std::thread([&] { figures->run(); });
        }
        std::printf("listening on %s://%s:%u/\n", setup.server.certificateFile.empty() ? "http" : "https",
                    setup.server.address.find(':') != std::string::npos ? ("[" + setup.server.address + "]").c_str()
                                                                          : setup.server.address.c_str(),
                    unsigned(port));
        std::fflush(stdout);

        std::mutex sweepLock;
        std::condition_variable_any sweepWake;
        std::jthread sweeper([&](std::stop_token stop) {
            std::unique_lock guard(sweepLock);
            while (!stop.stop_requested()) {
                try {
                    const SweepResult swept = store->sweep(systemClock());
                    if (swept.files || swept.boxes)
                        logLine("sweep: " + std::to_string(swept.files) + " expired files, "
                                + std::to_string(swept.boxes) + " empty boxes removed");
                } catch (const std::exception& error) {
                    logLine(std::string("sweep failed: ") + error.what());
                }
                sweepWake.wait_for(guard, stop, setup.sweepInterval, [] { return false; });
            }
        });
        std::thread signalWaiter([&] {
            int received = 0;
            sigwait(&signals, &received);
            logLine("stopping on signal " + std::to_string(received) + ": finishing the requests under way");
            const int left = server.shutdown(setup.stopGrace);
            if (left > 0)
                logLine("stopped with " + std::to_string(left) + " requests unfinished");
        });
        server.run();
        // run() ends once the signal's shutdown stopped the server; the waiting thread is joined
        // before the server it uses goes away.
        signalWaiter.join();
        sweeper.request_stop();
        if (figures) {
            figures->stop();
            figuresThread.join();
        }
        logLine("stopped");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kolvenmark-relay: %s\n", error.what());
        return 1;
    }
    return 0;
}
