#pragma once
// Turns the bytes of a file opened in an editor tab into LF-only text and back: the encoding,
// the byte-order mark and the dominant line ending are remembered so that saving restores them.
// Pure functions, callable from any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace kol {

enum class LineEnding { lf, crlf, cr };

// In menu order.
const QList<LineEnding>& allLineEndings();
// "LF", "CRLF", "CR".
QString rawValue(LineEnding ending);
std::optional<LineEnding> lineEndingFromRaw(const QString& raw);
// "LF (Unix)", "CRLF (Windows)", "CR (ancien Mac)".
QString label(LineEnding ending);

enum class TextEncoding { utf8, utf16LE, utf16BE, windows1252, latin1 };

struct DecodedText {
    QString text; // LF is its only line break
    TextEncoding encoding = TextEncoding::utf8;
    bool hasBOM = false; // only when the file began with the BOM of `encoding`
    LineEnding lineEnding = LineEnding::lf;

    // "UTF-8", "UTF-8 (BOM)", "UTF-16 LE", "UTF-16 BE", "Windows-1252", "ISO-8859-1".
    QString encodingName() const;

    friend bool operator==(const DecodedText&, const DecodedText&) = default;
};

namespace EditorTextCodec {

// Never fails: BOM first, then the BOM's encoding (or UTF-8) strictly, then Windows-1252, then
// ISO-8859-1, then an empty text.
DecodedText decode(QByteArrayView bytes);

// Nothing when a character of `text` has no form in `encoding` (nothing is ever replaced).
std::optional<QByteArray> encode(QStringView text, TextEncoding encoding, bool hasBOM, LineEnding lineEnding);

// Ties go to LF over both others and to CRLF over CR; no break at all is LF.
LineEnding dominantLineEnding(QStringView units);
// The same rule over counts of lone LF, CRLF and lone CR.
LineEnding dominantLineEnding(qint64 lf, qint64 crlf, qint64 cr);
// CRLF and lone CR become LF.
QString withLFBreaks(QString text);

// Strict decoders, each giving nothing on the first byte the encoding refuses.
std::optional<QString> decodeStrict(QByteArrayView bytes, TextEncoding encoding);

} // namespace EditorTextCodec

// The UTF-16 offsets at which the lines of a text begin; only LF separates lines.
struct LineIndex {
    QList<qint64> starts{0};

    LineIndex() = default;
    explicit LineIndex(QStringView text);

    // 1-based; an LF belongs to the line it ends, offsets past the end to the last line and
    // negative offsets to line 1.
    qint64 line(qint64 offset) const;

    friend bool operator==(const LineIndex&, const LineIndex&) = default;
};

} // namespace kol
