#pragma once
// The facts about the running build that every layer may need (the User-Agent of network clients,
// the labels of sync files, the About page), kept free of any widget code.

#include <QString>

namespace kol::AppInfo {

// The build's version (the project version, or the one a test build named), and the release
// stage, "bêta".
QString version();
QString stage();

} // namespace kol::AppInfo
