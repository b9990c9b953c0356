#include "terminal/LibvtermGuard.h"
#include "terminal/TerminalEmulator.h"

#include <gtest/gtest.h>
#include <string>

using namespace kol;

namespace {

const std::string ESC = "\x1b";
const std::string CAN = "\x18";

std::string filtered(LibvtermGuard& guard, const std::string& bytes)
{
    std::string out;
    return guard.filter(bytes, out) ? out : bytes;
}

} // namespace

// What libvterm is handed, for output it would misread; whatever the guard leaves alone goes
// through byte for byte.
TEST(LibvtermGuard, HandsLibvtermOnlyWhatItReadsSafely)
{
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plainText", "abc\r\n" + ESC + "[1mgras", "abc\r\n" + ESC + "[1mgras"},
        {"repeatWithNothingBefore", ESC + "[b" + "x", ESC + "[" + CAN + "x"},
        {"repeatAfterAscii", "a" + ESC + "[3b", "a" + ESC + "[3b"},
        {"repeatAfterControlsAndMoves", "a\r\n" + ESC + "[2;3H" + ESC + "[3b", "a\r\n" + ESC + "[2;3H" + ESC + "[3b"},
        {"repeatAfterBoxDrawing", "\xe2\x94\x80" + ESC + "[9b", "\xe2\x94\x80" + ESC + "[9b"},
        {"repeatAfterC1AsText", "a\xc2\x85" + ESC + "[3b", "a\xc2\x85" + ESC + "[3" + CAN},
        {"repeatAfterLoneCombining", "a" + ESC + "[C\xcc\x81" + ESC + "[3b", "a" + ESC + "[C\xcc\x81" + ESC + "[3" + CAN},
        {"repeatAfterZeroWidthSpace", "\xe2\x80\x8b" + ESC + "[b", "\xe2\x80\x8b" + ESC + "[" + CAN},
        // libvterm ends a CSI at a byte it does not expect there; what follows is text.
        {"textAfterABrokenSequence", ESC + "[1<\xcc\x81" + ESC + "[b", ESC + "[1<\xcc\x81" + ESC + "[" + CAN},
        {"hugeRepeatIsClamped", "a" + ESC + "[2147483647b", "a" + ESC + "[2147483647" + CAN + ESC + "[65535b"},
        {"otherCommandsKeepTheirCount", ESC + "[2147483647C", ESC + "[2147483647C"},
        {"bellAfterEscInString", ESC + "]" + ESC + "\x07\\", ESC + "]" + ESC + "\\"},
        {"bellEndsAString", ESC + "]0;t\x07" + "b" + ESC + "[b", ESC + "]0;t\x07" + "b" + ESC + "[b"},
        {"manySeparators", ESC + "[" + std::string(17, ';') + "mok", ESC + "[" + std::string(15, ';') + CAN + "ok"},
    };
    for (const Case& c : cases) {
        LibvtermGuard guard;
        EXPECT_EQ(filtered(guard, c.in), c.out) << c.name;
    }
}

TEST(LibvtermGuard, FollowsTheOutputAcrossPieces)
{
    LibvtermGuard guard;
    EXPECT_EQ(filtered(guard, "x" + ESC), "x" + ESC);
    EXPECT_EQ(filtered(guard, "[4"), "[4");
    EXPECT_EQ(filtered(guard, "b"), "b");
    // A character cut between two pieces is read whole, as libvterm reads it.
    EXPECT_EQ(filtered(guard, "\xe2"), "\xe2");
    EXPECT_EQ(filtered(guard, "\x94"), "\x94");
    EXPECT_EQ(filtered(guard, "\x80" + ESC + "[b"), "\x80" + ESC + "[b");
    EXPECT_EQ(filtered(guard, "\xcc"), "\xcc");
    EXPECT_EQ(filtered(guard, "\x81" + ESC + "[b"), "\x81" + ESC + "[" + CAN);
    // Bytes of a character left before a sequence join nothing after it.
    EXPECT_EQ(filtered(guard, "\xe2\x94" + ESC + "[m"), "\xe2\x94" + ESC + "[m");
    EXPECT_EQ(filtered(guard, "\x80" + ESC + "[b"), "\x80" + ESC + "[" + CAN);
}

// libvterm 0.1.4 never returns from these: a tab's thread would freeze on the first line of
// output. The screen shows what follows; a repeat after a character still repeats it.
TEST(LibvtermGuard, RepeatsNeverFreezeTheTerminal)
{
    struct Case {
        const char* name;
        std::string bytes;
        QString line;
    };
    const Case cases[] = {
        {"firstOutput", ESC + "[b" + "suite", QStringLiteral("suite")},
        {"afterLoneCombining", ESC + "[3C\xcc\x81" + ESC + "[5b" + "suite", QStringLiteral("   suite")},
        {"afterCharacter", "ab" + ESC + "[3b", QStringLiteral("abbbb")},
        {"hugeCountFillsTheRow", "ab" + ESC + "[2147483647b", QStringLiteral("ab") + QString(18, QLatin1Char('b'))},
    };
    for (const Case& c : cases) {
        TerminalEmulator t(3, 20);
        t.write(c.bytes);
        EXPECT_EQ(t.lineText(0), c.line) << c.name;
    }
}
