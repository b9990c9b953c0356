/*
 * Drives one web page view and turns the engine's signals into fields a tab can show. The
 * constructor connects the signals; their handlers copy address, title, history and loading state
 * through publish(), which emits changed() when a value differs. Questions go the other way:
 * BrowserPage and the certificate and login handlers pass them to the functions in asks, and where
 * one is absent the answer is a refusal or nothing happens. Downloads arrive through a profile
 * shared between controllers and stay in downloads_ until they end. stop() empties both asks and
 * downloads_, and the destructor runs it before deleting the view.
 */
#include "web/BrowserController.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QStandardPaths>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <sys/stat.h>

namespace kol {

namespace {

// Serves networkErrorText, which is no QObject member. Without a matching translation the French
// source text itself comes back.
QString tr(const char* text)
{
    return QCoreApplication::translate("BrowserController", text);
}

// The page forwards the engine's questions to its controller.
class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(BrowserController* controller, QObject* parent)
        : QWebEnginePage(controller->profile(), parent), controller_(controller)
    {
    }

protected:
    // The navigation type and the main-frame flag are ignored, so frames inside a page follow the
    // same scheme rule as the page itself. Returning false drops the navigation.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        return controller_ && controller_->allowsNavigation(url);
    }
    void javaScriptAlert(const QUrl& origin, const QString& message) override
    {
        if (controller_)
            controller_->alertFromPage(origin, message);
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override
    {
        return controller_ && controller_->confirmFromPage(origin, message);
    }
    // The engine's suggested names and accepted types are not passed on. Opening a single file
    // arrives at the controller as false, false; an empty list means nothing was chosen.
    QStringList chooseFiles(FileSelectionMode mode, const QStringList&, const QStringList&) override
    {
        if (!controller_)
            return {};
        return controller_->filesForPage(mode == FileSelectOpenMultiple, mode == FileSelectUploadFolder);
    }

private:
    // Becomes null once the controller is destroyed; the overrides above then refuse, stay silent
    // or return no file instead of calling into a dead object.
    QPointer<BrowserController> controller_;
};

// Chromium's network error numbers that users meet most, said in French.
std::optional<QString> networkErrorText(int code)
{
    switch (code) {
    case -7:
    case -118:
        return tr("Le serveur n'a pas répondu à temps.");
    case -100:
        return tr("Le serveur a fermé la connexion.");
    case -101:
        return tr("La connexion a été réinitialisée.");
    case -102:
        return tr("Le serveur a refusé la connexion.");
    case -104:
    case -109:
        return tr("Le serveur est injoignable.");
    case -105:
    case -137:
        return tr("Le nom du serveur est introuvable.");
    case -106:
        return tr("Aucune connexion au réseau.");
    case -107:
    case -113:
        return tr("La connexion sécurisée avec le serveur a échoué.");
    case -310:
        return tr("La page redirige vers elle-même sans fin.");
    case -324:
        return tr("Le serveur n'a renvoyé aucune donnée.");
    default:
        break;
    }
    // Covers -200 down to -299 for codes the switch did not name. The cases -310 and -324 lie
    // outside this range and keep their own texts.
    if (code <= -200 && code > -300)
        return tr("Le certificat du serveur n'est pas valable.");
    return std::nullopt;
}

} // namespace

BrowserController::BrowserController(WebBrowserHost host, QObject* parent) : QObject(parent), host_(std::move(host))
{
    // Copied into a public member that downloadFinished calls, so replacing reveal later takes
    // effect while host_.reveal stays as it was given.
    reveal = host_.reveal;
    view_ = new QWebEngineView;
    // The BrowserPage constructor calls profile(), which reads the folders in host_, so host_ must
    // be set by then. The view is the page's parent and deletes it.
    page_ = new BrowserPage(this, view_);
    view_->setPage(page_);
    view_->resize(900, 600);

    connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        mirrorURL(url);
        mirrorTitle();
        mirrorHistory();
    });
    connect(page_, &QWebEnginePage::titleChanged, this, [this] { mirrorTitle(); });
    connect(page_, &QWebEnginePage::loadStarted, this, [this] {
        publish(isLoading_, true);
        mirrorHistory();
    });
    // The engine counts from 0 to 100 and progress_ from 0 to 1: 45 becomes 0.45.
    connect(page_, &QWebEnginePage::loadProgress, this, [this](int percent) { publish(progress_, percent / 100.0); });
    // The signal's success flag is not used here: failures are reported through loadingChanged,
    // which has the error's domain and code.
    connect(page_, &QWebEnginePage::loadFinished, this, [this] {
        publish(isLoading_, false);
        mirrorHistory();
        mirrorTitle();
    });
    connect(page_, &QWebEnginePage::loadingChanged, this, &BrowserController::loadingChanged);
    connect(page_, &QWebEnginePage::certificateError, this, &BrowserController::certificateError);
    connect(page_, &QWebEnginePage::authenticationRequired, this, &BrowserController::authenticate);
    // Links and scripts that open a window load in this same page: a tab never makes a second view.
    connect(page_, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // The request is never given a page of its own, so no window opens. An address with a
        // refused scheme leaves the current page as it is.
        const QUrl url = request.requestedUrl();
        if (allowsNavigation(url))
            page_->load(url);
    });
    connect(profile(), &QWebEngineProfile::downloadRequested, this, &BrowserController::downloadRequested);
}

