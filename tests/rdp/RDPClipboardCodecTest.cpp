#include "rdp/RDPClipboardCodec.h"

#include <gtest/gtest.h>

using namespace kol;

TEST(RDPClipboardCodec, Placeholder) { EXPECT_TRUE(RDPClipboardCodec::decodeANSIText("a") == "a"); }
