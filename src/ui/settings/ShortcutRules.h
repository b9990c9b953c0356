#pragma once
// The rules of the shortcut editor, apart from its widgets: which key a press names, what each
// refusal says, and the three edits of a row (back to the default, removed, all reset).

#include "model/ShortcutMap.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kol::ShortcutRules {

// The key a press names: the first character of the key's layout levels that may name a shortcut
// (lower case); without the levels (no keyboard map), the character of Qt's key code. None when
// the key can serve as no shortcut (Return, Tab, arrows, function keys, …).
std::optional<QString> capturedKey(const std::optional<QStringList>& levels, int qtKey);
// Keys that only modify others (Ctrl, Maj, Alt, Méta, Verr. Maj…): a capture waits for the next.
bool isModifierKey(int qtKey);

QString unusableKeyMessage();
// What a refused assignment says; empty for an assignment.
QString refusalMessage(const ShortcutMap::Outcome& outcome, const KeyCombo& combo);
// The caps of a combination: "Ctrl", "Maj", "P".
QStringList caps(const KeyCombo& combo);

// The result of one edit of the map: the new map, or why it was refused (the map unchanged).
struct Edit {
    ShortcutMap map;
    std::optional<QString> refusal;
};
// Back to the default. Refused while another action holds that default: both would have it and
// neither would fire.
Edit resetToDefault(const ShortcutMap& map, ShortcutAction action);
// No shortcut: the override goes; an action with a default is put among the cleared.
ShortcutMap removeShortcut(const ShortcutMap& map, ShortcutAction action);

// The editor's own keys, as the text editor binds them (keys, label).
struct FixedShortcut {
    QString keys;
    QString label;
};
const QList<FixedShortcut>& fixedEditorShortcuts();

} // namespace kol::ShortcutRules
