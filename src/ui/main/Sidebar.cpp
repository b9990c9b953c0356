/*
 * Keeps the sessions, macros and files panels in one stack and shows the one that the application
 * state calls for. A click on the switch only writes the new mode to the state, and the page turns
 * when sidebarChanged leads to refresh(). Selection and tab changes go through watchSelection(),
 * which moves the signal connections to the newly selected tab and then refreshes.
 */
#include "ui/main/Sidebar.h"

#include "ui/macros/MacroEditor.h"
#include "ui/macros/MacrosPanel.h"
#include "ui/main/AppMacrosHost.h"
#include "ui/main/AppSidebarBrowsers.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

Sidebar::Sidebar(AppState& state, std::function<QWidget*(AppState&, QWidget*)> sessionsPanel,
                 std::function<QWidget*(AppState&, QWidget*)> filesPanel, QWidget* parent)
    : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("sidebar"));
    setBackgroundRole(QPalette::AlternateBase);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    switch_ = new QWidget(this);
    switch_->setObjectName(QStringLiteral("sidebarSwitch"));
    switch_->setAccessibleName(tr("Panneau"));
    auto* row = new QHBoxLayout(switch_);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(0);
    auto makeSegment = [this, row](const QString& text, const char* name, SidebarMode mode) {
        auto* b = new QToolButton(switch_);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(text);
        b->setAccessibleName(text);
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(b, &QToolButton::clicked, this, [this, mode] { state_.setSidebarMode(mode); });
        row->addWidget(b);
        return b;
    };
    sessionsButton_ = makeSegment(tr("Sessions"), "sidebarSessions", SidebarMode::sessions);
    filesButton_ = makeSegment(tr("Fichiers"), "sidebarFiles", SidebarMode::sftp);
    column->addWidget(switch_);

    panels_ = new QStackedWidget(this);
    column->addWidget(panels_, 1);

    // Without a factory an empty widget takes the place, so that the stack still has a page for
    // the sessions mode.
    sessions_ = sessionsPanel ? sessionsPanel(state_, panels_) : new QWidget(panels_);
    panels_->addWidget(sessions_);

    macrosHost_ = new AppMacrosHost(state_, this);
    macros_ = new MacrosPanel(*macrosHost_, state_.macros(), state_.macroPlayer(), panels_);
    panels_->addWidget(macros_);

    files_ = filesPanel ? filesPanel(state_, panels_) : nullptr;
    // Covers both a missing factory and one that returned null.
    if (!files_)
        files_ = new SFTPPanel(*new AppSidebarBrowsers(state_, this), appPaneHooks(state_), panels_);
    panels_->addWidget(files_);

    connect(&state_, &AppState::sidebarChanged, this, &Sidebar::refresh);
    connect(&state_, &AppState::selectionChanged, this, &Sidebar::watchSelection);
    connect(&state_, &AppState::tabsChanged, this, &Sidebar::watchSelection);
    watchSelection();
}

bool Sidebar::hasSidebarFiles(const OpenTab* tab)
{
    if (!tab || !tab->sidebarBrowser())
        return false;
    // A tab without a terminal needs only its browser; one with a terminal loses its files here
    // once the process stops running.
    return !tab->terminal() || tab->terminal()->state().running;
}

SidebarMode Sidebar::effectiveMode(const AppState& state)
{
    // The stored mode is left alone, so the user's choice comes back: with files chosen, a tab
    // without any shows the sessions, and selecting a tab that has them shows the files again.
    if (state.sidebarMode() == SidebarMode::sftp && !hasSidebarFiles(state.selectedTab()))
        return SidebarMode::sessions;
    return state.sidebarMode();
}

void Sidebar::watchSelection()
{
    OpenTab* tab = state_.selectedTab();
    // The same tab keeps its connections. Connecting again at each tabsChanged would run refresh()
    // several times for one signal.
    if (tab != watched_) {
        for (const QMetaObject::Connection& c : std::as_const(watching_))
            disconnect(c);
        watching_.clear();
        watched_ = tab;
        if (tab) {
            watching_ << connect(tab, &OpenTab::changed, this, &Sidebar::refresh);
            if (tab->terminal())
                watching_ << connect(tab->terminal(), &TerminalController::stateChanged, this, &Sidebar::refresh);
        }
    }
    refresh();
}

void Sidebar::refresh()
{
    const SidebarMode mode = effectiveMode(state_);
    switch_->setVisible(hasSidebarFiles(state_.selectedTab()));
    sessionsButton_->setChecked(mode == SidebarMode::sessions);
    filesButton_->setChecked(mode == SidebarMode::sftp);
    // In the macros mode neither segment is checked, though the switch stays visible while the tab
    // has files.
    panels_->setCurrentWidget(mode == SidebarMode::sessions ? sessions_ : mode == SidebarMode::macros ? macros_ : files_);
}

} // namespace kol
