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
