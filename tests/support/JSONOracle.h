#pragma once
// A second JSON reader, built on nlohmann::json's document parser, held against JSONValue::parse by
// the tests and the fuzz target: both must accept the same texts and give the very same trees.

#include "crypto/JSONValue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kol::test {

namespace oracle {

// Whether containers nest more than `limit` deep in a document tree, counted on the library's own
// value (and no deeper than needed, whatever the text).
inline bool deeperThan(const nlohmann::json& value, int limit)
{
    if (!value.is_structured())
        return false;
    if (limit == 0)
        return true;
    return std::any_of(value.begin(), value.end(),
                       [limit](const nlohmann::json& element) { return deeperThan(element, limit - 1); });
}

// The library's tree as a JSONValue, member by member; none when a number does not fit a double
// (it came back as an infinity).
inline std::optional<JSONValue> convert(const nlohmann::json& value)
{
    using value_t = nlohmann::json::value_t;
    switch (value.type()) {
    case value_t::null:
        return JSONValue();
    case value_t::boolean:
        return JSONValue(value.get<bool>());
    case value_t::number_integer:
        return JSONValue(value.get<int64_t>());
    case value_t::number_unsigned:
        return JSONValue(value.get<uint64_t>());
    case value_t::number_float: {
        const double number = value.get<double>();
        if (!std::isfinite(number))
            return std::nullopt;
        return JSONValue(number);
    }
    case value_t::string:
        return JSONValue(value.get<std::string>());
    case value_t::array: {
        JSONValue::Array elements;
        for (const nlohmann::json& element : value) {
            std::optional<JSONValue> converted = convert(element);
            if (!converted)
                return std::nullopt;
            elements.push_back(std::move(*converted));
        }
        return JSONValue(std::move(elements));
    }
    case value_t::object: {
        JSONValue::Object members;
        for (const auto& [key, member] : value.items()) {
            std::optional<JSONValue> converted = convert(member);
            if (!converted)
                return std::nullopt;
            members.emplace(key, std::move(*converted));
        }
        return JSONValue(std::move(members));
    }
    case value_t::binary:
    case value_t::discarded:
        break;
    }
    return std::nullopt;
}

} // namespace oracle

// The tree nlohmann's own document parser gives, with JSONValue's own refusals (nesting deeper than
// maxDepth, a number beyond the range of a double); none when either refuses the text. The
// document is built and checked by the library's code and this file's, never by the reader under
// test's way of building its tree.
inline std::optional<JSONValue> oracleParse(std::string_view text)
{
    const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded() || oracle::deeperThan(document, JSONValue::maxDepth))
        return std::nullopt;
    return oracle::convert(document);
}

// Same kinds all the way down, same bytes, same bits: stricter than JSONValue's equality, which
// takes 2 for 2.0 and compares texts under canonical equivalence.
inline bool identical(const JSONValue& a, const JSONValue& b)
{
    using Kind = JSONValue::Kind;
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case Kind::boolean:
        return *a.boolean() == *b.boolean();
    case Kind::integer:
        return *a.integer() == *b.integer();
    case Kind::floating:
        return std::memcmp(a.floating(), b.floating(), sizeof(double)) == 0;
    case Kind::string:
        return *a.string() == *b.string();
    case Kind::array: {
        const auto &x = *a.array(), &y = *b.array();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!identical(x[i], y[i]))
                return false;
        return true;
    }
    case Kind::object: {
        const auto &x = *a.object(), &y = *b.object();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !identical(i->second, j->second))
                return false;
        return true;
    }
    case Kind::null:
        return true;
    }
    return false;
}

} // namespace kol::test
