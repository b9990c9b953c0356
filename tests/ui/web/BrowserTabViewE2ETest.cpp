// The web tab's view over a real controller: the bar follows the page's state, the failure panel
// covers the page until a retry loads what the field holds, the download bar sits under the page,
// and the page view with its history survives the view being rebuilt.
#include "ui/web/BrowserTabView.h"


#include "peers/NginxFixture.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/terminal/HostedViewContainer.h"
#include "web/BrowserController.h"
#include "web/WebEngine.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QWebEngineView>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;
using kol::test::NginxFixture;
using kol::test::waitUntil;

namespace {

constexpr int pageCeiling = 30000;

// The test site: two pages and a folder behind a login.
void serveTestSite(NginxFixture& server)
{
    server.writeFile(QStringLiteral("index.html"),
                     "<!doctype html><html><head><meta charset='utf-8'><title>Accueil</title></head>"
                     "<body style='font-family:sans-serif'><h1>Serveur de test</h1><p>Une page servie par nginx."
                     "</p></body></html>");
    server.writeFile(QStringLiteral("second.html"),
                     "<!doctype html><html><head><title>Seconde</title></head><body><h1>Seconde</h1></body></html>");
    server.writeFile(QStringLiteral("secret/index.html"),
                     "<!doctype html><html><head><title>Coffre ouvert</title></head></html>");
    server.addLogin(QStringLiteral("logins"), QStringLiteral("ops"), QStringLiteral("s3cret"));
    server.setServerDirectives(
        QStringLiteral("location /secret/ { auth_basic \"Coffre\"; auth_basic_user_file %1/logins; }").arg(server.folder()));
    server.start(false);
}

NginxFixture* shared = nullptr;

NginxFixture& server()
{
    if (!shared) {
        shared = new NginxFixture;
        serveTestSite(*shared);
    }
    return *shared;
}

// The server stops when the tests are done, before the program's exit: the engine's own exit
// handling does not leave static objects a chance to stop it.
class StopServer : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete shared;
        shared = nullptr;
    }
};
const ::testing::Environment* const stopServer = ::testing::AddGlobalTestEnvironment(new StopServer);

QString page(const char* path)
{
    return server().baseURL() + QLatin1String(path);
}

bool loaded(BrowserController& c, const QString& title)
{
    return waitUntil([&] { return c.title() == title && !c.isLoading(); }, pageCeiling);
}

} // namespace

TEST(BrowserTabView, BarFollowsTheLoadingStateAndTypedTextSurvivesALoad)
{
    // A server that accepts and never answers keeps the page loading.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    BrowserController controller{WebEngine::host()};
    BrowserTabView view(controller);
    view.resize(900, 600);
    view.show();

    EXPECT_FALSE(view.backButton()->isEnabled());
    EXPECT_FALSE(view.forwardButton()->isEnabled());
    EXPECT_TRUE(view.reloadButton()->isEnabled());
    EXPECT_TRUE(view.openOutsideButton()->isEnabled());
    EXPECT_EQ(view.reloadButton()->toolTip(), QStringLiteral("Actualiser"));
    EXPECT_EQ(view.openOutsideButton()->toolTip(), QStringLiteral("Ouvrir dans le navigateur par défaut"));
    EXPECT_TRUE(view.progressLine()->isHidden());

    const QString stuck = QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort());
    controller.load(stuck);
    ASSERT_TRUE(waitUntil([&] { return controller.isLoading(); }, pageCeiling));
    EXPECT_EQ(view.reloadButton()->toolTip(), QString::fromUtf8("Arrêter"));
    EXPECT_FALSE(view.progressLine()->isHidden());
    EXPECT_EQ(view.addressField()->text(), stuck);

    // The user types while the page loads: the field keeps the text and tells the controller.
    view.addressField()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return controller.isEditingAddress(); }, 5000));
    view.addressField()->clear();
    QTest::keyClicks(view.addressField(), page("/index.html"));
    EXPECT_EQ(controller.addressText(), page("/index.html"));
    view.reloadButton()->click(); // stops the stuck load
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading(); }, pageCeiling));
    EXPECT_EQ(view.addressField()->text(), page("/index.html"));
    EXPECT_EQ(view.reloadButton()->toolTip(), QStringLiteral("Actualiser"));

    // Return loads it and the field lets go of the focus.
    QTest::keyClick(view.addressField(), Qt::Key_Return);
    EXPECT_FALSE(view.addressField()->hasFocus());
    EXPECT_FALSE(controller.isEditingAddress());
    ASSERT_TRUE(loaded(controller, QStringLiteral("Accueil")));
    controller.load(page("/second.html"));
    ASSERT_TRUE(loaded(controller, QStringLiteral("Seconde")));
    EXPECT_TRUE(view.backButton()->isEnabled());
    EXPECT_FALSE(view.forwardButton()->isEnabled());
    view.backButton()->click();
    ASSERT_TRUE(loaded(controller, QStringLiteral("Accueil")));
    EXPECT_TRUE(view.forwardButton()->isEnabled());
    EXPECT_EQ(view.addressField()->text(), page("/index.html"));
    kol::test::saveScreenshot(&view, QStringLiteral("web-tab-page"));
}

