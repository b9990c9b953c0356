/*
 * Decoding takes the encoding from a leading byte-order mark, or assumes UTF-8, and falls back to
 * single-byte encodings when the strict decoder refuses the bytes. Line breaks are counted before
 * they are folded to LF, since folding erases the evidence. Encoding goes the other way: breaks
 * are expanded first, then the units are written out. ICU handles the single-byte encodings,
 * directly when encoding and through tables built once when decoding. LineIndex is independent of
 * both and finds a line by binary search over LF positions.
 */
#include "editor/EditorTextCodec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <array>
#include <memory>

namespace kol {

const QList<LineEnding>& allLineEndings()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. lineEndingFromRaw searches this list: an ending left out of it could not be
    // read back.
    static const QList<LineEnding> all{LineEnding::lf, LineEnding::crlf, LineEnding::cr};
    return all;
}

QString rawValue(LineEnding ending)
{
    switch (ending) {
    case LineEnding::lf: return QStringLiteral("LF");
    case LineEnding::crlf: return QStringLiteral("CRLF");
    case LineEnding::cr: return QStringLiteral("CR");
    }
    return {};
}

std::optional<LineEnding> lineEndingFromRaw(const QString& raw)
{
    // Comparing through rawValue keeps both directions in step. The match is exact: "lf" gives
    // nothing.
    for (LineEnding e : allLineEndings())
        if (rawValue(e) == raw)
            return e;
    return std::nullopt;
}

QString label(LineEnding ending)
{
    switch (ending) {
    case LineEnding::lf: return QStringLiteral("LF (Unix)");
    case LineEnding::crlf: return QStringLiteral("CRLF (Windows)");
    case LineEnding::cr: return QStringLiteral("CR (ancien Mac)");
    }
    return {};
}

QString DecodedText::encodingName() const
{
    switch (encoding) {
    // Only UTF-8 shows its mark in the name; UTF-16 reads the same with or without one.
    case TextEncoding::utf8: return hasBOM ? QStringLiteral("UTF-8 (BOM)") : QStringLiteral("UTF-8");
    case TextEncoding::utf16LE: return QStringLiteral("UTF-16 LE");
    case TextEncoding::utf16BE: return QStringLiteral("UTF-16 BE");
    case TextEncoding::windows1252: return QStringLiteral("Windows-1252");
    case TextEncoding::latin1: return QStringLiteral("ISO-8859-1");
    }
    return {};
}

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A converter that stops at the first byte or character it cannot map, instead of substituting.
Converter stoppingConverter(const char* name)
{
    // ICU calls do nothing when the status they receive already holds a failure, so it must start
    // at zero, and one check after both setters covers them together.
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return nullptr;
    ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return U_FAILURE(status) ? nullptr : std::move(c);
}

const char* icuName(TextEncoding encoding)
{
    // Every value other than windows1252 ends up as ISO-8859-1, so callers pass only the two
    // single-byte encodings.
    return encoding == TextEncoding::windows1252 ? "windows-1252" : "ISO-8859-1";
}

// Each byte's character as ICU's converter reads it, or nothing when the converter refuses it:
// asked once per encoding, then a single-byte file is decoded by table.
struct ByteTable {
    // Meaningful only where `mapped` is true: a refused byte keeps 0 here, which is also the unit
    // of a genuine NUL byte.
    std::array<char16_t, 256> unit{};
    std::array<bool, 256> mapped{};
    bool usable = false;
};

std::optional<QString> icuDecodeWhole(QByteArrayView bytes, TextEncoding encoding);

const ByteTable& byteTable(TextEncoding encoding)
{
    // Both tables are built on the first call, whichever encoding is asked for, by decoding each
    // byte value alone. Byte 0x80 gives U+20AC in Windows-1252 but U+0080 in ISO-8859-1.
    static const auto build = [](TextEncoding e) {
        ByteTable t;
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const std::optional<QString> one = icuDecodeWhole(QByteArrayView(&byte, 1), e);
            t.mapped[size_t(b)] = one && one->size() == 1;
            if (t.mapped[size_t(b)])
                t.unit[size_t(b)] = one->at(0).unicode();
            // Stays false only if no byte at all could be decoded, as when ICU cannot open the
            // converter; icuDecode then gives nothing.
            t.usable = t.usable || t.mapped[size_t(b)];
        }
        return t;
    };
    static const ByteTable windows1252 = build(TextEncoding::windows1252);
    static const ByteTable latin1 = build(TextEncoding::latin1);
    return encoding == TextEncoding::windows1252 ? windows1252 : latin1;
}

std::optional<QString> icuDecode(QByteArrayView bytes, TextEncoding encoding)
{
    const ByteTable& table = byteTable(encoding);
    if (!table.usable)
        return std::nullopt;
    // One unit per byte, so the size is exact, and the buffer is returned only once every slot has
    // been written.
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    // Read as unsigned: where char is signed, byte 0xE9 would otherwise index the tables at -23.
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (!table.mapped[p[i]])
            return std::nullopt;
        d[i] = table.unit[p[i]];
    }
    return out;
}

