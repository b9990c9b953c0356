/*
 * Holds a text as a list of chunks, each either a range of the file's bytes, decoded on demand, or
 * decoded text of its own. scan cuts and measures the bytes, and the constructor takes over its
 * result. Offsets count UTF-16 units; two tables of running sums turn them into chunks and lines,
 * and code that changes chunks_ must lower dirtyFrom_ so that refreshIndex sums again from there.
 * Edits go through take and put, and undo steps keep the chunks taken out. Const reads write to
 * the tables and the decoded cache too, so threads must not share a buffer.
 */
#include "editor/EditorBuffer.h"

#include <QChar>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kol {

namespace {

// Chunks an edit leaves are merged while together they stay under this many units, so that
// typing does not cut the text into one chunk per keystroke.
constexpr qint64 mergeLimit = 64 * 1024;
// A text put in by one edit is cut into chunks of about this many units.
constexpr qsizetype ownChunkUnits = 32 * 1024;

bool isUtf16(TextEncoding e) { return e == TextEncoding::utf16LE || e == TextEncoding::utf16BE; }

// Where a chunk starting at `from` ends: after the last line break in the second half of its
// window, else at a character boundary, never between CR and LF nor inside a UTF-8 sequence or
// a UTF-16 surrogate pair.
qsizetype cutEnd(QByteArrayView bytes, qsizetype from, qsizetype target, std::optional<bool> utf16BigEndian)
{
    const qsizetype n = bytes.size();
    const auto* b = reinterpret_cast<const uchar*>(bytes.data());
    if (!utf16BigEndian) {
        if (n - from <= target)
            return n;
        // The search covers the second half of the window: with `from` 0 and target 8 it looks at
        // bytes 4 to 7, for an LF first and for a CR when there is none.
        const qsizetype end = from + target, low = from + target / 2;
        for (const uchar brk : {uchar('\n'), uchar('\r')}) {
            const void* hit = ::memrchr(b + low, brk, size_t(end - low));
            if (hit) {
                const qsizetype at = static_cast<const uchar*>(hit) - b;
                // A CR at the last byte of the window takes a following LF along, so the chunk may
                // be one byte longer than the target.
                return at + 1 + (brk == '\r' && at + 1 < n && b[at + 1] == '\n' ? 1 : 0);
            }
        }
        // No break near the end (a CR at its last byte was found above with its LF).
        qsizetype cut = end;
        // Steps back over continuation bytes, three at most because a sequence has up to four
        // bytes. With a three-byte character at 6 to 8 and `end` 8, the cut moves to 6. Staying
        // above `from` keeps each chunk non-empty.
        for (int step = 0; step < 3 && cut > from + 1 && (b[cut] & 0xC0) == 0x80; ++step)
            --cut;
        return cut;
    }
    const bool big = *utf16BigEndian;
    const qsizetype units = (n - from) / 2;
    // The target is in bytes, two to a unit. Returning n rather than a whole number of units
    // leaves an odd last byte in the final chunk.
    if (units <= target / 2)
        return n;
    auto unit = [&](qsizetype i) { // i-th unit from `from`
        const uchar* p = b + from + 2 * i;
        return char16_t(big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
    };
    const qsizetype end = target / 2, low = target / 4;
    for (const char16_t brk : {u'\n', u'\r'})
        for (qsizetype i = end - 1; i >= low; --i)
            if (unit(i) == brk)
                return from + 2 * (i + 1 + (brk == u'\r' && unit(i + 1) == u'\n' ? 1 : 0));
    // The unit after a high surrogate goes into this chunk as well; it exists, since there are
    // more than `end` units here.
    const qsizetype cut = QChar::isHighSurrogate(unit(end - 1)) ? end + 1 : end;
    return from + 2 * cut;
}

// A CRLF counts once, in crlf, and in neither of the other two. As cutEnd keeps the pair in one
// chunk, the counts of single chunks can simply be added up.
struct Counts {
    qint64 lf = 0, crlf = 0, cr = 0;
};

// Counts the breaks of decoded units (before CRLF and CR become LF).
void countBreaks(QStringView units, Counts& counts)
{
    char16_t previous = 0;
    for (QChar c : units) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            // The CR was counted when it came by, before its LF was known, so it is taken back
            // here.
            if (previous == u'\r') {
                ++counts.crlf;
                --counts.cr;
            } else {
                ++counts.lf;
            }
        } else if (u == u'\r') {
            ++counts.cr;
        }
        previous = u;
    }
}

bool allAscii(QByteArrayView bytes)
{
    // Collects all bytes with OR, eight at a time, and tests the top bits once at the end. memcpy
    // reads the words because the chunk may start at an unaligned address. No bytes at all count
    // as ASCII.
    const char* p = bytes.data();
    qsizetype n = bytes.size(), i = 0;
    quint64 bits = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 word;
        std::memcpy(&word, p + i, 8);
        bits |= word;
    }
    for (; i < n; ++i)
        bits |= uchar(p[i]);
    return (bits & 0x8080808080808080ULL) == 0;
}

