#pragma once
// What the router reads of a request, taken from the header Beast has parsed (the body is read
// after the route has accepted it).

#include "Router.h"

#include <boost/beast/http.hpp>
#include <string>

namespace kol::relay {

template<class Body>
RequestHead requestHeadOf(const boost::beast::http::request_parser<Body>& parser)
{
    namespace http = boost::beast::http;
    const auto& request = parser.get();
    RequestHead head;
    head.method = std::string(request.method_string());
    head.target = std::string(request.target());
    if (auto found = request.find(http::field::authorization); found != request.end())
        head.authorization = std::string(found->value());
    // Several If-Match fields are one list.
    for (auto [field, end] = request.equal_range(http::field::if_match); field != end; ++field)
        head.ifMatch = head.ifMatch ? *head.ifMatch + ", " + std::string(field->value()) : std::string(field->value());
    if (auto found = request.find(http::field::if_none_match); found != request.end())
        head.ifNoneMatch = std::string(found->value());
    if (const auto length = parser.content_length())
        head.contentLength = *length;
    return head;
}

} // namespace kol::relay
