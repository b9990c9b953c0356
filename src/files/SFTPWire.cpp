/*
 * Encodes and decodes SFTP packets as big-endian bytes. A request is built by appending fields to
 * a writer and closing it with framed(), which puts the length and type byte in front. In the
 * other direction, received bytes go into the splitter's buffer, come out as whole packets, and
 * are then read field by field through a reader that moves its position forward. Fields carry no
 * tags, so the order of calls on the writer and the reader must match the packet layout exactly.
 */
#include "files/SFTPWire.h"

#include "files/SFTPError.h"

#include <QHash>

#include <algorithm>
#include <cstring>

namespace kol {

// The ranges mirror the enumerators, so the cast cannot yield a value without a name. A new packet
// type has to be added here as well as in the enum and in toString(). For example 20 gives
// symlink, while 21 and 100 give nothing.
std::optional<SFTPPacketType> packetTypeFromByte(uint8_t byte)
{
    if ((byte >= 1 && byte <= 20) || (byte >= 101 && byte <= 105) || byte == 200 || byte == 201)
        return static_cast<SFTPPacketType>(byte);
    return std::nullopt;
}

QString toString(SFTPPacketType type)
{
    switch (type) {
    case SFTPPacketType::initialize: return QStringLiteral("initialize");
    case SFTPPacketType::version: return QStringLiteral("version");
    case SFTPPacketType::open: return QStringLiteral("open");
    case SFTPPacketType::close: return QStringLiteral("close");
    case SFTPPacketType::read: return QStringLiteral("read");
    case SFTPPacketType::write: return QStringLiteral("write");
    case SFTPPacketType::lstat: return QStringLiteral("lstat");
    case SFTPPacketType::fstat: return QStringLiteral("fstat");
    case SFTPPacketType::setstat: return QStringLiteral("setstat");
    case SFTPPacketType::fsetstat: return QStringLiteral("fsetstat");
    case SFTPPacketType::opendir: return QStringLiteral("opendir");
    case SFTPPacketType::readdir: return QStringLiteral("readdir");
    case SFTPPacketType::remove: return QStringLiteral("remove");
    case SFTPPacketType::mkdir: return QStringLiteral("mkdir");
    case SFTPPacketType::rmdir: return QStringLiteral("rmdir");
    case SFTPPacketType::realpath: return QStringLiteral("realpath");
    case SFTPPacketType::stat: return QStringLiteral("stat");
    case SFTPPacketType::rename: return QStringLiteral("rename");
    case SFTPPacketType::readlink: return QStringLiteral("readlink");
    case SFTPPacketType::symlink: return QStringLiteral("symlink");
    case SFTPPacketType::extended: return QStringLiteral("extended");
    case SFTPPacketType::status: return QStringLiteral("status");
    case SFTPPacketType::handle: return QStringLiteral("handle");
    case SFTPPacketType::data: return QStringLiteral("data");
    case SFTPPacketType::name: return QStringLiteral("name");
    case SFTPPacketType::attrs: return QStringLiteral("attrs");
    case SFTPPacketType::extendedReply: return QStringLiteral("extendedReply");
    }
    // Reached only by a value cast from outside the enumerators, which is then shown as its
    // decimal number.
    return QString::number(static_cast<int>(type));
}

std::optional<SFTPStatusCode> statusCodeFromValue(uint32_t value)
{
    // The value is unsigned and the codes run from 0 to 8 without gaps, so the upper bound is the
    // only test needed.
    if (value <= 8)
        return static_cast<SFTPStatusCode>(value);
    return std::nullopt;
}

// Takes the file type from the top four of the low 16 bits and the access letters from the lowest
// nine. For example 0x41ED has type 0x4000, giving "d", and 0x1ED is octal 755, giving
// "rwxr-xr-x". A regular file and an unrecognised type both show "-".
QString SFTPAttributes::permissionString() const
{
    if (!permissions)
        return QStringLiteral("?");
    const uint32_t p = *permissions;
    QChar type = QLatin1Char('-');
    switch (p & SFTPFileType::mask) {
    case SFTPFileType::fifo: type = QLatin1Char('p'); break;
    case SFTPFileType::character: type = QLatin1Char('c'); break;
    case SFTPFileType::directory: type = QLatin1Char('d'); break;
    case SFTPFileType::block: type = QLatin1Char('b'); break;
    case SFTPFileType::symlink: type = QLatin1Char('l'); break;
    case SFTPFileType::socket: type = QLatin1Char('s'); break;
    default: break;
    }
    QString text(type);
    static const char pattern[] = "rwxrwxrwx";
    // Bit 8 is the owner's read bit and matches pattern[0]; bit 0 is execute for others and
    // matches pattern[8].
    for (int bit = 8; bit >= 0; --bit)
        text += (p & (1u << bit)) ? QLatin1Char(pattern[8 - bit]) : QLatin1Char('-');
    return text;
}

// Each value is hashed with its presence flag, so an absent size and a size of 0 feed different
// input. These are the same fields that operator== compares; a field added to the struct belongs
// here too.
size_t qHash(const SFTPAttributes& a, size_t seed)
{
    return qHashMulti(seed, a.size.value_or(0), a.size.has_value(), a.uid.value_or(0), a.uid.has_value(),
                      a.gid.value_or(0), a.gid.has_value(), a.permissions.value_or(0), a.permissions.has_value(),
                      a.atime.value_or(0), a.atime.has_value(), a.mtime.value_or(0), a.mtime.has_value());
}

size_t qHash(const SFTPEntry& e, size_t seed)
{
    return qHashMulti(seed, e.name, e.longName, qHash(e.attributes), e.linkTargetIsDirectory);
}

void SFTPWriter::u32(uint32_t v)
{
    bytes.push_back(uint8_t(v >> 24));
    bytes.push_back(uint8_t(v >> 16));
    bytes.push_back(uint8_t(v >> 8));
    bytes.push_back(uint8_t(v));
}

// The high half goes first, which keeps all eight bytes in big-endian order.
void SFTPWriter::u64(uint64_t v)
{
    u32(uint32_t(v >> 32));
    u32(uint32_t(v));
}

// The length written is the count of UTF-8 bytes, not of characters: "é" becomes 00 00 00 02 C3
// A9.
void SFTPWriter::string(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    data(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(utf8.constData()), size_t(utf8.size())));
}

