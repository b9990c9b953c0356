#pragma once
// Keyed hashes with which this computer recognises what changed since its last pass. The key is
// this computer's own and the hashes never leave it, so only stability matters: the canonical bytes
// of a value must stay the same from one version to the next, or every item would look modified.

#include "crypto/JSONValue.h"
#include "crypto/SyncDocument.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace kol {

class SyncHasher {
public:
    // The name under which the state records that its hashes are keyed.
    static constexpr const char* scheme = "hmac-sha256-v1";

    // `key` is the 32-byte local hash key.
    explicit SyncHasher(QByteArray key);

    const QByteArray& keyData() const { return key_; }

    // HMAC-SHA256 of the canonical bytes, 64 lower-case hexadecimal characters.
    QString hash(const JSONValue& value) const;
    // One HMAC over the items in the order given: "id|type|modified|device|deleted|" then the
    // item's hash, or "-" for an item without data. The counter takes no part.
    QString digest(const std::vector<SyncItem>& items) const;
    // 32 hexadecimal characters naming the key, so hashes stored under another key are recognised.
    QString check() const;

    // Compact JSON, keys sorted, "/" not escaped, as UTF-8; empty when the value holds a number JSON
    // cannot carry.
    static QByteArray canonical(const JSONValue& value);
    // The unkeyed forms, read only while converting a state that predates the keyed scheme.
    static QString legacyHash(const JSONValue& value);
    static QString legacyDigest(const std::vector<SyncItem>& items);

private:
    QByteArray key_;
};

} // namespace kol
