#pragma once
// Every alert the application state and its flows show, in one table with the icon each carries:
// a failure or a refusal is a warning, a report or a hint is information. A new alert is a new
// kind here, so the compiler asks for its icon.

namespace kol {

enum class AlertKind {
    // Reports and hints.
    shortcuts,            // "Raccourcis": the shortcut list
    exportDone,           // "Export terminé"
    importDone,           // "Import terminé"
    nothingToExport,      // "Rien à exporter"
    mosaicNeedsTerminals, // "Mosaïque": fewer than two terminals
    notYetAvailable,      // a window this build does not have
    // Failures and refusals.
    exportFailed,         // "Export impossible"
    importFailed,         // "Import impossible"
    sessionOpenFailed,    // "Impossible d'ouvrir la session", "Impossible d'ouvrir « … »"
    x11Missing,           // the session asked for X11 forwarding and no X server answers
    outputNotSaved,       // "Impossible d'enregistrer la sortie"
    changesNotSent,       // "Modifications non envoyées": edited copies kept on this computer
    commandRefused,       // a palette command that cannot run now (a macro without a terminal)
    filesNotSaved,        // "Fermeture annulée": files the quit tried to save and could not
};

enum class AlertIcon { information, warning };

namespace AlertKinds {

AlertIcon icon(AlertKind kind);
// Every kind, in declaration order (for the tests that sweep them all).
inline constexpr AlertKind all[] = {
    AlertKind::shortcuts,         AlertKind::exportDone,       AlertKind::importDone,
    AlertKind::nothingToExport,   AlertKind::mosaicNeedsTerminals, AlertKind::notYetAvailable,
    AlertKind::exportFailed,      AlertKind::importFailed,     AlertKind::sessionOpenFailed,
    AlertKind::x11Missing,        AlertKind::outputNotSaved,   AlertKind::changesNotSent,
    AlertKind::commandRefused,    AlertKind::filesNotSaved,
};

} // namespace AlertKinds

} // namespace kol
