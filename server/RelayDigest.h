#pragma once
// Hashing helpers of the relay: the ETag of stored bytes, the stored form of a bearer token, and a
// comparison whose time does not depend on where two values first differ.

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kol::relay {

// Lower-case hex SHA-256 (64 characters).
std::string sha256Hex(std::string_view bytes);

// The same digest taken piece by piece, as bytes arrive. (The application's kol::Sha256 is the
// same on Qt types; this program links no Qt.)
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    // Lower-case hex of everything given; once only.
    std::string hexDigest();

private:
    ::evp_md_ctx_st* context_;
};
// The 32-byte SHA-256 of a bearer token: tokens are long random secrets, so one hash pass suffices
// to keep them out of the database.
std::string tokenHash(std::string_view token);
// Equal sizes and equal bytes, compared in constant time for a given size.
bool sameBytes(std::string_view a, std::string_view b);

} // namespace kol::relay
