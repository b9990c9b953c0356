#pragma once
// Frames the records of a classic pcap file (the format tcpdump writes with -w). The same growing
// buffer is handed in again and again while tcpdump is still writing: each call returns only the
// records that became complete since the previous one. Called once on a whole file, it reads a
// saved capture. It only frames records; their bytes are decoded by PacketDecoder.

#include "platform/Error.h"

#include <QByteArrayView>
#include <QList>
#include <cstdint>

namespace kol {

class PcapReadError : public Error {
public:
    enum class Kind { notPcap, unsupportedLink };
    explicit PcapReadError(Kind kind, uint32_t code = 0);
    Kind kind() const { return kind_; }
    uint32_t code() const { return code_; }
    static QString describe(Kind kind, uint32_t code);

private:
    Kind kind_;
    uint32_t code_;
};

class PcapReader {
public:
    // The link layer the frames start with. `unsupported` keeps the file's code.
    struct LinkType {
        enum class Kind { unsupported, ethernet, loopback, rawIP };
        Kind kind = Kind::ethernet;
        uint32_t code = 1;
        static LinkType fromCode(uint32_t code);
        static LinkType of(Kind kind) { return LinkType{kind, 0}; }
        bool operator==(const LinkType& other) const
        {
            return kind == other.kind && (kind != Kind::unsupported || code == other.code);
        }
    };

    struct Record {
        double timestamp = 0;      // seconds since 1970, with the fraction
        int64_t originalLength = 0;
        int64_t capturedLength = 0;
        int64_t offset = 0;        // where the stored bytes begin, from the file's first byte
        bool operator==(const Record&) const = default;
    };

    // Larger stored records mark a damaged or foreign file rather than a capture.
    static constexpr uint32_t maxRecordLength = 262144;

    // The records complete in `data` past the last one returned, in file order. `data` is the whole
    // file from its first byte, only ever grown by appending. A buffer too short for the header or
    // the next record is not an error. Throws PcapReadError for a file that is not a classic pcap,
    // an unsupported link type or a record above the size limit. Records complete before an
    // oversized one are returned first; the next call then throws.
    QList<Record> readNewRecords(QByteArrayView data);

    LinkType link() const { return link_; }
    bool bigEndian() const { return bigEndian_; }
    bool nanoseconds() const { return nanoseconds_; }
    int64_t position() const { return position_; }
    bool headerRead() const { return headerRead_; }

    static uint32_t u32(QByteArrayView data, int64_t offset, bool bigEndian);

private:
    LinkType link_;
    bool bigEndian_ = false;
    bool nanoseconds_ = false;
    int64_t position_ = 0;
    bool headerRead_ = false;
};

} // namespace kol
