// The web tab's controller against a real nginx on 127.0.0.1: pages and their titles, links that
// open windows or other programs, downloads, logins, an untrusted certificate, the page's
// JavaScript dialogs and an unreachable server.
#include "web/BrowserController.h"
#include "web/WebEngine.h"

#include "launch/ExternalLauncher.h"
#include "peers/NginxFixture.h"
#include "peers/TestPorts.h"
#include "platform/Quarantine.h"
#include "support/Wait.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QTest>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;
using kol::test::NginxFixture;
using kol::test::waitUntil;

namespace {

constexpr int pageCeiling = 30000;

const char* const indexPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Accueil</title></head>
<body><a id="blank" href="/second.html" target="_blank">ailleurs</a>
<a id="mail" href="mailto:ops@example.org" onclick="document.title = 'clic'">courriel</a></body></html>)";

// Receives what the engine would hand to the desktop for mail addresses.
class DesktopRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// One site served over http and over https (self-signed), with a login folder on both.
class Site {
public:
    Site()
    {
        for (NginxFixture* server : {&plain, &secure}) {
            server->writeFile(QStringLiteral("index.html"), indexPage);
            server->writeFile(QStringLiteral("second.html"),
                              "<!doctype html><html><head><title>Seconde</title></head><body>2</body></html>");
            server->writeFile(QStringLiteral("untitled.html"), "<!doctype html><html><body>rien</body></html>");
            server->writeFile(QStringLiteral("rapport.pdf"), "%PDF-1.4\n% test\n%%EOF\n");
            server->writeFile(QStringLiteral("hidden.bin"), "secret-free bytes\n");
            server->writeFile(QStringLiteral("secret/index.html"),
                              "<!doctype html><html><head><title>Coffre ouvert</title></head></html>");
            server->writeFile(QStringLiteral("private/index.html"),
                              "<!doctype html><html><head><title>Coffre ouvert</title></head></html>");
            server->writeFile(QStringLiteral("alert.html"),
                              "<!doctype html><html><head><meta charset='utf-8'><title>avant</title></head><body><script>"
                              "alert('Bonjour <b>gras</b>'); document.title = 'après';</script></body></html>");
            server->writeFile(QStringLiteral("confirm.html"),
                              "<!doctype html><html><head><title>attente</title></head><body><script>"
                              "document.title = confirm('Supprimer ?') ? 'oui' : 'non';</script></body></html>");
            server->writeFile(QStringLiteral("upload.html"),
                              "<!doctype html><html><head><title>envoi</title></head><body>"
                              "<input id='files' type='file' multiple style='width:300px;height:60px'"
                              " onchange=\"document.title = Array.from(this.files).map(f => f.name).join(',') || 'aucun'\">"
                              "</body></html>");
            server->addLogin(QStringLiteral("logins"), QStringLiteral("ops"), QStringLiteral("s3cret"));
            server->setServerDirectives(
                QStringLiteral("location = /rapport.pdf { add_header Content-Disposition 'attachment; filename=\"rapport.pdf\"'; }\n"
                               "location = /hidden.bin { add_header Content-Disposition 'attachment; filename=\".hidden\"'; }\n"
                               "location /secret/ { auth_basic \"Coffre\"; auth_basic_user_file %1/logins; }\n"
                               "location /private/ { auth_basic \"Privé\"; auth_basic_user_file %1/logins; }\n")
                    .arg(server->folder()));
        }
        startedPlain = plain.start(false);
        startedSecure = secure.start(true);
    }

    NginxFixture plain;
    NginxFixture secure;
    bool startedPlain = false;
    bool startedSecure = false;
};

Site* made = nullptr;

Site& site()
{
    if (!made)
        made = new Site;
    return *made;
}

// The servers stop when the tests are done, before the program's exit: the engine's own exit
// handling does not leave static objects a chance to stop them.
class StopSite : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete made;
        made = nullptr;
    }
};
const ::testing::Environment* const stopSite = ::testing::AddGlobalTestEnvironment(new StopSite);

