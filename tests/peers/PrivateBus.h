#pragma once
// A private D-Bus session bus listening in a folder of the test's own, without service
// activation: nothing starts on it behind the test's back.

#include "platform/Process.h"

#include <QString>
#include <string>

namespace kol::test {

// Starts dbus-daemon in `folder` (its configuration is written there); returns the bus address,
// or an empty one with `error` saying why. The caller ends `bus`.
std::string startPrivateBus(const QString& folder, SpawnedProcess& bus, QString& error);

} // namespace kol::test