void SFTPWriter::data(std::span<const uint8_t> value)
{
    u32(uint32_t(value.size()));
    raw(value);
}

// The length counts the type byte but not its own four bytes, so an empty payload gives length 1
// and a packet of 5 bytes. The payload is copied and the writer stays unchanged.
Bytes SFTPWriter::framed(SFTPPacketType type) const
{
    Bytes packet;
    packet.reserve(bytes.size() + 5);
    const uint32_t length = uint32_t(bytes.size() + 1);
    packet.push_back(uint8_t(length >> 24));
    packet.push_back(uint8_t(length >> 16));
    packet.push_back(uint8_t(length >> 8));
    packet.push_back(uint8_t(length));
    packet.push_back(static_cast<uint8_t>(type));
    packet.insert(packet.end(), bytes.begin(), bytes.end());
    return packet;
}

uint8_t SFTPReader::byte()
{
    if (remaining() < 1)
        throw SFTPError::protocolError(QStringLiteral("paquet tronqué"));
    return bytes[position++];
}

uint32_t SFTPReader::u32()
{
    // Checked before the position moves, so a failed read of an integer consumes nothing.
    if (remaining() < 4)
        throw SFTPError::protocolError(QStringLiteral("paquet tronqué"));
    const uint8_t* p = bytes.data() + position;
    position += 4;
    return readBigEndian32(p);
}

uint64_t SFTPReader::u64()
{
    // Two separate statements fix the order of the reads; within one expression the compiler could
    // evaluate the low half first.
    const uint64_t high = u32();
    const uint64_t low = u32();
    return (high << 32) | low;
}

std::span<const uint8_t> SFTPReader::dataView()
{
    const uint32_t count = u32();
    // Comparing the count with what remains, instead of adding it to the position, cannot
    // overflow. On failure the four length bytes have already been consumed.
    if (remaining() < count)
        throw SFTPError::protocolError(QStringLiteral("chaîne tronquée"));
    std::span<const uint8_t> view(bytes.data() + position, count);
    position += count;
    return view;
}

Bytes SFTPReader::data()
{
    auto view = dataView();
    return Bytes(view.begin(), view.end());
}

QString SFTPReader::text()
{
    auto view = dataView();
    return QString::fromUtf8(reinterpret_cast<const char*>(view.data()), qsizetype(view.size()));
}

