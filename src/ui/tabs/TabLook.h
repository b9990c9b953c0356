#pragma once
// What a tab shows and offers, decided from its row alone: symbol and colour, titles, tooltips
// and the entries of its context menu. The widgets draw these; the tests read them.

#include "ui/tabs/TabHost.h"

#include <QColor>
#include <QList>
#include <QString>
#include <optional>

namespace kol::TabLook {

struct Glyph {
    QString symbol;
    std::optional<QColor> tint; // none: the secondary text colour
    friend bool operator==(const Glyph&, const Glyph&) = default;
};

// Symbol and colour in the strip: a detached tab shows a window in the secondary colour.
Glyph glyph(const TabRow& tab);
// While dragged, and in headers and panes: what the tab holds, detached or not.
Glyph contentGlyph(const TabRow& tab);

// "3. serveur-web"
QString numberedTitle(const TabRow& tab);
// The drag picture's title: the bare title of an editor, the numbered title otherwise.
QString dragTitle(const TabRow& tab);
// Title of a detached tab's window: the file name of an editor, the numbered title otherwise.
QString windowTitle(const TabRow& tab);
// Tooltip of an editor tab's title: the path, after the host and " - " for a remote file.
QString editorTooltip(const TabRow& tab);
// Tooltip of a terminal whose server needed legacy algorithms.
QString legacyTooltip(const QString& notice);

enum class MenuAction {
    restart,
    antiIdle,
    reattach,
    detach,
    removeFromMosaic,
    addToMosaic,
    duplicate,
    separator,
    close,
    closeOthers,
};

struct MenuEntry {
    MenuAction action;
    QString title;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The context menu of a tab item, in order, each entry only where it applies.
QList<MenuEntry> menu(const TabRow& tab);

} // namespace kol::TabLook
