#pragma once
// The hub of the application: owns the stores of the user's data and the open tabs with the
// selection, turns the opening of a session into a working tab, wires terminal tabs to the rest of
// the application, closes, arranges, tiles and restores tabs. One object, on the GUI thread, for
// the life of the process; every view reads it and calls its operations.

#include "app/AlertKind.h"
#include "app/AppServices.h"
#include "app/Mosaic.h"
#include "app/OpenTab.h"
#include "app/QuickConnectSyntax.h"
#include "app/RemoteConnectors.h"
#include "rdp/RDPController.h"
#include "app/TabRestore.h"
#include "launch/LaunchSpec.h"
#include "launch/SessionLauncher.h"
#include "model/FileOpenPolicy.h"
#include "model/Session.h"
#include "team/TeamControllerRecords.h"
#include "terminal/TerminalController.h"
#include "terminal/macros/MacroPlayer.h"
#include "terminal/macros/MacroRecorder.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace kol {

class AppSettings;
class Clock;
class CredentialStore;
class KnownHostsChecks;
class LastMeasureStore;
class RDPTrustStore;
class SecretStorage;
class SSHKeyStore;
class SyncController;
class SyncKeyMaterial;
class SyncStorage;
class SyncTimers;
class TeamController;
class TeamRelayHub;
class TeamStorage;
namespace TeamCrypto {
struct RelayAddress;
}
class TunnelCredentials;
class TunnelManager;
struct TunnelOpenings;
class CommandHistory;
class EditorQuestions;
class SFTPBrowserModel;
class ImportFlows;
class MacroPlayer;
class MacroStore;
class SessionStore;

enum class SidebarMode { sessions, macros, sftp };
// toString, fromString and allCases (model/EnumText.h) read this table.
const QList<EnumRow<SidebarMode>>& enumRows(SidebarMode);

struct AlertItem {
    QUuid id = QUuid::createUuid();
    QString title;
    QString message;
    AlertKind kind = AlertKind::sessionOpenFailed; // which alert: its icon comes from the kind
};

// Asks the main window to show the session editor.
struct EditorRequest {
    QUuid id = QUuid::createUuid();
    Session session;
    bool isNew = false;
    // A session of a shared folder: saved there (at `teamPath` below its root, "" for the root)
    // rather than in the personal list.
    std::optional<TeamSelection> team;
    QString teamPath;
};

// Where the state keeps its files and what it reads of the system; tests give their own.
struct AppStateSetup {
    QString dataDirectory;   // empty: the application data folder
    QString settingsFile;    // empty: the account's settings file
    // The launch context of terminal tabs; none: this system's, with the ssh configuration's agent
    // read once in the background.
    std::function<LaunchContext()> launchContext;
    Clock* clock = nullptr;  // nullptr: the shared clock
    // Where credential passwords are kept; none: the vault's "Kolvenmark Identifiants".
    std::shared_ptr<SecretStorage> credentialSecrets;
    // Sync: the key and hash key (none: the vault's "Kolvenmark Synchro"), the known_hosts file
    // whose host keys travel (empty: ~/.ssh/known_hosts), the box of a key (none: the relay) and
    // its timers (none: real ones).
    std::shared_ptr<SecretStorage> syncSecrets;
    QString knownHostsFile;
    std::function<std::shared_ptr<SyncStorage>(const SyncKeyMaterial&)> syncRelayStorage;
    SyncTimers* syncTimers = nullptr;
    // Team sharing: its vault items (none: the vault's "Kolvenmark Équipe"), the box of a relay
    // address (none: the relay of the service address) and its timers (none: real ones).
    std::shared_ptr<SecretStorage> teamSecrets;
    std::function<std::shared_ptr<TeamStorage>(const TeamCrypto::RelayAddress&)> teamRelay;
    SyncTimers* teamTimers = nullptr;
};

class AppState : public QObject {
    Q_OBJECT
public:
    explicit AppState(const AppStateSetup& setup = {}, QObject* parent = nullptr);
    ~AppState() override;

