/*
 * Builds the main window around the shared AppState and keeps its dialogs in order. The
 * constructor installs hosts, prompts and view factories, and buildContent() lays out the ribbon,
 * sidebar, tabs and status bar, either at once or behind the splash once showEvent() has run.
 * Dialogs given to present() and sheets requested by the state meet in presentNext(), which opens
 * one through openPresented() and is queued again when it finishes. closeEvent() holds the window
 * open while documents are unsaved. The state must outlive the window, because the destructor
 * still writes to it.
 */
#include "ui/monitoring/TabMonitorBar.h"
#include "ui/brand/PaletteFollower.h"
#include "ui/main/MainWindow.h"
#include "ui/team/TeamSheets.h"
#include "ui/team/TeamShare.h"
#include "ui/team/TeamSidebarSections.h"
#include "ui/main/TeamFolderViewWiring.h"

#include "app/AppState.h"
#include "app/SettingsRouter.h"
#include "launch/AgentStatus.h"
#include "sync/SyncController.h"
#include "model/AppSettings.h"
#include "credentials/CredentialStore.h"
#include "credentials/OwnerPasswordCheck.h"
#include "model/SessionStore.h"
#include "platform/AppInfo.h"
#include "platform/Clipboard.h"
#include "platform/NativeMenuBar.h"
#include "terminal/macros/MacroStore.h"
#include "ui/credentials/CredentialEditor.h"
#include "ui/editor/EditorSettingsView.h"
#include "ui/settings/CreditsSettingsView.h"
#include "ui/editor/EditorTabView.h"
#include "ui/editor/FileOpenPrompt.h"
#include "credentials/SSHKeyStore.h"
#include "platform/Clipboard.h"
#include "ui/credentials/CredentialsView.h"
#include "ui/credentials/GenerateKeySheet.h"
#include "ui/credentials/KeyManagerView.h"
#include "ui/credentials/HostKeyChangeSheet.h"
#include "ui/credentials/OwnerCheckDialog.h"
#include "ui/files/SFTPBrowserView.h"
#include "ui/home/HomeView.h"
#include "ui/sessioneditor/EditorSources.h"
#include "ui/brand/AlertBox.h"
#include "ui/main/AppHosts.h"
#include "team/TeamController.h"
#include "ui/home/AppHomeHost.h"
#include "ui/ribbon/AppRibbonHost.h"
#include "ui/tabs/AppTabHost.h"
#include "ui/main/AppMenus.h"
#include "ui/main/AppPaletteHost.h"
#include "ui/palette/PaletteViews.h"
#include "ui/ribbon/RibbonBar.h"
#include "ui/sessioneditor/SessionBackupPrompt.h"
#include "ui/sessioneditor/SessionEditorDialog.h"
#include "ui/sessions/SessionsPanel.h"
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/tabs/MosaicView.h"
#include "ui/tabs/TabStrip.h"
#include "tunnels/TunnelManager.h"
#include "ui/tunnels/TunnelEditor.h"
#include "ui/tunnels/TunnelPasswordPrompt.h"
#include "ui/tools/NetworkScanView.h"
#include "ui/tools/PacketCaptureView.h"
#include "ui/tools/WakeOnLANView.h"
#include "ui/tunnels/TunnelsView.h"
#include "ui/sync/SyncSettingsView.h"
#include "ui/brand/Brand.h"
#include "ui/main/AppInfo.h"
#include "ui/main/AppSidebarBrowsers.h"
#include "ui/main/DialogPrompts.h"
#include "ui/rdp/RDPPromptDialogs.h"
#include "ui/rdp/RDPTabView.h"
#include "ui/rdp/RDPView.h"
#include "app/RemoteDesktop.h"
#include "ui/launch/LoginDialogs.h"
#include "ui/sessions/Prompt.h"
#include "ui/main/Sidebar.h"
#include "ui/main/StatusBar.h"
#include "ui/onboarding/SplashView.h"
#include "ui/onboarding/WelcomeView.h"
#include "platform/AfterFirstFrame.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace kol {


