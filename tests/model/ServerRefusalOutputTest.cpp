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

// --- Refusals read from ssh's output ------------------------------------------------------------

namespace {

struct ParseCase {
    const char16_t* output;
    std::optional<ServerRefusal> expected;
};

class RefusalParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RefusalParseTest, ReadsSshsReport)
{
    const ParseCase& c = GetParam();
    const QString output = QString::fromUtf16(c.output);
    EXPECT_EQ(ServerRefusalOutput::parse(output), c.expected) << output.toStdString();
}

using K = ServerRefusal::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalParseTest,
    ::testing::Values(
        ParseCase{u"kex_exchange_identification: Connection closed by remote host\r\n",
                  ServerRefusal{K::closedSilently, {}}},
        ParseCase{u"kex_exchange_identification: read: Connection reset by peer\n", ServerRefusal{K::closedSilently, {}}},
        ParseCase{u"kex_exchange_identification: banner line 0: Not allowed at this time\n",
                  ServerRefusal{K::penalty, {}}},
        ParseCase{u"kex_exchange_identification: banner line 0:   NOT ALLOWED at this time \t\n",
                  ServerRefusal{K::penalty, {}}},
        ParseCase{u"kex_exchange_identification: banner line 0: Protocol mismatch.\n"
                  u"kex_exchange_identification: banner line 1: SSH-1.99 non pris en charge\n",
                  ServerRefusal{K::banner, QString::fromUtf16(u"Protocol mismatch. SSH-1.99 non pris en charge")}},
        ParseCase{u"debug1: kex_exchange_identification: banner line 0: Protocol mismatch.\n",
                  ServerRefusal{K::banner, QString::fromUtf16(u"Protocol mismatch.")}},
        ParseCase{u"debug: kex_exchange_identification: read: Operation timed out\n",
                  ServerRefusal{K::notSSH, QString::fromUtf16(u"read: Operation timed out")}},
        ParseCase{u"debugX: kex_exchange_identification: Connection closed by remote host\n", std::nullopt},
        ParseCase{u"ssh: kex_exchange_identification: Connection closed by remote host\n", std::nullopt},
        ParseCase{u"ssh: connect to host srv port 22: Connection refused\n", std::nullopt},
        // Colour sequences around ssh's words and in the server's text.
        ParseCase{u"\x1b[31mkex_exchange_identification:\x1b[0m banner line 0: \x1b[1mDenied\x1b[0m\a here\n",
                  ServerRefusal{K::banner, QString::fromUtf16(u"Denied here")}},
        // A banner made only of what cleaning removes reads as a silent close.
        ParseCase{u"kex_exchange_identification: banner line 0: \u200B\u202E\n", ServerRefusal{K::closedSilently, {}}},
        // The first reason counts.
        ParseCase{u"kex_exchange_identification: read: Operation timed out\n"
                  u"kex_exchange_identification: Connection closed by remote host\n",
                  ServerRefusal{K::notSSH, QString::fromUtf16(u"read: Operation timed out")}}));

} // namespace

TEST(RefusalMessageTest, FrenchExplanations)
{
    EXPECT_EQ(ServerRefusalOutput::message({ServerRefusal::Kind::banner, QStringLiteral("Trop de connexions")}),
              QStringLiteral("Le serveur a fermé la connexion avant de commencer : « Trop de connexions »"));
    EXPECT_EQ(ServerRefusalOutput::message({ServerRefusal::Kind::notSSH, QStringLiteral("read: x")}),
              QStringLiteral("Le serveur n'a pas répondu comme un serveur SSH : « read: x »"));
    EXPECT_TRUE(ServerRefusalOutput::message({ServerRefusal::Kind::penalty, {}})
                    .startsWith(QStringLiteral("Le serveur refuse pour l'instant les connexions de cet ordinateur "
                                               "(« Not allowed at this time »).")));
    EXPECT_TRUE(ServerRefusalOutput::message({ServerRefusal::Kind::closedSilently, {}})
                    .contains(QStringLiteral("blocage temporaire de cet ordinateur")));
}

TEST(RefusalMessageTest, LongServerTextIsShortened)
{
    const QString output = QStringLiteral("kex_exchange_identification: banner line 0: ") + QString(400, u'x');
    const auto refusal = ServerRefusalOutput::parse(output);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->text, QString(299, u'x') + u'…');
}
