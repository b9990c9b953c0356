/*
 * Turns the bytes of imported files into QString and cuts the text into lines and small values.
 * The strict decoders return none instead of guessing, which lets decodeLegacyText try them in
 * turn and fall back on the lossy one. The functions share no state, and a byte-order mark stays
 * in the decoded text until withoutByteOrderMark is called.
 */
#include "import/ImportText.h"

#include "model/Text.h"

#include <QStringDecoder>

namespace kol::ImportText {

namespace {

// Stateless makes a sequence cut off at the end of the bytes an error instead of a state kept for
// a next call; ConvertInitialBom keeps the mark in the text.
std::optional<QString> decodeStrict(QStringConverter::Encoding encoding, const QByteArray& bytes)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The conversion to QString is what runs the decoder, so hasError means something only after
    // it.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The characters Windows-1252 puts at 0x80–0x9F; 0 marks the five undefined bytes.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

} // namespace

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    return decodeStrict(QStringConverter::Utf8, bytes);
}

std::optional<QString> windows1252(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Plain char may be signed: without the cast 0x80 could be negative and miss the range
        // test.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 && byte <= 0x9F) {
            // 0x80 reads index 0, the euro sign U+20AC; 0x81 reads index 1, a 0, and the whole
            // text is refused.
            const char16_t mapped = kHighControls[byte - 0x80];
            if (mapped == 0)
                return std::nullopt;
            text.append(QChar(mapped));
        } else {
            // The rest of the code page is Latin-1.
            text.append(QChar(char16_t(byte)));
        }
    }
    return text;
}

QString lossyUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

std::optional<QString> utf16(const QByteArray& bytes, bool littleEndian)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    auto text = decodeStrict(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, bytes);
    if (!text)
        return std::nullopt;
    // A surrogate without its partner has no meaning (nor any UTF-8 form).
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = text->at(i);
        if (c.isHighSurrogate() && i + 1 < text->size() && text->at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            (*text)[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QString decodeLegacyText(const QByteArray& bytes)
{
    // UTF-8 goes first because Windows-1252 accepts nearly anything: C3 A9 is "é" here but would
    // become "é" there. A lone E9 is invalid UTF-8 and becomes "é" in the second step.
    if (auto text = strictUtf8(bytes))
        return *text;
    if (auto text = windows1252(bytes))
        return *text;
    return lossyUtf8(bytes);
}

QString withoutByteOrderMark(const QString& text)
{
    if (text.startsWith(QChar(0xFEFF)))
        return text.mid(1);
    return text;
}

// "a\r\nb" gives "a" and "b": at the carriage return the line feed is skipped and the next line
// starts at 3. Text ending in a newline gives a last empty line, and empty text gives one empty
// line.
QStringList lines(const QString& text)
{
    QStringList out;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (!Text::isNewline(c))
            continue;
        out.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    out.append(text.mid(start));
    return out;
}

std::optional<qint64> integer(const QString& text)
{
    return Text::parseDecimal(Text::trimmedSpacesAndTabs(text));
}

QString withoutControlCharacters(const QString& text)
{
    QString clean;
    clean.reserve(text.size());
    // Goes by whole code points, since a character beyond U+FFFF is two QChars that could not be
    // classified singly.
    for (const char32_t c : text.toUcs4())
        if (!Text::isControl(c))
            clean.append(QString::fromUcs4(&c, 1));
    return clean;
}

} // namespace kol::ImportText
