#include "app/AppState.h"
#include "team/TeamJoinLink.h"

#include "app/ImportFlows.h"
#include "app/StoreServices.h"
#include "app/TabReorder.h"
#include "credentials/CredentialStore.h"
#include "model/RDPTrustStore.h"
#include "relay/RelayTeamStorage.h"
#include "sync/SyncController.h"
#include "team/TeamController.h"
#include "credentials/SecretVault.h"
#include "files/SSHControl.h"
#include "launch/ExternalLauncher.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "launch/SSHLegacyStore.h"
#include "launch/X11Support.h"
#include "model/AppPaths.h"
#include "model/AppSettings.h"
#include "model/SessionSafety.h"
#include "model/SessionStore.h"
#include "model/Text.h"
#include "platform/Clock.h"
#include "terminal/BracketedPaste.h"
#include "terminal/autocomplete/CommandHistory.h"
#include "terminal/macros/MacroPlayer.h"
#include "terminal/macros/MacroStore.h"
#include "monitoring/LastMeasureStore.h"
#include "tunnels/TunnelManager.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtConcurrent>
#include <mutex>
#include <sys/stat.h>

namespace kol {

// --- Sidebar mode ---------------------------------------------------------------------------------

const QList<EnumRow<SidebarMode>>& enumRows(SidebarMode)
{
    static const QList<EnumRow<SidebarMode>> rows = {
        {SidebarMode::sessions, "sessions"},
        {SidebarMode::macros, "macros"},
        {SidebarMode::sftp, "sftp"},
    };
    return rows;
}

namespace {

bool runs(const OpenTab* tab)
{
    return tab->terminal() && tab->terminal()->state().running;
}

// The value of the first interval at once, then at most one value per interval: the latest one.
class LatestThrottle : public QObject {
public:
    LatestThrottle(int intervalMs, std::function<void()> deliver, QObject* parent)
        : QObject(parent), deliver_(std::move(deliver))
    {
        timer_.setSingleShot(true);
        timer_.setInterval(intervalMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (!pending_)
                return;
            pending_ = false;
            deliver_();
            timer_.start();
        });
    }
    void offer()
    {
        if (timer_.isActive()) {
            pending_ = true;
            return;
        }
        deliver_();
        timer_.start();
    }

private:
    std::function<void()> deliver_;
    QTimer timer_;
    bool pending_ = false;
};

// Left clicks anywhere in the application reach the terminal view under them first, so a click
// into a pane of the mosaic selects that pane's tab even when a layer over the terminal takes it.
class ClickMonitor : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            for (QObject* at = watched; at; at = at->parent()) {
                if (auto* view = qobject_cast<KolvenmarkTerminalView*>(at)) {
                    if (view->onFocus)
                        view->onFocus();
                    break;
                }
                if (at->isWindowType())
                    break;
            }
        }
        return false;
    }
};

struct AgentCache {
    std::mutex lock;
    bool known = false;
    std::optional<QString> value;
};

MacroTarget targetOf(TerminalController* controller)
{
    QPointer<TerminalController> c = controller;
    return MacroTarget{controller, [c] { return c && c->state().running; },
                       [c](const QByteArray& bytes) {
                           if (c)
                               c->view()->writeToProcess(std::string_view(bytes.constData(), size_t(bytes.size())));
                       }};
}

} // namespace

// --- Creation --------------------------------------------------------------------------------------

AppState::AppState(const AppStateSetup& setup, QObject* parent)
    : QObject(parent),
      clock_(setup.clock ? *setup.clock : Clock::shared()),
      launchContext_(setup.launchContext),
      store_(std::make_unique<SessionStore>(setup.dataDirectory)),
      settings_(std::make_unique<AppSettings>(setup.settingsFile)),
      macros_(std::make_unique<MacroStore>(setup.dataDirectory)),
      lastMeasures_(std::make_unique<LastMeasureStore>(
          setup.dataDirectory.isEmpty() ? LastMeasureStore::defaultPath()
                                        : setup.dataDirectory + QStringLiteral("/last-measures.json"))),
      commandHistory_(std::make_unique<CommandHistory>(setup.dataDirectory)),
      credentials_(std::make_unique<CredentialStore>(
          setup.credentialSecrets
              ? setup.credentialSecrets
              : std::make_shared<KeychainSecrets>(QStringLiteral("Kolvenmark Identifiants"),
                                                  QStringList{QStringLiteral("Ostrandine Identifiants"),
                                                              QStringLiteral("Morvane Identifiants")},
                                                  SecretVault::shared()),
          setup.dataDirectory.isEmpty() ? QString() : setup.dataDirectory + QStringLiteral("/credentials.json"))),
      macroPlayer_(std::make_unique<MacroPlayer>()),
      tabRestore_(setup.dataDirectory)
{
    dataDirectory_ = setup.dataDirectory;
    syncSecrets_ = setup.syncSecrets;
    knownHostsFile_ = setup.knownHostsFile;
    syncRelayStorage_ = setup.syncRelayStorage;
    syncTimers_ = setup.syncTimers;
    teamSecrets_ = setup.teamSecrets;
    teamRelay_ = setup.teamRelay;
    teamTimers_ = setup.teamTimers;
    ownLogins_ = std::make_unique<CredentialLogins>(*credentials_);
    logins_ = ownLogins_.get();
    ownHostKeyChecks_ = std::make_unique<KnownHostsChecks>();
    hostKeyChecks_ = ownHostKeyChecks_.get();

    if (!launchContext_) {
        // What ssh's configuration names as agent and what the local ssh can speak are read once,
        // off the GUI thread, so that opening a tab never waits for a program.
        auto agent = std::make_shared<AgentCache>();
        auto base = std::make_shared<LaunchContext>(LaunchContext::system());
        base->agentFromSSHConfig = [agent] {
            {
                std::lock_guard<std::mutex> guard(agent->lock);
                if (agent->known)
                    return agent->value;
            }
            const std::optional<QString> read = SessionLauncher::agentFromSSHConfig();
            std::lock_guard<std::mutex> guard(agent->lock);
            agent->known = true;
            agent->value = read;
            return read;
        };
        (void)QtConcurrent::run([agent] {
            const std::optional<QString> read = SessionLauncher::agentFromSSHConfig();
            std::lock_guard<std::mutex> guard(agent->lock);
            agent->known = true;
            agent->value = read;
            const SSHLegacyAlgorithms::Supported supported = SSHLegacyAlgorithms::Supported::system();
            for (SSHLegacyKind kind : allSSHLegacyKinds)
                supported.query(kind);
        });
        launchContext_ = [base] { return *base; };
    }

    persistTimer_.setSingleShot(true);
    persistTimer_.setInterval(500);
    connect(&persistTimer_, &QTimer::timeout, this, &AppState::persistTabs);
    startTabPersistence();

    installBrowserRoutes();
    installRemoteDesktopRoute();

    // Titles follow renamed sessions, shortly after the store changed.
    connect(store_.get(), &SessionStore::changed, this, &AppState::renameOpenTabs, Qt::QueuedConnection);
}