    // --- Stores, in the order they are made --------------------------------------------------
    SessionStore& store() const { return *store_; }
    AppSettings& settings() const { return *settings_; }
    MacroStore& macros() const { return *macros_; }
    LastMeasureStore& lastMeasures() const { return *lastMeasures_; }
    CommandHistory& commandHistory() const { return *commandHistory_; }
    CredentialStore& credentials() const { return *credentials_; }
    // The SSH keys of ~/.ssh and of the agent: the one list of the key manager and of the session
    // editor's "Mes clés". Empty until a view asks for a scan.
    SSHKeyStore& sshKeys() const { return *sshKeys_; }
    // The saved tunnels, built at first use: their ssh gets the chosen agent and the base
    // environment of the moment.
    TunnelManager& tunnels();
    TunnelCredentials& tunnelCredentials();
    // Device sync, built at first use over the stores, the certificate trust files and known_hosts.
    SyncController& sync();
    // Team sharing, built at first use over the data folder, the relay and the shared clock; the
    // launch task starts it after sync.
    TeamController& team();
    // The clock of the state and of team sharing.
    Clock& clock() const { return clock_; }
    MacroPlayer& macroPlayer() const { return *macroPlayer_; }
    const TabRestoreStore& tabRestore() const { return tabRestore_; }

    // --- Services of the areas around the state ------------------------------------------------
    // Logins come from the credential store and host keys are checked with the known_hosts
    // tools unless others are set; monitoring and prompts exist once their area provides them.
    void setLoginSource(LoginSource* source) { logins_ = source; }
    LoginSource* loginSource() const { return logins_; }
    void setMonitoring(MonitoringServices* monitoring) { monitoring_ = monitoring; }
    void setHostKeyChecks(HostKeyChecks* checks) { hostKeyChecks_ = checks; }
    void setPrompts(AppPrompts* prompts) { prompts_ = prompts; }
    AppPrompts* prompts() const { return prompts_; }
    SessionRoutes& routes() { return routes_; }
    // The import and export flows; exist once prompts are set.
    ImportFlows* importFlows();

    // --- Open tabs and selection ---------------------------------------------------------------
    const QList<OpenTab*>& tabs() const { return tabs_; }
    OpenTab* tab(const QUuid& id) const;
    std::optional<QUuid> selectedTabID() const { return selectedTabID_; }
    // Stores the selection (also none: the home page) and leaves a shared-folder page.
    void setSelectedTabID(const std::optional<QUuid>& id);
    OpenTab* selectedTab() const;
    int tabCounter() const { return tabCounter_; }

    // The shared folder whose page is shown in place of a tab; none: a tab or the home page.
    const std::optional<TeamSelection>& teamSelection() const { return teamSelection_; }
    bool showsTeamSelection() const { return teamSelection_.has_value(); }
    void setTeamSelection(const std::optional<TeamSelection>& selection);
    // Shows a shared folder's page: no tab stays in front of it, and a page already showing that
    // folder is built afresh (observers see none, then the folder).
    void openTeamFolder(const TeamSelection& selection);

    // --- Published flags -----------------------------------------------------------------------
    const std::optional<AlertItem>& alert() const { return alert_; }
    void showAlert(AlertKind kind, const QString& title, const QString& message);
    void clearAlert();
    const std::optional<EditorRequest>& editor() const { return editor_; }
    void setEditor(const std::optional<EditorRequest>& request);
    const std::optional<HostKeyChangeRequest>& hostKeyChange() const { return hostKeyChange_; }
    void clearHostKeyChange();
    bool sidebarVisible() const { return sidebarVisible_; }
    void setSidebarVisible(bool visible);
    SidebarMode sidebarMode() const { return sidebarMode_; }
    void setSidebarMode(SidebarMode mode);
    bool showPalette() const { return showPalette_; }
    void setShowPalette(bool shown);
    QString paletteInitialText() const { return paletteInitialText_; }
    // The text the next showing of the palette starts with; set before showPalette.
    void setPaletteInitialText(const QString& text) { paletteInitialText_ = text; }
    bool multiExec() const { return multiExec_; }
    void setMultiExec(bool on);

    // The windows and sheets of the main window that block a new sheet.
    enum class Sheet { tunnels, keys, credentials, scanner, wakeOnLAN, capture, welcome };
    bool isShown(Sheet sheet) const;
    void setShown(Sheet sheet, bool shown);
    bool isAnySheetOpen() const;

