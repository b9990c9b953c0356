/*
 * Drives a terminal emulator built on libvterm with raw program output and checks what comes out:
 * screen text and colours, titles, links, scrollback, input modes and the bytes sent back for
 * keys. Tests build their own small terminal, write bytes to it, then read its state by row and
 * column, where row 0 is the top of the screen and negative rows reach back into the scrollback.
 * Several tests repeat one input for many cut positions, since program output can be split at any
 * byte. Mode and key tests run from tables of cases, while the last two tests cover the loading of
 * libvterm itself.
 */
#include "terminal/TerminalEmulator.h"
#include "terminal/VTermLibrary.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kol;

namespace {

// A separate string keeps the hex escape apart from what follows: in a single literal, "\x1bc"
// would take the c as another hex digit. Being a std::string, it also lets + join it to plain
// literals.
const std::string ESC = "\x1b";

} // namespace

TEST(TerminalEmulator, HoldsColouredText)
{
    TerminalEmulator t(5, 20);
    // "bleu " fills columns 0 to 4, the three coloured letters columns 5 to 7 and "!" column 8.
    // Each \xc3\xa9 pair is two bytes but a single cell, so columns count characters and not
    // bytes.
    t.write("bleu " + ESC + "[34m\xc3\xa9t\xc3\xa9" + ESC + "[0m!");
    EXPECT_EQ(t.lineText(0), QStringLiteral("bleu \u00e9t\u00e9!"));
    TerminalCell plain = t.cell(0, 0);
    TerminalCell blue = t.cell(0, 5);
    EXPECT_TRUE(plain.defaultForeground);
    EXPECT_FALSE(blue.defaultForeground);
    EXPECT_EQ(blue.text, QStringLiteral("\u00e9"));
    EXPECT_EQ(blue.foreground, QColor(0, 0, 238)); // palette entry 4
    EXPECT_TRUE(t.cell(0, 8).defaultForeground);
}

TEST(TerminalEmulator, StringsSplitAcrossWritesArriveWhole)
{
    // The two inputs cover both ways of ending a string: BEL for the title, ESC and a backslash
    // for the directory. The single letter after each shows that ordinary text resumes right after
    // the terminator.
    const std::string title = ESC + "]0;mon titre \xc3\xa0 moi" + "\x07" + "x";
    const std::string cwd = ESC + "]7;file://h/tmp/dossier" + ESC + "\\" + "y";
    for (const std::string& input : {title, cwd}) {
        // Both ends are included, so the first and last rounds also pass an empty write. A fresh
        // terminal for each cut keeps a title left by one round from hiding a failure in the next.
        for (size_t at = 0; at <= input.size(); ++at) {
            TerminalEmulator t(3, 30);
            t.write(input.substr(0, at));
            t.write(input.substr(at));
            if (input == title)
                EXPECT_EQ(t.title(), QStringLiteral("mon titre \u00e0 moi")) << at;
            else
                EXPECT_EQ(t.workingDirectory(), QStringLiteral("/tmp/dossier")) << at;
            // Once the terminator has arrived nothing may stay held, wherever the cut fell, even
            // between the ESC and the backslash.
            EXPECT_EQ(t.heldBytes(), 0u);
            EXPECT_EQ(t.lineText(0).size(), 1) << at; // only the text after the string is shown
        }
    }
}

TEST(TerminalEmulator, AnOverlongOpenStringIsNotHeldForEver)
{
    TerminalEmulator t(3, 30);
    // The introducer adds four bytes to the maxHeldString letters, so the open string is over the
    // limit within a single write.
    t.write(ESC + "]0;" + std::string(TerminalEmulator::maxHeldString, 'a'));
    EXPECT_EQ(t.heldBytes(), 0u);
    // The BEL still belongs to the abandoned string and closes it. Only "ok" may show: none of the
    // dropped letters can leak onto the screen as text.
    t.write(std::string("\x07") + "ok");
    EXPECT_EQ(t.lineText(0), QStringLiteral("ok"));
}

