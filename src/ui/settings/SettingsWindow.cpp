/*
 * Builds the settings window as a fixed-size tab widget and keeps the shown tab and the router in
 * step. The constructor settles on an agent, has makePage() build a widget per tab number in the
 * router's order, and tags the widget with that number; page() and showTab() later find a tab by
 * this tag, not by its position. A click on a tab writes the router, and a router change comes
 * back through showTab(). present() places the window once and brings it forward, and showEvent()
 * has the agent probed again.
 */
#include "ui/settings/SettingsWindow.h"
#include "ui/brand/WindowPlacement.h"

#include "ui/brand/PaletteFollower.h"

#include "app/SettingsRouter.h"
#include "launch/AgentStatus.h"
#include "model/AppSettings.h"
#include "platform/SymbolIcons.h"
#include "ui/settings/GeneralSettingsPage.h"
#include "ui/settings/SSHSettingsPage.h"
#include "ui/settings/ShortcutsSettingsView.h"
#include "ui/settings/TerminalSettingsPage.h"

#include <QLabel>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace kol {

namespace {

struct TabLook {
    int number;
    const char* label;
    const char* symbol;
};

// The credits entry must stay at the index equal to its tab number, 5, because look() falls back
// on kTabs[SettingsRouter::credits]. The labels are only marked for translation here; tr() looks
// them up when a tab is added.
const TabLook kTabs[] = {
    {SettingsRouter::ssh, QT_TRANSLATE_NOOP("SettingsWindow", "SSH"), "key.fill"},
    {SettingsRouter::terminal, QT_TRANSLATE_NOOP("SettingsWindow", "Terminal"), "apple.terminal"},
    {SettingsRouter::editor, QT_TRANSLATE_NOOP("SettingsWindow", "Éditeur"), "doc.text"},
    {SettingsRouter::shortcuts, QT_TRANSLATE_NOOP("SettingsWindow", "Raccourcis"), "keyboard"},
    {SettingsRouter::general, QT_TRANSLATE_NOOP("SettingsWindow", "Général"), "gearshape"},
    {SettingsRouter::credits, QT_TRANSLATE_NOOP("SettingsWindow", "Crédits"), "info.circle"},
    {SettingsRouter::sync, QT_TRANSLATE_NOOP("SettingsWindow", "Synchronisation"), "arrow.triangle.2.circlepath"},
};

const TabLook& look(int number)
{
    for (const TabLook& tab : kTabs)
        if (tab.number == number)
            return tab;
    return kTabs[SettingsRouter::credits];
}

} // namespace

SettingsWindow::SettingsWindow(AppSettings& settings, CommandHistory& history, SettingsRouter& router,
                               SettingsPageFactories pages, AgentStatus* agent, QWidget* parent)
    : QWidget(parent, Qt::Window), settings_(settings), history_(history), router_(router),
      factories_(std::move(pages))
{
    setObjectName(QStringLiteral("settingsWindow"));
    // "Sombre" and "Clair" reach every part of every open window at once.
    Brand::followApplicationPalette();
    setWindowTitle(tr("Réglages"));
    // A given agent stays the caller's; one made here is owned through ownAgent_. agent_ has to be
    // set before the pages are built, since makePage() dereferences it for the SSH page.
    if (!agent) {
        ownAgent_ = std::make_unique<AgentStatus>();
        agent = ownAgent_.get();
    }
    agent_ = agent;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The window is held at the size its layout asks for, so it can't be resized by hand and
    // follows the fixed size of the tabs.
    column->setSizeConstraint(QLayout::SetFixedSize);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("settingsTabs"));
    tabs_->setDocumentMode(true);
    tabs_->setUsesScrollButtons(false);
    // Seven labels with their icons fit the fixed width only with narrow tabs.
    tabs_->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 5px 6px; }"));
    tabs_->setIconSize(QSize(14, 14));
    tabs_->setFixedSize(contentWidth, contentHeight);
    for (int number : SettingsRouter::pageOrder()) {
        const TabLook& tab = look(number);
        QWidget* content = makePage(number);
        content->setProperty("settingsTab", number);
        // In the text colour of the moment: the theme's dark grey would vanish on a dark tab bar.
        tabs_->addTab(content, SymbolIcons::inTextColour(QString::fromLatin1(tab.symbol)), tr(tab.label));
    }
    column->addWidget(tabs_);

    // The order matters: the first tab added becomes current at once, and with the connections
    // made earlier that signal would write its number into the router before router_.tab() is
    // read.
    showTab(router_.tab());
    connect(&router_, &SettingsRouter::tabChanged, this, &SettingsWindow::showTab);
    // The two connections don't chase each other, as QTabWidget emits nothing when the requested
    // tab is already current. An index of -1 means that no tab is left, so there is no widget to
    // ask.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0)
            router_.setTab(tabs_->widget(index)->property("settingsTab").toInt());
    });
}