// The views are taken by value, so the factories filled in below change this window's copy and not
// the caller's. With Intro::none the content exists when the constructor returns; with the splash
// there is only an empty column, the menus and the connections until buildContent() runs.
MainWindow::MainWindow(AppState& state, MainViews views, AgentStatus* agent, QWidget* parent, Intro intro)
    : QMainWindow(parent), state_(state), views_(std::move(views)), intro_(intro)
{
    setObjectName(QStringLiteral("mainWindow"));
    // "Sombre" and "Clair" reach every part of every open window at once.
    Brand::followApplicationPalette();
    // The title bar has no separate subtitle line here: the version and stage follow the name.
    setWindowTitle(QStringLiteral("Kolvenmark — ") + AppInfo::version() + u' ' + AppInfo::stage());
    setMinimumSize(960, 600);
    resize(1280, 800);
    // A caller may pass no agent. The window then owns one, and agent_ points to the right object
    // in both cases.
    if (!agent) {
        ownAgent_ = std::make_unique<AgentStatus>();
        agent = ownAgent_.get();
    }
    agent_ = agent;

    // The brand accent is the highlight of every control of the window.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, Brand::accent(tinted));
    setPalette(tinted);

    // Created even when the state already has prompts, because closeEvent() asks its question
    // through prompts_ directly.
    prompts_ = std::make_unique<DialogPrompts>(this);
    if (!state_.prompts())
        state_.setPrompts(prompts_.get());
    loginDialogs_ = std::make_unique<WindowLoginDialogs>(this);
    // Unlike the prompts above, the login dialogs replace whatever the state had before.
    state_.setLoginDialogs(loginDialogs_.get());
    // Remote desktop connections ask for credentials and certificates over this window.
    if (!state_.rdpEnvironment.prompts) {
        // The window keeps its own shared pointer so that the destructor can tell whether the
        // environment still uses these prompts.
        rdpPrompts_ = std::make_shared<WindowRDPPrompts>(this);
        state_.rdpEnvironment.prompts = rdpPrompts_;
    }
    state_.showMainWindow = [this] {
        if (isMinimized())
            showNormal();
        show();
        raise();
        activateWindow();
    };

    tabHost_ = new AppTabHost(state_, this);
    // Runs each time a tab needs a view, with views_ as it stands then, so factories set further
    // down are found. A null tab gives no view.
    tabHost_->contentView = [this](OpenTab* tab, bool focusOnAttach, QWidget* parent) -> QWidget* {
        return tab ? makeTabView(state_, views_, *tab, focusOnAttach, parent) : nullptr;
    };
    sessionsHost_ = new AppSessionsHost(state_, [this](QDialog* dialog) { present(dialog); }, this);
    homeHost_ = new AppHomeHost(state_, &state_.lastMeasures(), this);
    homeHost_->teamSessions = [this] { return state_.team().sharedSessionIDs(); };
    ribbonHost_ = new AppRibbonHost(state_, this);
    // The settings window's editor page, until another is given.
    if (!views_.settingsPages.editor)
        views_.settingsPages.editor = [this](QWidget* parent) -> QWidget* {
            EditorSettingsView::Asks asks;
            asks.text = [parent](const QString& title, const QString& message, const QString& value) {
                // The window is looked up when the question is asked, so the prompt sits over
                // whichever window holds the page at that moment.
                return Prompt::text(parent->window(), title, message, value);
            };
            return new EditorSettingsView(state_.settings(), asks, parent);
        };
    if (!views_.settingsPages.credits)
        views_.settingsPages.credits = [](QWidget* parent) -> QWidget* {
            return new CreditsSettingsView(SettingsRouter::shared(), CreditsSettingsView::Services::system(), parent);
        };
    if (!views_.settingsPages.sync)
        views_.settingsPages.sync = [this](QWidget* parent) -> QWidget* {
            // credentialAccess_ is created a few lines below. It is dereferenced when the page is
            // made, so this factory must not be called before the constructor has got that far.
            return new SyncSettingsView(state_.sync(), *credentialAccess_, parent);
        };
    ribbonHost_->showSettings = [] { SettingsRouter::shared().show(); };
    connect(&SettingsRouter::shared(), &SettingsRouter::windowRequested, this, &MainWindow::showSettingsWindow);
    paletteHost_ = new AppPaletteHost(state_, ribbonHost_, this);
    paletteHost_->checkUpdates = views_.checkForUpdates;
    // Has to come before TeamFolderViewWiring::install(), which receives the object by reference
    // straight away.
    credentialAccess_ = std::make_unique<DialogCredentialAccess>(std::make_shared<PamPasswordCheck>());
    // The shared folder page, shown in the content area while a folder is selected.
    if (!views_.teamFolder)
        TeamFolderViewWiring::install(views_, *credentialAccess_);
    // The window's content builds the tunnels: their passwords are asked over this window.
    auto* tunnelPrompt = new TunnelPasswordPrompt(state_.tunnelCredentials(), state_.tunnels(), this,
                                                  [this](QDialog* dialog) { present(dialog); }, this);
    state_.tunnels().setLogins(tunnelPrompt->logins(TunnelPasswordPrompt::helperURL()));

    // The home and mosaic factories are replaced whatever the caller gave, while the factories
    // tested for emptiness around them are defaults that a caller can override.
    views_.home = [this](AppState&, QWidget* parent) {
        auto* home = new HomeView(homeHost_, parent);
        home->setPaletteLauncher(new PaletteLauncher(PaletteLauncher::Style::home, paletteHost_));
        return home;
    };
    if (!views_.remoteDesktop)
        views_.remoteDesktop = [this](OpenTab& tab, QWidget* parent) -> QWidget* {
            auto* desktop = qobject_cast<RemoteDesktop*>(tab.remoteDesktop());
            if (!desktop)
                return nullptr;
            auto* view = new RDPTabView(state_, desktop->controller(), nullptr, parent);
            view->detachTab = [this](const QUuid& id) { tabHost_->detach(id); };
            // Ctrl+Shift with a reserved key typed on the desktop stands for the application's Ctrl shortcut.
            RDPView* desktopView = RDPView::mainView(desktop->controller());
            // The desktop view comes from the controller, so building a tab view again can meet
            // the same one. The property marks it as connected; without it a shortcut would be
            // connected twice and trigger its menu command twice.
            if (!desktopView->property("kolMenusWired").toBool()) {
                desktopView->setProperty("kolMenusWired", true);
                connect(desktopView, &RDPView::shortcutRequested, this,
                        [this](const QKeySequence& sequence) { menus_->trigger(sequence); });
            }
            return view;
        };
    if (!views_.editor)
        views_.editor = [](OpenTab& tab, QWidget* parent) -> QWidget* {
            // A tab whose document is missing or of another type gets no view, since qobject_cast
            // then gives null.
            auto* document = qobject_cast<EditorDocument*>(tab.document());
            return document ? new EditorTabView(*document, parent) : nullptr;
        };
    if (!state_.askFileOpen)
        state_.askFileOpen = [this](const QString& fileName) { return FileOpenPrompt::ask(this, fileName); };
    if (!state_.confirmSystemOpen)
        state_.confirmSystemOpen = [this](const QString& fileName) {
            return FileOpenPrompt::confirmSystemOpen(this, fileName);
        };
    views_.mosaic = [this](AppState&, QWidget* parent) {
        auto* view = new MosaicView(tabHost_, parent);
        // The rows are set once by hand because the signal reports later changes alone. The view
        // is the receiver of the connection below, so the connection ends when the view is
        // destroyed.
        view->setRows(mosaicRows(state_.mosaic()));
        connect(&state_, &AppState::mosaicChanged, view, [this, view] { view->setRows(mosaicRows(state_.mosaic())); });
        return view;
    };

    // FTP and S3 tabs show their browser as their content (the sidebar shows the side browsers).
    if (!views_.monitorBar)
        views_.monitorBar = [](OpenTab& tab, QWidget* parent) -> QWidget* { return new TabMonitorBar(tab, parent); };
    if (!views_.fileBrowser)
        views_.fileBrowser = [this](OpenTab& tab, QWidget* parent) -> QWidget* {
            // A tab without a file session has no model, and then no browser view is made.
            SFTPBrowserModel* model = tab.sftp ? tab.sftp->model() : nullptr;
            return model ? new SFTPBrowserView(model, appPaneHooks(state_), parent) : nullptr;
        };

    // The content is laid in this column: at once, or after the first frame under the splash.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(central);
    backupPrompt_ = new SessionBackupPrompt(state_.store(), this);
    // The splash plays over everything; at its end the welcome is offered and a join link goes on.
    if (intro_ == Intro::splashAndWelcome)
        splash_ = new SplashView([this] {
            // The splash holds this callback, so it is deleted later rather than while its own
            // code may still be running. splash_ is set to null before welcomeAsked(), because
            // runAfterIntro() takes a remaining splash to mean that the intro is not over.
            splash_->deleteLater();
            splash_ = nullptr;
            welcomeAsked();
            state_.presentPendingJoin(true);
        }, centralWidget());

    AppMenus::Hooks hooks;
    hooks.openDetachedWindow = [this](const QUuid& id) { tabHost_->windows().open(id); };
    hooks.checkForUpdates = views_.checkForUpdates;
    hooks.layoutKeysLater = intro_ == Intro::splashAndWelcome;
    // The desktop's global menu, when the start asked about it ahead: Qt need not ask again here.
    NativeMenuBar::settle();
    // menuBar() creates the bar on its first call, so NativeMenuBar::settle() has to stay above
    // this line.
    menus_ = new AppMenus(state_, menuBar(), hooks, this);

    // The connections are queued, so presentNext() runs after the code that changed the state has
    // returned and sees the finished change. Several signals for one change do no harm: once a
    // dialog is up, further calls return at once.
    for (auto signal : {&AppState::alertChanged, &AppState::editorChanged, &AppState::hostKeyChangeChanged,
                        &AppState::sheetsChanged})
        connect(&state_, signal, this, &MainWindow::presentNext, Qt::QueuedConnection);
    // A team invitation received by link waits until no sheet is up.
    for (auto signal : {&AppState::pendingJoinCodeChanged, &AppState::sheetsChanged, &AppState::editorChanged,
                        &AppState::hostKeyChangeChanged})
        connect(&state_, signal, this, [this] { state_.presentPendingJoin(firstShown_ && !splash_); }, Qt::QueuedConnection);
    connect(&state_, &AppState::tabsChanged, this, &MainWindow::watchTerminalShortcuts);
    connect(&state_, &AppState::findRequested, this, &MainWindow::findInTerminal);
    connect(&state_, &AppState::paletteChanged, this, [this] {
        if (!state_.showPalette()) {
            if (palette_) {
                // Hidden at once so that it disappears now, but deleted later, as the change may
                // come from an event the palette is still handling.
                palette_->hide();
                palette_->deleteLater();
            }
            return;
        }
        // Over the whole content of the window, ribbon included.
        palette_ = new CommandPaletteView(paletteHost_, centralWidget());
        palette_->raise();
        palette_->show();
    });
    // The agent is probed again when the user picks another one.
    auto lastSocket = std::make_shared<std::optional<QString>>(state_.settings().agentSocketPath());
    // The handler does not learn which setting changed, so it compares the socket path with the
    // last one seen; otherwise unrelated settings would start a probe too. The last value sits
    // behind a shared pointer because the lambda cannot assign to a plain captured copy.
    connect(&state_.settings(), &AppSettings::changed, this, [this, lastSocket] {
        const std::optional<QString> socket = state_.settings().agentSocketPath();
        if (socket == *lastSocket)
            return;
        *lastSocket = socket;
        agent_->refresh(socket);
    });
    // With the splash, what it covers is built once its first frame is on the screen: the
    // window shows without waiting for the team's stores, the sidebar, the ribbon and the tabs.
    if (intro_ == Intro::none)
        buildContent();
}

