#include "RelayDigest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace kol::relay {

namespace {

std::array<unsigned char, 32> sha256(std::string_view prefix, std::string_view bytes)
{
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = context && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1
        && EVP_DigestUpdate(context, prefix.data(), prefix.size()) == 1
        && EVP_DigestUpdate(context, bytes.data(), bytes.size()) == 1
        && EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != digest.size())
        throw std::runtime_error("sha256 failed");
    return digest;
}

} // namespace

std::string sha256Hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    const auto digest = sha256({}, bytes);
    std::string hex;
    hex.reserve(64);
    for (unsigned char byte : digest) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 15]);
    }
    return hex;
}

std::string tokenHash(std::string_view token)
{
    // A fixed prefix keeps these hashes apart from the ETags computed over stored bytes.
    const auto digest = sha256("kolvenmark-relay token\n", token);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

bool sameBytes(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace kol::relay
