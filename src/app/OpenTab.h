#pragma once
// One open tab of the main window (or of a window of its own): what it shows and everything it
// owns. Only the application state creates tabs; closing a tab stops what it owns before it goes.

#include "app/TabParts.h"
#include "launch/SSHTunnel.h"
#include "model/Session.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>

namespace kol {

class MacroPlayer;
class TerminalController;

class OpenTab : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        terminal, // SSH, Telnet, serial, local shell, mosh and SFTP-command terminals
        external, // follows from the session's type: VNC handed out, FTP and S3 browsers, web pages, gateways
        rdp,      // embedded remote desktop
        editor,   // text editor
    };

    // The content comes with its kind; the tab takes ownership of the object given.
    static OpenTab* makeTerminal(int number, const std::optional<Session>& session, TerminalController* controller,
                                 const QString& title, QObject* parent);
    static OpenTab* makeExternal(int number, const Session& session, const QString& title, QObject* parent);
    static OpenTab* makeRemoteDesktop(int number, const std::optional<Session>& session, TabRemoteDesktop* rdp,
                                      const QString& title, QObject* parent);
    static OpenTab* makeEditor(int number, TabDocument* document, const QString& title, QObject* parent);
    ~OpenTab() override;

    const QUuid id = QUuid::createUuid();
    const int number;
    const std::optional<Session> session;
    bool openedFromStore = false;
    const Kind kind;

    TerminalController* terminal() const { return terminal_; }
    TabRemoteDesktop* remoteDesktop() const { return rdp_; }
    TabDocument* document() const { return document_; }

    // --- Published ---------------------------------------------------------------------------
    QString baseTitle() const { return baseTitle_; }
    void setBaseTitle(const QString& title);
    // "<number>. <title>", as tabs, panes and windows show it.
    QString title() const;
    bool sessionEnded() const { return sessionEnded_; }
    void setSessionEnded(bool ended);
    std::optional<QString> status() const { return status_; }
    void setStatus(const std::optional<QString>& status);
    bool isDetached() const { return isDetached_; }
    void setDetached(bool detached);
    TabMonitor* monitor() const { return monitor_.get(); }
    void setMonitor(std::unique_ptr<TabMonitor> monitor);
    std::unique_ptr<TabMonitor> takeMonitor();

    // --- Owned parts -------------------------------------------------------------------------
    std::shared_ptr<SSHTunnel> tunnel;              // RDP or VNC behind an SSH gateway
    std::unique_ptr<TabFileBrowser> sftp;           // side browser, or the browser of an FTP or S3 tab
    std::unique_ptr<ShellFollower> shellFollower;
    QPointer<TabFileBrowser> sharedSFTP;            // borrowed from another tab (a remote file's editor)
    std::unique_ptr<TabWebPage> web;
    std::optional<QString> controlSocket;           // ssh control socket of an SSH or SFTP terminal
    std::unique_ptr<MacroPlayer> startupMacroPlayer;
    QPointer<QWidget> detachedWindow;
    std::optional<QPoint> pendingDetachOrigin;

    // The browser the sidebar's file mode shows: none for FTP and S3 tabs (their browser is the
    // tab itself), else the owned one, else the borrowed one while it exists.
    TabFileBrowser* sidebarBrowser() const;

Q_SIGNALS:
    // A published field changed.
    void changed();

private:
    OpenTab(int number, const std::optional<Session>& session, Kind kind, const QString& title, QObject* parent);

    TerminalController* terminal_ = nullptr;
    TabRemoteDesktop* rdp_ = nullptr;
    TabDocument* document_ = nullptr;

    QString baseTitle_;
    bool sessionEnded_ = false;
    std::optional<QString> status_;
    bool isDetached_ = false;
    std::unique_ptr<TabMonitor> monitor_;
};

} // namespace kol
