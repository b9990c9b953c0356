/*
 * Builds the whole menu bar once, in the constructor, and afterwards only updates the actions it
 * kept. add() creates an action, connects its lambda and files a remappable one in shortcuts_;
 * bindShortcuts() walks that table to assign keys, and trigger() searches it for a typed sequence.
 * refresh() copies the current state into titles, the check mark and enabled flags. The lambdas
 * look up the selected tab when they run, so an item acts on the tab selected at that moment, not
 * on one from the time the menus were built.
 */
#include "ui/main/AppMenus.h"

#include "app/AppState.h"
#include "app/FeedbackLinks.h"
#include "app/ImportFlows.h"
#include "app/SettingsRouter.h"
#include "model/AppSettings.h"
#include "ui/brand/Brand.h"
#include "ui/main/AppInfo.h"
#include "ui/ribbon/RibbonModel.h"
#include "ui/settings/KeyboardLevels.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

namespace kol {

// The order inside matters: hooks and layoutKeys_ are settled first, then the actions are created,
// then the signals are connected, and the first bindShortcuts() and refresh() come last. refresh()
// dereferences the kept action pointers without a test, so it must not run before all of them are
// set.
AppMenus::AppMenus(AppState& state, QMenuBar* bar, Hooks hooks, QObject* parent)
    : QObject(parent), state_(state), hooks_(std::move(hooks))
{
    // Filled in here so that the help items and showLogFolder() can call openUrl without testing
    // it. The other two hooks stay optional and are tested where they are used.
    if (!hooks_.openUrl)
        hooks_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    AppState* s = &state_;
    // Has to be set before the first bindShortcuts() below, which reads it to decide whether a
    // shortcut gets one key sequence or all those of the layout.
    layoutKeys_ = !hooks_.layoutKeysLater;

    QMenu* app = bar->addMenu(tr("Kolvenmark"));
    app->setObjectName(QStringLiteral("menuApplication"));
    add(app, tr("À propos de Kolvenmark"), [] { SettingsRouter::shared().open(LegalPage::about); });
    // Ctrl+, is kept for the settings: no remappable action may take it.
    add(app, tr("Réglages…"), [] { SettingsRouter::shared().show(); })
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    app->addSeparator();
    // Kept outside shortcuts_ because it has no ShortcutAction: the user's map cannot change it,
    // and trigger() has to add it to its candidates by hand.
    quit_ = add(app, tr("Quitter Kolvenmark"), [] { QCoreApplication::quit(); });
    quit_->setObjectName(QStringLiteral("action_quit"));
    // Spelled out: the platform's standard Quit key is empty under some desktops and platforms.
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    QMenu* file = bar->addMenu(tr("Fichier"));
    file->setObjectName(QStringLiteral("menuFile"));
    add(file, tr("Nouvelle session…"), [s] { s->newSession(SessionType::ssh, QString()); }, ShortcutAction::newSession);
    add(file, tr("Nouveau terminal local"), [s] { s->openLocalTerminal(); }, ShortcutAction::newLocalTerminal);
    add(file, tr("Palette de commandes…"), [s] {
        // The shortcut works from detached windows too, so the main window is brought up first,
        // when the state has a way to do it, before the palette is toggled.
        if (s->showMainWindow)
            s->showMainWindow();
        s->toggleCommandPalette();
    }, ShortcutAction::commandPalette);
    file->addSeparator();
    add(file, tr("Ouvrir un fichier dans l'éditeur…"), [s] { s->openLocalFilesInEditor(); },
        ShortcutAction::openFileInEditor);
    file->addSeparator();
    // Wraps an operation of ImportFlows into a menu callback. The flows are asked for when the
    // item is chosen, not while the menu is built, so they may be set later; as long as there are
    // none, the item does nothing.
    auto flows = [s](auto run) {
        return [s, run] {
            if (ImportFlows* f = s->importFlows())
                run(*f);
        };
    };
    add(file, tr("Exporter les sessions (.kolvenmark)…"), flows([](ImportFlows& f) { f.exportAllSessions(); }));
    add(file, tr("Importer un fichier .kolvenmark…"), flows([](ImportFlows& f) { f.importArchive(); }));
    add(file, tr("Importer des sessions MobaXterm…"), flows([](ImportFlows& f) { f.importMobaXterm(); }));
    add(file, tr("Importer des sessions Termius…"), flows([](ImportFlows& f) { f.importTermius(); }));
    add(file, tr("Importer des sessions RDP (.rdp, dossier ou .zip)…"), flows([](ImportFlows& f) { f.importRDPFiles(); }));
    add(file, tr("Gestionnaire de mots de passe…"), [s] { s->setShown(AppState::Sheet::credentials, true); },
        ShortcutAction::passwordManager);
    add(file, tr("Gestionnaire de clés SSH…"), [s] { s->setShown(AppState::Sheet::keys, true); },
        ShortcutAction::keyManager);
    file->addSeparator();
    add(file, tr("Enregistrer"), [s] {
        OpenTab* tab = s->selectedTab();
        if (tab && tab->document())
            tab->document()->save([](bool) {});
    }, ShortcutAction::save);
    add(file, tr("Tout enregistrer"), [s] {
        // One after another, whatever each answers.
        auto documents = std::make_shared<QList<QPointer<TabDocument>>>();
        // Held through QPointer because a save may finish much later: a document destroyed in the
        // meantime turns null in the list instead of dangling.
        for (TabDocument* d : s->unsavedDocuments())
            documents->append(d);
        auto next = std::make_shared<std::function<void()>>();
        *next = [documents, next] {
            // Each pass starts at most one save and returns; the save's callback comes back here
            // for the next one. With A, B and C queued and B destroyed while A is saving, A's
            // callback takes B, finds it null, loops on and saves C. An empty list ends the chain.
            while (!documents->isEmpty()) {
                QPointer<TabDocument> d = documents->takeFirst();
                if (d) {
                    d->save([next](bool) { (*next)(); });
                    return;
                }
            }
        };
        (*next)();
    }, ShortcutAction::saveAll);
    add(file, tr("Fermer l'onglet"), [s] {
        // With the home page shown there is no selected id, and the optional must not be
        // dereferenced.
        if (s->selectedTabID())
            s->close(*s->selectedTabID(), false);
    }, ShortcutAction::closeTab);

    QMenu* tabs = bar->addMenu(tr("Onglets"));
    tabs->setObjectName(QStringLiteral("menuTabs"));
    add(tabs, tr("Relancer la session"), [s] {
        OpenTab* tab = s->selectedTab();
        if (tab && tab->terminal())
            tab->terminal()->restart();
    }, ShortcutAction::restartSession);
    tabs->addSeparator();
    add(tabs, tr("Onglet suivant"), [s] { s->selectTab(1); }, ShortcutAction::nextTab);
    add(tabs, tr("Onglet précédent"), [s] { s->selectTab(-1); }, ShortcutAction::previousTab);
    // No selected tab is how the state represents the home page.
    add(tabs, tr("Accueil"), [s] { s->setSelectedTabID(std::nullopt); }, ShortcutAction::home);
    detach_ = add(tabs, tr("Détacher l'onglet dans une fenêtre"), [this, s] {
        OpenTab* tab = s->selectedTab();
        // The shortcut can arrive without the menu having been opened, so the conditions that
        // refresh() uses to enable the item are tested again here. Without the hook the tab must
        // stay in place, as detaching it would leave it with no window.
        if (!tab || tab->isDetached() || !hooks_.openDetachedWindow)
            return;
        // Copied before detach(), so the hook needs only the id and nothing is read through the
        // tab pointer after that call.
        const QUuid id = tab->id;
        s->detach(tab);
        hooks_.openDetachedWindow(id);
    }, ShortcutAction::detachTab);
    split_ = add(tabs, tr("Split (mosaïque)"), [s] { s->toggleSplit(); }, ShortcutAction::toggleSplit);
    QMenu* mosaic = tabs->addMenu(tr("Mosaïque"));
    mosaic->setObjectName(QStringLiteral("menuMosaic"));
    // One item per layout the enum lists, so a new layout appears here without a change to this
    // menu.
    for (MosaicLayout layout : allCases<MosaicLayout>())
        add(mosaic, label(layout), [s, layout] { s->setMosaic(layout); });
    mosaic->addSeparator();
    // Leaving the mosaic also switches MultiExec off; clearing the layout alone would leave that
    // to the state.
    leaveMosaic_ = add(mosaic, tr("Quitter la mosaïque"), [s] {
        s->setMosaicValue(std::nullopt);
        s->setMultiExec(false);
    });
    tabs->addSeparator();
    add(tabs, tr("Rechercher…"), [s] { s->findInSelectedTerminal(); }, ShortcutAction::find);
    replace_ = add(tabs, tr("Rechercher et remplacer dans le fichier…"), [s] {
        OpenTab* tab = s->selectedTab();
        if (tab && tab->document())
            tab->document()->showFind(true);
    }, ShortcutAction::replace);
    add(tabs, tr("Agrandir le texte"), [s] { s->zoomSelectedTerminal(1.0); }, ShortcutAction::zoomIn);
    add(tabs, tr("Réduire le texte"), [s] { s->zoomSelectedTerminal(-1.0); }, ShortcutAction::zoomOut);
    add(tabs, tr("Taille du texte par défaut"), [s] { s->resetZoomSelectedTerminal(); }, ShortcutAction::zoomReset);
    logging_ = add(tabs, tr("Enregistrer la sortie dans un fichier"), [s] { s->toggleLogging(); });
    add(tabs, tr("Afficher le dossier des journaux"), [this] { showLogFolder(hooks_.openUrl); });
    tabs->addSeparator();
    multiExec_ = add(tabs, tr("MultiExec"), [s] { s->setMultiExec(!s->multiExec()); }, ShortcutAction::multiExec);
    // Qt flips the mark of a checkable action by itself when it is chosen. refresh() then sets it
    // from multiExec(), so the state decides what is shown.
    multiExec_->setCheckable(true);

    QMenu* view = bar->addMenu(tr("Présentation"));
    view->setObjectName(QStringLiteral("menuView"));
    sidebar_ = add(view, tr("Masquer la barre latérale"), [s] { s->setSidebarVisible(!s->sidebarVisible()); },
                   ShortcutAction::toggleSidebar);

    QMenu* help = bar->addMenu(tr("Aide"));
    help->setObjectName(QStringLiteral("menuHelp"));
    add(help, tr("Bienvenue dans Kolvenmark…"), [s] { s->setShown(AppState::Sheet::welcome, true); });
    add(help, tr("Rechercher les mises à jour…"), [this] {
        if (hooks_.checkForUpdates)
            hooks_.checkForUpdates();
    });
    add(help, tr("Raccourcis clavier"), [this] { showShortcutsHelp(state_); });
    help->addSeparator();
    add(help, tr("Signaler un problème…"), [this] {
        hooks_.openUrl(FeedbackLinks::bugReport(FeedbackLinks::appVersion(AppInfo::version(), QString()),
                                                FeedbackLinks::systemDescription()));
    });
    add(help, tr("Proposer une idée…"), [this] { hooks_.openUrl(FeedbackLinks::ideas()); });

    // Reading the state again on opening keeps values that belong to the tab's terminal, such as
    // isLogging(), current even when no signal of the state came with their change.
    for (QMenu* menu : {app, file, tabs, view, help})
        connect(menu, &QMenu::aboutToShow, this, &AppMenus::refresh);
    connect(&state_.settings(), &AppSettings::changed, this, &AppMenus::bindShortcuts);
    // The loop variable takes one type for the whole list, so a signal can join it only if its
    // signature is the same as the others'.
    for (auto signal : {&AppState::selectionChanged, &AppState::tabsChanged, &AppState::mosaicChanged,
                        &AppState::multiExecChanged, &AppState::sidebarChanged})
        connect(&state_, signal, this, &AppMenus::refresh);
    // The connections above report later changes only; the starting shortcuts and titles need
    // these two calls.
    bindShortcuts();
    refresh();
}

QAction* AppMenus::add(QMenu* menu, const QString& title, std::function<void()> run,
                       std::optional<ShortcutAction> shortcut)
{
    QAction* a = menu->addAction(title);
    // The count includes separators and submenus, and is taken after the insertion. In the help
    // menu the fourth entry is a separator, so the problem report item becomes action5menuHelp.
    // The menu needs its own object name before its first add(), and inserting an item renames
    // those after it. A remappable item gets a name from its ShortcutAction instead, which does
    // not depend on its position.
    a->setObjectName(QStringLiteral("action") + QString::number(menu->actions().size()) + menu->objectName());
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    if (shortcut) {
        a->setObjectName(QStringLiteral("action_") + toString(*shortcut));
        // Reached from every window of the application, detached ones included.
        a->setShortcutContext(Qt::ApplicationShortcut);
        shortcuts_.insert(*shortcut, a);
    }
    return a;
}

// Rebuilds the keys of every remappable action from the user's map. Runs at construction, at each
// settings change and once more from bindLayoutKeys().
void AppMenus::bindShortcuts()
{
    const ShortcutMap map = state_.settings().shortcuts();
    KeyboardLevels::MenuKeys keys;
    for (auto it = shortcuts_.cbegin(); it != shortcuts_.cend(); ++it) {
        const std::optional<KeyCombo> combo = map.combo(it.key());
        QList<QKeySequence> sequences;
        if (combo && layoutKeys_)
            sequences = keys.sequences(*combo);
        else if (const std::optional<QKeySequence> primary = combo ? combo->keyboardShortcut() : std::nullopt)
            sequences.append(*primary);
        // Replaces whatever was bound before. An action without a combination in the map gets an
        // empty list, which removes its old keys.
        it.value()->setShortcuts(sequences);
    }
}

void AppMenus::bindLayoutKeys()
{
    // Once the layout keys are in use, later settings changes bind them as well, so a second call
    // has nothing to add.
    if (layoutKeys_)
        return;
    layoutKeys_ = true;
    bindShortcuts();
}

bool AppMenus::trigger(const QKeySequence& sequence)
{
    QList<QAction*> candidates = shortcuts_.values();
    candidates.append(quit_);
    for (QAction* a : std::as_const(candidates)) {
        // shortcut() is the first sequence of an action, so the further keys bound for the layout
        // do not match here. An action with no key is skipped, and a partial match of a longer
        // sequence does not count.
        if (!a->shortcut().isEmpty() && a->shortcut().matches(sequence) == QKeySequence::ExactMatch) {
            // A disabled item still counts as found: the sequence belongs to it, so the caller is
            // told true although nothing runs.
            if (a->isEnabled())
                a->trigger();
            return true;
        }
    }
    return false;
}

void AppMenus::refresh()
{
    OpenTab* tab = state_.selectedTab();
    // Without the detached window there is nowhere to show the tab: not offered.
    detach_->setEnabled(hooks_.openDetachedWindow && tab && !tab->isDetached());
    // The item toggles the split, so its title names what choosing it would do next; the logging
    // and sidebar titles below work the same way.
    split_->setText(state_.mosaic() ? tr("Quitter le split") : tr("Split (mosaïque)"));
    leaveMosaic_->setEnabled(state_.mosaic().has_value());
    replace_->setEnabled(tab && tab->document());
    logging_->setEnabled(tab && tab->terminal());
    logging_->setText(tab && tab->terminal() && tab->terminal()->isLogging()
                          ? tr("Arrêter l'enregistrement de la sortie")
                          : tr("Enregistrer la sortie dans un fichier"));
    multiExec_->setChecked(state_.multiExec());
    sidebar_->setText(state_.sidebarVisible() ? tr("Masquer la barre latérale") : tr("Afficher la barre latérale"));
}

// Static, so the command palette can show the same help without holding an AppMenus.
void AppMenus::showShortcutsHelp(AppState& state)
{
    state.showAlert(AlertKind::shortcuts, tr("Raccourcis"), RibbonText::helpText(state.settings().shortcuts()));
}

void AppMenus::showLogFolder(const std::function<void(const QUrl&)>& openUrl)
{
    QString folder;
    try {
        // The lookup may throw an Error, which must not escape into the menu's signal handler.
        folder = AppState::logFolder();
    } catch (const Error&) {
        // Opened all the same: the file manager says what is wrong with it.
        folder = QDir::homePath() + QStringLiteral("/Documents/Kolvenmark/Logs");
    }
    openUrl(QUrl::fromLocalFile(folder));
}

} // namespace kol
