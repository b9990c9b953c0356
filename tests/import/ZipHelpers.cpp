/*
 * Builds a ZIP archive in memory, byte by byte, and writes byte arrays to disk. For each entry
 * makeZip appends a local header and the data to the output while collecting the matching central
 * record in a second buffer; that buffer and the end record follow once all entries are placed.
 */
#include "ZipHelpers.h"

#include <QFile>
#include <QtEndian>

namespace kol::test {

namespace {

quint32 crc32(const QByteArray& data)
{
    static quint32 table[256] = {};
    // A filled table has a nonzero value at index 1, so zero there means that it has not been
    // built yet.
    if (table[1] == 0) {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    }
    quint32 crc = 0xFFFFFFFFu;
    // The cast keeps bytes above 127 from being sign-extended before the lookup.
    for (const char b : data)
        crc = table[(crc ^ quint8(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Raw deflate: qCompress gives a 4-byte length, a 2-byte zlib header, the stream and a 4-byte sum.
QByteArray rawDeflate(const QByteArray& data)
{
    const QByteArray z = qCompress(data, 9);
    // Skips 4 + 2 bytes in front and drops 4 at the end: of 100 bytes, 90 remain.
    return z.mid(6, z.size() - 10);
}

void u16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void u32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray makeZip(const QList<ZipEntry>& entries)
{
    QByteArray out;
    QByteArray central;
    for (const ZipEntry& e : entries) {
        const QByteArray stored = e.deflate ? rawDeflate(e.data) : e.data;
        const quint32 crc = crc32(e.data);
        // An announced size replaces the true one in both headers, while the checksum and stored
        // size still describe the real data.
        const quint32 size = e.announcedSize.value_or(quint32(e.data.size()));
        const quint16 method = e.deflate ? 8 : 0;
        // Must be read before the local header is appended, because the central record points to
        // its start.
        const quint32 offset = quint32(out.size());

        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, 0x0800); // names in UTF-8
        u16(out, method);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, quint32(stored.size()));
        u32(out, size);
        u16(out, quint16(e.name.size()));
        u16(out, 0);
        out.append(e.name);
        out.append(stored);

        u32(central, 0x02014b50);
        u16(central, (3 << 8) | 20); // made on unix: the mode below counts
        u16(central, 20);
        u16(central, 0x0800);
        u16(central, method);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, quint32(stored.size()));
        u32(central, size);
        u16(central, quint16(e.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        // Unix mode bits occupy the upper half of this field: 0x81A4 becomes 0x81A40000.
        u32(central, e.mode << 16);
        u32(central, offset);
        central.append(e.name);
    }
    const quint32 centralOffset = quint32(out.size());
    out.append(central);
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, quint16(entries.size()));
    u16(out, quint16(entries.size()));
    u32(out, quint32(central.size()));
    u32(out, centralOffset);
    u16(out, 0);
    return out;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as failure too.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace kol::test