BrowserController::~BrowserController()
{
    // Must come before the delete: stop() still uses the page, which the view destroys with
    // itself.
    stop();
    // The QPointer is null if another owner, such as a parent widget, has already deleted the
    // view, and deleting null does nothing.
    delete view_.data();
}

std::optional<QUrl> BrowserController::url(const QString& text) const
{
    // With no address rule from the host every text counts as invalid, so load() then reports a
    // failure for whatever was typed.
    return host_.address ? host_.address(text) : std::nullopt;
}

QWebEngineProfile* BrowserController::profile() const
{
    // Named, so on disk: a profile without a name keeps nothing once the application ends. It
    // belongs to the application object, which outlives every tab's page.
    static QPointer<QWebEngineProfile> shared;
    if (!shared) {
        shared = new QWebEngineProfile(QStringLiteral("Kolvenmark"), QCoreApplication::instance());
        // Beside the application's own data and caches rather than in a folder of the engine's
        // choosing; the data folder stays private even when the engine is the first to make it.
        ::mkdir(QFile::encodeName(host_.dataFolder).constData(), 0700);
        // Set straight after construction: the first call comes from the first page's constructor,
        // so the folders are in place before a page uses the profile.
        shared->setPersistentStoragePath(host_.dataFolder + QStringLiteral("/QtWebEngine"));
        shared->setCachePath(host_.cacheFolder + QStringLiteral("/QtWebEngine"));
        shared->setDownloadPath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    }
    return shared;
}

QMetaObject::Connection BrowserController::onChange(QObject* context, std::function<void()> changed)
{
    return connect(this, &BrowserController::changed, context, std::move(changed));
}

QWidget* BrowserController::pageView() const
{
    return view_.data();
}

double BrowserController::zoom() const
{
    return view_ ? view_->zoomFactor() : 1.0;
}

void BrowserController::setZoom(double zoom)
{
    if (view_)
        view_->setZoomFactor(zoom);
}

// The field is written before the signal goes out, so a listener that reads it back gets the new
// value. changed() does not say which field moved, and a method that publishes several fields can
// emit it several times, with the later fields still old at the first emission.
template<typename T> void BrowserController::publish(T& field, const T& value)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT changed();
}

void BrowserController::setAddressText(const QString& text)
{
    publish(addressText_, text);
}

void BrowserController::setDownloadNotice(const std::optional<QString>& notice)
{
    publish(downloadNotice_, notice);
}

void BrowserController::mirrorURL(const QUrl& url)
{
    // While the user is editing, a redirect or a script's navigation must not overwrite the typed
    // text. A blank page also leaves the address field alone, so text entered before the first
    // load survives.
    if (isEditingAddress_ || url.isEmpty() || url.toString() == QLatin1String("about:blank"))
        return;
    publish(addressText_, url.toString());
}

void BrowserController::mirrorTitle()
{
    // The engine names a page without a title by its address; such a page has no title here.
    const QString title = page_->title();
    const QUrl url = page_->url();
    const QString bare = url.toString(QUrl::RemoveScheme).mid(2);
    const bool isAddress = title == url.toString() || title == url.toDisplayString() || title == bare
                           || title == url.toString(QUrl::RemoveScheme | QUrl::StripTrailingSlash).mid(2);
    publish(title_, isAddress ? QString() : title);
}