// Clicks the element with that id with the mouse, as a user would, until `landed` holds: a click
// that comes before the page is ready for input is lost, so it is tried again (a bounded number of times).
bool clickUntil(QWebEngineView* view, const QString& id, const std::function<bool()>& landed)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::optional<QPoint> centre;
        view->page()->runJavaScript(
            QStringLiteral("(function(){var r=document.getElementById('%1').getBoundingClientRect();"
                           "return [r.left + r.width / 2, r.top + r.height / 2];})()")
                .arg(id),
            [&centre](const QVariant& v) {
                const QVariantList xy = v.toList();
                if (xy.size() == 2)
                    centre = QPoint(int(xy[0].toDouble()), int(xy[1].toDouble()));
            });
        if (!waitUntil([&] { return centre.has_value(); }, pageCeiling))
            return false;
        QWidget* target = view->focusProxy() ? view->focusProxy() : view;
        QTest::mouseClick(target, Qt::LeftButton, {}, *centre);
        if (waitUntil(landed, 2000))
            return true;
    }
    return false;
}

class BrowserE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site().startedPlain) << site().plain.error().toStdString();
        ASSERT_TRUE(site().startedSecure) << site().secure.error().toStdString();
        controller = std::make_unique<BrowserController>(WebEngine::host());
        controller->reveal = [this](const QString& path) { revealed.append(path); };
        controller->asks.inActiveWindow = [] { return true; };
    }

    // Loads and waits until the page's title is `title`.
    bool loadUntilTitle(BrowserController& c, const QString& address, const QString& title)
    {
        c.load(address);
        return waitUntil([&] {
            return c.title() == title && !c.isLoading() && c.progress() >= 1.0
                   && c.webView()->page()->url().toString() == address;
        }, pageCeiling);
    }

    QString plain(const char* path) const { return site().plain.baseURL() + QLatin1String(path); }
    QString secure(const char* path) const { return site().secure.baseURL() + QLatin1String(path); }

    std::unique_ptr<BrowserController> controller;
    QStringList revealed;
};

} // namespace

TEST_F(BrowserE2E, TitleAndAddressFollowThePageButNotWhileTheFieldIsEdited)
{
    ASSERT_TRUE(loadUntilTitle(*controller, plain("/index.html"), QStringLiteral("Accueil")));
    EXPECT_EQ(controller->addressText(), plain("/index.html"));
    EXPECT_FALSE(controller->failure().has_value());

    // A page without a title has none, not its address.
    ASSERT_TRUE(loadUntilTitle(*controller, plain("/untitled.html"), QString()));
    EXPECT_EQ(controller->addressText(), plain("/untitled.html"));
    EXPECT_TRUE(controller->canGoBack());

    // While the user types, the page moves on (as a redirect would) without touching the text.
    controller->setEditingAddress(true);
    controller->setAddressText(QStringLiteral("nas.loc"));
    controller->webView()->page()->load(QUrl(plain("/second.html")));
    ASSERT_TRUE(waitUntil([&] { return controller->title() == QStringLiteral("Seconde"); }, pageCeiling));
    EXPECT_EQ(controller->addressText(), QStringLiteral("nas.loc"));

    // Once committed the field follows the page again.
    controller->setEditingAddress(false);
    controller->goBack();
    ASSERT_TRUE(waitUntil([&] { return controller->addressText() == plain("/untitled.html"); }, pageCeiling))
        << controller->addressText().toStdString() << " " << controller->webView()->page()->url().toString().toStdString();
    EXPECT_TRUE(controller->canGoForward());
}

TEST_F(BrowserE2E, NewWindowLinksOpenInTheTabAndMailLinksOpenNothing)
{
    DesktopRecorder desktop;
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &desktop, "open");
    QList<QUrl> launched;
    ExternalLauncher::setOpener([&launched](const QUrl& url) {
        launched.append(url);
        return true;
    });
    QWebEngineView* view = controller->webView();
    view->show();
    ASSERT_TRUE(loadUntilTitle(*controller, plain("/index.html"), QStringLiteral("Accueil")));

    // Real clicks: the engine hands other schemes to the desktop only for a user's gesture.
    // The mail link's click lands (its handler renames the page) and nothing else follows: a
    // handed-over address is given a bounded while to arrive.
    ASSERT_TRUE(clickUntil(view, QStringLiteral("mail"), [&] { return controller->title() == QStringLiteral("clic"); }));
    EXPECT_FALSE(waitUntil([&] { return !desktop.opened.isEmpty(); }, 1500));
    ASSERT_TRUE(clickUntil(view, QStringLiteral("blank"), [&] { return controller->title() == QStringLiteral("Seconde"); }));
    EXPECT_EQ(controller->addressText(), plain("/second.html"));
    EXPECT_EQ(controller->webView()->page()->url().toString(), plain("/second.html"));

    // The button hands the page to the default browser; the mail link went nowhere.
    controller->openInDefaultBrowser();
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    ExternalLauncher::setOpener(nullptr);
    EXPECT_TRUE(desktop.opened.isEmpty());
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.first().toString(), plain("/second.html"));
}

