#pragma once
// The logo of a server's system, from its os-release ID and ID_LIKE: one character of the
// "font-logos" icon font, which the application carries, and the logo's own colour.

#include <QColor>
#include <QString>
#include <optional>

namespace kol::DistroLogo {

inline constexpr const char* fontFamily = "font-logos";

struct Logo {
    QString key;   // the table key that matched, "tux" for any other system
    QString glyph; // one character of the icon font
    QColor color;
    friend bool operator==(const Logo&, const Logo&) = default;
};

// The ID first, then the ID_LIKE words; an unknown system gets the penguin. None when both are empty.
std::optional<Logo> logo(const QString& id, const QString& like);
// Every key of the table with its code point, in table order (for checking the font).
QList<std::pair<QString, char32_t>> codePoints();
// Whether the icon font could be registered; tried once per run.
bool registered();
// The registration itself, from a font file (registered() uses the one the application carries).
bool registerFont(const QString& path);

} // namespace kol::DistroLogo
