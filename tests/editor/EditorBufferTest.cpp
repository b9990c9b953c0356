// The chunked text buffer: read in chunks it gives what the codec gives for the whole file, edits
// and undo follow a plain string model, undoing everything gives the file's bytes back, and
// searching finds matches across chunk edges.
#include "editor/EditorBuffer.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace kol;

namespace {

// Writes the byte order mark and then each 16-bit unit by shifts, so the result does not depend on
// the machine: U+20AC gives 20 AC in big-endian order and AC 20 in little-endian. Units are not
// checked, so a lone surrogate goes through as it is, which one of the scan cases needs.
QByteArray utf16(const QString& text, bool big)
{
    QByteArray out = big ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : text) {
        const char16_t u = c.unicode();
        out.append(char(big ? u >> 8 : u & 0xFF));
        out.append(char(big ? u & 0xFF : u >> 8));
    }
    return out;
}

struct ScanCase {
    const char* name;
    // A plain literal is read up to its first zero byte, so the UTF-16 cases, which are full of
    // zero bytes, are built with utf16() instead.
    QByteArray data;
};

// Chunk sizes small enough to cut every fixture many times, at every kind of place.
const qsizetype chunkSizes[] = {8, 9, 13, 31, EditorBuffer::chunkBytes};

void expectSameAsCodec(const QByteArray& data, qsizetype chunkSize)
{
    const DecodedText whole = EditorTextCodec::decode(data);
    EditorBuffer buffer(EditorBuffer::scan(data, chunkSize));
    EXPECT_EQ(buffer.text(), whole.text);
    EXPECT_EQ(buffer.encoding(), whole.encoding);
    EXPECT_EQ(buffer.hasBOM(), whole.hasBOM);
    EXPECT_EQ(buffer.lineEnding(), whole.lineEnding);
    EXPECT_EQ(buffer.size(), whole.text.size());
    const LineIndex index(whole.text);
    // The loop below uses one line number for both sides, so it must not run when the counts
    // differ. The assertion leaves this helper only; the caller goes on with the next case.
    ASSERT_EQ(buffer.lineCount(), index.starts.size());
    for (qsizetype line = 0; line < index.starts.size(); ++line) {
        EXPECT_EQ(buffer.lineStart(line), index.starts[line]) << line;
        // section() cuts at the first line break, so the expected line comes without it. After a
        // final break the slice is empty, and so is the last line.
        EXPECT_EQ(buffer.line(line), whole.text.sliced(index.starts[line]).section(u'\n', 0, 0)) << line;
    }
    for (qint64 offset = 0; offset <= whole.text.size(); ++offset)
        EXPECT_EQ(buffer.lineOf(offset), index.line(offset) - 1) << offset;
}