AppState::~AppState()
{
    endTunnelOpenings();
    // Tabs first: they may still refer to the stores.
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (tab->terminal())
            tab->terminal()->terminate();
    }
    qDeleteAll(tabs_);
    tabs_.clear();
}

TunnelCredentials& AppState::tunnelCredentials()
{
    if (!tunnelCredentials_)
        tunnelCredentials_ = std::make_unique<StoreTunnelCredentials>(*credentials_);
    return *tunnelCredentials_;
}

TunnelManager& AppState::tunnels()
{
    if (!tunnels_) {
        QPointer<AppState> self = this;
        tunnels_ = std::make_unique<TunnelManager>(dataDirectory_, [self] {
            return self ? SessionLauncher::baseEnvironment(LaunchSettings::from(*self->settings_), self->launchContext())
                        : Environment();
        });
        tunnels_->setExtraOptions([self]() -> QStringList {
            if (!self)
                return {};
            return SessionLauncher::agentOptions(LaunchSettings::from(*self->settings_));
        });
    }
    return *tunnels_;
}

LaunchContext AppState::launchContext() const
{
    return launchContext_();
}

ImportFlows* AppState::importFlows()
{
    if (!importFlows_ && prompts_) {
        QPointer<AppState> self = this;
        CredentialLookup lookup = [self](const QUuid& id) -> std::optional<ArchiveCredential> {
            if (!self || !self->logins_)
                return std::nullopt;
            const std::optional<StoredLogin> login = self->logins_->credential(id);
            if (!login)
                return std::nullopt;
            return ArchiveCredential{login->username, login->domain};
        };
        importFlows_ = std::make_unique<ImportFlows>(*store_, *prompts_, lookup, [self] {
            return self && self->settings_->defaultAgentForwarding();
        });
    }
    return importFlows_.get();
}

// --- Tabs and selection ----------------------------------------------------------------------------

OpenTab* AppState::tab(const QUuid& id) const
{
    for (OpenTab* tab : tabs_) {
        if (tab->id == id)
            return tab;
    }
    return nullptr;
}

void AppState::setSelectedTabID(const std::optional<QUuid>& id)
{
    selectedTabID_ = id;
    teamSelection_.reset();
    Q_EMIT selectionChanged();
}

OpenTab* AppState::selectedTab() const
{
    return selectedTabID_ ? tab(*selectedTabID_) : nullptr;
}

void AppState::setTeamSelection(const std::optional<TeamSelection>& selection)
{
    if (teamSelection_ == selection)
        return;
    teamSelection_ = selection;
    Q_EMIT selectionChanged();
}

void AppState::openTeamFolder(const TeamSelection& selection)
{
    setSelectedTabID(std::nullopt);
    setTeamSelection(std::nullopt);
    setTeamSelection(selection);
}

// --- Published flags ---------------------------------------------------------------------------------

void AppState::showAlert(const QString& title, const QString& message, bool information)
{
    alert_ = AlertItem{QUuid::createUuid(), title, message, information};
    Q_EMIT alertChanged();
}

void AppState::clearAlert()
{
    if (!alert_)
        return;
    alert_.reset();
    Q_EMIT alertChanged();
}

void AppState::setEditor(const std::optional<EditorRequest>& request)
{
    editor_ = request;
    Q_EMIT editorChanged();
    Q_EMIT sheetsChanged();
}

void AppState::clearHostKeyChange()
{
    if (!hostKeyChange_)
        return;
    hostKeyChange_.reset();
    Q_EMIT hostKeyChangeChanged();
    Q_EMIT sheetsChanged();
}

void AppState::setSidebarVisible(bool visible)
{
    if (sidebarVisible_ == visible)
        return;
    sidebarVisible_ = visible;
    Q_EMIT sidebarChanged();
}

void AppState::setSidebarMode(SidebarMode mode)
{
    if (sidebarMode_ == mode)
        return;
    sidebarMode_ = mode;
    Q_EMIT sidebarChanged();
}

void AppState::setShowPalette(bool shown)
{
    if (showPalette_ == shown)
        return;
    showPalette_ = shown;
    Q_EMIT paletteChanged();
}

void AppState::toggleCommandPalette()
{
    if (showPalette_) {
        setShowPalette(false);
        return;
    }
    paletteInitialText_.clear();
    setShowPalette(true);
}

void AppState::setMultiExec(bool on)
{
    if (multiExec_ == on)
        return;
    multiExec_ = on;
    Q_EMIT multiExecChanged();
}

bool AppState::isShown(Sheet sheet) const
{
    return sheets_ & (1u << unsigned(sheet));
}

void AppState::setShown(Sheet sheet, bool shown)
{
    const unsigned bit = 1u << unsigned(sheet);
    const unsigned next = shown ? (sheets_ | bit) : (sheets_ & ~bit);
    if (next == sheets_)
        return;
    sheets_ = next;
    Q_EMIT sheetsChanged();
}

bool AppState::isAnySheetOpen() const
{
    // The palette, an alert and multi-execution do not block a sheet.
    return editor_.has_value() || sheets_ != 0 || hostKeyChange_.has_value();
}

void AppState::setPendingJoinCode(const std::optional<QString>& code)
{
    if (pendingJoinCode_ == code)
        return;
    pendingJoinCode_ = code;
    Q_EMIT pendingJoinCodeChanged();
}

void AppState::presentPendingJoin(bool windowReady)
{
    if (!windowReady || !pendingJoinCode_ || isAnySheetOpen())
        return;
    const QString code = *pendingJoinCode_;
    setPendingJoinCode(std::nullopt);
    if (presentJoin)
        presentJoin(code);
}

std::optional<QString> AppState::joinCode(const QUrl& url) { return TeamJoinLink::code(url); }

void AppState::openExternalItem(const QString& item)
{
    if (const std::optional<QString> code = joinCode(QUrl(item))) {
        setPendingJoinCode(code);
        return;
    }
    if (ImportFlows::isArchivePath(item)) {
        if (ImportFlows* flows = importFlows())
            flows->importArchive(item, true);
    }
}

void AppState::setMosaicValue(const std::optional<Mosaic>& mosaic)
{
    if (mosaic_ == mosaic)
        return;
    mosaic_ = mosaic;
    Q_EMIT mosaicChanged();
}

void AppState::renameOpenTabs()
{
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (!tab->session)
            continue;
        const std::optional<Session> stored = store_->session(tab->session->id);
        if (!stored)
            continue;
        tab->setBaseTitle(stored->tabTitle());
    }
}

