/*
 * Matches a request's path against the registered prefixes, hands the endpoint with the longest
 * match the remainder of the path to decide on, and builds the JSON replies used for refusals.
 */
#include "Router.h"

#include <nlohmann/json.hpp>

namespace kol::relay {

Reply errorReply(int status, std::string_view code)
{
    return jsonReply(status, nlohmann::json{{"error", std::string(code)}}.dump());
}

Reply jsonReply(int status, std::string body)
{
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

void Router::add(std::string prefix, std::shared_ptr<const Endpoint> endpoint)
{
    endpoints_.emplace_back(std::move(prefix), std::move(endpoint));
}

std::string_view Router::pathOf(std::string_view target)
{
    const auto query = target.find('?');
    return query == std::string_view::npos ? target : target.substr(0, query);
}

Routed Router::route(const RequestHead& head) const
{
    const std::string_view path = pathOf(head.target);
    const std::pair<std::string, std::shared_ptr<const Endpoint>>* best = nullptr;
    for (const auto& candidate : endpoints_) {
        const std::string& prefix = candidate.first;
        if (path.substr(0, prefix.size()) != prefix)
            continue;
        // The match must end at a segment border: /api/v1/sync takes /api/v1/sync/x but not
        // /api/v1/synced. The size test keeps the index inside the path.
        if (path.size() != prefix.size() && path[prefix.size()] != '/')
            continue;
        if (!best || prefix.size() > best->first.size())
            best = &candidate;
    }
    if (!best) {
        Routed routed;
        routed.refusal = errorReply(404, "not_found");
        routed.route = "other";
        return routed;
    }
    Routed routed = best->second->route(head, path.substr(best->first.size()));
    // Set after the endpoint returns, so the label is the registered prefix whatever the endpoint
    // put there.
    routed.route = best->first;
    return routed;
}

} // namespace kol::relay
