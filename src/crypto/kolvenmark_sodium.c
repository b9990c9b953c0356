/*
 * Forwards the libsodium calls through the function table kol_sodium_library returns, and builds
 * HKDF from two runs of kol_hkdf_step. Each libsodium call fetches the table itself and gives -1
 * on NULL, so none needs kol_sodium_init first. HKDF extracts a 32-byte key into a stack buffer,
 * expands it into the output, and wipes the buffer on both ways out.
 */
#include "crypto/kolvenmark_sodium.h"

#include "crypto/HkdfStep.h"
#include "crypto/SodiumLibrary.h"

#include <stddef.h>
#include <string.h>

/* Expand numbers its 32-byte blocks in a single byte from 1 on, hence 255 blocks, or 8160 bytes,
   at most. */
enum { kol_hkdf_prk_size = 32, kol_hkdf_max_output = 255 * 32 };

int32_t kol_sodium_init(void)
{
    /* Opening the library starts it. */
    return kol_sodium_library() != NULL ? 0 : -1;
}

int32_t kol_random_bytes(unsigned char *out, uint64_t length)
{
    const struct kol_sodium_functions *sodium = kol_sodium_library();
    if (sodium == NULL)
        return -1;
    sodium->randombytes_buf(out, (size_t)length);
    return 0;
}

int32_t kol_xchacha20poly1305_encrypt(unsigned char *out, const unsigned char *message, uint64_t message_length,
                                      const unsigned char *associated, uint64_t associated_length,
                                      const unsigned char *nonce, const unsigned char *key)
{
    const struct kol_sodium_functions *sodium = kol_sodium_library();
    if (sodium == NULL)
        return -1;
    return sodium->crypto_aead_xchacha20poly1305_ietf_encrypt(out, NULL, message, message_length, associated,
                                                              associated_length, NULL, nonce, key);
}

int32_t kol_xchacha20poly1305_decrypt(unsigned char *out, const unsigned char *sealed, uint64_t sealed_length,
                                      const unsigned char *associated, uint64_t associated_length,
                                      const unsigned char *nonce, const unsigned char *key)
{
    const struct kol_sodium_functions *sodium = kol_sodium_library();
    if (sodium == NULL)
        return -1;
    /* The NULLs are the unused length result and secret nonce; encrypt takes its second one after
       the associated data instead, so the two argument lists cannot be copied from each other. */
    return sodium->crypto_aead_xchacha20poly1305_ietf_decrypt(out, NULL, NULL, sealed, sealed_length, associated,
                                                              associated_length, nonce, key) == 0 ? 0 : -1;
}

int32_t kol_hkdf_sha256(unsigned char *out, uint64_t out_length, const unsigned char *key, uint64_t key_length,
                        const unsigned char *salt, uint64_t salt_length, const unsigned char *info,
                        uint64_t info_length)
{
    /* RFC 5869: without a salt, extract uses a string of hash-length zeros. OpenSSL is given them
     * explicitly rather than trusting its handling of a missing salt. */
    static const unsigned char zero_salt[kol_hkdf_prk_size] = {0};
    if (salt == NULL || salt_length == 0) {
        salt = zero_salt;
        salt_length = sizeof zero_salt;
    }
    if (out_length > kol_hkdf_max_output)
        return -1;
    /* A null key is accepted with length 0; the step below is then given the address of `empty`. */
    if (key == NULL && key_length > 0)
        return -1;
    static const unsigned char empty = 0;
    unsigned char prk[kol_hkdf_prk_size];
    if (kol_hkdf_step(kol_hkdf_extract_only, prk, sizeof prk, key != NULL ? key : &empty,
                      (size_t)key_length, salt, (size_t)salt_length, NULL, 0) != 0) {
        explicit_bzero(prk, sizeof prk);
        return -1;
    }
    int32_t status = 0;
    /* With no output wanted, expand is skipped and the result is 0, leaving `out` untouched. */
    if (out_length > 0)
        status = kol_hkdf_step(kol_hkdf_expand_only, out, (size_t)out_length, prk, sizeof prk, NULL, 0,
                               info != NULL ? info : &empty, (size_t)info_length);
    /* A plain memset of a buffer that is not read again may be optimised away; explicit_bzero may
       not. */
    explicit_bzero(prk, sizeof prk);
    return status;
}

int32_t kol_argon2id(unsigned char *out, uint64_t out_length, const char *password, uint64_t password_length,
                     const unsigned char *salt, uint64_t ops_limit, uint64_t mem_limit)
{
    const struct kol_sodium_functions *sodium = kol_sodium_library();
    /* Where size_t has 32 bits, the cast below would cut a larger limit down to a small one. */
    if (sodium == NULL || mem_limit > SIZE_MAX)
        return -1;
    return sodium->crypto_pwhash(out, out_length, password, password_length, salt, ops_limit, (size_t)mem_limit,
                         crypto_pwhash_ALG_ARGON2ID13) == 0 ? 0 : -1;
}