    // A team invitation received by link, waiting for the window to be free; a newer one replaces it.
    const std::optional<QString>& pendingJoinCode() const { return pendingJoinCode_; }
    void setPendingJoinCode(const std::optional<QString>& code);
    // Hands a pending code on once the window is ready and no sheet blocks it.
    void presentPendingJoin(bool windowReady);
    // Shows the join sheet with the code (the team views provide it).
    std::function<void(const QString& code)> presentJoin;
    // A file or link handed to the application: a session archive is imported after a question,
    // a join link becomes the pending join code; anything else is ignored.
    void openExternalItem(const QString& item);
    // The invitation code of "kolvenmark://rejoindre/<code>" as "XXXX-XXXX"; none for any other
    // address or a code that cannot be an invitation code.
    static std::optional<QString> joinCode(const QUrl& url);

    const std::optional<Mosaic>& mosaic() const { return mosaic_; }
    void setMosaicValue(const std::optional<Mosaic>& mosaic);

    const std::optional<MacroRecorder>& recorder() const { return recorder_; }
    std::optional<QUuid> recordingTabID() const { return recordingTabID_; }
    bool tabsStateReady() const { return tabsStateReady_; }

    // --- Opening ---------------------------------------------------------------------------------
    // Reads, off the GUI thread, what ssh's configuration names as agent and which algorithms the
    // local ssh speaks (five runs of ssh), so that opening a tab never waits for them. Called once
    // the window is on the screen: run beside the window's start, they slowed it. Without the
    // call, each is read at its first use. Once.
    void readLaunchContextAhead();
    // False when the session was refused (its check or its launch failed; the user was told).
    bool open(const Session& session, bool persist, const std::optional<TeamLogin>& teamLogin = std::nullopt);
    void openOrSelect(const Session& session);
    // A local tab that runs one zsh command line through a login zsh. `once`: one successful run
    // does the command's work (a key tool's: installing or adding a key), so the tab then ends
    // without a warning and never runs it again.
    void runInTerminal(const QString& title, const QString& command, bool once = false);
    void openLocalTerminal();
    void quickConnect(const QString& text);
    static std::optional<Session> quickConnectSession(const QString& text, const QString& defaultUsername,
                                                      bool agentForwarding);
    // File browser tabs; the browser connects at once.
    void openFTP(const Session& session, const std::optional<QString>& password);
    void openS3(const Session& session, const std::optional<QString>& secret);
    // A web tab; its page comes from `makeWebPage` (the web area provides it).
    void openBrowser(const Session& session);
    // An embedded remote desktop tab, through an ad-hoc tunnel when the session has an SSH gateway.
    void openEmbeddedRDP(const Session& session, const std::optional<QString>& password);
    // What each remote desktop controller is given (the prompts come from the window; tests put a
    // scripted layer); an unset layer is FreeRDP and an unset clipboard the system's.
    RDPController::Environment rdpEnvironment;
    std::function<std::unique_ptr<TabWebPage>()> makeWebPage;
    // The login dialogs of FTP and S3 tabs; none: a missing secret counts as cancelled and an
    // unknown certificate is refused.
    void setLoginDialogs(LoginDialogs* dialogs) { loginDialogs_ = dialogs; }
    // How the side browser of a terminal tab reaches its server; none: over the tab's shared ssh
    // connection (tests give their own).
    std::function<RemoteConnectors::SideConnection(const Session&, const QString& socket, const Environment&)>
        sideConnection;
    // The common tab factory: the next number, appended and selected.
    OpenTab* addExternalTab(const Session& session, const QString& title);
    OpenTab* addRemoteDesktopTab(const std::optional<Session>& session, TabRemoteDesktop* rdp, const QString& title);
    OpenTab* addEditorTab(TabDocument* document, const QString& title);
    OpenTab* addTerminalTab(const LaunchSpec& spec, const std::optional<Session>& session, const QString& title,
                            const TerminalAppearance& appearance, bool banner,
                            const std::optional<QString>& controlSocket, const std::optional<QString>& autofillPassword);
    TerminalAppearance appearance(const Session& session) const;
    TerminalAppearance globalAppearance() const;
    void newSession(SessionType type, const QString& folder);
    // The session editor on a new session that is saved into the shared folder, at `path` below
    // its root ("" for the root).
    void newSession(SessionType type, const TeamSelection& in, const QString& path);
    QList<Session> sessions(const QString& inFolder) const;
    void toggleCommandPalette();
    // A control socket path: the private socket folder, "/", ten lower-case hexadecimal characters.
    static QString makeControlSocketPath();

