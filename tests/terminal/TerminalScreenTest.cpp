// The terminal grid against libvterm's own screen layer on the same output (ScreenOracle.h), and
// what the grid knows that libvterm's screen does not: which lines were wrapped.
#include "ScreenOracle.h"
#include "support/Screenshot.h"

#include <QFile>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kol;
using kol::test::ScreenOracle;

namespace {

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";

std::string fixture(const char* name)
{
    QFile file(kol::test::sourceDir() + QStringLiteral("/tests/terminal/fixtures/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::string numberedLines(int from, int to)
{
    std::string out;
    for (int i = from; i < to; ++i)
        out += "ligne " + std::to_string(i) + "\r\n";
    return out;
}

std::string colourTable()
{
    std::string out;
    for (int i = 0; i < 256; ++i) {
        out += CSI + "38;5;" + std::to_string(i) + "m" + CSI + "48;5;" + std::to_string(255 - i) + "mx";
        if (i % 32 == 31)
            out += CSI + "m\r\n";
    }
    for (int i = 0; i < 64; ++i)
        out += CSI + "38;2;" + std::to_string(i * 4) + ";10;200m" + CSI + "48:2::1:" + std::to_string(i) + ":3m#";
    out += CSI + "m\r\n";
    for (const char* sgr : {"1", "2", "3", "4", "4:3", "21", "5", "7", "9", "11", "19", "1;4;7", "22;24;27", "39;49"})
        out += CSI + sgr + "m" + sgr + " ";
    out += CSI + "0m fin\r\n";
    out += CSI + "1;31;44m gras" + CSI + "0m" + CSI + "90;107m clair " + CSI + "m\r\n";
    return out;
}

std::string wideAndCombining()
{
    std::string out = "日本語 中文 émoji 🙂 ok\r\n";
    out += "e\xcc\x81 a\xcc\x80\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87 zwj 👩\u200d💻\r\n";
    out += repeat("日", 45) + "\r\n";          // wide characters wrapping at the margin
    out += "abc" + CSI + "1;2H" + "X" + CSI + "2;1H" + "Y\r\n"; // over half of a wide character
    out += CSI + "5;79H" + "宽" + CSI + "6;80H" + "宽";       // a wide character that does not fit
    out += CSI + "7;1H" + "\xcc\x81" + "x\r\n";             // a combining mark with nothing before it
    return out;
}

std::string scrollRegions()
{
    std::string out = numberedLines(0, 30);
    out += CSI + "5;10r" + CSI + "10;1H" + numberedLines(100, 108);       // a region away from the top
    out += CSI + "5;1H" + ESC + "M" + ESC + "M" + "reverse index";        // scrolling down at its top
    out += CSI + "3S" + CSI + "2T" + CSI + "100S";                        // whole region, even too far
    out += CSI + "1;12r" + CSI + "12;1H" + numberedLines(200, 210);       // from the top: into the scroll-back
    out += CSI + "r" + CSI + "44m" + CSI + "24;1H\r\n\r\n" + CSI + "m";   // new rows take the background
    out += CSI + "4;1H" + CSI + "3L" + CSI + "8;1H" + CSI + "2M";         // insert and delete lines
    out += CSI + "6;20r" + CSI + "7;1H" + CSI + "5L" + CSI + "4M" + CSI + "r";
    out += CSI + "2;5H" + CSI + "5@" + "ins" + CSI + "3P" + CSI + "4X";   // insert, delete, erase characters
    out += CSI + "?69h" + CSI + "5;30s" + CSI + "3;20r" + CSI + "20;10H"; // left and right margins
    out += numberedLines(300, 306) + CSI + "2S" + CSI + "3T" + CSI + "3;10H" + CSI + "2@" + CSI + "2L" + CSI + "M";
    out += CSI + "?69l" + CSI + "r" + CSI + "J" + CSI + "1J" + CSI + "2K";
    return out;
}

std::string alternateScreen()
{
    std::string out = numberedLines(0, 10) + "avant";
    out += CSI + "?1049h" + CSI + "H" + CSI + "2J" + numberedLines(50, 80) + CSI + "41m" + CSI + "5;5H" + "rouge";
    out += CSI + "?1049l" + "apres\r\n";
    out += CSI + "?47h" + "ancien" + CSI + "?47l" + CSI + "?1047h" + "moyen" + numberedLines(0, 30) + CSI + "?1047l";
    return out;
}

std::string lineAttributes()
{
    std::string out = CSI + "H" + ESC + "#6" + "double largeur" + repeat("x", 60) + "\r\n";
    out += ESC + "#3" + "haut\r\n" + ESC + "#4" + "bas\r\n" + ESC + "#5" + "normal\r\n";
    out += CSI + "1;1H" + ESC + "#5" + CSI + "2;1H" + CSI + "K" + numberedLines(0, 30);
    out += CSI + "1\"q" + "protege" + CSI + "0\"q" + "libre" + CSI + "?1K" + CSI + "?2J" + CSI + "K";
    out += CSI + "?5h" + numberedLines(40, 44) + CSI + "7mrev" + CSI + "?5l" + numberedLines(50, 70);
    out += CSI + "?7l" + repeat("z", 100) + CSI + "?7h" + "\r\n" + ESC + "c" + "apres reset";
    return out;
}

struct Stream {
    const char* name;
    std::string bytes;
};

std::vector<Stream> streams()
{
    return {
        {"vim", fixture("vim.out")},
        {"less", fixture("less.out")},
        {"top", fixture("top.out")},
        {"htop", fixture("htop.out")},
        {"colours", colourTable()},
        {"wide", wideAndCombining()},
        {"regions", scrollRegions()},
        {"alternate", alternateScreen()},
        {"lineAttributes", lineAttributes()},
        {"wrapping", repeat("0123456789", 50) + "\r\n" + repeat("mot ", 300) + numberedLines(0, 40)},
        // Output on which libvterm writes past its buffers: the emulator's guards change it before
        // either reader sees it, so both read the same defused bytes.
        {"defused", CSI + std::string(20, ':') + "2mvisible " + ESC + "]0;titre" + ESC + "\x06\\suite " + ESC + "Pq" + ESC
                        + std::string(1, '\0') + "\\fin"},
    };
}

} // namespace

// The same output in chunks of every size: after each chunk both grids hold the same cells and
// cursor; at the end of a stream the same scroll-back.
TEST(TerminalScreen, ReadsLikeLibvtermsScreenAfterEveryChunk)
{
    for (const Stream& stream : streams()) {
        ASSERT_FALSE(stream.bytes.empty()) << stream.name;
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            ScreenOracle pair(24, 80, 200);
            bool same = true;
            for (size_t at = 0; at < stream.bytes.size() && same; at += chunk) {
                pair.write(std::string_view(stream.bytes).substr(at, chunk));
                const std::string d = pair.difference(false);
                EXPECT_EQ(d, "") << stream.name << ", chunks of " << chunk << ", after byte " << at;
                same = d.empty();
            }
            EXPECT_EQ(pair.difference(), "") << stream.name << ", chunks of " << chunk;
        }
    }
}

// Resizing moves lines between the screen and the scroll-back as libvterm's screen did.
TEST(TerminalScreen, ResizesLikeLibvtermsScreen)
{
    struct Step {
        int rows, columns;
        std::string then;
    };
    const std::vector<Step> steps = {
        {10, 80, ""},                                   // cursor at the bottom: lines go to the scroll-back
        {30, 80, ""},                                   // they come back
        {30, 40, repeat("日本", 30) + "\r\n"},            // narrower, with wide characters
        {12, 100, CSI + "5;1H"},                        // the cursor high up: blank rows below go first
        {40, 20, CSI + "?1049h" + numberedLines(0, 50)}, // on the alternate screen nothing moves to the scroll-back
        {20, 30, CSI + "?1049l" + CSI + "44m" + "\r\n" + CSI + "m"},
        {25, 30, "fin"},
    };
    ScreenOracle pair(24, 80, 100);
    pair.write(numberedLines(0, 60) + CSI + "1;33m" + repeat("日本語 ", 10) + CSI + "m");
    ASSERT_EQ(pair.difference(), "");
    for (const Step& step : steps) {
        pair.resize(step.rows, step.columns);
        EXPECT_EQ(pair.difference(), "") << step.rows << "x" << step.columns;
        pair.write(step.then);
        EXPECT_EQ(pair.difference(), "") << step.rows << "x" << step.columns << " then output";
    }

    // Taller and narrower at once, with wide characters in the scroll-back that no longer fit at
    // the end of the row: they come back as their left half.
    ScreenOracle narrow(4, 10, 20);
    narrow.write(repeat("abc\xe6\x97\xa5x\r\n", 8));
    narrow.resize(12, 4);
    EXPECT_EQ(narrow.difference(), "");
    EXPECT_EQ(narrow.emulator.lineText(0), QStringLiteral("abc\u65e5"));
}

// A program that cycles through more colours than the pen table holds: pens no cell uses any
// more are given up, and every cell still shows its own colour.
TEST(TerminalScreen, KeepsEveryColourWhenThePenTableFills)
{
    ScreenOracle pair(24, 80, 50);
    std::string out;
    for (int i = 0; i < 90000; ++i) {
        out += CSI + "38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256 % 256) + ";" + std::to_string(i / 65536)
            + "m" + char('a' + i % 26);
        if (out.size() > 8192) {
            pair.write(out);
            out.clear();
        }
    }
    pair.write(out + CSI + "m");
    EXPECT_EQ(pair.difference(), "");
}

// More colours in use at once than the pen table holds (a scroll-back of truecolour cells): the
// cells already written keep theirs, and a new colour beyond the table's size shows in the
// default one rather than in a wrong one.
TEST(TerminalScreen, MoreColoursInUseThanPensFallBackToTheDefault)
{
    TerminalEmulator t(2, 100, 1000);
    std::string out;
    for (int i = 0; i < 70000; ++i) {
        out += CSI + "38;2;" + std::to_string(i % 256) + ";" + std::to_string(i / 256 % 256) + ";" + std::to_string(i / 65536 + 1)
            + "mx";
        if (i % 100 == 99)
            out += "\r\n";
        if (out.size() > 8192) {
            t.write(out);
            out.clear();
        }
    }
    t.write(out + CSI + "m");
    ASSERT_EQ(t.scrollbackSize(), 699);
    EXPECT_EQ(t.cell(-699, 1).foreground, QColor(1, 0, 1));  // the second cell ever written
    EXPECT_TRUE(t.cell(0, 99).defaultForeground);             // the 70,000th colour: no pen left
}

// Which lines go on in the next one: those the terminal wrapped, not those that merely end in a
// character at the margin before the program's own line end.
TEST(TerminalScreen, KnowsWrappedLinesFromLinesThatFillTheRow)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<int> continuing; // lines (negative: scroll-back) that go on in the next
        std::vector<int> ending;
    };
    const Case cases[] = {
        {"wrapped", repeat("x", 25) + "\r\nfin", {0, 1}, {2, 3}},
        {"exactWidthThenNewline", repeat("x", 10) + "\r\nsuite", {}, {0, 1}},
        {"wrappedInOneWriteOrTwo", repeat("y", 10) + "z", {0}, {1}},
        {"cursorMovedAway", repeat("x", 10) + CSI + "3;1H" + "a", {}, {0, 1, 2}},
        {"wideCharacterAtTheMargin", repeat("x", 9) + "日", {0}, {1}},
        {"wrapAtTheBottomScrolls", numberedLines(0, 3) + repeat("w", 15), {2}, {3}},
        {"intoTheScrollback", repeat("v", 15) + "\r\n" + numberedLines(0, 4), {-3}, {-2, -1, 0}},
        {"erasedLine", repeat("x", 15) + CSI + "1;1H" + CSI + "2K", {}, {0}},
        {"alternateScreenLeft", repeat("x", 15) + CSI + "?1049h" + repeat("y", 5) + CSI + "?1049l", {0}, {1}},
    };
    for (const Case& c : cases) {
        TerminalEmulator t(4, 10, 20);
        t.write(c.bytes);
        for (int line : c.continuing)
            EXPECT_TRUE(t.lineContinues(line)) << c.name << " line " << line;
        for (int line : c.ending)
            EXPECT_FALSE(t.lineContinues(line)) << c.name << " line " << line;
    }
    // A wrap cut between two writes is still a wrap.
    TerminalEmulator t(4, 10, 20);
    t.write(repeat("x", 10));
    t.write("y");
    EXPECT_TRUE(t.lineContinues(0));
}