TEST(TerminalEmulator, KeepsScrollbackUpToItsLimit)
{
    // The third argument caps the scrollback at 5 lines. Twelve lines, each with a line break,
    // need 13 rows with the empty one under the cursor, so 9 leave the 4-row screen and the oldest
    // 4 of those are discarded. That leaves line4 to line8 in the history and line9 at the top of
    // the screen.
    TerminalEmulator t(4, 10, 5);
    for (int i = 0; i < 12; ++i)
        t.write("line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(t.scrollbackSize(), 5);
    EXPECT_EQ(t.lineText(-1), QStringLiteral("line8"));
    EXPECT_EQ(t.lineText(-5), QStringLiteral("line4"));
    EXPECT_EQ(t.lineText(0), QStringLiteral("line9"));
    // Absolute numbers run on without a gap from the newest scrollback line to the first screen
    // row.
    EXPECT_EQ(t.absoluteLine(0) - t.absoluteLine(-1), 1);
}

TEST(TerminalEmulator, TracksHyperlinksByPosition)
{
    TerminalEmulator t(4, 40);
    // The first OSC 8 sequence opens the link and the one with an empty address closes it. "voir "
    // takes columns 0 to 4, so "ici" is linked on columns 5 to 7 and column 8 is already outside.
    t.write("voir " + ESC + "]8;;https://exemple.fr/a" + ESC + "\\ici" + ESC + "]8;;" + ESC + "\\ fin\r\n");
    EXPECT_FALSE(t.hyperlinkAt(0, 4).has_value());
    EXPECT_EQ(t.hyperlinkAt(0, 5).value_or(QString()), QStringLiteral("https://exemple.fr/a"));
    EXPECT_EQ(t.hyperlinkAt(0, 7).value_or(QString()), QStringLiteral("https://exemple.fr/a"));
    EXPECT_FALSE(t.hyperlinkAt(0, 8).has_value());
    for (int i = 0; i < 6; ++i)
        t.write("\r\n");
    // The link scrolled into the scroll-back with its line.
    bool found = false;
    // Looks the line up by its text, so the test does not depend on how far it scrolled. Column 6
    // is the middle letter of "ici". If the line never reached the history, found stays false and
    // the test fails.
    for (int l = -t.scrollbackSize(); l < 0; ++l)
        if (t.lineText(l).startsWith(QStringLiteral("voir")))
            found = t.hyperlinkAt(l, 6).has_value();
    EXPECT_TRUE(found);
}

// The cases are brace-initialised by position, so the order of these fields must match the tables
// below.
struct ModeCase {
    // Becomes the suffix of the generated test name, so it must be unique in its table and hold
    // only letters, digits or underscores.
    const char* name;
    std::string input;
    MouseTracking tracking;
    MouseEncoding encoding;
    bool bracketed;
    unsigned keyboardFlags;
};

class TerminalModesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TerminalModesTest, FollowsTheProgram)
{
    const ModeCase& c = GetParam();
    // The expected modes are the same for every cut, so the parser has to carry a half-read
    // sequence from one feed to the next. The cut position is printed on failure.
    for (size_t at = 0; at <= c.input.size(); ++at) {
        TerminalModes m;
        m.feed(c.input.substr(0, at));
        m.feed(c.input.substr(at));
        EXPECT_EQ(m.mouseTracking(), c.tracking) << at;
        EXPECT_EQ(m.mouseEncoding(), c.encoding) << at;
        EXPECT_EQ(m.bracketedPaste(), c.bracketed) << at;
        EXPECT_EQ(m.keyboardFlags(), c.keyboardFlags) << at;
    }
}

