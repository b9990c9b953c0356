// A web session opened in the main window, the way the program opens it: the browser comes from
// the engine module, which is loaded only then (nothing of Qt WebEngine is mapped before), and the
// page is shown in the tab. Without a usable module the tab says why, in French, and nothing
// breaks.
#include "app/AppState.h"
#include "app/OpenTab.h"
#include "credentials/SecretStorage.h"
#include "peers/CheckoutPaths.h"
#include "peers/NginxFixture.h"
#include "support/Screenshot.h"
#include "support/UnusableModules.h"
#include "support/Wait.h"
#include "ui/main/MainWindow.h"
#include "ui/terminal/HostedViewContainer.h"
#include "ui/web/BrowserTabView.h"
#include "ui/web/WebTabs.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <unistd.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// The engine in a test program: as root Chromium refuses its sandbox, and the offscreen platform
// has no GPU. Qt::AA_ShareOpenGLContexts is left to the module's loader, as in the program.
struct EngineEnvironment {
    EngineEnvironment()
    {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing --use-gl=swiftshader --log-level=3");
    }
};
const EngineEnvironment environment;

bool engineMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

// The main window of a fresh state whose web tabs take their engine from `engine`.
struct Window {
    explicit Window(std::function<WebEngine::Loaded()> engine)
    {
        setup.dataDirectory = dir.path();
        setup.settingsFile = dir.path() + "/settings.conf";
        setup.credentialSecrets = std::make_shared<MemorySecrets>();
        state = std::make_unique<AppState>(setup);
        WebTabs::install(*state, views, [this](QDialog* dialog) { window->present(dialog); }, std::move(engine));
        window = std::make_unique<MainWindow>(*state, views);
        window->resize(1200, 760);
        window->show();
    }

    OpenTab& open(const QString& address)
    {
        Session session;
        session.name = QStringLiteral("Intranet");
        session.type = SessionType::browser;
        session.host = address;
        state->open(session, false);
        return *state->tabs().last();
    }

    QTemporaryDir dir;
    AppStateSetup setup;
    std::unique_ptr<AppState> state;
    MainViews views;
    std::unique_ptr<MainWindow> window;
};

} // namespace

// Under root, with the sandbox on, the engine would end the whole program at its first page: the
// tab says why instead, and the program goes on.
TEST(WebTabModule, UnderRootWithTheSandboxOnTheTabSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root meets the engine's refusal";
    QTemporaryDir dir;
    const QString module = dir.filePath(QStringLiteral("kolvenmark-web.so"));
    QFile file(module);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    Window w([module] { return WebEngine::load(module); });
    OpenTab& tab = w.open(QStringLiteral("https://intranet.example/"));
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", disabled);
    auto* page = qobject_cast<WebTabPage*>(tab.web.get());
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->browser());
    QWidget* notice = w.window->findChild<QWidget*>(QStringLiteral("webEngineMissing"));
    ASSERT_TRUE(notice);
    ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }, 5000));
    auto* text = notice->findChild<QLabel*>(QStringLiteral("failureText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().startsWith(QString::fromUtf8("Le navigateur intégré ne s'ouvre pas sous le compte root")))
        << text->text().toStdString();
}

// First in this program: no test before it has loaded the engine.
TEST(WebTabModule, WebSessionLoadsTheEngineAndShowsItsPageInTheMainWindow)
{
    kol::test::NginxFixture server;
    server.writeFile(QStringLiteral("index.html"),
                     "<!doctype html><html><head><meta charset='utf-8'><title>Intranet</title></head>"
                     "<body style='font-family:sans-serif'><h1>Intranet</h1><p>Bienvenue.</p></body></html>");
    ASSERT_TRUE(server.start(false)) << server.error().toStdString();

    const QString module = kol::test::builtProgram(KOL_WEB_MODULE);
    Window w([module] { return WebEngine::load(module); });
    // A module once loaded stays for the program's life: only its first web tab finds it absent.
    static bool engineLoadedBefore = false;
    if (!std::exchange(engineLoadedBefore, true))
        EXPECT_FALSE(engineMapped()) << "the engine is mapped before any web tab";

    OpenTab& tab = w.open(server.baseURL() + QStringLiteral("/index.html"));
    EXPECT_TRUE(engineMapped());
    auto* page = qobject_cast<WebTabPage*>(tab.web.get());
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->browser()) << page->engineError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return page->browser()->title() == QStringLiteral("Intranet"); }, 30000));
    auto* view = w.window->findChild<BrowserTabView*>();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->host()->hostedView(), page->browser()->pageView());
    EXPECT_EQ(view->addressField()->text(), server.baseURL() + QStringLiteral("/index.html"));
    QTest::qWait(200); // let the engine paint the page before the picture
    kol::test::saveScreenshot(w.window.get(), QStringLiteral("web-tab-main-window"));

    // A second tab uses the module already loaded; closing the tabs stops their pages.
    OpenTab& second = w.open(server.baseURL() + QStringLiteral("/index.html"));
    auto* secondPage = qobject_cast<WebTabPage*>(second.web.get());
    ASSERT_TRUE(secondPage && secondPage->browser());
    ASSERT_TRUE(waitUntil([&] { return secondPage->browser()->title() == QStringLiteral("Intranet"); }, 30000));
    while (!w.state->tabs().isEmpty())
        w.state->close(w.state->tabs().first()->id, false);
}

TEST(WebTabModule, WithoutAUsableModuleTheTabSaysWhy)
{
    const kol::test::UnusableModules modules(QStringLiteral("kolvenmark-web.so"));
    ASSERT_TRUE(modules.ready());
    const QString& missing = modules.missing;
    const QString& broken = modules.broken;
    const QString& other = modules.otherKind;

    struct Case {
        QString module;
        QString text;
    };
    const Case cases[] = {
        {missing, QString::fromUtf8("Le module du navigateur intégré est introuvable : ") + missing},
        {broken, QString::fromUtf8("Le module du navigateur intégré (") + broken + QString::fromUtf8(") n'a pas pu être chargé : ")},
        {other, QString::fromUtf8("Le module du navigateur intégré (") + other
                    + QString::fromUtf8(") ne convient pas à cette version de Kolvenmark.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module.toStdString());
        Window w([module = c.module] { return WebEngine::load(module); });
        OpenTab& tab = w.open(QStringLiteral("https://intranet.example/"));
        auto* page = qobject_cast<WebTabPage*>(tab.web.get());
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->browser());
        // What the user may still do with the tab does nothing harmful.
        page->setZoom(2);
        EXPECT_EQ(page->zoom(), 1.0);
        QWidget* notice = w.window->findChild<QWidget*>(QStringLiteral("webEngineMissing"));
        ASSERT_TRUE(notice);
        ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }, 5000));
        auto* text = notice->findChild<QLabel*>(QStringLiteral("failureText"));
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->text().startsWith(c.text)) << text->text().toStdString();
        if (c.module == missing)
            kol::test::saveScreenshot(w.window.get(), QStringLiteral("web-tab-without-engine"));
        w.state->close(tab.id, false);
        EXPECT_TRUE(w.state->tabs().isEmpty());
    }
}
