// Restricted forms of received sessions and tunnels: what another device sends may not reach,
// without the user's word on this computer, risky options towards a changed host, a new route, a
// password sent elsewhere or unencrypted, or a port opened to the network.
#include "credentials/CredentialStore.h"
#include "model/SessionSafety.h"
#include "sync/SyncLocalData.h"

#include <QCoreApplication>

namespace kol {

namespace {

// These helpers belong to no class that could supply a translation context, so it is named by
// hand; the reason texts are looked up under "SyncLocalData".
QString tr(const char* text) { return QCoreApplication::translate("SyncLocalData", text); }

// Only spaces and tabs are trimmed before lowercasing: " Srv.Example\t" and "srv.example" compare
// equal. A blank host gives an empty result, since the loops stop where start meets end.
QString endpointHost(const QString& host)
{
    qsizetype start = 0, end = host.size();
    while (start < end && (host[start] == u' ' || host[start] == u'\t'))
        ++start;
    while (end > start && (host[end - 1] == u' ' || host[end - 1] == u'\t'))
        --end;
    return host.mid(start, end - start).toLower();
}

bool sameEndpoint(const Session& a, const Session& b)
{
    return a.type == b.type && a.port == b.port && endpointHost(a.host) == endpointHost(b.host);
}

// A null store or an id it does not hold yields the "deleted" label, so a reason can still be
// worded.
QString credentialName(const CredentialStore* store, const std::optional<QUuid>& id)
{
    const auto credential = store ? store->credential(id) : std::nullopt;
    return credential ? credential->name : tr("identifiant supprimé");
}

QString destination(const QString& host, qint64 port) { return host + u':' + QString::number(port); }

} // namespace

// Case counts here: a jump host going from "Bastion" to "bastion" is a change, while added outer
// spaces are not. An empty list means the route is unchanged.
QStringList SyncLocalData::routeChanges(const Session& local, const Session& received)
{
    QStringList out;
    if (local.ssh.jumpHost.trimmed() != received.ssh.jumpHost.trimmed())
        out.append(tr("rebond SSH"));
    if (local.rdp.gateway.trimmed() != received.rdp.gateway.trimmed())
        out.append(tr("passerelle RDP"));
    return out;
}

// Only a switch from encrypted to unencrypted within one session type counts. A changed type
// returns false because restrictedSession already treats it as another target.
bool SyncLocalData::encryptionDropped(const Session& local, const Session& received)
{
    if (local.type != received.type)
        return false;
    if (received.type == SessionType::s3)
        return local.s3.secure && !received.s3.secure;
    if (received.type == SessionType::ftp)
        return local.ftpSecure && !received.ftpSecure;
    return false;
}

// Starts from the SessionSafety result, then puts back the local route and withdraws the
// credential where needed, with a reason for each. The route and credential tests read `received`,
// never `restricted`, so a value already put back cannot hide a change from a later test.
SyncLocalData::RestrictedSession SyncLocalData::restrictedSession(const Session& received, const std::optional<Session>& local,
                                                                  const QSet<QUuid>& known) const
{
    Session restricted = SessionSafety::restricted(received, local);
    QStringList reasons;

    QStringList optionReasons;
    if (!(restricted == received)) {
        const QStringList before = SessionSafety::riskyOptions(received);
        const QStringList after = SessionSafety::riskyOptions(restricted);
        for (const QString& label : before)
            if (!after.contains(label))
                optionReasons.append(label);
        // An option can be altered while its label stays in both lists. The generic label then
        // makes sure the user still gets a reason.
        if (!before.isEmpty() && optionReasons.isEmpty())
            optionReasons.append(tr("options avancées"));
    }
    // Without a local session there is no earlier route to compare with, so the list is empty and
    // the route step is skipped.
    const QStringList routes = local ? routeChanges(*local, received) : QStringList();

    // Goes ahead of the option labels as their explanation. A port going from 22 to 2222 on the
    // same host is enough.
    if (!optionReasons.isEmpty() && local && local->type == received.type
        && (local->port != received.port || endpointHost(local->host) != endpointHost(received.host)))
        reasons.append(tr("l'hôte ou le port a changé (« %1 ») : les options avancées de cette session sont retirées")
                           .arg(destination(received.host, received.port)));
    reasons += optionReasons;

    if (local && !routes.isEmpty()) {
        restricted.ssh.jumpHost = local->ssh.jumpHost;
        // The gateway and its sign-in fields go back together, so a local gateway is never paired
        // with a received user or domain. For a changed endpoint, the values from
        // SessionSafety::restricted stand.
        if (sameEndpoint(*local, received)) {
            restricted.rdp.gateway = local->rdp.gateway;
            restricted.rdp.gatewaySeparateCredentials = local->rdp.gatewaySeparateCredentials;
            restricted.rdp.gatewayUser = local->rdp.gatewayUser;
            restricted.rdp.gatewayDomain = local->rdp.gatewayDomain;
        }
        reasons.append(tr("la route de connexion a changé (%1) : la session garde son ancienne route tant que vous ne l'avez pas confirmée")
                           .arg(routes.join(QStringLiteral(", "))));
    }

    if (received.credentialID && known.contains(*received.credentialID)) {
        const QString name = credentialName(credentials, received.credentialID);
        // The host is compared exactly here, unlike in sameEndpoint: "Srv" against "srv" counts as
        // another target, and the password is withheld.
        const bool sameTarget = local && local->host == received.host && local->port == received.port && local->type == received.type;
        // The same server with a different credential, or reached by a new route, is still a new
        // destination for that password. This being true also implies that `local` is set, which
        // the dereference below relies on.
        const bool sameDestination = sameTarget && local->credentialID == received.credentialID && routes.isEmpty();
        if (sameDestination) {
            if (encryptionDropped(*local, received)) {
                restricted.credentialID.reset();
                reasons.append(tr("le mot de passe de l'identifiant « %1 » serait envoyé sans chiffrement").arg(name));
            }
        } else {
            restricted.credentialID.reset();
            if (sameTarget && !routes.isEmpty())
                reasons.append(tr("le mot de passe de l'identifiant « %1 » serait envoyé par une autre route de connexion").arg(name));
            else
                reasons.append(tr("le mot de passe de l'identifiant « %1 » serait utilisé pour « %2 »")
                                   .arg(name, destination(received.host, received.port)));
        }
    }
    return {restricted, reasons};
}

SyncLocalData::RestrictedTunnel SyncLocalData::restrictedTunnel(const Tunnel& received, const std::optional<Tunnel>& local,
                                                                const QSet<QUuid>& known) const
{
    Tunnel restricted = received;
    QStringList reasons;
    if (!SessionSafety::isLoopbackAddress(received.listenHost) && !(local && local->listenHost == received.listenHost)) {
        reasons.append(tr("écoute sur « %1 » : le port serait ouvert aux autres machines du réseau").arg(received.listenHost));
        restricted.listenHost = local ? local->listenHost : QStringLiteral("127.0.0.1");
    }
    if (received.credentialID && known.contains(*received.credentialID)) {
        const bool sameServer = local && local->credentialID == received.credentialID && local->sshHost == received.sshHost
            && local->sshPort == received.sshPort;
        if (!sameServer) {
            reasons.append(tr("le mot de passe de l'identifiant « %1 » serait utilisé pour « %2 »")
                               .arg(credentialName(credentials, received.credentialID), destination(received.sshHost, received.sshPort)));
            // Credential, host and port revert as a set: with a local tunnel to a:22 and a
            // received one to b:22 using a known credential, the result still goes to a:22. A new
            // tunnel keeps the received server but loses its credential.
            restricted.credentialID = local ? local->credentialID : std::nullopt;
            if (local) {
                // The password keeps going only to the server it went to before.
                restricted.sshHost = local->sshHost;
                restricted.sshPort = local->sshPort;
            }
        }
    }
    return {restricted, reasons};
}

} // namespace kol
