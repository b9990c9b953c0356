#include "ui/main/MainWindow.h"

#include "app/AppState.h"
#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "ui/main/AppMenus.h"
#include "ui/main/Brand.h"
#include "ui/main/DialogPrompts.h"
#include "ui/main/Prompt.h"
#include "ui/main/Sidebar.h"
#include "ui/main/StatusBar.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QVBoxLayout>

namespace kol {

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

// The ribbon area until the ribbon comes: the mark, a quick-connect field and a local terminal.
QWidget* ribbonStandIn(AppState& state, QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("ribbonArea"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    auto* name = new QLabel(QStringLiteral("Kolvenmark"), bar);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    row->addWidget(name);
    row->addSpacing(12);
    auto* quick = new QLineEdit(bar);
    quick->setObjectName(QStringLiteral("quickConnect"));
    quick->setAccessibleName(QObject::tr("Connexion rapide"));
    quick->setPlaceholderText(QObject::tr("Connexion rapide : utilisateur@hôte:port"));
    quick->setMinimumWidth(260);
    quick->setMaximumWidth(360);
    QObject::connect(quick, &QLineEdit::returnPressed, &state, [&state, quick] {
        state.quickConnect(quick->text());
        quick->clear();
    });
    row->addWidget(quick);
    auto* local = new QPushButton(QObject::tr("Terminal local"), bar);
    local->setObjectName(QStringLiteral("ribbonLocalTerminal"));
    QObject::connect(local, &QPushButton::clicked, &state, [&state] { state.openLocalTerminal(); });
    row->addWidget(local);
    row->addStretch(1);
    return bar;
}

} // namespace

MainWindow::MainWindow(AppState& state, MainViews views, AgentStatus* agent, QWidget* parent)
    : QMainWindow(parent), state_(state), views_(std::move(views))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Kolvenmark"));
    setMinimumSize(960, 600);
    resize(1280, 800);
    if (!agent) {
        ownAgent_ = std::make_unique<AgentStatus>();
        agent = ownAgent_.get();
    }
    agent_ = agent;

    // The brand accent is the highlight of every control of the window.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, Brand::accent(tinted));
    setPalette(tinted);

    prompts_ = std::make_unique<DialogPrompts>(this);
    if (!state_.prompts())
        state_.setPrompts(prompts_.get());
    state_.showMainWindow = [this] {
        if (isMinimized())
            showNormal();
        show();
        raise();
        activateWindow();
    };

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* ribbon = views_.ribbon ? views_.ribbon(state_, central) : nullptr;
    column->addWidget(ribbon ? ribbon : ribbonStandIn(state_, central));
    column->addWidget(divider(central));

    split_ = new QSplitter(Qt::Horizontal, central);
    split_->setObjectName(QStringLiteral("mainSplit"));
    split_->setChildrenCollapsible(false);
    sidebar_ = new Sidebar(state_, views_.sessionsPanel, views_.filesPanel, split_);
    sidebar_->setMinimumWidth(sidebarMinimum);
    sidebar_->setMaximumWidth(sidebarMaximum);
    split_->addWidget(sidebar_);

