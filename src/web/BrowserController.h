#pragma once
// The web tab's browser: owns the page view (QtWebEngine), decides which navigations run and which
// responses are saved as downloads, asks about untrusted certificates, logins and the page's
// JavaScript dialogs through the questions its view answers, and publishes what the tab view
// shows (address, title, navigation and loading state, progress, last failure, download notice).

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEngineView>
#include <functional>
#include <optional>
#include <utility>

class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineProfile;
class QAuthenticator;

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
    // controller looks at its own view.
    std::function<bool()> inActiveWindow;
};

class BrowserController : public QObject {
    Q_OBJECT
public:
    explicit BrowserController(QObject* parent = nullptr);
    ~BrowserController() override;

    // The address loaded for typed text, none when the text cannot be one.
    static std::optional<QUrl> url(const QString& text);

    // The one persistent profile of every web tab (cookies and site data kept between runs).
    static QWebEngineProfile* profile();

    QWebEngineView* webView() const { return view_.data(); }

    QString addressText() const { return addressText_; }
    void setAddressText(const QString& text);
    QString title() const { return title_; }
    bool canGoBack() const { return canGoBack_; }
    bool canGoForward() const { return canGoForward_; }
    bool isLoading() const { return isLoading_; }
    double progress() const { return progress_; }
    std::optional<QString> failure() const { return failure_; }
    std::optional<QString> downloadNotice() const { return downloadNotice_; }
    void setDownloadNotice(const std::optional<QString>& notice);
    // True while the user edits the address field: the page's address does not replace the text.
    bool isEditingAddress() const { return isEditingAddress_; }
    void setEditingAddress(bool editing) { isEditingAddress_ = editing; }
    // "host|fingerprint" of every certificate accepted in this tab.
    const QSet<QString>& trustedCertificates() const { return trusted_; }

    // Loads typed text, or says "Adresse invalide : …" and changes nothing else.
    void load(const QString& text);
    void reloadOrStop();
    void openInDefaultBrowser();
    void goBack();
    void goForward();
    // Stops loading and lets go of the questions: the tab is closing.
    void stop();

    BrowserAsks asks;
    // Shows a finished download; the file manager by default.
    std::function<void(const QString& path)> reveal;

    // The file name a suggested download name is saved under.
    static QString downloadName(const QString& suggested);
    // The first of folder/name, folder/"name 1.ext", … that `taken` does not hold.
    static QString freeDownloadPath(const QString& folder, const QString& name,
                                    const std::function<bool(const QString& path)>& taken);
    // SHA-256 of the leaf certificate's DER, as 32 upper-case hexadecimal pairs joined with ":";
    // "inconnue" without a chain.
    static QString fingerprint(const QList<QSslCertificate>& chain);
    // The text shown for a failed load; none for the failures that are not shown (cancelled).
    static std::optional<QString> failureText(int domain, int code, const QString& engineText);
    static BrowserQuestion certificateQuestion(const QString& host, const QString& fingerprint);
    static BrowserQuestion loginQuestion(const QString& host, const QString& realm, bool clearText);
    static BrowserQuestion pageQuestion(const QUrl& origin, const QString& message);

    // Called by the page.
    bool allowsNavigation(const QUrl& url) const;
    void alertFromPage(const QUrl& origin, const QString& message);
    bool confirmFromPage(const QUrl& origin, const QString& message);
    QStringList filesForPage(bool multiple, bool folders);

Q_SIGNALS:
    void changed();

private:
    void mirrorURL(const QUrl& url);
    void mirrorTitle();
    void mirrorHistory();
    void loadingChanged(const QWebEngineLoadingInfo& info);
    void certificateError(const QWebEngineCertificateError& error);
    void authenticate(const QUrl& url, QAuthenticator* authenticator);
    void downloadRequested(QWebEngineDownloadRequest* download);
    void downloadFinished(QWebEngineDownloadRequest* download);
    template<typename T> void publish(T& field, const T& value);

    QPointer<QWebEngineView> view_;
    QWebEnginePage* page_ = nullptr;
    QString addressText_;
    QString title_;
    bool canGoBack_ = false;
    bool canGoForward_ = false;
    bool isLoading_ = false;
    double progress_ = 0;
    std::optional<QString> failure_;
    std::optional<QString> downloadNotice_;
    bool isEditingAddress_ = false;
    QSet<QString> trusted_;
    QHash<QWebEngineDownloadRequest*, QString> downloads_;
};

} // namespace kol