// --- Opening -----------------------------------------------------------------------------------------

void AppState::showOpenFailure(const Session& session, const QString& message)
{
    showAlert(tr("Impossible d'ouvrir « ") + session.displayName() + tr(" »"), message);
}

bool AppState::open(const Session& session, bool persist, const std::optional<TeamLogin>& teamLogin)
{
    Session copy = session;
    std::optional<QString> password;
    auto applyLogin = [&copy](const StoredLogin& login) {
        copy.username = login.username;
        if (copy.type == SessionType::rdp && !login.domain.isEmpty())
            copy.rdp.domain = login.domain;
    };
    if (teamLogin) {
        applyLogin(teamLogin->credential);
        password = teamLogin->password;
    } else if (copy.credentialID && logins_) {
        if (const std::optional<StoredLogin> login = logins_->credential(*copy.credentialID)) {
            applyLogin(*login);
            password = logins_->password(*copy.credentialID);
        }
    }

    try {
        SessionSafety::validate(copy);
    } catch (const Error& refused) {
        showOpenFailure(copy, refused.message());
        return false;
    }

    // Counted as a use even when the launch below fails.
    if (persist && !teamLogin && store_->session(copy.id))
        store_->markUsed(copy.id);

    // A type whose tab is not built in yet says so rather than doing nothing.
    auto unavailable = [this, &copy] {
        showOpenFailure(copy, ExternalLaunchError::unsupported(copy.type).message());
        return false;
    };
    switch (copy.type) {
    case SessionType::rdp:
        if (!routes_.rdp)
            return unavailable();
        routes_.rdp(copy, password);
        return true;
    case SessionType::vnc:
        if (copy.ssh.jumpHost.isEmpty()) {
            try {
                ExternalLauncher::launchVNC(copy);
            } catch (const Error& error) {
                showOpenFailure(copy, error.message());
                return false;
            }
            addExternalTab(copy, copy.tabTitle());
        } else {
            openThroughTunnel(copy);
        }
        return true;
    case SessionType::ftp:
        if (!routes_.ftp)
            return unavailable();
        routes_.ftp(copy, password);
        return true;
    case SessionType::s3:
        if (!routes_.s3)
            return unavailable();
        routes_.s3(copy, password);
        return true;
    case SessionType::browser:
        if (!routes_.browser)
            return unavailable();
        routes_.browser(copy);
        return true;
    default:
        return openTerminal(copy, password);
    }
}

QString AppState::makeControlSocketPath()
{
    const QString folder = SSHControl::directory();
    // Made again on every open: a cleaner of the temporary folder may have removed it.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    const QString name = QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    return folder + QLatin1Char('/') + name;
}

bool AppState::openTerminal(Session copy, const std::optional<QString>& password)
{
    std::optional<QString> socket;
    if (copy.type == SessionType::ssh || copy.type == SessionType::sftp)
        socket = makeControlSocketPath();

    const LaunchContext context = launchContext();
    bool x11Missing = false;
    if (copy.type == SessionType::ssh && copy.ssh.x11Forwarding
        && !(context.x11Display && context.x11Display(context.environment))) {
        copy.ssh.x11Forwarding = false;
        x11Missing = true;
    }

    LaunchSpec spec;
    try {
        spec = SessionLauncher::spec(copy, LaunchSettings::from(*settings_), socket, context);
    } catch (const Error& error) {
        showOpenFailure(copy, error.message());
        return false;
    }

    addTerminalTab(spec, copy, copy.tabTitle(), appearance(copy), copy.type != SessionType::shell, socket, password);
    if (x11Missing)
        noteXQuartzMissing(copy);
    if (socket && settings_->autoOpenSFTP()) {
        setSidebarVisible(true);
        setSidebarMode(SidebarMode::sftp);
    }
    return true;
}

void AppState::noteXQuartzMissing(const Session& session)
{
    if (xQuartzMissingNoticeShown_)
        return;
    xQuartzMissingNoticeShown_ = true;
    showAlert(X11Support::missingNoticeTitle(), X11Support::missingNoticeText(session.displayName()));
}

TerminalAppearance AppState::appearance(const Session& session) const
{
    TerminalAppearance a = globalAppearance();
    if (session.terminal.fontName)
        a.fontName = *session.terminal.fontName;
    if (session.terminal.fontSize)
        a.fontSize = *session.terminal.fontSize;
    if (session.terminal.theme)
        a.theme = *session.terminal.theme;
    return a;
}

TerminalAppearance AppState::globalAppearance() const
{
    return TerminalAppearance{settings_->fontName(), settings_->fontSize(), settings_->theme()};
}

OpenTab* AppState::insertTab(OpenTab* tab)
{
    tab->openedFromStore = tab->session && store_->session(tab->session->id).has_value();
    tabs_.append(tab);
    Q_EMIT tabsChanged();
    setSelectedTabID(tab->id);
    return tab;
}

OpenTab* AppState::addExternalTab(const Session& session, const QString& title)
{
    return insertTab(OpenTab::makeExternal(++tabCounter_, session, title, this));
}

OpenTab* AppState::addRemoteDesktopTab(const std::optional<Session>& session, TabRemoteDesktop* rdp,
                                       const QString& title)
{
    return insertTab(OpenTab::makeRemoteDesktop(++tabCounter_, session, rdp, title, this));
}

OpenTab* AppState::addEditorTab(TabDocument* document, const QString& title)
{
    return insertTab(OpenTab::makeEditor(++tabCounter_, document, title, this));
}

OpenTab* AppState::addTerminalTab(const LaunchSpec& spec, const std::optional<Session>& session, const QString& title,
                                  const TerminalAppearance& appearance, bool banner,
                                  const std::optional<QString>& controlSocket,
                                  const std::optional<QString>& autofillPassword)
{
    auto* controller = new TerminalController(spec, appearance, nullptr, &clock_);
    if (banner && session && !session->host.isEmpty())
        controller->connectingTarget =
            session->username.isEmpty() ? session->host : session->username + QLatin1Char('@') + session->host;
    OpenTab* tab = insertTab(OpenTab::makeTerminal(++tabCounter_, session, controller, title, this));
    wireTerminal(tab, controller, session, controlSocket, autofillPassword);
    return tab;
}

void AppState::openOrSelect(const Session& session)
{
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (tab->session && tab->session->id == session.id && !tab->isDetached()) {
            setSelectedTabID(tab->id);
            return;
        }
    }
    open(session, true);
}

