#pragma once
// The font families fit for a terminal or a code editor, for the font pickers of the settings.

#include <QStringList>
#include <functional>

namespace kol::MonospacedFonts {

// The fixed-pitch families installed, with DejaVu Sans Mono, Liberation Mono and Noto Sans Mono
// added when present; no name twice, sorted. Computed once per run (safe from any thread), so
// fonts installed later appear after the next start. Needs a QGuiApplication.
const QStringList& names();

// The same rule over a given catalogue: `families` and whether each is fixed-pitch, and whether a
// family can be had at all.
QStringList select(const QStringList& families, const std::function<bool(const QString&)>& isFixedPitch,
                   const std::function<bool(const QString&)>& exists);

} // namespace kol::MonospacedFonts
