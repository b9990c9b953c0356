/*
 * Feeds bytes into an OpenSSL digest held for the object's life: the constructor starts it, `add`
 * extends it, and `hex` finishes it, after which `restart` has to run before more bytes are added.
 */
#include "crypto/Sha256.h"

#include "crypto/SyncCrypto.h"
#include "platform/CryptoLibrary.h"

#include <new>

namespace kol {

struct Sha256::Context {
    const CryptoFunctions& crypto = requireCryptoLibrary();
    struct Free {
        const CryptoFunctions& crypto;
        void operator()(EVP_MD_CTX* context) const { crypto.EVP_MD_CTX_free(context); }
    };
    // Declared after `crypto`, because members initialise in that order and this one calls through
    // it.
    std::unique_ptr<EVP_MD_CTX, Free> state{crypto.EVP_MD_CTX_new(), Free{crypto}};
};

Sha256::Sha256() : context_(std::make_unique<Context>())
{
    restart();
}

Sha256::~Sha256() = default;

void Sha256::restart()
{
    // OpenSSL fails here only without memory.
    const CryptoFunctions& crypto = context_->crypto;
    // The null test covers a failed `EVP_MD_CTX_new`, which the constructor leaves unchecked until
    // here.
    if (!context_->state || crypto.EVP_DigestInit_ex(context_->state.get(), crypto.EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

void Sha256::add(QByteArrayView data)
{
    // An empty view may hold a null pointer, so it never reaches OpenSSL.
    if (!data.isEmpty() && context_->crypto.EVP_DigestUpdate(context_->state.get(), data.data(), size_t(data.size())) != 1)
        throw std::bad_alloc();
}

QString Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (context_->crypto.EVP_DigestFinal_ex(context_->state.get(), digest, &size) != 1)
        throw std::bad_alloc();
    return hexString(QByteArrayView(reinterpret_cast<const char*>(digest), qsizetype(size)));
}

} // namespace kol