// Some cases turn on small differences. A line feed inside "10\n00" leaves the number at 1000,
// whereas CAN (\x18) drops the sequence and "00h" after it sets nothing. Pushing keyboard flags 1,
// then 3, then popping once gives back 1. The literal is split after \x18 because the zeros would
// otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Modes, TerminalModesTest,
    ::testing::Values(
        ModeCase{"none", "plain text", MouseTracking::Off, MouseEncoding::Default, false, 0},
        ModeCase{"x10", ESC + "[?9h", MouseTracking::X10, MouseEncoding::Default, false, 0},
        ModeCase{"normalSgr", ESC + "[?1000;1006h", MouseTracking::Normal, MouseEncoding::Sgr, false, 0},
        ModeCase{"buttonEvent", ESC + "[?1002h" + ESC + "[?1005h", MouseTracking::ButtonEvent, MouseEncoding::Utf8, false, 0},
        ModeCase{"anyEventOff", ESC + "[?1003h" + ESC + "[?1003l", MouseTracking::Off, MouseEncoding::Default, false, 0},
        ModeCase{"pixels", ESC + "[?1003;1016h", MouseTracking::AnyEvent, MouseEncoding::SgrPixels, false, 0},
        ModeCase{"paste", ESC + "[?2004h", MouseTracking::Off, MouseEncoding::Default, true, 0},
        ModeCase{"pasteOff", ESC + "[?2004h" + ESC + "[?2004l", MouseTracking::Off, MouseEncoding::Default, false, 0},
        ModeCase{"insideTitleIgnored", ESC + "]0;[?2004h" + "\x07", MouseTracking::Off, MouseEncoding::Default, false, 0},
        // ESC inside a string ends it and starts a new sequence, as libvterm reads it.
        ModeCase{"escapeEndsTitle", ESC + "]0;" + ESC + "[?2004h" + "\x07", MouseTracking::Off, MouseEncoding::Default, true, 0},
        ModeCase{"stIsUtf8Byte", ESC + "]0;\xc3\x9c" + ESC + "[?1000h", MouseTracking::Normal, MouseEncoding::Default, false, 0},
        ModeCase{"controlInsideCsi", ESC + "[?10\n00h", MouseTracking::Normal, MouseEncoding::Default, false, 0},
        ModeCase{"controlAfterEscape", ESC + "\r[?1000h", MouseTracking::Normal, MouseEncoding::Default, false, 0},
        ModeCase{"cancelled", ESC + "[?10\x18" "00h", MouseTracking::Off, MouseEncoding::Default, false, 0},
        ModeCase{"keyboardPush", ESC + "[>1u", MouseTracking::Off, MouseEncoding::Default, false, 1},
        ModeCase{"keyboardPushPop", ESC + "[>1u" + ESC + "[>3u" + ESC + "[<u", MouseTracking::Off, MouseEncoding::Default, false, 1},
        ModeCase{"keyboardSet", ESC + "[=5;1u", MouseTracking::Off, MouseEncoding::Default, false, 5},
        ModeCase{"fullReset", ESC + "[?1000;2004h" + ESC + "[>1u" + ESC + "c", MouseTracking::Off, MouseEncoding::Default, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct KeyCase {
    const char* name;
    // Program output written before the key press, for cases where the encoding depends on a mode.
    // Empty when the default state is wanted.
    std::string setup;
    bool isKey;
    int key; // VTermKey, or a character
    VTermModifier mod;
    std::string expected;
};

class TerminalKeysTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeysTest, EncodesForTheProgram)
{
    const KeyCase& c = GetParam();
    TerminalEmulator t(4, 20);
    std::string sent;
    // The view does not own its bytes, so they are appended to a string that outlives the call.
    // Appending also joins output delivered in several pieces.
    t.onOutput = [&sent](std::string_view b) { sent.append(b); };
    t.write(c.setup);
    // Drops whatever the terminal may have answered to the setup, so that only the bytes of the
    // key are compared.
    sent.clear();
    if (c.isKey)
        t.sendKey(VTermKey(c.key), c.mod);
    else
        t.sendCharacter(char32_t(c.key), c.mod);
    EXPECT_EQ(sent, c.expected);
}

// Ctrl keeps the low five bits of the letter: 'c' is 0x63 and becomes 0x03. Alt puts an ESC in
// front, for characters and for Backspace alike. After "[?1h" the Up key changes from ESC [ A to
// ESC O A, which is why that case needs a setup.
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeysTest,
    ::testing::Values(
        KeyCase{"letter", "", false, 'a', VTERM_MOD_NONE, "a"},
        KeyCase{"accented", "", false, 0xe9, VTERM_MOD_NONE, "\xc3\xa9"},
        KeyCase{"ctrlC", "", false, 'c', VTERM_MOD_CTRL, "\x03"},
        KeyCase{"altIsMeta", "", false, 'b', VTERM_MOD_ALT, "\x1b" "b"},
        KeyCase{"up", "", true, VTERM_KEY_UP, VTERM_MOD_NONE, "\x1b[A"},
        KeyCase{"upApplication", ESC + "[?1h", true, VTERM_KEY_UP, VTERM_MOD_NONE, "\x1bOA"},
        KeyCase{"enter", "", true, VTERM_KEY_ENTER, VTERM_MOD_NONE, "\r"},
        KeyCase{"backspace", "", true, VTERM_KEY_BACKSPACE, VTERM_MOD_NONE, "\x7f"},
        KeyCase{"altBackspace", "", true, VTERM_KEY_BACKSPACE, VTERM_MOD_ALT, "\x1b\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalEmulator, GrowingTheScreenBringsScrollbackLinesBack)
{
    TerminalEmulator t(4, 20, 100);
    // The last line gets no line break, so ten lines take exactly ten rows: 4 on the screen and 6
    // in the scrollback.
    for (int i = 0; i < 10; ++i)
        t.write("ligne " + std::to_string(i) + (i + 1 < 10 ? "\r\n" : ""));
    ASSERT_EQ(t.scrollbackSize(), 6);
    // Four more rows take the four newest lines back from the history, which leaves 2 there and
    // puts "ligne 2" at the top. The cursor stays on its text, so it moves from row 3 to row 7,
    // still in column 7 after "ligne 9".
    t.resize(8, 20);
    EXPECT_EQ(t.scrollbackSize(), 2);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(t.lineText(r), QStringLiteral("ligne %1").arg(r + 2)) << r;
    // The cells past a line's text come back blank in the default colours.
    EXPECT_TRUE(t.cell(0, 15).text.isEmpty());
    EXPECT_TRUE(t.cell(0, 15).defaultBackground);
    EXPECT_EQ(t.cursorRow(), 7);
    EXPECT_EQ(t.cursorColumn(), 7);
}

// Output cut anywhere reads as it reads whole: every string still open at the end of a write is
// held back, and held only as long as libvterm itself would read it as open.
TEST(TerminalEmulator, OutputCutAnywhereReadsAsWhole)
{
    // No expected values are listed here: each input is judged against the same bytes written in
    // one go. Literals such as "\x9c" "ber" are split because b and e are hex digits. The input
    // ending in a lone ESC leaves its string open, since that ESC could still be the first half of
    // a terminator.
    const std::string cases[] = {
        ESC + "]0;titre \xc3\x9c" "ber" + "\x07" + "apr\xc3\xa8s",       // 0x9C inside UTF-8 does not end it
        ESC + "]0;abandonn\xc3\xa9" + ESC + "[1mgras" + ESC + "[0m",  // ESC other than \ ends it
        ESC + "\n]2;apr\xc3\xa8s saut" + "\x07" + "texte",             // a control between ESC and ]
        ESC + "]0;annul\xc3\xa9" + "\x18" + "visible",                  // CAN ends it
        ESC + "P$qm" + ESC + "\\" + "x" + ESC + "]7;file://h/tmp" + ESC + "\\" + "y",
        ESC + "]0;avec ESC" + ESC,
        "\xe2\x94\x80" + ESC + "[3b" + "\xcc\x81" + ESC + "[2b",             // a repeat of a cut character
    };
    for (const std::string& input : cases) {
        TerminalEmulator whole(3, 40);
        whole.write(input);
        // Starts at 1 and stops before the size so that both writes hold at least one byte.
        for (size_t at = 1; at < input.size(); ++at) {
            TerminalEmulator cut(3, 40);
            cut.write(input.substr(0, at));
            cut.write(input.substr(at));
            EXPECT_EQ(cut.title(), whole.title()) << at << " in " << input;
            EXPECT_EQ(cut.workingDirectory(), whole.workingDirectory()) << at;
            EXPECT_EQ(cut.lineText(0), whole.lineText(0)) << at << " in " << input;
            EXPECT_EQ(cut.heldBytes(), whole.heldBytes()) << at;
        }
    }
}

TEST(TerminalEmulator, AResetLeavesNothingOfThePreviousProgram)
{
    // Runs the same checks for both resets; they differ only in what is left on the screen.
    for (bool hard : {false, true}) {
        TerminalEmulator t(4, 30);
        // Starts as a dash so that an empty title at the end can only have come through the
        // callback.
        QString title = QStringLiteral("-");
        t.onTitle = [&title](const QString& s) { title = s; };
        // Leaves as much behind as one program can: a title, the alternate screen, mouse and paste
        // modes, reverse video, keyboard flags, a red pen and, last, a title cut off before its
        // end. That unfinished title must be dropped, or it would swallow the "login: " written
        // next.
        t.write("avant\r\n" + ESC + "]0;vim" + "\x07" + ESC + "[?1049h" + ESC + "[?1003;1006;2004h" + ESC + "[?5h"
                + ESC + "[>1u" + ESC + "[31mrouge" + ESC + "]0;coup");
        if (hard)
            t.reset();
        else
            t.softReset();
        EXPECT_FALSE(t.altScreen());
        EXPECT_FALSE(t.reverseVideo());
        EXPECT_EQ(t.modes().mouseTracking(), MouseTracking::Off);
        EXPECT_FALSE(t.modes().bracketedPaste());
        EXPECT_EQ(t.modes().keyboardFlags(), 0u);
        EXPECT_EQ(t.heldBytes(), 0u);
        EXPECT_EQ(title, QString());
        t.write("login: ");
        // A soft reset returns to the main screen with "avant" kept on row 0, so the prompt lands
        // on row 1. A hard reset clears everything and the prompt starts on row 0.
        EXPECT_TRUE(t.cell(hard ? 0 : 1, 0).defaultForeground); // the pen is reset too
        EXPECT_EQ(t.lineText(0), hard ? QStringLiteral("login:") : QStringLiteral("avant"));
        EXPECT_EQ(t.lineText(1), hard ? QString() : QStringLiteral("login:"));
    }
}

TEST(TerminalEmulator, KnowsWhichLinesWereWrapped)
{
    TerminalEmulator t(5, 10, 50);
    // Thirteen characters in 10 columns fill row 0 and put "abc" on row 1. The mark sits on the
    // row that runs over into the next, so row 0 has it and row 1, ended by a real line break,
    // does not.
    t.write("0123456789abc\r\nfin\r\n");
    EXPECT_TRUE(t.lineContinues(0));
    EXPECT_FALSE(t.lineContinues(1));
    EXPECT_FALSE(t.lineContinues(2));
    // The cursor is on row 3 of 5. The first line break takes it to the last row and the other
    // four scroll, so the wrapped row ends up at -4 and "abc" at -3.
    t.write("\r\n\r\n\r\n\r\n\r\n");
    ASSERT_EQ(t.scrollbackSize(), 4);
    EXPECT_TRUE(t.lineContinues(-4)); // the mark goes into the history with the line
    EXPECT_FALSE(t.lineContinues(-3));
}

// Output on which libvterm 0.1.4 writes past its buffers never reaches it as it came; what
// follows still shows. (Under the sanitizers of the fuzz build these inputs crashed.)
TEST(TerminalEmulator, OutputThatWouldCrashLibvtermIsDefused)
{
    struct Case {
        const char* name;
        std::string bytes;
        QString line;
        QString title;
    };
    // The NUL is built with std::string(1, '\0') because a literal converted to a string would
    // stop at it. In the two string cases, a control byte stands between the ESC and the
    // backslash, and the string must still end there, with the following text shown.
    const Case cases[] = {
        {"manyColons", ESC + "[" + std::string(20, ':') + "2mvisible", QStringLiteral("visible"), QString()},
        {"colonsCutAcrossWrites", ESC + "[" + std::string(10, ':'), QString(), QString()},
        {"manySemicolons", ESC + "[?1666666" + std::string(20, ';') + "2hsuite", QStringLiteral("suite"), QString()},
        {"controlBeforeStringEnd", ESC + "]0;titre" + ESC + "\x06\\suite", QStringLiteral("suite"), QStringLiteral("titre")},
        {"nulBeforeStringEnd", ESC + "Pq" + ESC + std::string(1, '\0') + "\\apr\xc3\xa8s", QStringLiteral("apr\u00e8s"), QString()},
    };
    for (const Case& c : cases) {
        TerminalEmulator t(3, 40);
        t.write(c.bytes);
        // Ten colons came in the first write and ten more come now, so the count has to survive
        // from one write to the next. The line and title in the table are not used for this case.
        // The name is turned into a std::string because == on two char pointers compares
        // addresses.
        if (std::string(c.name) == "colonsCutAcrossWrites") {
            t.write(std::string(10, ':') + "mfin");
            EXPECT_EQ(t.lineText(0), QStringLiteral("fin")) << c.name;
            continue;
        }
        EXPECT_EQ(t.lineText(0), c.line) << c.name;
        EXPECT_EQ(t.title(), c.title) << c.name;
    }
}

TEST(TerminalEmulator, AStringTooLongToHoldIsLeftOutWhole)
{
    TerminalEmulator t(3, 40);
    t.write(ESC + "]0;" + std::string(TerminalEmulator::maxHeldString, 'a'));
    // These bytes arrive with no introducer of their own, yet they belong to the string being
    // skipped and must be neither shown nor held.
    t.write(std::string(100, 'b'));
    EXPECT_EQ(t.heldBytes(), 0u);
    // The short title after the skipped one shows that the BEL ended the skipping and strings are
    // handled normally again.
    t.write(std::string("\x07") + "ok" + ESC + "]0;court" + "\x07");
    EXPECT_EQ(t.lineText(0), QStringLiteral("ok"));
    EXPECT_EQ(t.title(), QStringLiteral("court"));
    // Ended by an ESC that starts something else, which is read.
    t.write(ESC + "]0;" + std::string(TerminalEmulator::maxHeldString + 10, 'c') + ESC);
    // The ESC came at the end of the previous write, and only this "[" shows that it opens a new
    // sequence and is not half of a terminator. If it were lost, "[1m" would show as text. Column
    // 2 is the g of "gras", after "ok".
    t.write("[1mgras");
    EXPECT_EQ(t.lineText(0), QStringLiteral("okgras"));
    EXPECT_TRUE(t.cell(0, 2).bold);
}

// Without libvterm (not installed, or too old to have a function) the terminal says which and why
// in French, stays a blank screen of its size and sends nothing, rather than calling a null.
TEST(TerminalEmulator, WithoutItsLibraryTellsWhyAndStaysBlank)
{
    struct Case {
        const char* file;
        const char* named; // what the reason must name
    };
    // The first name cannot be opened at all. The second is zlib, which must be present on the
    // machine: it opens but has no vterm_new, so the reason has to name the function and not the
    // file.
    for (const Case& c : {Case{"libkolvenmark-nowhere.so.0", "libkolvenmark-nowhere.so.0"},
                          Case{"libz.so.1", "vterm_new"}}) {
        SCOPED_TRACE(c.file);
        LoadedLibrary library(c.file);
        VTermFunctions table;
        findVTermFunctions(library, table);
        ASSERT_FALSE(library.complete());

        TerminalEmulator t(5, 20, 100, nullptr, library.failure());
        const QString reason = t.unavailable();
        EXPECT_TRUE(reason.startsWith(QStringLiteral("Le terminal ne peut pas fonctionner"))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QStringLiteral("libvterm"))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String(c.named))) << reason.toStdString();

        int sent = 0;
        t.onOutput = [&](std::string_view) { ++sent; };
        t.write("texte" + ESC + "[31m rouge\r\n");
        t.sendKey(VTERM_KEY_ENTER, VTERM_MOD_NONE);
        t.sendCharacter(U'a', VTERM_MOD_NONE);
        // Ignored without the library: the checks below still expect the 5 by 20 given at
        // construction.
        t.resize(10, 40);
        t.reset();
        EXPECT_EQ(sent, 0);
        EXPECT_EQ(t.rows(), 5);
        EXPECT_EQ(t.columns(), 20);
        EXPECT_EQ(t.lineText(0), QString());
        EXPECT_EQ(t.cursorRow(), 0);
        // The last cell of the original size, to show that the whole grid can be read even though
        // nothing can be drawn.
        const TerminalCell blank = t.cell(4, 19);
        EXPECT_TRUE(blank.defaultBackground);
        EXPECT_EQ(blank.background, t.defaultBackground());
    }
}

TEST(TerminalEmulator, OpensItsLibraryAtFirstUse)
{
    QString failure;
    // Needs a usable libvterm on the machine. On failure the pointer is null and the message is
    // printed with the failed assertion; on success the message stays empty.
    const VTermFunctions* vterm = vtermLibrary(&failure);
    ASSERT_NE(vterm, nullptr) << failure.toStdString();
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_TRUE(TerminalEmulator(5, 20).unavailable().isEmpty());
}
