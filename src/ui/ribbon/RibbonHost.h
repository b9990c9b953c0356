#pragma once
// What the ribbon needs of the application: a few states it shows and the actions its buttons
// and tools run. The application state implements it; the ribbon reads it again at every change.

#include <QObject>
#include <QString>
#include <QStringList>

namespace kol {

enum class RibbonSheet { tunnels, credentials, keys, scanner, capture, wakeOnLAN };

// The Monitoring button: no tab selected, a tab whose connection cannot be monitored, a tab that
// can be, or one whose monitor runs.
enum class MonitoringAvailability { noTab, unavailable, stopped, running };

class RibbonHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual int runningTunnels() const = 0;
    virtual bool hasMosaic() const = 0;
    virtual bool macrosShown() const = 0; // the sidebar shows the macros
    virtual bool multiExec() const = 0;
    virtual MonitoringAvailability monitoring() const = 0;
    virtual QStringList pinnedTools() const = 0;

    // A new SSH session at the top level of the tree, in the session editor.
    virtual void newSession() = 0;
    virtual void toggleSplit() = 0;
    // Sessions when the macros are shown, macros otherwise.
    virtual void toggleMacros() = 0;
    virtual void setMultiExec(bool on) = 0;
    // Stops the selected tab's monitor when it runs, starts it (by hand) otherwise.
    virtual void toggleMonitoring() = 0;
    virtual void openLocalTerminal() = 0;
    // A new local terminal tab titled `title` whose login shell (zsh) runs `command`.
    virtual void runInTerminal(const QString& title, const QString& command) = 0;
    virtual void show(RibbonSheet sheet) = 0;
    virtual void setPinnedTools(const QStringList& ids) = 0;
    virtual void openSettings() = 0;

Q_SIGNALS:
    void changed();
};

} // namespace kol