// Fills the column the constructor left empty, so the hosts, menus_ and credentialAccess_ must be
// in place. It does its work once: the flag is raised before anything is built, and a later call
// returns immediately.
void MainWindow::buildContent()
{
    if (contentBuilt_)
        return;
    contentBuilt_ = true;
    menus_->bindLayoutKeys();
    // Sync exists from here on, so the settings page finds it. With the splash this comes after
    // the application's own first-frame work, which loads the network status that sync listens to.
    state_.sync();
    // Reading the team's stores asks the keyring.
    new TeamSheetHost(state_, [this](QDialog* dialog) { present(dialog); }, this);
    auto* central = centralWidget();
    // The cast is unchecked and relies on the constructor having given the central widget a
    // QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(central->layout());
    auto* ribbon = new RibbonBar(ribbonHost_, central);
    ribbon->setPaletteLauncher(new PaletteLauncher(PaletteLauncher::Style::ribbon, paletteHost_));
    column->addWidget(ribbon);
    column->addWidget(Brand::divider(central));

    split_ = new QSplitter(Qt::Horizontal, central);
    split_->setObjectName(QStringLiteral("mainSplit"));
    // Dragging the handle then stops at the minimum widths set below instead of folding a side
    // away to nothing.
    split_->setChildrenCollapsible(false);
    sidebar_ = new Sidebar(
        state_,
        [this](AppState& state, QWidget* parent) {
            auto* panel = new SessionsPanel(*sessionsHost_, state.store(), state.settings(), parent);
            sessionsHost_->setTeam(new TeamSidebarSections(
                state, *panel, TeamAsks::dialogs(this, credentialAccess_.get()), panel));
            return panel;
        },
        views_.filesPanel, split_);
    sidebar_->setMinimumWidth(sidebarMinimum);
    sidebar_->setMaximumWidth(sidebarMaximum);
    split_->addWidget(sidebar_);

    tabColumn_ = new QWidget(split_);
    tabColumn_->setObjectName(QStringLiteral("tabColumn"));
    tabColumn_->setMinimumWidth(tabColumnMinimum);
    auto* tabs = new QVBoxLayout(tabColumn_);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    tabs->addWidget(new TabStrip(tabHost_, tabColumn_));
    tabs->addWidget(new MultiExecBanner(state_, tabColumn_));
    auto* content = new TabContent(state_, views_, tabColumn_);
    tabs->addWidget(content, 1);
    // The guarded pointer lets the state ask after the tab content is gone; it then gets a default
    // QSize, which is not valid.
    state_.terminalArea = [content = QPointer<TabContent>(content)] { return content ? content->terminalArea() : QSize(); };
    split_->addWidget(tabColumn_);
    // Factors 0 and 1 give the extra width to the tab column when the window grows, while the
    // sidebar keeps the width the user chose.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    // The two widths add up to 1280, the width the constructor gives the window: a sidebar of 300,
    // for instance, would leave 980 for the tabs. The splitter adapts them to the real width.
    split_->setSizes({sidebarIdeal, 1280 - sidebarIdeal});
    column->addWidget(split_, 1);
    column->addWidget(Brand::divider(central));
    column->addWidget(new StatusBar(state_, *agent_, central));
    connect(&state_, &AppState::sidebarChanged, this, [this] { sidebar_->setVisible(state_.sidebarVisible()); });
    // The signal reports later changes, so the present value is applied once here.
    sidebar_->setVisible(state_.sidebarVisible());
    // Overlays opened meanwhile stay above the content: the palette, and the splash above all.
    if (palette_)
        palette_->raise();
    if (splash_)
        splash_->raise();
}

