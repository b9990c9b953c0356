// Sessions reached through an SSH gateway: the ad-hoc tunnel is opened on the thread pool, then
// handed to its tab when the tab is still open; a tunnel whose tab went meanwhile, or that comes up
// while the application quits, is ended at once.
#include "app/AppState.h"

#include "launch/ExternalLauncher.h"
#include "launch/SSHLegacyStore.h"
#include "launch/SessionLauncher.h"
#include "model/AppSettings.h"
#include "platform/Continuation.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <stop_token>

namespace kol {

namespace {

// What the worker of one opening leaves for the GUI thread.
struct TunnelOutcome {
    std::shared_ptr<SSHTunnel> tunnel;
    QString error;
};

} // namespace

struct TunnelOpenings {
    struct Pending {
        std::shared_ptr<TunnelOutcome> outcome;
        QFuture<void> work;
    };
    std::stop_source stop;
    QList<Pending> pending; // GUI thread only
};

void AppState::openTunnel(const QString& gateway, const SSHTunnel::Endpoint& target,
                          std::function<void(std::shared_ptr<SSHTunnel>, const QString&)> done)
{
    if (quitting_)
        return;
    if (!tunnelOpenings_)
        tunnelOpenings_ = std::make_shared<TunnelOpenings>();

    // What ssh gets is read now, on the GUI thread: the settings and the chosen agent of the moment.
    const LaunchContext context = launchContext();
    const LaunchSettings launchSettings = LaunchSettings::from(*settings_);
    const Environment environment = SessionLauncher::baseEnvironment(launchSettings, context);
    const QStringList extraOptions = SessionLauncher::agentOptions(launchSettings);
    SSHLegacyStore* legacy = context.legacy ? context.legacy : &SSHLegacyStore::shared();
    const SSHTunnelOptions options = tunnelOptions;
    const std::stop_token stop = tunnelOpenings_->stop.get_token();

    auto outcome = std::make_shared<TunnelOutcome>();
    // The worker holds its outcome and copies, never the state.
    QFuture<void> work = QtConcurrent::run([outcome, gateway, target, environment, extraOptions, legacy, options, stop] {
        auto [tunnel, error] = SSHTunnel::openOrExplain(gateway, target.host, target.port, environment, extraOptions,
                                                        *legacy, stop, options);
        outcome->tunnel = std::move(tunnel);
        outcome->error = std::move(error);
    });
    tunnelOpenings_->pending.append({outcome, work});

    const std::weak_ptr<TunnelOpenings> openings = tunnelOpenings_;
    continueOn(this, work, [this, outcome, openings, done = std::move(done)] {
        if (const std::shared_ptr<TunnelOpenings> list = openings.lock())
            list->pending.removeIf([&](const TunnelOpenings::Pending& p) { return p.outcome == outcome; });
        std::shared_ptr<SSHTunnel> tunnel = std::move(outcome->tunnel);
        if (quitting_)
            return; // the tunnel ends with this scope
        done(std::move(tunnel), outcome->error);
    });
}

void AppState::endTunnelOpenings()
{
    if (!tunnelOpenings_)
        return;
    tunnelOpenings_->stop.request_stop();
    // A stopped opening ends within a probe's time; the tunnels that came up are ended here, before
    // the process goes, so no ssh -N outlives the application.
    const QList<TunnelOpenings::Pending> pending = std::exchange(tunnelOpenings_->pending, {});
    for (const TunnelOpenings::Pending& opening : pending) {
        QFuture<void> work = opening.work;
        work.waitForFinished();
        opening.outcome->tunnel.reset();
    }
}

void AppState::openThroughTunnel(const Session& session)
{
    const SSHTunnel::Endpoint target = SSHTunnel::target(session);
    if (target.host.isEmpty()) {
        showOpenFailure(session, ExternalLaunchError::missingHost().message());
        return;
    }
    const QString gateway = session.ssh.jumpHost;
    OpenTab* tab = addExternalTab(session, session.tabTitle());
    tab->setStatus(tr("Ouverture du tunnel via %1…").arg(gateway));

    const QUuid tabID = tab->id;
    openTunnel(gateway, target, [this, tabID, session, gateway, target](std::shared_ptr<SSHTunnel> tunnel,
                                                                         const QString& error) {
        OpenTab* tab = this->tab(tabID);
        if (!tab)
            return; // closed while the tunnel was opening: the tunnel ends with this call
        auto fail = [&](const QString& message) {
            tab->setStatus(tr("Échec : ") + message);
            showOpenFailure(session, message);
        };
        if (!tunnel) {
            fail(error);
            return;
        }
        tab->tunnel = tunnel;
        Session local = session;
        local.host = QStringLiteral("127.0.0.1");
        local.port = tunnel->localPort();
        try {
            ExternalLauncher::launchVNC(local);
        } catch (const Error& launchError) {
            fail(launchError.message()); // the tunnel stays with the tab, for the tab's reopen action
            return;
        }
        tab->setStatus(tr("Tunnel actif : 127.0.0.1:%1 → %2:%3 via %4")
                           .arg(QString::number(tunnel->localPort()), target.host, QString::number(target.port),
                                gateway));
    });
}

} // namespace kol
