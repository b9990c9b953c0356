// A download that crawls (a server that sends one byte now and then) never holds the application:
// the required-update panel offers "Annuler" and "Quitter Kolvenmark" all along and takes the quit
// shortcut, the download ends by itself once it is too slow, and the progress window of an offer
// can be cancelled, with a second request for the same release joining the first.
#include "ui/updates/UpdateCoordinator.h"

#include "UpdateWindowHelpers.h"
#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// An HTTPS server whose every file comes one byte every 50 ms (a megabyte: hours).
class TricklingServer {
public:
    TricklingServer()
        : server_(
            [](const FakeHttpRequest&) {
                FakeHttpResponse response;
                response.body = QByteArray(1'000'000, 't');
                response.dripMs = 50;
                return response;
            },
            makeSelfSignedCertificate(folder_.path(), "trickle"))
    {
    }
    std::shared_ptr<ServiceSession> session() const
    {
        ServiceSession::Options options;
        options.extraCertificates = QSslCertificate::fromPath(folder_.filePath("trickle.crt"));
        return std::make_shared<ServiceSession>(options);
    }
    UpdateRelease release() const
    {
        UpdateRelease r;
        r.version = "2.0";
        r.url = "https://example.invalid/versions/2.0";
        r.archiveURL = server_.baseUrl() + "/kolvenmark-2.0.tar.gz";
        r.archiveSHA256 = QString(64, 'a');
        return r;
    }
    int requests() const { return int(server_.requests().size()); }

private:
    QTemporaryDir folder_;
    FakeHttpServer server_;
};

struct Installer {
    Installer(const TricklingServer& server, const FileDownload::Pace& pace)
    {
        UpdateInstaller::Config config;
        config.session = server.session();
        config.currentVersion = "1.0";
        config.workFolder = work.path();
        config.destination = downloads.path();
        config.pace = pace;
        installer = std::make_unique<UpdateInstaller>(config);
    }
    QTemporaryDir work;
    QTemporaryDir downloads;
    std::unique_ptr<UpdateInstaller> installer;
};

// The application's quit key (Ctrl+Q, as its menu has it) pressed in `window`, once it is the
// active window.
void pressQuit(QWidget* window)
{
    window->activateWindow();
    waitUntil([&] { return QApplication::activeWindow() == window; }, 5'000);
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
}

} // namespace

TEST(UpdateSlowDownloadE2ETest, TheRequiredPanelCanAlwaysCancelOrQuitAndATricklingDownloadEndsByItself)
{
    QTemporaryDir folder;
    TricklingServer server;
    UpdateSetup none(nullptr, "1.0", folder.filePath("settings.conf"));
    using Kind = UpdateInstaller::Phase::Kind;
    {
        // The default pace: minutes before the rate is judged.
        Installer slow(server, {});
        int quits = 0;
        UpdateCoordinator::Hooks hooks;
        hooks.quit = [&] { ++quits; };
        UpdateCoordinator coordinator(*none.checker, *slow.installer, hooks);
        coordinator.presentRequired(RequiredUpdate{"1.0", server.release()});
        QDialog* panel = coordinator.requiredPanel();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }, 5'000));
        ASSERT_TRUE(button(panel, "cancelButton"));
        EXPECT_FALSE(button(panel, "cancelButton")->isVisible()) << "nothing to cancel yet";

        button(panel, "mainButton")->click();
        ASSERT_TRUE(waitUntil([&] { return server.requests() == 1; }, 30'000));
        ASSERT_EQ(slow.installer->phase().kind, Kind::downloading);
        EXPECT_FALSE(button(panel, "mainButton")->isEnabled());
        EXPECT_TRUE(button(panel, "cancelButton")->isVisible());
        EXPECT_EQ(button(panel, "cancelButton")->text(), "Annuler");
        EXPECT_TRUE(button(panel, "quitButton")->isEnabled()) << "quitting is always possible";
        EXPECT_FALSE(saveScreenshot(panel, "update-required-trickling").isEmpty());

        button(panel, "quitButton")->click();
        EXPECT_EQ(quits, 1);
        pressQuit(panel);
        EXPECT_EQ(quits, 2) << "the quit shortcut works from the panel";

        button(panel, "cancelButton")->click();
        EXPECT_EQ(slow.installer->phase().kind, Kind::idle);
        EXPECT_FALSE(button(panel, "cancelButton")->isVisible());
        EXPECT_TRUE(button(panel, "mainButton")->isEnabled()) << "another attempt can start";
        EXPECT_TRUE(waitUntil([&] { return entries(slow.work.path()).isEmpty(); }, 30'000))
            << entries(slow.work.path()).join(' ').toStdString();
        EXPECT_TRUE(panel->isVisible());
    }

    // A pace the trickle cannot keep: the download ends by itself and the panel says why.
    Installer paced(server, {60'000, 1'000, 500});
    UpdateCoordinator coordinator(*none.checker, *paced.installer);
    coordinator.presentRequired(RequiredUpdate{"1.0", server.release()});
    QDialog* panel = coordinator.requiredPanel();
    ASSERT_TRUE(waitUntil([&] { return panel && panel->isVisible(); }, 5'000));
    button(panel, "mainButton")->click();
    ASSERT_TRUE(waitUntil([&] { return paced.installer->phase().kind == Kind::failed; }, 30'000))
        << paced.installer->phase();
    EXPECT_EQ(panel->findChild<QLabel*>("failure")->text(),
              "Le téléchargement a échoué (moins de 1 Ko reçus en 1 s : la connexion est trop lente).");
    EXPECT_TRUE(button(panel, "mainButton")->isEnabled());
    EXPECT_FALSE(button(panel, "cancelButton")->isVisible());
    EXPECT_EQ(entries(paced.work.path()), QStringList());
}

TEST(UpdateSlowDownloadE2ETest, TheProgressWindowCancelsAndASecondRequestJoinsTheFirst)
{
    QTemporaryDir folder;
    TricklingServer server;
    UpdateSetup none(nullptr, "1.0", folder.filePath("settings.conf"));
    Installer slow(server, {});
    UpdateCoordinator coordinator(*none.checker, *slow.installer);
    const UpdateRelease release = server.release();

    coordinator.propose(release);
    dismiss(waitForAlert("Kolvenmark 2.0 est disponible"), "offerFirst");
    QWidget* window = coordinator.progressWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return server.requests() == 1; }, 30'000));
    QPushButton* cancel = button(window, "cancelButton");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), "Annuler");
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_FALSE(saveScreenshot(window, "update-progress-cancel").isEmpty());

    // "Mettre à jour" of a later offer of the same release: the same window, the same download.
    coordinator.install(release, true);
    EXPECT_EQ(coordinator.progressWindow(), window);
    int windows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        windows += widget->objectName() == "updateProgressWindow" && widget->isVisible();
    EXPECT_EQ(windows, 1);

    cancel->click();
    EXPECT_FALSE(coordinator.progressWindow()) << "the window goes with its download";
    EXPECT_EQ(slow.installer->phase().kind, UpdateInstaller::Phase::Kind::idle);
    EXPECT_TRUE(waitUntil([&] { return entries(slow.work.path()).isEmpty(); }, 30'000))
        << entries(slow.work.path()).join(' ').toStdString();
    QTest::qWait(100);
    EXPECT_FALSE(shownAlert()) << "a cancelled download is no failure to report";
    EXPECT_EQ(server.requests(), 1) << "the second request joined the first";
    EXPECT_EQ(entries(slow.downloads.path()), QStringList());
}
