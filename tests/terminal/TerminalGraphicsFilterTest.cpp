/*
 * Checks that TerminalGraphicsFilter removes clipboard writes, inline files, sixel and kitty
 * images from terminal output while titles, hyperlinks and ordinary control sequences get through.
 * A table of input and expected pairs drives one parameterised test, which sends each input
 * through a new filter whole, cut in two at every position, and byte by byte. The two separate
 * tests keep a filter alive between calls, to look at the bytes it holds back and at what reset
 * clears.
 */
#include "terminal/TerminalGraphicsFilter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kol;

namespace {

// One filter takes the chunks in order, so a sequence opened in one chunk can be ended by a later
// one. Bytes still held after the last chunk are missing from the result.
std::string filterAll(const std::vector<std::string>& chunks)
{
    TerminalGraphicsFilter f;
    std::string out;
    for (const std::string& c : chunks)
        out += f.filter(c);
    return out;
}

// The cut may run from 0 to input.size(), and both ends give one empty chunk. A larger value would
// make substr throw std::out_of_range.
std::string filterSplitAt(const std::string& input, size_t at)
{
    return filterAll({input.substr(0, at), input.substr(at)});
}

const std::string ESC = "\x1b";
const std::string BEL = "\x07";
// The eight-bit string terminator, a single byte where the seven-bit form takes two (ESC and a
// backslash).
const std::string ST8 = "\x9c";

} // namespace

struct GraphicsCase {
    // Becomes part of the gtest test name, so it must be unique in the table and free of spaces
    // and punctuation.
    const char* name;
    std::string input;
    std::string expected;
};

class GraphicsFilterTest : public ::testing::TestWithParam<GraphicsCase> {};

TEST_P(GraphicsFilterTest, FiltersAndDoesNotDependOnChunking)
{
    const GraphicsCase& c = GetParam();
    EXPECT_EQ(filterAll({c.input}), c.expected);
    // The bound is inclusive: an input of 10 bytes gives 11 cuts, the first and last with an empty
    // half.
    for (size_t at = 0; at <= c.input.size(); ++at)
        EXPECT_EQ(filterSplitAt(c.input, at), c.expected) << "split at " << at;
    // One byte at a time, the worst chunking a pty can produce.
    std::vector<std::string> bytes;
    for (char b : c.input)
        bytes.emplace_back(1, b);
    EXPECT_EQ(filterAll(bytes), c.expected);
}

