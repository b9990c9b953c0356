#include "tools/capture/PcapReader.h"

#include <QCoreApplication>

namespace kol {

PcapReadError::PcapReadError(Kind kind, uint32_t code) : Error(describe(kind, code)), kind_(kind), code_(code) {}

QString PcapReadError::describe(Kind kind, uint32_t code)
{
    if (kind == Kind::unsupportedLink)
        return QCoreApplication::translate("PcapReader",
                                          "Ce type de capture (code %1) n'est pas pris en charge : utilisez une "
                                          "capture d'une carte Wi-Fi ou Ethernet.")
            .arg(code);
    return QCoreApplication::translate(
        "PcapReader", "Ce fichier n'est pas une capture .pcap (format classique de tcpdump et de Wireshark).");
}

PcapReader::LinkType PcapReader::LinkType::fromCode(uint32_t code)
{
    switch (code) {
    case 1: return of(Kind::ethernet);
    case 0:
    case 108: return of(Kind::loopback);
    case 12:
    case 101:
    case 228:
    case 229: return of(Kind::rawIP);
    default: return LinkType{Kind::unsupported, code};
    }
}

uint32_t PcapReader::u32(QByteArrayView data, int64_t offset, bool bigEndian)
{
    const auto b = [&](int64_t i) { return uint32_t(uint8_t(data[offset + i])); };
    if (bigEndian)
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    return b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
}

QList<PcapReader::Record> PcapReader::readNewRecords(QByteArrayView data)
{
    QList<Record> records;
    const int64_t size = data.size();
    if (!headerRead_) {
        if (size < 24)
            return records;
        switch (u32(data, 0, false)) {
        case 0xA1B2C3D4: bigEndian_ = false; nanoseconds_ = false; break;
        case 0xD4C3B2A1: bigEndian_ = true; nanoseconds_ = false; break;
        case 0xA1B23C4D: bigEndian_ = false; nanoseconds_ = true; break;
        case 0x4D3CB2A1: bigEndian_ = true; nanoseconds_ = true; break;
        default: throw PcapReadError(PcapReadError::Kind::notPcap);
        }
        link_ = LinkType::fromCode(u32(data, 20, bigEndian_));
        if (link_.kind == LinkType::Kind::unsupported)
            throw PcapReadError(PcapReadError::Kind::unsupportedLink, link_.code);
        position_ = 24;
        headerRead_ = true;
    }
    while (size >= position_ + 16) {
        const uint32_t seconds = u32(data, position_, bigEndian_);
        const uint32_t fraction = u32(data, position_ + 4, bigEndian_);
        const uint32_t stored = u32(data, position_ + 8, bigEndian_);
        const uint32_t original = u32(data, position_ + 12, bigEndian_);
        if (stored > maxRecordLength) {
            // The packets before the damage are real: hand them over, and let the next call (which
            // starts at this same record) report the file as invalid.
            if (!records.isEmpty())
                return records;
            throw PcapReadError(PcapReadError::Kind::notPcap);
        }
        if (size < position_ + 16 + int64_t(stored))
            break;
        Record record;
        record.timestamp = double(seconds) + double(fraction) / (nanoseconds_ ? 1e9 : 1e6);
        record.originalLength = original;
        record.capturedLength = stored;
        record.offset = position_ + 16;
        records.append(record);
        position_ += 16 + int64_t(stored);
    }
    return records;
}

} // namespace kol
