#pragma once
// Transfer sizes of one SFTP client: bytes per READ and WRITE, and requests kept in flight.

#include <cstdint>

namespace kol {

struct SFTPLimits {
    int readBlock = 32768;
    int writeBlock = 32768;
    int readWindow = 128;
    int writeWindow = 128;
    // Files that batches of small files may hold open on the server at once: half of what the
    // server says it can hold open, within 16 and 512; 64 when it does not say.
    int openFiles = 64;

    bool operator==(const SFTPLimits&) const = default;

    // The block for an announced read or write length and the announced packet length (0 means
    // not announced): between 256 and 262144 bytes, leaving 1024 bytes of a packet for headers.
    static int blockSize(uint64_t announced, uint64_t packet);
    // `bytes` worth of blocks, between 4 and 128 requests: 8 MiB of writes, 16 MiB of reads.
    // Reads get more: a server answers them with its disk cache, and the client's budget of
    // 32 MiB still bounds what is in flight across transfers.
    static int window(int block, int bytes = writeWindowBytes);
    static constexpr int writeWindowBytes = 8388608;
    static constexpr int readWindowBytes = 16777216;
    // The limits that the "limits@openssh.com" reply gives (`maxHandles` 0: not given).
    static SFTPLimits negotiated(uint64_t maxPacket, uint64_t maxRead, uint64_t maxWrite, uint64_t maxHandles = 0);
};

inline int SFTPLimits::blockSize(uint64_t announced, uint64_t packet)
{
    uint64_t base = announced == 0 ? 32768 : announced > 262144 ? 262144 : announced;
    if (packet != 0) {
        const uint64_t room = packet <= 1024 ? packet / 2 : packet - 1024;
        if (room < base)
            base = room;
    }
    return base < 256 ? 256 : int(base);
}

inline int SFTPLimits::window(int block, int bytes)
{
    const int w = bytes / block;
    return w < 4 ? 4 : w > 128 ? 128 : w;
}

inline SFTPLimits SFTPLimits::negotiated(uint64_t maxPacket, uint64_t maxRead, uint64_t maxWrite, uint64_t maxHandles)
{
    SFTPLimits limits;
    if (maxHandles != 0)
        limits.openFiles = maxHandles / 2 < 16 ? 16 : maxHandles / 2 > 512 ? 512 : int(maxHandles / 2);
    limits.readBlock = blockSize(maxRead, maxPacket);
    limits.writeBlock = blockSize(maxWrite, maxPacket);
    limits.readWindow = window(limits.readBlock, readWindowBytes);
    limits.writeWindow = window(limits.writeBlock);
    return limits;
}

} // namespace kol
