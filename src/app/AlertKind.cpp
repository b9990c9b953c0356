/*
 * Gives each alert kind its icon through a switch without a default, so a compiler that warns
 * about unhandled enumerators points here when a kind is added.
 */
#include "app/AlertKind.h"

namespace kol::AlertKinds {

AlertIcon icon(AlertKind kind)
{
    switch (kind) {
    case AlertKind::shortcuts:
    case AlertKind::exportDone:
    case AlertKind::importDone:
    case AlertKind::nothingToExport:
    case AlertKind::mosaicNeedsTerminals:
    case AlertKind::notYetAvailable:
        return AlertIcon::information;
    case AlertKind::exportFailed:
    case AlertKind::importFailed:
    case AlertKind::sessionOpenFailed:
    case AlertKind::x11Missing:
    case AlertKind::outputNotSaved:
    case AlertKind::changesNotSent:
    case AlertKind::commandRefused:
    case AlertKind::filesNotSaved:
        return AlertIcon::warning;
    }
    // Reached by a value outside the enumeration.
    return AlertIcon::warning;
}

} // namespace kol::AlertKinds