TEST(EditorBuffer, ScanInChunksGivesWhatTheCodecGivesForTheWholeFile)
{
    const QString accents = QStringLiteral("déjà vu, naïve, œuvre, € ; emoji \U0001F600 ; kanji 漢字\n");
    // The lengths are chosen for the cuts. With chunks of 8, "0123456\r\n" leaves seven digits and
    // the CR in the first chunk and the LF in the next, which must still count as one break. The
    // long runs of x, y and z put the bytes that are not UTF-8 many chunks in, after a start that
    // gives no hint of them. In the tie case CRLF, LF and CR occur once each.
    const ScanCase cases[] = {
        {"empty", {}},
        {"bare UTF-8 mark", "\xEF\xBB\xBF"},
        {"ASCII lines", "alpha\nbeta\n\ngamma delta epsilon zeta eta theta\n"},
        {"UTF-8 multi-byte characters cut anywhere in a line without break",
         QString(accents).remove(u'\n').repeated(6).toUtf8()},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + accents.repeated(3).toUtf8()},
        {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBFx"},
        {"CRLF everywhere, cut between CR and LF", "0123456\r\n0123456\r\n0123456\r\n01234567\r\n"},
        {"CR at a chunk's last byte, LF after it", "0123456\r\n0123456\r\n"},
        {"UTF-16 CR at a chunk's last unit, LF after it", utf16(QStringLiteral("012\r\n012\r\n"), false)},
        {"lone CR", "one\rtwo\rthree\rfour five six seven\r"},
        {"mixed endings, CRLF dominant", "a\r\nb\r\nc\r\nd\ne\r\n"},
        {"mixed endings, tie to LF", "a\r\nb\nc\rd"},
        {"invalid UTF-8 far into the file", QByteArray(200, 'x') + "\xE9t\xE9\n"},
        {"Windows-1252 refuses 0x81", QByteArray(100, 'y') + "\x81\x80"},
        {"truncated UTF-8 at the end", QByteArray(40, 'z') + "\xE2\x82"},
        {"UTF-16 LE with surrogate pairs and CRLF", utf16(QString(accents).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).repeated(3), false)},
        {"UTF-16 BE", utf16(accents.repeated(2), true)},
        {"UTF-16 surrogate pair at a chunk's edge", utf16(QStringLiteral("abc\U0001F600").repeated(8), false)},
        {"UTF-16 LE odd length falls back", utf16(QStringLiteral("abc"), false) + "x"},
        {"UTF-16 LE lone surrogate falls back", utf16(QString(20, u'a') + QChar(0xD800) + QStringLiteral("b"), false)},
    };
    for (const ScanCase& c : cases)
        for (qsizetype size : chunkSizes) {
            SCOPED_TRACE(testing::Message() << c.name << ", chunks of " << size);
            expectSameAsCodec(c.data, size);
        }
}

// A random text over characters that exercise line breaks, multi-byte forms and surrogates.
QString randomText(QRandomGenerator& random, int length)
{
    // Draws 16-bit units and not characters, so the two halves of the emoji come separately and
    // often alone: the buffer has to hold texts that are not valid UTF-16 between edits. The break
    // is listed twice and is drawn 2 times in 14.
    static const QString alphabet = QStringLiteral("abc xyz\n\n\té€\U0001F600");
    QString out;
    for (int i = 0; i < length; ++i)
        out += alphabet.at(random.bounded(alphabet.size()));
    return out;
}

struct ModelCase {
    const char* name;
    QByteArray data;
};

