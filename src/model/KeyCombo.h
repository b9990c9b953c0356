#pragma once
// One key combination of a remappable menu action. The four modifiers keep the names of the
// keyboard the shortcuts were first described on; on Linux they are realised as
// command -> Ctrl, option -> Alt, control -> Meta, shift -> Shift.

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace kol {

struct KeyCombo {
    QString key;
    bool command = false;
    bool shift = false;
    bool option = false;
    bool control = false;

    // A combination made by the program: the key is lower-cased.
    static KeyCombo make(const QString& key, bool command, bool shift = false, bool option = false,
                         bool control = false);

    // The 48 characters a shortcut may be captured on: a-z, 0-9, then [ ] \ ; ' , . / - = + `.
    static const QString& allowedKeys();
    static bool isAllowedKey(const QString& key);
    // Combinations that can never be assigned (clipboard, undo, quit, hide, minimise, settings).
    static const QList<KeyCombo>& reserved();
    bool isReserved() const;

    // Display elements, modifiers in the order Qt shows them on Linux, then the key in upper case:
    // {"Ctrl+", "Maj+", "P"}; joined without separator they read "Ctrl+Maj+P".
    QStringList symbols() const;
    QString text() const { return symbols().join(QString()); }
    // The menu binding: none when the key is empty; else the first character of the key.
    std::optional<QKeySequence> keyboardShortcut() const;

    // All five members are written and all five are required when reading (DecodeError otherwise).
    nlohmann::json toJson() const;
    static KeyCombo fromJson(const nlohmann::json& json);

    friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

size_t qHash(const KeyCombo& combo, size_t seed = 0);

} // namespace kol