void BrowserController::mirrorHistory()
{
    publish(canGoBack_, page_->history()->canGoBack());
    publish(canGoForward_, page_->history()->canGoForward());
}

void BrowserController::load(const QString& text)
{
    // An unusable text only sets the failure: the page shown, the address field and the editing
    // flag stay as they are, so the user can correct what was typed.
    const std::optional<QUrl> address = url(text);
    if (!address) {
        publish(failure_, std::optional<QString>(tr("Adresse invalide : ") + text));
        return;
    }
    publish(failure_, std::optional<QString>());
    // Ends editing before the load, otherwise mirrorURL would go on ignoring the page's address
    // changes and a redirect would not show in the field.
    isEditingAddress_ = false;
    publish(addressText_, address->toString());
    page_->load(*address);
}

void BrowserController::reloadOrStop()
{
    // While loading this cancels. With a real page shown it reloads that page's own address, even
    // if the field now holds other text. Only an empty or blank page makes it load the typed text.
    if (isLoading_)
        page_->triggerAction(QWebEnginePage::Stop);
    else if (!page_->url().isEmpty() && page_->url().toString() != QLatin1String("about:blank"))
        page_->triggerAction(QWebEnginePage::Reload);
    else
        load(addressText_);
}

void BrowserController::openInDefaultBrowser()
{
    std::optional<QUrl> address;
    // The page's address wins over the field, so half-typed text is used only when no real page is
    // shown.
    if (!page_->url().isEmpty() && page_->url().toString() != QLatin1String("about:blank"))
        address = page_->url();
    else
        address = url(addressText_);
    // When nothing opened it, the page stays here, where it is already shown.
    if (address && host_.openOutside)
        host_.openOutside(*address);
}

void BrowserController::goBack()
{
    page_->triggerAction(QWebEnginePage::Back);
}

void BrowserController::goForward()
{
    page_->triggerAction(QWebEnginePage::Forward);
}

void BrowserController::stop()
{
    // Emptied first, so that a question raised during the shutdown below meets no handler:
    // certificates are rejected, logins cancelled and confirmations answered with false.
    asks = {};
    if (!page_)
        return;
    page_->triggerAction(QWebEnginePage::Stop);
    // Only the constructor makes this connection, so after stop() the controller takes no more
    // downloads. To cancel just the current load, reloadOrStop() is the method.
    disconnect(profile(), nullptr, this, nullptr);
    // Downloads go with their tab. Left alone, the engine could carry on or resume them with no
    // page behind them, and such a download cannot be told apart from the next tab's.
    for (auto it = downloads_.begin(); it != downloads_.end(); ++it) {
        // Disconnected before cancelling: a state change reported during cancel() would run
        // downloadFinished, which erases from downloads_ while this loop walks it.
        disconnect(it.key(), nullptr, this, nullptr);
        it.key()->cancel();
    }
    downloads_.clear();
}

bool BrowserController::allowsNavigation(const QUrl& url) const
{
    // The scheme is compared in lower case. An address without a scheme matches nothing and is
    // refused.
    static const QSet<QString> shown{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("about"),
                                     QStringLiteral("blob"), QStringLiteral("data")};
    // Other schemes (mailto, file, custom ones) are dropped: no other application is started.
    return shown.contains(url.scheme().toLower());
}

void BrowserController::loadingChanged(const QWebEngineLoadingInfo& info)
{
    // A new load clears the last failure whoever started it: load(), a link or a reload. A stopped
    // or successful load changes nothing here.
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        publish(failure_, std::optional<QString>());
        return;
    }
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    // When failureText gives nothing, the failure stays as the load's start left it, normally
    // empty.
    if (const std::optional<QString> text = failureText(info.errorDomain(), info.errorCode(), info.errorString()))
        publish(failure_, text);
}

std::optional<QString> BrowserController::failureText(int domain, int code, const QString& engineText)
{
    // Cancelled loads (a stop, a navigation turned into a download or refused) say nothing, and an
    // HTTP error status comes with the server's own page, which is shown as it is.
    if (domain == QWebEngineLoadingInfo::HttpStatusCodeDomain || domain == QWebEngineLoadingInfo::NoErrorDomain)
        return std::nullopt;
    // The domains must be sorted out before this point: in the HTTP domain the code is a status
    // such as 404, not a network error number.
    if (code == -3 /* ERR_ABORTED */)
        return std::nullopt;
    // Known codes get a French sentence of their own, for example -105 for an unknown server name.
    // The rest fall through to the general sentence, with the engine's text in brackets if it has
    // one.
    if (const std::optional<QString> text = networkErrorText(code))
        return text;
    return engineText.isEmpty() ? tr("La page n'a pas pu être chargée.")
                                : tr("La page n'a pas pu être chargée (%1).").arg(engineText);
}

