// The server stopped and destroyed while connections still hold work in its contexts: a body
// half read, a storage reply posted back after the contexts stopped. Each connection freed with
// its context touches the server's shared state; that state must still be there. The fault is a
// write into freed memory, silent in an ordinary build: this program is also built with
// AddressSanitizer (scripts/test), where it aborts.
#include "RawHttp.h"
#include "ServerUnderTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace kol::relay;
using namespace kol::test;

namespace {

struct Window {
    const char* name;
    std::string request;  // what the client sends before the server stops
};

} // namespace

TEST(HttpServerLifetimeTest, ConnectionsLeftInTheContextsAtDestructionReachNothingFreed)
{
    const Window windows[] = {
        {"a body half read", "PUT /put HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer good\r\nContent-Length: 100\r\n\r\nabc"},
        {"a reply posted back after the stop", "GET /held HTTP/1.1\r\nHost: t\r\n\r\n"},
    };
    for (const Window& window : windows) {
        SCOPED_TRACE(window.name);
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto router = std::make_shared<Router>();
        router->add("/put", std::make_shared<FunctionEndpoint>([&entered](const RequestHead& head, std::string_view) {
                        entered.set_value();  // the head is read: the request is under way
                        return acceptingBodies(head, 1000);
                    }));
        router->add("/held", std::make_shared<FunctionEndpoint>([&entered, released](const RequestHead&, std::string_view) {
                        Routed routed;
                        routed.work = [&entered, released](std::string) {
                            entered.set_value();
                            released.wait_for(std::chrono::seconds(10));
                            return jsonReply(200, "{}");
                        };
                        return routed;
                    }));
        auto server = std::make_unique<ServerUnderTest>(ServerOptions{}, router);
        RawConnection client(server->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(window.request));
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        server->stop();
        // The storage work ends now, and its reply goes to a context that no longer runs.
        release.set_value();
        server->destroy();
    }
}