// The chunk's text in `encoding`, its breaks made LF; none when the encoding refuses it.
std::optional<QString> decodeChunk(QByteArrayView bytes, TextEncoding encoding, bool ascii)
{
    // The flag also promises that there is no CR (see measure), so this short way needs no
    // conversion of breaks.
    if (ascii)
        return QString::fromLatin1(bytes);
    std::optional<QString> text = EditorTextCodec::decodeStrict(bytes, encoding);
    if (text && (isUtf16(encoding) || bytes.contains('\r')))
        text = EditorTextCodec::withLFBreaks(std::move(*text));
    return text;
}

// Fills units, breaks and the flags of `chunk` for `encoding`, adding its breaks to `counts`;
// false when the encoding refuses the bytes.
bool measure(QByteArrayView bytes, TextEncoding encoding, EditorBuffer::Chunk& chunk, Counts& counts)
{
    // ASCII bytes stand for the same characters in UTF-8 and both single-byte encodings, so
    // counting bytes replaces decoding. UTF-16 must stay out: its bytes may all be below 0x80 and
    // still make two to a unit.
    if (!isUtf16(encoding) && allAscii(bytes)) {
        const char* p = bytes.data();
        const qint64 lf = std::count(p, p + bytes.size(), '\n');
        const qint64 cr = std::count(p, p + bytes.size(), '\r');
        qint64 crlf = 0;
        if (cr)
            for (qsizetype i = 0; i + 1 < bytes.size(); ++i)
                crlf += p[i] == '\r' && p[i + 1] == '\n';
        counts.lf += lf - crlf;
        counts.crlf += crlf;
        counts.cr += cr - crlf;
        // Each CRLF shrinks to one unit and is in both lf and cr. For "a\r\nb\rc" with lf 1, cr 2
        // and crlf 1, the 6 bytes give 5 units and 1 + 2 - 1 = 2 breaks.
        chunk.units = bytes.size() - crlf;
        chunk.breaks = lf + cr - crlf;
        chunk.hasCR = cr > 0;
        // From here on `ascii` means that byte and unit offsets within the chunk agree, which the
        // raw searches in findAll and find build on; a CRLF would shift them.
        chunk.ascii = cr == 0;
        return true;
    }
    const std::optional<QString> text = EditorTextCodec::decodeStrict(bytes, encoding);
    if (!text)
        return false;
    Counts own;
    countBreaks(*text, own);
    counts.lf += own.lf;
    counts.crlf += own.crlf;
    counts.cr += own.cr;
    chunk.units = text->size() - own.crlf;
    chunk.breaks = own.lf + own.crlf + own.cr;
    chunk.hasCR = own.crlf + own.cr > 0;
    chunk.ascii = false;
    return true;
}

// The first `needle` in `bytes` at or after `from`, or -1.
qsizetype rawIndex(QByteArrayView bytes, QByteArrayView needle, qsizetype from)
{
    // Also catches a `from` beyond the end, which would otherwise make the remaining size
    // negative. Callers pass a needle that is not empty.
    if (from + needle.size() > bytes.size())
        return -1;
    const void* hit = ::memmem(bytes.data() + from, size_t(bytes.size() - from), needle.data(), size_t(needle.size()));
    return hit ? static_cast<const char*>(hit) - bytes.data() : -1;
}

} // namespace

// Lists the LF positions once, ascending and relative to the chunk, so that lineStart can index
// them and lineOf can search them by halves. They are 32-bit numbers, which bounds the length of a
// chunk.
EditorBuffer::ChunkText::ChunkText(QString t)
    : text(std::move(t))
{
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    for (qsizetype i = 0, n = text.size(); i < n; ++i)
        if (p[i] == u'\n')
            breaks.push_back(qint32(i));
}

// Finds one encoding for the whole source: the one its mark names, or UTF-8, then the two
// fallbacks. The chunks are cut once and measured anew for each encoding until all of them decode.
EditorBuffer::Scan EditorBuffer::scan(QByteArray source, qsizetype chunkSize)
{
    Scan result;
    const QByteArrayView bytes = source;
    qsizetype start = 0;
    TextEncoding first = TextEncoding::utf8;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        start = 3;
        result.hasBOM = true;
    } else if (bytes.startsWith("\xFF\xFE")) {
        start = 2;
        first = TextEncoding::utf16LE;
        result.hasBOM = true;
    } else if (bytes.startsWith("\xFE\xFF")) {
        start = 2;
        first = TextEncoding::utf16BE;
        result.hasBOM = true;
    }
    // Cut where the first encoding tried keeps characters whole; single-byte encodings, the
    // fallbacks, accept any cut.
    std::vector<Chunk> chunks;
    const std::optional<bool> utf16 = isUtf16(first) ? std::optional(first == TextEncoding::utf16BE) : std::nullopt;
    for (qsizetype at = start; at < bytes.size();) {
        // The minimum of 8 bytes keeps the loop moving: with a target of 0, cutEnd would return
        // `at` itself.
        const qsizetype end = cutEnd(bytes, at, std::max<qsizetype>(chunkSize, 8), utf16);
        Chunk c;
        c.byteStart = at;
        c.byteLength = end - at;
        // Ids start at 1 and are the keys of the decoded cache, so they must stay unique among the
        // chunks of one source.
        c.id = quint64(chunks.size() + 1);
        chunks.push_back(c);
        at = end;
    }
    // Moved, not copied: `bytes` still looks at the same data, now held by the scan.
    result.source = std::move(source);
    // Latin-1 has a character for every byte value, so placed earlier it would hide the others. A
    // refused attempt leaves partial counts behind, hence fresh Counts each time; the chunk fields
    // are overwritten.
    for (TextEncoding encoding : {first, TextEncoding::windows1252, TextEncoding::latin1}) {
        Counts counts;
        bool decodes = true;
        for (Chunk& c : chunks)
            if (!(decodes = measure(bytes.sliced(c.byteStart, c.byteLength), encoding, c, counts)))
                break;
        result.encoding = encoding;
        if (decodes) {
            result.chunks = std::move(chunks);
            result.lineEnding = EditorTextCodec::dominantLineEnding(counts.lf, counts.crlf, counts.cr);
            return result;
        }
        // As the codec does: a fallback drops the mark, whose bytes stay out of the text.
        result.hasBOM = false;
    }
    return result; // nothing decodes: an empty text
}

