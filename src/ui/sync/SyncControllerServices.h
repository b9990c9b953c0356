#pragma once
// The sync sheets' operations, answered by the application's sync controller. The one place where
// the sheets' callbacks meet the controller, so every sheet the settings page opens behaves alike.

#include "ui/sync/SyncSheetServices.h"

namespace kol {

class SyncController;

// `sync` must outlive every sheet given these services.
SyncSheetServices syncSheetServices(SyncController& sync);

} // namespace kol
