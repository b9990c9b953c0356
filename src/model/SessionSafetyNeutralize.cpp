#include "model/SessionSafety.h"

#include "model/SessionSafetyShared.h"
#include "model/Text.h"

#include <QCoreApplication>
#include <algorithm>

namespace kol::SessionSafety {

using detail::isOneOf;
using detail::tr;

namespace {

bool isTrimmedEmpty(const QString& text) { return Text::trimmedWhitespace(text).isEmpty(); }

const char* const commandHereLabel = QT_TRANSLATE_NOOP("SessionSafety", "commande exécutée sur cet ordinateur");
const char* const commandOnServerLabel = QT_TRANSLATE_NOOP("SessionSafety", "commande lancée sur le serveur à la connexion");
const char* const sshOptionsLabel = QT_TRANSLATE_NOOP("SessionSafety", "options ssh avancées");
const char* const agentLabel = QT_TRANSLATE_NOOP("SessionSafety", "transfert de l'agent SSH");
const char* const x11Label = QT_TRANSLATE_NOOP("SessionSafety", "X11");
const char* const networkKeyLabel = QT_TRANSLATE_NOOP("SessionSafety", "clé privée lue sur un partage réseau");
const char* const networkFileLabel = QT_TRANSLATE_NOOP("SessionSafety", "fichier ssh lu sur un partage réseau");
const char* const drivesLabel = QT_TRANSLATE_NOOP("SessionSafety", "partage des disques de cet ordinateur (RDP)");
const char* const printersLabel = QT_TRANSLATE_NOOP("SessionSafety", "partage des imprimantes de cet ordinateur (RDP)");
const char* const smartCardsLabel = QT_TRANSLATE_NOOP("SessionSafety", "partage des cartes à puce (RDP)");
const char* const gatewayLabel = QT_TRANSLATE_NOOP("SessionSafety", "passerelle RDP");
const char* const startProgramLabel = QT_TRANSLATE_NOOP("SessionSafety", "programme lancé à l'ouverture (RDP)");
const char* const legacySecurityLabel = QT_TRANSLATE_NOOP("SessionSafety", "chiffrement RDP classique");
const char* const macroLabel = QT_TRANSLATE_NOOP("SessionSafety", "macro rejouée à l'ouverture de la session");

// The RDP settings that neutralising clears and restricting takes back from the local copy.
void copyRiskyRDP(RDPOptions& to, const RDPOptions& from)
{
    to.redirectDrives = from.redirectDrives;
    to.sharedFolders = from.sharedFolders;
    to.redirectPrinters = from.redirectPrinters;
    to.redirectSmartCards = from.redirectSmartCards;
    to.gateway = from.gateway;
    to.gatewaySeparateCredentials = from.gatewaySeparateCredentials;
    to.gatewayUser = from.gatewayUser;
    to.gatewayDomain = from.gatewayDomain;
    to.startProgram = from.startProgram;
    to.startDirectory = from.startDirectory;
    to.allowLegacySecurity = from.allowLegacySecurity;
}

} // namespace

Session neutralized(const Session& session)
{
    Session r = session;
    if (isOneOf(r.type, {SessionType::shell, SessionType::ssh, SessionType::mosh}))
        r.ssh.remoteCommand.clear();
    r.ssh.extraArguments.clear();
    r.ssh.agentForwarding = false;
    r.ssh.x11Forwarding = false;
    r.startupMacroID.reset();
    if (isNetworkPath(r.ssh.privateKeyPath))
        r.ssh.privateKeyPath.clear();
    r.rdp.redirectDrives = false;
    r.rdp.sharedFolders.clear();
    r.rdp.redirectPrinters = false;
    r.rdp.redirectSmartCards = false;
    r.rdp.gateway.clear();
    r.rdp.gatewaySeparateCredentials = false;
    r.rdp.gatewayUser.clear();
    r.rdp.gatewayDomain.clear();
    r.rdp.startProgram.clear();
    r.rdp.startDirectory.clear();
    r.rdp.allowLegacySecurity = false;
    return r;
}

Session restricted(const Session& incoming, const std::optional<Session>& keeping)
{
    Session r = neutralized(incoming);
    const auto sameHost = [](const QString& a, const QString& b) {
        return Text::trimmedWhitespace(a).toLower() == Text::trimmedWhitespace(b).toLower();
    };
    if (keeping && keeping->type == incoming.type && keeping->port == incoming.port
        && sameHost(keeping->host, incoming.host)) {
        const Session& local = *keeping;
        if (isOneOf(r.type, {SessionType::shell, SessionType::ssh, SessionType::mosh}))
            r.ssh.remoteCommand = local.ssh.remoteCommand;
        r.ssh.extraArguments = local.ssh.extraArguments;
        r.ssh.agentForwarding = local.ssh.agentForwarding;
        r.ssh.x11Forwarding = local.ssh.x11Forwarding;
        r.startupMacroID = local.startupMacroID;
        // A key on a share is kept only when this machine already used that very file.
        if (isNetworkPath(incoming.ssh.privateKeyPath) && incoming.ssh.privateKeyPath == local.ssh.privateKeyPath)
            r.ssh.privateKeyPath = incoming.ssh.privateKeyPath;
        copyRiskyRDP(r.rdp, local.rdp);
    }
    if (r.type == SessionType::shell)
        r.startupMacroID.reset();
    return r;
}

QStringList riskyOptions(const Session& session)
{
    QStringList labels;
    const SessionType type = session.type;
    const SSHOptions& ssh = session.ssh;
    const bool sshLike = isOneOf(type, {SessionType::ssh, SessionType::sftp, SessionType::mosh});
    if (type == SessionType::shell && !isTrimmedEmpty(ssh.remoteCommand))
        labels.append(tr(commandHereLabel));
    if (isOneOf(type, {SessionType::ssh, SessionType::mosh}) && !isTrimmedEmpty(ssh.remoteCommand))
        labels.append(tr(commandOnServerLabel));
    if (!isTrimmedEmpty(ssh.extraArguments))
        labels.append(tr(sshOptionsLabel));
    if (sshLike && ssh.agentForwarding)
        labels.append(tr(agentLabel));
    if (sshLike && ssh.x11Forwarding)
        labels.append(tr(x11Label));
    if (isNetworkPath(ssh.privateKeyPath))
        labels.append(tr(networkKeyLabel));
    const QStringList named = files(ssh.extraArguments);
    if (std::any_of(named.begin(), named.end(), [](const QString& file) { return isNetworkPath(file); }))
        labels.append(tr(networkFileLabel));
    if (type == SessionType::rdp) {
        const RDPOptions& rdp = session.rdp;
        if (rdp.redirectDrives)
            labels.append(tr(drivesLabel));
        if (rdp.redirectPrinters)
            labels.append(tr(printersLabel));
        if (rdp.redirectSmartCards)
            labels.append(tr(smartCardsLabel));
        if (!isTrimmedEmpty(rdp.gateway))
            labels.append(tr(gatewayLabel));
        if (!isTrimmedEmpty(rdp.startProgram))
            labels.append(tr(startProgramLabel));
        if (rdp.allowLegacySecurity)
            labels.append(tr(legacySecurityLabel));
    }
    if (session.startupMacroID)
        labels.append(tr(macroLabel));
    return labels;
}

QString riskSummary(const QList<Session>& sessions)
{
    QList<std::pair<QString, int>> counts;
    for (const Session& session : sessions) {
        for (const QString& label : riskyOptions(session)) {
            auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
            if (found == counts.end())
                counts.append({label, 1});
            else
                ++found->second;
        }
    }
    // By code point: the labels lie in the Basic Multilingual Plane, where UTF-16 order is scalar order.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList pieces;
    for (const auto& [label, count] : counts)
        pieces.append(QStringLiteral("%1 × %2").arg(count).arg(label));
    return pieces.join(QStringLiteral(", "));
}

} // namespace kol::SessionSafety