TEST(BrowserTabView, FailurePanelCoversThePageUntilRetryLoadsTheFieldText)
{
    ASSERT_TRUE(server().running()) << server().error().toStdString();
    BrowserController controller{WebEngine::host()};
    BrowserTabView view(controller);
    view.resize(900, 600);
    view.show();
    EXPECT_TRUE(view.failurePanel()->isHidden());

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    view.addressField()->setText(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    controller.setAddressText(view.addressField()->text());
    QTest::keyClick(view.addressField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view.failurePanel()->isVisible(); }, pageCeiling));
    EXPECT_EQ(view.failureText()->text(), QStringLiteral("Le serveur a refusé la connexion."));
    EXPECT_EQ(view.failurePanel()->geometry(), view.host()->geometry()); // the whole page area
    kol::test::saveScreenshot(&view, QStringLiteral("web-tab-failure"));

    // The retry loads what the field holds now, not the address that failed.
    view.addressField()->setText(page("/index.html"));
    controller.setAddressText(view.addressField()->text());
    view.retryButton()->click();
    ASSERT_TRUE(loaded(controller, QStringLiteral("Accueil")));
    EXPECT_TRUE(view.failurePanel()->isHidden());

    // An address that cannot be one is said in the panel too.
    view.addressField()->setText(QStringLiteral("file:///etc/passwd"));
    QTest::keyClick(view.addressField(), Qt::Key_Return);
    EXPECT_TRUE(view.failurePanel()->isVisible());
    EXPECT_EQ(view.failureText()->text(), QStringLiteral("Adresse invalide : file:///etc/passwd"));
}

TEST(BrowserTabView, DownloadBarSitsUnderThePage)
{
    BrowserController controller{WebEngine::host()};
    BrowserTabView view(controller);
    view.resize(900, 600);
    view.show();
    EXPECT_TRUE(view.downloadBar()->isHidden());
    ASSERT_TRUE(server().running());
    controller.load(page("/index.html"));
    ASSERT_TRUE(loaded(controller, QStringLiteral("Accueil")));
    controller.setDownloadNotice(QStringLiteral("Téléchargé dans Téléchargements : rapport.pdf"));
    ASSERT_TRUE(waitUntil([&] { return view.downloadBar()->isVisible(); }, 5000));
    EXPECT_EQ(view.downloadText()->text(), QStringLiteral("Téléchargé dans Téléchargements : rapport.pdf"));
    QApplication::processEvents();
    const QRect pageArea(view.host()->mapTo(&view, QPoint(0, 0)), view.host()->size());
    EXPECT_LE(pageArea.bottom(), view.downloadBar()->geometry().top());
    EXPECT_GT(pageArea.height(), 300);
    kol::test::saveScreenshot(&view, QStringLiteral("web-tab-download"));
}

