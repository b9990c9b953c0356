/* The one C layer over libsodium and OpenSSL's HKDF: six plain functions whose argument orders and
 * 0 / -1 results the sync and team code rely on. All lengths are byte counts; all buffers belong to
 * the caller. Both libraries are opened at their first use; each function is -1 when its library
 * cannot be. */
#ifndef KOLVENMARK_SODIUM_H
#define KOLVENMARK_SODIUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when libsodium is ready (also when it already was), -1 when it cannot start. */
int32_t kol_sodium_init(void);

/* Fills `out` with `length` random bytes; -1 (and `out` untouched) when libsodium is not ready. */
int32_t kol_random_bytes(unsigned char *out, uint64_t length);

/* XChaCha20-Poly1305 (IETF), combined layout: writes message_length + 16 bytes (ciphertext, tag). */
int32_t kol_xchacha20poly1305_encrypt(unsigned char *out, const unsigned char *message, uint64_t message_length,
                                      const unsigned char *associated, uint64_t associated_length,
                                      const unsigned char *nonce, const unsigned char *key);

/* Opens `sealed_length` bytes (tag included) into sealed_length - 16 bytes; -1 when the tag does
 * not verify. */
int32_t kol_xchacha20poly1305_decrypt(unsigned char *out, const unsigned char *sealed, uint64_t sealed_length,
                                      const unsigned char *associated, uint64_t associated_length,
                                      const unsigned char *nonce, const unsigned char *key);

/* HKDF-SHA256 (RFC 5869). A null salt of length 0 means no salt (32 zero bytes). At most 8160 bytes
 * of output; -1 above. */
int32_t kol_hkdf_sha256(unsigned char *out, uint64_t out_length, const unsigned char *key, uint64_t key_length,
                        const unsigned char *salt, uint64_t salt_length, const unsigned char *info,
                        uint64_t info_length);

/* Argon2id version 1.3; the salt is exactly 16 bytes. -1 when the limits are refused or the memory
 * cannot be had. */
int32_t kol_argon2id(unsigned char *out, uint64_t out_length, const char *password, uint64_t password_length,
                     const unsigned char *salt, uint64_t ops_limit, uint64_t mem_limit);

#ifdef __cplusplus
}
#endif

#endif