void AppState::runInTerminal(const QString& title, const QString& command)
{
    // A transient shell session: no banner, no socket, not saved with the open tabs.
    Session session;
    session.name = title;
    session.type = SessionType::shell;
    session.port = 0;
    session.ssh.remoteCommand = command;
    // The commands given here are written for zsh, whatever the user's own shell.
    LaunchSpec spec = SessionLauncher::localShell(LaunchSettings::from(*settings_), launchContext());
    spec.executable = QStringLiteral("/usr/bin/zsh");
    spec.arguments = {QStringLiteral("-l"), QStringLiteral("-c"), command};
    spec.execName.reset();
    addTerminalTab(spec, session, session.tabTitle(), appearance(session), false, std::nullopt, std::nullopt);
}

void AppState::openLocalTerminal()
{
    addTerminalTab(SessionLauncher::localShell(LaunchSettings::from(*settings_), launchContext()), std::nullopt,
                   tr("Terminal local"), globalAppearance(), false, std::nullopt, std::nullopt);
}

void AppState::quickConnect(const QString& text)
{
    if (const std::optional<Session> session =
            quickConnectSession(text, settings_->defaultUsername(), settings_->defaultAgentForwarding()))
        open(*session, false);
}

std::optional<Session> AppState::quickConnectSession(const QString& text, const QString& defaultUsername,
                                                     bool agentForwarding)
{
    const QString trimmed = Text::trimmedSpacesAndTabs(text);
    if (trimmed.isEmpty())
        return std::nullopt;

    // "<type> <rest>": a first word naming a session type chooses it.
    SessionType type = SessionType::ssh;
    bool typed = false;
    QString rest = trimmed;
    const qsizetype space = trimmed.indexOf(QLatin1Char(' '));
    if (space > 0) {
        if (const std::optional<SessionType> named = fromString<SessionType>(trimmed.left(space).toLower())) {
            type = *named;
            typed = true;
            rest = Text::trimmedSpacesAndTabs(trimmed.mid(space + 1));
        }
    }
    QuickConnectSyntax::stripScheme(rest, type, typed);

    Session session;
    session.type = type;
    session.port = defaultPort(type);
    session.ssh.agentForwarding = agentForwarding;

    QString hostPart = rest;
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        session.username = rest.left(at);
        hostPart = rest.mid(at + 1);
    } else {
        session.username = defaultUsername;
    }

    if (const std::optional<QuickConnectSyntax::Bracketed> bracketed = QuickConnectSyntax::bracketed(hostPart)) {
        session.host = bracketed->address;
        if (bracketed->port)
            session.port = *bracketed->port;
    } else {
        session.host = hostPart;
        if (hostPart.count(QLatin1Char(':')) == 1) {
            const qsizetype colon = hostPart.indexOf(QLatin1Char(':'));
            const QString port = hostPart.mid(colon + 1);
            bool digits = !port.isEmpty();
            for (QChar c : port)
                digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            bool ok = false;
            const qint64 number = port.toLongLong(&ok);
            if (digits && ok) {
                session.host = hostPart.left(colon);
                session.port = number;
            }
        }
    }
    return session;
}

void AppState::newSession(SessionType type, const QString& folder)
{
    Session session;
    session.type = type;
    session.folder = folder;
    session.port = defaultPort(type);
    session.username = settings_->defaultUsername();
    session.ssh.agentForwarding = settings_->defaultAgentForwarding();
    setEditor(EditorRequest{QUuid::createUuid(), session, true});
}

void AppState::newSession(SessionType type, const TeamSelection& in, const QString& path)
{
    newSession(type, QString());
    if (!editor_)
        return;
    // Shared sessions have no personal folder: where they go is the shared folder and its path.
    EditorRequest request = *editor_;
    request.team = in;
    request.teamPath = path;
    setEditor(request);
}

QList<Session> AppState::sessions(const QString& inFolder) const
{
    if (inFolder.isEmpty())
        return store_->sessions();
    QList<Session> found;
    const QString below = inFolder + QLatin1Char('/');
    for (const Session& s : store_->sessions()) {
        if (s.folder == inFolder || s.folder.startsWith(below))
            found.append(s);
    }
    return found;
}

// --- Terminal tab wiring -------------------------------------------------------------------------------

void AppState::wireTerminal(OpenTab* tab, TerminalController* controller, const std::optional<Session>& session,
                            const std::optional<QString>& controlSocket, const std::optional<QString>& autofillPassword)
{
    QPointer<AppState> self = this;
    QPointer<OpenTab> weakTab = tab;
    QPointer<TerminalController> weakController = controller;
    const QUuid id = tab->id;

    tab->controlSocket = controlSocket;
    controller->onCloseRequest = [self, id] {
        if (self)
            self->close(id, true);
    };
    controller->onInput = [self, weakTab](std::string_view bytes, TerminalInputKind kind, TerminalController* from) {
        if (self)
            self->onTerminalInput(weakTab, from, bytes, kind);
    };
    controller->view()->onFocus = [self, id] {
        if (!self || !self->mosaic_ || !self->mosaic_->contains(id) || self->selectedTabID_ == id)
            return;
        self->setSelectedTabID(id);
    };
    configureAutocomplete(controller, session, tab);
    controller->view()->keywordHighlighting = [self] { return self && self->settings_->highlightKeywords(); };

    controller->reconnectType = session ? std::optional<SessionType>(session->type) : std::nullopt;
    controller->filtersX11Refusal = session && session->type == SessionType::ssh && session->ssh.x11Forwarding;
    controller->onSessionEnded = [self, weakTab] {
        if (self && weakTab)
            self->pauseMonitoring(weakTab);
    };
    controller->onSessionRestarted = [self, weakTab] {
        if (self && weakTab)
            self->resumeMonitoring(weakTab);
    };
    controller->setAutofillPassword(autofillPassword);
    if (session)
        controller->autofillPrompt = PasswordPrompt::forSession(*session);
    controller->autoReconnectSettings = [self] {
        if (!self)
            return TerminalController::AutoReconnect{false, 5};
        return TerminalController::AutoReconnect{self->settings_->autoReconnect(),
                                                 int(self->settings_->autoReconnectAttempts())};
    };
    if (session && (session->type == SessionType::ssh || session->type == SessionType::sftp)) {
        const Session copy = *session;
        controller->onHostKeyChange = [self, copy, weakController](const HostKeyWarning&) {
            if (self && weakController)
                self->presentHostKeyChange(copy, weakController);
        };
    }
    if (session
        && (session->type == SessionType::ssh || session->type == SessionType::sftp || session->type == SessionType::mosh))
        configureLegacyAlgorithms(controller, *session, controlSocket);

    controller->start();
    scheduleStartupMacro(session, controller, tab);
    if (session && controlSocket && routes_.attachSFTP)
        routes_.attachSFTP(*tab, *controller, *session, *controlSocket);
    if (session && session->type == SessionType::ssh && settings_->monitoringByDefault())
        startMonitoring(tab, true);
}

