// The tabs whose content is a remote file browser (FTP and S3 tabs) and the side browser of SSH
// and SFTP terminal tabs, with its following of the shell's folder.
#include "app/AppState.h"

#include "app/GuiThreadStep.h"
#include "app/RemoteBrowser.h"
#include "app/RemoteConnectors.h"
#include "app/SideBrowserFollow.h"
#include "files/FTPClient.h"
#include "files/SFTPBrowserModel.h"
#include "launch/ExternalLauncher.h"
#include "model/AppSettings.h"
#include "platform/SettingsStore.h"
#include "s3/S3Client.h"

#include <QDialog>
#include <QTimer>

namespace kol {

namespace {

using DialogsSource = std::function<LoginDialogs*()>;

bool hasSecret(const FTPLogin& login) { return login.hasPassword(); }
bool hasSecret(const S3Login& login) { return login.hasSecret(); }

// A login record shared by the connections of one tab, and the secret last typed for it, which
// the record's asker hands over. Both are touched on the GUI thread only.
template <typename Login>
struct TabLogin {
    std::optional<Login> login;
    std::optional<SecretText> typed;

    SecretAsker asker()
    {
        return [this](const SecretQuestion&) { return std::exchange(typed, std::nullopt); };
    }
};

// The record's credentials, taken on the GUI thread; when it has a name and no secret, the
// question is put first (window-modal, withdrawn when the connection is stopped).
template <typename Login>
auto loginOnGuiThread(std::stop_token stop, const DialogsSource& dialogs, TabLogin<Login>& tab, const QString& name,
                      const SecretQuestion& question)
{
    using Credentials = decltype(tab.login->credentials());
    return onGuiThread<Credentials>(
        stop,
        [&]() -> QDialog* {
            if (name.isEmpty() || hasSecret(*tab.login))
                return nullptr;
            LoginDialogs* d = dialogs();
            return d ? d->secretDialog(question) : nullptr;
        },
        [&](QDialog* finished) {
            if (finished) {
                LoginDialogs* d = dialogs();
                tab.typed = d ? d->secretAnswer(*finished) : std::nullopt;
            }
            return tab.login->credentials();
        });
}

// Tells the record, on the GUI thread, that the connection failed with `error` (a refused login
// forgets the secret, so the next attempt asks).
template <typename Login>
void reportFailure(std::stop_token stop, TabLogin<Login>& tab, std::exception_ptr error)
{
    onGuiThread<bool>(stop, {}, [&](QDialog*) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            tab.login->rejected(failure);
        } catch (...) {
        }
        return true;
    });
}

template <typename Connect, typename Login>
std::shared_ptr<RemoteFileClient> connectReporting(std::stop_token stop, TabLogin<Login>& tab, Connect connect)
{
    try {
        return connect();
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        reportFailure(stop, tab, std::current_exception());
        throw;
    }
}

// Files opened in the pane go through the application's file-open policy, labelled with the tab's
// title; nothing happens once the state or the pane is gone.
void openFilesThroughState(AppState* state, SFTPBrowserModel* pane, const QString& host)
{
    QPointer<AppState> self = state;
    QPointer<SFTPBrowserModel> weakPane = pane;
    pane->setOpenFileHandler([self, weakPane, host](const SFTPEntry& entry, const QString& remotePath,
                                                    const std::optional<FileOpenChoice>& choice) {
        if (self && weakPane)
            self->openRemoteFile(entry, remotePath, weakPane, host, choice);
    });
    pane->setConfirmSystemOpen([self](const QString& fileName) {
        return self && self->confirmSystemOpen && self->confirmSystemOpen(fileName);
    });
}

} // namespace

void AppState::installBrowserRoutes()
{
    routes_.ftp = [this](const Session& session, const std::optional<QString>& password) { openFTP(session, password); };
    routes_.s3 = [this](const Session& session, const std::optional<QString>& secret) { openS3(session, secret); };
    routes_.browser = [this](const Session& session) { openBrowser(session); };
    routes_.attachSFTP = [this](OpenTab& tab, TerminalController& controller, const Session& session,
                                const QString& socket) { attachSFTP(&tab, &controller, session, socket); };
}

