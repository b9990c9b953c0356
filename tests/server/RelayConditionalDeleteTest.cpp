// A DELETE with "If-Match" removes a box file only while it still holds the bytes of that tag: a
// client that read a file, checked it and then deletes it never deletes what another device wrote
// in between.
#include "ProgramRoutes.h"
#include "RawHttp.h"
#include "RelayDigest.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

using namespace kol::relay;
using namespace kol::test;

namespace {

// One request of the box's owner, on a connection of its own.
RawResponse call(const ProgramRoutes& relay, const std::string& method, const std::string& target,
                 const std::string& body = {}, const std::optional<std::string>& ifMatch = std::nullopt)
{
    RawConnection client(relay.port(), std::chrono::seconds(10));
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer owner\r\n";
    if (ifMatch)
        request += "If-Match: " + *ifMatch + "\r\n";
    if (method == "PUT")
        request += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (!client.send(request))
        return {};
    return client.read();
}

const std::string box = "/api/v1/sync/" + std::string(32, 'c');
const std::string file = box + "/" + std::string(32, 'd');

std::string quoted(const std::string& tag)
{
    return "\"" + tag + "\"";
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TEST(RelayConditionalDeleteTest, ADeleteUnderIfMatchRemovesOnlyTheBytesOfThatTag)
{
    struct Case {
        const char* what;
        std::optional<std::string> ifMatch; // of the file holding "second"
        int status;
        bool remains;
    };
    const Case cases[] = {
        {"the tag of bytes written over since", quoted(sha256Hex("first")), 412, true},
        {"something that is no tag", std::string("not a tag"), 412, true},
        {"the current tag", quoted(sha256Hex("second")), 200, false},
        {"the current tag in capitals", quoted(upper(sha256Hex("second"))), 200, false},
        // The comparison under If-Match is strong: a weak tag never matches.
        {"the current tag, weak", "W/" + quoted(sha256Hex("second")), 412, true},
        {"a list holding the current tag", quoted(sha256Hex("first")) + ", " + quoted(sha256Hex("second")), 200, false},
        {"a list holding the current tag only weak", quoted(sha256Hex("first")) + ",W/" + quoted(sha256Hex("second")), 412, true},
        {"a list of other tags", quoted(sha256Hex("first")) + " , " + quoted(sha256Hex("third")), 412, true},
        {"any file", std::string("*"), 200, false},
        {"no condition", std::nullopt, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRoutes relay;
        ASSERT_EQ(call(relay, "PUT", file, "first").status, 200);
        ASSERT_EQ(call(relay, "PUT", file, "second").status, 200);
        const RawResponse removed = call(relay, "DELETE", file, {}, c.ifMatch);
        EXPECT_EQ(removed.status, c.status) << removed.body;
        if (c.status == 412) {
            EXPECT_NE(removed.body.find("etag_mismatch"), std::string::npos) << removed.body;
        }
        const RawResponse read = call(relay, "GET", file);
        EXPECT_EQ(read.status, c.remains ? 200 : 404);
        if (c.remains) {
            EXPECT_EQ(read.body, "second");
        } else {
            // A file that is not there is gone either way: 404, which the clients count as done.
            EXPECT_EQ(call(relay, "DELETE", file, {}, c.ifMatch).status, 404);
        }
    }
}