TEST(BrowserTabView, RebuildingTheViewKeepsThePageAndItsHistory)
{
    ASSERT_TRUE(server().running());
    BrowserController controller{WebEngine::host()};
    QWebEngineView* web = controller.webView();
    auto first = std::make_unique<BrowserTabView>(controller);
    first->show();
    ASSERT_TRUE(waitUntil([&] { return first->host()->hostedView() == web; }, 5000));
    controller.load(page("/index.html"));
    ASSERT_TRUE(loaded(controller, QStringLiteral("Accueil")));
    controller.load(page("/second.html"));
    ASSERT_TRUE(loaded(controller, QStringLiteral("Seconde")));

    // Another tab is shown, then this one again: a new view takes the same page view.
    first.reset();
    ASSERT_EQ(controller.webView(), web);
    BrowserTabView second(controller);
    second.show();
    ASSERT_TRUE(waitUntil([&] { return second.host()->hostedView() == web; }, 5000));
    EXPECT_EQ(controller.title(), QStringLiteral("Seconde"));
    EXPECT_TRUE(second.backButton()->isEnabled());
    second.backButton()->click();
    ASSERT_TRUE(loaded(controller, QStringLiteral("Accueil")));
}

TEST(BrowserTabView, LoginIsAskedOnlyWhenTheTabIsInTheActiveWindow)
{
    ASSERT_TRUE(server().running());
    BrowserController controller{WebEngine::host()};
    int asked = 0;
    controller.asks.login = [&asked](const BrowserQuestion&) -> std::optional<std::pair<QString, QString>> {
        ++asked;
        return std::make_pair(QStringLiteral("ops"), QStringLiteral("s3cret"));
    };
    BrowserTabView view(controller);
    view.show();
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_TRUE(waitUntil([&] { return elsewhere.isActiveWindow(); }, 5000));

    // A site of its own: the engine keeps the logins it was given for a site as long as the program runs.
    NginxFixture site;
    serveTestSite(site);
    // Another window has the focus: the challenge is cancelled without a question.
    controller.load(site.baseURL() + QStringLiteral("/secret/"));
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading() && controller.progress() >= 1.0; }, pageCeiling));
    EXPECT_EQ(asked, 0);
    EXPECT_NE(controller.title(), QStringLiteral("Coffre ouvert"));

    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(waitUntil([&] { return view.isActiveWindow(); }, 5000));
    controller.load(site.baseURL() + QStringLiteral("/secret/index.html"));
    ASSERT_TRUE(loaded(controller, QStringLiteral("Coffre ouvert")));
    EXPECT_EQ(asked, 1);
}

// Behind the certificate question of a new address the tab shows neither the failure of the
// address before (its load is over) nor the engine's error page left in the view.
TEST(BrowserTabView, TheCertificateQuestionHasNothingOfTheFailedPageBehindIt)
{
    NginxFixture secure;
    secure.writeFile(QStringLiteral("index.html"), "<!doctype html><html><head><title>Accueil</title></head></html>");
    ASSERT_TRUE(secure.start(true)) << secure.error().toStdString();
    BrowserController controller{WebEngine::host()};
    std::function<void(bool)> answer;
    BrowserAsks asks;
    asks.certificate = [&answer](const BrowserQuestion&, std::function<void(bool)> done) { answer = std::move(done); };
    controller.setAsks(asks);
    BrowserTabView view(controller);
    view.resize(900, 600);
    view.show();

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    controller.load(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    ASSERT_TRUE(waitUntil([&] { return view.failurePanel()->isVisible(); }, pageCeiling));

    controller.load(secure.baseURL() + QStringLiteral("/index.html"));
    ASSERT_TRUE(waitUntil([&] { return bool(answer); }, pageCeiling));
    EXPECT_TRUE(view.failurePanel()->isHidden());
    EXPECT_FALSE(controller.pageView()->isVisible());
    kol::test::saveScreenshot(&view, QStringLiteral("web-tab-certificate-question"));

    answer(true);
    ASSERT_TRUE(loaded(controller, QStringLiteral("Accueil")));
    EXPECT_TRUE(controller.pageView()->isVisible());
    EXPECT_EQ(controller.pageView()->parentWidget(), view.host());
}
