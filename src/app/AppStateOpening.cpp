// Opening sessions and tabs: a session's launch by kind (with its safety check and the alert a
// refused opening shows), the tab kinds added to the strip, quick connect and new sessions.
#include "app/AppState.h"
#include "app/OpenTab.h"
#include "terminal/TerminalController.h"

#include "files/SSHControl.h"
#include "launch/ExternalLauncher.h"
#include "launch/X11Support.h"
#include "model/AppSettings.h"
#include "model/SessionSafety.h"
#include "model/SessionStore.h"
#include "model/Text.h"

#include <QFile>
#include <QPointer>
#include <memory>
#include <sys/stat.h>

namespace kol {

// --- Opening -----------------------------------------------------------------------------------------

void AppState::showOpenFailure(const Session& session, const QString& message)
{
    showAlert(AlertKind::sessionOpenFailed, tr("Impossible d'ouvrir « ") + session.displayName() + tr(" »"), message);
}

// False means the opening was refused or failed here, and an alert has told why. True means only
// that the launch was handed on: a route or a tunnel may still fail later.
bool AppState::open(const Session& session, bool persist, const std::optional<TeamLogin>& teamLogin)
{
    // The login is filled into a copy, so the stored session keeps its own user name and domain.
    // The password travels beside the copy, not in it.
    Session copy = session;
    std::optional<QString> password;
    // An empty domain in the login leaves the one set in the session.
    auto applyLogin = [&copy](const StoredLogin& login) {
        copy.username = login.username;
        if (copy.type == SessionType::rdp && !login.domain.isEmpty())
            copy.rdp.domain = login.domain;
    };
    // A team login wins over the session's own credential. If the credential is no longer in the
    // store, the session keeps its user name and opens without a password.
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
        // Checked after the login is filled in, so the user name that will really be used is
        // covered, and before anything is counted or launched.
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
        // Without a jump host the viewer is started directly, and the tab is added only if that
        // did not throw, so a failed launch leaves no tab behind.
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

// Gives a new path on each call; the socket itself is not made here. The folder is created for its
// owner alone (0700), and mkdir leaves an existing one as it is. Ten hex digits of a random UUID
// keep the path short, because a Unix socket address has room for only about a hundred bytes.
QString AppState::makeControlSocketPath()
{
    const QString folder = SSHControl::directory();
    // Made again on every open: a cleaner of the temporary folder may have removed it.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    const QString name = QUuid::createUuid().toString(QUuid::Id128).left(10).toLower();
    return folder + QLatin1Char('/') + name;
}

// Takes the session by value because X11 forwarding may be switched off for this launch alone.
bool AppState::openTerminal(Session copy, const std::optional<QString>& password)
{
    // Other types keep nullopt, which is also what keeps the SFTP sidebar closed for them further
    // down.
    std::optional<QString> socket;
    if (copy.type == SessionType::ssh || copy.type == SessionType::sftp)
        socket = makeControlSocketPath();

    const LaunchContext context = launchContext();
    bool x11Missing = false;
    // A context with no display lookup counts as having no display. The session then opens without
    // forwarding instead of being refused, and the user is told afterwards.
    if (copy.type == SessionType::ssh && copy.ssh.x11Forwarding
        && !(context.x11Display && context.x11Display(context.environment))) {
        copy.ssh.x11Forwarding = false;
        x11Missing = true;
    }

    LaunchSpec spec;
    try {
        // The launch is worked out before any tab exists, so an error ends in an alert and not in
        // an empty tab.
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
    // Set before the alert, so that a further session opened while it is on screen does not raise
    // a second one.
    xQuartzMissingNoticeShown_ = true;
    showAlert(AlertKind::x11Missing, X11Support::missingNoticeTitle(), X11Support::missingNoticeText(session.displayName()));
}

// Each setting is overridden on its own: a session that only sets font size 16 keeps the global
// font name and theme.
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

// All tab kinds added in this code come through here. The origin is settled before listeners hear
// of the tab, and the tab is in the list before it is selected. A tab without a session, or with
// one that was never saved, is not marked as coming from the store.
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
    // The counter is raised before use, here and in the other makers, so tabs get distinct, rising
    // numbers.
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
    // The target reads "bob@srv", or just "srv" without a user name. It is left unset when the
    // caller wants no banner or the session has no host.
    if (banner && session && !session->host.isEmpty())
        controller->connectingTarget =
            session->username.isEmpty() ? session->host : session->username + QLatin1Char('@') + session->host;
    // The tab is inserted and selected before the terminal is wired, because the wiring needs the
    // finished tab.
    OpenTab* tab = insertTab(OpenTab::makeTerminal(++tabCounter_, session, controller, title, this));
    wireTerminal(tab, controller, session, controlSocket, autofillPassword);
    return tab;
}

// Matches by session ID, so a session renamed since it was opened is still found. Detached tabs
// are passed over: a session open only in one of those is opened again here.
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

void AppState::runInTerminal(const QString& title, const QString& command, bool once)
{
    // A transient shell session: no banner, no socket, not saved with the open tabs.
    Session session;
    session.name = title;
    session.type = SessionType::shell;
    session.port = 0;
    // The process takes its command from the arguments set below, not from this field.
    session.ssh.remoteCommand = command;
    // The commands given here are written for zsh, whatever the user's own shell.
    LaunchSpec spec = SessionLauncher::localShell(LaunchSettings::from(*settings_), launchContext());
    spec.executable = QStringLiteral("/usr/bin/zsh");
    // "-l" makes it a login shell, which reads the user's login files first; "-c" runs the
    // command, and the shell ends with it.
    spec.arguments = {QStringLiteral("-l"), QStringLiteral("-c"), command};
    spec.execName.reset();
    OpenTab* tab = addTerminalTab(spec, session, session.tabTitle(), appearance(session), false, std::nullopt, std::nullopt);
    if (TerminalController* controller = tab ? tab->terminal() : nullptr) {
        controller->runsOnce = once;
        QPointer<TerminalController> weak(controller);
        // The state can change several times after the command has stopped. The shared flag lets
        // the end be announced once per tab.
        auto told = std::make_shared<bool>(false);
        connect(controller, &TerminalController::stateChanged, this, [this, weak, told] {
            if (weak && !weak->state().running && !*told) {
                *told = true;
                Q_EMIT terminalCommandEnded();
            }
        });
    }
}

void AppState::openLocalTerminal()
{
    addTerminalTab(SessionLauncher::localShell(LaunchSettings::from(*settings_), launchContext()), std::nullopt,
                   tr("Terminal local"), globalAppearance(), false, std::nullopt, std::nullopt);
}

// Text that gives no session is ignored. The session is opened with `persist` false, so no use is
// counted.
void AppState::quickConnect(const QString& text)
{
    if (const std::optional<Session> session =
            quickConnectSession(text, settings_->defaultUsername(), settings_->defaultAgentForwarding()))
        open(*session, false);
}

// Reads the text from left to right: type, scheme, user, host, port. For "sftp bob@srv:2222" the
// first word sets the type, then "bob" becomes the user, "srv" the host and 2222 replaces the
// default port. An empty or blank text gives nullopt.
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
    // A first word that names no type is not dropped: the whole text stays in `rest` and the type
    // stays SSH.
    if (space > 0) {
        if (const std::optional<SessionType> named = fromString<SessionType>(trimmed.left(space).toLower())) {
            type = *named;
            typed = true;
            rest = Text::trimmedSpacesAndTabs(trimmed.mid(space + 1));
        }
    }
    // Comes before the session is filled in, since the default port depends on the final type.
    QuickConnectSyntax::stripScheme(rest, type, typed);

    Session session;
    session.type = type;
    session.port = defaultPort(type);
    session.ssh.agentForwarding = agentForwarding;

    QString hostPart = rest;
    // The last "@" separates, so a user name may contain one: "bob@corp@srv" gives user "bob@corp"
    // and host "srv". With "@srv" the user name is empty and the default is not used.
    const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        session.username = rest.left(at);
        hostPart = rest.mid(at + 1);
    } else {
        session.username = defaultUsername;
    }