MainWindow::~MainWindow()
{
    // Prompts that someone else installed stay in place; the state lets go of these because
    // prompts_ is about to be destroyed.
    if (state_.prompts() == prompts_.get())
        state_.setPrompts(nullptr);
    state_.setLoginDialogs(nullptr);
    if (rdpPrompts_ && state_.rdpEnvironment.prompts == rdpPrompts_)
        state_.rdpEnvironment.prompts.reset();
    // This callback captures the window and would act on a destroyed object if the state kept it.
    state_.showMainWindow = nullptr;
    state_.terminalArea = nullptr;
}

// The first show starts the content or, if it is already built, goes straight to firstShow().
// Later shows just probe the agent again, which may have started or stopped meanwhile.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (firstShown_) {
        agent_->refresh(state_.settings().agentSocketPath());
        return;
    }
    // Raised before either path is taken, so another show event while the content is still waiting
    // does not schedule the build a second time.
    firstShown_ = true;
    if (contentBuilt_) {
        firstShow();
        return;
    }
    // The splash's first frame comes first; what follows it waits one more turn, so that whatever
    // else waits for that frame (the start-up report) is not held up by the build either. A window
    // that is not exposed (shown on another desktop) is built a little later all the same.
    const auto finish = [this] {
        // Both the first frame and the one-second timer lead here. Whichever comes first builds
        // the content, and the other finds the flag set and does nothing.
        if (contentBuilt_)
            return;
        buildContent();
        firstShow();
    };
    new AfterFirstFrame(windowHandle(), [this, finish] { QMetaObject::invokeMethod(this, finish, Qt::QueuedConnection); });
    QTimer::singleShot(1000, this, finish);
}

