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

// While held, the kernel sends only full segments of what is written (TCP_CORK); letting go sends
// what is left at once. A large reply is written a TLS record (16 KiB) at a time: held, the
// records go out packed in full segments instead of each ending in a short one, and the client
// is woken once a segment rather than once a record.
void holdPartialSegments(int socket, bool hold);

} // namespace kol::relay
