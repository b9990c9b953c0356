#include "model/SplitArguments.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

struct SplitCase {
    const char16_t* text;
    QStringList words;
};

class SplitArgumentsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitArgumentsTest, SplitsLikeAShellWithoutEscapes)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(splitArguments(QString::fromUtf16(c.text)), c.words) << QString::fromUtf16(c.text).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitArgumentsTest,
    ::testing::Values(
        SplitCase{u"-o 'ProxyCommand=nc %h %p'  -v", {"-o", "ProxyCommand=nc %h %p", "-v"}},
        SplitCase{u"''", {""}},
        SplitCase{u"x '' y", {"x", "", "y"}},
        SplitCase{u"\"\"''", {""}},
        SplitCase{u"a'b c'd", {"ab cd"}},
        SplitCase{u"'abc", {"abc"}},
        SplitCase{u"\"open  ", {"open  "}},
        SplitCase{u"'say \"hi\"' \"it's\"", {"say \"hi\"", "it's"}},
        SplitCase{u" \t\r\n  ", {}},
        SplitCase{u"", {}},
        SplitCase{u"a\\ b", {"a\\", "b"}},
        SplitCase{u"'a\\'b", {"a\\b"}},
        // Every Unicode white space separates: no-break space, line separator, CR LF.
        SplitCase{u"a\u00A0b\u2028c\r\nd", {"a", "b", "c", "d"}},
        SplitCase{u"-p\t22\n-C", {"-p", "22", "-C"}},
        // A quote carrying a combining mark is one character that is not a quote.
        SplitCase{u"'\u0301a b'", {u"'\u0301a"_qs, "b"}}));

} // namespace