// Runs once, after buildContent(). The order matters: widgets get their sizes, the tabs are
// restored into them, then come the caller's hook, the welcome, a pending invitation and last the
// dialogs that were waiting.
void MainWindow::firstShow()
{
    // The agent probe runs ssh: started once the window is up, for the status bar.
    agent_->refresh(state_.settings().agentSocketPath());
    // The content just built is shown and placed now rather than at the next turn of the event
    // loop: the terminals of the restored tabs start at the size of the tab area.
    if (QWidget* central = centralWidget()) {
        // A child added to a parent that is already visible stays hidden until it is shown.
        // Separate windows are passed over, and so are children hidden on purpose: for those,
        // isHidden() is true and the explicit show or hide attribute is set, while a new child is
        // hidden without that attribute.
        for (QWidget* child : central->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow() && !(child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide)))
                child->show();
        }
        // Applies the layout immediately. Without it the widgets would keep their unplaced sizes
        // until the event loop handled the layout request.
        if (central->layout())
            central->layout()->activate();
    }
    state_.restoreTabsIfNeeded();
    // Unsaved text an earlier run kept, once the window and its tabs are there.
    QTimer::singleShot(0, this, [this] { state_.offerRecoveredDocuments(); });
    if (onFirstShow)
        onFirstShow();
    // While the splash is still playing, the callback given to it asks for the welcome when it
    // ends.
    if (intro_ == Intro::splashAndWelcome && !splash_)
        welcomeAsked();
    state_.presentPendingJoin(!splash_);
    presentNext();
}

void MainWindow::welcomeAsked()
{
    // Comes before runAfterIntro(), so that a welcome sheet opened here is seen as shown and holds
    // the waiting actions back until it is closed.
    state_.presentWelcomeIfNeeded();
    welcomeAsked_ = true;
    runAfterIntro();
}

// If the intro is already over, the action runs before this call returns. Otherwise it waits, and
// the actions run in the order they were added.
void MainWindow::afterIntro(std::function<void()> action)
{
    afterIntro_.push_back(std::move(action));
    runAfterIntro();
}

void MainWindow::runAfterIntro()
{
    // Without an intro nothing needs waiting for. With one, three things are needed: the splash is
    // gone, the welcome has been asked for, and its sheet is no longer shown.
    const bool done = intro_ == Intro::none || (!splash_ && welcomeAsked_ && !state_.isShown(AppState::Sheet::welcome));
    if (!done)
        return;
    // The list is emptied before the first action runs. An action that calls afterIntro() itself
    // therefore adds to a fresh list, without disturbing this loop or running an earlier action
    // again.
    for (auto& action : std::exchange(afterIntro_, {}))
        action();
}

