#pragma once
// SFTP version 3 on the wire: packet types, status codes, attributes and the payload writer and
// reader. Every integer is big-endian; a packet is a u32 length (type byte + payload), the type
// byte, the payload.

#include <QString>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kol {

using Bytes = std::vector<uint8_t>;

// The big-endian 32-bit integer at `p` (lengths, ids and counts on the wire).
inline uint32_t readBigEndian32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

enum class SFTPPacketType : uint8_t {
    initialize = 1,
    version = 2,
    open = 3,
    close = 4,
    read = 5,
    write = 6,
    lstat = 7,
    fstat = 8,
    setstat = 9,
    fsetstat = 10,
    opendir = 11,
    readdir = 12,
    remove = 13,
    mkdir = 14,
    rmdir = 15,
    realpath = 16,
    stat = 17,
    rename = 18,
    readlink = 19,
    symlink = 20,
    extended = 200,
    status = 101,
    handle = 102,
    data = 103,
    name = 104,
    attrs = 105,
    extendedReply = 201,
};

// The packet type of a received type byte; none for a byte outside the protocol.
std::optional<SFTPPacketType> packetTypeFromByte(uint8_t byte);
// The case name ("handle", "extendedReply"…), shown in the unexpected-reply error.
QString toString(SFTPPacketType type);

enum class SFTPStatusCode : uint32_t {
    ok = 0,
    eof = 1,
    noSuchFile = 2,
    permissionDenied = 3,
    failure = 4,
    badMessage = 5,
    noConnection = 6,
    connectionLost = 7,
    opUnsupported = 8,
};

std::optional<SFTPStatusCode> statusCodeFromValue(uint32_t value);

namespace SFTPAttributeFlags {
constexpr uint32_t size = 0x1;
constexpr uint32_t uidgid = 0x2;
constexpr uint32_t permissions = 0x4;
constexpr uint32_t acmodtime = 0x8;
constexpr uint32_t extended = 0x80000000u;
} // namespace SFTPAttributeFlags

namespace SFTPFileType {
constexpr uint32_t mask = 0xF000;
constexpr uint32_t fifo = 0x1000;
constexpr uint32_t character = 0x2000;
constexpr uint32_t directory = 0x4000;
constexpr uint32_t block = 0x6000;
constexpr uint32_t regular = 0x8000;
constexpr uint32_t symlink = 0xA000;
constexpr uint32_t socket = 0xC000;
} // namespace SFTPFileType

struct SFTPAttributes {
    std::optional<uint64_t> size;
    std::optional<uint32_t> uid;
    std::optional<uint32_t> gid;
    std::optional<uint32_t> permissions;
    std::optional<uint32_t> atime;
    std::optional<uint32_t> mtime;

    bool operator==(const SFTPAttributes&) const = default;

    // "drwxr-xr-x" and the like; "?" without permissions. Special bits are not shown.
    QString permissionString() const;
    bool isDirectory() const { return hasType(SFTPFileType::directory); }
    bool isSymlink() const { return hasType(SFTPFileType::symlink); }
    bool isRegularFile() const { return hasType(SFTPFileType::regular); }
    bool hasType(uint32_t type) const { return permissions && (*permissions & SFTPFileType::mask) == type; }
};

struct SFTPEntry {
    QString name;     // also the identity of the entry
    QString longName; // the server's long listing line
    SFTPAttributes attributes;
    bool linkTargetIsDirectory = false;

    const QString& id() const { return name; }
    bool operator==(const SFTPEntry&) const = default;
};

size_t qHash(const SFTPAttributes& attributes, size_t seed = 0);
size_t qHash(const SFTPEntry& entry, size_t seed = 0);

// Builds one request payload. Counts are 32-bit; callers keep blocks and paths within that.
class SFTPWriter {
public:
    SFTPWriter() = default;
    // Leaves room for the frame header so framed() needs no second copy.
    explicit SFTPWriter(size_t reserve) { bytes.reserve(reserve + 5); }

    void byte(uint8_t value) { bytes.push_back(value); }
    void u32(uint32_t value);
    void u64(uint64_t value);
    void string(const QString& text);
    void data(std::span<const uint8_t> value);
    void data(const Bytes& value) { data(std::span<const uint8_t>(value)); }
    void raw(std::span<const uint8_t> value) { bytes.insert(bytes.end(), value.begin(), value.end()); }

    // The complete packet: u32 (payload count + 1), the type byte, the payload.
    Bytes framed(SFTPPacketType type) const;

    Bytes bytes;
};

// Reads one received packet. Every failure throws SFTPError::protocolError.
class SFTPReader {
public:
    SFTPReader() = default;
    explicit SFTPReader(Bytes packet, size_t position = 0) : bytes(std::move(packet)), position(position) {}

    uint8_t byte();
    uint32_t u32();
    uint64_t u64();
    Bytes data();
    // The bytes of a string without copying them; valid as long as the reader lives.
    std::span<const uint8_t> dataView();
    // A string decoded as UTF-8, invalid sequences replaced.
    QString text();
    SFTPAttributes attributes();

    size_t remaining() const { return position < bytes.size() ? bytes.size() - position : 0; }

    Bytes bytes;
    size_t position = 0;
};

// Cuts the byte stream received from the server into packets (type byte and payload, without
// the length field). A length field above `maxLength` is an overflow: the buffer is emptied.
//
// The receiving side reads straight into room() and takes packets with next() as views into the
// buffer, so a packet is never copied on its way to the code that consumes it. push() is the
// copying form of the same (for tests and tools).
class SFTPFrameSplitter {
public:
    static constexpr size_t defaultBufferSize = size_t(8) << 20;

    // The buffer takes `bufferSize` bytes at the first read (never less than two frames of the
    // cap): a connection reads a few megabytes at a time, a test or a fuzz run far less.
    explicit SFTPFrameSplitter(uint32_t maxLength = 1048576, size_t bufferSize = defaultBufferSize);

    // Free space after the received bytes, never less than a whole frame can need; reading
    // into it and calling filled() appends to the stream. Views given by next() end here.
    std::span<uint8_t> room();
    void filled(size_t count);

    enum class Next { packet, needMore, overflow };
    // The next complete packet, as a view valid until the next call of room() or push().
    Next next(std::span<const uint8_t>& packet);

    struct Result {
        std::vector<Bytes> packets; // complete packets, in order of arrival
        bool overflow = false;      // a frame over the cap came after those packets
    };
    Result push(const uint8_t* data, size_t size);
    // Bytes received but not yet part of a complete packet.
    size_t buffered() const { return end_ - start_; }

private:
    uint32_t maxLength_;
    size_t bufferSize_;
    size_t minimumRoom_;
    Bytes buffer_;
    size_t start_ = 0;
    size_t end_ = 0;
};

// The INIT packet that opens a session at version 3.
Bytes initPacket();

} // namespace kol