    // --- Tabs behind an SSH gateway ------------------------------------------------------------
    // A VNC session behind its SSH gateway: its tab, then the tunnel, then the desktop's VNC
    // viewer on the tunnel's local end; the tab's status line tells each step.
    void openThroughTunnel(const Session& session);
    // Opens an ad-hoc tunnel through `gateway` (the session's "[user@]host[:port]") to `target` on
    // the thread pool; `done` runs on the GUI thread with the tunnel, or none and the error's text.
    // Not at all once quitting has begun: a tunnel still opening then is ended.
    void openTunnel(const QString& gateway, const SSHTunnel::Endpoint& target,
                    std::function<void(std::shared_ptr<SSHTunnel> tunnel, const QString& error)> done);
    // How ad-hoc tunnels run ssh and wait for it.
    SSHTunnelOptions tunnelOptions;

    // --- Terminal tab wiring -----------------------------------------------------------------------
    void broadcast(std::string_view bytes, TerminalInputKind kind, TerminalController* from);
    void pauseMonitoring(OpenTab* tab);
    void resumeMonitoring(OpenTab* tab);
    void startMonitoring(OpenTab* tab, bool automatically);
    // Switched off by hand: the last measure is kept, the monitor stops and leaves the tab.
    void stopMonitoring(OpenTab* tab);
    bool hasMonitoring() const { return monitoring_ != nullptr; }
    // The monitor's statistics are kept at most once per this many milliseconds.
    int lastMeasureIntervalMs = 60'000;
    // The keys after which the shell follower looks for the folder again: Ctrl-C, Ctrl-D, line
    // feed, carriage return, Ctrl-Z.
    static bool wakesShellFollower(std::string_view bytes);
    // A terminal as a macro plays into it: straight to its process, neither recorded nor repeated.
    static MacroTarget macroTarget(TerminalController* controller);
    // Completion candidates from a browser listing the terminal's folder; empty when the browser
    // shows another folder.
    static QList<PathCandidate> pathCandidates(const QString& shellDirectory, const QString& browserPath,
                                               const QList<SFTPEntry>& entries);
    // A file URI reported by a shell ("file://host/path", percent-escaped) as a path; none when it
    // is not one.
    static std::optional<QString> path(const QString& directoryURI);

    // --- Closing and arranging -----------------------------------------------------------------
    void close(const QUuid& id, bool force);
    void moveTab(const QUuid& id, qsizetype index);
    void selectTab(int offset);
    void findInSelectedTerminal();
    void zoomSelectedTerminal(double step);
    void resetZoomSelectedTerminal();
    void detach(OpenTab* tab);
    void reattach(OpenTab* tab);
    // Brings the main window forward; set by the main window.
    std::function<void()> showMainWindow;
    // The size a terminal is shown at in the main window's tab area (empty while it is not
    // placed yet); set by the main window. A new terminal starts at it, shown or not.
    std::function<QSize()> terminalArea;
    // Closes the window of a detached tab that is being closed, without putting the tab back; set
    // by the detached windows. None: the tab's recorded window is closed.
    std::function<void(const QUuid& tabID)> closeDetachedWindow;

    // --- Mosaic ----------------------------------------------------------------------------------
    void openInMosaic(const QList<Session>& sessions);
    void setMosaic(MosaicLayout layout);
    void toggleSplit();
    void addToMosaic(const QUuid& id);
    void installClickMonitor();

    // --- Output logging ------------------------------------------------------------------------
    // Starts or stops logging the selected terminal's output to a new file of logFolder().
    void toggleLogging();

    // --- Macro recording -------------------------------------------------------------------------
    void startMacroRecording();
    void stopMacroRecording();