// One name gives the singular wording; three names give "3 fichiers ne sont pas enregistrés", with
// one bulleted line per file below it.
Question MainWindow::unsavedQuestion(const QStringList& fileNames)
{
    const bool one = fileNames.size() == 1;
    Question question;
    question.message = one ? tr("Un fichier n'est pas enregistré")
                           : QString::number(fileNames.size()) + tr(" fichiers ne sont pas enregistrés");
    QStringList lines;
    for (const QString& name : fileNames)
        lines << QStringLiteral("• ") + name;
    question.informative = lines.join(QLatin1Char('\n'));
    // closeEvent() reads the answer by position: 0 saves, 1 quits without saving, 2 cancels.
    // Changing the order here means changing it there.
    question.buttons = {one ? tr("Enregistrer et quitter") : tr("Tout enregistrer et quitter"),
                        tr("Quitter sans enregistrer"), tr("Annuler")};
    return question;
}

// Closes at once when nothing is unsaved. Otherwise the user decides: quitting without saving
// accepts this event, while saving refuses it and calls close() again after the last document is
// written.
void MainWindow::closeEvent(QCloseEvent* event)
{
    const QList<TabDocument*> documents = state_.unsavedDocuments();
    // closeAnswered_ is what lets the second close() through without putting the question again.
    if (closeAnswered_ || documents.isEmpty()) {
        QMainWindow::closeEvent(event);
        return;
    }
    QStringList names;
    for (TabDocument* d : documents)
        names << d->fileName();
    const int answer = prompts_->ask(unsavedQuestion(names)).button;
    if (answer == 1) {
        // The user has given this text up, so the copies kept for recovery are dropped as well.
        for (TabDocument* d : documents)
            d->dropRecovery();
        closeAnswered_ = true;
        QMainWindow::closeEvent(event);
        return;
    }
    // A save reports through a callback that may come later, so this close is refused in any case;
    // a successful end starts a new one.
    event->ignore();
    // Anything but 0 and 1 counts as a cancel, including the -1 that ask() returns when no button
    // was clicked.
    if (answer != 0) {
        if (onCloseCancelled)
            onCloseCancelled();
        return;
    }
    // Every document is tried, even after one failed; the window closes only when all were written.
    auto queue = std::make_shared<QList<QPointer<TabDocument>>>();
    for (TabDocument* d : documents)
        queue->append(d);
    auto failures = std::make_shared<QStringList>();
    auto next = std::make_shared<std::function<void()>>();
    QPointer<MainWindow> self = this;
    *next = [self, queue, failures, next] {
        // Saves run one after another. Each call takes the next document that still exists, starts
        // its save and returns; the save's callback calls this function again. Once the queue is
        // empty, control goes on to the result below.
        while (!queue->isEmpty()) {
            QPointer<TabDocument> d = queue->takeFirst();
            if (!d)
                continue;
            d->save([d, failures, next](bool saved) {
                // A failure is noted and the chain goes on. With a reason the line reads "•
                // notes.txt : reason", without one just "• notes.txt". The document is tested
                // again because it may have been destroyed during the save.
                if (!saved && d) {
                    const QString why = d->saveProblem();
                    failures->append(QStringLiteral("• ") + d->fileName() + (why.isEmpty() ? QString() : QStringLiteral(" : ") + why));
                }
                (*next)();
            });
            return;
        }
        // The saves can outlast the window, in which case there is nothing left to close or to
        // report on.
        if (!self)
            return;
        if (failures->isEmpty()) {
            self->closeAnswered_ = true;
            self->close();
            return;
        }
        // The window stays, and says which files kept it open.
        if (self->onCloseCancelled)
            self->onCloseCancelled();
        self->state_.showAlert(AlertKind::filesNotSaved, tr("Fermeture annulée"),
                               (failures->size() == 1 ? tr("Ce fichier n'a pas pu être enregistré :")
                                                      : tr("Ces fichiers n'ont pas pu être enregistrés :"))
                                   + QLatin1Char('\n') + failures->join(QLatin1Char('\n'))
                                   + tr("\n\nKolvenmark reste ouvert pour que rien ne soit perdu."));
    };
    (*next)();
}

// --- One modal at a time ------------------------------------------------------------------------------

QList<QList<QUuid>> MainWindow::mosaicRows(const std::optional<Mosaic>& mosaic)
{
    if (!mosaic)
        return {};
    // For tabs A, B and C, columns gives one row {A, B, C} and rows gives three rows {A}, {B},
    // {C}; a grid leaves the split to gridRows(). Without a mosaic the list is empty.
    switch (mosaic->layout) {
    case MosaicLayout::columns:
        return {mosaic->tabIDs};
    case MosaicLayout::rows: {
        QList<QList<QUuid>> rows;
        for (const QUuid& id : mosaic->tabIDs)
            rows.append({id});
        return rows;
    }
    case MosaicLayout::grid:
        return mosaic->gridRows();
    }
    return {};
}

