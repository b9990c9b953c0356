/*
 * Holds fixed colour tables, one for each concrete theme, and turns the one chosen into the QColor
 * values of an EditorPalette. palette() first replaces `automatic` by light or dark from the flag
 * its caller passes, then copies the table entries by position. systemIsDark() works out such a
 * flag from the application palette, but palette() doesn't call it.
 */
#include "editor/EditorPalette.h"

#include <QGuiApplication>
#include <QPalette>

namespace kol {

namespace {

// The colours are written as 0xRRGGBB without alpha; QColor built from a QRgb ignores that part
// and is opaque.
struct ThemeColours {
    bool isDark;
    // background, foreground, selection, currentLine, gutterBackground, gutterText
    std::array<QRgb, 6> area;
    // In TokenKind order.
    std::array<QRgb, tokenKindCount> tokens;
};

// Indexed by EditorTheme; `automatic` borrows light or dark.
const ThemeColours& colours(EditorTheme theme)
{
    // The tables are built once, on first use. Entries have no names, only positions: palette()
    // reads `area` by index 0 to 5 and the tokens by kind, so a swapped pair compiles and shows as
    // wrong colours.
    static const ThemeColours light{false,
        {0xFFFFFF, 0x1F2328, 0xB6D6FD, 0xF3F6FA, 0xF6F8FA, 0x8C959F},
        {0x6E7781, 0x0A3069, 0xCF222E, 0x0550AE, 0x953800, 0x8250DF, 0x116329, 0x8250DF, 0x116329, 0x0550AE, 0xCF222E, 0x9A6700}};
    static const ThemeColours dark{true,
        {0x12151A, 0xD4D7DD, 0x264F78, 0x1B2027, 0x0F1318, 0x6E7681},
        {0x8B949E, 0xA5D6FF, 0xFF7B72, 0x79C0FF, 0xFFA657, 0xD2A8FF, 0x7EE787, 0xD2A8FF, 0x7EE787, 0x79C0FF, 0xFF7B72, 0xE3B341}};
    static const ThemeColours monokai{true,
        {0x272822, 0xF8F8F2, 0x49483E, 0x3E3D32, 0x272822, 0x90908A},
        {0x75715E, 0xE6DB74, 0xF92672, 0xAE81FF, 0x66D9EF, 0xFD971F, 0xA6E22E, 0xA6E22E, 0xF92672, 0xA6E22E, 0xF92672, 0xFD971F}};
    static const ThemeColours dracula{true,
        {0x282A36, 0xF8F8F2, 0x44475A, 0x303341, 0x282A36, 0x6272A4},
        {0x6272A4, 0xF1FA8C, 0xFF79C6, 0xBD93F9, 0x8BE9FD, 0xFFB86C, 0x50FA7B, 0x50FA7B, 0xFF79C6, 0x50FA7B, 0xFF5555, 0xFFB86C}};
    static const ThemeColours solarizedLight{false,
        {0xFDF6E3, 0x586E75, 0xE0DAC5, 0xEEE8D5, 0xFDF6E3, 0x93A1A1},
        {0x93A1A1, 0x2AA198, 0x859900, 0xD33682, 0xB58900, 0x268BD2, 0x268BD2, 0x268BD2, 0x268BD2, 0x657B83, 0xDC322F, 0xCB4B16}};
    static const ThemeColours solarizedDark{true,
        {0x002B36, 0x93A1A1, 0x0A4553, 0x073642, 0x002B36, 0x586E75},
        {0x586E75, 0x2AA198, 0x859900, 0xD33682, 0xB58900, 0x268BD2, 0x268BD2, 0x268BD2, 0x268BD2, 0x93A1A1, 0xDC322F, 0xCB4B16}};
    switch (theme) {
    case EditorTheme::automatic:
    case EditorTheme::light: return light;
    case EditorTheme::dark: return dark;
    case EditorTheme::monokai: return monokai;
    case EditorTheme::dracula: return dracula;
    case EditorTheme::solarizedLight: return solarizedLight;
    case EditorTheme::solarizedDark: return solarizedDark;
    }
    // Reached only by a value outside the enumeration, such as one cast from a stored number.
    return light;
}

} // namespace

const QList<EditorTheme>& allEditorThemes()
{
    static const QList<EditorTheme> all{EditorTheme::automatic, EditorTheme::light, EditorTheme::dark, EditorTheme::monokai,
                                        EditorTheme::dracula, EditorTheme::solarizedLight, EditorTheme::solarizedDark};
    return all;
}

QString label(EditorTheme theme)
{
    switch (theme) {
    case EditorTheme::automatic: return QStringLiteral("Automatique (suit le thème du système)");
    case EditorTheme::light: return QStringLiteral("Kolvenmark clair");
    case EditorTheme::dark: return QStringLiteral("Kolvenmark sombre");
    case EditorTheme::monokai: return QStringLiteral("Monokai");
    case EditorTheme::dracula: return QStringLiteral("Dracula");
    case EditorTheme::solarizedLight: return QStringLiteral("Solarized clair");
    case EditorTheme::solarizedDark: return QStringLiteral("Solarized sombre");
    }
    // A value outside the enumeration gets an empty name.
    return {};
}

EditorPalette palette(EditorTheme theme, bool systemIsDark)
{
    // Must come before the lookup, as colours() knows nothing of the desktop and gives light for
    // `automatic`. Here `systemIsDark` is the parameter, which hides the function of that name.
    if (theme == EditorTheme::automatic)
        theme = systemIsDark ? EditorTheme::dark : EditorTheme::light;
    const ThemeColours& c = colours(theme);
    EditorPalette p;
    p.isDark = c.isDark;
    p.background = QColor(c.area[0]);
    p.foreground = QColor(c.area[1]);
    p.selection = QColor(c.area[2]);
    p.currentLine = QColor(c.area[3]);
    p.gutterBackground = QColor(c.area[4]);
    p.gutterText = QColor(c.area[5]);
    for (int i = 0; i < tokenKindCount; ++i)
        p.tokens[size_t(i)] = QColor(c.tokens[size_t(i)]);
    return p;
}

bool systemIsDark()
{
    // The cast also gives null when there is no application object at all, so both cases answer
    // false before the palette is asked for.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QPalette p = QGuiApplication::palette();
    // Lightness runs from 0 to 255: a window at 30 under text at 230 is dark. Equal values count
    // as light.
    return p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}

} // namespace kol
