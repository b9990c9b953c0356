// A release from end to end, as the maker publishes it and a user meets it: this build packed by
// scripts/release, its feed signed by kolvenmark-release, both served by the real kolvenmark-relay
// program; a copy older than the release (the checker and the download told the running version is
// "0") asks from the Aide menu of the main window, is offered the release with its notes, gets the
// verified archive in the Téléchargements folder of its home with its origin, and the archive unpacks
// to that version's program; an obsolete floor at the running version shows the required-update
// panel; the install report of a home is counted once, under the version that sent it.
#include "ui/updates/UpdateCoordinator.h"

#include "UpdateWindowHelpers.h"
#include "app/AppState.h"
#include "model/AppSettings.h"
#include "peers/RelayServerPeer.h"
#include "platform/AppInfo.h"
#include "platform/Quarantine.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/main/MainWindow.h"
#include "updates/FileDownload.h"
#include "updates/InstallCounter.h"
#include "updates/ReleaseToolHelpers.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

using namespace kol;
using namespace kol::test;

namespace {

// The install counts the server keeps for one version: (day, count) rows.
std::vector<std::pair<std::string, std::int64_t>> counted(const QString& database, const QString& version)
{
    std::vector<std::pair<std::string, std::int64_t>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT day, count FROM installs WHERE version = ?1", -1, &query, nullptr) == SQLITE_OK) {
            const QByteArray text = version.toUtf8();
            sqlite3_bind_text(query, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(query) == SQLITE_ROW)
                rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)), sqlite3_column_int64(query, 1));
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

TEST(UpdateReleaseE2ETest, AReleasePublishedOnTheRelayIsOfferedDownloadedVerifiedAndRequiredBelowItsFloor)
{
    ASSERT_TRUE(release().failure.empty()) << release().failure;
    const QString version = AppInfo::version();

    // The maker: a key, the archive among the server's releases, the signed feed beside it.
    RelayServerPeer relay;
    const QString published = QFileInfo(relay.databaseFile()).path() + "/updates";
    ASSERT_TRUE(QDir().mkpath(published + "/releases"));
    const QString name = QFileInfo(release().archive).fileName();
    ASSERT_TRUE(QFile::copy(release().archive, published + "/releases/" + name));
    const QString archiveURL = relay.baseURL().toString() + "/releases/" + name;
    Maker maker;
    ASSERT_TRUE(tool({"keys", "new", "--key", maker.key()}).succeeded());
    const ProcessResult added = tool(feedAdd(maker, published + "/updates.json", release().archive, archiveURL));
    ASSERT_TRUE(added.succeeded()) << describe(added);

    // The user's copy, older than the release, with the main window and its menus.
    QTemporaryDir folder;
    SettingsStore defaults(folder.filePath("updates.conf"));
    ManualClock clock;
    UpdateChecker::Config config;
    config.baseURL = QUrl(relay.baseURL().toString() + "/");
    config.feedKey = maker.publicKey();
    config.version = "0";
    config.session.extraCertificates = relay.certificates();
    UpdateChecker checker(defaults, clock, config);
    UpdateInstaller installer({std::make_shared<ServiceSession>(config.session), QString::fromLatin1(UpdateInstaller::defaultIdentifier),
                               "0", {}, {}});
    AppState state(setupIn(folder));
    MainViews views;
    MainWindow* shown = nullptr;
    UpdateCoordinator::Hooks hooks;
    hooks.window = [&shown]() -> QWidget* { return shown; };
    QStringList revealed;
    hooks.reveal = [&](const QString& path) { revealed << path; };
    UpdateCoordinator updates(checker, installer, hooks);
    views.checkForUpdates = [&updates] { updates.checkManually(); };
    MainWindow window(state, views);
    shown = &window;
    window.resize(1100, 700);
    window.show();

    QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).removeRecursively();
    QAction* check = nullptr;
    for (QAction* action : window.menuBar()->findChildren<QAction*>())
        if (action->text() == "Rechercher les mises à jour…")
            check = action;
    ASSERT_TRUE(check);
    check->trigger();
    QMessageBox* offer = waitForAlert("Kolvenmark " + version + " est disponible");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->informativeText(), "Vous utilisez la version " + AppInfo::version() + " " + AppInfo::stage() + ".")
        << "the running version label is the program's own";
    ASSERT_TRUE(offer->findChild<QLabel*>("notes"));
    EXPECT_EQ(offer->findChild<QLabel*>("notes")->text(), "Transferts plus rapides.\nCorrections diverses.");
    EXPECT_FALSE(saveScreenshot(offer, "release-offer").isEmpty());
    dismiss(offer, "offerFirst");

    QMessageBox* ready = waitForAlert("Kolvenmark " + version + " est téléchargé");
    ASSERT_TRUE(ready);
    EXPECT_FALSE(saveScreenshot(ready, "release-downloaded").isEmpty());
    const QString placed = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/" + name;
    EXPECT_EQ(readAll(placed), readAll(release().archive));
    EXPECT_EQ(Quarantine::origin(placed), archiveURL);
    EXPECT_EQ(entries(FileDownload::defaultFolder()), QStringList());
    dismiss(ready, "readyShow");
    EXPECT_EQ(revealed, QStringList {placed});

    // Unpacked as the README says, it is that version's program.
    QTemporaryDir local;
    const ProcessResult unpacked = run("/usr/bin/tar", {"-xzf", placed, "-C", local.path(), "--strip-components=1",
                                                        "--exclude=*/kolvenmark-release.json"});
    ASSERT_TRUE(unpacked.succeeded()) << describe(unpacked);
    EXPECT_TRUE(QFileInfo(local.filePath("bin/kolvenmark")).isExecutable());
    EXPECT_TRUE(QFileInfo(local.filePath("bin/kolvenmark-askpass")).isExecutable());
    EXPECT_TRUE(QFile::exists(local.filePath("share/kolvenmark/Licenses/THIRD-PARTY-NOTICES.txt")));
    const ProcessResult facts = run("/usr/bin/tar", {"-xzOf", placed, "kolvenmark-" + version + "/kolvenmark-release.json"});
    ASSERT_TRUE(facts.succeeded()) << describe(facts);
    EXPECT_EQ(nlohmann::json::parse(facts.out)["version"], version.toStdString());

    // The maker raises the floor to the running version: the next launch shows the blocking panel.
    ASSERT_TRUE(QFile::remove(published + "/updates.json") && QFile::remove(published + "/updates.json.sig"));
    QStringList floor = feedAdd(maker, published + "/updates.json", release().archive, archiveURL);
    floor << "--obsolete-up-to" << "0";
    ASSERT_TRUE(tool(floor).succeeded());
    updates.setLaunchDelay(0);
    const QFuture<void> launch = updates.launchCheck(false);
    ASSERT_TRUE(waitUntil([&] { return launch.isFinished() && updates.requiredPanel() && updates.requiredPanel()->isVisible(); }, 60'000));
    EXPECT_EQ(updates.requiredPanel()->windowTitle(), "Mise à jour requise");
    EXPECT_FALSE(saveScreenshot(updates.requiredPanel(), "release-required").isEmpty());

    // The install report of this home reaches the server once, counted under its version.
    const ServiceClient client {config.baseURL, std::make_shared<ServiceSession>(config.session)};
    EXPECT_TRUE(InstallCounter::reportFirstLaunch(state.settings().defaults(), client));
    EXPECT_FALSE(InstallCounter::reportFirstLaunch(state.settings().defaults(), client));
    const auto rows = counted(relay.installCountsFile(), version);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].second, 1);
}