// Expects that no other dialog is presented, which presentNext() checks. It takes charge of the
// dialog and deletes it once finished. open() does not block, so what must follow the dialog
// belongs in the callback, which may be empty.
void MainWindow::openPresented(QDialog* dialog, std::function<void()> finished)
{
    presented_ = dialog;
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QDialog::finished, this, [this, dialog, finished = std::move(finished)] {
        // The callback is where the caller withdraws the request from the state. That has to
        // happen before presentNext() runs again, or the same dialog would be opened once more.
        if (finished)
            finished();
        dialog->deleteLater();
        if (presented_ == dialog)
            presented_ = nullptr;
        // Queued, so that the finished dialog completes its own handling before the next one
        // opens.
        QMetaObject::invokeMethod(this, &MainWindow::presentNext, Qt::QueuedConnection);
    });
    dialog->open();
}

// Accepts a dialog from another view and shows it now if nothing else is up, or in its turn
// otherwise. A null dialog is ignored. The caller must not delete it, as openPresented() does so
// at the end.
void MainWindow::present(QDialog* dialog)
{
    if (!dialog)
        return;
    // The form with flags keeps the dialog a window of its own; setParent(this) alone would embed
    // it in the main window.
    if (!dialog->parent())
        dialog->setParent(this, dialog->windowFlags() | Qt::Dialog);
    waiting_.append(dialog);
    presentNext();
}

// Builds the editor without showing it; presentNext() does that. The request decides where a save
// goes: to the shared folder when it names a team, otherwise wherever the editor puts it with the
// given store.
QDialog* MainWindow::makeSessionEditor(const EditorRequest& request)
{
    auto choices = std::make_shared<StoredCredentials>(state_.credentials());
    // The socket path is passed as a function, so a change in the settings reaches an editor that
    // is already open.
    auto keys = std::make_shared<StoredKeys>(state_.sshKeys(), [this] { return state_.settings().agentSocketPath(); });
    SessionEditorDialog::Services services;
    services.store = &state_.store();
    // The services hold plain pointers to these two objects. The lambda connected to destroyed()
    // below carries the shared pointers and so keeps them alive until the editor is gone.
    services.credentials = choices.get();
    services.keys = keys.get();
    services.refreshOn << &state_.sshKeys();
    services.macros = &state_.macros();
    // The selection and the path are copied into the callback, because the request is just a
    // reference here and the save comes later.
    if (request.team) {
        // Saved into the shared folder, at the place the request names; the personal list is left alone.
        services.saveInTeam = [this, selection = *request.team, path = request.teamPath](
                                  const Session& session, std::function<void(bool)> done) {
            const TeamAsks asks = TeamAsks::dialogs(this, credentialAccess_.get());
            TeamShare::share(state_.team(), session, selection, path, state_.credentials(), asks,
                             [asks, done](bool written, std::exception_ptr error) {
                                 // The error arrives as an exception pointer and is thrown again
                                 // to reach its std::exception for the alert; other types are
                                 // swallowed silently. done() is called with or without an error,
                                 // so the editor learns how the save ended.
                                 if (error) {
                                     try {
                                         std::rethrow_exception(error);
                                     } catch (const std::exception& e) {
                                         asks.alert(e);
                                     } catch (...) {
                                     }
                                 }
                                 done(written);
                             });
        };
    }
    auto* editor = new SessionEditorDialog(services, request.session, request.isNew, this);
    // The choices live as long as the editor.
    connect(editor, &QObject::destroyed, this, [choices, keys] {});
    connect(editor, &SessionEditorDialog::openRequested, &state_,
            [this](const Session& session, bool persist) { state_.open(session, persist); });
    connect(editor, &SessionEditorDialog::manageCredentialsRequested, this, [this, editor] {
        // Over the editor, which takes the changes once the window closes.
        auto* view = new CredentialsView(state_.credentials(), *credentialAccess_, SecretClipboard::shared(), editor);
        // Opened directly instead of through present(): the editor is the presented dialog, so the
        // queue would hold this window back until the editor closed.
        view->setWindowModality(Qt::WindowModal);
        connect(view, &QDialog::finished, editor, [editor, view] {
            view->deleteLater();
            editor->refresh();
        });
        view->open();
    });
    return editor;
}