TEST(EditorBuffer, RandomEditsFollowAStringModelAndUndoGivesTheBytesBack)
{
    // A fixed seed gives the same edits on each run, so a failing step number can be met again.
    QRandomGenerator random(82);
    const QString base = QStringLiteral("Dec 17 03:10:11 web-01 nginx[4242]: GET /é/€ HTTP/1.1 200\n").repeated(40);
    // One line is 58 units and 61 bytes in UTF-8, which makes 2440 bytes for 40 lines and some 38
    // chunks of 64. The euro sign is taken out for Windows-1252 because Latin-1, which writes the
    // bytes here, lacks it; é has the same byte in both.
    const ModelCase cases[] = {
        {"UTF-8 LF", base.toUtf8()},
        {"UTF-8 CRLF", QString(base).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8()},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + base.toUtf8()},
        {"UTF-16 LE", utf16(base, false)},
        {"Windows-1252", QString(base).remove(u'€').toLatin1()},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditorBuffer buffer(EditorBuffer::scan(c.data, 64));
        ASSERT_GT(buffer.chunkCount(), 20);
        std::u16string model = buffer.text().toStdU16String();
        std::vector<std::u16string> undone; // the models the undo steps go back to
        std::vector<std::u16string> redone;
        for (int step = 0; step < 400; ++step) {
            const int what = random.bounded(10);
            // 0 to 6 is an edit, 7 and 8 undo, 9 redoes. An undo with nothing to take back falls
            // through to the redo branch, and if that is empty too the step only runs the checks
            // below.
            if (what < 7) {
                const qint64 from = random.bounded(qint64(model.size()) + 1);
                // A draw of 0 allows up to 2999 units to be removed, far over many chunks;
                // otherwise it is at most 19, clipped to the end of the text.
                const qint64 to = std::min<qint64>(qint64(model.size()), from + random.bounded(what == 0 ? 3000 : 20));
                const QString text = randomText(random, random.bounded(what == 1 ? 500 : 6));
                // An edit that changes nothing is skipped before the model is pushed, so the
                // stacks stay in step whether or not the buffer would record it.
                if (from == to && text.isEmpty())
                    continue;
                const bool grouped = random.bounded(4) == 0;
                undone.push_back(model);
                redone.clear();
                if (grouped) {
                    // Two edits, one step.
                    buffer.beginGroup();
                    buffer.replace(from, to, text);
                    model.replace(size_t(from), size_t(to - from), text.toStdU16String());
                    // The group pushed a single model, so one undo has to take back this insertion
                    // and the replacement together.
                    buffer.insert(0, QStringLiteral("#"));
                    model.insert(0, u"#");
                    buffer.endGroup();
                } else {
                    buffer.replace(from, to, text);
                    model.replace(size_t(from), size_t(to - from), text.toStdU16String());
                }
            } else if (what < 9 && !undone.empty()) {
                ASSERT_TRUE(buffer.undo());
                redone.push_back(model);
                model = undone.back();
                undone.pop_back();
            } else if (!redone.empty()) {
                ASSERT_TRUE(buffer.redo());
                undone.push_back(model);
                model = redone.back();
                redone.pop_back();
            }
            ASSERT_EQ(buffer.size(), qint64(model.size())) << step;
            const qint64 a = random.bounded(qint64(model.size()) + 1), b = random.bounded(qint64(model.size()) + 1);
            ASSERT_EQ(buffer.text(std::min(a, b), std::max(a, b)).toStdU16String(),
                      model.substr(size_t(std::min(a, b)), size_t(std::abs(a - b))))
                << step;
            const qint64 breaks = qint64(std::count(model.begin(), model.end(), u'\n'));
            ASSERT_EQ(buffer.lineCount(), breaks + 1);
            const qint64 line = random.bounded(breaks + 1);
            const qint64 start = buffer.lineStart(line);
            ASSERT_TRUE(start == 0 || model[size_t(start - 1)] == u'\n');
            ASSERT_EQ(buffer.lineOf(start), line);
            ASSERT_EQ(qint64(std::count(model.begin(), model.begin() + start, u'\n')), line);
        }
        EXPECT_EQ(buffer.text().toStdU16String(), model);
        while (buffer.undo()) {
        }
        EXPECT_FALSE(buffer.isModified());
        // The edits put in plain \n, and encode() writes the ending it is given, so the encoding,
        // mark and ending found by the scan are all needed to get the same bytes.
        const std::optional<QByteArray> saved = buffer.encode(buffer.encoding(), buffer.hasBOM(), buffer.lineEnding());
        ASSERT_TRUE(saved);
        EXPECT_EQ(*saved, c.data);
    }
}

TEST(EditorBuffer, SavingChangesEncodingOnlyWhenEveryCharacterFits)
{
    // E9 opens a three-byte sequence in UTF-8, but a line break follows it, so the bytes cannot be
    // UTF-8 and are read as Windows-1252.
    EditorBuffer buffer(EditorBuffer::scan(QByteArray("caf\xE9\nthe\n"), 8));
    ASSERT_EQ(buffer.encoding(), TextEncoding::windows1252);
    buffer.insert(buffer.size(), QStringLiteral("\U0001F600"));
    // The question "save in UTF-8?" comes from this: nothing in Windows-1252, all in UTF-8.
    EXPECT_FALSE(buffer.encode(TextEncoding::windows1252, false, LineEnding::lf));
    EXPECT_EQ(buffer.encode(TextEncoding::utf8, false, LineEnding::crlf), QStringLiteral("café\r\nthe\r\n\U0001F600").toUtf8());
    // A surrogate pair split over two chunks by edits is still one character.
    EditorBuffer split = EditorBuffer::fromText(QStringLiteral("x"));
    split.insert(1, QString(QChar(0xD83D)));
    split.insert(2, QString(40000, u'y'));
    // Goes in at 2, in front of the 40000 letters, so the units read x, D83D, DE00, y and so on.
    // Converting each chunk by itself would meet two lone halves instead of one four-byte
    // character.
    split.insert(2, QString(QChar(0xDE00)));
    EXPECT_EQ(split.encode(TextEncoding::utf8, false, LineEnding::lf),
              (QStringLiteral("x\U0001F600") + QString(40000, u'y')).toUtf8());
}

