/*
 * Derives a member's public side from two 32-byte secrets, settles the display name, and converts
 * the identity to and from its stored JSON text. The member id hashes both public keys but not the
 * name, so a rename keeps it. Failures don't leave as exceptions from the key derivation, storing
 * or loading code: they come back as an empty key, an empty text or no identity.
 */
#include "team/TeamIdentity.h"

#include "crypto/SyncCrypto.h"
#include "model/Text.h"
#include "team/TeamCrypto.h"
#include "team/TeamJson.h"

#include <QHashFunctions>
#include <QTextBoundaryFinder>
#include <cstring>

namespace kol {

QByteArray TeamPublicIdentity::memberID(QByteArrayView encryptionKey, QByteArrayView signingKey)
{
    // The first 16 of the 32 hash bytes, so 32 digits once in hex. The leading label keeps this
    // hash apart from others over the same keys.
    return TeamCrypto::sha256({"kolvenmark-team/v1/member", encryptionKey, signingKey}).first(16);
}

QByteArray TeamPublicIdentity::memberID() const { return memberID(encryptionKey, signingKey); }

std::optional<QString> TeamPublicIdentity::cleanName(const QString& name)
{
    const QString trimmed = Text::trimmedWhitespaceAndNewlines(name);
    // The limit is in UTF-8 bytes, not characters: 24 "é" make exactly 48 and pass, 25 make 50 and
    // are refused.
    if (trimmed.isEmpty() || Text::utf8Size(trimmed) > 48)
        return std::nullopt;
    // Cc, Cf, U+2028, U+2029 and lone surrogates (which have no UTF-8 form).
    if (Text::hasControlCharacter(trimmed))
        return std::nullopt;
    return trimmed;
}

TeamIdentity TeamIdentity::generate(const QString& name)
{
    return TeamIdentity{name, TeamCrypto::randomKey(), TeamCrypto::randomKey()};
}

QString TeamIdentity::nameFor(const QString& typed, const QString& accountFullName, const QString& accountLogin)
{
    if (const std::optional<QString> clean = TeamPublicIdentity::cleanName(typed))
        return *clean;
    // A typed name that is too long is refused whole, but an account name is shortened, one
    // grapheme at a time so that no accent or emoji is split. If the first grapheme alone exceeds
    // 48 bytes, the loop stops at position 0 with the name uncut; cleanName() then refuses it and
    // the next candidate is tried.
    for (const QString& account : {accountFullName, accountLogin}) {
        QString name = Text::trimmedWhitespaceAndNewlines(account);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
        finder.toEnd();
        while (Text::utf8Size(name) > 48 && finder.toPreviousBoundary() > 0)
            name.truncate(finder.position());
        if (const std::optional<QString> clean = TeamPublicIdentity::cleanName(name))
            return *clean;
    }
    return QStringLiteral("Moi");
}

TeamPublicIdentity TeamIdentity::publicIdentity() const
{
    TeamPublicIdentity result{name, {}, {}};
    // Each key has its own try, so a failure leaves only that key empty and the other is still
    // derived.
    try {
        result.encryptionKey = TeamCrypto::encryptionPublicKey(encryptionSecret);
    } catch (const TeamCrypto::CryptoError&) {
    }
    try {
        result.signingKey = TeamCrypto::signingPublicKey(signingSeed);
    } catch (const TeamCrypto::CryptoError&) {
    }
    return result;
}

QString TeamIdentity::storedText() const
{
    JSONValue::Object stored;
    stored.emplace("v", 1);
    stored.emplace("name", name);
    stored.emplace("enc", hexString(encryptionSecret));
    stored.emplace("sign", hexString(signingSeed));
    try {
        QByteArray text = TeamJson::encode(JSONValue(std::move(stored)));
        const QString result = QString::fromUtf8(text);
        // The buffer holds both secrets in hex. It is wiped after the conversion, which made its
        // own copy, and with explicit_bzero because a compiler may drop a plain memset on memory
        // about to be freed.
        explicit_bzero(text.data(), size_t(text.size()));
        return result;
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<TeamIdentity> TeamIdentity::fromStoredText(const QString& text)
{
    try {
        const JSONValue stored = TeamJson::parseObject(text.toUtf8());
        if (TeamJson::integer(stored, "v") != 1)
            return std::nullopt;
        const QString name = TeamJson::string(stored, "name");
        const std::optional<QByteArray> enc = bytesFromHex(TeamJson::string(stored, "enc"));
        const std::optional<QByteArray> sign = bytesFromHex(TeamJson::string(stored, "sign"));
        // Both optionals are tested before their sizes are read; any other length than 32 bytes
        // gives no identity.
        if (!enc || !sign || enc->size() != 32 || sign->size() != 32)
            return std::nullopt;
        return TeamIdentity{name, *enc, *sign};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

size_t qHash(const TeamPublicIdentity& person, size_t seed)
{
    // The name is hashed with the keys, so the equality used with this hash must not ignore it.
    return qHashMulti(seed, person.name, person.encryptionKey, person.signingKey);
}

namespace TeamBase32 {

const QString& alphabet()
{
    // A symbol's position is its value, 0 to 31: "A" is 10, "Z" is 31. I, L, O and U are absent,
    // so the order must not be changed or filled in.
    static const QString symbols = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    return symbols;
}

} // namespace TeamBase32

} // namespace kol