QString BrowserController::fingerprint(const QList<QSslCertificate>& chain)
{
    if (chain.isEmpty())
        return tr("inconnue");
    const QByteArray digest = QCryptographicHash::hash(chain.first().toDer(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex(':').toUpper());
}

QStringList BrowserController::certifiedNames(const QSslCertificate& certificate)
{
    QStringList names;
    // Entries of other kinds, such as e-mail addresses, are skipped. A certificate holding only
    // those still falls back to its common name below, whereas one DNS or IP entry is enough to
    // leave the common name out.
    const auto alternatives = certificate.subjectAlternativeNames();
    for (auto it = alternatives.constBegin(); it != alternatives.constEnd(); ++it)
        if ((it.key() == QSsl::DnsEntry || it.key() == QSsl::IpAddressEntry) && !names.contains(it.value()))
            names.append(it.value());
    if (names.isEmpty())
        for (const QString& common : certificate.subjectInfo(QSslCertificate::CommonName))
            if (!common.isEmpty() && !names.contains(common))
                names.append(common);
    return names;
}

bool BrowserController::certifies(const QSslCertificate& certificate, const QString& host)
{
    QString wanted = host.toLower();
    // A fully qualified "example.org." names the same host as "example.org", and certificates
    // carry the form without the final dot.
    if (wanted.endsWith(u'.'))
        wanted.chop(1);
    const QHostAddress address(wanted);
    for (const QString& name : certifiedNames(certificate)) {
        const QString n = name.toLower();
        // For an IP host only addresses are compared, as parsed values, so "::1" matches
        // "0:0:0:0:0:0:0:1". The continue keeps wildcard names from ever matching an address.
        if (!address.isNull()) {
            if (QHostAddress(n) == address)
                return true;
            continue;
        }
        if (n == wanted)
            return true;
        const qsizetype dot = wanted.indexOf(u'.');
        if (n.startsWith(QLatin1String("*.")) && dot > 0 && wanted.mid(dot + 1) == n.mid(2))
            return true;
    }
    return false;
}

BrowserQuestion BrowserController::certificateQuestion(const QString& host, const QString& fingerprint,
                                                       const std::optional<QStringList>& certifiedNames)
{
    const QString title = tr("Le certificat de ") + host + tr(" n'est pas approuvé");
    const QString print = tr("\n\nEmpreinte SHA-256 :\n") + fingerprint;
    if (certifiedNames) {
        // Another name is what a mistyped address, a wrong DNS entry or someone in between gives:
        // the site's own certificate, unknown or not, would carry the name asked for.
        QStringList quoted;
        // At most five names are quoted, since one certificate can carry a great many.
        for (const QString& name : certifiedNames->mid(0, 5))
            quoted << QStringLiteral("« ") + name + QStringLiteral(" »");
        // Passing both values to a single arg() call fills them in one pass, so a "%2" inside a
        // certificate's name stays plain text. Chained calls would substitute into it.
        const QString made = quoted.isEmpty()
                                 ? tr("Ce certificat n'est établi pour aucun nom, pas pour « %1 ».").arg(host)
                                 : tr("Ce certificat est établi pour %1, pas pour « %2 ».")
                                       .arg(quoted.join(QStringLiteral(", ")), host);
        return {title,
                made + tr(" Ce n'est peut-être pas le serveur attendu : vérifiez l'adresse, et continuez seulement si "
                          "vous savez pourquoi les noms diffèrent.")
                    + print,
                true};
    }
    return {title,
            tr("Le site utilise un certificat inconnu ou auto-signé. Continuez seulement si vous connaissez ce "
               "serveur.")
                + print,
            true};
}

BrowserQuestion BrowserController::loginQuestion(const QString& host, const QString& realm, bool clearText)
{
    // The realm is text sent by the server, so it is quoted to stand apart from the program's own
    // words.
    QString text = realm.isEmpty() ? tr("Le site demande un identifiant.")
                                   : QStringLiteral("« ") + realm + QStringLiteral(" »");
    if (clearText)
        text += tr("\n\nConnexion non chiffrée (http) : le mot de passe circulera en clair sur le réseau.");
    return {tr("Connexion à ") + host, text, clearText};
}

BrowserQuestion BrowserController::pageQuestion(const QUrl& origin, const QString& message)
{
    // Origins without a host, such as data addresses, get a general title.
    const QString host = origin.host();
    return {host.isEmpty() ? tr("Page web") : host, message, false};
}

void BrowserController::certificateError(const QWebEngineCertificateError& reported)
{
    // The handler receives a const reference while answering needs a modifiable object. Copies
    // stand for the same pending error, which is also why the lambda below can answer later.
    QWebEngineCertificateError error = reported;
    if (!error.isOverridable()) {
        error.rejectCertificate();
        return;
    }
    const QString host = error.url().host();
    const QString print = fingerprint(error.certificateChain());
    // Ties the approval to both host and certificate: if the same host later presents another
    // certificate, the key differs and the question is asked again. The set belongs to this
    // controller alone.
    const QString key = host + QLatin1Char('|') + print;
    if (trusted_.contains(key)) {
        error.acceptCertificate();
        return;
    }
    if (!asks.certificate) {
        error.rejectCertificate();
        return;
    }
    // Holds the request until accept or reject is called, so the question may be answered after
    // this handler has returned.
    error.defer();
    // The view still holds the page before, often the engine's error page of a failed address
    // (the failure panel over it went as this load started): nothing shows until the answer.
    if (certificateQuestions_++ == 0 && view_ && !view_->isHidden()) {
        view_->hide();
        hiddenForQuestion_ = true;
    }
    // Left without a value when the name fits. The engine reports a single error type, so
    // certifies() also looks for a wrong name behind another error, such as an unknown issuer. An
    // empty list means that no name could be read.
    std::optional<QStringList> otherNames;
    const QList<QSslCertificate> chain = error.certificateChain();
    if (error.type() == QWebEngineCertificateError::CertificateCommonNameInvalid
        || (!chain.isEmpty() && !certifies(chain.first(), host)))
        otherNames = chain.isEmpty() ? QStringList() : certifiedNames(chain.first());
    QPointer<BrowserController> self = this;
    // The callback must run exactly once per question: each call lowers the count, and the view
    // comes back when the last open question brings it to 0. It is mutable because answering
    // changes the captured error.
    asks.certificate(certificateQuestion(host, print, otherNames), [self, error, key](bool proceed) mutable {
        if (self && --self->certificateQuestions_ == 0 && self->hiddenForQuestion_) {
            self->hiddenForQuestion_ = false;
            if (self->view_)
                self->view_->show();
        }
        // An approval that arrives after the controller has gone is turned into a rejection, as no
        // tab is left to load the page.
        if (proceed && self) {
            self->trusted_.insert(key);
            error.acceptCertificate();
        } else {
            error.rejectCertificate();
        }
    });
}

void BrowserController::authenticate(const QUrl& url, QAuthenticator* authenticator)
{
    // A supplied inActiveWindow decides alone; otherwise the view must be visible in the active
    // window. A tab in the background thus has its login cancelled rather than raising a question.
    const bool askable = asks.inActiveWindow
                             ? asks.inActiveWindow()
                             : view_ && view_->isVisible() && view_->window()->isActiveWindow();
    std::optional<std::pair<QString, QString>> answer;
    // The login is asked for synchronously, unlike the certificate: the engine reads the
    // authenticator as soon as this handler returns.
    if (askable && asks.login)
        answer = asks.login(loginQuestion(url.host(), authenticator->realm(),
                                          url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0));
    // Reached without an answer when the tab may not ask, when no login function is set, or when
    // that function returned none.
    if (!answer) {
        // An empty authenticator cancels the challenge.
        *authenticator = QAuthenticator();
        return;
    }
    authenticator->setUser(answer->first);
    authenticator->setPassword(answer->second);
}

void BrowserController::alertFromPage(const QUrl& origin, const QString& message)
{
    if (asks.alert)
        asks.alert(pageQuestion(origin, message));
}

bool BrowserController::confirmFromPage(const QUrl& origin, const QString& message)
{
    // Without a handler the page receives false, the same as if the user had pressed Cancel.
    return asks.confirm && asks.confirm(pageQuestion(origin, message));
}

QStringList BrowserController::filesForPage(bool multiple, bool folders)
{
    return asks.chooseFiles ? asks.chooseFiles(multiple, folders) : QStringList();
}

QString BrowserController::downloadName(const QString& suggested)
{
    QString name = suggested;
    // Removed first because a null character would end the path early once it is passed to the
    // system.
    name.remove(QChar(0));
    // Only the part after the last slash counts, so a suggested name cannot choose a folder:
    // "../../notes.txt" becomes "notes.txt". Without a slash lastIndexOf gives -1 and the whole
    // name is kept.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // Leading dots go, so ".profile" is saved as "profile" and not hidden; a name made only of
    // dots becomes empty and takes the default below.
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.'))
        ++dots;
    name = name.mid(dots);
    return name.isEmpty() ? tr("Téléchargement") : name;
}

QString BrowserController::freeDownloadPath(const QString& folder, const QString& name,
                                            const std::function<bool(const QString& path)>& taken)
{
    QString candidate = folder + QLatin1Char('/') + name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last dot starts the extension: "archive.tar.gz" becomes "archive.tar 1.gz". A dot
    // in first place is not a separator, so such a name is numbered at its end.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    // Ends only when taken() returns false for some candidate.
    for (int n = 1; taken(candidate); ++n)
        candidate = folder + QLatin1Char('/') + stem + QLatin1Char(' ') + QString::number(n) + extension;
    return candidate;
}

void BrowserController::downloadRequested(QWebEngineDownloadRequest* download)
{
    // The profile is shared by every tab: each controller takes only its own page's downloads.
    if (download->state() != QWebEngineDownloadRequest::DownloadRequested || download->page() != page_)
        return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QDir().mkpath(folder);
    // A name given to a download still under way counts as taken: its file may not exist yet.
    const QString path = freeDownloadPath(folder, downloadName(download->suggestedFileName()),
                                          [this](const QString& candidate) {
                                              // Paths under way were built by the same function
                                              // from the folder and a name, so comparing the
                                              // strings is enough.
                                              return QFileInfo::exists(candidate) || std::find(downloads_.cbegin(), downloads_.cend(), candidate) != downloads_.cend();
                                          });
    // Recorded before the signals are connected and the download accepted, as downloadFinished
    // ignores a download it does not find here.
    downloads_.insert(download, path);
    const QString fileName = QFileInfo(path).fileName();
    setDownloadNotice(tr("Téléchargement de ") + fileName + QStringLiteral("…"));
    // Folder and name must be set before accept(); the engine does not let them change afterwards.
    download->setDownloadDirectory(folder);
    download->setDownloadFileName(fileName);
    // An interrupted download may never count as finished (the engine could resume it): its
    // state says it ended all the same.
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this,
            [this, download] { downloadFinished(download); });
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [this, download] { downloadFinished(download); });
    download->accept();
}

