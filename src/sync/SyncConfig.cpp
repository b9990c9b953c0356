/*
 * Converts the sync settings to and from their stored bytes. decode() gives a complete
 * configuration or nothing, while keys() looks at the key names alone, so a caller can notice
 * legacy keys that decode() passes over.
 */
#include "sync/SyncConfig.h"

#include "crypto/JSONValue.h"

namespace kol {

const QSet<QString>& SyncConfig::legacyStorageKeys()
{
    static const QSet<QString> keys = {QStringLiteral("folderPath"), QStringLiteral("folderBookmark"),
                                       QStringLiteral("remote")};
    return keys;
}

QByteArray SyncConfig::encode() const
{
    // The optional flag is written only when it is set, so empty, false and true stay three
    // distinct values after decode().
    JSONValue::Object object{{"enabled", JSONValue(enabled)}, {"categories", categories.toJSON()}};
    if (migratedToRelay)
        object.emplace("migratedToRelay", JSONValue(*migratedToRelay));
    return QByteArray::fromStdString(JSONValue(object).text());
}

std::optional<SyncConfig> SyncConfig::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    JSONValue root;
    try {
        root = JSONValue::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const JSONValue* enabled = root.member("enabled");
    const JSONValue* categories = root.member("categories");
    if (!enabled || !enabled->boolean() || !categories)
        return std::nullopt;
    std::optional<SyncCategories> read = SyncCategories::fromJSON(*categories);
    if (!read)
        return std::nullopt;
    SyncConfig config;
    config.enabled = *enabled->boolean();
    config.categories = *read;
    // An absent or null flag leaves the optional empty. A value of another type, such as the text
    // "true", rejects the whole configuration instead of being dropped.
    if (const JSONValue* migrated = root.member("migratedToRelay"); migrated && !migrated->isNull()) {
        if (!migrated->boolean())
            return std::nullopt;
        config.migratedToRelay = *migrated->boolean();
    }
    return config;
}

QSet<QString> SyncConfig::keys(const QByteArray& bytes)
{
    // Bytes that do not parse leave the set empty, so a caller cannot tell them from an empty
    // object.
    QSet<QString> out;
    try {
        const JSONValue root = JSONValue::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (const JSONValue::Object* object = root.object())
            for (const auto& [key, value] : *object)
                out.insert(QString::fromStdString(key));
    } catch (const std::exception&) {
    }
    return out;
}

} // namespace kol