// Both tables have one entry more than there are chunks, so an empty buffer still has the sum 0 in
// each.
EditorBuffer::EditorBuffer()
    : unitsBefore_{0}
    , breaksBefore_{0}
{
}

EditorBuffer::EditorBuffer(Scan scan)
    : source_(std::move(scan.source))
    , encoding_(scan.encoding)
    , hasBOM_(scan.hasBOM)
    , lineEnding_(scan.lineEnding)
    , chunks_(std::move(scan.chunks))
{
    // A chunk without units would put the same sum twice into unitsBefore_. The searches there
    // expect rising sums, so that an offset names at most one chunk edge.
    std::erase_if(chunks_, [](const Chunk& c) { return c.units == 0; });
}

// Copies the chunk list but not the text: the bytes are implicitly shared, and edited chunks share
// their constant ChunkText. Index, cache, history and the change callback are not taken along, so
// reading the copy writes nothing into this buffer.
EditorBuffer EditorBuffer::readingCopy() const
{
    EditorBuffer copy;
    copy.source_ = source_;
    copy.encoding_ = encoding_;
    copy.hasBOM_ = hasBOM_;
    copy.lineEnding_ = lineEnding_;
    copy.chunks_ = chunks_;
    return copy;
}

// Uses put without record or changed, so the text is no undo step and nobody is notified. It goes
// in as it is; its breaks must already be LF.
EditorBuffer EditorBuffer::fromText(const QString& text)
{
    EditorBuffer buffer;
    buffer.put(0, buffer.ownChunks(text));
    return buffer;
}

std::vector<EditorBuffer::Chunk> EditorBuffer::ownChunks(const QString& text)
{
    std::vector<Chunk> out;
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = std::min(text.size(), at + ownChunkUnits);
        if (end < text.size()) {
            // The search runs backwards and may pass `at`, so a hit counts only in the second half
            // of the piece. Without one the cut falls at exactly 32K units, even inside a
            // surrogate pair, which encode joins again.
            const qsizetype brk = text.lastIndexOf(u'\n', end - 1);
            if (brk >= at + ownChunkUnits / 2)
                end = brk + 1;
        }
        // A text that fits one chunk is handed over whole, which shares its data instead of
        // copying it.
        out.push_back(ownChunk(at == 0 && end == text.size() ? text : text.sliced(at, end - at)));
        at = end;
    }
    return out;
}

EditorBuffer::Chunk EditorBuffer::ownChunk(QString text)
{
    Chunk c;
    auto own = std::make_shared<const ChunkText>(std::move(text));
    c.units = own->text.size();
    c.breaks = qint64(own->breaks.size());
    c.own = std::move(own);
    return c;
}

// Gives a chunk's text from the chunk itself, from the cache, or by decoding its bytes. The shared
// pointer keeps the text alive for the caller even if a later call drops it from the cache.
std::shared_ptr<const EditorBuffer::ChunkText> EditorBuffer::decoded(qsizetype index) const
{
    const Chunk& c = chunks_[size_t(index)];
    if (c.own)
        return c.own;
    if (const auto found = cache_.find(c.id); found != cache_.end()) {
        // splice moves the id to the front without invalidating the list iterator stored in the
        // map.
        recent_.splice(recent_.begin(), recent_, found->second.second);
        return found->second.first;
    }
    std::optional<QString> text = decodeChunk(QByteArrayView(source_).sliced(c.byteStart, c.byteLength), encoding_, c.ascii);
    auto made = std::make_shared<const ChunkText>(text.value_or(QString()));
    recent_.push_front(c.id);
    cache_.emplace(c.id, std::pair{made, recent_.begin()});
    // The back of the list is the id unused for longest; the map entry goes first, while that id
    // can still be read.
    while (cache_.size() > size_t(decodedKept)) {
        cache_.erase(recent_.back());
        recent_.pop_back();
    }
    return made;
}

