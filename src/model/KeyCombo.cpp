#include "model/KeyCombo.h"

#include "model/Errors.h"

#include <QCoreApplication>
#include <QHashFunctions>

namespace kol {

namespace {

[[noreturn]] void undecodable(const char* what)
{
    throw DecodeError(QCoreApplication::translate("KeyCombo", "Combinaison de touches illisible : %1")
                    .arg(QString::fromLatin1(what)));
}

bool requiredBool(const nlohmann::json& json, const char* key)
{
    auto it = json.find(key);
    if (it == json.end() || !it->is_boolean())
        undecodable(key);
    return it->get<bool>();
}

} // namespace

KeyCombo KeyCombo::make(const QString& key, bool command, bool shift, bool option, bool control)
{
    return KeyCombo{key.toLower(), command, shift, option, control};
}

const QString& KeyCombo::allowedKeys()
{
    static const QString keys = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789[]\\;',./-=+`");
    return keys;
}

bool KeyCombo::isAllowedKey(const QString& key)
{
    return key.size() == 1 && allowedKeys().contains(key.at(0));
}

const QList<KeyCombo>& KeyCombo::reserved()
{
    static const QList<KeyCombo> combos = {
        make("c", true),        make("v", true), make("x", true), make("a", true),
        make("z", true),        make("z", true, true), make("q", true), make("h", true),
        make("m", true),        make(",", true), make("h", true, false, true),
    };
    return combos;
}

bool KeyCombo::isReserved() const { return reserved().contains(*this); }

QStringList KeyCombo::symbols() const
{
    // Qt's order on Linux: Meta, Ctrl, Alt, Shift.
    QStringList out;
    if (control)
        out << QCoreApplication::translate("KeyCombo", "Méta+");
    if (command)
        out << QCoreApplication::translate("KeyCombo", "Ctrl+");
    if (option)
        out << QCoreApplication::translate("KeyCombo", "Alt+");
    if (shift)
        out << QCoreApplication::translate("KeyCombo", "Maj+");
    out << key.toUpper();
    return out;
}

std::optional<QKeySequence> KeyCombo::keyboardShortcut() const
{
    if (key.isEmpty())
        return std::nullopt;
    // Qt names a character key by its upper-case code point (Key_A is 'A', Key_BracketLeft '[').
    const char32_t first = key.toUcs4().value(0);
    const QString upper = QString::fromUcs4(&first, 1).toUpper();
    const int code = int(upper.toUcs4().value(0));
    Qt::KeyboardModifiers mods;
    if (command)
        mods |= Qt::ControlModifier;
    if (shift)
        mods |= Qt::ShiftModifier;
    if (option)
        mods |= Qt::AltModifier;
    if (control)
        mods |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(mods, Qt::Key(code)));
}

nlohmann::json KeyCombo::toJson() const
{
    return nlohmann::json{{"key", key.toStdString()},
                          {"command", command},
                          {"shift", shift},
                          {"option", option},
                          {"control", control}};
}

KeyCombo KeyCombo::fromJson(const nlohmann::json& json)
{
    if (!json.is_object())
        undecodable("objet attendu");
    auto key = json.find("key");
    if (key == json.end() || !key->is_string())
        undecodable("key");
    KeyCombo combo;
    combo.key = QString::fromStdString(key->get<std::string>());
    combo.command = requiredBool(json, "command");
    combo.shift = requiredBool(json, "shift");
    combo.option = requiredBool(json, "option");
    combo.control = requiredBool(json, "control");
    return combo;
}

size_t qHash(const KeyCombo& combo, size_t seed)
{
    const int flags = (combo.command ? 1 : 0) | (combo.shift ? 2 : 0) | (combo.option ? 4 : 0) | (combo.control ? 8 : 0);
    return qHashMulti(seed, combo.key, flags);
}

} // namespace kol
