#pragma once
// Runs a palette entry. The sessions, macros, tunnels and tools are looked up only now, so an
// entry whose target disappeared while the palette was open runs nothing.

#include "palette/PaletteItem.h"
#include "ui/palette/PaletteHost.h"

namespace kol::PaletteCommandRunner {

// Only the opening of a saved session tells Return from Ctrl+Return.
void run(PaletteHost& host, const PaletteItem& item, bool newTab);
void runAction(PaletteHost& host, PaletteAction action);

} // namespace kol::PaletteCommandRunner