std::optional<QString> icuDecodeWhole(QByteArrayView bytes, TextEncoding encoding)
{
    Converter c = stoppingConverter(icuName(encoding));
    if (!c)
        return std::nullopt;
    if (bytes.isEmpty())
        return QString();
    // Single-byte encodings: one UTF-16 unit per byte at most (all of BMP), plus room for the
    // terminating zero ICU writes when there is space.
    QString out(bytes.size() + 1, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c.get(), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                    bytes.data(), int32_t(bytes.size()), &status);
    // The stop callbacks turn an unmappable byte into a failure status here; ICU warnings do not
    // count as failures.
    if (U_FAILURE(status))
        return std::nullopt;
    // ICU's count leaves out the terminating zero: one byte gives n = 1 and the two-unit buffer
    // shrinks to one.
    out.truncate(n);
    return out;
}

bool hasLoneSurrogate(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= n || !QChar::isLowSurrogate(text[i + 1].unicode()))
                return true;
            // Steps over the low half just checked; the next turn would otherwise take it for a
            // lone one. D83D DE00 passes as a pair, DE00 D83D is refused at its first unit.
            ++i;
        } else if (QChar::isLowSurrogate(u)) {
            return true;
        }
    }
    return false;
}

std::optional<QString> utf16Decode(QByteArrayView bytes, bool bigEndian)
{
    // An odd count leaves half a unit at the end, which is refused rather than dropped.
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString out(bytes.size() / 2, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    // Assembled by shifts, so the machine's own byte order plays no part: bytes 41 00 give U+0041
    // in little endian and U+4100 in big endian.
    for (qsizetype i = 0; i < out.size(); ++i, p += 2)
        d[i] = bigEndian ? char16_t(p[0] << 8 | p[1]) : char16_t(p[1] << 8 | p[0]);
    if (hasLoneSurrogate(out))
        return std::nullopt;
    return out;
}

} // namespace

namespace EditorTextCodec {

std::optional<QString> decodeStrict(QByteArrayView bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::utf8: {
        // A second BOM is text, and a sequence cut at the end is an error, not a wait for more.
        // Decoded in pieces cut before a lead byte, so that a Western file stops at its first
        // invalid byte instead of being read whole before the fallback.
        QString text(bytes.size(), Qt::Uninitialized);
        // Write position carried from piece to piece. UTF-8 yields at most one UTF-16 unit per
        // byte: three bytes for €, one unit; four bytes for an emoji, two units.
        QChar* out = text.data();
        constexpr qsizetype piece = 1 << 20;
        qsizetype at = 0;
        while (at < bytes.size()) {
            // If the cut falls on the last byte of € (E2 82 AC), two steps back bring it to E2,
            // and the whole character goes to the next piece.
            qsizetype cut = std::min(bytes.size(), at + piece);
            // Back to a byte that is not a continuation byte: never more than three steps in a
            // valid text (a longer run is invalid wherever it is cut).
            for (int step = 0; step < 3 && cut < bytes.size() && cut > at + 1 && (uchar(bytes[cut]) & 0xC0) == 0x80; ++step)
                --cut;
            // Each piece gets a fresh decoder, so each piece's start counts as initial: without
            // ConvertInitialBom, a U+FEFF that happened to open a later piece would vanish from
            // the text.
            QStringDecoder decoder(QStringConverter::Utf8,
                                   QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
            out = decoder.appendToBuffer(out, bytes.sliced(at, cut - at));
            if (decoder.hasError())
                return std::nullopt;
            at = cut;
        }
        // Cuts the unused tail: "é" reserved two units and filled one.
        text.truncate(out - text.constData());
        return text;
    }
    case TextEncoding::utf16LE: return utf16Decode(bytes, false);
    case TextEncoding::utf16BE: return utf16Decode(bytes, true);
    case TextEncoding::windows1252:
    case TextEncoding::latin1: return icuDecode(bytes, encoding);
    }
    return std::nullopt;
}

DecodedText decode(QByteArrayView bytes)
{
    DecodedText result;
    QByteArrayView rest = bytes;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        rest = bytes.sliced(3);
        result.hasBOM = true;
    } else if (bytes.startsWith("\xFF\xFE")) {
        rest = bytes.sliced(2);
        result.encoding = TextEncoding::utf16LE;
        result.hasBOM = true;
    } else if (bytes.startsWith("\xFE\xFF")) {
        rest = bytes.sliced(2);
        result.encoding = TextEncoding::utf16BE;
        result.hasBOM = true;
    }
    std::optional<QString> text = decodeStrict(rest, result.encoding);
    if (!text) {
        result.hasBOM = false;
        // Order matters: ISO-8859-1 gives every byte a character, so placed first it would leave
        // Windows-1252 no turn, and 0x80 would become a control character instead of €.
        for (TextEncoding fallback : {TextEncoding::windows1252, TextEncoding::latin1}) {
            result.encoding = fallback;
            if ((text = decodeStrict(rest, fallback)))
                break;
        }
        if (!text)
            text = QString();
    }
    // Must come before withLFBreaks, after which each text would look like LF.
    result.lineEnding = dominantLineEnding(*text);
    // In UTF-8 and the single-byte encodings a 0x0D byte is always a CR, so a byte search can
    // spare the two replacements. In UTF-16 it may be half of another character, such as U+0D05,
    // so the text is always folded.
    const bool utf16 = result.encoding == TextEncoding::utf16LE || result.encoding == TextEncoding::utf16BE;
    if (utf16 || rest.contains('\r'))
        result.text = withLFBreaks(std::move(*text));
    else
        result.text = std::move(*text);
    return result;
}

