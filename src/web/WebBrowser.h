#pragma once
// What the application knows of a web tab's browser. The browser itself (the page view, the
// engine's questions, downloads) lives in the web engine module, which links Qt WebEngine and is
// loaded only when the first web tab opens (WebEngine.h); the program itself never maps the
// engine. Nothing here is defined out of line, so the module and the program share no code but
// Qt's and the standard library's.

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtPlugin>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

namespace kol {

// One question for the user: the alert's message text, its informative text and its style.
struct BrowserQuestion {
    QString title;
    QString text;
    bool warning = false;
    bool operator==(const BrowserQuestion&) const = default;
};

// How the user is asked; an unset question is answered "no" (cancelled, refused, no files).
struct BrowserAsks {
    // "Annuler" / "Continuer": `done(true)` when the user chose to continue. May answer later.
    std::function<void(const BrowserQuestion&, std::function<void(bool proceed)> done)> certificate;
    // "Se connecter" with the typed user name and password, or none for "Annuler".
    std::function<std::optional<std::pair<QString, QString>>(const BrowserQuestion&)> login;
    std::function<void(const BrowserQuestion&)> alert;
    // True for "OK".
    std::function<bool(const BrowserQuestion&)> confirm;
    // The chosen local paths; empty when cancelled.
    std::function<QStringList(bool multiple, bool folders)> chooseFiles;
    // Whether the page is in the active window and shown: logins are asked only then. Unset, the
    // browser looks at its own view.
    std::function<bool()> inActiveWindow;
};

// What a browser asks of the program: the program's rule for typed addresses and the desktop's
// services (WebEngine::host() gives the program's).
struct WebBrowserHost {
    // The address loaded for typed text; none when the text cannot be one.
    std::function<std::optional<QUrl>(const QString& typed)> address;
    // Hands an address to the default browser; false when nothing opened it.
    std::function<bool(const QUrl& url)> openOutside;
    // Shows a finished download (in the file manager).
    std::function<void(const QString& path)> reveal;
    // Marks a downloaded file with the address it came from.
    std::function<void(const QString& path, const QUrl& origin)> markDownloaded;
    // The application's data and cache folders: the engine keeps its site data and cache there.
    QString dataFolder;
    QString cacheFolder;
};

// The browser of one web tab: what its view shows and what the user's actions ask of it.
class WebBrowser {
public:
    virtual ~WebBrowser() = default;

    // The object whose end is the browser's end (views hold it weakly).
    virtual QObject* lifetime() = 0;
    // Calls `changed` whenever a shown value changes, for as long as `context` lives.
    virtual QMetaObject::Connection onChange(QObject* context, std::function<void()> changed) = 0;
    // The page itself; it belongs to the browser and outlives the views that host it.
    virtual QWidget* pageView() const = 0;

    virtual QString addressText() const = 0;
    virtual void setAddressText(const QString& text) = 0;
    virtual QString title() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual bool isLoading() const = 0;
    virtual double progress() const = 0;
    virtual std::optional<QString> failure() const = 0;
    virtual std::optional<QString> downloadNotice() const = 0;
    virtual void setDownloadNotice(const std::optional<QString>& notice) = 0;
    // True while the user edits the address field: the page's address does not replace the text.
    virtual bool isEditingAddress() const = 0;
    virtual void setEditingAddress(bool editing) = 0;
    virtual double zoom() const = 0;
    virtual void setZoom(double zoom) = 0;
    virtual void setAsks(BrowserAsks asks) = 0;

    // Loads typed text, or says "Adresse invalide : …" and changes nothing else.
    virtual void load(const QString& text) = 0;
    virtual void reloadOrStop() = 0;
    virtual void openInDefaultBrowser() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Stops loading and lets go of the questions: the tab is closing.
    virtual void stop() = 0;
};

// The entry of the web engine module.
class WebEngineFactory {
public:
    virtual ~WebEngineFactory() = default;
    virtual std::unique_ptr<WebBrowser> makeBrowser(WebBrowserHost host) = 0;
};

} // namespace kol

// Changed whenever WebBrowser or WebEngineFactory change: a module of another build is refused
// instead of being called through a table it does not have.
#define KOL_WEB_ENGINE_IID "com.halberwick.kolvenmark.WebEngineFactory/1"
Q_DECLARE_INTERFACE(kol::WebEngineFactory, KOL_WEB_ENGINE_IID)
