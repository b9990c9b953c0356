/*
 * Forwards a tab's disconnect to the remote desktop controller it owns.
 */
#include "app/RemoteDesktop.h"

#include "rdp/RDPController.h"

namespace kol {

RemoteDesktop::RemoteDesktop(std::unique_ptr<RDPController> controller, QObject* parent)
    : TabRemoteDesktop(parent)
    , controller_(std::move(controller))
{
}

// Defined here because deleting the controller needs the complete RDPController type.
RemoteDesktop::~RemoteDesktop() = default;

void RemoteDesktop::disconnect() { controller_->disconnect(); }

} // namespace kol