TEST(EditorBuffer, ModifiedFollowsTheCleanState)
{
    EditorBuffer buffer = EditorBuffer::fromText(QStringLiteral("abc"));
    buffer.clearHistory();
    EXPECT_FALSE(buffer.isModified());
    buffer.insert(3, QStringLiteral("d"));
    EXPECT_TRUE(buffer.isModified());
    buffer.undo();
    EXPECT_FALSE(buffer.isModified());
    buffer.redo();
    buffer.markClean(); // saved with "abcd"
    buffer.undo();
    EXPECT_TRUE(buffer.isModified());
    buffer.insert(0, QStringLiteral("z")); // the saved state can no longer be reached
    // Comparing the number of steps would not be enough: "abcd" was saved at one step, and "zabc"
    // is one step as well. The insertion dropped the redo step that led to "abcd", so going back
    // to "abc" stays modified too.
    EXPECT_TRUE(buffer.isModified());
    buffer.undo();
    EXPECT_TRUE(buffer.isModified());
    EXPECT_EQ(buffer.text(), QStringLiteral("abc"));
}

TEST(EditorBuffer, TypedCharactersUndoTogetherUntilALineBreakOrAnotherEdit)
{
    EditorBuffer buffer = EditorBuffer::fromText(QStringLiteral("x"));
    for (QChar c : QStringLiteral("abc"))
        buffer.type(buffer.size(), buffer.size(), c);
    buffer.type(buffer.size(), buffer.size(), QStringLiteral("\n"));
    buffer.type(buffer.size(), buffer.size(), QStringLiteral("d"));
    buffer.type(0, 0, QStringLiteral("e")); // elsewhere: a step of its own
    buffer.markClean();
    buffer.type(1, 1, QStringLiteral("f")); // after a save: a step of its own
    // The current text first, then the text after each undo. "abc" goes in one step, the break and
    // the "d" in one each. "f" directly follows "e", so only markClean() keeps them apart. The
    // undo after the last entry has nothing left to take back.
    const QStringList expected{"efxabc\nd", "exabc\nd", "xabc\nd", "xabc\n", "xabc", "x"};
    for (const QString& text : expected) {
        EXPECT_EQ(buffer.text(), text);
        buffer.undo();
    }
    EXPECT_FALSE(buffer.canUndo());
}

std::vector<qint64> naiveFind(const QString& text, const QString& needle, Qt::CaseSensitivity cs)
{
    // Matches do not overlap, as each search starts after the match before: "aa" in "aaaa" gives 0
    // and 2, not 1. The needle must not be empty, or the position would never advance.
    std::vector<qint64> out;
    for (qsizetype i = text.indexOf(needle, 0, cs); i >= 0; i = text.indexOf(needle, i + needle.size(), cs))
        out.push_back(i);
    return out;
}

