#pragma once
// What one client address may hold of a pool of the node (request bodies in memory, reply bodies
// in memory, places among the downloads at once), so that a few addresses can never hold it all.
// The share shrinks as more addresses hold some: alone, an address may hold all it is allowed;
// beside others, it may grow what it holds only up to an even part of the pool among the
// addresses holding now and those still to come, and never below a floor, the room a new client
// needs for one request. Nothing held is ever taken back when the
// share shrinks; but the address that grew last grew while every other holder held, the one
// before it while all but one did, and so on, so k addresses hold together at most
// sum(i = 1..k) share(i - 1) — with the defaults of the node (1 GiB, 160 MiB an address, a floor
// of 16 MiB) some 840 MiB for 32 addresses, leaving room for the next client.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kol::relay {

// The even part beside others is total / (spread × (holders + 1)): `spread` newcomers' worth of
// room kept for each address that holds.
inline constexpr std::uint64_t shareSpread = 6;

// The most an address may hold of `total` while `others` other addresses hold some: at most
// `most`, at least `floor` (itself at most `most`).
inline std::uint64_t fairShare(std::uint64_t total, std::uint64_t most, std::uint64_t floor, std::size_t others)
{
    const std::uint64_t even = others == 0 ? total : total / (shareSpread * (std::uint64_t(others) + 1));
    return std::max(std::min(floor, most), std::min(most, even));
}

} // namespace kol::relay
