/*
 * Keeps the state behind the main window: open tabs, selection, mosaic, alerts, sheets and the
 * stores they draw on. Setters change a field and emit a signal, and a change of tabs or selection
 * also starts a short timer that saves the tab list. The list owns its tabs; a close goes from
 * close() through confirmClose() to finishClose(), and since a question may run an event loop,
 * tabs are found again by id or watched by a QPointer. Nothing is saved until
 * restoreTabsIfNeeded() has finished, and prepareForQuit() saves before it ends the sessions.
 */
#include "app/AppState.h"
#include "team/TeamJoinLink.h"

#include "app/ImportFlows.h"
#include "app/StoreServices.h"
#include "app/TabReorder.h"
#include "credentials/CredentialStore.h"
#include "credentials/SSHKeyStore.h"
#include "credentials/SecretVault.h"
#include "launch/SSHLegacyAlgorithms.h"
#include "model/AppPaths.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "model/Text.h"
#include "monitoring/LastMeasureStore.h"
#include "platform/Clock.h"
#include "relay/RelayTeamStorage.h"
#include "sync/SyncController.h"
#include "team/TeamController.h"
#include "terminal/autocomplete/CommandHistory.h"
#include "terminal/macros/MacroPlayer.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QMouseEvent>
#include <QStandardPaths>
#include <QtConcurrent>
#include <mutex>
#include <sys/stat.h>

namespace kol {

// --- Sidebar mode ---------------------------------------------------------------------------------

const QList<EnumRow<SidebarMode>>& enumRows(SidebarMode)
{
    // Built at the first call and kept, so the reference stays good. The unnamed parameter just
    // picks this overload by its type.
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

// Left clicks anywhere in the application reach the terminal view under them first, so a click
// into a pane of the mosaic selects that pane's tab even when a layer over the terminal takes it.
class ClickMonitor : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Climbs from the object clicked to the nearest terminal view above it, so a click on
            // a child of the view counts as one on the view.
            for (QObject* at = watched; at; at = at->parent()) {
                if (auto* view = qobject_cast<KolvenmarkTerminalView*>(at)) {
                    if (view->onFocus)
                        view->onFocus();
                    break;
                }
                // The climb ends at the window: a dialog whose parent is a terminal does not
                // select that terminal's tab.
                if (at->isWindowType())
                    break;
            }
        }
        // The filter just watches; false lets the click go on to its target.
        return false;
    }
};

// The agent named by ssh's configuration, once read. `known` is apart from `value` because "no
// agent" is an answer worth keeping too.
struct AgentCache {
    std::mutex lock;
    bool known = false;
    std::optional<QString> value;
};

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
      sshKeys_(std::make_unique<SSHKeyStore>()),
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
    // logins_ and hostKeyChecks_ are plain pointers, here to parts this object owns; the rest of
    // the code goes through the pointers.
    ownLogins_ = std::make_unique<CredentialLogins>(*credentials_);
    logins_ = ownLogins_.get();
    ownHostKeyChecks_ = std::make_unique<KnownHostsChecks>();
    hostKeyChecks_ = ownHostKeyChecks_.get();

    if (!launchContext_) {
        // What ssh's configuration names as agent and what the local ssh can speak are read once,
        // off the GUI thread, so that opening a tab never waits for a program.
        auto agent = std::make_shared<AgentCache>();
        auto base = std::make_shared<LaunchContext>(LaunchContext::system());
        // Answers from the cache once it is filled, and otherwise reads the configuration itself,
        // so a tab opened before the read-ahead is done still gets its agent.
        base->agentFromSSHConfig = [agent] {
            {
                std::lock_guard<std::mutex> guard(agent->lock);
                if (agent->known)
                    return agent->value;
            }
            // Read without the lock, which the inner block has released, so a slow program holds
            // up nobody else. Two threads may both read; the later answer is kept.
            const std::optional<QString> read = SessionLauncher::agentFromSSHConfig();
            std::lock_guard<std::mutex> guard(agent->lock);
            agent->known = true;
            agent->value = read;
            return read;
        };
        // Kept here, not started: readLaunchContextAhead() runs it. The work shares the cache and
        // not this object, so it may outlive the state.
        launchContextReadAhead_ = [agent] {
            (void)QtConcurrent::run([agent] {
                const std::optional<QString> read = SessionLauncher::agentFromSSHConfig();
                {
                    std::lock_guard<std::mutex> guard(agent->lock);
                    agent->known = true;
                    agent->value = read;
                }
                const SSHLegacyAlgorithms::Supported supported = SSHLegacyAlgorithms::Supported::system();
                for (SSHLegacyKind kind : allSSHLegacyKinds)
                    supported.query(kind);
            });
        };
        // Each caller gets its own copy of the context, but the copies share one agent cache
        // through the closure.
        launchContext_ = [base] { return *base; };
    }

    // A single shot restarted at each change: a burst of changes ends in one save, half a second
    // after the last.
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
    // qDeleteAll frees the tabs but leaves their pointers in the list, so it is emptied here.
    tabs_.clear();
}

