/*
 * Runs one HKDF step by fetching the KDF from the loaded library's function table, describing the
 * inputs in a parameter array and deriving straight into the caller's buffer.
 */
#include "crypto/HkdfStep.h"

#include "platform/CryptoLibrary.h"

#include <openssl/core_names.h>

// The mode goes to OpenSSL untranslated, so the header's constants must equal the library's.
static_assert(kol_hkdf_extract_only == EVP_KDF_HKDF_MODE_EXTRACT_ONLY);
static_assert(kol_hkdf_expand_only == EVP_KDF_HKDF_MODE_EXPAND_ONLY);

extern "C" int kol_hkdf_step(int mode, unsigned char* out, size_t out_length, const unsigned char* key,
                             size_t key_length, const unsigned char* salt, size_t salt_length,
                             const unsigned char* info, size_t info_length)
{
    const kol::CryptoFunctions* crypto = kol::cryptoLibrary();
    if (!crypto)
        return -1;
    EVP_KDF* kdf = crypto->EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    if (!kdf)
        return -1;
    EVP_KDF_CTX* context = crypto->EVP_KDF_CTX_new(kdf);
    // The context holds its own reference to the KDF, so this one can go before the failure check.
    crypto->EVP_KDF_free(kdf);
    if (!context)
        return -1;
    char digest[] = "SHA256";
    // Room for the fullest case: mode, digest, key, salt, info and the end marker make 6. The
    // entries point at the caller's buffers and at `mode` and `digest`, which must outlive the
    // derivation.
    OSSL_PARAM params[6];
    size_t n = 0;
    params[n++] = crypto->OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode);
    params[n++] = crypto->OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = crypto->OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key), key_length);
    if (salt)
        params[n++] = crypto->OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt),
                                                                salt_length);
    if (info)
        params[n++] = crypto->OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info),
                                                                info_length);
    params[n] = crypto->OSSL_PARAM_construct_end();
    const int status = crypto->EVP_KDF_derive(context, out, out_length, params) == 1 ? 0 : -1;
    crypto->EVP_KDF_CTX_free(context);
    return status;
}
