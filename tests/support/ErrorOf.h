#pragma once
#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace kol::test {

// The `Error` that `call` throws; a test failure (and nothing) when it throws another kind or
// returns normally.
template <typename Error, typename Call>
std::optional<Error> errorOf(Call call)
{
    try {
        call();
    } catch (const Error& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected exception: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "no exception";
    return std::nullopt;
}

} // namespace kol::test