// Made at first use and kept until this object goes, so the reference may be held as long as the
// state lives.
TunnelCredentials& AppState::tunnelCredentials()
{
    if (!tunnelCredentials_)
        tunnelCredentials_ = std::make_unique<StoreTunnelCredentials>(*credentials_);
    return *tunnelCredentials_;
}

TunnelManager& AppState::tunnels()
{
    if (!tunnels_) {
        // The manager keeps these closures, so they hold a guarded pointer and give empty answers
        // once the state is gone.
        QPointer<AppState> self = this;
        tunnels_ = std::make_unique<TunnelManager>(dataDirectory_, [self] {
            // Settings and launch context are read at each call, so a changed setting applies to
            // the next tunnel without making the manager anew.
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

// Null until there are prompts to ask through, so callers must check. Once made, the flows are
// kept.
ImportFlows* AppState::importFlows()
{
    if (!importFlows_ && prompts_) {
        QPointer<AppState> self = this;
        CredentialLookup lookup = [self](const QUuid& id) -> std::optional<ArchiveCredential> {
            // logins_ is read at each lookup rather than captured, so the source in use at that
            // moment answers.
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

// Also drops the team selection, and signals even when the id is the same. The id is not checked
// against the list; selectedTab() gives null for one that is not there.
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

// Leaves the selected tab alone; openTeamFolder() is what clears that too.
void AppState::setTeamSelection(const std::optional<TeamSelection>& selection)
{
    if (teamSelection_ == selection)
        return;
    teamSelection_ = selection;
    Q_EMIT selectionChanged();
}

void AppState::openTeamFolder(const TeamSelection& selection)
{
    // The order matters: setSelectedTabID() resets the team selection, so the other way round
    // would wipe the folder just chosen.
    setSelectedTabID(std::nullopt);  // also leaves the page shown: observers see none first
    setTeamSelection(selection);
}

// --- Published flags ---------------------------------------------------------------------------------

void AppState::showAlert(AlertKind kind, const QString& title, const QString& message)
{
    // A fresh id each time, so the same text shown twice is still two alerts. An alert still up is
    // replaced.
    alert_ = AlertItem{QUuid::createUuid(), title, message, kind};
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
    // The editor counts as a sheet in isAnySheetOpen(), so those who wait for the sheets to go
    // must hear of it too.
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
    // Cleared before the palette is shown, so those who hear the signal find no text from an
    // earlier opening.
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
    // One bit for each sheet, at its enumerator's value: value 3 is the bit 8. The values must
    // stay below the number of bits in an unsigned.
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

// Does nothing while the window is not ready or a sheet is open, and the code stays pending. It
// has to be called again when either changes.
void AppState::presentPendingJoin(bool windowReady)
{
    if (!windowReady || !pendingJoinCode_ || isAnySheetOpen())
        return;
    const QString code = *pendingJoinCode_;
    // Taken out before it is presented, so that a call made while the join is showing does not
    // present the same code again.
    setPendingJoinCode(std::nullopt);
    if (presentJoin)
        presentJoin(code);
}

std::optional<QString> AppState::joinCode(const QUrl& url) { return TeamJoinLink::code(url); }

void AppState::openExternalItem(const QString& item)
{
    // A join link is looked for first, then an archive path; anything else is ignored. The code is
    // just stored here, and presentPendingJoin() shows it when it can.
    if (const std::optional<QString> code = joinCode(QUrl(item))) {
        setPendingJoinCode(code);
        return;
    }
    if (ImportFlows::isArchivePath(item)) {
        // There are no flows as long as there are no prompts; the archive is then not imported.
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
        // A session that is not in the store, such as a one-off command, keeps the title it has.
        if (!stored)
            continue;
        tab->setBaseTitle(stored->tabTitle());
    }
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
        // The question runs an event loop in which the tab may be closed and deleted. The guarded
        // pointer tells, and the raw one must not be used before it is checked.
        const QPointer<OpenTab> weakTab = tab;
        const int answer = prompts_->ask(question).button;
        if (!weakTab)
            return false;
        // Saving ends later, so the answer for now is no. When it succeeds, the callback closes
        // the tab with `force`, without a second question; when it fails, the tab stays. The id is
        // captured because the tab may be gone by then.
        if (answer == 0) {
            QPointer<AppState> self = this;
            const QUuid id = tab->id;
            tab->document()->save([self, id](bool saved) {
                if (saved && self)
                    self->close(id, true);
            });
            return false;
        }
        // Button 1 is "do not save". Anything else left here, cancelling included, keeps the tab.
        if (answer != 1)
            return false;
        // The user gave the text up, so its recovery copy goes as well.
        tab->document()->dropRecovery();
    }
    if (settings_->confirmOnCloseTab() && runs(tab)) {
        if (!prompts_)
            return false;
        Question question;
        question.message = tr("Fermer « ") + tab->baseTitle() + tr(" » ?");
        question.informative = tr("La session est toujours active et sera interrompue.");
        question.buttons = {tr("Fermer"), tr("Annuler")};
        const QPointer<OpenTab> weakTab = tab;
        // The order counts: the question is put first and the pointer looked at after it, since
        // the tab may go while the question is up.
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
    // Stopped before the question, so the macro types nothing more while it is up. It stays
    // stopped if the user then keeps the tab.
    if (tab->startupMacroPlayer)
        tab->startupMacroPlayer->stop();
    if (!force && !confirmClose(tab))
        return;
    // Handed on by id, not by pointer, as the questions may have outlasted the tab.
    finishClose(id);
}

void AppState::finishClose(const QUuid& id)
{
    // Looked up again: the questions ran an event loop in which the list may have changed.
    const qsizetype index = std::find_if(tabs_.begin(), tabs_.end(), [&id](OpenTab* t) { return t->id == id; })
                            - tabs_.begin();
    // For an unknown id find_if stops at the end, which makes the index equal to the size: the tab
    // is already closed.
    if (index >= tabs_.size())
        return;
    OpenTab* tab = tabs_[index];
    // Remembered now because closing a detached window can put its tab back and select it; the end
    // of this method compares with it.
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
        // The browser is closed first, then asked which edited copies it kept, so that the alert
        // lists what is left once it has ended.
        tab->sftp->close();
        const QStringList kept = tab->sftp->keptCopies();
        if (!kept.isEmpty())
            showAlert(AlertKind::changesNotSent, tr("Modifications non envoyées"),
                      tr("Des copies modifiées n'avaient pas encore été envoyées au serveur. Elles sont gardées ici :\n")
                          + kept.join(QLatin1Char('\n')));
    }
    if (tab->web)
        tab->web->stop();
    // Before the monitor is stopped, while its latest statistics can still be kept.
    keepLastMeasure(tab);
    if (tab->monitor())
        tab->monitor()->stop();

    tabs_.removeAt(index);
    // Deleted later: the close may come from one of the tab's own callbacks.
    tab->deleteLater();
    // At this point the selection may still name the closed tab, so selectedTab() can be null for
    // those who hear this signal. The lines below settle it.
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
    // No order means the move changes nothing or cannot be made, so no signal is sent.
    if (!order)
        return;
    QHash<QUuid, OpenTab*> byID;
    for (OpenTab* tab : std::as_const(tabs_))
        byID.insert(tab->id, tab);
    QList<OpenTab*> moved;
    // The list is rebuilt from the ids, so the new order must hold exactly the ids given: one left
    // out would lose its tab, an unknown one would put a null in the list.
    for (const QUuid& each : *order)
        moved.append(byID.value(each));
    tabs_ = moved;
    Q_EMIT tabsChanged();
}

void AppState::selectTab(int offset)
{
    // The cycle starts with "no tab", so stepping past the last tab leads there before the first.
    // Detached tabs are left out, as they have windows of their own.
    QList<std::optional<QUuid>> cycle{std::nullopt};
    for (OpenTab* tab : std::as_const(tabs_)) {
        if (!tab->isDetached())
            cycle.append(tab->id);
    }
    const qsizetype position = cycle.indexOf(selectedTabID_);
    // The selected tab is detached or gone, so there is no place to step from.
    if (position < 0)
        return;
    const qsizetype length = cycle.size();
    // The remainder of a negative number is negative in C++, hence the second addition: of 3
    // entries, from 0 with offset -1, (-1 + 3) % 3 gives 2, the last.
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
        // Held between 8 and 40: 39.5 with a step of 1 gives 40. This goes into the settings,
        // while the terminal's size below is changed on that tab alone.
        options.fontSize = std::min(std::max(options.fontSize + step, 8.0), 40.0);
        settings_->setEditor(options);
    } else if (tab->web) {
        // A page's zoom is a factor, not a size in points, so a step of 1 counts as 0.1, held
        // between 0.25 and 5.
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
        // Back to the size in the settings, whatever steps the tab has taken since.
        a.fontSize = settings_->fontSize();
        tab->terminal()->apply(a);
    }
}

void AppState::detach(OpenTab* tab)
{
    if (!tab || tab->isDetached())
        return;
    // Marked before the search below, which skips detached tabs and so cannot choose this one
    // again.
    tab->setDetached(true);
    if (mosaic_ && mosaic_->contains(tab->id))
        setMosaicValue(mosaic_->removing(tab->id));
    if (selectedTabID_ == tab->id) {
        // The first tab still in the main window, in list order; none when all are detached.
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
    // The list is checked because finishClose() may already have taken the tab out, and such a tab
    // must not be selected again.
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
        // Sessions that do not open in a terminal are skipped and do not use up a pane; beyond the
        // most panes a mosaic holds, the rest are not opened.
        if (opensInTerminal(s.type) && kept.size() < Mosaic::maxPanes)
            kept.append(s);
    }
    // The new tabs are told apart by what the list held before, so a session that opened no tab,
    // or one without a terminal, simply does not count.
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
    // With fewer than two terminals there is nothing to put side by side. The tabs opened stay,
    // and the mosaic is left as it was.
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
    // The selected tab is passed along with the candidates; without a mosaic to show, the alert
    // explains and the present arrangement stays.
    const std::optional<Mosaic> mosaic = Mosaic::choose(candidates, selectedTabID_, layout);
    if (!mosaic) {
        showAlert(AlertKind::mosaicNeedsTerminals, tr("Mosaïque"), tr("Ouvrez au moins deux terminaux pour les afficher ensemble."));
        return;
    }
    setMosaicValue(mosaic);
    installClickMonitor();
    // The selection has to be one of the panes. It is kept when it is, and otherwise moves to the
    // first.
    if (!selectedTabID_ || !mosaic->contains(*selectedTabID_))
        setSelectedTabID(mosaic->tabIDs.first());
}

void AppState::toggleSplit()
{
    if (mosaic_) {
        setMosaicValue(std::nullopt);
        // Multi-execution ends with the mosaic, so that typing does not go on reaching terminals
        // no longer in view.
        setMultiExec(false);
        return;
    }
    const auto terminals = std::count_if(tabs_.begin(), tabs_.end(),
                                         [](OpenTab* tab) { return tab->terminal() && !tab->isDetached(); });
    // Two terminals go side by side, three or more in a grid. With fewer than two, setMosaic() is
    // left to put up its alert.
    setMosaic(terminals < 3 ? MosaicLayout::columns : MosaicLayout::grid);
}

void AppState::addToMosaic(const QUuid& id)
{
    if (mosaic_) {
        if (mosaic_->contains(id)) {
            setSelectedTabID(id);
            return;
        }
        // Changed as a copy: setMosaicValue() compares with the present one and signals when they
        // differ.
        Mosaic grown = *mosaic_;
        // A full mosaic gives up its last pane to the newcomer; the tab that was there stays open.
        if (grown.tabIDs.size() >= Mosaic::maxPanes)
            grown.tabIDs.removeLast();
        grown.tabIDs.append(id);
        // Columns or rows do for two panes; a third turns them into a grid.
        if (grown.layout != MosaicLayout::grid && grown.tabIDs.size() >= 3)
            grown.layout = MosaicLayout::grid;
        setMosaicValue(grown);
        setSelectedTabID(id);
        return;
    }
    QList<QUuid> panes;
    // Without a mosaic yet, the selected tab becomes the first pane and the new one the second. If
    // they are the same, or nothing is selected, there is one pane and nothing happens.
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
    // Installed with the first mosaic and kept from then on; a second filter would handle each
    // click twice. Without an application object there is nothing to watch.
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
    // The terminal takes the focus, so what is typed next goes to it.
    tab->terminal()->view()->setFocus();
    Q_EMIT recordingChanged();
}

void AppState::stopMacroRecording()
{
    // Copied and cleared before the name is asked, so the recording is already over while the
    // question is up.
    const std::optional<MacroRecorder> recorder = recorder_;
    recorder_.reset();
    recordingTabID_.reset();
    Q_EMIT recordingChanged();
    // A recording without a step ends here without a question.
    if (!recorder || recorder->steps.isEmpty() || !prompts_)
        return;
    const std::optional<QString> name =
        prompts_->text(tr("Enregistrer la macro"),
                       tr("Nom de la macro (%1) :").arg(stepCountText(recorder->steps.size())),
                       tr("Macro %1").arg(macros_->macros().size() + 1));
    // Cancelling the question drops the recorded steps.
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
            // Of the external tabs, these three session types are the ones kept for the next
            // start.
            if (tab->session
                && (tab->session->type == SessionType::ftp || tab->session->type == SessionType::s3
                    || tab->session->type == SessionType::browser))
                entry = SavedTab{tab->session, tab->openedFromStore};
            break;
        case OpenTab::Kind::terminal:
        case OpenTab::Kind::rdp:
            // A tab without a session is saved as an empty entry, which restoreTabsIfNeeded()
            // turns back into a local terminal.
            if (!tab->session)
                entry = SavedTab{};
            else if (tab->session->type == SessionType::shell && !store_->session(tab->session->id))
                break; // a one-off command
            else
                entry = SavedTab{tab->session, tab->openedFromStore};
            break;
        }
        // A saved session deleted while its tab was open is not brought back.
        if (entry && entry->session && entry->stored.value_or(false) && !store_->session(entry->session->id)
            && store_->complete())
            entry.reset();
        if (!entry)
            continue;
        // An index among the saved entries, not among the tabs: with an editor first and an SSH
        // tab second, the SSH tab is 0. It stays unset when the selected tab is not saved.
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
    // The settings signal for any change, so the last value is kept to act just when this one
    // flips. It is shared so that the closure can update it.
    auto lastSetting = std::make_shared<bool>(settings_->restoreTabs());
    connect(settings_.get(), &AppSettings::changed, this, [this, lastSetting] {
        if (settings_->restoreTabs() == *lastSetting)
            return;
        *lastSetting = settings_->restoreTabs();
        // At once, without the timer: turning the setting off clears the saved tabs, turning it on
        // saves those open now.
        persistTabs();
    });
}

void AppState::persistTabs()
{
    // Until the restore is done the list is empty or half filled, and saving it would overwrite
    // the tabs still to be restored.
    if (!tabsStateReady_)
        return;
    if (settings_->restoreTabs())
        tabRestore_.save(currentSavedTabs());
    else
        tabRestore_.clear();
}

void AppState::restoreTabsIfNeeded()
{
    // While the backup of the sessions is offered, the store holds none of them: restoring now
    // would leave out every stored session's tab, and the next save would forget them. The
    // restore waits for the user's answer.
    if (store_->restorableBackup()) {
        // The stored connection doubles as a flag, so calling again while waiting does not connect
        // twice.
        if (!restoreWaitsForStore_) {
            restoreWaitsForStore_ = connect(store_.get(), &SessionStore::changed, this, [this] {
                if (store_->restorableBackup())
                    return;
                // The member is emptied as the connection is cut, so a later wait can connect
                // anew.
                disconnect(std::exchange(restoreWaitsForStore_, {}));
                // Queued, so that the tabs open after the store has finished announcing its
                // change.
                QMetaObject::invokeMethod(this, &AppState::restoreTabsIfNeeded, Qt::QueuedConnection);
            });
        }
        // tabsStateReady_ stays false, so the saved tabs are not overwritten during the wait.
        return;
    }
    // A tab opened before this point, from whatever source, means that nothing is restored.
    if (settings_->restoreTabs() && tabs_.isEmpty()) {
        if (const std::optional<SavedTabs> saved = tabRestore_.load()) {
            for (const SavedTab& entry : saved->tabs) {
                if (!entry.session) {
                    openLocalTerminal();
                    continue;
                }
                const std::optional<Session> stored = store_->session(entry.session->id);
                // A list that could not be read proves no deletion: the tab comes back as saved.
                if (entry.stored.value_or(false) && !stored && store_->complete())
                    continue;
                // The store's present version wins over the copy saved with the tab, so changes
                // made to the session since then apply.
                open(stored ? *stored : *entry.session, false);
            }
            // Checked against the tabs that did open, as some entries may have been skipped: index
            // 4 with 3 tabs selects none.
            if (saved->selected && *saved->selected >= 0 && *saved->selected < tabs_.size())
                setSelectedTabID(tabs_[*saved->selected]->id);
            else
                setSelectedTabID(std::nullopt);
            setTeamSelection(std::nullopt);
        }
    }
    // Set last, so the signals sent while tabs open do not save a partial list, and set even when
    // there was nothing to restore.
    tabsStateReady_ = true;
}

// --- Quit -------------------------------------------------------------------------------------------------

void AppState::readLaunchContextAhead()
{
    // Taken out as it is run, so the reading starts at most once. It is empty when the launch
    // context was handed in at creation.
    if (const std::function<void()> readAhead = std::exchange(launchContextReadAhead_, nullptr))
        readAhead();
}

void AppState::prepareForQuit()
{
    // May be called more than once, for instance by a quit and then a signal; the first call does
    // the work.
    if (quitting_)
        return;
    quitting_ = true;
    // Before the tunnels stop: their stopping is announced as a change too.
    if (sync_)
        sync_->sendBeforeQuit();
    commandHistory_->saveNow();
    // The pending save is replaced by one made now, while the tabs are all still in the list.
    persistTimer_.stop();
    persistTabs();
    // Nobody may be there to answer for unsaved text (a logout, a signal): it is kept as a copy
    // that the next start offers.
    for (OpenTab* tab : std::as_const(tabs_))
        if (tab->document())
            tab->document()->keepForRecovery();
    if (tunnels_)
        tunnels_->stopAll();
    macroPlayer_->stop();
    endTunnelOpenings();
    // The sessions end here but the tabs stay in the list; the destructor deletes them, and calls
    // terminate() on them once more.
    for (OpenTab* tab : std::as_const(tabs_)) {
        tab->tunnel.reset();
        if (tab->terminal())
            tab->terminal()->terminate();
    }
}

// Makes the folder at each call and throws FileError when its mode cannot be set, so callers must
// be ready for that.
QString AppState::logFolder()
{
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // With no documents folder reported by the system, the usual place under the home folder is
    // used.
    if (documents.isEmpty())
        documents = QDir::homePath() + QStringLiteral("/Documents");
    const QString folder = documents + QStringLiteral("/Kolvenmark/Logs");
    AppPaths::makeFolder(folder);
    // A folder made earlier by hand keeps the logs private too: they hold what servers printed.
    if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        throw FileError(errno, folder);
    return folder;
}

// The documents belong to their tabs: the pointers hold until a tab closes, so the list is to be
// asked for again after anything that runs an event loop.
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