// Where libvterm's screen layer itself fails, the grid goes on. A wide character in a terminal of
// one column: the state puts it at the start of the next row; libvterm's screen then writes its
// right half through a null pointer (so it cannot be the reference here), the grid keeps the
// character and stops at its edge.
TEST(TerminalScreen, AWideCharacterInOneColumnIsKept)
{
    TerminalEmulator t(4, 1, 10);
    t.write("\xe4\xb3\xb3" "a\xe6\x97\xa5");
    EXPECT_EQ(t.cell(1, 0).text, QStringLiteral("\u4cf3"));
    EXPECT_EQ(t.cell(1, 0).width, 1); // no room for its right half
    EXPECT_EQ(t.lineText(2), QStringLiteral("a"));
    EXPECT_EQ(t.lineText(3), QStringLiteral("\u65e5"));
}

// A scrolling region near the bottom, then a smaller window: libvterm would keep the region's top
// below the screen and scroll a negative number of rows at the next line feed. The region is
// dropped on the resize, the cursor stays, and output goes on.
TEST(TerminalScreen, AScrollRegionLeftBelowASmallerScreenIsDropped)
{
    TerminalEmulator t(24, 52, 10);
    t.write(CSI + "21;24r" + CSI + "23;5Hstatut");
    t.resize(12, 8);
    EXPECT_EQ(t.cursorRow(), 11);
    t.write("\r\n" + numberedLines(0, 14) + "fin");
    EXPECT_EQ(t.lineText(11), QStringLiteral("fin"));
    EXPECT_EQ(t.lineText(10), QStringLiteral("ligne 13"));
}

