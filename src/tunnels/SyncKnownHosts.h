#pragma once
// What to tell a user whose ssh refused a server because its host key is not known yet.

#include <QString>
#include <optional>

namespace kol::SyncKnownHosts {

// For ssh output (made fit to show) that reports "Host key verification failed" without a
// changed-host-key warning: the hint to check the key once.
std::optional<QString> batchModeHint(const QString& output);

} // namespace kol::SyncKnownHosts
