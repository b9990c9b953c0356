// The relay's cache of file bodies by tag: bounded in bytes, least recently used out first, and an
// entry handed out outlives its eviction.
#include "BodyCache.h"

#include <gtest/gtest.h>

using namespace kol::relay;

namespace {

std::shared_ptr<const std::string> bytesOf(char c, std::size_t size)
{
    return std::make_shared<const std::string>(size, c);
}

} // namespace

TEST(RelayBodyCacheTest, HoldsItsBoundDropsTheLeastRecentlyUsedAndSkipsLargeFiles)
{
    BodyCache cache(400);
    cache.keep("a", bytesOf('a', 100));
    cache.keep("b", bytesOf('b', 100));
    cache.keep("c", bytesOf('c', 100));
    const auto held = cache.find("b");
    ASSERT_TRUE(cache.find("a"));  // now "c" is the least recently used
    cache.keep("d", bytesOf('d', 100));
    EXPECT_EQ(cache.bytes(), 400u);
    cache.keep("e", bytesOf('e', 50));
    EXPECT_EQ(cache.bytes(), 350u);
    EXPECT_FALSE(cache.find("c"));
    for (const char* kept : {"a", "b", "d", "e"})
        EXPECT_TRUE(cache.find(kept)) << kept;

    // More than a quarter of the bound is never kept.
    cache.keep("f", bytesOf('f', 101));
    EXPECT_FALSE(cache.find("f"));
    EXPECT_EQ(cache.bytes(), 350u);

    // Pushed out while a reply still holds it, the entry's bytes stay whole.
    for (char c = 'g'; c <= 'k'; ++c)
        cache.keep(std::string(1, c), bytesOf(c, 100));
    EXPECT_FALSE(cache.find("b"));
    EXPECT_EQ(*held, std::string(100, 'b'));
    EXPECT_LE(cache.bytes(), 400u);
}

// The cache says which bytes it holds for a file as long as it holds them, and only the ones the
// file was last seen with; what it remembers of files counts against its bound.
TEST(RelayBodyCacheTest, NamesTheBytesItHoldsForAFileWhileItHoldsThem)
{
    BodyCache cache(1000);
    cache.keep("a", bytesOf('a', 200), "box/one");
    cache.keep("a", bytesOf('a', 200), "box/two");  // the same bytes under another name
    EXPECT_EQ(cache.tagOf("box/one"), "a");
    EXPECT_EQ(cache.tagOf("box/two"), "a");
    EXPECT_EQ(cache.tagOf("box/three"), "");
    EXPECT_GT(cache.bytes(), 200u);

    cache.keep("b", bytesOf('b', 200), "box/one");  // the file changed
    EXPECT_EQ(cache.tagOf("box/one"), "b");
    // The old bytes pushed out: the file that moved on keeps its tag, the other forgets.
    cache.keep("c", bytesOf('c', 200));
    cache.keep("d", bytesOf('d', 200));
    ASSERT_FALSE(cache.find("a"));
    ASSERT_TRUE(cache.find("b"));
    EXPECT_EQ(cache.tagOf("box/two"), "");
    EXPECT_EQ(cache.tagOf("box/one"), "b");
    EXPECT_LE(cache.bytes(), 1000u);
}
