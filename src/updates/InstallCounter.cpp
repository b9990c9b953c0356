/*
 * Reports an installation to the service until one report is accepted, with a flag in the settings
 * to remember it. Both entry points go through isDue(), send() and markSent() in that order, so a
 * failed send leaves the flag unset. The background one moves only the blocking send to a pool
 * thread.
 */
#include "updates/InstallCounter.h"

#include "platform/Continuation.h"
#include "platform/SettingsStore.h"

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent>

namespace kol::InstallCounter {

bool isDue(const SettingsStore& defaults, const ServiceClient& client)
{
    return !defaults.storedBool(QString::fromLatin1(sentKey)).value_or(false) && client.baseURL.has_value();
}

bool send(const ServiceClient& client, std::stop_token stop)
{
    try {
        client.reportInstall(stop);
        return true;
    } catch (const ServiceClientError&) {
        // Not configured, offline, refused: tried again at the next launch.
        return false;
    }
}

void markSent(SettingsStore& defaults)
{
    defaults.setValue(QString::fromLatin1(sentKey), true);
    defaults.sync();
}

bool reportFirstLaunch(SettingsStore& defaults, const ServiceClient& client, std::stop_token stop)
{
    if (!isDue(defaults, client) || !send(client, stop))
        return false;
    markSent(defaults);
    return true;
}

QFuture<void> reportFirstLaunchInBackground(QObject* context, SettingsStore& defaults, ServiceClient client)
{
    if (!isDue(defaults, client))
        return QtFuture::makeReadyFuture();
    // Never deleted: the destructor of a QThreadPool waits for its tasks, and a send still blocked
    // would hold up the exit.
    static QThreadPool* pool = new QThreadPool;
    // Only a pointer is kept, so the settings must outlive the continuation; the client is moved
    // into the task.
    SettingsStore* store = &defaults;
    const auto sending = QtConcurrent::run(pool, [client = std::move(client)] { return send(client); });
    return continueOn(context, sending, [store](bool sent) {
        if (sent)
            markSent(*store);
    });
}

} // namespace kol::InstallCounter
