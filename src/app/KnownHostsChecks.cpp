/*
 * Runs each check or removal as a pool job holding copies of its arguments and of the directory,
 * so neither the caller's references nor this object must last until it ends. A continuation bound
 * to the receiver then passes the result to `done`.
 */
#include "app/KnownHostsChecks.h"

#include "credentials/KnownHosts.h"

#include <QtConcurrent>

namespace kol {

// An empty argument is resolved once, here, so the jobs need no default of their own.
KnownHostsChecks::KnownHostsChecks(QString directory)
    : directory_(directory.isEmpty() ? KnownHosts::userDirectory() : std::move(directory))
{
}

void KnownHostsChecks::inspect(const Session& session, QObject* receiver,
                               std::function<void(std::optional<HostKeyChange>)> done)
{
    QtConcurrent::run([session, directory = directory_] { return KnownHosts::confirmChange(session, directory); })
        .then(receiver, [done = std::move(done)](std::optional<HostKeyChange> change) { done(std::move(change)); });
}

void KnownHostsChecks::remove(const QString& entry, const QStringList& files, QObject* receiver,
                              std::function<void(int removed, std::optional<QString> error)> done)
{
    QtConcurrent::run([entry, files, directory = directory_] { return KnownHosts::remove(entry, files, directory); })
        .then(receiver, [done = std::move(done)](KnownHosts::Removal removal) { done(removal.removed, removal.error); });
}

} // namespace kol
