// The whole application window with team sharing and device sync on a relay named at start, for
// trying them by hand as a new user would: two of these, each with its own HOME, on one fake relay
// started on loopback (tests/peers/fake_relay.py). The application itself only reaches the relay
// its build names, over the system's authorities; this program uses the state's relay hooks.
//
//   ui_TeamRelayAppDriver https://127.0.0.1:<port> <relay certificate file>
#include "app/AppState.h"
#include "credentials/SecretVault.h"
#include "relay/RelaySyncStorage.h"
#include "sync/SyncController.h"
#include "relay/RelayTeamStorage.h"
#include "team/TeamController.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QSslCertificate>
#include <QTimer>
#include <cstdio>

using namespace kol;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kolvenmark"));
    QApplication::setOrganizationName(QStringLiteral("Kolvenmark"));
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <relay base URL> <relay certificate file>\n", argv[0]);
        return 2;
    }
    RelayTransport::Options options;
    options.extraCertificates = QSslCertificate::fromPath(QString::fromLocal8Bit(argv[2]));
    if (options.extraCertificates.isEmpty()) {
        std::fprintf(stderr, "no certificate in %s\n", argv[2]);
        return 2;
    }
    TeamRelayHub hub(QUrl(QString::fromLocal8Bit(argv[1])), options);
    AppStateSetup setup;
    setup.teamRelay = [&hub](const TeamCrypto::RelayAddress& address) -> std::shared_ptr<TeamStorage> {
        return hub.storage(address);
    };
    const QUrl base(QString::fromLocal8Bit(argv[1]));
    setup.syncRelayStorage = [base, options](const SyncKeyMaterial& key) -> std::shared_ptr<SyncStorage> {
        return std::make_shared<RelaySyncStorage>(key, base, options);
    };
    AppState state(setup);
    MainWindow window(state, {}, nullptr, nullptr, MainWindow::Intro::splashAndWelcome);
    window.onFirstShow = [&state] {
        QTimer::singleShot(0, &state, [&state] {
            state.team().start();
            state.sync().start();
        });
    };
    window.show();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &state, [&state] {
        state.prepareForQuit();
        SecretVault::shared().flushAndClear();
    });
    return app.exec();
}