TEST_F(BrowserE2E, DownloadsGetFreeNamesAndTheirOrigin)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const struct {
        const char* path;
        const char* saved;
    } downloads[] = {{"/rapport.pdf", "rapport.pdf"}, {"/rapport.pdf", "rapport 1.pdf"}, {"/hidden.bin", "hidden"}};
    ASSERT_TRUE(loadUntilTitle(*controller, plain("/index.html"), QStringLiteral("Accueil")));
    for (const auto& d : downloads) {
        SCOPED_TRACE(d.saved);
        // Named as the folder is named on disk.
        const QString done = QStringLiteral("Téléchargé dans %1 : ").arg(QDir(folder).dirName()) + QString::fromUtf8(d.saved);
        controller->load(plain(d.path));
        ASSERT_TRUE(waitUntil([&] { return controller->downloadNotice() == done; }, pageCeiling))
            << controller->downloadNotice().value_or(QStringLiteral("(rien)")).toStdString();
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(d.saved);
        ASSERT_TRUE(QFile::exists(path));
        EXPECT_EQ(Quarantine::origin(path), plain(d.path));
        EXPECT_EQ(revealed.last(), path);
        // A download is not a failure, and the page stays where it was.
        EXPECT_FALSE(controller->failure().has_value()) << controller->failure()->toStdString();
        EXPECT_EQ(controller->title(), QStringLiteral("Accueil"));
    }
    QFile saved(folder + QStringLiteral("/rapport 1.pdf"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().startsWith("%PDF-1.4"));
}

TEST_F(BrowserE2E, DownloadsUnderWayKeepTheirNamesAndACutOffIsSaidToHaveFailed)
{
    // A server of its own that sends the file slowly, then goes away in the middle of it.
    NginxFixture server;
    server.writeFile(QStringLiteral("gros.bin"), QByteArray(512 * 1024, 'x'));
    server.setServerDirectives(QStringLiteral(
        "location = /gros.bin { limit_rate 8k; add_header Content-Disposition 'attachment; filename=\"gros.bin\"'; }"));
    ASSERT_TRUE(server.start(false)) << server.error().toStdString();
    controller->load(server.baseURL() + QStringLiteral("/gros.bin"));
    ASSERT_TRUE(waitUntil([&] { return controller->downloadNotice().has_value(); }, pageCeiling));
    EXPECT_EQ(*controller->downloadNotice(), QStringLiteral("Téléchargement de gros.bin…"));
    // The same file again while the first is under way: its name is taken already.
    controller->load(server.baseURL() + QStringLiteral("/gros.bin?encore"));
    ASSERT_TRUE(waitUntil([&] { return controller->downloadNotice() == QStringLiteral("Téléchargement de gros 1.bin…"); },
                          pageCeiling))
        << controller->downloadNotice()->toStdString();
    server.stop();
    ASSERT_TRUE(waitUntil([&] {
        return controller->downloadNotice()->startsWith(QStringLiteral("Téléchargement impossible : "));
    }, pageCeiling)) << controller->downloadNotice()->toStdString() << " "
                     << QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).entryList().join(',').toStdString();
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(BrowserE2E, LoginsWarnOverPlainHttpAndAreAskedOnlyInTheActiveWindow)
{
    QList<BrowserQuestion> asked;
    controller->asks.login = [&asked](const BrowserQuestion& q) -> std::optional<std::pair<QString, QString>> {
        asked.append(q);
        return std::make_pair(QStringLiteral("ops"), QStringLiteral("s3cret"));
    };
    controller->asks.certificate = [](const BrowserQuestion&, std::function<void(bool)> done) { done(true); };

    ASSERT_TRUE(loadUntilTitle(*controller, plain("/secret/"), QStringLiteral("Coffre ouvert")));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], BrowserController::loginQuestion(QStringLiteral("127.0.0.1"), QStringLiteral("Coffre"), true));
    EXPECT_TRUE(asked[0].warning);
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("en clair")));

    BrowserController other{WebEngine::host()};
    other.asks = controller->asks;
    ASSERT_TRUE(loadUntilTitle(other, secure("/secret/"), QStringLiteral("Coffre ouvert")));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_FALSE(asked[1].warning);
    EXPECT_EQ(asked[1].text, QString::fromUtf8("« Coffre »"));

    // A tab that is not in the active window is not asked: the server's refusal stays.
    BrowserController hidden{WebEngine::host()};
    hidden.asks = controller->asks;
    hidden.asks.inActiveWindow = [] { return false; };
    // (another realm: the engine keeps the logins it was given for the rest of the run)
    hidden.load(plain("/private/"));
    ASSERT_TRUE(waitUntil([&] { return !hidden.isLoading() && hidden.webView()->page()->url().isValid()
                                       && hidden.progress() >= 1.0; }, pageCeiling));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_NE(hidden.title(), QStringLiteral("Coffre ouvert"));
}

