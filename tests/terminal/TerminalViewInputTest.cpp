// Keys, wheel, mouse and clipboard of the terminal view as a Linux user expects them, the state a
// new run starts from, and copying wrapped lines. The view runs no child: what it sends to the
// program is caught by the interceptor.
#include "terminal/KolvenmarkTerminalView.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Kept apart from the text after it because a hex escape swallows every hex digit that follows:
// "\x1bb" would be read as one oversized character, not as ESC and b. Being a std::string, it also
// lets literals be joined with +.
const std::string ESC = "\x1b";

// A view of fixed size with a recorder on its input side. Tests play the program with
// view.receive(), play the user with key(), wheel(), move() or QTest, and read what the view sent
// with take().
struct Harness {
    KolvenmarkTerminalView view;
    std::string sent;
    Harness()
    {
        view.resize(800, 400);
        // The lambda holds this, so a Harness has to stay at the address where it was built.
        view.inputInterceptor = [this](std::string_view b) {
            sent.append(b);
            return true;
        };
    }
    // The text is given separately from the key code, because some rows depend on a key that
    // arrives without any.
    void key(int key, Qt::KeyboardModifiers modifiers, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(&view, &press);
    }
    // The angle is in eighths of a degree, 120 for one notch of a usual wheel, positive for
    // scrolling up. The pointer rests on cell (3, 2) counted from zero, which mouse reports write
    // as 4;3.
    void wheel(int angle, Qt::KeyboardModifiers modifiers = {})
    {
        const QPointF at = cellCentre(3, 2);
        // The pixel delta is left null, so the angle is the only distance the event carries.
        QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view, &event);
    }
    // No button is held, so this is plain hovering: a program gets it only in the mode that
    // reports every motion.
    void move(QPointF at, Qt::KeyboardModifiers modifiers = {})
    {
        QMouseEvent event(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, modifiers);
        QApplication::sendEvent(&view, &event);
    }
    // Column and row count from zero. The added half keeps the point away from cell edges, where
    // rounding a fractional cell size could land in a neighbour: (3, 2) gives 3.5 widths and 2.5
    // heights.
    QPointF cellCentre(int column, int row) const
    {
        const QSizeF cell = view.cellSize();
        return QPointF((column + 0.5) * cell.width(), (row + 0.5) * cell.height());
    }
    // Returns the bytes sent since the last call and leaves sent empty, so that each expectation
    // covers only the step before it.
    std::string take()
    {
        std::string out;
        out.swap(sent);
        return out;
    }
};

// --- Keys ------------------------------------------------------------------------------------------

struct KeyRow {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string modes; // what the program turned on before the key
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;       // the event's text, as the X11 platform gives it
    // The exact bytes, length included. A NUL has to be written std::string(1, '\0'), since a "\0"
    // literal would convert to an empty string.
    std::string bytes;
};

// Empty: it only ties the row type to the tests, as TEST_P needs a fixture class.
class TerminalKeyTableTest : public ::testing::TestWithParam<KeyRow> {};

// Each row gets its own Harness, so modes turned on by one row cannot reach the next.
TEST_P(TerminalKeyTableTest, SendsWhatTheProgramExpects)
{
    const KeyRow& row = GetParam();
    Harness h;
    // The modes go in as program output before the key is pressed, because they decide how that
    // key is encoded.
    h.view.receive(row.modes);
    h.key(row.key, row.modifiers, row.text);
    EXPECT_EQ(h.sent, row.bytes);
}

// These two are built from ESC at start-up; that works because objects of one source file are
// initialised in the order they are written.
const std::string extended = ESC + "[>1u";        // progressive keyboard flags
const std::string modifyOtherKeys = ESC + "[>4;2m"; // xterm's modifyOtherKeys level 2