    tabColumn_ = new QWidget(split_);
    tabColumn_->setObjectName(QStringLiteral("tabColumn"));
    tabColumn_->setMinimumWidth(tabColumnMinimum);
    auto* tabs = new QVBoxLayout(tabColumn_);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    QWidget* strip = views_.tabStrip ? views_.tabStrip(state_, tabColumn_) : nullptr;
    if (!strip) {
        buildTabStrip();
        strip = fallbackStrip_;
    }
    tabs->addWidget(strip);
    tabs->addWidget(new MultiExecBanner(state_, tabColumn_));
    tabs->addWidget(new TabContent(state_, views_, tabColumn_), 1);
    split_->addWidget(tabColumn_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({sidebarIdeal, 1280 - sidebarIdeal});
    column->addWidget(split_, 1);
    column->addWidget(divider(central));
    column->addWidget(new StatusBar(state_, *agent_, central));
    setCentralWidget(central);

    AppMenus::Hooks hooks;
    menus_ = new AppMenus(state_, menuBar(), hooks, this);

    connect(&state_, &AppState::sidebarChanged, this, [this] { sidebar_->setVisible(state_.sidebarVisible()); });
    sidebar_->setVisible(state_.sidebarVisible());
    for (auto signal : {&AppState::alertChanged, &AppState::editorChanged, &AppState::hostKeyChangeChanged,
                        &AppState::sheetsChanged})
        connect(&state_, signal, this, &MainWindow::presentNext, Qt::QueuedConnection);
    // A team invitation received by link waits until no sheet is up.
    for (auto signal : {&AppState::pendingJoinCodeChanged, &AppState::sheetsChanged, &AppState::editorChanged,
                        &AppState::hostKeyChangeChanged})
        connect(&state_, signal, this, [this] { state_.presentPendingJoin(firstShown_); }, Qt::QueuedConnection);
    connect(&state_, &AppState::tabsChanged, this, &MainWindow::watchTerminalShortcuts);
    connect(&state_, &AppState::findRequested, this, &MainWindow::findInTerminal);
    connect(&state_, &AppState::paletteChanged, this, [this] {
        if (!state_.showPalette()) {
            if (palette_)
                palette_->deleteLater();
            return;
        }
        if (!views_.palette) {
            state_.setShowPalette(false);
            state_.showAlert(tr("Palette de commandes"), tr("La palette de commandes n'est pas encore disponible dans cette version."));
            return;
        }
        palette_ = views_.palette(state_, centralWidget());
        if (palette_) {
            palette_->raise();
            palette_->show();
        }
    });
    // The agent is probed again when the user picks another one.
    auto lastSocket = std::make_shared<std::optional<QString>>(state_.settings().agentSocketPath());
    connect(&state_.settings(), &AppSettings::changed, this, [this, lastSocket] {
        const std::optional<QString> socket = state_.settings().agentSocketPath();
        if (socket == *lastSocket)
            return;
        *lastSocket = socket;
        agent_->refresh(socket);
    });
}

MainWindow::~MainWindow()
{
    if (state_.prompts() == prompts_.get())
        state_.setPrompts(nullptr);
    state_.showMainWindow = nullptr;
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    agent_->refresh(state_.settings().agentSocketPath());
    if (firstShown_)
        return;
    firstShown_ = true;
    state_.restoreTabsIfNeeded();
    if (onFirstShow)
        onFirstShow();
    state_.presentPendingJoin(true);
    presentNext();
}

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
    question.buttons = {one ? tr("Enregistrer et quitter") : tr("Tout enregistrer et quitter"),
                        tr("Quitter sans enregistrer"), tr("Annuler")};
    return question;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    const QList<TabDocument*> documents = state_.unsavedDocuments();
    if (closeAnswered_ || documents.isEmpty()) {
        QMainWindow::closeEvent(event);
        return;
    }
    QStringList names;
    for (TabDocument* d : documents)
        names << d->fileName();
    const int answer = prompts_->ask(unsavedQuestion(names)).button;
    if (answer == 1) {
        closeAnswered_ = true;
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (answer != 0)
        return;
    // Every document is tried, even after one failed; the window closes only when all were written.
    auto queue = std::make_shared<QList<QPointer<TabDocument>>>();
    for (TabDocument* d : documents)
        queue->append(d);
    auto allSaved = std::make_shared<bool>(true);
    auto next = std::make_shared<std::function<void()>>();
    QPointer<MainWindow> self = this;
    *next = [self, queue, allSaved, next] {
        while (!queue->isEmpty()) {
            QPointer<TabDocument> d = queue->takeFirst();
            if (!d)
                continue;
            d->save([allSaved, next](bool saved) {
                *allSaved = *allSaved && saved;
                (*next)();
            });
            return;
        }
        if (self && *allSaved) {
            self->closeAnswered_ = true;
            self->close();
        }
    };
    (*next)();
}

// --- Tab strip until the strip area comes ----------------------------------------------------------

void MainWindow::buildTabStrip()
{
    fallbackStrip_ = new QTabBar(tabColumn_);
    fallbackStrip_->setObjectName(QStringLiteral("tabStrip"));
    fallbackStrip_->setAccessibleName(tr("Onglets"));
    fallbackStrip_->setTabsClosable(true);
    fallbackStrip_->setMovable(true);
    fallbackStrip_->setDocumentMode(true);
    fallbackStrip_->setExpanding(false);
    connect(fallbackStrip_, &QTabBar::currentChanged, this, [this](int index) {
        if (syncingStrip_)
            return;
        const QUuid id = fallbackStrip_->tabData(index).toUuid();
        state_.setSelectedTabID(id.isNull() ? std::nullopt : std::optional<QUuid>(id));
    });
    connect(fallbackStrip_, &QTabBar::tabCloseRequested, this, [this](int index) {
        const QUuid id = fallbackStrip_->tabData(index).toUuid();
        if (!id.isNull())
            state_.close(id, false);
    });
    connect(fallbackStrip_, &QTabBar::tabMoved, this, [this](int, int to) {
        if (syncingStrip_)
            return;
        const QUuid id = fallbackStrip_->tabData(to).toUuid();
        // The strip's first tab is the home page.
        state_.moveTab(id, to - 1);
    });
    connect(&state_, &AppState::tabsChanged, this, &MainWindow::syncFallbackStrip);
    connect(&state_, &AppState::selectionChanged, this, &MainWindow::syncFallbackStrip);
    syncFallbackStrip();
}

void MainWindow::syncFallbackStrip()
{
    syncingStrip_ = true;
    while (fallbackStrip_->count() > 0)
        fallbackStrip_->removeTab(0);
    const int home = fallbackStrip_->addTab(tr("Accueil"));
    fallbackStrip_->setTabButton(home, QTabBar::RightSide, nullptr);
    int selected = home;
    for (OpenTab* tab : state_.tabs()) {
        if (tab->isDetached())
            continue;
        const int at = fallbackStrip_->addTab(tab->title());
        fallbackStrip_->setTabData(at, tab->id);
        if (state_.selectedTabID() == tab->id)
            selected = at;
        connect(tab, &OpenTab::changed, this, &MainWindow::syncFallbackStrip, Qt::UniqueConnection);
    }
    fallbackStrip_->setCurrentIndex(selected);
    syncingStrip_ = false;
}

// --- One modal at a time ------------------------------------------------------------------------------

void MainWindow::presentNext()
{
    if (presented_ || !isVisible())
        return;
    if (const std::optional<EditorRequest>& request = state_.editor()) {
        if (views_.sessionEditor) {
            presented_ = views_.sessionEditor(state_, *request, this);
            if (presented_) {
                connect(presented_, &QDialog::finished, this, [this] {
                    state_.setEditor(std::nullopt);
                    presented_->deleteLater();
                    presentNext();
                });
                presented_->open();
                return;
            }
        }
        state_.setEditor(std::nullopt);
        state_.showAlert(tr("Éditeur de session"), tr("L'éditeur de session n'est pas encore disponible dans cette version."));
        return;
    }
    if (const std::optional<HostKeyChangeRequest>& request = state_.hostKeyChange()) {
        if (views_.hostKeySheet && (presented_ = views_.hostKeySheet(state_, *request, this))) {
            connect(presented_, &QDialog::finished, this, [this] {
                state_.clearHostKeyChange();
                presented_->deleteLater();
                presentNext();
            });
            presented_->open();
            return;
        }
        // Until the sheet exists, the facts are told in an alert and the key is left alone.
        const HostKeyChange change = request->change;
        state_.clearHostKeyChange();
        state_.showAlert(tr("La clé de ce serveur a changé"),
                         tr("La clé d'hôte de « %1 » n'est plus celle que ce poste connaît. Vérifiez-la avant de vous reconnecter.")
                             .arg(change.sessionName));
        return;
    }
    for (int i = 0; i <= int(AppState::Sheet::welcome); ++i) {
        const auto sheet = AppState::Sheet(i);
        if (!state_.isShown(sheet))
            continue;
        if (views_.sheet && (presented_ = views_.sheet(state_, sheet, this))) {
            connect(presented_, &QDialog::finished, this, [this, sheet] {
                state_.setShown(sheet, false);
                presented_->deleteLater();
                presentNext();
            });
            presented_->open();
            return;
        }
        state_.setShown(sheet, false);
        state_.showAlert(tr("Pas encore disponible"), tr("Cette fenêtre n'est pas encore disponible dans cette version."));
        return;
    }
    if (state_.alert())
        showAlert();
}

void MainWindow::showAlert()
{
    const AlertItem item = *state_.alert();
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("stateAlert"));
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(item.title);
    box->setText(item.title);
    box->setInformativeText(item.message);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->addButton(tr("OK"), QMessageBox::AcceptRole);
    presented_ = box;
    connect(box, &QDialog::finished, this, [this, box, id = item.id] {
        // A newer alert that came meanwhile stays, and is shown next.
        if (state_.alert() && state_.alert()->id == id)
            state_.clearAlert();
        box->deleteLater();
        presented_ = nullptr;
        presentNext();
    });
    box->open();
}

// --- Terminals ---------------------------------------------------------------------------------------

void MainWindow::watchTerminalShortcuts()
{
    for (OpenTab* tab : state_.tabs()) {
        if (!tab->terminal())
            continue;
        KolvenmarkTerminalView* view = tab->terminal()->view();
        if (shortcutViews_.contains(view))
            continue;
        shortcutViews_.insert(view);
        connect(view, &QObject::destroyed, this, [this, view] { shortcutViews_.remove(view); });
        // Ctrl+Shift+letter typed in a terminal stands for the application's Ctrl+letter.
        connect(view, &KolvenmarkTerminalView::shortcutRequested, this,
                [this](const QKeySequence& sequence) { menus_->trigger(sequence); });
    }
}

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
