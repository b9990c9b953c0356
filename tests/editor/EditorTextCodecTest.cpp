// The codec: which encoding a byte sequence is read as, what BOM and line ending are remembered,
// and that saving gives the bytes back.
#include "editor/EditorTextCodec.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The values are ints because 0xEF inside braces would be a narrowing error for a signed char.
// char(v) keeps the low eight bits, and append takes a zero like any other byte, whereas a
// QByteArray built from a C string stops at the first zero and would cut the UTF-16 rows short.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// One row of the decode table: the input bytes and what DecodedText must then hold. The expected
// text has its CRLF and CR already turned into LF; ending is the style remembered beside it, which
// encode needs to write the breaks again.
struct DecodeCase {
    const char* name;
    QByteArray data;
    QString text;
    TextEncoding encoding;
    bool hasBOM;
    LineEnding ending;
    QString encodingName;
};

TEST(EditorTextCodec, DecodeTable)
{
    // The most frequent line ending wins: "a\r\nb\r\nc\n" has two CRLF and one LF, so CRLF. On a
    // tie LF beats CRLF and CRLF beats CR; without a break the answer is LF. Bytes that do not fit
    // their BOM fall back to Windows-1252, with the BOM left out of the text and hasBOM false: EF
    // BB BF 61 E9 gives just "a" and U+00E9. QStringLiteral takes its length from the literal, so
    // the rows with U+0000 inside keep their whole text.
    const QList<DecodeCase> cases{
        {"empty", {}, "", TextEncoding::utf8, false, LineEnding::lf, "UTF-8"},
        {"bare UTF-8 BOM", bytes({0xEF, 0xBB, 0xBF}), "", TextEncoding::utf8, true, LineEnding::lf, "UTF-8 (BOM)"},
        {"UTF-16 LE a", bytes({0xFF, 0xFE, 0x61, 0x00}), "a", TextEncoding::utf16LE, true, LineEnding::lf, "UTF-16 LE"},
        {"UTF-16 BE a", bytes({0xFE, 0xFF, 0x00, 0x61}), "a", TextEncoding::utf16BE, true, LineEnding::lf, "UTF-16 BE"},
        {"lone E9", bytes({0xE9}), QString(QChar(0xE9)), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"1252 euro byte", bytes({0x80, 0x0A}), QStringLiteral("\u20AC\n"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"BOM then invalid UTF-8", bytes({0xEF, 0xBB, 0xBF, 0x61, 0xE9}), QStringLiteral("a\u00E9"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"overlong slash", bytes({0xC0, 0xAF}), QStringLiteral("\u00C0\u00AF"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"encoded surrogate", bytes({0xED, 0xA0, 0x80}), QStringLiteral("\u00ED\u00A0\u20AC"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"UTF-8 cut at the end", bytes({0x61, 0xC3}), QStringLiteral("a\u00C3"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        // Undefined in Windows-1252, read as C1 controls: ISO-8859-1 is never reached.
        {"1252 undefined bytes", bytes({0x81, 0x8D, 0x8F, 0x90, 0x9D}), QStringLiteral("\u0081\u008D\u008F\u0090\u009D"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"second UTF-8 BOM is text", bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 0x61}), QStringLiteral("\uFEFFa"), TextEncoding::utf8, true, LineEnding::lf, "UTF-8 (BOM)"},
        {"UTF-16 LE odd length", bytes({0xFF, 0xFE, 0x61, 0x00, 0x62}), QStringLiteral("a\u0000b"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"UTF-16 LE lone high surrogate", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x61, 0x00}), QStringLiteral("\u0000\u00D8a\u0000"), TextEncoding::windows1252, false, LineEnding::lf, "Windows-1252"},
        {"UTF-16 LE pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), QStringLiteral("\U0001F600"), TextEncoding::utf16LE, true, LineEnding::lf, "UTF-16 LE"},
        {"UTF-32 LE BOM taken as UTF-16", bytes({0xFF, 0xFE, 0x00, 0x00}), QString(QChar(0)), TextEncoding::utf16LE, true, LineEnding::lf, "UTF-16 LE"},
        {"UTF-16 LE CRLF normalised", bytes({0xFF, 0xFE, 0x61, 0, 0x0D, 0, 0x0A, 0, 0x62, 0}), "a\nb", TextEncoding::utf16LE, true, LineEnding::crlf, "UTF-16 LE"},
        {"CRLF CRLF LF", "a\r\nb\r\nc\n", "a\nb\nc\n", TextEncoding::utf8, false, LineEnding::crlf, "UTF-8"},
        {"CRLF and LF tie", "a\r\nb\n", "a\nb\n", TextEncoding::utf8, false, LineEnding::lf, "UTF-8"},
        {"CRLF and CR tie", "a\r\nb\r", "a\nb\n", TextEncoding::utf8, false, LineEnding::crlf, "UTF-8"},
        {"two CR one LF", "a\rb\rc\n", "a\nb\nc\n", TextEncoding::utf8, false, LineEnding::cr, "UTF-8"},
        {"CR CR LF", "a\r\r\n", "a\n\n", TextEncoding::utf8, false, LineEnding::crlf, "UTF-8"},
    };
    for (const DecodeCase& c : cases) {
        // The rows share the expectations below, so only this name tells which one failed.
        SCOPED_TRACE(c.name);
        const DecodedText d = EditorTextCodec::decode(c.data);
        EXPECT_EQ(d.text, c.text) << d.text.toStdString();
        EXPECT_EQ(d.encoding, c.encoding);
        EXPECT_EQ(d.hasBOM, c.hasBOM);
        EXPECT_EQ(d.lineEnding, c.ending);
        // The name mentions the BOM for UTF-8 alone; a UTF-16 row with hasBOM true still expects
        // plain "UTF-16 LE" or "UTF-16 BE".
        EXPECT_EQ(d.encodingName(), c.encodingName);
    }
}

TEST(EditorTextCodec, EncodeTable)
{
    using E = TextEncoding;
    EXPECT_EQ(EditorTextCodec::encode(u"a", E::utf16LE, true, LineEnding::lf), bytes({0xFF, 0xFE, 0x61, 0x00}));
    EXPECT_EQ(EditorTextCodec::encode(u"a\nb", E::utf8, false, LineEnding::crlf), QByteArray("a\r\nb"));
    EXPECT_EQ(EditorTextCodec::encode(u"a\nb", E::utf8, false, LineEnding::cr), QByteArray("a\rb"));
    // CR and LF each become a full two-byte unit, 00 0D 00 0A, so the line ending has to be
    // applied to characters and not to single bytes. With the BOM flag false, nothing is put in
    // front.
    EXPECT_EQ(EditorTextCodec::encode(u"a\nb", E::utf16BE, false, LineEnding::crlf), bytes({0, 0x61, 0, 0x0D, 0, 0x0A, 0, 0x62}));
    // No replacement characters: a character without a form gives nothing at all.
    EXPECT_EQ(EditorTextCodec::encode(u"prix 5 \u20AC", E::latin1, false, LineEnding::lf), std::nullopt);
    EXPECT_EQ(EditorTextCodec::encode(u"\u20AC", E::windows1252, false, LineEnding::lf), bytes({0x80}));
    // U+0153 has a byte in Windows-1252 and U+4E2D has none: one such character voids the whole
    // result, the encodable part included.
    EXPECT_EQ(EditorTextCodec::encode(u"\u0153\u4E2D", E::windows1252, false, LineEnding::lf), std::nullopt);
    // A BOM only for the Unicode encodings.
    EXPECT_EQ(EditorTextCodec::encode(u"\u00E9", E::latin1, true, LineEnding::lf), bytes({0xE9}));
    EXPECT_EQ(EditorTextCodec::encode(u"\u00E9", E::windows1252, true, LineEnding::lf), bytes({0xE9}));
    // An empty text still gets its BOM, which the "bare UTF-8 BOM" row of the decode table reads
    // back as empty text with hasBOM true.
    EXPECT_EQ(EditorTextCodec::encode(u"", E::utf8, true, LineEnding::lf), bytes({0xEF, 0xBB, 0xBF}));
    // A lone surrogate (possible in a QString) would write a file that reads back as something else.
    const QString lone(QChar(0xD800));
    // The single-byte encodings have no byte for a surrogate, and well-formed UTF-8 and UTF-16 do
    // not allow one without its partner, so each encoding must refuse.
    for (E e : {E::utf8, E::utf16LE, E::utf16BE, E::windows1252, E::latin1})
        EXPECT_EQ(EditorTextCodec::encode(lone, e, false, LineEnding::lf), std::nullopt);
}

TEST(EditorTextCodec, LineEndingNames)
{
    EXPECT_EQ(allLineEndings(), (QList<LineEnding>{LineEnding::lf, LineEnding::crlf, LineEnding::cr}));
    // The two conversions must be inverses for each listed ending, or a stored value would come
    // back as another ending or as none.
    for (LineEnding e : allLineEndings())
        EXPECT_EQ(lineEndingFromRaw(rawValue(e)), e);
    EXPECT_EQ(lineEndingFromRaw("lf"), std::nullopt);
    EXPECT_EQ(label(LineEnding::cr), "CR (ancien Mac)");
    EXPECT_EQ(label(LineEnding::crlf), "CRLF (Windows)");
}

// A text with one kind of line ending comes back whole from encode then decode.
TEST(EditorTextCodec, RoundTripProperty)
{
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(34);
    // There is no CR here: decode turns it into LF, so such a text could not come back equal.
    // 0xD83D stands for a whole pair, completed below with 0xDE00 to make U+1F600; alone it would
    // make encode return nothing.
    const char16_t alphabet[] = {u'a', u'Z', u' ', u'\t', u'\u00E9', u'\u20AC', u'\u4E2D', u'\uFEFF', 0xD83D /*pair*/, u'\n'};
    for (int round = 0; round < 400; ++round) {
        QString text;
        // From 0 to 39 picks, so the empty text is covered too.
        const int length = random.bounded(40);
        for (int i = 0; i < length; ++i) {
            const char16_t u = alphabet[random.bounded(int(std::size(alphabet)))];
            text.append(QChar(u));
            if (u == 0xD83D)
                text.append(QChar(0xDE00));
        }
        // Without a break the bytes hold no trace of the ending passed to encode, and decode then
        // reports LF whatever was asked for.
        const bool anyBreak = text.contains(u'\n');
        for (TextEncoding enc : {TextEncoding::utf8, TextEncoding::utf16LE, TextEncoding::utf16BE}) {
            for (bool bom : {false, true}) {
                // Without a BOM, UTF-16 is read as UTF-8 or a single-byte encoding: not a round trip.
                if (enc != TextEncoding::utf8 && !bom)
                    continue;
                // A text opening with U+FEFF and saved without a BOM is read back as having one.
                if (!bom && text.startsWith(QChar(0xFEFF)))
                    continue;
                for (LineEnding ending : allLineEndings()) {
                    const auto data = EditorTextCodec::encode(text, enc, bom, ending);
                    // An assertion that stops the test, since the next line dereferences the
                    // optional.
                    ASSERT_TRUE(data.has_value());
                    const DecodedText back = EditorTextCodec::decode(*data);
                    SCOPED_TRACE(data->toHex().toStdString());
                    EXPECT_EQ(back.text, text);
                    EXPECT_EQ(back.encoding, enc);
                    EXPECT_EQ(back.hasBOM, bom);
                    EXPECT_EQ(back.lineEnding, anyBreak ? ending : LineEnding::lf);
                }
            }
        }
    }
}

TEST(EditorTextCodec, LineIndexTable)
{
    // starts holds the offset of each line's first character. It begins with 0 even for an empty
    // text, so there is at least one line, and line numbers count from 1.
    EXPECT_EQ(LineIndex(u"").starts, QList<qint64>{0});
    EXPECT_EQ(LineIndex(u"").line(0), 1);
    const LineIndex ab(u"a\nb");
    EXPECT_EQ(ab.starts, (QList<qint64>{0, 2}));
    EXPECT_EQ(ab.line(1), 1); // the LF ends line 1
    EXPECT_EQ(ab.line(2), 2);
    // Offsets outside the text are clamped: past the end gives the last line, below zero the
    // first.
    EXPECT_EQ(ab.line(99), 2);
    EXPECT_EQ(ab.line(-5), 1);
    // A final LF opens an empty last line, whose start equals the text's length, here 2.
    EXPECT_EQ(LineIndex(u"a\n").starts, (QList<qint64>{0, 2}));
    EXPECT_EQ(LineIndex(u"a\n").line(2), 2);
    // A CR is an ordinary character here.
    EXPECT_EQ(LineIndex(u"a\rb\n\nc").starts, (QList<qint64>{0, 4, 5}));
    // The starts are 0, 2, 4, 6, 8 and 10. Offset 7 is the LF of the fourth line, 7 / 2 + 1 = 4;
    // offset 10, just past the text, is on the empty sixth line.
    const LineIndex many(u"x\nx\nx\nx\nx\n");
    for (qint64 offset = 0; offset <= 10; ++offset)
        EXPECT_EQ(many.line(offset), offset / 2 + 1) << offset;
}

} // namespace

namespace {

// Long files are decoded in pieces: a character across a piece edge is whole, and an invalid
// byte far into the file still sends it to the fallback.
TEST(EditorTextCodec, PieceEdges)
{
    // These characters take 2, 3, 4 and 1 bytes in UTF-8.
    const QString tail = QStringLiteral("\u00E9\u20AC\U0001F600z");
    // The shift slides the tail back over the 1 MiB offset. With 1 the two bytes of U+00E9 lie on
    // either side of it; with 3 and 4 it cuts U+20AC after its first or second byte; with 0 and 2
    // a character starts exactly on it.
    for (int shift = 0; shift < 5; ++shift) {
        const QString text = QString((1 << 20) - shift, u'a') + tail;
        const DecodedText d = EditorTextCodec::decode(text.toUtf8());
        EXPECT_EQ(d.encoding, TextEncoding::utf8) << shift;
        EXPECT_EQ(d.text, text) << shift;
    }
    // 3 MiB of plain ASCII with E9 as the last byte but one. The "a" after it is no continuation
    // byte, so the UTF-8 reading fails only at the very end.
    QByteArray late(3 << 20, 'a');
    late[(3 << 20) - 2] = char(0xE9);
    const DecodedText d = EditorTextCodec::decode(late);
    EXPECT_EQ(d.encoding, TextEncoding::windows1252);
    // Windows-1252 gives one character per byte. An equal size shows that the fallback read the
    // data again from the start, with no piece lost or doubled.
    EXPECT_EQ(d.text.size(), late.size());
    EXPECT_EQ(d.text.at((3 << 20) - 2), QChar(0xE9));
}

} // namespace