void BrowserController::downloadFinished(QWebEngineDownloadRequest* download)
{
    // Kept in a variable because the cancel() further down can change the download's state.
    const QWebEngineDownloadRequest::DownloadState state = download->state();
    if (!download->isFinished() && state != QWebEngineDownloadRequest::DownloadInterrupted
        && state != QWebEngineDownloadRequest::DownloadCancelled)
        return;
    // Both connected signals can report the same end. The first call removes the entry, so the
    // second finds nothing and no notice or reveal is repeated.
    const auto it = downloads_.find(download);
    if (it == downloads_.end())
        return;
    // Copied out, since erasing the entry destroys the stored string.
    const QString path = it.value();
    downloads_.erase(it);
    if (state == QWebEngineDownloadRequest::DownloadCompleted) {
        if (host_.markDownloaded)
            host_.markDownloaded(path, download->url());
        // The folder the file is really in, by its own name ("Downloads" on an English desktop).
        setDownloadNotice(tr("Téléchargé dans %1 : ").arg(QFileInfo(path).absoluteDir().dirName())
                          + QFileInfo(path).fileName());
        if (reveal)
            reveal(path);
        return;
    }
    // Read before cancel(), which could replace the reason for the interruption.
    const QString reason = download->interruptReasonString();
    // Not to be resumed later by the engine on its own, perhaps after the tab has gone.
    if (state == QWebEngineDownloadRequest::DownloadInterrupted)
        download->cancel();
    setDownloadNotice(tr("Téléchargement impossible : ")
                      + (reason.isEmpty() ? tr("le téléchargement a été annulé.") : reason));
}

} // namespace kol