TEST(EditorBuffer, FindAcrossChunkEdgesLikeAWholeStringSearch)
{
    QRandomGenerator random(7);
    QString line;
    for (int i = 0; i < 3000; ++i)
        line += QStringLiteral("aab").at(random.bounded(3));
    EditorBuffer buffer(EditorBuffer::scan(line.toUtf8(), 16));
    // Edited chunks among raw ones.
    buffer.replace(100, 130, QStringLiteral("AAbaé"));
    buffer.insert(2000, QStringLiteral("baab"));
    const QString text = buffer.text();
    for (const auto& [needle, cs] : {std::pair{QStringLiteral("aab"), Qt::CaseSensitive}, std::pair{QStringLiteral("aa"), Qt::CaseSensitive},
                                     std::pair{QStringLiteral("b"), Qt::CaseSensitive}, std::pair{QStringLiteral("AAB"), Qt::CaseInsensitive},
                                     std::pair{QStringLiteral("baabaabaabaab"), Qt::CaseSensitive},
                                     std::pair{QStringLiteral("aé"), Qt::CaseSensitive}}) {
        SCOPED_TRACE(needle.toStdString());
        EXPECT_EQ(buffer.findAll(needle, cs), naiveFind(text, needle, cs));
        EXPECT_EQ(buffer.findAll(needle, cs, 3).size(), std::min<size_t>(3, naiveFind(text, needle, cs).size()));
        for (qint64 from = 0; from <= text.size(); ++from) {
            const qsizetype forward = text.indexOf(needle, from, cs);
            ASSERT_EQ(buffer.find(needle, from, cs), forward < 0 ? std::nullopt : std::optional<qint64>(forward)) << from;
            // A backward match has to begin before from. 0 is handled apart because Qt reads a
            // start of -1 as the last character and would search the whole text.
            const qsizetype backward = from == 0 ? -1 : text.lastIndexOf(needle, from - 1, cs);
            ASSERT_EQ(buffer.find(needle, from, cs, true), backward < 0 ? std::nullopt : std::optional<qint64>(backward)) << from;
        }
    }
}

// Replace all is worked out on a reading copy (as the pool does) and put into the buffer as one
// step: the text is a whole-string replacement of it, and one undo gives the text before back.
TEST(EditorBuffer, ReplaceAllWorkedOutOnACopyIsOneStepLikeAWholeStringReplace)
{
    QRandomGenerator random(11);
    QString raw;
    for (int i = 0; i < 3000; ++i)
        raw += QStringLiteral("aab\n").at(random.bounded(4));
    // Longer than a chunk: every match of it crosses a chunk edge.
    const QString longRun = QStringLiteral("baab").repeated(6);
    raw.insert(1000, longRun);
    raw.insert(2500, longRun);
    struct Case {
        QString needle, replacement;
        Qt::CaseSensitivity cs;
    };
    const Case cases[] = {
        {QStringLiteral("aab"), QStringLiteral("X"), Qt::CaseSensitive},
        {QStringLiteral("aa"), QStringLiteral("aaa"), Qt::CaseSensitive},         // grows, holds the needle
        {QStringLiteral("b"), QString(), Qt::CaseSensitive},                      // removes
        {QStringLiteral("AB\n"), QStringLiteral("é\n\n"), Qt::CaseInsensitive},   // adds lines
        {longRun, QStringLiteral("-"), Qt::CaseSensitive},                         // spans chunk edges
        {QStringLiteral("aé"), QStringLiteral("ÀÉ"), Qt::CaseSensitive},          // only in edited chunks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needle.toStdString() + " -> " + c.replacement.toStdString());
        EditorBuffer buffer(EditorBuffer::scan(raw.toUtf8(), 16));
        buffer.replace(100, 130, QStringLiteral("AAbaé"));
        buffer.insert(2000, QStringLiteral("baab"));
        // Makes the edited text the clean one, so that undoing the replacement can be seen to come
        // back exactly here and not to the scanned file.
        buffer.markClean();
        const QString before = buffer.text();
        QString expected = before;
        expected.replace(c.needle, c.replacement, c.cs);
        const qsizetype hits = qsizetype(naiveFind(before, c.needle, c.cs).size());
        ASSERT_GT(hits, 0);

        // The reading copy is a temporary that ends with this statement, so the result has to
        // stand without it.
        std::optional<EditorBuffer::Replaced> replaced = buffer.readingCopy().replacedAll(c.needle, c.replacement, c.cs);
        ASSERT_TRUE(replaced);
        EXPECT_EQ(buffer.text(), before) << "working it out changes nothing";
        EXPECT_EQ(replaced->count, hits);
        EXPECT_EQ(replaced->firstHit, naiveFind(before, c.needle, c.cs).front());
        buffer.adopt(std::move(*replaced));
        EXPECT_EQ(buffer.text(), expected);
        EXPECT_EQ(buffer.lineCount(), expected.count(u'\n') + 1);
        EXPECT_TRUE(buffer.isModified());

        ASSERT_TRUE(buffer.undo());
        EXPECT_EQ(buffer.text(), before);
        EXPECT_FALSE(buffer.isModified()) << "one undo takes the whole replacement back";
        ASSERT_TRUE(buffer.redo());
        EXPECT_EQ(buffer.text(), expected);
    }
    // No match gives no result at all, not one with a count of 0.
    EditorBuffer absent(EditorBuffer::scan(raw.toUtf8(), 16));
    EXPECT_FALSE(absent.replacedAll(QStringLiteral("zz"), QStringLiteral("y"), Qt::CaseSensitive));
    EditorBuffer emptied = EditorBuffer::fromText(QStringLiteral("abab"));
    emptied.adopt(*emptied.replacedAll(QStringLiteral("ab"), QString(), Qt::CaseSensitive));
    EXPECT_EQ(emptied.size(), 0);
    emptied.undo();
    EXPECT_EQ(emptied.text(), "abab");
}

