/*
 * Wraps OpenSSL's SHA-256 for the relay. Stored bytes get a hex digest, taken in one call or
 * piecewise through Sha256, while bearer tokens get a prefixed raw digest. A failing OpenSSL call
 * while hashing throws instead of giving a wrong digest.
 */
#include "RelayDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace kol::relay {

namespace {

// Hashes prefix and bytes as one stream, without joining them in memory first.
std::array<unsigned char, 32> sha256(std::string_view prefix, std::string_view bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1
        && EVP_DigestUpdate(context, prefix.data(), prefix.size()) == 1
        && EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1
        && EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    // Freed before the check, so the throw below leaks nothing.
    EVP_MD_CTX_free(context);
    if (!ok || length != digest.size())
        throw std::runtime_error("sha256 failed");
    return digest;
}

std::string hexOf(const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 92 gives 5 and 12, written "5c".
        hex.push_back(digits[bytes[i] >> 4]);
        hex.push_back(digits[bytes[i] & 15]);
    }
    return hex;
}

} // namespace

std::string sha256Hex(std::string_view bytes)
{
    Sha256 digest;
    digest.update(bytes);
    return digest.hexDigest();
}

Sha256::Sha256() : context_(EVP_MD_CTX_new())
{
    if (!context_ || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
        // A destructor does not run when its constructor throws, so the context is released here.
        EVP_MD_CTX_free(context_);
        throw std::runtime_error("sha256 failed");
    }
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(context_);
}

void Sha256::update(std::string_view bytes)
{
    if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1)
        throw std::runtime_error("sha256 failed");
}

// Ends the computation: the object takes no further update or second hexDigest afterwards.
std::string Sha256::hexDigest()
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_, digest.data(), &length) != 1 || length != digest.size())
        throw std::runtime_error("sha256 failed");
    return hexOf(digest.data(), digest.size());
}

std::string tokenHash(std::string_view token)
{
    // A fixed prefix keeps these hashes apart from the ETags computed over stored bytes.
    const auto digest = sha256("kolvenmark-relay token\n", token);
    // These are 32 raw bytes, not hex, and may include zeros, so the length is passed explicitly.
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

bool sameBytes(std::string_view a, std::string_view b)
{
    // Sizes are compared first because CRYPTO_memcmp reads the same count from both sides; its
    // running time does not show where they differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kol::relay
