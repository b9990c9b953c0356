// The browser pane over a real vsftpd whose data connections a firewall blocks: the failed
// listing is shown as failed with the data channel named, and "Actualiser" tries again.
#include "files/FTPClient.h"
#include "files/SFTPBrowserModel.h"
#include "peers/FtpDataDetour.h"
#include "peers/MemoryPasteboard.h"
#include "peers/VsftpdFixture.h"
#include "platform/Cancelled.h"
#include "platform/SettingsStore.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/files/SFTPBrowserView.h"
#include "ui/files/SFTPFileTable.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Joins a server, a detour placed before its control port, and a browser model with its view. The
// model connects to the detour's port and not to the server's, so the mode given to start()
// decides what becomes of the data connections. Members are destroyed in reverse order, so the
// settings and the pasteboard, declared first, outlive the model that was given their addresses.
struct FtpPane {
    test::VsftpdFixture server;
    test::FtpDataDetour detour;
    QTemporaryDir settingsFolder;
    SettingsStore settings{settingsFolder.path() + QStringLiteral("/s.conf")};
    test::MemoryPasteboard board;
    std::unique_ptr<SFTPBrowserModel> model;
    std::unique_ptr<SFTPBrowserView> view;
    QString folder;

    bool start(test::FtpDataDetour::Mode mode)
    {
        server.dataAcceptSeconds = 1;
        // The detour needs the port that the started server reports, so the order of the two calls
        // matters. On false no model or view exists yet, and the destructor has to cope with that.
        if (!server.start() || !detour.start(server.port(), mode))
            return false;
        // Ten digits of a fresh UUID keep runs that share this home apart, and let the test
        // recognise its own folder in the listing.
        folder = server.home() + QStringLiteral("/pane-") + QUuid::createUuid().toString(QUuid::Id128).left(10);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/a.txt"));
        file.open(QIODevice::WriteOnly);
        file.write("alpha");
        file.close();
        FTPClient::Login login;
        login.host = server.host();
        login.port = detour.port();
        login.username = server.user();
        login.password = SecretText(server.password());
        // The connector can run again after this function has returned, so it shares ownership of
        // the login and hands a new copy to each connection.
        auto shared = std::make_shared<FTPClient::Login>(login.copy());
        FTPClientOptions options;
        options.wait = [](double, std::stop_token stop) { Cancelled::check(stop); }; // no pause between tries
        model = std::make_unique<SFTPBrowserModel>(
            QStringLiteral("srv"), QStringLiteral("FTP"),
            [shared, options](std::stop_token stop) -> std::shared_ptr<RemoteFileClient> {
                return FTPClient::connect(shared->copy(), stop, options);
            },
            &board, &settings);
        view = std::make_unique<SFTPBrowserView>(model.get(), SFTPPaneHooks{});
        view->resize(420, 420);
        view->show();
        return true;
    }
    ~FtpPane()
    {
        // The view was built on a raw pointer to the model, so it goes first.
        view.reset();
        if (model)
            model->close();
        // The folder name is still empty when start() gave up early. QDir reads an empty path as
        // the current directory, so without this test the removal would aim at the working
        // directory.
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
    QString banner() const { return view->findChild<QLabel*>(QStringLiteral("sftpBannerText"))->text(); }
    bool ready() const { return model->state() == SFTPBrowserModel::State::ready() && !model->isLoading(); }
};

} // namespace

TEST(FtpPaneE2E, ABlockedDataChannelIsShownAsAFailedListingAndRefreshTriesAgain)
{
    for (const auto mode : {test::FtpDataDetour::Mode::blackHole, test::FtpDataDetour::Mode::refused}) {
        const bool hole = mode == test::FtpDataDetour::Mode::blackHole;
        SCOPED_TRACE(hole ? "black hole" : "refused");
        FtpPane pane;
        if (!pane.start(mode))
            GTEST_SKIP() << pane.server.error().toStdString();
        pane.model->start();
        // The control connection works in both modes, so the state can be ready while the listing
        // fails. Waiting for the message as well keeps the checks below from running before the
        // failure is reported.
        ASSERT_TRUE(waitUntil([&] { return pane.ready() && pane.model->message().has_value(); }, 60000));

        // The data channel is named with its port, never the control port's question.
        const QString text = pane.banner();
        EXPECT_TRUE(text.contains(QStringLiteral("canal de données (port %1) est bloqué").arg(pane.detour.detourPort())))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("pare-feu"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("le port est-il bon"))) << text.toStdString();
        // A failed listing is no empty folder, and the folder it was for stays in the path bar.
        EXPECT_TRUE(pane.model->listingFailed());
        EXPECT_TRUE(pane.view->emptyOverlay()->isVisible());
        EXPECT_EQ(pane.view->emptyOverlay()->text(), QStringLiteral("Impossible de lire ce dossier"));
        EXPECT_EQ(pane.view->findChild<QLineEdit*>(QStringLiteral("sftpPath"))->text(), pane.server.home());
        test::saveScreenshot(pane.view.get(), hole ? QStringLiteral("ftp-pane-data-channel-blocked")
                                                   : QStringLiteral("ftp-pane-data-channel-refused"));

        // The firewall lets the data through now: "Actualiser" lists the folder.
        pane.detour.setMode(test::FtpDataDetour::Mode::pass);
        // The same model and detour go on, so this shows that recovery needs no new pane.
        pane.view->toolButton(QStringLiteral("sftpRefresh"))->click();
        // The home holds at least the folder made in start(), so a listing that worked cannot be
        // empty.
        ASSERT_TRUE(waitUntil([&] { return pane.ready() && !pane.model->entries().empty(); }, 60000));
        EXPECT_FALSE(pane.model->listingFailed());
        EXPECT_FALSE(pane.model->message().has_value());
        EXPECT_FALSE(pane.view->emptyOverlay()->isVisible());
        bool listed = false;
        for (const SFTPEntry& entry : pane.model->entries())
            listed = listed || pane.server.home() + QLatin1Char('/') + entry.name == pane.folder;
        EXPECT_TRUE(listed);
    }
}
