#pragma once
// A second JSON reader, built on nlohmann::json's event parser, held against JSONValue::parse by the
// tests and the fuzz target: both must accept the same texts and give the very same trees.

#include "crypto/JSONValue.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kol::test {

namespace oracle {

class Builder {
public:
    using json = nlohmann::json;

    JSONValue root;

    bool null() { return place(JSONValue()); }
    bool boolean(bool value) { return place(JSONValue(value)); }
    bool number_integer(json::number_integer_t value) { return place(JSONValue(int64_t(value))); }
    bool number_unsigned(json::number_unsigned_t value) { return place(JSONValue(uint64_t(value))); }
    bool number_float(json::number_float_t value, const json::string_t&)
    {
        // A number beyond the range of a double would come back as an infinity that no writer can
        // write again: such a text is refused here, where it came in.
        if (!std::isfinite(value))
            return false;
        return place(JSONValue(double(value)));
    }
    bool string(json::string_t& value) { return place(JSONValue(std::move(value))); }
    bool binary(json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(JSONValue(JSONValue::Object())); }
    bool key(json::string_t& value)
    {
        key_ = std::move(value);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JSONValue(JSONValue::Array())); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    JSONValue* insert(JSONValue&& value)
    {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        JSONValue* container = open_.back();
        if (JSONValue::Array* elements = container->array()) {
            elements->push_back(std::move(value));
            return &elements->back();
        }
        // A key met twice keeps its last value.
        auto [slot, inserted] = container->object()->insert_or_assign(std::move(key_), std::move(value));
        return &slot->second;
    }
    bool place(JSONValue&& value)
    {
        insert(std::move(value));
        return true;
    }
    bool open(JSONValue&& container)
    {
        if (open_.size() >= size_t(JSONValue::maxDepth))
            return false;
        open_.push_back(insert(std::move(container)));
        return true;
    }
    bool close()
    {
        open_.pop_back();
        return true;
    }

    std::vector<JSONValue*> open_;
    std::string key_;
};

} // namespace oracle

// The tree nlohmann's parser gives, with JSONValue's own refusals (nesting deeper than maxDepth, a
// number beyond the range of a double); none when either refuses the text.
inline std::optional<JSONValue> oracleParse(std::string_view text)
{
    oracle::Builder builder;
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder))
        return std::nullopt;
    return std::move(builder.root);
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
