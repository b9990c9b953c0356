#pragma once
// The 22 menu actions whose keyboard shortcut the user may change, in the order of the settings
// list (which is also the order in which a conflicting owner is searched).

#include "model/EnumText.h"
#include "model/KeyCombo.h"

#include <optional>

namespace kol {

enum class ShortcutAction {
    newSession,
    newLocalTerminal,
    passwordManager,
    keyManager,
    commandPalette, // stored as "quickConnect"
    closeTab,
    restartSession,
    nextTab,
    previousTab,
    home,
    detachTab,
    toggleSplit,
    multiExec,
    toggleSidebar,
    openFileInEditor,
    save,
    saveAll,
    find,
    replace,
    zoomIn,
    zoomOut,
    zoomReset,
};

// The sections of the shortcuts settings page, in order; the raw value is the section title.
enum class ShortcutSection { sessions, tabs, editor, view };

// The stored key: the case name, except "quickConnect" for commandPalette.
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<ShortcutAction>>& enumRows(ShortcutAction);

QString label(ShortcutAction action);
ShortcutSection section(ShortcutAction action);
// None for toggleSplit.
std::optional<KeyCombo> defaultCombo(ShortcutAction action);

// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<ShortcutSection>>& enumRows(ShortcutSection);

} // namespace kol
