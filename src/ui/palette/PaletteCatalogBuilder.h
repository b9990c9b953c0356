#pragma once
// The palette's catalogue, built from the application each time the palette is shown.

#include "palette/PaletteItem.h"
#include "ui/palette/PaletteHost.h"

namespace kol::PaletteCatalogBuilder {

QList<PaletteItem> sessionItems(const PaletteHost& host);
QList<PaletteItem> actionItems(PaletteHost& host);
QList<PaletteItem> settingsItems();
PaletteCatalog catalog(PaletteHost& host);

} // namespace kol::PaletteCatalogBuilder