void EditorBuffer::refreshIndex() const
{
    const size_t n = chunks_.size();
    unitsBefore_.resize(n + 1);
    breaksBefore_.resize(n + 1);
    unitsBefore_[0] = breaksBefore_[0] = 0;
    // Entries up to and including dirtyFrom_ are still right, since a change in a chunk affects
    // only the sums after it. Chunks of 5, 3 and 4 units give 0, 5, 8, 12; after a change in chunk
    // 1, only the last two are summed again.
    for (size_t i = size_t(std::max<qsizetype>(dirtyFrom_, 0)); i < n; ++i) {
        unitsBefore_[i + 1] = unitsBefore_[i] + chunks_[i].units;
        breaksBefore_[i + 1] = breaksBefore_[i] + chunks_[i].breaks;
    }
    dirtyFrom_ = qsizetype(n);
}

qint64 EditorBuffer::size() const
{
    refreshIndex();
    return unitsBefore_.back();
}

qint64 EditorBuffer::lineCount() const
{
    refreshIndex();
    return breaksBefore_.back() + 1;
}

// The chunk that holds the unit at `offset`; an offset on an edge belongs to the chunk after it.
// With the sums 0, 5, 8, 12, offset 5 gives chunk 1, and 12, the end of the text, gives chunk 2
// because the last sum is left out. There must be at least one chunk, which callers check
// beforehand.
qsizetype EditorBuffer::chunkAt(qint64 offset) const
{
    refreshIndex();
    const auto it = std::upper_bound(unitsBefore_.begin(), unitsBefore_.end() - 1, offset);
    return std::clamp<qsizetype>(qsizetype(it - unitsBefore_.begin()) - 1, 0, qsizetype(chunks_.size()) - 1);
}

qint64 EditorBuffer::lineStart(qint64 line) const
{
    line = std::min(line, lineCount() - 1);
    if (line <= 0)
        return 0;
    // The chunk holding the line-th LF.
    const auto it = std::lower_bound(breaksBefore_.begin(), breaksBefore_.end(), line);
    const qsizetype c = qsizetype(it - breaksBefore_.begin()) - 1;
    const auto text = decoded(c);
    return unitsBefore_[size_t(c)] + text->breaks[size_t(line - breaksBefore_[size_t(c)] - 1)] + 1;
}

// The length leaves out the LF that ends the line; the last line has none and runs to the end of
// the text.
qint64 EditorBuffer::lineLength(qint64 line) const
{
    line = std::clamp<qint64>(line, 0, lineCount() - 1);
    const qint64 end = line + 1 < lineCount() ? lineStart(line + 1) - 1 : size();
    return end - lineStart(line);
}

qint64 EditorBuffer::lineOf(qint64 offset) const
{
    if (chunks_.empty() || offset <= 0)
        return 0;
    offset = std::min(offset, size());
    const qsizetype c = chunkAt(offset);
    const auto text = decoded(c);
    const qint64 local = offset - unitsBefore_[size_t(c)];
    return breaksBefore_[size_t(c)] + qint64(std::lower_bound(text->breaks.begin(), text->breaks.end(), local) - text->breaks.begin());
}

QString EditorBuffer::line(qint64 line) const
{
    const qint64 start = lineStart(line);
    return text(start, start + lineLength(line));
}

QString EditorBuffer::text(qint64 from, qint64 to) const
{
    from = std::clamp<qint64>(from, 0, size());
    to = std::clamp<qint64>(to, from, size());
    QString out;
    if (from == to)
        return out;
    out.reserve(to - from);
    for (qsizetype c = chunkAt(from); c < qsizetype(chunks_.size()) && unitsBefore_[size_t(c)] < to; ++c) {
        const auto t = decoded(c);
        const qint64 base = unitsBefore_[size_t(c)];
        // The part of this chunk inside the range, in its own offsets. With chunks of 5, 3 and 4
        // units, text(4, 9) takes 4 to 5 of the first, 0 to 3 of the second and 0 to 1 of the
        // third.
        const qint64 a = std::max(from, base) - base, b = std::min(to, base + chunks_[size_t(c)].units) - base;
        out += QStringView(t->text).sliced(a, b - a);
    }
    return out;
}

QChar EditorBuffer::at(qint64 offset) const
{
    if (offset < 0 || offset >= size())
        return {};
    const qsizetype c = chunkAt(offset);
    return decoded(c)->text.at(offset - unitsBefore_[size_t(c)]);
}

