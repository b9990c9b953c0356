/*
 * Turns the clipboard's format lists and file lists into checked values, and file entries back
 * into bytes. A format list is reduced to the known kinds, each with the identifier the server
 * gave it. Incoming file records are read at fixed offsets, and each name passes through the path
 * rules before its entry is kept, so one refused name ends the whole decode. Encoding writes the
 * same record layout field by field, and the two time conversions serve one direction each.
 * Nothing is kept between calls.
 */
#include "rdp/RDPClipboardFormats.h"

#include "rdp/RDPBytes.h"

#include <cmath>

namespace kol {

RDPRemoteFormats::RDPRemoteFormats(const QList<uint32_t>& ids, const QList<std::optional<QString>>& names)
{
    // When two identifiers stand for the same kind, the later one replaces the earlier. The
    // `continue` in the switch moves this loop on, so a standard number is never looked up by
    // name.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const uint32_t id = ids[i];
        switch (id) {
        case RDPFormat::text: text = id; continue;
        case RDPFormat::dib: dib = id; continue;
        case RDPFormat::unicodeText: unicodeText = id; continue;
        case RDPFormat::dibV5: dibV5 = id; continue;
        default: break;
        }
        const QString name = i < names.size() && names[i] ? *names[i] : QString();
        if (name.compare(QLatin1String("FileGroupDescriptorW"), Qt::CaseInsensitive) == 0)
            fileGroup = id;
        else if (name.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0
                 || name.compare(QLatin1String("image/png"), Qt::CaseInsensitive) == 0)
            png = id;
    }
}