// Picks one thing to show and returns. The order is waiting dialogs, the session editor, a changed
// host key, the sheets, and last an alert. While a dialog is up or the window is hidden nothing is
// lost: requests stay in the queue or the state.
void MainWindow::presentNext()
{
    if (presented_ || !isVisible())
        return;
    // Dialogs of other views first, in the order they came.
    while (!waiting_.isEmpty()) {
        QPointer<QDialog> next = waiting_.takeFirst();
        if (next) {
            openPresented(next, nullptr);
            return;
        }
    }
    if (const std::optional<EditorRequest>& request = state_.editor()) {
        openPresented(makeSessionEditor(*request), [this] { state_.setEditor(std::nullopt); });
        return;
    }
    if (const std::optional<HostKeyChangeRequest>& request = state_.hostKeyChange()) {
        openPresented(new HostKeyChangeSheet(*request, this), [this] { state_.clearHostKeyChange(); });
        return;
    }
    // Counts on the sheet values running without gaps from 0 to welcome. A sheet added after
    // welcome would not be reached, and the order of the values decides which of several requested
    // sheets opens first.
    for (int i = 0; i <= int(AppState::Sheet::welcome); ++i) {
        const auto sheet = AppState::Sheet(i);
        if (!state_.isShown(sheet))
            continue;
        QDialog* dialog = nullptr;
        if (sheet == AppState::Sheet::credentials)
            dialog = new CredentialsView(state_.credentials(), *credentialAccess_, SecretClipboard::shared(), this);
        else if (sheet == AppState::Sheet::tunnels) {
            auto* tunnels = new TunnelsView(state_.tunnels(), state_.tunnelCredentials(), this);
            tunnels->openSyncSettings = [] { SettingsRouter::shared().open(SettingsRouter::sync); };
            dialog = tunnels;
        } else if (sheet == AppState::Sheet::scanner)
            dialog = new NetworkScanView(state_, this);
        else if (sheet == AppState::Sheet::wakeOnLAN)
            dialog = new WakeOnLANView(QString(), this);
        else if (sheet == AppState::Sheet::capture)
            dialog = new PacketCaptureView(this);
        else if (sheet == AppState::Sheet::keys) {
            // Made the first time the key manager opens and kept in the window, since the view
            // takes it by reference.
            if (!keyHost_)
                keyHost_ = std::make_unique<AppKeyManagerHost>(state_);
            dialog = new KeyManagerView(state_.sshKeys(), *keyHost_, SystemPasteboard::instance(), this);
        }
        else if (sheet == AppState::Sheet::welcome)
            dialog = new WelcomeView(state_, this);
        else if (views_.sheet)
            dialog = views_.sheet(state_, sheet, this);
        if (dialog) {
            openPresented(dialog, [this, sheet] {
                // The sheet is marked as closed first, because runAfterIntro() holds its actions
                // back while the welcome still counts as shown.
                state_.setShown(sheet, false);
                if (sheet == AppState::Sheet::welcome) {
                    state_.runAfterWelcome();
                    runAfterIntro();
                }
            });
            return;
        }
        // Reached when no view could be made for the sheet. If the mark stayed, the next
        // presentNext() would find the same sheet and report it again.
        state_.setShown(sheet, false);
        state_.showAlert(AlertKind::notYetAvailable, tr("Pas encore disponible"), tr("Cette fenêtre n'est pas encore disponible dans cette version."));
        return;
    }
    if (state_.alert())
        showAlert();
}

// Needs an alert in the state, as presentNext() checks. The item is copied because the state may
// replace its alert while the box is open.
void MainWindow::showAlert()
{
    const AlertItem item = *state_.alert();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("stateAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(DialogPrompts::messageIcon(item.kind));
    AlertBox::setTexts(*box, item.title, item.message);
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    openPresented(box, [this, id = item.id] {
        // A newer alert that came meanwhile stays, and is shown next.
        if (state_.alert() && state_.alert()->id == id)
            state_.clearAlert();
    });
}

// --- Terminals ---------------------------------------------------------------------------------------

void MainWindow::watchTerminalShortcuts()
{
    // Runs at each change of the tabs and goes through the whole list, so most views may already
    // be known. shortcutViews_ keeps a view from being connected twice, which would trigger a menu
    // command twice for one shortcut.
    for (OpenTab* tab : state_.tabs()) {
        if (!tab->terminal())
            continue;
        KolvenmarkTerminalView* view = tab->terminal()->view();
        if (shortcutViews_.contains(view))
            continue;
        shortcutViews_.insert(view);
        // A later view could be created at the same address. If the old entry stayed, it would be
        // taken for one already connected and its shortcuts would do nothing.
        connect(view, &QObject::destroyed, this, [this, view] { shortcutViews_.remove(view); });
        // Ctrl+Shift+letter typed in a terminal stands for the application's Ctrl+letter.
        connect(view, &KolvenmarkTerminalView::shortcutRequested, this,
                [this](const QKeySequence& sequence) { menus_->trigger(sequence); });
    }
}

// The window is made at the first request, with the page factories as they are then, and later
// requests bring the same one forward.
void MainWindow::showSettingsWindow()
{
    if (!settingsWindow_)
        settingsWindow_ = new SettingsWindow(state_.settings(), state_.commandHistory(), SettingsRouter::shared(),
                                             views_.settingsPages, nullptr, this);
    settingsWindow_->present();
}

// A tab that is unknown or has no terminal is ignored, and a cancelled prompt gives no text and so
// starts no search.
void MainWindow::findInTerminal(const QUuid& tabID)
{
    OpenTab* tab = state_.tab(tabID);
    if (!tab || !tab->terminal())
        return;
    const std::optional<QString> text = Prompt::text(this, tr("Rechercher"), tr("Texte à rechercher dans le terminal :"), QString());
    if (text && tab && tab->terminal())
        tab->terminal()->view()->find(*text);
}

} // namespace kol
