#pragma once
// The web tab's browser: owns the page view (QtWebEngine), decides which navigations run and which
// responses are saved as downloads, asks about untrusted certificates, logins and the page's
// JavaScript dialogs through the questions its view answers, and publishes what the tab view
// shows (address, title, navigation and loading state, progress, last failure, download notice).
// It belongs to the web engine module: the program reaches it only through WebBrowser.

#include "web/WebBrowser.h"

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

class BrowserController : public QObject, public WebBrowser {
    Q_OBJECT
public:
    // `host`: the program's address rule and desktop services (WebEngine::host()).
    explicit BrowserController(WebBrowserHost host, QObject* parent = nullptr);
    ~BrowserController() override;

    // The address loaded for typed text, none when the text cannot be one.
    std::optional<QUrl> url(const QString& text) const;

    // The one persistent profile of every web tab (cookies and site data kept between runs), in
    // the folders of the first tab's host.
    QWebEngineProfile* profile() const;

    QWebEngineView* webView() const { return view_.data(); }

    QObject* lifetime() override { return this; }
    QMetaObject::Connection onChange(QObject* context, std::function<void()> changed) override;
    QWidget* pageView() const override;
    QString addressText() const override { return addressText_; }
    void setAddressText(const QString& text) override;
    QString title() const override { return title_; }
    bool canGoBack() const override { return canGoBack_; }
    bool canGoForward() const override { return canGoForward_; }
    bool isLoading() const override { return isLoading_; }
    double progress() const override { return progress_; }
    std::optional<QString> failure() const override { return failure_; }
    std::optional<QString> downloadNotice() const override { return downloadNotice_; }
    void setDownloadNotice(const std::optional<QString>& notice) override;
    bool isEditingAddress() const override { return isEditingAddress_; }
    void setEditingAddress(bool editing) override { isEditingAddress_ = editing; }
    double zoom() const override;
    void setZoom(double zoom) override;
    void setAsks(BrowserAsks asks) override { this->asks = std::move(asks); }

    // "host|fingerprint" of every certificate accepted in this tab.
    const QSet<QString>& trustedCertificates() const { return trusted_; }

    void load(const QString& text) override;
    void reloadOrStop() override;
    void openInDefaultBrowser() override;
    void goBack() override;
    void goForward() override;
    void stop() override;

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
    // `certifiedNames`, when given, says the certificate is made out to other names than `host`
    // (the names it does hold, possibly none): the question then says so rather than "unknown".
    static BrowserQuestion certificateQuestion(const QString& host, const QString& fingerprint,
                                               const std::optional<QStringList>& certifiedNames = std::nullopt);
    // The names a certificate is made out to: its DNS and IP alternative names, else its common name.
    static QStringList certifiedNames(const QSslCertificate& certificate);
    // Whether one of those names is `host` (a "*." name stands for exactly one more label).
    static bool certifies(const QSslCertificate& certificate, const QString& host);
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

    WebBrowserHost host_;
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
    // Certificate questions open now, and whether the page view was hidden for them: behind a
    // question the view would show the engine's error page of the address before.
    int certificateQuestions_ = 0;
    bool hiddenForQuestion_ = false;
    QSet<QString> trusted_;
    QHash<QWebEngineDownloadRequest*, QString> downloads_;
};

} // namespace kol
