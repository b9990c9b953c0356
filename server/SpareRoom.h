#pragma once
// Room kept on the store's disk for the writes that make room: a file of a few MiB, given up when
// the disk is full and a removal needs room for its own record of the change, made again once
// there is room. A full disk then still takes removals, whatever filled it.

#include <cstdint>
#include <mutex>
#include <string>

namespace kol::relay {

class SpareRoom {
public:
    // Makes the file when there is room for it (never throws: a store on a full disk still opens).
    SpareRoom(std::string path, std::uint64_t bytes);
    SpareRoom(const SpareRoom&) = delete;
    SpareRoom& operator=(const SpareRoom&) = delete;

    // Gives the room back to the disk; false when it was not held.
    bool release();
    // Takes the room again when it is not held and the disk has it.
    void restore();
    bool held();

private:
    std::mutex lock_;
    std::string path_;
    std::uint64_t bytes_;
    bool held_ = false;
};

} // namespace kol::relay
