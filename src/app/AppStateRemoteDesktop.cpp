// Embedded remote desktops: the tab with its controller, reached directly or through an ad-hoc
// SSH tunnel to the server; a tunnel that fails ends the tab's desktop with the reason, no alert.
#include "app/AppState.h"

#include "app/RemoteConnectors.h"
#include "app/RemoteDesktop.h"
#include "launch/ExternalLauncher.h"
#include "rdp/RDPLayer.h"
#include "rdp/RDPSessionClipboard.h"

namespace kol {

void AppState::openEmbeddedRDP(const Session& session, const std::optional<QString>& password)
{
    const QString host = RemoteConnectors::trimmedHost(session);
    if (host.isEmpty()) {
        showOpenFailure(session, ExternalLaunchError::missingHost().message());
        return;
    }
    RDPController::Environment environment = rdpEnvironment;
    if (!environment.layer)
        environment.layer = RDPLayer::freeRDP();
    if (!environment.makeClipboard)
        environment.makeClipboard =
            RDPSessionClipboard::factory(environment.layer, QUrl(QStringLiteral("rdp://") + host));
    auto controller = std::make_unique<RDPController>(session, std::move(environment));
    if (password)
        controller->presetPassword.emplace(*password);
    RDPController* rdp = controller.get();
    OpenTab* tab = addRemoteDesktopTab(session, new RemoteDesktop(std::move(controller)), session.tabTitle());

    const QString gateway = session.ssh.jumpHost;
    if (gateway.isEmpty())
        return; // the desktop view connects at its first layout

    rdp->holdConnection = true;
    rdp->setPreparing(tr("Ouverture du tunnel via %1…").arg(gateway));
    const QUuid tabID = tab->id;
    openTunnel(gateway, SSHTunnel::target(session),
               [this, tabID](std::shared_ptr<SSHTunnel> tunnel, const QString& error) {
                   OpenTab* tab = this->tab(tabID);
                   auto* desktop = tab ? qobject_cast<RemoteDesktop*>(tab->remoteDesktop()) : nullptr;
                   if (!desktop)
                       return; // closed while the tunnel was opening: the tunnel ends with this call
                   RDPController& rdp = desktop->controller();
                   if (!tunnel) {
                       rdp.failPreparing(error);
                       return;
                   }
                   tab->tunnel = tunnel;
                   rdp.host = QStringLiteral("127.0.0.1");
                   rdp.port = tunnel->localPort();
                   rdp.tunnelled = true; // the certificate is checked against the real server
                   rdp.setPreparing(std::nullopt);
                   rdp.holdConnection = false;
                   if (rdp.state().kind == RDPController::State::Kind::idle && rdp.lastViewSize().width() > 100)
                       rdp.connect(rdp.lastViewSize());
               });
}

void AppState::installRemoteDesktopRoute()
{
    routes_.rdp = [this](const Session& session, const std::optional<QString>& password) {
        openEmbeddedRDP(session, password);
    };
}

} // namespace kol
