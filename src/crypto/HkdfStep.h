/* One HKDF-SHA256 step (extract-only or expand-only) through OpenSSL's provider, for the C layer:
 * libcrypto is opened at its first use, through a table only C++ can hold. 0, or -1 when OpenSSL
 * fails or cannot be opened. */
#ifndef KOLVENMARK_HKDF_STEP_H
#define KOLVENMARK_HKDF_STEP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kol_hkdf_extract_only = 1, kol_hkdf_expand_only = 2 };

int kol_hkdf_step(int mode, unsigned char *out, size_t out_length, const unsigned char *key, size_t key_length,
                  const unsigned char *salt, size_t salt_length, const unsigned char *info, size_t info_length);

#ifdef __cplusplus
}
#endif

#endif
