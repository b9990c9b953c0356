/*
 * Checks that TerminalKeywordHighlighter puts colour sequences around status words and IPv4
 * addresses and keeps the program's own bytes in place. The table test compares exact output for
 * lists of chunks, and the tracking test compares the state after a split input with the state
 * after the same input whole. The two belong together, because a word is coloured only while the
 * tracked state shows the default foreground on the main screen. Escape sequences are followed
 * across chunks, but words are matched inside one chunk.
 */
#include "terminal/TerminalKeywordHighlighter.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kol;

namespace {

const std::string ESC = "\x1b";
// The expected strings are built from the class's own constants, so changing a colour sequence
// needs no edit in the table.
const std::string R = std::string(TerminalKeywordHighlighter::redStart);
const std::string Y = std::string(TerminalKeywordHighlighter::yellowStart);
const std::string G = std::string(TerminalKeywordHighlighter::greenStart);
const std::string C = std::string(TerminalKeywordHighlighter::cyanStart);
const std::string Z = std::string(TerminalKeywordHighlighter::reset);

// One highlighter takes all the chunks, so a sequence cut in two still counts: ESC [3 and then
// 1merror leaves the word uncoloured, as the program has set red itself.
std::string process(const std::vector<std::string>& chunks)
{
    TerminalKeywordHighlighter h;
    std::string out;
    for (const std::string& c : chunks)
        out += h.process(c);
    return out;
}

} // namespace

struct HighlightCase {
    const char* name;
    // The cuts are part of the case: "error" in one chunk is coloured, "err" and "or" in two are
    // not. The end of a chunk counts as the end of a word.
    std::vector<std::string> chunks;
    std::string expected;
};

class KeywordHighlighterTest : public ::testing::TestWithParam<HighlightCase> {};

TEST_P(KeywordHighlighterTest, ColoursWords)
{
    EXPECT_EQ(process(GetParam().chunks), GetParam().expected);
}