bool AppState::wakesShellFollower(std::string_view bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char c) {
        return c == 0x03 || c == 0x04 || c == 0x0A || c == 0x0D || c == 0x1A;
    });
}

void AppState::onTerminalInput(OpenTab* tab, TerminalController* controller, std::string_view bytes,
                               TerminalInputKind kind)
{
    if (tab && recorder_ && recordingTabID_ == tab->id && !controller->isAtSecretPrompt()) {
        recorder_->record(QByteArray(bytes.data(), qsizetype(bytes.size())), clock_.now());
        Q_EMIT recordingChanged();
    }
    // Only typed keys: a pasted command does not mean the shell went back to its prompt.
    if (tab && kind == TerminalInputKind::Typed && tab->shellFollower && wakesShellFollower(bytes))
        tab->shellFollower->nudge(0.3);
    broadcast(bytes, kind, controller);
}

void AppState::broadcast(std::string_view bytes, TerminalInputKind kind, TerminalController* from)
{
    if (!multiExec_ || kind == TerminalInputKind::PasteMarker)
        return;
    // What is typed at a password prompt never reaches the other tabs.
    if (from && from->isAtSecretPrompt())
        return;
    for (OpenTab* tab : std::as_const(tabs_)) {
        TerminalController* target = tab->terminal();
        if (!target || target == from || !target->state().running)
            continue;
        KolvenmarkTerminalView* view = target->view();
        if (kind == TerminalInputKind::PasteText) {
            // Each target frames the paste as its own program asked.
            view->writeToProcess(BracketedPaste::framed(bytes, view->emulator().modes().bracketedPaste()));
        } else {
            view->writeToProcess(bytes);
        }
    }
}

std::optional<QString> AppState::path(const QString& directoryURI)
{
    QString text = directoryURI;
    if (text.startsWith(QLatin1String("file://"))) {
        text = text.mid(7);
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        if (slash < 0)
            return std::nullopt;
        text = text.mid(slash);
    }
    if (!text.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Percent escapes decoded; an invalid escape or bytes that are not UTF-8 leave the text as it is.
    const QByteArray utf8 = text.toUtf8();
    QByteArray decoded;
    decoded.reserve(utf8.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            decoded.append(utf8[i]);
            continue;
        }
        if (i + 2 >= utf8.size() || hex(utf8[i + 1]) < 0 || hex(utf8[i + 2]) < 0)
            return text;
        decoded.append(char(hex(utf8[i + 1]) * 16 + hex(utf8[i + 2])));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString result = decoder.decode(decoded);
    if (decoder.hasError())
        return text;
    return result;
}

QList<PathCandidate> AppState::pathCandidates(const QString& shellDirectory, const QString& browserPath,
                                              const QList<SFTPEntry>& entries)
{
    auto normalised = [](QString p) {
        if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
            p.chop(1);
        if (p.startsWith(QLatin1String("/private/")))
            p = p.mid(8);
        return p;
    };
    if (normalised(shellDirectory) != normalised(browserPath))
        return {};
    QList<PathCandidate> candidates;
    candidates.reserve(entries.size());
    for (const SFTPEntry& entry : entries) {
        bool directory = false;
        if (entry.attributes.permissions) {
            const uint32_t type = *entry.attributes.permissions & 0xF000;
            directory = type == 0x4000 || (type == 0xA000 && entry.linkTargetIsDirectory);
        }
        candidates.append(PathCandidate{entry.name, directory});
    }
    return candidates;
}

void AppState::configureAutocomplete(TerminalController* controller, const std::optional<Session>& session,
                                     OpenTab* tab)
{
    QPointer<AppState> self = this;
    QPointer<OpenTab> weakTab = tab;
    QPointer<TerminalController> weakController = controller;
    TerminalAutocomplete& autocomplete = controller->autocomplete();
    autocomplete.history = commandHistory_.get();
    autocomplete.isEnabled = [self] { return self && self->settings_->autocompleteEnabled(); };
    autocomplete.isRecording = [self] { return self && self->settings_->rememberCommands(); };
    if (session && !session->host.isEmpty())
        autocomplete.host =
            session->username.isEmpty() ? session->host : session->username + QLatin1Char('@') + session->host;
    autocomplete.pathCandidates = [weakTab, weakController]() -> QList<PathCandidate> {
        if (!weakTab || !weakTab->sftp || !weakTab->sftp->isReady())
            return {};
        if (!weakController || !weakController->currentDirectory())
            return {};
        const std::optional<QString> folder = path(*weakController->currentDirectory());
        if (!folder)
            return {};
        return pathCandidates(*folder, weakTab->sftp->path(), weakTab->sftp->entries());
    };
}

void AppState::configureLegacyAlgorithms(TerminalController* controller, const Session& session,
                                         const std::optional<QString>& controlSocket)
{
    const QString host = session.host.trimmed();
    const int port = session.port < 1 ? 22 : int(session.port);
    if (const std::optional<SSHLegacyEntry> entry = SSHLegacyStore::shared().entry(host, port))
        controller->setLegacyNotice(SSHLegacyAlgorithms::notice(*entry));

    QPointer<AppState> self = this;
    controller->onLegacyRefusal = [self, session, controlSocket, host,
                                   port](const SSHLegacyRefusal& refusal) -> TerminalController::LegacyResponse {
        if (!self)
            return TerminalController::LegacyResponse::ignore();
        const SSHLegacyAlgorithms::Outcome outcome = SSHLegacyStore::shared().remember(refusal, host, port);
        switch (outcome.type) {
        case SSHLegacyAlgorithms::Outcome::Type::unsupported:
            return TerminalController::LegacyResponse::message(
                SSHLegacyAlgorithms::unsupportedMessage(outcome.kind, outcome.names));
        case SSHLegacyAlgorithms::Outcome::Type::nothingNew:
            return TerminalController::LegacyResponse::message(
                tr("Ce serveur refuse encore les algorithmes essayés : Kolvenmark n'insiste pas."));
        case SSHLegacyAlgorithms::Outcome::Type::added:
            try {
                return TerminalController::LegacyResponse::relaunch(
                    SessionLauncher::spec(session, LaunchSettings::from(*self->settings_), controlSocket,
                                          self->launchContext()),
                    SSHLegacyAlgorithms::notice(outcome.entry));
            } catch (const Error& error) {
                return TerminalController::LegacyResponse::message(error.message());
            }
        }
        return TerminalController::LegacyResponse::ignore();
    };
}

MacroTarget AppState::macroTarget(TerminalController* controller)
{
    return targetOf(controller);
}

void AppState::scheduleStartupMacro(const std::optional<Session>& session, TerminalController* controller, OpenTab* tab)
{
    if (!session || !session->startupMacroID)
        return;
    const std::optional<Macro> macro = macros_->macro(*session->startupMacroID);
    if (!macro || macro->steps.isEmpty())
        return;
    tab->startupMacroPlayer = std::make_unique<MacroPlayer>();
    MacroPlayer* player = tab->startupMacroPlayer.get();
    const double delay = session->startupMacroDelay >= 0 ? session->startupMacroDelay : 0; // NaN counts as 0
    QPointer<TerminalController> weakController = controller;
    // Bound to the player: a tab closed during the delay takes the pending start with it.
    QTimer::singleShot(int(std::lround(delay * 1000)), player, [player, weakController, macro = *macro] {
        if (weakController)
            player->play(macro, targetOf(weakController));
    });
}

void AppState::presentHostKeyChange(const Session& session, TerminalController* controller)
{
    if (hostKeyChange_ || !hostKeyChecks_)
        return;
    QPointer<TerminalController> weakController = controller;
    hostKeyChecks_->inspect(session, this, [this, weakController](std::optional<HostKeyChange> change) {
        // Unchanged or inconclusive: nothing to show. A request that appeared meanwhile stays.
        if (!change || hostKeyChange_)
            return;
        HostKeyChangeRequest request;
        request.change = *change;
        // Run by the sheet off the GUI thread: it holds only what cannot go away.
        HostKeyChecks* checks = hostKeyChecks_;
        const std::optional<QString> entry = change->entryName;
        const QStringList matching = change->files;
        request.removeOldKey = [checks, entry, matching]() -> std::optional<QString> {
            if (!entry)
                return tr("Kolvenmark ne sait pas quel serveur retirer.");
            const auto [removed, error] = checks->remove(*entry, matching);
            if (error)
                return error;
            if (removed == 0)
                return tr("Aucune ancienne clé de ce serveur n'a été trouvée dans vos fichiers known_hosts.");
            return std::nullopt;
        };
        request.reconnect = [weakController] {
            if (weakController)
                weakController->restart();
        };
        hostKeyChange_ = std::move(request);
        Q_EMIT hostKeyChangeChanged();
        Q_EMIT sheetsChanged();
    });
}

// --- Server monitoring -----------------------------------------------------------------------------------

void AppState::keepLastMeasure(OpenTab* tab)
{
    if (monitoring_ && tab->session && tab->monitor() && tab->monitor()->hasStats())
        monitoring_->keepLastMeasure(tab->session->id, *tab->monitor());
}

void AppState::startMonitoring(OpenTab* tab, bool automatically)
{
    if (!tab || tab->monitor() || !tab->session || !tab->controlSocket || !monitoring_)
        return;
    std::unique_ptr<TabMonitor> made = monitoring_->makeMonitor(automatically);
    if (!made)
        return;
    TabMonitor* monitor = made.get();
    tab->setMonitor(std::move(made));
    QPointer<AppState> self = this;
    QPointer<OpenTab> weakTab = tab;
    const QUuid sessionID = tab->session->id;

    if (automatically) {
        // A server that cannot be monitored loses an automatic monitor; one asked for stays and says why.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(monitor, &TabMonitor::stateChanged, tab, [weakTab, monitor, connection] {
            if (!monitor->isUnsupported())
                return;
            QObject::disconnect(*connection);
            monitor->stop();
            if (weakTab && weakTab->monitor() == monitor)
                weakTab->takeMonitor().release()->deleteLater();
        });
    }
    auto* throttle = new LatestThrottle(lastMeasureIntervalMs, [self, monitor, sessionID] {
        if (self && self->monitoring_ && monitor->hasStats())
            self->monitoring_->keepLastMeasure(sessionID, *monitor);
    }, monitor);
    connect(monitor, &TabMonitor::statsChanged, throttle, [monitor, throttle] {
        if (monitor->hasStats())
            throttle->offer();
    });

    if (!tab->sessionEnded())
        monitor->start(*tab->session, *tab->controlSocket,
                       SessionLauncher::baseEnvironment(LaunchSettings::from(*settings_), launchContext()));
}