// A smaller window while the cursor is high up and text reaches further down: the lines above
// the cursor go to the scroll-back, the cursor stays on the screen at the top, and the text below
// the new bottom goes. (libvterm's screen put the cursor on row -11 here.)
TEST(TerminalScreen, AResizeKeepsTheCursorOnTheScreen)
{
    TerminalEmulator t(24, 52, 10);
    t.write("haut\r\nsuite" + CSI + "24;1Hbas" + CSI + "2;3H");
    t.resize(13, 29);
    EXPECT_EQ(t.cursorRow(), 0);
    EXPECT_EQ(t.cursorColumn(), 2);
    EXPECT_EQ(t.scrollbackSize(), 1);
    EXPECT_EQ(t.lineText(-1), QStringLiteral("haut"));
    EXPECT_EQ(t.lineText(0), QStringLiteral("suite"));
    t.write("K");
    EXPECT_EQ(t.lineText(0), QStringLiteral("suKte"));
}

// The scroll-back keeps runs: the text, colours and attributes of a line come back as written,
// blanks past its end in the default colours.
TEST(TerminalScreen, ScrollbackLinesKeepTheirLook)
{
    TerminalEmulator t(3, 20, 10);
    t.write(CSI + "1;31mrouge" + CSI + "0m " + CSI + "44mbleu" + CSI + "m" + CSI + "4m" + " " + CSI + "m\r\n");
    t.write("e\xcc\x81t\xc3\xa9 日本\r\n\r\n\r\n");
    ASSERT_EQ(t.scrollbackSize(), 2);
    EXPECT_EQ(t.lineText(-2), QStringLiteral("rouge bleu"));
    EXPECT_TRUE(t.cell(-2, 0).bold);
    EXPECT_EQ(t.cell(-2, 4).foreground, QColor(205, 0, 0));
    EXPECT_TRUE(t.cell(-2, 5).defaultBackground);
    EXPECT_EQ(t.cell(-2, 6).background, QColor(0, 0, 238));
    EXPECT_EQ(t.cell(-2, 10).underline, 1); // an underlined blank is kept
    EXPECT_TRUE(t.cell(-2, 15).defaultBackground);
    EXPECT_EQ(t.lineText(-1), QStringLiteral("e\u0301t\u00e9 \u65e5\u672c"));
    EXPECT_EQ(t.cell(-1, 4).width, 2);
    EXPECT_EQ(t.cell(-1, 0).text, QStringLiteral("e\u0301"));
}
