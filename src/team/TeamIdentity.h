#pragma once
// The one team identity of this computer (display name, X25519 secret, Ed25519 seed), its public
// half, the member id of the public keys, the rule for display names, and the base-32 alphabet of
// invitation codes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kol {

struct TeamPublicIdentity {
    QString name;
    QByteArray encryptionKey;  // X25519 public key
    QByteArray signingKey;     // Ed25519 public key
    bool operator==(const TeamPublicIdentity&) const = default;

    // First 16 bytes of SHA-256 of "kolvenmark-team/v1/member" ‖ enc ‖ sign; the name takes no part.
    QByteArray memberID() const;
    static QByteArray memberID(QByteArrayView encryptionKey, QByteArrayView signingKey);

    // The trimmed name, or none when it is empty, longer than 48 UTF-8 bytes, or holds a Cc or Cf
    // character, U+2028 or U+2029. Inner spaces are kept; no normalisation.
    static std::optional<QString> cleanName(const QString& name);
};

struct TeamIdentity {
    QString name;
    QByteArray encryptionSecret;  // 32
    QByteArray signingSeed;       // 32
    bool operator==(const TeamIdentity&) const = default;

    // A fresh identity: two independent random keys. Throws when randomness is unavailable.
    static TeamIdentity generate(const QString& name);
    // The name a new identity takes, and the one other members see: the typed name cleaned; else the
    // account's full name, else its login name, each cut from its end (whole characters) until it
    // fits in 48 bytes, cleaned; else "Moi" (a name everyone would read as their own).
    static QString nameFor(const QString& typed, const QString& accountFullName, const QString& accountLogin = {});

    // Never fails: a key whose derivation fails is empty.
    TeamPublicIdentity publicIdentity() const;

    // {"enc","name","sign","v":1} as compact JSON; secrets in lower-case hex. A secret: it belongs in
    // the vault only.
    QString storedText() const;
    // None for invalid JSON, a missing or mistyped key, v other than 1, or a key other than 32 bytes
    // of hex. The name is taken as stored.
    static std::optional<TeamIdentity> fromStoredText(const QString& text);
};

namespace TeamBase32 {
// "0123456789ABCDEFGHJKMNPQRSTVWXYZ": Crockford's, without I, L, O and U.
const QString& alphabet();
} // namespace TeamBase32

size_t qHash(const TeamPublicIdentity& person, size_t seed = 0);

} // namespace kol
