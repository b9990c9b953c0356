#pragma once
// The program's own routes over an SQLite store of the test's, on a fixed clock, served on loopback.

#include "ServerSetup.h"
#include "ServerUnderTest.h"
#include "SqliteRelayStore.h"

#include <memory>
#include <string>

namespace kol::test {

class ProgramRoutes {
public:
    ProgramRoutes()
        : store_(std::make_shared<relay::SqliteRelayStore>(folder_.path() + "/relay.sqlite3", 1)),
          server_(relay::ServerOptions{}, relay::makeRouter(store_, [] { return std::int64_t(1'800'000'000'000); }))
    {
    }
    int port() const { return server_.port(); }
    std::string log() const { return server_.log(); }

private:
    TemporaryFolder folder_;
    std::shared_ptr<relay::SqliteRelayStore> store_;
    ServerUnderTest server_;
};

} // namespace kol::test