std::optional<QByteArray> encode(QStringView text, TextEncoding encoding, bool hasBOM, LineEnding lineEnding)
{
    // Declared outside the block because `text` becomes a view of it and is read until the end.
    // The input must hold LF breaks only: with CRLF asked for, an existing "\r\n" would come out
    // as "\r\r\n".
    QString withBreaks;
    if (lineEnding != LineEnding::lf) {
        withBreaks = text.toString();
        withBreaks.replace(QChar(u'\n'), lineEnding == LineEnding::crlf ? QStringLiteral("\r\n") : QStringLiteral("\r"));
        text = withBreaks;
    }
    // A lone surrogate has no form in any encoding (writing it raw would make a file that the
    // decoder refuses).
    if (hasLoneSurrogate(text))
        return std::nullopt;

    QByteArray out;
    switch (encoding) {
    case TextEncoding::utf8:
        if (hasBOM)
            out = QByteArrayLiteral("\xEF\xBB\xBF");
        // The surrogate check above is what keeps this lossless, as toUtf8 substitutes for a lone
        // surrogate instead of failing.
        out += text.toUtf8();
        return out;
    case TextEncoding::utf16LE:
    case TextEncoding::utf16BE: {
        const bool big = encoding == TextEncoding::utf16BE;
        if (hasBOM)
            out = big ? QByteArrayLiteral("\xFE\xFF") : QByteArrayLiteral("\xFF\xFE");
        // 0 or 2, depending on the mark. "A" in little endian with a mark comes out as FF FE 41
        // 00.
        const qsizetype start = out.size();
        out.resize(start + text.size() * 2);
        char* d = out.data() + start;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *d++ = char(big ? u >> 8 : u & 0xFF);
            *d++ = char(big ? u & 0xFF : u >> 8);
        }
        return out;
    }
    case TextEncoding::windows1252:
    case TextEncoding::latin1: {
        // `hasBOM` has no effect here, since these encodings have no byte-order mark.
        Converter c = stoppingConverter(icuName(encoding));
        if (!c)
            return std::nullopt;
        if (text.isEmpty())
            return QByteArray();
        out.resize(text.size() + 1); // single-byte: one byte per unit at most
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = ucnv_fromUChars(c.get(), out.data(), int32_t(out.size()),
                                          reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
        // € fails here for ISO-8859-1, while Windows-1252 writes it as 0x80.
        if (U_FAILURE(status))
            return std::nullopt;
        out.truncate(n);
        return out;
    }
    }
    return std::nullopt;
}

LineEnding dominantLineEnding(QStringView units)
{
    qint64 lf = 0, crlf = 0, cr = 0;
    char16_t previous = 0;
    for (QChar c : units) {
        const char16_t u = c.unicode();
        if (u == u'\r') {
            // Counted as lone at first, then moved to the CRLF count if an LF follows. "\r\n\r"
            // ends with one CRLF and one lone CR.
            ++cr;
        } else if (u == u'\n') {
            if (previous == u'\r') {
                ++crlf;
                --cr;
            } else {
                ++lf;
            }
        }
        previous = u;
    }
    return dominantLineEnding(lf, crlf, cr);
}

LineEnding dominantLineEnding(qint64 lf, qint64 crlf, qint64 cr)
{
    // With LF, CRLF and CR counts of 2, 3, 3 the answer is CRLF; 1, 2, 3 gives CR; 2, 2, 2 gives
    // LF.
    if (crlf > lf && crlf >= cr)
        return LineEnding::crlf;
    if (cr > crlf && cr > lf)
        return LineEnding::cr;
    return LineEnding::lf;
}

QString withLFBreaks(QString text)
{
    // Pairs go first: replacing lone CR beforehand would turn each CRLF into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    return text;
}

} // namespace EditorTextCodec

LineIndex::LineIndex(QStringView text)
{
    // Offsets are added after the initial 0, in ascending order, which the search in line() needs.
    // "a\nb\n" gives 0, 2, 4: a final LF opens an empty last line.
    const qsizetype n = text.size();
    const char16_t* p = text.utf16();
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] == u'\n')
            starts.append(i + 1);
}

qint64 LineIndex::line(qint64 offset) const
{
    if (starts.size() < 2)
        return 1;
    qsizetype low = 0, high = starts.size() - 1;
    while (low < high) {
        const qsizetype middle = (low + high + 1) / 2;
        if (offset < starts[middle])
            high = middle - 1;
        else
            low = middle;
    }
    return low + 1;
}

} // namespace kol
