#pragma once
// The fixtures tests/peers/team_vectors.py makes from independent implementations, and small makers
// of team test values.
#include "peers/SyncVectors.h"
#include "team/TeamCrypto.h"
#include "team/TeamIdentity.h"

#include <QStringList>
#include <optional>
#include <gtest/gtest.h>

namespace kol::test {

inline nlohmann::json teamFixture(const char* name)
{
    return readJsonFixture(QStringLiteral("tests/team/fixtures/") + QString::fromLatin1(name));
}

inline QByteArray teamFile(const QString& name) { return readSourceFile(QStringLiteral("tests/team/fixtures/") + name); }

inline TeamIdentity identityOf(const nlohmann::json& fixture)
{
    return TeamIdentity{fixtureText(fixture["name"]), fromHex(fixture["encSecret"]), fromHex(fixture["signSeed"])};
}

inline TeamCrypto::KeyMap keysOf(const nlohmann::json& map)
{
    TeamCrypto::KeyMap keys;
    for (const auto& [epoch, key] : map.items())
        keys.emplace(std::stoll(epoch), fromHex(key));
    return keys;
}

// The TeamCrypto error code `call` throws, none when it returns.
template <typename F>
std::optional<TeamCrypto::CryptoErrorCode> cryptoError(F&& call)
{
    try {
        call();
    } catch (const TeamCrypto::CryptoError& error) {
        return error.code();
    }
    return std::nullopt;
}

// A fresh identity from fixed bytes, so failures are reproducible.
inline TeamIdentity fixedIdentity(const QString& name, char seed)
{
    return TeamIdentity{name, QByteArray(32, seed), QByteArray(32, char(seed + 1))};
}

} // namespace kol::test
