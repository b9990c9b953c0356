#pragma once
// The keys of one S3 connection. An empty access key means anonymous access: requests go out
// unsigned. The secret key only feeds the key derivation; it is never sent, logged or shown.

#include "platform/SecretText.h"

#include <QString>

namespace kol {

struct S3Credentials {
    QString accessKey;
    SecretText secretKey;

    S3Credentials copy() const { return {accessKey, secretKey.copy()}; }
    bool operator==(const S3Credentials& other) const
    {
        return accessKey == other.accessKey && secretKey == other.secretKey;
    }
};

} // namespace kol
