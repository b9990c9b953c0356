#pragma once
// Little-endian reads and writes of the clipboard channel's integers. Readers take an offset
// that the caller has already checked against the length.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtEndian>
#include <cstdint>

namespace kol::RDPBytes {

inline uint16_t u16(QByteArrayView data, qsizetype at) { return qFromLittleEndian<uint16_t>(data.data() + at); }
inline uint32_t u32(QByteArrayView data, qsizetype at) { return qFromLittleEndian<uint32_t>(data.data() + at); }
inline uint64_t u64(QByteArrayView data, qsizetype at) { return qFromLittleEndian<uint64_t>(data.data() + at); }

inline void put16(QByteArray& out, uint16_t v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
inline void put32(QByteArray& out, uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
inline void put64(QByteArray& out, uint64_t v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

// `units` UTF-16LE code units from `data`, stopping early at a zero unit; a lone surrogate
// becomes U+FFFD so that no ill-formed text leaves the channel.
QString utf16LE(QByteArrayView data, qsizetype units);

} // namespace kol::RDPBytes
