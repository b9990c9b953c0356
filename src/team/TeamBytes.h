#pragma once
// Big-endian integers of the team formats, and a buffer of secret bytes wiped when it goes.

#include <QByteArray>
#include <QByteArrayView>
#include <cstring>
#include <utility>

namespace kol::TeamBytes {

inline void appendU16(QByteArray& out, quint16 value) { out.append(char(value >> 8)).append(char(value)); }

inline void appendU32(QByteArray& out, quint32 value)
{
    const char b[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(b, 4);
}

// The caller has checked that the bytes are there.
inline quint16 u16(QByteArrayView data, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return quint16(quint16(p[0]) << 8 | p[1]);
}

inline quint32 u32(QByteArrayView data, qsizetype at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

// Keys, shared secrets and plaintext key maps live in one of these, so no copy outlives its use.
struct Wiped {
    QByteArray data;
    Wiped() = default;
    explicit Wiped(QByteArray bytes) : data(std::move(bytes)) {}
    Wiped(Wiped&&) = default;
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    // data() detaches a buffer still shared with another owner: only this copy is wiped.
    ~Wiped()
    {
        // glibc's wipe, which the compiler cannot drop, rather than libsodium's: it works whether
        // or not libsodium could be opened.
        if (!data.isEmpty())
            explicit_bzero(data.data(), size_t(data.size()));
    }
};

} // namespace kol::TeamBytes