// The work tells how far it has come, never going back, and stops when told to, with nothing
// to put in.
TEST(EditorBuffer, ReplaceAllReportsProgressAndStopsWhenTold)
{
    // Each line holds "ok" once, hence 5000 hits. The 105000 bytes make about 411 chunks of 256,
    // so there are hundreds of places to report from.
    const QByteArray data = QByteArray("2026-12-19 worker ok\n").repeated(5000);
    const EditorBuffer buffer(EditorBuffer::scan(data, 256));
    std::vector<qint64> reached;
    const auto full = buffer.replacedAll(QStringLiteral("ok"), QStringLiteral("KO"), Qt::CaseSensitive, [&](qint64 at) {
        reached.push_back(at);
        return true;
    });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->count, 5000);
    ASSERT_GT(reached.size(), size_t(buffer.chunkCount() / 2));
    EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end()));
    EXPECT_LE(reached.back(), buffer.size());
    EXPECT_GT(reached.back(), buffer.size() / 2);

    for (const size_t stopAt : {size_t(0), reached.size() / 2, reached.size() - 1}) {
        // The callback says yes stopAt times and then no: 0 refuses at the first report, and the
        // last value refuses only at the final one. Even that late stop has to give no result.
        size_t calls = 0;
        EXPECT_FALSE(buffer.replacedAll(QStringLiteral("ok"), QStringLiteral("KO"), Qt::CaseSensitive,
                                        [&](qint64) { return calls++ < stopAt; }))
            << stopAt;
    }
}

TEST(EditorBuffer, ReadingAllOfALargeTextKeepsFewChunksDecoded)
{
    // Nine bytes a line do not divide 64, so chunk edges fall at varying places in the line, at
    // times between the two bytes of é.
    const QByteArray data = QByteArray("ligne \xC3\xA9\n").repeated(2000);
    EditorBuffer buffer(EditorBuffer::scan(data, 64));
    ASSERT_GT(buffer.chunkCount(), EditorBuffer::decodedKept * 2);
    EXPECT_EQ(buffer.text(), QString::fromUtf8(data));
    EXPECT_LE(buffer.decodedCount(), EditorBuffer::decodedKept);
    // Deleting nearly everything and undoing it copies chunks, not text: still as few decoded.
    buffer.remove(5, buffer.size());
    EXPECT_EQ(buffer.lineCount(), 1);
    buffer.undo();
    EXPECT_EQ(buffer.lineCount(), 2001);
    EXPECT_EQ(buffer.encode(TextEncoding::utf8, false, LineEnding::lf), data);
}

} // namespace
