/* libsodium, opened at its first use (platform/LoadedLibrary.h) rather than with the program: it
 * seals sync files and serves team keys, password generation and the update feed's signature, none
 * of which the first window needs, yet the loader mapped and relocated it before main at every
 * start. Opening it also starts it (sodium_init), once, before any other call. <sodium.h> still
 * gives the types and sizes.
 *
 * The table is a plain C struct so that the C layer (kolvenmark_sodium.c) reads the same one. */
#ifndef KOLVENMARK_SODIUM_LIBRARY_H
#define KOLVENMARK_SODIUM_LIBRARY_H

#include <sodium.h>

#define KOL_SODIUM_FUNCTIONS(X)                                                                                   \
    X(sodium_init) X(sodium_version_string) X(sodium_is_zero) X(sodium_base642bin) X(randombytes_buf)            \
    X(randombytes_uniform) X(crypto_aead_xchacha20poly1305_ietf_encrypt)                                          \
    X(crypto_aead_xchacha20poly1305_ietf_decrypt) X(crypto_pwhash) X(crypto_scalarmult) X(crypto_scalarmult_base) \
    X(crypto_sign_seed_keypair) X(crypto_sign_verify_detached) X(crypto_hash_sha256_init)                         \
    X(crypto_hash_sha256_update) X(crypto_hash_sha256_final)

/* As KOL_LIBRARY_SLOT, in a form C reads too; the opening fills every slot. */
#ifdef __cplusplus
#define KOL_SODIUM_SLOT(function) decltype(&::function) function;
#else
#define KOL_SODIUM_SLOT(function) __typeof__(&function) function;
#endif

struct kol_sodium_functions {
    KOL_SODIUM_FUNCTIONS(KOL_SODIUM_SLOT)
};

#ifdef __cplusplus
extern "C" {
#endif

/* The table, opened and started once; null when libsodium cannot be opened, lacks one of the
 * functions or fails to start. */
const struct kol_sodium_functions *kol_sodium_library(void);

#ifdef __cplusplus
}

namespace kol {

using SodiumFunctions = kol_sodium_functions;

inline const SodiumFunctions* sodiumLibrary() { return kol_sodium_library(); }
// The same for the work that has no result without it (a digest): throws std::runtime_error
// saying which library or function is missing.
const SodiumFunctions& requireSodiumLibrary();

} // namespace kol
#endif

#endif