// Defined here because the header only declares AgentStatus, and the unique_ptr needs the full
// type to delete it.
SettingsWindow::~SettingsWindow() = default;

QString SettingsWindow::unavailableText() { return tr("Cette page n'est pas encore disponible dans cette version."); }

QWidget* SettingsWindow::makePage(int number)
{
    switch (number) {
    case SettingsRouter::ssh:
        return new SSHSettingsPage(settings_, *agent_, tabs_);
    case SettingsRouter::terminal:
        return new TerminalSettingsPage(settings_, history_, tabs_);
    case SettingsRouter::shortcuts:
        return new ShortcutsSettingsView(settings_, tabs_);
    case SettingsRouter::general:
        return new GeneralSettingsPage(settings_, X11StatusRow::Probe::system(), tabs_);
    default:
        break;
    }
    // The switch leaves the editor, credits and synchronisation tabs to the factories; a number it
    // doesn't know takes the credits one. An empty factory, or one that returns null, ends at the
    // label below.
    const SettingsPageFactories::Factory& factory = number == SettingsRouter::editor ? factories_.editor
                                                    : number == SettingsRouter::sync ? factories_.sync
                                                                                     : factories_.credits;
    if (factory) {
        if (QWidget* page = factory(tabs_))
            return page;
    }
    auto* missing = new QLabel(unavailableText(), tabs_);
    missing->setObjectName(QStringLiteral("settingsPageUnavailable"));
    missing->setAlignment(Qt::AlignCenter);
    missing->setWordWrap(true);
    missing->setForegroundRole(QPalette::PlaceholderText);
    return missing;
}

QWidget* SettingsWindow::page(int number) const
{
    for (int i = 0; i < tabs_->count(); ++i)
        if (tabs_->widget(i)->property("settingsTab").toInt() == number)
            return tabs_->widget(i);
    return nullptr;
}

QStringList SettingsWindow::tabLabels() const
{
    QStringList labels;
    for (int i = 0; i < tabs_->count(); ++i)
        labels << tabs_->tabText(i);
    return labels;
}

void SettingsWindow::showTab(int number)
{
    // A number no tab has shows the credits, the last tab.
    QWidget* content = page(number);
    if (!content)
        content = page(SettingsRouter::credits);
    tabs_->setCurrentWidget(content);
}

void SettingsWindow::present()
{
    if (isMinimized())
        showNormal();
    // Only the first call places the window; later ones leave it where it was moved to.
    if (!placed_) {
        // Its fixed size is known once laid out: the whole window goes on the screen it is asked from.
        placed_ = true;
        adjustSize();
        WindowPlacement::placeOnScreenOf(this, parentWidget());
    }
    show();
    raise();
    activateWindow();
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance when a minimised window is
    // restored, and doesn't start a probe.
    if (!event->spontaneous())
        agent_->refresh(settings_.agentSocketPath());
}

} // namespace kol
