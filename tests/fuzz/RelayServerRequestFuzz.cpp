// What reaches the relay server is outside input: a request head (method, target, headers,
// declared length) read by the HTTP parser, then routed and checked. Routing must never touch
// storage, must refuse with one of its own statuses or hand over work for a well-formed box or
// file id (or the load balancer's health check, which needs no token), and the header readers
// must give only what the store can take.
#include "RelayBoxes.h"
#include "RequestHeadOf.h"
#include "ServerSetup.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

using namespace kol::relay;
namespace http = boost::beast::http;

namespace {

// Routing may not reach the store: every call aborts.
class UntouchableStore final : public RelayStore {
public:
    Listing list(const BoxAddress&, const std::string&, std::int64_t) override { std::abort(); }
    StoredFile read(const BoxAddress&, const std::string&, const std::string&, std::int64_t) override { std::abort(); }
    PutResult put(const PutRequest&) override { std::abort(); }
    StoreOutcome remove(const BoxAddress&, const std::string&, const std::string&, std::int64_t,
                        const std::optional<std::string>&) override
    {
        std::abort();
    }
    SweepResult sweep(std::int64_t) override { std::abort(); }
    bool healthy() override { std::abort(); }
    StoreFigures figures() override { std::abort(); }
};

bool validPath(std::string_view path)
{
    for (std::string_view prefix : {std::string_view("/api/v1/sync/"), std::string_view("/api/v1/team/")}) {
        if (path.substr(0, prefix.size()) != prefix)
            continue;
        std::string_view rest = path.substr(prefix.size());
        if (rest.size() == 32)
            return RelayBoxes::isId(rest);
        return rest.size() == 65 && rest[32] == '/' && RelayBoxes::isId(rest.substr(0, 32))
            && RelayBoxes::isId(rest.substr(33));
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::shared_ptr<Router> router =
        makeRouter(std::make_shared<UntouchableStore>(), [] { return std::int64_t(0); });
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit((std::numeric_limits<std::uint64_t>::max)());
    parser.eager(false);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(text.data(), text.size()), ec);
    if (ec || !parser.is_header_done()) {
        // The header readers on their own, over the raw bytes.
        if (const auto token = RelayBoxes::bearer(text))
            for (char c : *token)
                if (c <= ' ' || c > '~')
                    std::abort();
        // "*", "-", or lower-case hex digests joined by commas.
        const std::string tag = RelayBoxes::wantedTag(text);
        if (tag != "*" && tag != "-") {
            for (std::size_t from = 0; from <= tag.size(); from += 65)
                if (tag.size() - from < 64 || tag.find_first_not_of("0123456789abcdef", from) < from + 64
                    || (from + 64 < tag.size() && tag[from + 64] != ','))
                    std::abort();
        }
        return 0;
    }
    const RequestHead head = requestHeadOf(parser);

    const Routed routed = router->route(head);
    if (routed.refusal) {
        const int status = routed.refusal->status;
        if (status != 400 && status != 401 && status != 404 && status != 405)
            std::abort();
        if (routed.work)
            std::abort();
        return 0;
    }
    if (!routed.work)
        std::abort();
    if (Router::pathOf(head.target) == "/healthz") {
        if (head.method != "GET" && head.method != "HEAD")
            std::abort();
        return 0;
    }
    if (!validPath(Router::pathOf(head.target)))
        std::abort();
    if (head.method != "GET" && head.method != "PUT" && head.method != "DELETE")
        std::abort();
    if (!RelayBoxes::bearer(head.authorization))
        std::abort();
    if (routed.bodyLimit > std::uint64_t(defaultLimits(BoxKind::team).fileBytes))
        std::abort();
    return 0;
}