    // --- First run ---------------------------------------------------------------------------------
    // Once per run: records "onboardingDone" and asks for the welcome sheet (Sheet::welcome) when
    // it was not recorded before and no session is saved.
    void presentWelcomeIfNeeded();
    // What a first choice of the welcome asks for once the sheet has gone; a later choice replaces it.
    std::function<void()> afterWelcome;
    // Runs what afterWelcome holds (and clears it) 0.35 s later, on the GUI thread.
    void runAfterWelcome();

    // --- Tab restore -----------------------------------------------------------------------------
    SavedTabs currentSavedTabs() const;
    void restoreTabsIfNeeded();
    // Saves or removes open-tabs.json as the setting says, once the restore step has run.
    void persistTabs();

    // --- At quit ---------------------------------------------------------------------------------
    // History and tabs saved, macro stopped, terminals ended.
    void prepareForQuit();

    // The folder of terminal output logs: Documents/Kolvenmark/Logs, created with mode 0700.
    // Throws FileError when it cannot be made.
    static QString logFolder();
    // The editor documents with unsaved changes, in tab order (asked before the application quits).
    QList<TabDocument*> unsavedDocuments() const;

    // --- Editor tabs (AppStateEditor.cpp) ----------------------------------------------------------
    // Asks for local files, then opens each in an editor tab.
    void openLocalFilesInEditor();
    // Selects the editor tab of that local file, or opens one.
    void openLocalFileInEditor(const QString& path);
    // The recovery copies an earlier run left (unsaved text at an end nobody answered), offered one
    // by one: taken back into an editor tab of their file (a remote file's text into a local file
    // of Documents/Kolvenmark/Récupérés, until its server is reached again), or removed.
    void offerRecoveredDocuments();
    // Opens a browser's file as the file-open policy or the given choice says: an editor tab that
    // reads and writes through the browser, the system's program or a chosen application.
    void openRemoteFile(const SFTPEntry& entry, const QString& remotePath, SFTPBrowserModel* model,
                        const QString& host, const std::optional<FileOpenChoice>& choice);
    // The one-time question of the file-open policy (the views provide it); none: nothing opens.
    std::function<std::optional<FileOpenChoice>(const QString& fileName)> askFileOpen;
    // The warning before a remote file that may run commands goes to the system's program (the
    // views provide it); none: such a file is not handed over.
    std::function<bool(const QString& fileName)> confirmSystemOpen;
    // The questions of editor documents, through the prompts.
    EditorQuestions* editorQuestions();

Q_SIGNALS:
    // A command handed to runInTerminal ended: it may have changed what the SSH agent holds.
    void terminalCommandEnded();
    void tabsChanged();
    void selectionChanged();
    void alertChanged();
    void editorChanged();
    void hostKeyChangeChanged();
    void sidebarChanged();
    void paletteChanged();
    void multiExecChanged();
    void sheetsChanged();
    void mosaicChanged();
    void recordingChanged();
    void pendingJoinCodeChanged();
    // The find bar of that terminal tab is wanted.
    void findRequested(const QUuid& tabID);

private:
    OpenTab* insertTab(OpenTab* tab);
    bool openTerminal(Session copy, const std::optional<QString>& password);
    void wireTerminal(OpenTab* tab, TerminalController* controller, const std::optional<Session>& session,
                      const std::optional<QString>& controlSocket, const std::optional<QString>& autofillPassword);
    void onTerminalInput(OpenTab* tab, TerminalController* controller, std::string_view bytes, TerminalInputKind kind);
    void configureAutocomplete(TerminalController* controller, const std::optional<Session>& session, OpenTab* tab);
    void configureLegacyAlgorithms(TerminalController* controller, const Session& session,
                                   const std::optional<QString>& controlSocket);
    void scheduleStartupMacro(const std::optional<Session>& session, TerminalController* controller, OpenTab* tab);
    void presentHostKeyChange(const Session& session, TerminalController* controller);
    void keepLastMeasure(OpenTab* tab);
    void noteXQuartzMissing(const Session& session);
    // Stops the tunnels being opened and ends those already up but not given to a tab yet.
    void endTunnelOpenings();
    void showOpenFailure(const Session& session, const QString& message);
    void renameOpenTabs();
    void startTabPersistence();
    LaunchContext launchContext() const;
    void finishClose(const QUuid& id);
    bool confirmClose(OpenTab* tab);
    // File browsers (AppStateBrowsers.cpp).
    void installBrowserRoutes();
    void installRemoteDesktopRoute();
    void openBrowserTab(const Session& session, const QString& protocol,
                        std::function<std::shared_ptr<RemoteFileClient>(std::stop_token)> connector);
    std::function<LoginDialogs*()> loginDialogsSource();
    void attachSFTP(OpenTab* tab, TerminalController* controller, const Session& session, const QString& socket);

