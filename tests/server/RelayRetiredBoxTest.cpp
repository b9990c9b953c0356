// A team box made with a seal names who may retire it; once a keeper's signature retired it, every
// PUT and DELETE in it is refused with a code of its own, whoever holds its token, while it is
// still read and listed. A box made the old way, by its first write, works as it always did and can
// never be retired.
#include "ProgramRoutes.h"
#include "RawHttp.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>

using namespace kol::test;

namespace {

// One request on a connection of its own, made with the token "member" unless the caller names
// another. Status 0 comes back when the connection or the send fails, so such a failure can't pass
// for an expected answer.
RawResponse call(const ProgramRoutes& relay, const std::string& method, const std::string& target,
                 const std::string& body = {}, const std::string& token = "member",
                 const std::optional<std::string>& ifMatch = std::nullopt)
{
    RawConnection client(relay.port(), std::chrono::seconds(10));
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + token + "\r\n";
    if (ifMatch)
        request += "If-Match: " + *ifMatch + "\r\n";
    // Only these two methods announce a body. Callers pass an empty one for GET and DELETE, since
    // bytes after a head without a Content-Length would not count as part of that request.
    if (method == "PUT" || method == "POST")
        request += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    if (!client.send(request))
        return {};
    return client.read();
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The bytes are taken as unsigned, so one above 0x7f doesn't turn into a negative index. For
    // example 0xaf gives digits[10] and digits[15], "af".
    for (unsigned char c : bytes) {
        text.push_back(digits[c >> 4]);
        text.push_back(digits[c & 15]);
    }
    return text;
}

// An Ed25519 key of a member, as the application holds one.
class Keeper {
public:
    Keeper()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY_keygen_init(context.get());
        // The generator allocates the key because key_ is still null here; from then on this
        // object owns it and frees it in the destructor, which is why a Keeper can't be copied.
        EVP_PKEY_keygen(context.get(), &key_);
    }
    ~Keeper() { EVP_PKEY_free(key_); }
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    std::string publicHex() const
    {
        // A raw Ed25519 public key is 32 bytes, so the text has 64 digits. The size goes in as the
        // room there is in the buffer.
        std::string bytes(32, '\0');
        std::size_t size = bytes.size();
        EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(bytes.data()), &size);
        return hex(bytes);
    }
    std::string signatureHex(const std::string& data) const
    {
        std::string signature(64, '\0');
        std::size_t size = signature.size();
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // No digest is named because Ed25519 does its own hashing. For the same reason the data is
        // signed in one call and not fed in pieces. The signature is 64 bytes, 128 hex digits.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return hex(signature);
    }
    // What retires the box of that id.
    std::string retiring(const std::string& boxID) const
    {
        // The box's id is part of the signed text, so a signature made for one box does not hold
        // for another; the case with the id of 32 times 'f' depends on that.
        return nlohmann::json{{"retire", signatureHex("kolvenmark-team/v1/relay-retire" + boxID)}}.dump();
    }

private:
    EVP_PKEY* key_ = nullptr;
};

const std::string boxID(32, 'a');
const std::string box = "/api/v1/team/" + boxID;
const std::string file = box + "/" + std::string(32, 'b');
const std::string other = box + "/" + std::string(32, 'c');

// Keepers are passed by pointer because an initializer list would have to copy them.
std::string keepersOf(std::initializer_list<const Keeper*> keepers)
{
    // Made an array explicitly: with no keepers, a default value would be written as null instead
    // of [].
    nlohmann::json keys = nlohmann::json::array();
    for (const Keeper* keeper : keepers)
        keys.push_back(keeper->publicHex());
    return nlohmann::json{{"keepers", keys}}.dump();
}

bool listedRetired(const RawResponse& listing)
{
    // Parsing without exceptions gives a discarded value for a body that is not JSON, which is no
    // object and so reads as not retired, just as a listing without the field does.
    const nlohmann::json json = nlohmann::json::parse(listing.body, nullptr, false);
    return json.is_object() && json.value("retired", false);
}

std::string codeOf(const RawResponse& reply)
{
    // An empty string stands for a reply that is no JSON object or has no "error"; it equals none
    // of the codes the tests look for.
    const nlohmann::json json = nlohmann::json::parse(reply.body, nullptr, false);
    return json.is_object() ? json.value("error", std::string()) : std::string();
}

} // namespace

