#pragma once
// What the tab strip, its items, the detached windows and the mosaic need of the application:
// the open tabs as plain rows, rebuilt from the application state whenever it changes, and the
// user's actions on them. The views hold tab ids only; the application state implements this.

#include <QColor>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QUuid>
#include <optional>

class QWidget;

namespace kol {

class TerminalController;

enum class TabContentKind { terminal, external, rdp, editor };

// One open tab as the views show it.
struct TabRow {
    QUuid id;
    int number = 0;
    QString baseTitle;
    TabContentKind kind = TabContentKind::terminal;
    // The tab's session: its symbol and colour, and whether "Dupliquer l'onglet" can reopen it
    // (a session other than a local shell without a name).
    bool hasSession = false;
    QString sessionSymbol;
    QColor sessionTint;
    bool duplicable = false;
    bool detached = false;
    bool inMosaic = false;
    // terminal
    bool running = true;
    bool endedWell = false; // a tab that ran one command successfully: no warning
    std::optional<QString> legacyNotice;
    // editor
    QString fileName;
    QString path;
    QString host;
    bool modified = false;
    // remote desktop
    bool antiIdle = false;

    friend bool operator==(const TabRow&, const TabRow&) = default;
};

class TabHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The open tabs in strip order.
    virtual QList<TabRow> tabs() const = 0;
    // None: the home page (or a shared folder) is shown.
    virtual std::optional<QUuid> selectedTabID() const = 0;

    // Selects the tab, or the home page with none, and clears the shared-folder selection.
    virtual void select(const std::optional<QUuid>& id) = 0;
    virtual void openLocalTerminal() = 0;
    // The insertion index counts among the other tabs; the tab's own place changes nothing.
    virtual void moveTab(const QUuid& id, int index) = 0;
    // Not forced: asks first where closing asks (a running session, unsaved changes).
    virtual void close(const QUuid& id) = 0;
    // Marks the tab detached, then opens its window (DetachedTabWindows::open).
    virtual void detach(const QUuid& id) = 0;
    // Puts a detached tab back in the main window and selects it; nothing for another tab.
    virtual void reattach(const QUuid& id) = 0;
    virtual void restart(const QUuid& id) = 0;
    virtual void setAntiIdle(const QUuid& id, bool on) = 0;
    virtual void addToMosaic(const QUuid& id) = 0;
    virtual void removeFromMosaic(const QUuid& id) = 0;
    // Opens the tab's session again in a new tab, without touching the stored copy.
    virtual void duplicate(const QUuid& id) = 0;

    // Screen point at which a freshly detached window puts its top-left corner, once.
    virtual void setPendingDetachOrigin(const QUuid& id, const QPoint& screenPoint) = 0;
    virtual std::optional<QPoint> takePendingDetachOrigin(const QUuid& id) = 0;
    // The window that shows a detached tab, recorded by that window; null when there is none.
    virtual QWidget* detachedWindow(const QUuid& id) const = 0;
    virtual void setDetachedWindow(const QUuid& id, QWidget* window) = 0;

    // The tab's terminal, for terminal tabs.
    virtual TerminalController* terminal(const QUuid& id) const = 0;
    // A new view of the tab's content for a window or pane; null when the tab is gone.
    virtual QWidget* makeContentView(const QUuid& id, bool focusOnAttach, QWidget* parent) = 0;

Q_SIGNALS:
    // Tabs opened, closed, moved, retitled, detached, or a terminal's state changed.
    void tabsChanged();
    void selectionChanged();
};

} // namespace kol