TEST_F(BrowserE2E, SelfSignedCertificateIsAskedWithItsFingerprintThenTrustedInTheTab)
{
    // A server of its own: the engine remembers certificates accepted elsewhere in the run.
    NginxFixture server;
    server.writeFile(QStringLiteral("index.html"), indexPage);
    server.writeFile(QStringLiteral("second.html"), "<!doctype html><html><head><title>Seconde</title></head></html>");
    ASSERT_TRUE(server.start(true)) << server.error().toStdString();
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(server.certificate());
    ASSERT_EQ(chain.size(), 1);
    const QString expected = QString::fromLatin1(chain.first().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    ASSERT_EQ(expected.size(), 95);

    QList<BrowserQuestion> asked;
    controller->asks.certificate = [&asked](const BrowserQuestion& q, std::function<void(bool)> done) {
        asked.append(q);
        done(true);
    };
    ASSERT_TRUE(loadUntilTitle(*controller, server.baseURL() + QStringLiteral("/index.html"), QStringLiteral("Accueil")));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], BrowserController::certificateQuestion(QStringLiteral("127.0.0.1"), expected));
    EXPECT_TRUE(controller->trustedCertificates().contains(QStringLiteral("127.0.0.1|") + expected));

    // The same tab passes silently afterwards.
    ASSERT_TRUE(loadUntilTitle(*controller, server.baseURL() + QStringLiteral("/second.html"), QStringLiteral("Seconde")));
    EXPECT_EQ(asked.size(), 1);

    // The engine keeps the exception for the whole profile: another tab is not asked again.
    BrowserController other{WebEngine::host()};
    other.asks = controller->asks;
    ASSERT_TRUE(loadUntilTitle(other, server.baseURL() + QStringLiteral("/index.html"), QStringLiteral("Accueil")));
    EXPECT_EQ(asked.size(), 1);
}

// The server's certificate is made out to 127.0.0.1: reached as "localhost", the question names
// the mismatch instead of calling the certificate unknown.
TEST_F(BrowserE2E, CertificateForAnotherNameIsAskedAsSuch)
{
    NginxFixture server;
    server.writeFile(QStringLiteral("index.html"), indexPage);
    ASSERT_TRUE(server.start(true)) << server.error().toStdString();
    QList<BrowserQuestion> asked;
    controller->asks.certificate = [&asked](const BrowserQuestion& q, std::function<void(bool)> done) {
        asked.append(q);
        done(false);
    };
    QUrl address(server.baseURL() + QStringLiteral("/index.html"));
    address.setHost(QStringLiteral("localhost"));
    controller->load(address.toString());
    ASSERT_TRUE(waitUntil([&] { return controller->failure().has_value(); }, pageCeiling));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, QStringLiteral("Le certificat de localhost n'est pas approuvé"));
    EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("Ce certificat est établi pour « 127.0.0.1 », pas pour "
                                                           "« localhost »."))) << asked[0].text.toStdString();
}

TEST_F(BrowserE2E, RefusedCertificateLeavesAFailure)
{
    // A server of its own: the engine remembers certificates accepted elsewhere in the run.
    NginxFixture server;
    server.writeFile(QStringLiteral("index.html"), indexPage);
    ASSERT_TRUE(server.start(true)) << server.error().toStdString();
    int asked = 0;
    controller->asks.certificate = [&asked](const BrowserQuestion&, std::function<void(bool)> done) {
        ++asked;
        done(false);
    };
    controller->load(server.baseURL() + QStringLiteral("/index.html"));
    ASSERT_TRUE(waitUntil([&] { return controller->failure().has_value(); }, pageCeiling));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(*controller->failure(), QStringLiteral("Le certificat du serveur n'est pas valable."));
    EXPECT_NE(controller->title(), QStringLiteral("Accueil"));
    EXPECT_TRUE(controller->trustedCertificates().isEmpty());
}

