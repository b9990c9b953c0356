#pragma once
// A free-form JSON tree: the content of a sync item (a session, a credential, a setting …) travels
// as one, so the sealed format and the merge never need the fields of the records they carry.
// Texts and keys are kept as UTF-8. Numbers keep their kind as far as their text shows it: an
// integer that fits 64 signed bits is an `int`, any other number a `double`; the two compare by
// numeric value, so the difference never matters to equality.

#include "platform/Error.h"

#include <QByteArray>
#include <QString>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kol {

// A value that JSON cannot express (a NaN or an infinity) was to be written.
class JSONWriteError : public Error {
public:
    JSONWriteError();
};

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    enum class Kind { boolean, integer, floating, string, array, object, null };

    JSONValue() : value_(nullptr) {}
    JSONValue(std::nullptr_t) : value_(nullptr) {}
    JSONValue(bool value) : value_(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    JSONValue(T value)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (value > uint64_t(INT64_MAX)) {
                value_ = double(value);
                return;
            }
        }
        value_ = int64_t(value);
    }
    JSONValue(double value) : value_(value) {}
    JSONValue(std::string value) : value_(std::move(value)) {}
    JSONValue(const char* value) : value_(std::string(value)) {}
    JSONValue(const QString& value) : value_(value.toStdString()) {}
    JSONValue(Array value) : value_(std::move(value)) {}
    JSONValue(Object value) : value_(std::move(value)) {}

    Kind kind() const { return Kind(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // The payload when the value is of that kind, else null.
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const int64_t* integer() const { return std::get_if<int64_t>(&value_); }
    const double* floating() const { return std::get_if<double>(&value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Object* object() const { return std::get_if<Object>(&value_); }
    std::string* string() { return std::get_if<std::string>(&value_); }
    Array* array() { return std::get_if<Array>(&value_); }
    Object* object() { return std::get_if<Object>(&value_); }
    // A member of an object, or null when this is no object or has no such key.
    const JSONValue* member(std::string_view key) const;

    // Texts under canonical equivalence, numbers by value (2 equals 2.0, NaN equals nothing), object
    // members by key whatever their order; a bool never equals a number.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

    // Reads one JSON value (UTF-8). Nesting deeper than maxDepth, a number out of the range of a
    // double or any syntax error throws DecodeError.
    static JSONValue parse(std::string_view utf8);
    static constexpr int maxDepth = 512;
    // Compact JSON, object keys sorted, "/" not escaped. Throws JSONWriteError on NaN or infinity.
    std::string text() const;

    // Bridges to nlohmann::json for the stored files built with it.
    static JSONValue fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;

private:
    // In the order of Kind.
    std::variant<bool, int64_t, double, std::string, Array, Object, std::nullptr_t> value_;
};

// Appends compact JSON to a buffer: the one writer of the sync formats, so every writer escapes,
// renders numbers and sorts keys alike. A writer of plaintext that holds secrets grows its buffer
// itself and wipes the old one at each move, so no copy of the text is left in freed memory.
class JSONTextWriter {
public:
    enum class Growth { plain, wiping };
    explicit JSONTextWriter(QByteArray& out, Growth growth = Growth::plain) : out_(out), growth_(growth) {}

    void string(std::string_view utf8);
    void string(const QString& text);
    void key(std::string_view utf8) // a key and its colon
    {
        string(utf8);
        raw(':');
    }
    void integer(int64_t value);
    void unsignedInteger(uint64_t value);
    void floating(double value);
    void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }
    void value(const JSONValue& value);
    void raw(char c) { *grow(1) = c; }
    void raw(std::string_view text)
    {
        if (!text.empty())
            std::memcpy(grow(text.size()), text.data(), text.size());
    }
    // Room for at least `total` bytes, moved the way the writer's growth says.
    void reserve(size_t total);

private:
    // `count` more bytes at the end of the text, for the caller to fill: the buffer only ever
    // grows through reserve(), never behind the writer's back.
    char* grow(size_t count)
    {
        const qsizetype at = out_.size();
        if (size_t(out_.capacity() - at) < count)
            reserve(size_t(at) + count);
        out_.resize(at + qsizetype(count));
        return out_.data() + at;
    }

    QByteArray& out_;
    Growth growth_;
};

} // namespace kol