    Clock& clock_;
    std::function<LaunchContext()> launchContext_;
    std::function<void()> launchContextReadAhead_;
    std::unique_ptr<SessionStore> store_;
    std::unique_ptr<AppSettings> settings_;
    std::unique_ptr<MacroStore> macros_;
    std::unique_ptr<LastMeasureStore> lastMeasures_;
    std::unique_ptr<CommandHistory> commandHistory_;
    std::unique_ptr<CredentialStore> credentials_;
    std::unique_ptr<SSHKeyStore> sshKeys_;
    std::unique_ptr<LoginSource> ownLogins_;
    std::unique_ptr<KnownHostsChecks> ownHostKeyChecks_;
    QString dataDirectory_;
    std::unique_ptr<TunnelCredentials> tunnelCredentials_;
    std::unique_ptr<TunnelManager> tunnels_;
    std::unique_ptr<MacroPlayer> macroPlayer_;
    TabRestoreStore tabRestore_;
    // Built last, so it goes first: its passes use the stores above.
    std::shared_ptr<SecretStorage> syncSecrets_;
    QString knownHostsFile_;
    std::function<std::shared_ptr<SyncStorage>(const SyncKeyMaterial&)> syncRelayStorage_;
    SyncTimers* syncTimers_ = nullptr;
    std::unique_ptr<RDPTrustStore> syncRdpTrust_;
    std::unique_ptr<RDPTrustStore> syncS3Trust_;
    std::unique_ptr<SyncController> sync_;
    std::shared_ptr<SecretStorage> teamSecrets_;
    std::function<std::shared_ptr<TeamStorage>(const TeamCrypto::RelayAddress&)> teamRelay_;
    SyncTimers* teamTimers_ = nullptr;
    std::unique_ptr<TeamRelayHub> teamHub_;
    std::unique_ptr<TeamController> team_;

    LoginSource* logins_ = nullptr;
    MonitoringServices* monitoring_ = nullptr;
    HostKeyChecks* hostKeyChecks_ = nullptr;
    AppPrompts* prompts_ = nullptr;
    LoginDialogs* loginDialogs_ = nullptr;
    SessionRoutes routes_;
    std::unique_ptr<ImportFlows> importFlows_;
    std::shared_ptr<EditorQuestions> editorQuestions_;

    QList<OpenTab*> tabs_;
    std::optional<QUuid> selectedTabID_;
    std::optional<TeamSelection> teamSelection_;
    std::optional<AlertItem> alert_;
    std::optional<EditorRequest> editor_;
    std::optional<HostKeyChangeRequest> hostKeyChange_;
    bool sidebarVisible_ = true;
    SidebarMode sidebarMode_ = SidebarMode::sessions;
    bool showPalette_ = false;
    QString paletteInitialText_;
    bool multiExec_ = false;
    unsigned sheets_ = 0; // one bit per Sheet
    std::optional<Mosaic> mosaic_;
    std::optional<QString> pendingJoinCode_;
    std::optional<MacroRecorder> recorder_;
    std::optional<QUuid> recordingTabID_;
    QObject* clickMonitor_ = nullptr;
    int tabCounter_ = 1;
    bool tabsStateReady_ = false;
    QMetaObject::Connection restoreWaitsForStore_; // the restore waits for the backup's answer
    bool welcomeChecked_ = false;
    bool xQuartzMissingNoticeShown_ = false;
    std::shared_ptr<TunnelOpenings> tunnelOpenings_; // made at the first opening
    QTimer persistTimer_;
    bool quitting_ = false;
};

} // namespace kol
