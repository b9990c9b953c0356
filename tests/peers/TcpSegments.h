#pragma once
// What the kernel counts of a TCP connection's traffic, for tests of how a server sends.

#include <cstdint>
#include <optional>

namespace kol::test {

// The TCP segments the socket received since it opened; absent when the kernel does not say.
std::optional<std::uint32_t> segmentsReceived(int socket);

} // namespace kol::test
