// File browser tabs in the main window against real servers, their questions put by the window's
// own dialogs: an SSH tab with its side browser, an FTPS tab asking for its password, an S3 tab
// asking for its secret key. Each state is photographed.
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "files/SFTPBrowserModel.h"
#include "model/AppSettings.h"
#include "model/SessionStore.h"
#include "peers/S3rverFixture.h"
#include "peers/SshdFixture.h"
#include "peers/VsftpdFixture.h"
#include "support/Screenshot.h"
#include "support/SshSessions.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::setupIn;
using namespace kol::test;
using Kind = SFTPBrowserModel::State::Kind;

namespace {

// Gives null both for a missing tab and for a tab without a browser, so callers can pass the
// result straight to listed().
SFTPBrowserModel* paneOf(OpenTab* tab)
{
    return tab && tab->sftp ? tab->sftp->model() : nullptr;
}

// The ready state alone is not enough: a load may still be running or the path not yet known, and
// a screenshot would then show an unfinished list.
bool listed(SFTPBrowserModel* pane)
{
    return pane && pane->state().kind == Kind::ready && !pane->isLoading() && !pane->path().isEmpty();
}

std::string describe(SFTPBrowserModel* pane)
{
    // Meant for failure messages. It dereferences the pane, so the pane must not be null.
    return ("state " + QString::number(int(pane->state().kind)) + " " + pane->state().text).toStdString();
}

// The window's secret question, once it is on screen.
QDialog* secretQuestion(MainWindow& window)
{
    // Hidden dialogs are passed over, because a question that was already answered can still be a
    // child of the window.
    for (QDialog* dialog : window.findChildren<QDialog*>(QStringLiteral("secretDialog")))
        if (dialog->isVisible())
            return dialog;
    return nullptr;
}

// Answers the window's secret question as a user would, photographed first.
void typeSecret(MainWindow& window, const QString& secret, const QString& screenshot)
{
    // The connection raises its question some time after the tab opens, so the dialog is waited
    // for rather than expected at once.
    ASSERT_TRUE(waitUntil([&] { return secretQuestion(window) != nullptr; }, 30000));
    QDialog* dialog = secretQuestion(window);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    saveScreenshot(dialog, screenshot);
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("secretField")), secret);
    dialog->findChild<QPushButton*>(QStringLiteral("secretConfirm"))->click();
}

} // namespace

TEST(BrowserTabsWindowE2E, FtpsTabAsksThroughTheWindowThenShowsItsFiles)
{
    VsftpdFixture& server = VsftpdFixture::shared();
    // The server is shared, so it is started only if it is not already running; a machine where it
    // cannot start skips the test.
    if (!server.running() && !server.start())
        GTEST_SKIP() << server.error().toStdString();
    // Set before the tab connects, so that the fixture's certificate can be verified. The variable
    // belongs to the whole process, hence its removal at the end.
    qputenv("CURL_CA_BUNDLE", QFile::encodeName(server.certificate()));
    // Something to show: a folder and a file in the account's home, removed afterwards.
    const QString folder = server.home() + QStringLiteral("/sauvegardes"),
                  file = server.home() + QStringLiteral("/rapport.pdf");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile report(file);
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(QByteArray(4096, 'x'));
    report.close();
    // A destructor does the removal, so it also happens when an assertion returns early. The home
    // directory belongs to the shared server, where leftovers would appear in later listings.
    struct Cleanup {
        QString folder, file;
        ~Cleanup()
        {
            QDir(folder).removeRecursively();
            QFile::remove(file);
        }
    } cleanup{folder, file};
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(1280, 800);
    window.show();

    Session s;
    s.name = QStringLiteral("Dépôt FTPS");
    s.type = SessionType::ftp;
    s.host = server.host();
    s.port = server.port();
    s.username = server.user();
    s.ftpSecure = true;
    // No password is passed along, which forces the window to ask for it.
    state.openFTP(s, std::nullopt);
    SFTPBrowserModel* pane = paneOf(state.tabs().last());
    typeSecret(window, server.password(), QStringLiteral("ftp-tab-password-question"));
    // A failed state ends the wait too, so a refused connection is reported immediately with its
    // text instead of after the full minute.
    ASSERT_TRUE(waitUntil([&] { return listed(pane) || pane->state().kind == Kind::failed; }, 60000));
    ASSERT_TRUE(listed(pane)) << describe(pane);
    EXPECT_EQ(pane->path(), server.home());
    // Leaves the window a moment to lay out and paint the new list before it is photographed.
    QTest::qWait(200);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("ftp-tab")).isEmpty());
    qunsetenv("CURL_CA_BUNDLE");
}

TEST(BrowserTabsWindowE2E, S3TabAsksForTheSecretKeyThenShowsTheBucket)
{
    S3rverFixture server;
    if (!server.start())
        GTEST_SKIP() << server.error().toStdString();
    ASSERT_EQ(server.runAws({"s3", "mb", "s3://photos"}), 0);
    // The slash in the first key makes it appear inside a folder, and the second key contains a
    // space. The objects are created without a body, since their names are all the list needs.
    for (const char* key : {"vacances/plage.jpg", "rapport annuel.pdf", "notes.txt"})
        ASSERT_EQ(server.runAws({"s3api", "put-object", "--bucket", "photos", "--key", key}), 0);
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(1280, 800);
    window.show();

    Session s;
    s.name = QStringLiteral("Photos");
    s.type = SessionType::s3;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port();
    s.username = S3rverFixture::accessKey();
    s.s3.bucket = QStringLiteral("photos");
    s.s3.secure = false;
    // The bucket goes in the path because an IP address cannot take a bucket name as a subdomain.
    s.s3.addressing = S3Addressing::path;
    state.openS3(s, std::nullopt);
    SFTPBrowserModel* pane = paneOf(state.tabs().last());
    typeSecret(window, S3rverFixture::secretKey(), QStringLiteral("s3-tab-secret-question"));
    ASSERT_TRUE(waitUntil([&] { return listed(pane) || pane->state().kind == Kind::failed; }, 60000));
    ASSERT_TRUE(listed(pane)) << describe(pane);
    // The bucket is the first part of the pane's path, so the tab opens at its top level.
    EXPECT_EQ(pane->path(), "/photos");
    QTest::qWait(200);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("s3-tab")).isEmpty());
}

TEST(BrowserTabsWindowE2E, SshTabShowsItsSideBrowser)
{
    SshdFixture& server = SshdFixture::shared();
    // Unlike the two tests above, a server that does not start is a failure here, not a skip.
    ASSERT_TRUE(server.running() || server.start()) << server.error().toStdString();
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(1280, 800);
    window.show();

    // The session logs in with a key, so no secret question has to be answered.
    Session s = test::keyLoginSession(server, QStringLiteral("Serveur de test"));
    state.open(s, false);
    // When no tab was opened, the state's alert is printed, if there is one, to give the reason.
    ASSERT_EQ(state.tabs().size(), 1) << (state.alert() ? state.alert()->message.toStdString() : std::string());
    SFTPBrowserModel* pane = paneOf(state.tabs().last());
    // Checked before waiting, because the failure message below dereferences the pane.
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return listed(pane); }, 120000)) << describe(pane);
    // Nothing here selects the sidebar's mode: opening the SSH tab has to bring up the file
    // browser by itself.
    EXPECT_EQ(state.sidebarMode(), SidebarMode::sftp);
    QTest::qWait(300);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("ssh-tab-side-browser")).isEmpty());
}