// The flags word says which fields follow, and they must be read in this order because nothing
// else marks them. Flags 0x5, for example, mean 8 bytes of size and then 4 of permissions. Fields
// without a flag stay empty.
SFTPAttributes SFTPReader::attributes()
{
    SFTPAttributes a;
    const uint32_t flags = u32();
    if (flags & SFTPAttributeFlags::size)
        a.size = u64();
    if (flags & SFTPAttributeFlags::uidgid) {
        a.uid = u32();
        a.gid = u32();
    }
    if (flags & SFTPAttributeFlags::permissions)
        a.permissions = u32();
    if (flags & SFTPAttributeFlags::acmodtime) {
        a.atime = u32();
        a.mtime = u32();
    }
    if (flags & SFTPAttributeFlags::extended) {
        const uint32_t count = u32();
        // Extended attributes are pairs of strings, skipped to leave the position at the next
        // field. Each pair takes at least 8 bytes, so an exaggerated count ends in a thrown error
        // once the packet runs out.
        for (uint32_t i = 0; i < count; ++i) {
            dataView();
            dataView();
        }
    }
    return a;
}

// Two frames are the minimum because a partial frame moved to the front must still leave space for
// a full one. With a cap of 100 and a requested 50 bytes, the buffer becomes 208 and the minimum
// room 104. Widening to size_t before adding 4 keeps a very large cap from wrapping.
SFTPFrameSplitter::SFTPFrameSplitter(uint32_t maxLength, size_t bufferSize)
    : maxLength_(maxLength), bufferSize_(std::max(bufferSize, 2 * (size_t(maxLength) + 4)))
{
    // Room for a whole frame, and for reads of 64 KiB where the buffer allows.
    minimumRoom_ = std::clamp<size_t>(65536, size_t(maxLength) + 4, bufferSize_ / 2);
}

std::span<uint8_t> SFTPFrameSplitter::room()
{
    // With nothing unread, both offsets go back to the front, which regains the whole buffer
    // without moving a byte.
    if (start_ == end_)
        start_ = end_ = 0;
    if (buffer_.empty())
        buffer_.resize(bufferSize_);
    // Move the unread tail to the front only when a whole frame might no longer fit behind it:
    // at most one partial frame is moved per few megabytes received.
    if (buffer_.size() - end_ < minimumRoom_ && start_ > 0) {
        // The old and new places of the tail can overlap, which memmove allows and memcpy does
        // not.
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

// Call it after room() with the number of bytes really written there; the clamp keeps end_ inside
// the buffer.
void SFTPFrameSplitter::filled(size_t count)
{
    end_ = std::min(end_ + count, buffer_.size());
}

SFTPFrameSplitter::Next SFTPFrameSplitter::next(std::span<const uint8_t>& packet)
{
    if (end_ - start_ < 4)
        return Next::needMore;
    const uint8_t* p = buffer_.data() + start_;
    const uint32_t length = readBigEndian32(p);
    // Tested before waiting for the body, since a frame above the cap might never fit. Without a
    // usable length the start of the following frame is unknown, so everything buffered is
    // dropped.
    if (length > maxLength_) {
        start_ = end_ = 0;
        return Next::overflow;
    }
    if (end_ - start_ < size_t(length) + 4)
        return Next::needMore;
    // Only start_ moves, so the bytes behind the view stay in place. A length of 5 needs 9
    // buffered bytes and yields a view of 5; a length of 0 yields an empty view.
    packet = {p + 4, length};
    start_ += size_t(length) + 4;
    return Next::packet;
}

SFTPFrameSplitter::Result SFTPFrameSplitter::push(const uint8_t* data, size_t size)
{
    Result result;
    for (;;) {
        std::span<const uint8_t> packet;
        Next step = Next::needMore;
        // Draining before each copy leaves at most a partial frame in the buffer, which is what
        // lets room() guarantee its minimum.
        while ((step = next(packet)) == Next::packet)
            result.packets.emplace_back(packet.begin(), packet.end());
        if (step == Next::overflow) {
            result.overflow = true;
            return result;
        }
        // Tested after draining, so packets completed by the last piece are still returned.
        if (size == 0)
            return result;
        const std::span<uint8_t> free = room();
        // Input larger than the free space is taken in several passes.
        const size_t count = std::min(free.size(), size);
        std::memcpy(free.data(), data, count);
        filled(count);
        data += count;
        size -= count;
    }
}

// Yields 00 00 00 05 01 00 00 00 03: the length, the type byte and the version number.
Bytes initPacket()
{
    SFTPWriter w;
    w.u32(3);
    return w.framed(SFTPPacketType::initialize);
}

} // namespace kol