// A slash next to a keyword prevents colouring (error/x), but an address may have one on either
// side. Addresses need exactly four numbers, none above 255. In 38;5;0;39 the 0 is a palette index
// and not a reset, and the 39 after it restores the default foreground, so the word is coloured. A
// background colour does not count as a foreground. A sequence that is too long or cut off by CAN
// has no effect, so its 31 does not stop the colouring.
INSTANTIATE_TEST_SUITE_P(
    Words, KeywordHighlighterTest,
    ::testing::Values(
        HighlightCase{"refused", {"Connection refused"}, "Connection " + R + "refused" + Z},
        HighlightCase{"errorColon", {"ERROR:"}, R + "ERROR" + Z + ":"},
        HighlightCase{"doneDot", {"Done. "}, G + "Done" + Z + ". "},
        HighlightCase{"neighbours", {"error.log error-handler error/x x/error --fail .error"},
                      "error.log error-handler error/x x/error --fail .error"},
        HighlightCase{"dotAtEnd", {"error."}, R + "error" + Z + "."},
        HighlightCase{"capitalsOnly", {"info Info INFO ok OK"}, "info Info " + C + "INFO" + Z + " ok " + G + "OK" + Z},
        HighlightCase{"accents", {"\xc3\x89" "CHEC ECHEC \xc3\xa9" "chec"},
                      "\xc3\x89" "CHEC " + R + "ECHEC" + Z + " " + R + "\xc3\xa9" "chec" + Z},
        HighlightCase{"longerWords", {"errors_total error2"}, "errors_total error2"},
        HighlightCase{"warning", {"warning: x"}, Y + "warning" + Z + ": x"},
        HighlightCase{"ipv4", {"192.168.1.254 192.168.1.256 1.2.3 1.2.3.4.5 1234.1.1.1 a1.2.3.4"},
                      C + "192.168.1.254" + Z + " 192.168.1.256 1.2.3 1.2.3.4.5 1234.1.1.1 a1.2.3.4"},
        HighlightCase{"ipv4Neighbours", {"/10.0.0.1/"}, "/" + C + "10.0.0.1" + Z + "/"},
        HighlightCase{"programRed", {ESC + "[31merror" + ESC + "[0m error"},
                      ESC + "[31merror" + ESC + "[0m " + R + "error" + Z},
        HighlightCase{"resume39", {ESC + "[31m" + ESC + "[39merror"}, ESC + "[31m" + ESC + "[39m" + R + "error" + Z},
        HighlightCase{"indexed", {ESC + "[38;5;196merror"}, ESC + "[38;5;196merror"},
        HighlightCase{"indexedParamsNotAttributes", {ESC + "[38;5;0;39merror"}, ESC + "[38;5;0;39m" + R + "error" + Z},
        HighlightCase{"backgroundKeepsFlag", {ESC + "[48;2;1;2;3merror"}, ESC + "[48;2;1;2;3m" + R + "error" + Z},
        HighlightCase{"colonForm", {ESC + "[38:2:1:2:3merror"}, ESC + "[38:2:1:2:3merror"},
        HighlightCase{"privateSgrIgnored", {ESC + "[>31merror"}, ESC + "[>31m" + R + "error" + Z},
        HighlightCase{"altScreen", {ESC + "[?1049herror" + ESC + "[?1049lerror"},
                      ESC + "[?1049herror" + ESC + "[?1049l" + R + "error" + Z},
        HighlightCase{"alt47", {ESC + "[?47herror"}, ESC + "[?47herror"},
        HighlightCase{"fullReset", {ESC + "[31m" + ESC + "[?1047h" + ESC + "cerror"},
                      ESC + "[31m" + ESC + "[?1047h" + ESC + "c" + R + "error" + Z},
        HighlightCase{"oscTitle", {ESC + "]0;error" + "\x07" + "ok"}, ESC + "]0;error\x07ok"},
        HighlightCase{"oscTitleSplit", {ESC + "]0;er", "ror" + ESC + "\\"}, ESC + "]0;error" + ESC + "\\"},
        HighlightCase{"sgrSplit", {ESC + "[3", "1merror"}, ESC + "[31merror"},
        HighlightCase{"wordCutByChunk", {"err", "or"}, "error"},
        HighlightCase{"overlongCsiAbandoned", {ESC + "[" + std::string(64, '1') + ";31m error"},
                      ESC + "[" + std::string(64, '1') + ";31m " + R + "error" + Z},
        HighlightCase{"canAborts", {ESC + "[31\x18" "error"}, ESC + "[31\x18" + R + "error" + Z},
        HighlightCase{"tabInRun", {"x\terror"}, "x\t" + R + "error" + Z},
        HighlightCase{"empty", {""}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeywordHighlighterTracking, StateDoesNotDependOnChunking)
{
    // The parameters 38;5;12 set a foreground, ?1049h enters the alternate screen, and the last
    // ESC [m, having no parameter, counts as 0 and restores the default foreground. The cuts fall
    // inside each of these sequences and inside the title.
    const std::string input = "a " + ESC + "[38;5;12mb" + ESC + "]0;t" + ESC + "\\c" + ESC + "[?1049h" + ESC + "[m";
    TerminalKeywordHighlighter whole;
    whole.process(input);
    for (size_t at = 0; at <= input.size(); ++at) {
        // A new highlighter for each cut, since the previous one ends on the alternate screen.
        TerminalKeywordHighlighter split;
        std::string out = split.process(input.substr(0, at));
        out += split.process(input.substr(at));
        EXPECT_EQ(out, input) << at; // no keyword: nothing inserted, every byte kept
        EXPECT_EQ(split.foregroundIsDefault(), whole.foregroundIsDefault()) << at;
        EXPECT_EQ(split.onAlternateScreen(), whole.onAlternateScreen()) << at;
        EXPECT_EQ(split.state(), whole.state()) << at;
    }
    // Fixed values as well, since the comparisons in the loop would also hold if whole and split
    // input were wrong in the same way.
    EXPECT_TRUE(whole.foregroundIsDefault());
    EXPECT_TRUE(whole.onAlternateScreen());
}

// An empty input gives the FNV offset basis unchanged. The one-byte input also fixes the order of
// the steps, as FNV-1a does the XOR before the multiplication and FNV-1 does it after.
TEST(KeywordHighlighterTracking, HashIsFnv1a64)
{
    EXPECT_EQ(TerminalKeywordHighlighter::fnv1a(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(TerminalKeywordHighlighter::fnv1a("a"), 0xaf63dc4c8601ec8cULL);
}