TEST(RelayRetiredBoxTest, OnlyAKeepersSignatureOfThisBoxRetiresIt)
{
    const Keeper admin, coAdmin, stranger;
    struct Case {
        const char* what;
        std::string body;
        int status;
        const char* code;
    };
    // Each body must be refused while the box stays open. The signature of 128 times 'z' has the
    // right length, so it is wrong only in its digits and gets 400, whereas well-formed signatures
    // that do not fit get 403.
    const Case refused[] = {
        {"a stranger's signature", stranger.retiring(boxID), 403, "retire_refused"},
        {"a keeper's signature of another box", admin.retiring(std::string(32, 'f')), 403, "retire_refused"},
        {"a signature that is not hex", nlohmann::json{{"retire", std::string(128, 'z')}}.dump(), 400, "bad_request"},
        {"a seal asked again", keepersOf({&stranger}), 409, "box_exists"},
        {"both at once",
         nlohmann::json{{"retire", admin.signatureHex("x")}, {"keepers", nlohmann::json::array()}}.dump(), 400,
         "bad_request"},
    };
    ProgramRoutes relay;
    // The seal has to come before the first PUT: a write would make the box without keepers, and
    // this request would then be answered with "box_exists".
    ASSERT_EQ(call(relay, "POST", box, keepersOf({&admin, &coAdmin})).status, 200);
    ASSERT_EQ(call(relay, "PUT", file, "members v1").status, 200);
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const RawResponse reply = call(relay, "POST", box, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(codeOf(reply), c.code);
        // All cases run against the same relay, so this write and the listing after it show that
        // the refused request did not retire the box before the next case starts.
        EXPECT_EQ(call(relay, "PUT", file, "members v2").status, 200);
        EXPECT_FALSE(listedRetired(call(relay, "GET", box)));
    }
    // Another token learns nothing and retires nothing, even with a keeper's signature.
    EXPECT_EQ(call(relay, "POST", box, coAdmin.retiring(boxID), "someone else").status, 401);
    // Written with the members' token, this shows that the request refused just above left the box
    // open although its signature was good.
    EXPECT_EQ(call(relay, "PUT", other, "still open").status, 200);

    // One keeper out of the two named in the seal is enough, and it need not be the first.
    const RawResponse retired = call(relay, "POST", box, coAdmin.retiring(boxID));
    EXPECT_EQ(retired.status, 200) << retired.body;
    // Once more is no error: an administrator retires again what may have been put back.
    EXPECT_EQ(call(relay, "POST", box, admin.retiring(boxID)).status, 200);
}

TEST(RelayRetiredBoxTest, ARetiredBoxRefusesEveryChangeAndIsStillRead)
{
    const Keeper admin;
    ProgramRoutes relay;
    ASSERT_EQ(call(relay, "POST", box, keepersOf({&admin})).status, 200);
    // Both files must be stored before the box is retired, as no PUT is taken afterwards.
    ASSERT_EQ(call(relay, "PUT", file, "the way to the new box").status, 200);
    ASSERT_EQ(call(relay, "PUT", other, "an old list").status, 200);
    ASSERT_EQ(call(relay, "POST", box, admin.retiring(boxID)).status, 200);

    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::optional<std::string> ifMatch;
    };
    // "If-Match: *" is met by any existing file, so those two requests would pass their condition:
    // what refuses them is the retired box, with 409 and not 412. The last case names a file that
    // does not exist yet, so creating is covered as well as changing.
    const Case changes[] = {
        {"deleting the way", "DELETE", file, std::nullopt},
        {"deleting it under its tag", "DELETE", file, std::string("*")},
        {"writing over it", "PUT", file, std::nullopt},
        {"writing over it under its tag", "PUT", file, std::string("*")},
        {"writing a new file", "PUT", box + "/" + std::string(32, 'd'), std::nullopt},
    };
    for (const Case& c : changes) {
        SCOPED_TRACE(c.what);
        const RawResponse reply = call(relay, c.method, c.target, c.method == "PUT" ? "forged" : "", "member", c.ifMatch);
        EXPECT_EQ(reply.status, 409) << reply.body;
        EXPECT_EQ(codeOf(reply), "box_retired");
    }
    const RawResponse listing = call(relay, "GET", box);
    EXPECT_EQ(listing.status, 200);
    EXPECT_TRUE(listedRetired(listing)) << listing.body;
    // The two files stored before the box was retired: the refused changes neither removed one nor
    // added the one named with 'd'.
    EXPECT_EQ(nlohmann::json::parse(listing.body)["files"].size(), 2u);
    EXPECT_EQ(call(relay, "GET", file).body, "the way to the new box");
}

TEST(RelayRetiredBoxTest, ABoxMadeByItsFirstWriteWorksAsBeforeAndIsNeverRetired)
{
    const Keeper admin;
    ProgramRoutes relay;
    // No POST comes first, so this write makes the box, and it has no keepers.
    ASSERT_EQ(call(relay, "PUT", file, "made the old way").status, 200);
    // Nobody can seal it afterwards, so nobody can retire it: not even with a signature.
    EXPECT_EQ(codeOf(call(relay, "POST", box, keepersOf({&admin}))), "box_exists");
    EXPECT_EQ(call(relay, "POST", box, admin.retiring(boxID)).status, 403);
    // The two refused POSTs must leave the box as usable as before, for writing over a file and
    // for deleting it.
    EXPECT_EQ(call(relay, "PUT", file, "changed").status, 200);
    EXPECT_EQ(call(relay, "DELETE", file).status, 200);
    // The only file is deleted by now, yet the box itself is still there and its listing answers
    // 200.
    const RawResponse listing = call(relay, "GET", box);
    EXPECT_EQ(listing.status, 200);
    EXPECT_FALSE(listedRetired(listing)) << listing.body;
    // Sync boxes take no seal at all.
    EXPECT_EQ(call(relay, "POST", "/api/v1/sync/" + boxID, keepersOf({&admin})).status, 405);
}