// Gives the start offsets in ascending order; a negative limit means no limit. When `progress`
// returns false, the matches found so far come back, which looks the same as a finished search, so
// a caller who must know has to remember it.
std::vector<qint64> EditorBuffer::findAll(const QString& needle, Qt::CaseSensitivity cs, qsizetype limit, qint64 start,
                                          const Progress& progress) const
{
    std::vector<qint64> found;
    if (needle.isEmpty() || start >= size())
        return found;
    const qsizetype n = needle.size();
    // Chunks nobody edited, all ASCII, are searched in their bytes when the needle is ASCII too.
    const bool rawNeedle = cs == Qt::CaseSensitive && std::all_of(needle.begin(), needle.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray needleBytes = rawNeedle ? needle.toLatin1() : QByteArray();
    refreshIndex();
    qint64 allowed = std::max<qint64>(0, start); // matches never overlap: the next one starts here or later
    auto add = [&](qint64 at) {
        found.push_back(at);
        // Moving on by the needle's length keeps matches apart: "aa" in "aaaa" is found at 0 and
        // 2, not at 1.
        allowed = at + n;
        return limit < 0 || qsizetype(found.size()) < limit;
    };
    for (qsizetype c = chunkAt(allowed); c < qsizetype(chunks_.size()); ++c) {
        const qint64 base = unitsBefore_[size_t(c)];
        if (progress && !progress(std::max(base, allowed)))
            return found;
        const Chunk& chunk = chunks_[size_t(c)];
        const bool raw = rawNeedle && chunk.ascii && !chunk.own;
        // Matches across the edge with the chunks before.
        if (c > 0 && n > 1 && allowed < base) {
            // n - 1 units on either side of the edge hold exactly the matches that cross it. For a
            // needle of 3 and an edge at 100, units 98 to 101 are searched, for starts at 98 and
            // 99. The window may reach over several short chunks.
            const qint64 from = std::max(allowed, base - (n - 1));
            const qint64 to = std::min(base + n - 1, size());
            const Chunk& previous = chunks_[size_t(c - 1)];
            // Reading the edge straight from the source needs neighbours that also adjoin in the
            // file, since edits may have removed what lay between them, and that are both long
            // enough to hold their side of the window.
            if (raw && previous.ascii && !previous.own && previous.byteStart + previous.byteLength == chunk.byteStart
                && previous.units >= base - from && chunk.units >= to - base) {
                // Both sides are the file's bytes, one after the other.
                const QByteArrayView edge = QByteArrayView(source_).sliced(chunk.byteStart - (base - from), to - from);
                for (qsizetype i = rawIndex(edge, needleBytes, 0); i >= 0 && from + i < base; i = rawIndex(edge, needleBytes, i + n))
                    if (!add(from + i))
                        return found;
            } else {
                const QString edge = text(from, to);
                for (qsizetype i = edge.indexOf(needle, 0, cs); i >= 0 && from + i < base; i = edge.indexOf(needle, i + n, cs))
                    if (!add(from + i))
                        return found;
            }
        }
        // After a match that covers this whole chunk, `local` lies beyond its end and both
        // searches find nothing.
        const qint64 local = std::max<qint64>(0, allowed - base);
        if (raw) {
            const QByteArrayView bytes = QByteArrayView(source_).sliced(chunk.byteStart, chunk.byteLength);
            for (qsizetype i = rawIndex(bytes, needleBytes, local); i >= 0; i = rawIndex(bytes, needleBytes, i + n))
                if (!add(base + i))
                    return found;
        } else {
            const auto t = decoded(c);
            for (qsizetype i = t->text.indexOf(needle, local, cs); i >= 0; i = t->text.indexOf(needle, i + n, cs))
                if (!add(base + i))
                    return found;
        }
    }
    return found;
}

// Forwards, the match starts at `from` or later. Backwards, it starts before `from` but may reach
// past it. Nothing comes back for an empty needle, for one longer than the text, or after
// `progress` returns false.
std::optional<qint64> EditorBuffer::find(const QString& needle, qint64 from, Qt::CaseSensitivity cs, bool backward,
                                         const Progress& progress) const
{
    const qint64 n = needle.size(), total = size();
    if (n == 0 || n > total)
        return std::nullopt;
    from = std::clamp<qint64>(from, 0, total);
    if (!backward) {
        const std::vector<qint64> first = findAll(needle, cs, 1, from, progress);
        return first.empty() ? std::nullopt : std::optional(first.front());
    }
    // Chunk by chunk towards the start: in each, the last match that starts in it before `from`,
    // looking past its end for a match across the edge.
    const bool rawNeedle = cs == Qt::CaseSensitive && std::all_of(needle.begin(), needle.end(), [](QChar c) { return c.unicode() < 0x80; });
    const QByteArray needleBytes = rawNeedle ? needle.toLatin1() : QByteArray();
    for (qsizetype c = chunkAt(std::max<qint64>(0, from - 1)); c >= 0; --c) {
        const qint64 base = unitsBefore_[size_t(c)];
        const qint64 startsBefore = std::min(from, base + chunks_[size_t(c)].units);
        // Happens with `from` 0, where no match can start earlier.
        if (startsBefore <= base)
            continue;
        if (progress && !progress(startsBefore))
            return std::nullopt;
        // The last allowed start is startsBefore - 1, so a match ends at startsBefore + n - 1 at
        // the latest: with 10 and a needle of 3, units 9 to 11 are the last candidate and `end` is
        // 12.
        const qint64 end = std::min(total, startsBefore + n - 1);
        const Chunk& chunk = chunks_[size_t(c)];
        const bool within = end <= base + chunk.units;
        qsizetype i = -1;
        if (rawNeedle && within && chunk.ascii && !chunk.own)
            i = QByteArrayView(source_).sliced(chunk.byteStart, end - base).lastIndexOf(needleBytes, startsBefore - base - 1);
        else
            i = text(base, end).lastIndexOf(needle, startsBefore - base - 1, cs);
        if (i >= 0)
            return base + i;
    }
    return std::nullopt;
}

// Changes nothing in the buffer, but builds the chunks for the span from the first touched chunk
// to the last, for adopt to put in. The offsets in the result hold only for a buffer with the same
// text. Nothing comes back for an empty needle, without a match, or when stopped.
std::optional<EditorBuffer::Replaced> EditorBuffer::replacedAll(const QString& needle, const QString& replacement,
                                                                Qt::CaseSensitivity cs, const Progress& progress) const
{
    const qint64 n = needle.size();
    if (n == 0)
        return std::nullopt;
    refreshIndex();
    bool stopped = false;
    // findAll does not tell a stopped search from a finished one, so the stop is remembered here.
    const Progress watch = [&](qint64 reached) {
        if (progress && !progress(reached))
            stopped = true;
        return !stopped;
    };
    // The occurrences come in batches, so that a text with millions of them never lists them all.
    constexpr qsizetype batch = 1 << 14;
    std::vector<qint64> hits;
    size_t next = 0;
    qint64 searchFrom = 0;
    bool exhausted = false;
    const auto nextHit = [&]() -> std::optional<qint64> {
        if (next == hits.size()) {
            if (exhausted)
                return std::nullopt;
            hits = findAll(needle, cs, batch, searchFrom, watch);
            next = 0;
            // Fewer matches than asked for means the search reached the end. After a full batch it
            // goes on behind the last match, so matches cannot overlap between batches either.
            exhausted = stopped || qsizetype(hits.size()) < batch;
            if (hits.empty())
                return std::nullopt;
            searchFrom = hits.back() + n;
        }
        return hits[next++];
    };

    Replaced out;
    std::optional<qint64> hit = nextHit();
    if (!hit || stopped)
        return std::nullopt;
    out.firstHit = *hit;
    const qsizetype count = qsizetype(chunks_.size());
    // Chunks before the first touched one stay out of the span.
    qsizetype c = chunkAt(*hit);
    out.from = unitsBefore_[size_t(c)];
    std::vector<Chunk> kept; // untouched chunks after the last touched run, not yet known to be inside the span
    while (c < count && hit) {
        const qint64 base = unitsBefore_[size_t(c)];
        qint64 runEnd = base + chunks_[size_t(c)].units;
        if (*hit >= runEnd) {
            kept.push_back(chunks_[size_t(c)]);
            ++c;
            continue;
        }
        // Another match follows the chunks set aside, so they lie inside the span after all and go
        // in before the new run. Those after the last match are never added.
        out.chunks.insert(out.chunks.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
        kept.clear();
        // A run of chunks, widened while an occurrence crosses its end; its text is shared with
        // the decoded chunk until a second chunk joins it.
        QString source = decoded(c)->text;
        qsizetype last = c;
        QString made;
        qint64 copied = base; // the source is in `made` up to here
        while (hit && *hit < runEnd) {
            // With chunks of 5, 3 and 4 units and a needle of 4, a match at 3 ends at 7, so the
            // second chunk joins and runEnd grows from 5 to 8. Later matches below 8 then belong
            // to this run as well.
            while (*hit + n > runEnd) {
                ++last;
                source += decoded(last)->text;
                runEnd += chunks_[size_t(last)].units;
            }
            made += QStringView(source).sliced(copied - base, *hit - copied);
            made += replacement;
            copied = *hit + n;
            ++out.count;
            hit = nextHit();
            if (stopped)
                return std::nullopt;
        }
        made += QStringView(source).sliced(copied - base, runEnd - copied);
        made.squeeze(); // kept as a chunk: without the room its growth left
        std::vector<Chunk> pieces = ownChunks(made);
        out.chunks.insert(out.chunks.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
        out.to = runEnd;
        c = last + 1;
    }
    if (stopped)
        return std::nullopt;
    return out;
}

// Replaces the span in one step that undo can take back: the old chunks move into the Op, the new
// ones into the list. The buffer must hold the text that replacedAll read.
void EditorBuffer::adopt(Replaced replaced)
{
    Op op;
    op.at = replaced.from;
    op.removed = take(replaced.from, replaced.to);
    for (const Chunk& chunk : replaced.chunks)
        op.inserted += chunk.units;
    // The span's edges are chunk edges and its chunks are already cut to size: put in as they are,
    // without the merging of edited neighbours that an edit does (it would copy the whole span).
    refreshIndex();
    // take has left a chunk edge at `from`, so the search meets that sum exactly.
    const qsizetype first = std::lower_bound(unitsBefore_.begin(), unitsBefore_.end(), replaced.from) - unitsBefore_.begin();
    chunks_.insert(chunks_.begin() + first, std::make_move_iterator(replaced.chunks.begin()),
                   std::make_move_iterator(replaced.chunks.end()));
    dirtyFrom_ = std::min(dirtyFrom_, first);
    // Filled in first, because record takes the Op away.
    const Change change{op.at, replaced.to - replaced.from, op.inserted};
    record(std::move(op));
    changed(change);
}

std::optional<QByteArray> EditorBuffer::encode(TextEncoding encoding, bool hasBOM, LineEnding ending) const
{
    // Encoding an empty text first yields the mark, if one is wanted; the pieces below are encoded
    // without it, so it appears once, at the start.
    std::optional<QByteArray> out = EditorTextCodec::encode(QString(), encoding, hasBOM, ending);
    if (!out)
        return std::nullopt;
    QString pending;
    auto flush = [&]() {
        if (pending.isEmpty())
            return true;
        const std::optional<QByteArray> bytes = EditorTextCodec::encode(pending, encoding, false, ending);
        pending.clear();
        if (!bytes)
            return false;
        *out += *bytes;
        return true;
    };
    for (qsizetype c = 0; c < qsizetype(chunks_.size()); ++c) {
        const Chunk& chunk = chunks_[size_t(c)];
        // Unedited chunks go out byte for byte when the encoding stays and no break would change.
        // Waiting text must be flushed first to keep the order.
        if (!chunk.own && encoding == encoding_ && !chunk.hasCR && (ending == LineEnding::lf || chunk.breaks == 0)) {
            if (!flush())
                return std::nullopt;
            *out += QByteArrayView(source_).sliced(chunk.byteStart, chunk.byteLength);
            continue;
        }
        pending += decoded(c)->text;
        // Flushed in pieces, never between the two halves of a surrogate pair.
        if (pending.size() > (1 << 20) && !pending.back().isHighSurrogate() && !flush())
            return std::nullopt;
    }
    if (!flush())
        return std::nullopt;
    return out;
}

// Makes `offset` a chunk edge without changing the text. Both halves become own text, so a file
// chunk that is cut here can no longer be searched or written from its bytes.
void EditorBuffer::splitAt(qint64 offset)
{
    if (offset <= 0 || offset >= size())
        return;
    const qsizetype c = chunkAt(offset);
    const qint64 local = offset - unitsBefore_[size_t(c)];
    if (local == 0)
        return;
    const auto t = decoded(c);
    Chunk left = ownChunk(t->text.first(local));
    Chunk right = ownChunk(t->text.sliced(local));
    chunks_[size_t(c)] = std::move(left);
    chunks_.insert(chunks_.begin() + c + 1, std::move(right));
    dirtyFrom_ = std::min(dirtyFrom_, c);
}

// Moves the range out as whole chunks, after cutting at both ends, so that the sums contain `from`
// and `to` exactly. Chunks that are not cut keep their file bytes, even while they wait in the
// history. An empty range gives no chunks.
std::vector<EditorBuffer::Chunk> EditorBuffer::take(qint64 from, qint64 to)
{
    splitAt(from);
    splitAt(to);
    refreshIndex();
    const auto first = std::lower_bound(unitsBefore_.begin(), unitsBefore_.end(), from) - unitsBefore_.begin();
    const auto last = std::lower_bound(unitsBefore_.begin(), unitsBefore_.end(), to) - unitsBefore_.begin();
    std::vector<Chunk> out(std::make_move_iterator(chunks_.begin() + first), std::make_move_iterator(chunks_.begin() + last));
    chunks_.erase(chunks_.begin() + first, chunks_.begin() + last);
    dirtyFrom_ = std::min<qsizetype>(dirtyFrom_, first);
    return out;
}

void EditorBuffer::put(qint64 at, std::vector<Chunk> chunks)
{
    if (chunks.empty())
        return;
    splitAt(at);
    refreshIndex();
    const qsizetype first = std::lower_bound(unitsBefore_.begin(), unitsBefore_.end(), at) - unitsBefore_.begin();
    const qsizetype count = qsizetype(chunks.size());
    chunks_.insert(chunks_.begin() + first, std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
    dirtyFrom_ = std::min(dirtyFrom_, first);
    // Reaches from the chunk before the inserted ones to the chunk after them, the places where
    // small neighbours can meet.
    mergeAround(first - 1, first + count);
}

void EditorBuffer::mergeAround(qsizetype first, qsizetype last)
{
    first = std::max<qsizetype>(first, 0);
    last = std::min<qsizetype>(last, qsizetype(chunks_.size()) - 1);
    for (qsizetype k = first; k < last;) {
        Chunk& a = chunks_[size_t(k)];
        const Chunk& b = chunks_[size_t(k + 1)];
        // Two file chunks are never joined, which would turn their bytes into decoded text. After
        // a merge `k` stays, so the result is tried with its next neighbour: own chunks of 32K,
        // 32K, 32K and 4K end as 64K and 36K.
        if ((a.own || b.own) && a.units + b.units <= mergeLimit) {
            const QString joined = decoded(k)->text + decoded(k + 1)->text;
            chunks_[size_t(k)] = ownChunk(joined);
            chunks_.erase(chunks_.begin() + k + 1);
            --last;
            dirtyFrom_ = std::min(dirtyFrom_, k);
        } else {
            ++k;
        }
    }
}

// The removed chunks and the inserted length are all that undo needs. The Op holds offsets, not
// chunk numbers, so later splits and merges do not disturb it.
void EditorBuffer::replace(qint64 from, qint64 to, const QString& text)
{
    from = std::clamp<qint64>(from, 0, size());
    to = std::clamp<qint64>(to, from, size());
    if (from == to && text.isEmpty())
        return;
    Op op;
    op.at = from;
    op.removed = take(from, to);
    op.inserted = text.size();
    put(from, ownChunks(text));
    record(std::move(op));
    changed(Change{from, to - from, text.size()});
}

void EditorBuffer::type(qint64 from, qint64 to, const QString& text)
{
    from = std::clamp<qint64>(from, 0, size());
    to = std::clamp<qint64>(to, from, size());
    // Typing extends the last undo step if it directly continues it: "a" at 5 and then "b" at 6
    // become one Op at 5 with 2 units inserted. A step that ends in the clean state must not grow,
    // because the depth would stay the same and isModified would miss the change.
    if (lastTyped_ && groupDepth_ == 0 && redo_.empty() && from == to && !text.isEmpty() && !text.contains(u'\n') && !undo_.empty()
        && undo_.back().size() == 1 && undo_.back().front().at + undo_.back().front().inserted == from
        && cleanDepth_ != qsizetype(undo_.size())) {
        put(from, ownChunks(text));
        undo_.back().front().inserted += text.size();
        changed(Change{from, 0, text.size()});
        return;
    }
    replace(from, to, text);
    // Set after replace, since record clears it. Text with a line break ends the run, so the next
    // typing starts a new step.
    lastTyped_ = groupDepth_ == 0 && !text.isEmpty() && !text.contains(u'\n');
}

void EditorBuffer::record(Op op)
{
    lastTyped_ = false;
    // The first new edit after an undo drops the redo steps. If the clean state was among them, no
    // depth may count as clean any more: clean at 3, undone to 1, two new edits would reach 3
    // again with a different text.
    if (open_.empty() && !redo_.empty()) {
        if (cleanDepth_ > qsizetype(undo_.size()))
            cleanReachable_ = false;
        redo_.clear();
    }
    open_.push_back(std::move(op));
    if (groupDepth_ == 0) {
        undo_.push_back(std::move(open_));
        open_.clear();
    }
}

void EditorBuffer::changed(const std::optional<Change>& change)
{
    ++revision_;
    if (onChange_)
        onChange_(change);
}

void EditorBuffer::beginGroup() { ++groupDepth_; }

// Only the end of the outermost group makes an undo step, and a group without edits makes none. A
// call without an open group does nothing.
void EditorBuffer::endGroup()
{
    if (groupDepth_ > 0 && --groupDepth_ == 0 && !open_.empty()) {
        undo_.push_back(std::move(open_));
        open_.clear();
    }
}

// Serves undo and redo alike: takes the last group off `from`, reverts it and puts its inverse on
// `to`. It refuses while a group is open, whose edits are not on either stack yet.
std::optional<qint64> EditorBuffer::apply(std::vector<Group>& from, std::vector<Group>& to, EditorBuffer& buffer)
{
    if (from.empty() || buffer.groupDepth_ > 0)
        return std::nullopt;
    Group group = std::move(from.back());
    from.pop_back();
    buffer.lastTyped_ = false;
    Group inverse;
    qint64 caret = 0;
    // Backwards, because each Op's offset holds for the text its predecessors left. The inverse is
    // collected in that order, and the next apply turns it round again.
    for (auto op = group.rbegin(); op != group.rend(); ++op) {
        Op back;
        back.at = op->at;
        back.removed = buffer.take(op->at, op->at + op->inserted);
        // Summed before put takes the chunks. An Op at 5 with 3 units inserted and 2 removed takes
        // out 5 to 8, puts back 2 units, and leaves the caret at 7.
        back.inserted = std::accumulate(op->removed.begin(), op->removed.end(), qint64(0),
                                        [](qint64 sum, const Chunk& c) { return sum + c.units; });
        buffer.put(op->at, std::move(op->removed));
        caret = back.at + back.inserted;
        inverse.push_back(std::move(back));
    }
    to.push_back(std::move(inverse));
    buffer.changed(std::nullopt);
    return caret;
}

std::optional<qint64> EditorBuffer::undo() { return apply(undo_, redo_, *this); }
std::optional<qint64> EditorBuffer::redo() { return apply(redo_, undo_, *this); }

// The modified state is read first, as it depends on the depth of undo_. A modified buffer stays
// modified until markClean, since the clean text can no longer be reached by undo.
void EditorBuffer::clearHistory()
{
    const bool modified = isModified();
    undo_.clear();
    redo_.clear();
    open_.clear();
    cleanDepth_ = 0;
    cleanReachable_ = !modified;
}

bool EditorBuffer::isModified() const
{
    // Edits in an open group do not change the depth yet, so they are asked for separately.
    return !cleanReachable_ || cleanDepth_ != qsizetype(undo_.size()) || !open_.empty();
}

void EditorBuffer::markClean()
{
    // Makes the next typing start a step of its own, so that undo can return to exactly this
    // state.
    lastTyped_ = false;
    cleanDepth_ = qsizetype(undo_.size());
    // Inside a group with edits, the present text matches no depth that undo or redo could reach,
    // so none is counted as clean.
    cleanReachable_ = open_.empty();
}

} // namespace kol
