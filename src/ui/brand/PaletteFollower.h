#pragma once
// Light and dark for every open window at once. Qt hands a new application palette down the
// widget tree but stops at a widget under a style sheet (a tab bar's padding is enough): the
// whole subtree below it keeps the colours it was made with. Once installed, each change of the
// application's palette is given to those widgets too, so that they and their children take it.

namespace kol::Brand {

// Installs the follower on the application (once; later calls do nothing).
void followApplicationPalette();

} // namespace kol::Brand
