#pragma once
// Hashing of record fields for the qHash functions of the model's value types: every field that
// equality compares goes in, so that equal values hash alike.

#include <QHashFunctions>
#include <optional>
#include <type_traits>

namespace kol::hashing {

inline size_t combine(size_t seed, size_t value)
{
    return seed ^ (value + size_t(0x9e3779b97f4a7c15ULL) + (seed << 6) + (seed >> 2));
}

template <typename T>
size_t value(const T& field)
{
    if constexpr (std::is_enum_v<T>) {
        return ::qHash(static_cast<std::underlying_type_t<T>>(field), 0);
    } else {
        using ::qHash;
        return qHash(field, 0);
    }
}

template <typename T>
size_t value(const std::optional<T>& field)
{
    return field ? combine(1, value(*field)) : 0;
}

template <typename... T>
size_t fields(size_t seed, const T&... values)
{
    ((seed = combine(seed, value(values))), ...);
    return seed;
}

} // namespace kol::hashing
