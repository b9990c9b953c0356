#pragma once
// The user's changes to the keyboard shortcuts: combinations chosen per action, and actions whose
// shortcut was removed. The empty map means every action has its default.

#include "model/KeyCombo.h"
#include "model/ShortcutAction.h"

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <optional>

namespace kol {

struct ShortcutMap {
    // Keyed by the action's stored raw value; keys that are no action are kept and ignored.
    QMap<QString, KeyCombo> overrides;
    QSet<QString> cleared;

    struct Outcome {
        enum Kind { assigned, reserved, needsModifier, conflict };
        Kind kind = assigned;
        std::optional<ShortcutAction> owner; // set for conflict
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // The effective shortcut: none when cleared, else the override, else the default.
    std::optional<KeyCombo> combo(ShortcutAction action) const;
    bool isCustomized(ShortcutAction action) const;
    // The first action, in declaration order, whose effective combination equals `combo`.
    std::optional<ShortcutAction> owner(const KeyCombo& combo,
                                        std::optional<ShortcutAction> excluding = std::nullopt) const;
    // Makes `combo` the action's shortcut unless it lacks a modifier, is reserved or is taken.
    Outcome assign(const KeyCombo& combo, ShortcutAction action);

    // {"overrides": {raw: KeyCombo}, "cleared": [raw]}; both members required when reading.
    nlohmann::json toJson() const;
    static ShortcutMap fromJson(const nlohmann::json& json); // throws DecodeError
    QByteArray toJsonBytes() const;
    static std::optional<ShortcutMap> fromJsonBytes(const QByteArray& bytes); // none when unreadable

    friend bool operator==(const ShortcutMap&, const ShortcutMap&) = default;
};

} // namespace kol