void AppState::openBrowserTab(const Session& session, const QString& protocol,
                              std::function<std::shared_ptr<RemoteFileClient>(std::stop_token)> connector)
{
    auto model = std::make_unique<SFTPBrowserModel>(session.tabTitle(), protocol, std::move(connector), nullptr,
                                                    &settings_->defaults());
    SFTPBrowserModel* pane = model.get();
    pane->setServer(RemoteConnectors::serverKey(session));
    // The browser is in place before the tab appears: its view is the tab's whole content.
    OpenTab* tab = OpenTab::makeExternal(++tabCounter_, session, session.tabTitle(), this);
    tab->sftp = std::make_unique<RemoteBrowser>(std::move(model));
    openFilesThroughState(this, pane, session.tabTitle());
    insertTab(tab);
    pane->start();
}

void AppState::openBrowser(const Session& session)
{
    const std::optional<QUrl> address = ExternalLauncher::webAddress(session.host);
    if (!address) {
        showOpenFailure(session, ExternalLaunchError::invalidURL(session.host).message());
        return;
    }
    if (!makeWebPage) {
        showOpenFailure(session, ExternalLaunchError::unsupported(session.type).message());
        return;
    }
    // The page is in place before the tab appears: its view is the tab's whole content.
    OpenTab* tab = OpenTab::makeExternal(++tabCounter_, session, session.tabTitle(), this);
    tab->web = makeWebPage();
    insertTab(tab);
    // A port given apart from the address ("browser nas:8080" in quick connect) goes into it,
    // unless the address names its own.
    if (session.port >= 1 && session.port <= 65535 && address->port() == -1) {
        QUrl withPort = *address;
        withPort.setPort(int(session.port));
        tab->web->load(withPort.toString());
        return;
    }
    tab->web->load(session.host);
}

std::function<LoginDialogs*()> AppState::loginDialogsSource()
{
    QPointer<AppState> self = this;
    return [self]() -> LoginDialogs* { return self ? self->loginDialogs_ : nullptr; };
}

void AppState::openFTP(const Session& session, const std::optional<QString>& password)
{
    const QString host = RemoteConnectors::trimmedHost(session);
    if (host.isEmpty()) {
        showOpenFailure(session, ExternalLaunchError::missingHost().message());
        return;
    }
    auto tab = std::make_shared<TabLogin<FTPLogin>>();
    tab->login.emplace(RemoteConnectors::ftpLogin(session, password, tab->asker()));
    const QString user = session.username;
    const DialogsSource dialogs = loginDialogsSource();
    openBrowserTab(session, QStringLiteral("FTP"),
                   [tab, dialogs, host, user](std::stop_token stop) -> std::shared_ptr<RemoteFileClient> {
                       FTPClient::Login login =
                           loginOnGuiThread(stop, dialogs, *tab, user, SecretQuestion::ftpPassword(host, user));
                       return connectReporting(stop, *tab, [&]() -> std::shared_ptr<RemoteFileClient> {
                           return FTPClient::connect(std::move(login), stop);
                       });
                   });
}

void AppState::openS3(const Session& session, const std::optional<QString>& secret)
{
    const QString host = RemoteConnectors::trimmedHost(session);
    if (host.isEmpty()) {
        showOpenFailure(session, ExternalLaunchError::missingHost().message());
        return;
    }
    auto tab = std::make_shared<TabLogin<S3Login>>();
    tab->login.emplace(RemoteConnectors::s3Login(session, secret, tab->asker()));
    const QString accessKey = session.username;
    const DialogsSource dialogs = loginDialogsSource();
    openBrowserTab(
        session, QStringLiteral("S3"),
        [tab, dialogs, host, accessKey, session](std::stop_token stop) -> std::shared_ptr<RemoteFileClient> {
            S3Client::Configuration configuration = RemoteConnectors::s3Configuration(session);
            configuration.credentials =
                loginOnGuiThread(stop, dialogs, *tab, accessKey, SecretQuestion::s3SecretKey(host, accessKey));
            // Asked from the request's thread; the connection waits for the answer, and a stopped
            // connection takes the question back and trusts nothing.
            configuration.certificateHandler = [dialogs, stop](const S3CertificateRequest& request) {
                try {
                    return onGuiThread<bool>(
                        stop,
                        [&]() -> QDialog* {
                            LoginDialogs* d = dialogs();
                            return d ? d->certificateDialog(request) : nullptr;
                        },
                        [&](QDialog* finished) {
                            LoginDialogs* d = dialogs();
                            return finished && d && d->trusted(*finished);
                        });
                } catch (const Cancelled&) {
                    return false;
                }
            };
            return connectReporting(stop, *tab, [&]() -> std::shared_ptr<RemoteFileClient> {
                return S3Client::connect(std::move(configuration), stop);
            });
        });
}

