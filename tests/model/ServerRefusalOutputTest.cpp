#include "model/ServerRefusalOutput.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

struct CleanCase {
    const char16_t* text;
    int maxLength;
    const char16_t* expected;
};

class CleanTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanTest, LeavesOnlyPrintableWords)
{
    const CleanCase& c = GetParam();
    const QString input = QString::fromUtf16(c.text);
    EXPECT_EQ(ServerRefusalOutput::clean(input, c.maxLength), QString::fromUtf16(c.expected))
        << input.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanTest,
    ::testing::Values(
        // White space of every kind folds to single spaces, none at the ends.
        CleanCase{u"  a\t\tb\r\n c  ", 5, u"a b c"},
        CleanCase{u"a\u2028b\u2029c\u00A0\u3000d", 50, u"a b c d"},
        // Colours, a bell, a right-to-left override and zero-width characters vanish.
        CleanCase{u"\x1b[1;31mred\x1b[0m \abell \u202Eevil\u202C zero\u200Bwidth\uFEFF \u2066x\u2069\u200E\u061C",
                  100, u"red bell evil zerowidth x"},
        // Operating-system command strings end at BEL, ST or ESC "\"; unterminated they swallow the rest.
        CleanCase{u"a\x1b]0;title\ab", 50, u"ab"},
        CleanCase{u"a\x1b]0;title\x1b\\b", 50, u"ab"},
        CleanCase{u"a\u009D0;title\u009Cb", 50, u"ab"},
        CleanCase{u"before\x1b]0;title never ends", 50, u"before"},
        CleanCase{u"x\x1bPq#0;2;0;0;0#0~~~", 50, u"x"},
        // An escape inside a string ends the string and starts its own sequence.
        CleanCase{u"a\x1b]x\x1b[31mb", 50, u"ab"},
        // Control sequences end at their final byte, before a byte that cannot belong to them, or
        // at the end of the text.
        CleanCase{u"a\u009B31mb", 50, u"ab"},
        CleanCase{u"a\x1b[12\u00E9b", 50, u"a\u00E9b"},
        CleanCase{u"a\x1b[12\nb", 50, u"a b"},
        CleanCase{u"ab\x1b[", 50, u"ab"},
        CleanCase{u"ab\x1b[12;", 50, u"ab"},
        // ESC with intermediates (character-set selection), a lone ESC, C1 controls on their own.
        CleanCase{u"a\x1b(Bb", 50, u"ab"},
        CleanCase{u"a\x1b", 50, u"a"},
        CleanCase{u"a\x1b(", 50, u"a"},
        CleanCase{u"a\u0085b\u0084c", 50, u"abc"},
        CleanCase{u"a\x01\x7f" u"b", 50, u"ab"},
        // Private-use and unassigned code points become spaces.
        CleanCase{u"a\uE000b\u0378c", 50, u"a b c"},
        // Shortening counts user-perceived characters.
        CleanCase{u"e\u0301e\u0301e\u0301", 3, u"e\u0301e\u0301e\u0301"},
        CleanCase{u"e\u0301e\u0301e\u0301e\u0301", 3, u"e\u0301e\u0301\u2026"},
        CleanCase{u"abc", 1, u"\u2026"},
        CleanCase{u"abc", 0, u"\u2026"},
        CleanCase{u"", 0, u""},
        CleanCase{u"\x1b[0m \t ", 10, u""}));

TEST(Clean, ShortensOnlyTextsLongerThanTheLimit)
{
    const QString exact(300, u'x');
    EXPECT_EQ(ServerRefusalOutput::clean(exact, 300), exact);
    const QString cut = ServerRefusalOutput::clean(QString(400, u'x'), 300);
    EXPECT_EQ(cut, QString(299, u'x') + u'…');
}

} // namespace