TEST_F(BrowserE2E, PageDialogsAreAnsweredByThePresenter)
{
    QList<BrowserQuestion> alerts;
    controller->asks.alert = [&alerts](const BrowserQuestion& q) { alerts.append(q); };
    ASSERT_TRUE(loadUntilTitle(*controller, plain("/alert.html"), QString::fromUtf8("après")));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(alerts[0].text, QStringLiteral("Bonjour <b>gras</b>"));

    for (const bool answer : {true, false}) {
        QList<BrowserQuestion> confirms;
        controller->asks.confirm = [&confirms, answer](const BrowserQuestion& q) {
            confirms.append(q);
            return answer;
        };
        ASSERT_TRUE(loadUntilTitle(*controller, plain(answer ? "/confirm.html?1" : "/confirm.html?2"),
                                   answer ? QStringLiteral("oui") : QStringLiteral("non")));
        ASSERT_EQ(confirms.size(), 1);
        EXPECT_EQ(confirms[0].text, QStringLiteral("Supprimer ?"));
    }
}

TEST_F(BrowserE2E, FileFieldGetsTheChosenFiles)
{
    QTemporaryDir dir;
    for (const char* name : {"a.txt", "b.txt"}) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    std::optional<std::pair<bool, bool>> asked;
    controller->asks.chooseFiles = [&](bool multiple, bool folders) {
        asked = std::make_pair(multiple, folders);
        return QStringList{dir.filePath(QStringLiteral("a.txt")), dir.filePath(QStringLiteral("b.txt"))};
    };
    controller->webView()->show();
    ASSERT_TRUE(loadUntilTitle(*controller, plain("/upload.html"), QStringLiteral("envoi")));
    ASSERT_TRUE(clickUntil(controller->webView(), QStringLiteral("files"), [&] { return asked.has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return controller->title() == QStringLiteral("a.txt,b.txt"); }, pageCeiling))
        << controller->title().toStdString();
    ASSERT_TRUE(asked.has_value());
    EXPECT_TRUE(asked->first);
    EXPECT_FALSE(asked->second);
}

TEST_F(BrowserE2E, ClosedPortShowsTheFailureAndInvalidTextChangesNothingElse)
{
    const int closed = kol::test::freeLoopbackPort();
    controller->load(QStringLiteral("http://127.0.0.1:%1/").arg(closed));
    ASSERT_TRUE(waitUntil([&] { return controller->failure().has_value(); }, pageCeiling));
    EXPECT_EQ(*controller->failure(), QStringLiteral("Le serveur a refusé la connexion."));

    // A good address clears it; a bad one says so and leaves the page and the field alone.
    ASSERT_TRUE(loadUntilTitle(*controller, plain("/index.html"), QStringLiteral("Accueil")));
    EXPECT_FALSE(controller->failure().has_value());
    controller->load(QStringLiteral("ftp://127.0.0.1/"));
    EXPECT_EQ(controller->failure(), std::optional<QString>(QStringLiteral("Adresse invalide : ftp://127.0.0.1/")));
    EXPECT_EQ(controller->addressText(), plain("/index.html"));
    EXPECT_EQ(controller->title(), QStringLiteral("Accueil"));
}

// While the certificate question is open the page view shows nothing: left as it was, the view
// showed the engine's error page of the address before (the failure panel over it goes as the
// new load starts). The answer brings the page back.
TEST_F(BrowserE2E, NothingOfThePreviousPageShowsBehindTheCertificateQuestion)
{
    NginxFixture server;
    server.writeFile(QStringLiteral("index.html"), indexPage);
    ASSERT_TRUE(server.start(true)) << server.error().toStdString();
    controller->webView()->show();
    const int closed = kol::test::freeLoopbackPort();
    controller->load(QStringLiteral("http://127.0.0.1:%1/").arg(closed));
    ASSERT_TRUE(waitUntil([&] { return controller->failure().has_value(); }, pageCeiling));
    ASSERT_FALSE(controller->webView()->isHidden());

    std::function<void(bool)> answer;
    controller->asks.certificate = [&answer](const BrowserQuestion&, std::function<void(bool)> done) {
        answer = std::move(done);
    };
    controller->load(server.baseURL() + QStringLiteral("/index.html"));
    ASSERT_TRUE(waitUntil([&] { return bool(answer); }, pageCeiling));
    EXPECT_FALSE(controller->failure().has_value());
    EXPECT_TRUE(controller->webView()->isHidden());

    answer(true);
    ASSERT_TRUE(waitUntil([&] { return controller->title() == QStringLiteral("Accueil"); }, pageCeiling));
    EXPECT_FALSE(controller->webView()->isHidden());
}

#include "BrowserE2ETest.moc"
