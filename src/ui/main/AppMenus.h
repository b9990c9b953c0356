#pragma once
// The menu bar of the main window: application, File, "Onglets", View and Help. Every item calls
// an operation of the application state; the 22 remappable items take their shortcut from the
// user's shortcut map, bound again as soon as it changes. Titles and enabled states follow the
// state each time a menu opens and whenever the state changes.

#include "model/ShortcutAction.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace kol {

class AppState;

class AppMenus : public QObject {
    Q_OBJECT
public:
    // Actions the window provides: opening the detached window of a tab, checking for updates
    // (which tells its own outcome), opening addresses. None: not offered yet.
    struct Hooks {
        std::function<void(const QUuid& tabID)> openDetachedWindow;
        std::function<void()> checkForUpdates;
        std::function<void(const QUrl&)> openUrl;
        // The shortcuts' other keys on the user's keyboard layout (a shifted shortcut typed where
        // its character is on the first level) are bound once the owner calls bindLayoutKeys():
        // reading the layout from the display takes milliseconds a first frame need not wait for.
        bool layoutKeysLater = false;
    };

    AppMenus(AppState& state, QMenuBar* bar, Hooks hooks, QObject* parent = nullptr);

    QAction* action(ShortcutAction action) const { return shortcuts_.value(action); }
    // The item whose shortcut is `sequence` (a remappable one, or Quit), run as if chosen: a
    // Ctrl+Shift chord typed in a terminal reaches its Ctrl shortcut through here. False when
    // none has it.
    bool trigger(const QKeySequence& sequence);
    // Binds the shortcuts' keys of the keyboard layout, when they were left for later.
    void bindLayoutKeys();
    // Titles, check marks and enabled states from the current state.
    void refresh();
    // The folder of output logs, created when missing, opened in the file manager.
    static void showLogFolder(const std::function<void(const QUrl&)>& openUrl);
    // The current keyboard shortcuts, as an alert of the state.
    static void showShortcutsHelp(AppState& state);

private:
    QAction* add(QMenu* menu, const QString& title, std::function<void()> run,
                 std::optional<ShortcutAction> shortcut = std::nullopt);
    void bindShortcuts();

    AppState& state_;
    Hooks hooks_;
    QHash<ShortcutAction, QAction*> shortcuts_;
    bool layoutKeys_ = true;
    QAction* quit_ = nullptr;
    QAction* detach_ = nullptr;
    QAction* split_ = nullptr;
    QAction* leaveMosaic_ = nullptr;
    QAction* replace_ = nullptr;
    QAction* logging_ = nullptr;
    QAction* multiExec_ = nullptr;
    QAction* sidebar_ = nullptr;
};

} // namespace kol
