#pragma once
// What an open tab may own besides its terminal, as the application state sees it. The areas that
// build these parts (remote file browser, shell-folder follower, server monitor, editor, remote
// desktop, web page) implement the interfaces; the state only starts, stops and asks them.

#include "editor/TabDocument.h"
#include "files/SFTPWire.h"
#include "launch/LaunchSpec.h"
#include "model/Session.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QString>

namespace kol {

class SFTPBrowserModel;

// A remote file browser owned by a tab (the side browser of an SSH tab, an FTP or S3 tab).
class TabFileBrowser : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Listing done and shown.
    virtual bool isReady() const = 0;
    // The folder shown.
    virtual QString path() const = 0;
    virtual QList<SFTPEntry> entries() const = 0;
    // The pane's model, which the browser views show; none for a browser that has no pane.
    virtual SFTPBrowserModel* model() { return nullptr; }
    // Cancels the connection attempt, the transfers and the watchers, closes the connection and
    // removes the browser's working files.
    virtual void close() = 0;
    // The session the browser rides on ended: its connection is let go and the browser shows
    // itself closed until the session runs again. Nothing for a browser of its own connection.
    virtual void sessionEnded() {}
    // The local copies with edits the server had not got, kept by close() instead of deleted.
    virtual QStringList keptCopies() const { return {}; }

Q_SIGNALS:
    void changed();
};

// Follows the terminal shell's working folder for the side browser.
class ShellFollower {
public:
    virtual ~ShellFollower() = default;
    // A key that ends or interrupts a command was typed: forget the busy reads and look again
    // `seconds` from now.
    virtual void nudge(double seconds) = 0;
};

// The server monitor of a terminal tab.
class TabMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // (Re)starts the monitoring process over the tab's control socket.
    virtual void start(const Session& session, const QString& socket, const Environment& environment) = 0;
    // Stops it; the last statistics stay.
    virtual void stop() = 0;
    virtual bool isUnsupported() const = 0;
    virtual bool hasStats() const = 0;

Q_SIGNALS:
    void stateChanged();
    void statsChanged();
};

// The controller of an embedded remote desktop.
class TabRemoteDesktop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void disconnect() = 0;
};

// The page of a web tab.
class TabWebPage : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Loads typed text (an invalid address is said in the page's view).
    virtual void load(const QString& text) = 0;
    // Stops loading and lets go of the page's delegates and subscriptions.
    virtual void stop() = 0;
    virtual double zoom() const = 0;
    virtual void setZoom(double zoom) = 0;
};

} // namespace kol
