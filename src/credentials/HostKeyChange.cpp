/*
 * Combines ssh's host key warning with the session it concerns, working out whether the changed
 * key belongs to the server itself or to one of its jump hosts.
 */
#include "credentials/HostKeyChange.h"

#include "credentials/KnownHosts.h"
#include "model/Session.h"

namespace kol {

HostKeyChange HostKeyChange::make(const HostKeyWarning& warning, const Session& session)
{
    const QString host = session.host.trimmed();
    QStringList candidates{KnownHosts::entryName(host, session.port)};
    for (const KnownHosts::JumpHost& jump : KnownHosts::jumpHosts(session.ssh.jumpHost))
        candidates << KnownHosts::entryName(jump.host, jump.port);

    HostKeyChange change;
    change.sessionName = session.displayName();
    change.address = (session.username.isEmpty() ? QString() : session.username + QLatin1Char('@')) + host
        + (session.port != 22 ? QLatin1Char(':') + QString::number(session.port) : QString());
    change.keyType = warning.keyType;
    change.newFingerprint = warning.newFingerprint;
    // A warning that names no host is taken to be about the session's own server, the first
    // candidate. A name matching no candidate leaves entryName empty, and
    // HostKeyChangeText::canAccept() then refuses the removal.
    if (!warning.hostKeyName) {
        change.entryName = candidates.first();
    } else {
        for (const QString& candidate : std::as_const(candidates)) {
            if (candidate.compare(*warning.hostKeyName, Qt::CaseInsensitive) == 0) {
                change.entryName = candidate;
                break;
            }
        }
    }
    return change;
}

} // namespace kol