void AppState::attachSFTP(OpenTab* tab, TerminalController* controller, const Session& session, const QString& socket)
{
    const Environment environment = SessionLauncher::baseEnvironment(LaunchSettings::from(*settings_), launchContext());
    const RemoteConnectors::SideConnection connection =
        sideConnection ? sideConnection(session, socket, environment)
                       : RemoteConnectors::SideConnection::real(session, socket, environment);
    auto model = std::make_unique<SFTPBrowserModel>(
        session.tabTitle(), QStringLiteral("SFTP"),
        [connection](std::stop_token stop) { return RemoteConnectors::connectSide(connection, stop); }, nullptr,
        &settings_->defaults());
    SFTPBrowserModel* pane = model.get();
    pane->setServer(RemoteConnectors::serverKey(session));
    tab->sftp = std::make_unique<RemoteBrowser>(std::move(model));
    openFilesThroughState(this, pane, session.tabTitle());
    Q_EMIT tab->changed();
    pane->start();

    QPointer<AppState> self = this;
    QPointer<SFTPBrowserModel> weakPane = pane;
    QPointer<TerminalController> weakController = controller;
    auto tell = [](SFTPBrowserModel& model, FolderNews::Kind news, const QString& folder) {
        if (news == FolderNews::Kind::changed)
            model.terminalDirectoryChanged(folder);
        else if (news == FolderNews::Kind::prompt)
            model.terminalPromptShown(folder);
    };

    // The folder the shell reports to the terminal.
    auto reported = std::make_shared<FolderNews>();
    connect(controller, &TerminalController::currentDirectoryChanged, pane, [weakController, pane, reported, tell] {
        if (!weakController || !weakController->currentDirectory())
            return;
        if (const std::optional<QString> folder = path(*weakController->currentDirectory()))
            tell(*pane, reported->offer(*folder), *folder);
    });

    // An interactive ssh shell is also followed by reading its folder on the server.
    if (session.type == SessionType::ssh && session.ssh.remoteCommand.trimmed().isEmpty()) {
        ShellDirectoryFollower::Hooks hooks;
        hooks.reader = [weakPane]() -> std::shared_ptr<ProcReader> {
            return weakPane ? std::dynamic_pointer_cast<ProcReader>(weakPane->client()) : nullptr;
        };
        hooks.isEnabled = [self, weakPane] {
            return self && weakPane && self->settings_->followShellDirectory() && weakPane->followTerminal();
        };
        hooks.hasAnnouncedDirectory = [weakController] {
            return weakController && weakController->currentDirectory().has_value();
        };
        auto found = std::make_shared<FolderNews>();
        hooks.onFound = [weakPane, found, tell](const QString& folder, bool atPrompt) {
            if (weakPane)
                tell(*weakPane, found->offer(folder, atPrompt), folder);
        };
        hooks.onNotLinux = [weakPane] {
            if (weakPane)
                weakPane->setTerminalFollowUnavailable(true);
        };
        auto made = std::make_unique<ShellDirectoryFollower>(std::move(hooks), &clock_);
        ShellDirectoryFollower* follower = made.get();
        tab->shellFollower = std::make_unique<FolderFollower>(std::move(made));

        // Once connected with following on, the browser looks for the shell's folder at once.
        auto wake = std::make_shared<ReadyWake>();
        auto check = [pane, follower, wake] {
            if (wake->offer(pane->state().kind == SFTPBrowserModel::State::Kind::ready, pane->followTerminal()))
                QTimer::singleShot(800, follower, [follower] { follower->wake(0); });
        };
        connect(pane, &SFTPBrowserModel::stateChanged, follower, check);
        connect(pane, &SFTPBrowserModel::followTerminalChanged, follower, check);
        check();
    }

    // A session started again reconnects a browser whose connection was lost (not one that failed).
    auto running = std::make_shared<bool>(controller->state().running);
    connect(controller, &TerminalController::stateChanged, pane, [weakController, pane, running] {
        if (!weakController || weakController->state().running == *running)
            return;
        *running = weakController->state().running;
        if (*running && pane->state().kind == SFTPBrowserModel::State::Kind::closed)
            pane->reconnect();
    });
}

} // namespace kol