    // An address in brackets can carry a port without its own colons getting in the way; without a
    // port the type's default stays.
    if (const std::optional<QuickConnectSyntax::Bracketed> bracketed = QuickConnectSyntax::bracketed(hostPart)) {
        session.host = bracketed->address;
        if (bracketed->port)
            session.port = *bracketed->port;
    } else {
        session.host = hostPart;
        // Exactly one colon can introduce a port. With more, as in "fe80::1", the text is taken as
        // a bare IPv6 address and kept whole as the host.
        if (hostPart.count(QLatin1Char(':')) == 1) {
            const qsizetype colon = hostPart.indexOf(QLatin1Char(':'));
            const QString port = hostPart.mid(colon + 1);
            // The digits are checked separately because toLongLong also accepts a sign: "srv:+22"
            // would pass as 22. When the port is empty, not all digits or too large for 64 bits,
            // the host part stays whole, colon included.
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

// Stores nothing: it only hands a prefilled session to the editor, under a fresh request ID.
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
    // The personal form fills in the defaults and sets the request, which is then copied,
    // completed with the team target and set again as a whole.
    newSession(type, QString());
    if (!editor_)
        return;
    // Shared sessions have no personal folder: where they go is the shared folder and its path.
    EditorRequest request = *editor_;
    request.team = in;
    request.teamPath = path;
    setEditor(request);
}

// Covers the folder and everything below it. An empty folder name means all sessions, including
// those in no folder.
QList<Session> AppState::sessions(const QString& inFolder) const
{
    if (inFolder.isEmpty())
        return store_->sessions();
    QList<Session> found;
    // The slash keeps sibling names apart: "Prod" takes in "Prod/web" but not "Production".
    const QString below = inFolder + QLatin1Char('/');
    for (const Session& s : store_->sessions()) {
        if (s.folder == inFolder || s.folder.startsWith(below))
            found.append(s);
    }
    return found;
}

} // namespace kol