void AppState::stopMonitoring(OpenTab* tab)
{
    if (!tab || !tab->monitor())
        return;
    keepLastMeasure(tab);
    tab->monitor()->stop();
    tab->takeMonitor().release()->deleteLater();
}

void AppState::pauseMonitoring(OpenTab* tab)
{
    tab->setSessionEnded(true);
    if (!tab->monitor())
        return;
    keepLastMeasure(tab);
    tab->monitor()->stop();
}

void AppState::resumeMonitoring(OpenTab* tab)
{
    tab->setSessionEnded(false);
    if (tab->monitor() && tab->session && tab->controlSocket)
        tab->monitor()->start(*tab->session, *tab->controlSocket,
                              SessionLauncher::baseEnvironment(LaunchSettings::from(*settings_), launchContext()));
}

// --- Closing and arranging ------------------------------------------------------------------------------

bool AppState::confirmClose(OpenTab* tab)
{
    // A question that cannot be put is a no: nothing is lost by keeping the tab.
    if (tab->document() && tab->document()->isModified()) {
        if (!prompts_)
            return false;
        Question question;
        question.message = tr("Enregistrer les modifications de « ") + tab->document()->fileName() + tr(" » ?");
        question.informative = tr("Sans enregistrement, elles seront perdues.");
        question.buttons = {tr("Enregistrer"), tr("Ne pas enregistrer"), tr("Annuler")};
        const QPointer<OpenTab> weakTab = tab;
        const int answer = prompts_->ask(question).button;
        if (!weakTab)
            return false;
        if (answer == 0) {
            QPointer<AppState> self = this;
            const QUuid id = tab->id;
            tab->document()->save([self, id](bool saved) {
                if (saved && self)
                    self->close(id, true);
            });
            return false;
        }
        if (answer != 1)
            return false;
    }
    if (settings_->confirmOnCloseTab() && runs(tab)) {
        if (!prompts_)
            return false;
        Question question;
        question.message = tr("Fermer « ") + tab->baseTitle() + tr(" » ?");
        question.informative = tr("La session est toujours active et sera interrompue.");
        question.buttons = {tr("Fermer"), tr("Annuler")};
        const QPointer<OpenTab> weakTab = tab;
        if (prompts_->ask(question).button != 0 || !weakTab)
            return false;
    }
    return true;
}

void AppState::close(const QUuid& id, bool force)
{
    OpenTab* tab = this->tab(id);
    if (!tab)
        return;
    if (tab->startupMacroPlayer)
        tab->startupMacroPlayer->stop();
    if (!force && !confirmClose(tab))
        return;
    finishClose(id);
}

