#pragma once
// Stored icon identifiers are symbol names; on Linux each is drawn with a freedesktop theme icon.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace kol::SymbolIcons {

// The freedesktop icon name of a symbol name, empty when the table has none (or draws it itself).
QString themeName(const QString& symbol);
// Whether the symbol is drawn here rather than taken from the theme (the theme has no icon that
// reads the same: a key, a crossed lock, a memory chip, a heartbeat, a ticket).
bool isDrawn(const QString& symbol);
// Whether the symbol has an icon at all, from the theme or drawn.
bool has(const QString& symbol);
// Every symbol name the table knows, sorted.
QStringList symbols();
// The themed icon, or an empty icon when the symbol is unknown or the theme lacks it.
QIcon icon(const QString& symbol);
// The icon drawn in the application's button text colour of the moment, read each time it is
// drawn: a plain symbol on a button that reads dark in Clair and light in Sombre, chosen live or
// not (the theme's icons are drawn for a light background).
QIcon inTextColour(const QString& symbol);
// The icon drawn in one colour (a red stop, a green play), at the given size in points.
QIcon tinted(const QString& symbol, const QColor& colour, int size = 16);
// The icon in the colour's shades: dark strokes take the colour, light ones a paler shade of it, so
// filled icons (a terminal window) keep their inner drawing instead of becoming a plain block.
QIcon shaded(const QString& symbol, const QColor& colour, int size = 16);
// The symbol filled with a gentle gradient of the colour, lighter at the top (the ribbon's and the
// home page's large buttons); null when the symbol has no icon.
QPixmap gradient(const QString& symbol, const QColor& colour, int size);

} // namespace kol::SymbolIcons
