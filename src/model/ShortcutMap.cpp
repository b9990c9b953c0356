/*
 * Resolves, changes and serializes the user's keyboard shortcuts on top of the built-in defaults.
 * combo() merges the removed set, the overrides and the default; owner() searches those merged
 * results, and assign() uses owner() to refuse a combination that is already taken. The JSON
 * functions carry only the user's changes, so an action absent from both containers follows its
 * default. Both containers are keyed by the action's stored text, which must therefore stay stable
 * between saves.
 */
#include "model/ShortcutMap.h"

#include "model/Errors.h"

#include <QCoreApplication>
#include <algorithm>

namespace kol {

std::optional<KeyCombo> ShortcutMap::combo(ShortcutAction action) const
{
    const QString raw = toString(action);
    // A removed shortcut wins over an override that a decoded map may still hold.
    if (cleared.contains(raw))
        return std::nullopt;
    auto it = overrides.constFind(raw);
    if (it != overrides.constEnd())
        return *it;
    return defaultCombo(action);
}

bool ShortcutMap::isCustomized(ShortcutAction action) const
{
    const QString raw = toString(action);
    return cleared.contains(raw) || overrides.contains(raw);
}

std::optional<ShortcutAction> ShortcutMap::owner(const KeyCombo& wanted, std::optional<ShortcutAction> excluding) const
{
    // Compares effective shortcuts, so a default that was removed or overridden no longer blocks
    // its combination. An action without a shortcut has an empty optional and never matches.
    for (ShortcutAction action : allCases<ShortcutAction>()) {
        if (excluding && *excluding == action)
            continue;
        std::optional<KeyCombo> current = combo(action);
        if (current && *current == wanted)
            return action;
    }
    return std::nullopt;
}

ShortcutMap::Outcome ShortcutMap::assign(const KeyCombo& wanted, ShortcutAction action)
{
    // Shift alone does not make a shortcut: it would take a plain character from typing.
    if (!wanted.command && !wanted.option && !wanted.control)
        return {Outcome::needsModifier, std::nullopt};
    if (wanted.isReserved())
        return {Outcome::reserved, std::nullopt};
    // The action itself is excluded, so assigning the combination it already has succeeds instead
    // of conflicting with itself. All refusals return before the map is touched.
    if (std::optional<ShortcutAction> other = owner(wanted, action))
        return {Outcome::conflict, other};
    const QString raw = toString(action);
    cleared.remove(raw);
    // Choosing the default again drops the override, and with the removal mark gone isCustomized()
    // is false. An action without a default compares unequal to any combination, so its choice is
    // always stored.
    if (defaultCombo(action) == wanted)
        overrides.remove(raw);
    else
        overrides.insert(raw, wanted);
    return {Outcome::assigned, std::nullopt};
}

nlohmann::json ShortcutMap::toJson() const
{
    nlohmann::json over = nlohmann::json::object();
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it)
        over[it.key().toStdString()] = it->toJson();
    // QSet has no defined iteration order; sorting makes equal maps give the same JSON array.
    QStringList names(cleared.begin(), cleared.end());
    std::sort(names.begin(), names.end());
    nlohmann::json gone = nlohmann::json::array();
    for (const QString& name : names)
        gone.push_back(name.toStdString());
    return nlohmann::json{{"overrides", over}, {"cleared", gone}};
}

ShortcutMap ShortcutMap::fromJson(const nlohmann::json& json)
{
    auto fail = [] {
        throw DecodeError(QCoreApplication::translate("ShortcutMap", "Raccourcis clavier illisibles."));
    };
    if (!json.is_object())
        fail();
    auto over = json.find("overrides");
    auto gone = json.find("cleared");
    // fail() always throws, so the dereferences below run only when both members exist with the
    // right type.
    if (over == json.end() || !over->is_object() || gone == json.end() || !gone->is_array())
        fail();
    ShortcutMap map;
    for (auto it = over->begin(); it != over->end(); ++it)
        map.overrides.insert(QString::fromStdString(it.key()), KeyCombo::fromJson(it.value()));
    for (const nlohmann::json& name : *gone) {
        if (!name.is_string())
            fail();
        map.cleared.insert(QString::fromStdString(name.get<std::string>()));
    }
    return map;
}

QByteArray ShortcutMap::toJsonBytes() const { return QByteArray::fromStdString(toJson().dump()); }

std::optional<ShortcutMap> ShortcutMap::fromJsonBytes(const QByteArray& bytes)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw.
    // Well-formed JSON of the wrong shape is caught below as DecodeError.
    nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    try {
        return fromJson(json);
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

} // namespace kol