void AppState::finishClose(const QUuid& id)
{
    // Looked up again: the questions ran an event loop in which the list may have changed.
    const qsizetype index = std::find_if(tabs_.begin(), tabs_.end(), [&id](OpenTab* t) { return t->id == id; })
                            - tabs_.begin();
    if (index >= tabs_.size())
        return;
    OpenTab* tab = tabs_[index];
    const std::optional<QUuid> selectedBefore = selectedTabID_;
    const bool wasSelected = selectedBefore == id;

    if (mosaic_ && mosaic_->contains(id))
        setMosaicValue(mosaic_->removing(id));
    // Its window goes without putting the tab back first.
    if (closeDetachedWindow)
        closeDetachedWindow(id);
    else if (tab->detachedWindow)
        tab->detachedWindow->close();
    if (tab->terminal())
        tab->terminal()->terminate();
    if (tab->remoteDesktop())
        tab->remoteDesktop()->disconnect();
    tab->tunnel.reset(); // ends its ssh
    if (tab->sftp) {
        tab->sftp->close();
        const QStringList kept = tab->sftp->keptCopies();
        if (!kept.isEmpty())
            showAlert(tr("Modifications non envoyées"),
                      tr("Des copies modifiées n'avaient pas encore été envoyées au serveur. Elles sont gardées ici :\n")
                          + kept.join(QLatin1Char('\n')));
    }
    if (tab->web)
        tab->web->stop();
    keepLastMeasure(tab);
    if (tab->monitor())
        tab->monitor()->stop();

    tabs_.removeAt(index);
    // Deleted later: the close may come from one of the tab's own callbacks.
    tab->deleteLater();
    Q_EMIT tabsChanged();
    if (wasSelected) {
        if (tabs_.isEmpty())
            setSelectedTabID(std::nullopt);
        else
            setSelectedTabID(tabs_[std::min(index, tabs_.size() - 1)]->id);
    } else if (selectedTabID_ != selectedBefore) {
        // A window that put its tab back while closing does not take the selection away.
        setSelectedTabID(selectedBefore);
    }
}

void AppState::moveTab(const QUuid& id, qsizetype index)
{
    QList<QUuid> ids;
    for (OpenTab* tab : std::as_const(tabs_))
        ids.append(tab->id);
    const std::optional<QList<QUuid>> order = TabReorder::move(ids, id, index);
    if (!order)
        return;
    QHash<QUuid, OpenTab*> byID;
    for (OpenTab* tab : std::as_const(tabs_))
        byID.insert(tab->id, tab);
    QList<OpenTab*> moved;
    for (const QUuid& each : *order)
        moved.append(byID.value(each));
    tabs_ = moved;
    Q_EMIT tabsChanged();
}

void AppState::selectTab(int offset)
{
    QList<std::optional<QUuid>> cycle{std::nullopt};
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (!tab->isDetached())
            cycle.append(tab->id);
    }
    const qsizetype position = cycle.indexOf(selectedTabID_);
    if (position < 0)
        return;
    const qsizetype length = cycle.size();
    const qsizetype next = ((position + offset) % length + length) % length;
    setSelectedTabID(cycle[next]);
}

void AppState::findInSelectedTerminal()
{
    OpenTab* tab = selectedTab();
    if (!tab)
        return;
    if (tab->document()) {
        tab->document()->showFind(false);
    } else if (tab->terminal()) {
        tab->terminal()->view()->setFocus();
        Q_EMIT findRequested(tab->id);
    }
}

void AppState::zoomSelectedTerminal(double step)
{
    OpenTab* tab = selectedTab();
    if (!tab)
        return;
    if (tab->document()) {
        EditorOptions options = settings_->editor();
        options.fontSize = std::min(std::max(options.fontSize + step, 8.0), 40.0);
        settings_->setEditor(options);
    } else if (tab->web) {
        tab->web->setZoom(std::min(std::max(tab->web->zoom() + step / 10, 0.25), 5.0));
    } else if (tab->terminal()) {
        TerminalAppearance a = tab->terminal()->appearance();
        a.fontSize = std::min(std::max(a.fontSize + step, 7.0), 40.0);
        tab->terminal()->apply(a);
    }
}

void AppState::resetZoomSelectedTerminal()
{
    OpenTab* tab = selectedTab();
    if (!tab)
        return;
    if (tab->document()) {
        EditorOptions options = settings_->editor();
        options.fontSize = 13;
        settings_->setEditor(options);
    } else if (tab->web) {
        tab->web->setZoom(1);
    } else if (tab->terminal()) {
        TerminalAppearance a = tab->terminal()->appearance();
        a.fontSize = settings_->fontSize();
        tab->terminal()->apply(a);
    }
}

void AppState::detach(OpenTab* tab)
{
    if (!tab || tab->isDetached())
        return;
    tab->setDetached(true);
    if (mosaic_ && mosaic_->contains(tab->id))
        setMosaicValue(mosaic_->removing(tab->id));
    if (selectedTabID_ == tab->id) {
        std::optional<QUuid> next;
        for (OpenTab* other : std::as_const(tabs_)) {
            if (!other->isDetached()) {
                next = other->id;
                break;
            }
        }
        setSelectedTabID(next);
    }
    Q_EMIT tabsChanged();
}

void AppState::reattach(OpenTab* tab)
{
    if (!tab || !tab->isDetached() || !tabs_.contains(tab))
        return;
    tab->setDetached(false);
    tab->detachedWindow.clear();
    setSelectedTabID(tab->id);
    Q_EMIT tabsChanged();
    if (showMainWindow)
        showMainWindow();
}

// --- Mosaic --------------------------------------------------------------------------------------------

void AppState::openInMosaic(const QList<Session>& sessions)
{
    QList<Session> kept;
    for (const Session& s : sessions) {
        if (opensInTerminal(s.type) && kept.size() < Mosaic::maxPanes)
            kept.append(s);
    }
    QSet<QUuid> before;
    for (OpenTab* tab : std::as_const(tabs_))
        before.insert(tab->id);
    for (const Session& s : std::as_const(kept))
        open(s, true);
    QList<QUuid> added;
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (!before.contains(tab->id) && tab->terminal())
            added.append(tab->id);
    }
    if (added.size() < 2)
        return;
    const std::optional<Mosaic> mosaic =
        Mosaic::choose(added, added.first(), added.size() == 2 ? MosaicLayout::columns : MosaicLayout::grid);
    setMosaicValue(mosaic);
    installClickMonitor();
    setSelectedTabID(mosaic->tabIDs.first());
}

void AppState::setMosaic(MosaicLayout layout)
{
    QList<QUuid> candidates;
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (tab->terminal() && !tab->isDetached())
            candidates.append(tab->id);
    }
    const std::optional<Mosaic> mosaic = Mosaic::choose(candidates, selectedTabID_, layout);
    if (!mosaic) {
        showAlert(tr("Mosaïque"), tr("Ouvrez au moins deux terminaux pour les afficher ensemble."));
        return;
    }
    setMosaicValue(mosaic);
    installClickMonitor();
    if (!selectedTabID_ || !mosaic->contains(*selectedTabID_))
        setSelectedTabID(mosaic->tabIDs.first());
}

