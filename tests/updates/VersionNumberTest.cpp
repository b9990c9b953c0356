// Reading and ordering version strings: what is a version, and how two compare.
#include "updates/VersionNumber.h"

#include <gtest/gtest.h>

using namespace kol;

// Runs tables of strings through VersionNumber::parse, then compares the parsed values with one
// another. The first table fixes which texts are versions and what numbers and prerelease mark
// they give; the second fixes the order, using all of <, >, ==, <= and >= on each pair. Ordering
// relies on parsing, so a pair that does not parse stops its test.
TEST(VersionNumberTest, ReadsVersionsAndRefusesEverythingElse)
{
    const struct {
        const char* text;
        std::optional<std::vector<int64_t>> parts;  // absent: not a version
        // Set by a hyphen after the numbers, even with nothing behind it (`1.2.3-`). It is not
        // compared for texts that are refused.
        bool prerelease;
    } cases[] = {
        {"1.2.3", std::vector<int64_t>{1, 2, 3}, false},
        {" 1.2\t", std::vector<int64_t>{1, 2}, false},
        {"1.2.3-beta.2", std::vector<int64_t>{1, 2, 3}, true},
        {"1.2.3-", std::vector<int64_t>{1, 2, 3}, true},
        {"1.2.3-rc-1", std::vector<int64_t>{1, 2, 3}, true},
        {"1.+2", std::vector<int64_t>{1, 2}, false},
        {"9223372036854775807", std::vector<int64_t>{INT64_MAX}, false},
        {"007", std::vector<int64_t>{7}, false},
        {"v1.2", std::nullopt, false},
        {"1..2", std::nullopt, false},
        {"1.2.", std::nullopt, false},
        {"1.2a", std::nullopt, false},
        {"", std::nullopt, false},
        {"-1.2", std::nullopt, false},
        {"1.2 beta", std::nullopt, false},
        {"1.2\n", std::nullopt, false},
        {"1.++2", std::nullopt, false},
        {"1.-2", std::nullopt, false},
        {"+", std::nullopt, false},
        {"12345678901234567890", std::nullopt, false},  // twenty digits
        {"9223372036854775808", std::nullopt, false},   // one past the largest
        {"1.\u0663", std::nullopt, false},              // a digit, but not an ASCII one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Decoded as UTF-8 so that the Arabic-Indic digit arrives as one character.
        const auto version = VersionNumber::parse(QString::fromUtf8(c.text));
        // Must be an ASSERT: if only one side had a value, the lines below could read an empty
        // optional.
        ASSERT_EQ(version.has_value(), c.parts.has_value());
        if (version) {
            EXPECT_EQ(version->parts, *c.parts);
            EXPECT_EQ(version->isPrerelease, c.prerelease);
        }
    }
}

TEST(VersionNumberTest, OrdersByNumbersThenReleaseAfterPrerelease)
{
    enum Order { less, equal, greater };
    const struct {
        const char* a;
        const char* b;
        Order order;
    } cases[] = {
        {"1.2", "1.2.0", equal},     {"1.2", "1.2.0.0", equal},     {"1.10", "1.9", greater},
        {"2", "1.99.99", greater},   {"1.2-beta", "1.2", less},     {"1.2-beta", "1.2.0", less},
        {"1.2-beta", "1.2-rc", equal}, {"1.2-beta", "1.1.9", greater}, {"1.2.1-a", "1.2", greater},
        {"0.9", "1", less},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto a = VersionNumber::parse(c.a), b = VersionNumber::parse(c.b);
        ASSERT_TRUE(a && b);
        // Each operator is checked against the one expected order, so they cannot contradict each
        // other.
        EXPECT_EQ(*a < *b, c.order == less);
        EXPECT_EQ(*a > *b, c.order == greater);
        EXPECT_EQ(*a == *b, c.order == equal);
        EXPECT_EQ(*a <= *b, c.order != greater);
        EXPECT_EQ(*a >= *b, c.order != less);
    }
}