// Numbers are compared by value: 0052 counts as 52 and is dropped, while 50 passes. BEL ends a
// dropped APC but not a dropped DCS. The \x18 (CAN) in the last cases is added by the filter: with
// a lone ESC pending, removing the clipboard write after it would put that ESC next to "]52;c;"
// and form a new one, so CAN cancels it. Literals such as "\x9d" "1m" are split because a hex
// escape takes in every hex digit that follows.
INSTANTIATE_TEST_SUITE_P(
    Sequences, GraphicsFilterTest,
    ::testing::Values(
        GraphicsCase{"plain", "ls -l\r\ntotal 0\r\n", "ls -l\r\ntotal 0\r\n"},
        GraphicsCase{"clipboardBel", "a" + ESC + "]52;c;aGVsbG8=" + BEL + "b", "ab"},
        GraphicsCase{"clipboardEscBackslash", "a" + ESC + "]52;c;aGVsbG8=" + ESC + "\\b", "ab"},
        GraphicsCase{"titlePasses", ESC + "]0;title" + BEL, ESC + "]0;title" + BEL},
        GraphicsCase{"hyperlinkPasses", ESC + "]8;;http://x/" + ESC + "\\t" + ESC + "]8;;" + ESC + "\\",
                     ESC + "]8;;http://x/" + ESC + "\\t" + ESC + "]8;;" + ESC + "\\"},
        GraphicsCase{"setMarkPasses", ESC + "]1337;SetMark" + BEL, ESC + "]1337;SetMark" + BEL},
        GraphicsCase{"fileDropped", "<" + ESC + "]1337;File=name=eA==:AAAA" + BEL + ">", "<>"},
        GraphicsCase{"multipartDropped", ESC + "]1337;MultipartFile=x" + BEL, ""},
        GraphicsCase{"leadingZerosIgnored", ESC + "]0052;c;x" + BEL + "z", "z"},
        GraphicsCase{"nineZerosDropped", ESC + "]000000000" + BEL + "z", "z"},
        GraphicsCase{"sixelDropped", "a" + ESC + "P0;1q#0;2;0;0;0~~" + ESC + "\\b", "ab"},
        GraphicsCase{"statusRequestPasses", ESC + "P$qm" + ESC + "\\", ESC + "P$qm" + ESC + "\\"},
        GraphicsCase{"kittyDropped", ESC + "_Gf=100;AAAA" + ESC + "\\x", "x"},
        GraphicsCase{"otherApcPasses", ESC + "_Hello" + ESC + "\\", ESC + "_Hello" + ESC + "\\"},
        GraphicsCase{"undecidedAtEndPasses", ESC + "]52" + BEL, ESC + "]52" + BEL},
        GraphicsCase{"fiftyPasses", ESC + "]50;x" + BEL, ESC + "]50;x" + BEL},
        GraphicsCase{"escEscCsi", ESC + ESC + "[A", ESC + ESC + "[A"},
        GraphicsCase{"escThenLineFeed", ESC + "\n[A", "\n" + ESC + "[A"},
        GraphicsCase{"belInsideDroppedDcs", ESC + "Pq" + BEL + "more" + ESC + "\\x", "x"},
        GraphicsCase{"belEndsDroppedApc", ESC + "_Gx" + BEL + "y", "y"},
        GraphicsCase{"c1RemovedInsideString", ESC + "]0;a\x90\x98\x9d\x9e\x9f" "b" + BEL, ESC + "]0;ab" + BEL},
        GraphicsCase{"stEndsString", ESC + "]0;t" + ST8 + "x", ESC + "]0;t" + ST8 + "x"},
        GraphicsCase{"c1PassesInGround", "a\x90\x9d" "b", "a\x90\x9d" "b"},
        GraphicsCase{"c1InsideCsiRemoved", ESC + "[3\x9d" "1m", ESC + "[31m"},
        GraphicsCase{"canAbortsDrop", ESC + "]52;c;AAAA\x18z", "z"},
        GraphicsCase{"escInsideDropStartsNewSequence", ESC + "]52;c;AA" + ESC + "[1mz", ESC + "[1mz"},
        GraphicsCase{"overlongUndecidedHeaderDropped",
                     ESC + "]" + std::string(31, '\x01') + "0;t" + BEL + "z", "z"},
        GraphicsCase{"sosPasses", ESC + "Xsos" + ESC + "\\", ESC + "Xsos" + ESC + "\\"},
        GraphicsCase{"introducerAfterEscVanishes", "a" + ESC + "\x9d" "b", "ab"},
        // What follows a dropped sequence must not join what came before it into a new one.
        GraphicsCase{"loneEscBeforeDrop", ESC + ESC + "]52;x" + BEL + "]52;c;ZGF0YQ==" + BEL,
                     ESC + "\x18]52;c;ZGF0YQ==" + BEL},
        GraphicsCase{"undecidedHeaderBeforeDrop", ESC + "]5" + ESC + "]52;x" + BEL + "2;c;ZGF0YQ==" + BEL,
                     ESC + "]5\x18" "2;c;ZGF0YQ==" + BEL},
        GraphicsCase{"loneEscBeforeVanishingIntroducer", ESC + "\n" + ESC + ESC + "\x98]1337;File=x" + BEL,
                     "\n" + ESC + ESC + "\x18]1337;File=x" + BEL},
        GraphicsCase{"openStringBeforeDrop", ESC + "]0;t" + ESC + "]52;x" + BEL + "ok", ESC + "]0;t\x18ok"},
        GraphicsCase{"loneEscBeforeSixel", ESC + ESC + "Pqx" + ESC + "\\Pq#0" + ESC + "\\",
                     ESC + "\x18Pq#0" + ESC + "\\"}),
    [](const auto& info) { return std::string(info.param.name); });

// After ESC ] 5 the number can still become 52, which is dropped, or 50, which passes, so nothing
// comes out and 3 bytes are held. The next chunk settles it, and the held bytes come out in front
// of it.
TEST(GraphicsFilterHolding, HoldsAnUndecidedHeaderUntilItsKindIsKnown)
{
    TerminalGraphicsFilter f;
    EXPECT_EQ(f.filter(ESC + "]5"), "");
    EXPECT_EQ(f.heldSize(), 3u);
    EXPECT_EQ(f.filter("0;x" + BEL), ESC + "]50;x" + BEL);

    // A lone ESC at the end of a chunk is held too, while the text before it goes out at once. The
    // final byte A closes the sequence, so the mode is back to Ground.
    TerminalGraphicsFilter g;
    EXPECT_EQ(g.filter("ok" + ESC), "ok");
    EXPECT_EQ(g.filter("[A"), ESC + "[A");
    EXPECT_EQ(g.filter(""), "");
    EXPECT_EQ(g.mode(), TerminalGraphicsFilter::Mode::Ground);
}

TEST(GraphicsFilterHolding, ResetForgetsAPendingSequence)
{
    // A run that ended inside a clipboard write must not swallow the next run's first output.
    TerminalGraphicsFilter f;
    // The number 52 and its semicolon are enough to choose dropping, so the payload is discarded
    // and the string stays open.
    EXPECT_EQ(f.filter(ESC + "]52;c;AAAA"), "");
    f.reset();
    EXPECT_EQ(f.filter("login: "), "login: ");
}
