#pragma once
// Byte-level helpers of the small SFTP peers the tests start (the misbehaving server and the
// proxy): whole reads and writes on a descriptor and the protocol's big-endian integers. They
// are programs of their own, so they do not link the client's wire code.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

namespace kol::test::sftpio {

// Reads exactly `count` bytes; false at the end of the stream or on an error.
inline bool readAll(int fd, void* buffer, size_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::read(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

// Writes every byte; false when the other side has gone.
inline bool writeAll(int fd, const void* buffer, size_t count)
{
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

inline uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

inline void put32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline void put64(uint8_t* p, uint64_t v)
{
    put32(p, uint32_t(v >> 32));
    put32(p + 4, uint32_t(v));
}

} // namespace kol::test::sftpio
