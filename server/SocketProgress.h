#pragma once
// What the peer of a TCP connection has taken: the bytes its TCP acknowledged, counted by the
// kernel since the connection opened. A reply's progress is measured by this rather than by the
// writes that complete: a write completes once the kernel holds the bytes, and the kernel frees
// room in large steps only, so a client reading steadily but slowly would see no completed write
// for longer than a window while it takes its bytes all along.

#include <cstdint>
#include <optional>

namespace kol::relay {

// Absent when the socket is not TCP or the kernel does not say.
std::optional<std::uint64_t> bytesAcknowledged(int socket);

} // namespace kol::relay
