#pragma once
// The colours of the editing area, its ruler and the twelve token kinds, one palette per theme.

#include "editor/TokenKind.h"
#include "model/EditorOptions.h"

#include <QColor>
#include <QList>
#include <QString>
#include <array>

namespace kol {

struct EditorPalette {
    bool isDark = false;
    QColor background;
    QColor foreground;
    QColor selection;
    QColor currentLine;
    QColor gutterBackground;
    QColor gutterText;
    std::array<QColor, tokenKindCount> tokens;

    QColor token(TokenKind kind) const { return tokens[size_t(kind)]; }

    friend bool operator==(const EditorPalette&, const EditorPalette&) = default;
};

// The theme picker's order.
const QList<EditorTheme>& allEditorThemes();
// The name shown in the theme picker ("Kolvenmark clair", "Dracula"…).
QString label(EditorTheme theme);
// `automatic` follows `systemIsDark`; every other theme ignores it. Built anew on every call.
EditorPalette palette(EditorTheme theme, bool systemIsDark);

// Whether the desktop currently shows a dark appearance (from the application palette: the
// window colour is darker than its text). False without a GUI application.
bool systemIsDark();

} // namespace kol
