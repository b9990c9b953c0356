// A library opened at its first use: its functions found by name and callable, a function it
// lacks or a library that is not there said as such rather than handed out as a null to call.
#include "platform/LoadedLibrary.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace kol;

TEST(LoadedLibrary, FindsFunctionsThatWork)
{
    LoadedLibrary library("libz.so.1");
    decltype(&::crc32) checksum = nullptr;
    library.find(checksum, "crc32");
    ASSERT_TRUE(library.complete()) << library.failure().toStdString();
    ASSERT_NE(checksum, nullptr);
    const unsigned char bytes[] = "123456789";
    EXPECT_EQ(checksum(0, bytes, 9), 0xCBF43926u);
    EXPECT_TRUE(library.failure().isEmpty());
}

TEST(LoadedLibrary, AMissingFunctionOrLibraryIsNamed)
{
    LoadedLibrary library("libz.so.1");
    decltype(&::crc32) checksum = nullptr;
    void (*absent)() = reinterpret_cast<void (*)()>(1);
    library.find(absent, "kolvenmark_no_such_function");
    library.find(checksum, "crc32");
    EXPECT_TRUE(library.opened());
    EXPECT_FALSE(library.complete());
    EXPECT_EQ(absent, nullptr);
    EXPECT_NE(checksum, nullptr);
    EXPECT_TRUE(library.failure().contains(QStringLiteral("kolvenmark_no_such_function")));

    LoadedLibrary nowhere("libkolvenmark-nowhere.so.9");
    void (*none)() = reinterpret_cast<void (*)()>(1);
    nowhere.find(none, "crc32");
    EXPECT_FALSE(nowhere.opened());
    EXPECT_FALSE(nowhere.complete());
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(nowhere.failure().contains(QStringLiteral("libkolvenmark-nowhere.so.9")));
}
