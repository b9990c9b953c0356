#include "credentials/KeychainVaultBackend.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

using Item = VaultItemSearch::Item;

Item item(bool locked, std::optional<QByteArray> secret, QByteArray type = "plaintext")
{
    Item i;
    i.locked = locked;
    i.secret = std::move(secret);
    i.type = std::move(type);
    return i;
}

} // namespace

// Only an answered search with no item is an empty vault; everything else that is not a readable
// item keeps the vault unavailable, so that nothing overwrites the secrets it could not read; a
// locked item says so.
TEST(KeychainVaultBackend, ReadsTheSearchOfTheSecretService)
{
    const QByteArray payload = R"({"services":{},"version":1})";
    struct Case {
        const char* name;
        VaultItemSearch search;
        VaultLoadResult::Kind kind;
        QByteArray data;
    };
    const Case cases[] = {
        {"found", {false, {item(false, payload)}}, VaultLoadResult::Kind::found, payload},
        {"foundAsBase64", {false, {item(false, payload.toBase64(), "base64")}}, VaultLoadResult::Kind::found, payload},
        {"notFound", {false, {}}, VaultLoadResult::Kind::notFound, {}},
        {"locked", {false, {item(true, std::nullopt)}}, VaultLoadResult::Kind::locked, {}},
        {"lockedAmongOthers", {false, {item(true, std::nullopt), item(false, payload)}}, VaultLoadResult::Kind::locked, {}},
        {"lockedWhileTheSearchFailed", {true, {item(true, std::nullopt)}}, VaultLoadResult::Kind::locked, {}},
        {"unlockedWithoutSecret", {false, {item(false, std::nullopt)}}, VaultLoadResult::Kind::failed, {}},
        {"refused", {true, {}}, VaultLoadResult::Kind::failed, {}},
        {"refusedAfterFinding", {true, {item(false, payload)}}, VaultLoadResult::Kind::failed, {}},
        {"badBase64", {false, {item(false, QByteArray("%%%"), "base64")}}, VaultLoadResult::Kind::failed, {}},
    };
    for (const Case& c : cases) {
        const VaultLoadResult result = KeychainVaultBackend::interpret(c.search);
        EXPECT_EQ(result.kind, c.kind) << c.name;
        EXPECT_EQ(result.data, c.data) << c.name;
    }
}