void AppState::toggleSplit()
{
    if (mosaic_) {
        setMosaicValue(std::nullopt);
        setMultiExec(false);
        return;
    }
    const auto terminals = std::count_if(tabs_.begin(), tabs_.end(),
                                         [](OpenTab* tab) { return tab->terminal() && !tab->isDetached(); });
    setMosaic(terminals < 3 ? MosaicLayout::columns : MosaicLayout::grid);
}

void AppState::addToMosaic(const QUuid& id)
{
    if (mosaic_) {
        if (mosaic_->contains(id)) {
            setSelectedTabID(id);
            return;
        }
        Mosaic grown = *mosaic_;
        if (grown.tabIDs.size() >= Mosaic::maxPanes)
            grown.tabIDs.removeLast();
        grown.tabIDs.append(id);
        if (grown.layout != MosaicLayout::grid && grown.tabIDs.size() >= 3)
            grown.layout = MosaicLayout::grid;
        setMosaicValue(grown);
        setSelectedTabID(id);
        return;
    }
    QList<QUuid> panes;
    if (selectedTabID_ && *selectedTabID_ != id)
        panes.append(*selectedTabID_);
    panes.append(id);
    if (panes.size() < 2)
        return;
    setMosaicValue(Mosaic{MosaicLayout::columns, panes});
    installClickMonitor();
    setSelectedTabID(id);
}

void AppState::installClickMonitor()
{
    if (clickMonitor_ || !qApp)
        return;
    clickMonitor_ = new ClickMonitor(this);
    qApp->installEventFilter(clickMonitor_);
}

// --- Macro recording -------------------------------------------------------------------------------------

void AppState::startMacroRecording()
{
    OpenTab* tab = selectedTab();
    if (!tab || !runs(tab))
        return;
    recorder_ = MacroRecorder{};
    recordingTabID_ = tab->id;
    tab->terminal()->view()->setFocus();
    Q_EMIT recordingChanged();
}

void AppState::stopMacroRecording()
{
    const std::optional<MacroRecorder> recorder = recorder_;
    recorder_.reset();
    recordingTabID_.reset();
    Q_EMIT recordingChanged();
    if (!recorder || recorder->steps.isEmpty() || !prompts_)
        return;
    const std::optional<QString> name =
        prompts_->text(tr("Enregistrer la macro"),
                       tr("Nom de la macro (%1) :").arg(stepCountText(recorder->steps.size())),
                       tr("Macro %1").arg(macros_->macros().size() + 1));
    if (!name)
        return;
    Macro macro;
    macro.name = *name;
    macro.steps = recorder->steps;
    macros_->upsert(macro);
}

// --- Tab restore ------------------------------------------------------------------------------------------

SavedTabs AppState::currentSavedTabs() const
{
    SavedTabs saved;
    for (OpenTab* tab : std::as_const(tabs_)) {
        std::optional<SavedTab> entry;
        switch (tab->kind) {
        case OpenTab::Kind::editor:
            break;
        case OpenTab::Kind::external:
            if (tab->session
                && (tab->session->type == SessionType::ftp || tab->session->type == SessionType::s3
                    || tab->session->type == SessionType::browser))
                entry = SavedTab{tab->session, tab->openedFromStore};
            break;
        case OpenTab::Kind::terminal:
        case OpenTab::Kind::rdp:
            if (!tab->session)
                entry = SavedTab{};
            else if (tab->session->type == SessionType::shell && !store_->session(tab->session->id))
                break; // a one-off command
            else
                entry = SavedTab{tab->session, tab->openedFromStore};
            break;
        }
        // A saved session deleted while its tab was open is not brought back.
        if (entry && entry->session && entry->stored.value_or(false) && !store_->session(entry->session->id))
            entry.reset();
        if (!entry)
            continue;
        if (selectedTabID_ == tab->id)
            saved.selected = saved.tabs.size();
        saved.tabs.append(*entry);
    }
    return saved;
}

void AppState::startTabPersistence()
{
    connect(this, &AppState::tabsChanged, &persistTimer_, qOverload<>(&QTimer::start));
    connect(this, &AppState::selectionChanged, &persistTimer_, qOverload<>(&QTimer::start));
    auto lastSetting = std::make_shared<bool>(settings_->restoreTabs());
    connect(settings_.get(), &AppSettings::changed, this, [this, lastSetting] {
        if (settings_->restoreTabs() == *lastSetting)
            return;
        *lastSetting = settings_->restoreTabs();
        persistTabs();
    });
}

void AppState::persistTabs()
{
    if (!tabsStateReady_)
        return;
    if (settings_->restoreTabs())
        tabRestore_.save(currentSavedTabs());
    else
        tabRestore_.clear();
}

void AppState::restoreTabsIfNeeded()
{
    if (settings_->restoreTabs() && tabs_.isEmpty()) {
        if (const std::optional<SavedTabs> saved = tabRestore_.load()) {
            for (const SavedTab& entry : saved->tabs) {
                if (!entry.session) {
                    openLocalTerminal();
                    continue;
                }
                const std::optional<Session> stored = store_->session(entry.session->id);
                if (entry.stored.value_or(false) && !stored)
                    continue;
                open(stored ? *stored : *entry.session, false);
            }
            if (saved->selected && *saved->selected >= 0 && *saved->selected < tabs_.size())
                setSelectedTabID(tabs_[*saved->selected]->id);
            else
                setSelectedTabID(std::nullopt);
            setTeamSelection(std::nullopt);
        }
    }
    tabsStateReady_ = true;
}

// --- Quit -------------------------------------------------------------------------------------------------

void AppState::prepareForQuit()
{
    if (quitting_)
        return;
    quitting_ = true;
    commandHistory_->saveNow();
    persistTimer_.stop();
    persistTabs();
    if (tunnels_)
        tunnels_->stopAll();
    macroPlayer_->stop();
    endTunnelOpenings();
    for (OpenTab* tab : std::as_const(tabs_)) {
        tab->tunnel.reset();
        if (tab->terminal())
            tab->terminal()->terminate();
    }
}

QString AppState::logFolder()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    const QString folder = documents + QStringLiteral("/Kolvenmark/Logs");
    AppPaths::makeFolder(folder);
    // A folder made earlier by hand keeps the logs private too: they hold what servers printed.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        throw FileError(errno, folder);
    return folder;
}

QList<TabDocument*> AppState::unsavedDocuments() const
{
    QList<TabDocument*> documents;
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (tab->document() && tab->document()->isModified())
            documents.append(tab->document());
    }
    return documents;
}

} // namespace kol