// Control keeps the low five bits of a letter: A is 0x41 and gives 0x01, C gives 0x03. In the
// longer sequences the modifier number is 1 plus 1 for Shift, 2 for Alt and 4 for Control: Alt+Up
// has 3, Ctrl+Left has 5, Shift+F5 has 2. The CSI-u form puts the character code first, so Ctrl+J
// becomes 106;5 and Shift+Enter 13;2. With the extended flags on, Ctrl+A still sends its single
// byte, as it is not ambiguous with another key.
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeyTableTest,
    ::testing::Values(
        // Control with a letter: the control byte, the three that libvterm writes as CSI-u included.
        KeyRow{"ctrlA", "", Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), "\x01"},
        KeyRow{"ctrlJ", "", Qt::Key_J, Qt::ControlModifier, QStringLiteral("\n"), "\n"},
        KeyRow{"ctrlM", "", Qt::Key_M, Qt::ControlModifier, QStringLiteral("\r"), "\r"},
        KeyRow{"ctrlI", "", Qt::Key_I, Qt::ControlModifier, QStringLiteral("\t"), "\t"},
        KeyRow{"ctrlAltC", "", Qt::Key_C, Qt::ControlModifier | Qt::AltModifier, QString(), "\x1b\x03"},
        // Control with a symbol or digit.
        KeyRow{"ctrlSpace", "", Qt::Key_Space, Qt::ControlModifier, QStringLiteral(" "), std::string(1, '\0')},
        KeyRow{"ctrl2", "", Qt::Key_2, Qt::ControlModifier, QStringLiteral("2"), std::string(1, '\0')},
        KeyRow{"ctrlBracket", "", Qt::Key_BracketLeft, Qt::ControlModifier, QStringLiteral("\x1b"), "\x1b"},
        KeyRow{"ctrlBackslash", "", Qt::Key_Backslash, Qt::ControlModifier, QStringLiteral("\x1c"), "\x1c"},
        KeyRow{"ctrl6", "", Qt::Key_6, Qt::ControlModifier, QStringLiteral("6"), "\x1e"},
        KeyRow{"ctrlUnderscore", "", Qt::Key_Underscore, Qt::ControlModifier, QStringLiteral("\x1f"), "\x1f"},
        KeyRow{"ctrlSlash", "", Qt::Key_Slash, Qt::ControlModifier, QStringLiteral("/"), "\x1f"},
        KeyRow{"ctrl8", "", Qt::Key_8, Qt::ControlModifier, QStringLiteral("8"), "\x7f"},
        KeyRow{"ctrl1", "", Qt::Key_1, Qt::ControlModifier, QStringLiteral("1"), "1"},
        KeyRow{"ctrlDot", "", Qt::Key_Period, Qt::ControlModifier, QStringLiteral("."), "."},
        // Enter, Backspace, Tab, Escape and Space with modifiers.
        KeyRow{"enter", "", Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), "\r"},
        KeyRow{"shiftEnter", "", Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"), "\r"},
        KeyRow{"ctrlEnter", "", Qt::Key_Return, Qt::ControlModifier, QStringLiteral("\r"), "\r"},
        KeyRow{"altEnter", "", Qt::Key_Return, Qt::AltModifier, QStringLiteral("\r"), "\x1b\r"},
        KeyRow{"keypadEnter", "", Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), "\r"},
        KeyRow{"keypadEnterApplication", ESC + "=", Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r"), "\x1bOM"},
        KeyRow{"shiftKeypadEnter", ESC + "=", Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier, QStringLiteral("\r"), "\r"},
        KeyRow{"backspace", "", Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\x7f"), "\x7f"},
        KeyRow{"shiftBackspace", "", Qt::Key_Backspace, Qt::ShiftModifier, QStringLiteral("\x7f"), "\x7f"},
        KeyRow{"ctrlBackspace", "", Qt::Key_Backspace, Qt::ControlModifier, QStringLiteral("\x7f"), "\x08"},
        KeyRow{"altBackspaceDeletesAWord", "", Qt::Key_Backspace, Qt::AltModifier, QString(), "\x17"},
        KeyRow{"altShiftBackspace", "", Qt::Key_Backspace, Qt::AltModifier | Qt::ShiftModifier, QString(), "\x1b\x7f"},
        KeyRow{"ctrlAltBackspace", "", Qt::Key_Backspace, Qt::AltModifier | Qt::ControlModifier, QString(), "\x1b\x08"},
        KeyRow{"tab", "", Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), "\t"},
        KeyRow{"shiftTab", "", Qt::Key_Backtab, Qt::ShiftModifier, QString(), "\x1b[Z"},
        KeyRow{"ctrlTab", "", Qt::Key_Tab, Qt::ControlModifier, QString(), "\t"},
        KeyRow{"escape", "", Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), "\x1b"},
        KeyRow{"altEscape", "", Qt::Key_Escape, Qt::AltModifier, QString(), "\x1b\x1b"},
        KeyRow{"shiftSpace", "", Qt::Key_Space, Qt::ShiftModifier, QStringLiteral(" "), " "},
        KeyRow{"altSpace", "", Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "), "\x1b "},
        // Alt is Meta: ESC before the character.
        KeyRow{"altB", "", Qt::Key_B, Qt::AltModifier, QStringLiteral("b"), "\x1b" "b"},
        KeyRow{"altShiftB", "", Qt::Key_B, Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("B"), "\x1b" "B"},
        KeyRow{"altWithoutText", "", Qt::Key_F, Qt::AltModifier, QString(), "\x1b" "f"},
        KeyRow{"altAccented", "", Qt::Key_Eacute, Qt::AltModifier, QStringLiteral("\u00e9"), "\x1b\xc3\xa9"},
        KeyRow{"altDigit", "", Qt::Key_3, Qt::AltModifier, QStringLiteral("3"), "\x1b" "3"},
        // Text, cursor and function keys follow the program's modes.
        KeyRow{"text", "", Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("\u00e9"), "\xc3\xa9"},
        KeyRow{"shiftLetter", "", Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"), "A"},
        KeyRow{"up", "", Qt::Key_Up, Qt::NoModifier, QString(), "\x1b[A"},
        KeyRow{"upApplicationCursor", ESC + "[?1h", Qt::Key_Up, Qt::NoModifier, QString(), "\x1bOA"},
        KeyRow{"altUp", "", Qt::Key_Up, Qt::AltModifier, QString(), "\x1b[1;3A"},
        KeyRow{"ctrlLeft", "", Qt::Key_Left, Qt::ControlModifier, QString(), "\x1b[1;5D"},
        KeyRow{"f1", "", Qt::Key_F1, Qt::NoModifier, QString(), "\x1bOP"},
        KeyRow{"shiftF5", "", Qt::Key_F5, Qt::ShiftModifier, QString(), "\x1b[15;2~"},
        KeyRow{"delete", "", Qt::Key_Delete, Qt::NoModifier, QString(), "\x1b[3~"},
        // A program that asked for modified keys gets them in the CSI-u form.
        KeyRow{"extendedShiftEnter", extended, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"), "\x1b[13;2u"},
        KeyRow{"extendedCtrlJ", extended, Qt::Key_J, Qt::ControlModifier, QStringLiteral("\n"), "\x1b[106;5u"},
        KeyRow{"extendedShiftBackspace", extended, Qt::Key_Backspace, Qt::ShiftModifier, QString(), "\x1b[127;2u"},
        KeyRow{"extendedAltBackspace", extended, Qt::Key_Backspace, Qt::AltModifier, QString(), "\x1b\x7f"},
        KeyRow{"extendedCtrlA", extended, Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), "\x01"},
        KeyRow{"modifyOtherKeysShiftEnter", modifyOtherKeys, Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"), "\x1b[13;2u"},
        KeyRow{"modifyOtherKeysOff", modifyOtherKeys + ESC + "[>4m", Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"), "\r"},
        KeyRow{"keyboardFlagsPopped", extended + ESC + "[<u", Qt::Key_J, Qt::ControlModifier, QStringLiteral("\n"), "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalViewKeys, ShiftPageKeysScrollTheHistoryAndShiftInsertPastes)
{
    Harness h;
    // Enough lines to leave more than the two pages scrolled below in the history.
    for (int i = 0; i < 200; ++i)
        h.view.receive("ligne " + std::to_string(i) + "\r\n");
    // A page is one row less than the screen, so one line stays visible from one page to the next.
    const int page = h.view.emulator().rows() - 1;
    h.key(Qt::Key_PageUp, Qt::ShiftModifier);
    // The offset counts lines back from the live screen, so it grows on the way up and shrinks on
    // the way down.
    EXPECT_EQ(h.view.scrollOffset(), page);
    h.key(Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_EQ(h.view.scrollOffset(), 2 * page);
    h.key(Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(h.view.scrollOffset(), page);
    EXPECT_EQ(h.take(), ""); // the program never sees them
    h.key(Qt::Key_PageUp, Qt::NoModifier);
    // Without Shift the same key belongs to the program and is sent as its escape sequence.
    EXPECT_EQ(h.take(), "\x1b[5~");

    QApplication::clipboard()->setText(QStringLiteral("coll\u00e9"));
    h.key(Qt::Key_Insert, Qt::ShiftModifier);
    // Pasted text is sent as UTF-8, with no markers around it because the program has not asked
    // for bracketed paste.
    EXPECT_EQ(h.take(), "coll\xc3\xa9");
}

// --- Wheel -----------------------------------------------------------------------------------------

TEST(TerminalViewWheel, SmallStepsAddUpToReportsAndLines)
{
    Harness h;
    // 1000 turns on button reports, which include the wheel; 1006 selects their SGR form, with
    // decimal numbers.
    h.view.receive(ESC + "[?1000;1006h");
    for (int i = 0; i < 7; ++i)
        h.wheel(15); // a touchpad's small steps: 105 of the 120 of a notch
    EXPECT_EQ(h.take(), "");
    h.wheel(15);
    // The eighth step makes 8 * 15 = 120, one full notch and so one report. Button 64 is wheel up
    // and 65 wheel down.
    EXPECT_EQ(h.take(), "\x1b[<64;4;3M");
    h.wheel(-240);
    // 240 is two notches, sent as two separate reports rather than one larger one.
    EXPECT_EQ(h.take(), "\x1b[<65;4;3M\x1b[<65;4;3M");
    // A change of direction drops what was left of the other one.
    h.wheel(100);
    h.wheel(-30);
    h.wheel(30);
    EXPECT_EQ(h.take(), "");

    // With no mouse mode on, the wheel moves through the history instead, three lines a notch, so
    // one line for every 40 units.
    Harness plain;
    for (int i = 0; i < 100; ++i)
        plain.view.receive("ligne\r\n");
    plain.wheel(20);
    EXPECT_EQ(plain.view.scrollOffset(), 0);
    plain.wheel(20);
    // 20 + 20 reaches 40, hence one line; the full notch that follows adds three and gives 4.
    EXPECT_EQ(plain.view.scrollOffset(), 1);
    plain.wheel(120);
    EXPECT_EQ(plain.view.scrollOffset(), 4);
    EXPECT_EQ(plain.take(), "");
}

// One wheel movement on a screen prepared by modes, with the bytes the program should get for it.
struct AlternateScrollRow {
    const char* name;
    std::string modes;
    int angle;
    // Empty when the program gets nothing; the test then leaves the scroll offset unchecked.
    std::string bytes;
};

// Carries the row type for the wheel table.
class TerminalAlternateScrollTest : public ::testing::TestWithParam<AlternateScrollRow> {};

// The history is filled before the modes are applied, so a wheel movement that wrongly reached it
// would have lines to scroll and would show in the offset.
TEST_P(TerminalAlternateScrollTest, WheelOnTheAlternateScreen)
{
    const AlternateScrollRow& row = GetParam();
    Harness h;
    for (int i = 0; i < 100; ++i)
        h.view.receive("historique\r\n");
    h.view.receive(row.modes);
    h.wheel(row.angle);
    EXPECT_EQ(h.take(), row.bytes);
    // The main screen's history never moves under a full-screen program.
    if (!row.bytes.empty()) {
        // Rows that expect no bytes skip this check: on the main screen the wheel is meant to move
        // the offset.
        EXPECT_EQ(h.view.scrollOffset(), 0);
    }
}

// The wheel turns into cursor keys at one per 40 units: 120 gives three Up, -40 one Down, 80 two
// Up, in the ESC O form when application cursor keys are on. Mouse tracking takes precedence and
// yields one report for the notch instead of three keys. Resetting mode 1007 turns the conversion
// off.
INSTANTIATE_TEST_SUITE_P(
    Wheel, TerminalAlternateScrollTest,
    ::testing::Values(
        AlternateScrollRow{"cursorKeys", ESC + "[?1049h", 120, "\x1b[A\x1b[A\x1b[A"},
        AlternateScrollRow{"down", ESC + "[?1049h", -40, "\x1b[B"},
        AlternateScrollRow{"applicationCursor", ESC + "[?1049h" + ESC + "[?1h", 80, "\x1bOA\x1bOA"},
        AlternateScrollRow{"trackingWins", ESC + "[?1049h" + ESC + "[?1000;1006h", 120, "\x1b[<64;4;3M"},
        AlternateScrollRow{"turnedOff", ESC + "[?1049h" + ESC + "[?1007l", 120, ""},
        AlternateScrollRow{"mainScreen", "", 120, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Mouse -----------------------------------------------------------------------------------------

struct MotionRow {
    const char* name;
    // Holds the tracking mode and the report format; the test also searches it for 1016, the pixel
    // format.
    std::string modes;
    QPointF at; // in cells; negative is left of or above the grid
    Qt::KeyboardModifiers modifiers;
    // Empty when the motion must not be reported at all.
    std::string bytes;
};

// Carries the row type for the motion table.
class TerminalMotionTest : public ::testing::TestWithParam<MotionRow> {};

// Sends one hover to a fresh view and compares the report, then moves a pixel further to check
// that a position already reported is not repeated.
TEST_P(TerminalMotionTest, ReportsMotionLikeButtons)
{
    const MotionRow& row = GetParam();
    Harness h;
    h.view.receive(row.modes);
    const QSizeF cell = h.view.cellSize();
    // A quarter of the way into the cell, so that the extra pixel added below stays inside it.
    // Cell (3, 2) gives 3.25 widths and 2.25 heights.
    const QPointF at(row.at.x() * cell.width() + cell.width() / 4, row.at.y() * cell.height() + cell.height() / 4);
    h.move(at, row.modifiers);
    EXPECT_EQ(h.take(), row.bytes);
    // Moving inside the same cell says nothing more (in cells; pixel reports follow every pixel).
    if (row.modes.find("1016") == std::string::npos) {
        h.move(at + QPointF(1, 1), row.modifiers);
        EXPECT_EQ(h.take(), "");
    }
}

// A motion without a button is 32 + 3 = 35, plus 4 for Shift, 8 for Alt and 16 for Control: 39, 43
// and 51. The older formats add 32 to it, 67, which is the byte C in the X10 form; there column 4
// and row 3 become 36 and 35, the bytes $ and #. Shift stays with the terminal unless the program
// asks for it with CSI > 1 s. Positions outside the grid are clamped to 1, and mode 1002 reports
// motion only while a button is down.
INSTANTIATE_TEST_SUITE_P(
    Motion, TerminalMotionTest,
    ::testing::Values(
        MotionRow{"sgr", ESC + "[?1003;1006h", {3, 2}, {}, "\x1b[<35;4;3M"},
        MotionRow{"sgrControl", ESC + "[?1003;1006h", {3, 2}, Qt::ControlModifier, "\x1b[<51;4;3M"},
        MotionRow{"sgrAlt", ESC + "[?1003;1006h", {3, 2}, Qt::AltModifier, "\x1b[<43;4;3M"},
        MotionRow{"shiftNotAsked", ESC + "[?1003;1006h", {3, 2}, Qt::ShiftModifier, ""},
        MotionRow{"shiftAsked", ESC + "[?1003;1006h" + ESC + "[>1s", {3, 2}, Qt::ShiftModifier, "\x1b[<39;4;3M"},
        MotionRow{"x10Bytes", ESC + "[?1003h", {3, 2}, {}, "\x1b[MC$#"},
        MotionRow{"urxvt", ESC + "[?1003;1015h", {3, 2}, {}, "\x1b[67;4;3M"},
        MotionRow{"leftOfTheGrid", ESC + "[?1003;1006h", {-4, 2}, {}, "\x1b[<35;1;3M"},
        MotionRow{"pixelsClamped", ESC + "[?1003;1016h", {-4, -1}, {}, "\x1b[<35;1;1M"},
        MotionRow{"buttonEventOnly", ESC + "[?1002;1006h", {3, 2}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalViewMouse, MiddleClickPastesTheSelectionUnlessTheProgramTracksTheMouse)
{
    Harness h;
    h.view.show();
    // The offscreen platform has no X selection: the clipboard stands in for it.
    QApplication::clipboard()->setText(QStringLiteral("s\u00e9lection"));
    // mouseClick sends a press and a release; the paste has to come out once, not once for each.
    QTest::mouseClick(&h.view, Qt::MiddleButton, {}, h.cellCentre(2, 1).toPoint());
    EXPECT_EQ(h.take(), "s\xc3\xa9lection");

    h.view.receive(ESC + "[?2004h");
    QTest::mouseClick(&h.view, Qt::MiddleButton, {}, h.cellCentre(2, 1).toPoint());
    // Mode 2004 wraps a paste in 200~ and 201~, which lets the program tell it from typing.
    EXPECT_EQ(h.take(), "\x1b[200~s\xc3\xa9lection\x1b[201~");

    h.view.receive(ESC + "[?1000;1006h");
    QTest::mouseClick(&h.view, Qt::MiddleButton, {}, h.cellCentre(2, 1).toPoint());
    // The middle button is number 1, with M for the press and m for the release. Cell (2, 1) is
    // written 3;2, and no clipboard text is sent.
    EXPECT_EQ(h.take(), "\x1b[<1;3;2M\x1b[<1;3;2m");
}

// --- A new run ------------------------------------------------------------------------------------

TEST(TerminalViewRestart, ANewRunStartsFromACleanTerminalState)
{
    Harness h;
    // Starts as a dash so that a title that was never signalled cannot pass for an empty one.
    QString title = QStringLiteral("-");
    QObject::connect(&h.view, &KolvenmarkTerminalView::titleChanged, [&title](const QString& t) { title = t; });
    h.view.receive("avant\r\n");
    // Turns on every state checked below and ends in the middle of a title, after the first byte
    // of a two-byte UTF-8 character. That title is never finished, so the last one announced stays
    // htop.
    h.view.receive(ESC + "]0;htop" + "\x07" + ESC + "[?1049h" + ESC + "[?1003;1006h" + ESC + "[?2004h" + ESC + "[>1u"
                   + ESC + "[?1h" + "plein écran" + ESC + "]2;titre coup\xc3");
    ASSERT_EQ(title, QStringLiteral("htop"));
    // Makes sure that the cut sequence is really pending; otherwise finding no held bytes after
    // the restart would prove nothing.
    ASSERT_GT(h.view.emulator().heldBytes(), 0u);

    h.view.prepareRestart();
    const TerminalEmulator& t = h.view.emulator();
    EXPECT_FALSE(t.altScreen());
    EXPECT_EQ(t.modes().mouseTracking(), MouseTracking::Off);
    EXPECT_FALSE(t.modes().bracketedPaste());
    EXPECT_EQ(t.modes().keyboardFlags(), 0u);
    EXPECT_EQ(t.heldBytes(), 0u);
    // The reset title is announced by the signal as well as stored, so whoever displays it is told
    // to drop the old program's name.
    EXPECT_EQ(title, QString());
    EXPECT_EQ(t.title(), QString());

    // Clicks and keys of the new shell are plain again.
    h.view.show();
    QTest::mouseClick(&h.view, Qt::LeftButton, {}, h.cellCentre(2, 1).toPoint());
    h.wheel(120);
    h.key(Qt::Key_Up, Qt::NoModifier);
    h.key(Qt::Key_Return, Qt::ShiftModifier, QStringLiteral("\r"));
    // The click and the wheel leave no bytes, as tracking is off. Up has its normal form again
    // instead of ESC O A, and Shift+Enter is a bare carriage return because the keyboard flags are
    // gone.
    EXPECT_EQ(h.take(), "\x1b[A\r");
    // The main screen comes back with its text; the new output follows it.
    h.view.receive("login: ");
    EXPECT_EQ(t.lineText(0), QStringLiteral("avant"));
    // The cursor was left on the second row after the first line, so the new output starts there.
    // lineText() leaves out the trailing space that was received.
    EXPECT_EQ(t.lineText(1), QStringLiteral("login:"));
}

// --- Copy ------------------------------------------------------------------------------------------

TEST(TerminalViewCopy, AWrappedLineIsCopiedAsOneLine)
{
    Harness h;
    // Taken from the view, since the number of columns depends on the font; lengths built from it
    // wrap on any machine.
    const int columns = h.view.emulator().columns();
    // Twenty characters too long for one row, so it takes up two.
    const std::string longLine = std::string(size_t(columns) + 20, 'x');
    std::string words = "mot";
    while (words.size() < size_t(columns) * 2)
        words += " mot"; // wrapped wherever it falls, a space at the edge included
    h.view.receive("court\r\n" + longLine + "\r\n" + words + "\r\nsuite\r\n");
    for (int i = 0; i < 40; ++i) // into the history: the mark goes with the line
        h.view.receive("\r\n");
    // Covers the history as well as the screen; trimmed() then removes the blank lines added after
    // the text.
    h.view.selectAll();
    EXPECT_EQ(h.view.selectedText().trimmed(), QStringLiteral("court\n") + QString::fromStdString(longLine)
                                                   + QLatin1Char('\n') + QString::fromStdString(words)
                                                   + QStringLiteral("\nsuite"));
    // A selection that ends inside the wrapped line takes only its part.
    h.view.clearSelection();
    // find() leaves its match selected, which is what the next line reads.
    ASSERT_TRUE(h.view.find(QStringLiteral("court")));
    EXPECT_EQ(h.view.selectedText(), QStringLiteral("court"));
}

// --- Links -----------------------------------------------------------------------------------------

TEST(TerminalViewLinks, TheConfirmationIsWindowModalAndAnsweredLater)
{
    Harness h;
    h.view.show();
    std::vector<QUrl> opened;
    // Replaces the opening of links with a recorder, so nothing is launched and the test can tell
    // whether and when a link was opened.
    h.view.openUrl = [&opened](const QUrl& u) { opened.push_back(u); };
    h.view.requestOpenLink(QStringLiteral("ssh://h\u00f4te.exemple"));
    // Back at once: no event loop of its own inside the mouse handler.
    auto* box = h.view.findChild<QMessageBox*>(QStringLiteral("linkConfirmation"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Showing the question must not open the link; only the answer does.
    EXPECT_TRUE(opened.empty());
    test::saveScreenshot(box, QStringLiteral("terminal-link-confirmation"));
    QPushButton* openButton = nullptr;
    // The button is found by its visible label, so changing that wording means changing it here
    // too.
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Ouvrir"))
            openButton = qobject_cast<QPushButton*>(b);
    ASSERT_NE(openButton, nullptr);
    QTest::mouseClick(openButton, Qt::LeftButton);
    // Gives anything the click has queued a chance to run before the links are counted.
    QApplication::processEvents();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("ssh"));
}

} // namespace
