/*
 * Feeds byte chunks to a filter and compares everything it hands back with the text that should
 * still reach the terminal. A table of cases varies where the refusal line stands and how it ends;
 * the tests after it cover chunk boundaries, the byte window and a restart. The filter keeps state
 * between calls, so each scenario builds its own and passes the chunks in order.
 */
#include "terminal/X11RefusalLineFilter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kol;

namespace {

const std::string LINE = "X11 forwarding request failed on channel 0\r\n";
const std::string PROMPT = "user@host:~$ ";

// Takes the filter by reference so that its state carries from chunk to chunk. The outputs are
// joined, so a caller sees what got through but not which call returned it.
std::string run(X11RefusalLineFilter& f, const std::vector<std::string>& chunks)
{
    std::string out;
    for (const std::string& c : chunks)
        out += f.filter(c);
    return out;
}

} // namespace

struct X11Case {
    const char* name;
    std::vector<std::string> chunks;
    std::string expected;
};

class X11FilterTest : public ::testing::TestWithParam<X11Case> {};

TEST_P(X11FilterTest, RemovesTheLineOnce)
{
    X11RefusalLineFilter f;
    EXPECT_EQ(run(f, GetParam().chunks), GetParam().expected);
}

// An erase sequence before the line stays, one after the channel number goes with it. The last
// case holds bytes that are not valid UTF-8, which must pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Lines, X11FilterTest,
    ::testing::Values(
        X11Case{"first", {LINE + PROMPT}, PROMPT},
        X11Case{"keepsLeadingErase", {"\x1b[K" + LINE + PROMPT}, "\x1b[K" + PROMPT},
        X11Case{"trailingSequencesAndCrs", {"X11 forwarding request failed on channel 12\x1b[K\r\r\r\n" + PROMPT}, PROMPT},
        X11Case{"middleOfChunk", {"Linux box\r\n" + LINE + "Last login\r\n"}, "Linux box\r\nLast login\r\n"},
        X11Case{"afterCarriageReturn", {"motd\r" + LINE + "$ "}, "motd\r$ "},
        X11Case{"onlyOnce", {LINE + LINE}, LINE},
        X11Case{"secondChunkToo", {LINE, LINE}, LINE},
        X11Case{"tenDigits", {"X11 forwarding request failed on channel 1234567890\r\n"},
                "X11 forwarding request failed on channel 1234567890\r\n"},
        X11Case{"noLineFeed", {"X11 forwarding request failed on channel 0\r"},
                "X11 forwarding request failed on channel 0\r"},
        X11Case{"notAtLineStart", {"> X11 forwarding request failed on channel 0\n"},
                "> X11 forwarding request failed on channel 0\n"},
        X11Case{"latin1Kept", {"\xe9t\xe9\xff\n" + LINE + "\x80"}, "\xe9t\xe9\xff\n\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(X11Filter, SplitLineIsNotRecognisedButSplitsElsewhereAre)
{
    const std::string head = "Welcome\r\n";
    const std::string input = head + LINE + PROMPT;
    // The line occupies bytes 9 to 52 of the input, so cuts at 10 to 52 break it and leave it in
    // place, while a cut at 9 or 53 keeps it whole in one chunk.
    const size_t lineStart = head.size(), lineEnd = head.size() + LINE.size();
    for (size_t at = 0; at <= input.size(); ++at) {
        X11RefusalLineFilter f;
        std::string out = run(f, {input.substr(0, at), input.substr(at)});
        bool inside = at > lineStart && at < lineEnd;
        EXPECT_EQ(out, inside ? input : head + PROMPT) << "split at " << at;
    }
}

TEST(X11Filter, LooksOnlyAtTheFirst64KiB)
{
    X11RefusalLineFilter f;
    const std::string filler(X11RefusalLineFilter::window - 10, 'x');
    EXPECT_EQ(f.filter(filler), filler);
    // The mark falls inside the line: only its first 10 bytes are searched, the line survives.
    const std::string straddling = "\n" + LINE;
    EXPECT_EQ(f.filter(straddling), straddling);
    EXPECT_TRUE(f.done());
    EXPECT_EQ(f.filter(LINE), LINE);

    X11RefusalLineFilter g;
    // Filler, line feed and line add up to exactly the window, so the line's last byte is the last
    // one searched and it is still removed.
    const std::string before(X11RefusalLineFilter::window - LINE.size() - 1, 'y');
    EXPECT_EQ(g.filter(before + "\n" + LINE + "tail"), before + "\ntail");
}

TEST(X11Filter, AFreshFilterRemovesTheLineAgain)
{
    X11RefusalLineFilter first;
    EXPECT_EQ(first.filter(LINE), "");
    EXPECT_EQ(first.filter(LINE), LINE);
    X11RefusalLineFilter restarted;
    EXPECT_EQ(restarted.filter(LINE + PROMPT), PROMPT);
}
