// A PUT with "If-None-Match: *" writes a box file only when none of that name exists: of several
// devices that each try to create the same file, exactly one does, and the others are told so
// without anything of theirs stored.
#include "ProgramRoutes.h"
#include "RawHttp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kol::relay;
using namespace kol::test;

namespace {

// Every call opens a connection of its own, so no request depends on what an earlier one left
// unread. When the connection or the send fails, the result is a default RawResponse, whose status
// 0 equals none of the statuses the tests expect.
RawResponse put(const ProgramRoutes& relay, const std::string& target, const std::string& body,
                const std::optional<std::string>& ifNoneMatch)
{
    RawConnection client(relay.port(), std::chrono::seconds(10));
    std::string request = "PUT " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer owner\r\n";
    // Without a value the header is left out altogether, which is how a plain, unconditional write
    // is made.
    if (ifNoneMatch)
        request += "If-None-Match: " + *ifNoneMatch + "\r\n";
    request += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!client.send(request))
        return {};
    return client.read();
}

RawResponse get(const ProgramRoutes& relay, const std::string& target)
{
    RawConnection client(relay.port(), std::chrono::seconds(10));
    if (!client.send("GET " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer owner\r\n\r\n"))
        return {};
    return client.read();
}

const std::string box = "/api/v1/sync/" + std::string(32, 'c');
const std::string file = box + "/" + std::string(32, 'e');

} // namespace

TEST(RelayCreateOnlyPutTest, OnlyTheFirstOfSeveralCreatingWritesIsStored)
{
    struct Case {
        const char* what;
        bool existsBefore;
        std::optional<std::string> ifNoneMatch;
        int status;
        // Null when the write must leave nothing behind: the read is then expected to answer 404.
        const char* stored; // what a read gives after the write
    };
    const Case cases[] = {
        {"no file yet", false, std::string("*"), 200, "mine"},
        {"a file already there", true, std::string("*"), 412, "theirs"},
        {"a file already there, with blanks around the star", true, std::string(" * "), 412, "theirs"},
        {"a tag list, which the relay does not check", false, std::string("\"abc\""), 400, nullptr},
        {"no condition over a file already there", true, std::nullopt, 200, "mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new relay for each case keeps its store in a temporary folder of its own. All cases
        // write the same file name, so with a shared relay the file of one case would already be
        // there in the next, and "no file yet" would not hold.
        ProgramRoutes relay;
        if (c.existsBefore) {
            // This write carries no condition and a body other than "mine", so the read at the end
            // tells which of the two writes is stored.
            ASSERT_EQ(put(relay, file, "theirs", std::nullopt).status, 200);
        }
        const RawResponse written = put(relay, file, "mine", c.ifNoneMatch);
        EXPECT_EQ(written.status, c.status) << written.body;
        if (c.status == 412) {
            EXPECT_NE(written.body.find("etag_mismatch"), std::string::npos) << written.body;
        }
        // Read back whatever the status was: a write answered with 412 that had still replaced the
        // file would show up here as "mine" instead of "theirs".
        const RawResponse read = get(relay, file);
        if (c.stored) {
            EXPECT_EQ(read.status, 200);
            EXPECT_EQ(read.body, c.stored);
        } else {
            EXPECT_EQ(read.status, 404);
        }
    }
}