namespace RDPClipboardPaths {

namespace {

bool isBlank(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

// One piece without the characters that could hide a separator or a drive, blanks trimmed.
QString cleanPiece(QStringView piece)
{
    QList<char32_t> kept;
    for (qsizetype i = 0; i < piece.size(); ++i) {
        // A valid pair is joined first, so that the category tested is that of the whole
        // character. A lone surrogate becomes U+FFFD and stays in the name.
        char32_t c = piece[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < piece.size() && piece[i + 1].isLowSurrogate())
        {
            c = QChar::surrogateToUcs4(piece[i].unicode(), piece[i + 1].unicode());
            ++i;
        }
        else if (QChar::isSurrogate(c))
            c = QChar::ReplacementCharacter;
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format || c == U':')
            continue;
        kept.append(c);
    }
    // Trimming comes after the removal: a blank that stood behind a dropped character is at the
    // edge only now.
    qsizetype begin = 0, end = kept.size();
    while (begin < end && isBlank(kept[begin]))
        ++begin;
    while (end > begin && isBlank(kept[end - 1]))
        --end;
    return QString::fromUcs4(kept.constData() + begin, end - begin);
}

} // namespace

std::optional<QStringList> safeComponents(const QString& path)
{
    QStringList out;
    qsizetype start = 0;
    // The loop runs one step past the last character, so the end of the string closes the last
    // piece as a separator would: for "a\b" the pieces end at i = 1 and i = 3.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != u'\\' && path[i] != u'/')
            continue;
        const QStringView raw = QStringView(path).mid(start, i - start);
        start = i + 1;
        if (raw.isEmpty())
            continue;
        const QString piece = cleanPiece(raw);
        // The tests look at the cleaned piece: ".:." has become ".." by now and refuses the name.
        if (piece.isEmpty() || piece == u".")
            continue;
        if (piece == u".." || piece.toUtf8().size() > 255)
            return std::nullopt;
        out.append(piece);
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace RDPClipboardPaths

namespace RDPFileGroup {

namespace {

constexpr double secondsFrom1601To1970 = 11644473600.0;
constexpr uint32_t fdAttributes = 0x4, fdWritesTime = 0x20, fdFileSize = 0x40, fdProgressUI = 0x4000;
constexpr uint32_t attributeDirectory = 0x10, attributeNormal = 0x80;
constexpr int nameOffset = 72, nameUnits = 260;

} // namespace

uint64_t fileTime(const QDateTime& instant)
{
    // The start of 1970 gives 116444736000000000. A double holds 53 significant bits, so
    // present-day results are multiples of 16 ticks (1.6 µs), still finer than the milliseconds of
    // QDateTime.
    const double ticks = (double(instant.toMSecsSinceEpoch()) / 1000.0 + secondsFrom1601To1970) * 10000000.0;
    if (!(ticks > 0))
        return 0;
    // Converting a double of 2^64 or more to uint64_t would be undefined behaviour, hence the test
    // before the cast.
    if (ticks >= 18446744073709551616.0)
        return UINT64_MAX;
    return uint64_t(ticks);
}

std::optional<QDateTime> instant(uint64_t fileTime)
{
    if (fileTime == 0)
        return std::nullopt;
    const double seconds = double(fileTime) / 10000000.0 - secondsFrom1601To1970;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QByteArray encode(const QList<RDPFileEntry>& entries)
{
    QByteArray out;
    out.reserve(4 + recordSize * entries.size());
    RDPBytes::put32(out, uint32_t(entries.size()));
    for (const RDPFileEntry& e : entries) {
        const qsizetype start = out.size();
        uint32_t flags = fdAttributes | fdProgressUI | (e.isDirectory ? 0 : fdFileSize);
        if (e.modified)
            flags |= fdWritesTime;
        // The order of the writes fixes the offsets that decode reads: flags at 0, attributes at
        // 36, write time at 56, size at 64 (high half) and 68 (low half), name at 72.
        RDPBytes::put32(out, flags);
        out.append(32, '\0'); // clsid, sizel, pointl
        RDPBytes::put32(out, e.isDirectory ? attributeDirectory : attributeNormal);
        out.append(16, '\0'); // creation and access times
        RDPBytes::put64(out, e.modified ? fileTime(*e.modified) : 0);
        const uint64_t size = e.isDirectory ? 0 : e.size;
        RDPBytes::put32(out, uint32_t(size >> 32));
        RDPBytes::put32(out, uint32_t(size));
        // The last unit of the field stays zero: a receiver may rely on the terminator.
        const qsizetype units = qMin<qsizetype>(e.path.size(), nameUnits - 1);
        for (qsizetype i = 0; i < units; ++i)
            RDPBytes::put16(out, e.path[i].unicode());
        // Fills the rest of the record: after a 10-unit name 72 + 20 bytes are written and 500
        // zeros follow.
        out.append(start + recordSize - out.size(), '\0');
    }
    return out;
}

std::optional<QList<RDPFileEntry>> decode(QByteArrayView data, uint32_t maxEntries)
{
    if (data.size() < 4)
        return std::nullopt;
    const uint32_t count = RDPBytes::u32(data, 0);
    // Checked before anything is reserved or sliced, as the count comes from the sender. The
    // product is taken in 64 bits so that it cannot wrap. Two records need 4 + 1184 bytes; surplus
    // bytes are ignored.
    if (count > maxEntries || uint64_t(data.size()) < 4 + uint64_t(recordSize) * count)
        return std::nullopt;
    QList<RDPFileEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const QByteArrayView record = data.sliced(4 + qsizetype(recordSize) * i, recordSize);
        const uint32_t flags = RDPBytes::u32(record, 0);
        RDPFileEntry e;
        // A field counts only when its flag is set: without fdAttributes the record is taken as a
        // file, without fdFileSize its size is unknown.
        e.isDirectory = (flags & fdAttributes) && (RDPBytes::u32(record, 36) & attributeDirectory);
        if (e.isDirectory)
            e.size = 0;
        else if (flags & fdFileSize)
            e.size = (uint64_t(RDPBytes::u32(record, 64)) << 32) | RDPBytes::u32(record, 68);
        else
            e.size = RDPFileEntry::unknownSize;
        const QString name = RDPBytes::utf16LE(record.sliced(nameOffset), nameUnits);
        const std::optional<QStringList> parts = RDPClipboardPaths::safeComponents(name);
        if (!parts)
            return std::nullopt;
        e.path = parts->join(u'\\');
        if (flags & fdWritesTime)
            e.modified = instant(RDPBytes::u64(record, 56));
        entries.append(std::move(e));
    }
    return entries;
}

} // namespace RDPFileGroup

} // namespace kol
