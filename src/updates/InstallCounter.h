#pragma once
// The one-time install report: sent at each launch until the maker service has accepted one, then
// never again (whatever version runs later). Failures are silent; the next launch tries again.

#include "updates/ServiceClient.h"

#include <QFuture>
#include <stop_token>

class QObject;

namespace kol {

class SettingsStore;

namespace InstallCounter {

inline constexpr char sentKey[] = "installCounterSent";

// The report is still due: the flag is not set and the client has a base URL. Read on the thread
// that owns the settings.
bool isDue(const SettingsStore& defaults, const ServiceClient& client);
// Sends the report; true when the service accepted it. Blocking, any thread; never throws but
// Cancelled.
bool send(const ServiceClient& client, std::stop_token stop = {});
void markSent(SettingsStore& defaults);

// The three above in a row: true when this call delivered the report.
bool reportFirstLaunch(SettingsStore& defaults, const ServiceClient& client, std::stop_token stop = {});

// The same as a launch step: the flag is read and written on the GUI thread (`context`'s), the
// report is sent on a pool thread. The future ends when all is done; it is ready at once when
// nothing is due.
QFuture<void> reportFirstLaunchInBackground(QObject* context, SettingsStore& defaults, ServiceClient client);

} // namespace InstallCounter
} // namespace kol
