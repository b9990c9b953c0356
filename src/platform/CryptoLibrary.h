#pragma once
// OpenSSL's libcrypto, opened at its first use (LoadedLibrary.h) rather than with the program: it
// serves hashing and signing for sync, teams and S3, none of which the first window needs, and with
// its ~4,000 symbols to resolve it was the largest single cost of the loader at every start. Null
// when it cannot be opened.

#include "platform/LoadedLibrary.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace kol {

#define KOL_CRYPTO_FUNCTIONS(X)                                                                                   \
    X(OpenSSL_version) X(EVP_sha256) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex)                  \
    X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(HMAC) X(EVP_MAC_fetch) X(EVP_MAC_CTX_new) X(EVP_MAC_CTX_free)   \
    X(EVP_MAC_init) X(EVP_MAC_update) X(EVP_MAC_final) X(EVP_KDF_fetch) X(EVP_KDF_free) X(EVP_KDF_CTX_new)      \
    X(EVP_KDF_CTX_free) X(EVP_KDF_derive) X(OSSL_PARAM_construct_int) X(OSSL_PARAM_construct_utf8_string)       \
    X(OSSL_PARAM_construct_octet_string) X(OSSL_PARAM_construct_end) X(EVP_PKEY_new_raw_private_key)            \
    X(EVP_PKEY_new_raw_public_key) X(EVP_PKEY_free) X(EVP_DigestSignInit) X(EVP_DigestSign)                     \
    X(EVP_DigestVerifyInit) X(EVP_DigestVerify)

struct CryptoFunctions {
    KOL_CRYPTO_FUNCTIONS(KOL_LIBRARY_SLOT)
};

const CryptoFunctions* cryptoLibrary();
// The same for the work that has no result without it (a digest, a signature): throws
// std::runtime_error saying which library or function is missing.
const CryptoFunctions& requireCryptoLibrary();

} // namespace kol
