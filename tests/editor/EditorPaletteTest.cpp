// Each theme's palette against the published colour table, and the automatic theme's choice.
#include "editor/EditorPalette.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// One theme's expected colours as upper-case RRGGBB. Both arrays are matched by position, so the
// order of their columns is part of the test.
struct Row {
    EditorTheme theme;
    const char* label;
    bool isDark;
    std::array<const char*, 6> area;
    std::array<const char*, 12> tokens;
};

// QColor::name gives "#rrggbb"; the "#" is dropped and the rest put in upper case to match the
// table. HexRgb leaves the alpha out, which is why opacity is checked apart.
QString hex(const QColor& c) { return c.name(QColor::HexRgb).mid(1).toUpper(); }

TEST(EditorPalette, Table)
{
    // Token columns: comment string keyword number type variable property function tag attribute error warning.
    const QList<Row> rows{
        {EditorTheme::light, "Kolvenmark clair", false, {"FFFFFF", "1F2328", "B6D6FD", "F3F6FA", "F6F8FA", "8C959F"},
         {"6E7781", "0A3069", "CF222E", "0550AE", "953800", "8250DF", "116329", "8250DF", "116329", "0550AE", "CF222E", "9A6700"}},
        {EditorTheme::dark, "Kolvenmark sombre", true, {"12151A", "D4D7DD", "264F78", "1B2027", "0F1318", "6E7681"},
         {"8B949E", "A5D6FF", "FF7B72", "79C0FF", "FFA657", "D2A8FF", "7EE787", "D2A8FF", "7EE787", "79C0FF", "FF7B72", "E3B341"}},
        {EditorTheme::monokai, "Monokai", true, {"272822", "F8F8F2", "49483E", "3E3D32", "272822", "90908A"},
         {"75715E", "E6DB74", "F92672", "AE81FF", "66D9EF", "FD971F", "A6E22E", "A6E22E", "F92672", "A6E22E", "F92672", "FD971F"}},
        {EditorTheme::dracula, "Dracula", true, {"282A36", "F8F8F2", "44475A", "303341", "282A36", "6272A4"},
         {"6272A4", "F1FA8C", "FF79C6", "BD93F9", "8BE9FD", "FFB86C", "50FA7B", "50FA7B", "FF79C6", "50FA7B", "FF5555", "FFB86C"}},
        {EditorTheme::solarizedLight, "Solarized clair", false, {"FDF6E3", "586E75", "E0DAC5", "EEE8D5", "FDF6E3", "93A1A1"},
         {"93A1A1", "2AA198", "859900", "D33682", "B58900", "268BD2", "268BD2", "268BD2", "268BD2", "657B83", "DC322F", "CB4B16"}},
        {EditorTheme::solarizedDark, "Solarized sombre", true, {"002B36", "93A1A1", "0A4553", "073642", "002B36", "586E75"},
         {"586E75", "2AA198", "859900", "D33682", "B58900", "268BD2", "268BD2", "268BD2", "268BD2", "93A1A1", "DC322F", "CB4B16"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(label(row.theme), row.label);
        // A theme chosen by name must give the same colours whether the system is dark or light,
        // so each row runs with both values.
        for (bool system : {false, true}) {
            const EditorPalette p = palette(row.theme, system);
            EXPECT_EQ(p.isDark, row.isDark);
            // Same order as the `area` columns of the rows; changing one means changing the other.
            const std::array<QColor, 6> area{p.background, p.foreground, p.selection, p.currentLine, p.gutterBackground, p.gutterText};
            for (size_t i = 0; i < 6; ++i) {
                EXPECT_EQ(hex(area[i]), row.area[i]) << "area column " << i;
                EXPECT_EQ(area[i].alpha(), 255);
            }
            // The raw value of the kind is the column index: comment is 0 and warning is 11.
            // Reordering TokenKind would mean reordering the token columns of all six rows.
            for (TokenKind kind : allTokenKinds)
                EXPECT_EQ(hex(p.token(kind)), row.tokens[size_t(kind)]) << "token kind " << int(kind);
        }
    }
}

// The named theme on the right is given the opposite system flag, so the equality holds only if
// automatic follows the flag and the named theme ignores it.
TEST(EditorPalette, AutomaticFollowsTheSystem)
{
    EXPECT_EQ(palette(EditorTheme::automatic, true), palette(EditorTheme::dark, false));
    EXPECT_EQ(palette(EditorTheme::automatic, false), palette(EditorTheme::light, true));
    EXPECT_TRUE(palette(EditorTheme::automatic, true).isDark);
    EXPECT_EQ(label(EditorTheme::automatic), "Automatique (suit le thème du système)");
    // The six themes of the table plus the automatic one, which comes first in the list.
    EXPECT_EQ(allEditorThemes().size(), 7);
    EXPECT_EQ(allEditorThemes().front(), EditorTheme::automatic);
}

// The valid raw values run from 0 to 11. The neighbours on both sides, -1 and 12, give no kind
// rather than an enum value outside the table.
TEST(EditorPalette, TokenKindRawValues)
{
    EXPECT_EQ(tokenKindFromRaw(0), TokenKind::comment);
    EXPECT_EQ(tokenKindFromRaw(11), TokenKind::warning);
    EXPECT_EQ(tokenKindFromRaw(12), std::nullopt);
    EXPECT_EQ(tokenKindFromRaw(-1), std::nullopt);
}

} // namespace
