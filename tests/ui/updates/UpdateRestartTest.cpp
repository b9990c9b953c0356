// What "Installer et redémarrer" meets before the replace step may go on: "Annuler" at the question
// about unsaved files cancels the install and offers it again; another copy running from the same
// installation is named and waited for; too little room for the new version is told before
// anything is written. The installation is a copy as the README's tar leaves it in the test's home,
// its release served over HTTPS.
#include "peers/SmallDisk.h"
#include "ui/updates/UpdateCoordinator.h"

#include "UpdateWindowHelpers.h"
#include "app/AppState.h"
#include "editor/EditorDocument.h"
#include "platform/Process.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/main/DialogPrompts.h"
#include "ui/main/MainWindow.h"
#include "updates/UpdateArchiveHelpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

// Creates the missing parent folders and replaces any earlier content. The flush makes a failed
// write show in the result, and the explicit chmod gives exactly `mode`, whatever the umask. Any
// step that fails gives false.
bool put(const QString& path, const QByteArray& data, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() && file.flush()
           && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A file that can't be opened reads as empty. The scan of /proc below relies on this, since a
// process may end between the listing and the read.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy installed as the README's tar leaves it in the test's home, its release 2.0 served over
// HTTPS, and the installer of that copy, whose replace step waits for `pid`.
struct InstalledCopy {
    explicit InstalledCopy(int pid, const QString& work)
    {
        // The installed program is a script that does nothing; the version it stands for comes
        // from currentVersion below.
        put(root + "/bin/kolvenmark", "#!/bin/sh\n", 0755);
        put(root + "/bin/kolvenmark-askpass", "askpass", 0755);
        put(root + "/share/kolvenmark/Licenses/THIRD-PARTY-NOTICES.txt", "notices");
        QList<ArchiveEntry> members =
            releaseEntries("kolvenmark-2.0", releaseFacts("com.halberwick.kolvenmark", "2.0", "bin/kolvenmark"));
        members << ArchiveEntry{"kolvenmark-2.0/bin/kolvenmark-askpass", "askpass 2.0", 0755};
        const QByteArray archive = makeArchive(members, ArchiveKind::tarGz);
        server.setFile("/kolvenmark-2.0.tar.gz", archive);
        UpdateInstaller::Config config;
        ServiceSession::Options options;
        // The HTTPS server of the test has a certificate of its own, which the session must be
        // given for the download to connect.
        options.extraCertificates = server.certificates();
        config.session = std::make_shared<ServiceSession>(options);
        config.currentVersion = "1.0";
        // The folder belongs to the caller and must outlive this object.
        config.workFolder = work;
        config.executable = root + "/bin/kolvenmark";
        config.pid = pid;
        installer = std::make_unique<UpdateInstaller>(config);
        release.version = "2.0";
        // A name under .invalid never resolves, so the install can succeed only through
        // archiveURL.
        release.url = "https://example.invalid/versions/2.0";
        release.archiveURL = server.url("/kolvenmark-2.0.tar.gz");
        // Taken from the very bytes served, so the check of the download passes.
        release.archiveSHA256 = sha256Hex(archive);
    }
    // The members below are destroyed in reverse order: the installer goes before the server it
    // downloads from. The root is the same for each test, and put() overwrites what an earlier one
    // left there.
    const QString root = QDir::homePath() + "/.local";
    SignedFeedServer server;
    std::unique_ptr<UpdateInstaller> installer;
    UpdateRelease release;
};

// The replace steps at work for the staging folder of `staged`.
bool stepRunning(const QString& staged)
{
    bool running = false;
    // The staging folder is two levels above the staged release: "/a/b/c/d" gives "/a/b".
    const QByteArray staging = QFile::encodeName(QFileInfo(QFileInfo(staged).path()).path());
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray command = contents("/proc/" + entry + "/cmdline");
        // Both the script's name and the folder must match, so a step working for another staging
        // folder is not counted. Entries of /proc that are not processes have no cmdline, read as
        // empty and never match.
        running |= command.contains("replace.sh") && command.contains(staging);
    }
    return running;
}

} // namespace

TEST(UpdateRestartTest, AnnulerAtTheUnsavedFilesCancelsTheInstallAndOffersItAgain)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    const QString path = dir.path() + "/notes.txt";
    ASSERT_TRUE(put(path, "à garder\n"));
    state.openLocalFileInEditor(path);
    ASSERT_EQ(state.tabs().size(), 1);
    auto* document = qobject_cast<EditorDocument*>(state.tabs()[0]->document());
    ASSERT_TRUE(document);
    // The file is loaded asynchronously; text may be inserted only once the document is ready.
    ASSERT_TRUE(waitUntil([&] { return document->loadState().kind == EditorDocument::LoadState::Kind::ready; }));
    // The buffer now differs from the file, which is what makes closing the window ask its
    // question.
    document->buffer().insert(0, QStringLiteral("pas encore enregistré\n"));

    // The program the replace step waits for.
    SpawnOptions sleeper;
    // It stands in for the running application and outlasts the test's waits, so a replace step
    // that waits for it can't go on by itself.
    sleeper.program = "/bin/sleep";
    sleeper.arguments = {"300"};
    const SpawnedProcess app = spawnProcess(sleeper);
    UpdateSetup updates(nullptr, "1.0", dir.path() + "/updates.conf");
    InstalledCopy copy(app.pid, updates.work.path());
    UpdateInstaller& installer = *copy.installer;
    UpdateCoordinator::Hooks hooks;
    hooks.window = [&]() -> QWidget* { return &window; };
    // Quitting goes through the window's close, and so through the question about unsaved files. A
    // refused close comes back by onCloseCancelled, set below, which tells the coordinator;
    // without that pair the installer would not learn that the program stays.
    hooks.quit = [&] { window.close(); };
    UpdateCoordinator coordinator(*updates.checker, installer, hooks);
    window.onCloseCancelled = [&] { coordinator.quitCancelled(); };
    const UpdateRelease release = copy.release;
    coordinator.install(release, true);
    // Waiting for a failure too ends the wait at once when the install goes wrong, and the
    // assertion after it then prints the phase instead of a bare timeout.
    ASSERT_TRUE(waitUntil([&] { return installer.phase().kind == UpdateInstaller::Phase::Kind::staged
                                       || installer.phase().kind == UpdateInstaller::Phase::Kind::failed; },
                          60'000));
    ASSERT_EQ(installer.phase().kind, UpdateInstaller::Phase::Kind::staged) << installer.phase();
    // Kept as a copy, to compare with the phase after the cancelled restart.
    const QString staged = installer.phase().text;
    QWidget* progress = coordinator.progressWindow();
    ASSERT_TRUE(progress);
    QPushButton* restart = button(progress, "restartButton");
    ASSERT_TRUE(restart);

    // "Installer et redémarrer", then "Annuler" at the question about the file.
    window.prompts().aboutToShow = [&](QWidget* dialog) {
        // The callback comes before the dialog is shown, so the click is put off until the event
        // loop runs. With the dialog as context, the timer is dropped if the dialog goes first.
        QTimer::singleShot(0, dialog, [dialog] {
            if (auto* cancel = dialog->findChild<QPushButton*>("questionButton2"))
                cancel->click();
        });
    };
    // The whole round takes place inside this click: restart, quit, question, cancel and return to
    // the staged phase. That is why the checks below do not wait.
    restart->click();
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(installer.phase().kind, UpdateInstaller::Phase::Kind::staged) << installer.phase();
    EXPECT_EQ(installer.phase().text, staged);
    EXPECT_TRUE(QFileInfo(staged + "/bin/kolvenmark").isFile()) << "the release is no longer ready";
    // The same window must serve again, since `restart` points to a button in it.
    ASSERT_EQ(coordinator.progressWindow(), progress);
    EXPECT_TRUE(restart->isVisible() && restart->isEnabled()) << "no « Installer et redémarrer » to try again";
    auto* caption = progress->findChild<QLabel*>("caption");
    ASSERT_TRUE(caption);
    EXPECT_TRUE(caption->text().startsWith("L'installation a été annulée : Kolvenmark ne s'est pas fermé.")) << caption->text().toStdString();
    EXPECT_FALSE(saveScreenshot(progress, "update-install-cancelled").isEmpty());
    // No replace step is left waiting to install once the program ends some time later.
    // Killed with all it runs (a subshell of its wait may take a moment to go).
    EXPECT_TRUE(waitUntil([&] { return !stepRunning(staged); }, 30'000)) << "the replace step still waits";
    // The installer is cancelled before the sleeper ends: a step still waiting for that process
    // would take its end as the sign to install.
    installer.cancel();
    terminateProcess(app.pid, 2000);
}

TEST(UpdateRestartTest, AnotherRunningCopyOfTheInstallationIsNamedAndTheInstallWaitsForIt)
{
    QTemporaryDir dir;
    SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.arguments = {"300"};
    const SpawnedProcess app = spawnProcess(sleeper);
    UpdateSetup updates(nullptr, "1.0", dir.path() + "/updates.conf");
    InstalledCopy copy(app.pid, updates.work.path());
    // A second copy of this installation's program, on another display.
    const QString program = copy.root + "/bin/kolvenmark";
    // A running script shows its interpreter as the executable, so the fixture's script would not
    // count as this installation's program. A copy of a real binary does. QFile::copy does not
    // overwrite, hence the removal first.
    QFile::remove(program);
    ASSERT_TRUE(QFile::copy("/bin/sleep", program));
    SpawnOptions other;
    other.program = QFile::encodeName(program).toStdString();
    other.arguments = {"300"};
    other.environment = currentEnvironment();
    // The display that the message must name below as "écran :7".
    other.environment->push_back("DISPLAY=:7");
    const SpawnedProcess second = spawnProcess(other);
    UpdateCoordinator coordinator(*updates.checker, *copy.installer, {});
    bool quit = false;
    coordinator.install(copy.release, false);
    ASSERT_TRUE(waitUntil([&] { return copy.installer->phase().kind == UpdateInstaller::Phase::Kind::staged
                                       || copy.installer->phase().kind == UpdateInstaller::Phase::Kind::failed; },
                          60'000));
    ASSERT_EQ(copy.installer->phase().kind, UpdateInstaller::Phase::Kind::staged) << copy.installer->phase();
    const QString staged = copy.installer->phase().text;
    // restart() is called on the installer itself with a callback that only sets a flag, so the
    // test sees whether a quit was asked for while the sleeper stays alive.
    copy.installer->restart([&] { quit = true; });
    EXPECT_FALSE(quit) << "the application quits while another copy runs from its files";
    EXPECT_EQ(copy.installer->phase().kind, UpdateInstaller::Phase::Kind::staged) << copy.installer->phase();
    EXPECT_EQ(copy.installer->phase().reason,
              "Une autre copie de Kolvenmark tourne depuis cette installation (processus " + QString::number(second.pid)
                  + ", écran :7) : quittez-la, puis cliquez de nouveau sur « Installer et redémarrer ».");
    // The refusal comes before any replace step is started, not after one that then has to be
    // stopped.
    EXPECT_FALSE(stepRunning(staged));
    // Once it has quit, the install goes on.
    terminateProcess(second.pid, 2000);
    // The refusal left the release staged, so the same call works again without a new download.
    copy.installer->restart([&] { quit = true; });
    EXPECT_TRUE(quit);
    EXPECT_EQ(copy.installer->phase().kind, UpdateInstaller::Phase::Kind::installing) << copy.installer->phase();
    // The sleeper is still running and the step waits for it. The step has to be gone before the
    // sleeper is ended below, or it would go on to replace the installation.
    copy.installer->quitCancelled();
    EXPECT_TRUE(waitUntil([&] { return !stepRunning(staged); }, 30'000)) << "the replace step still waits";
    copy.installer->cancel();
    terminateProcess(app.pid, 2000);
}

TEST(UpdateRestartTest, TooLittleRoomForTheNewVersionIsToldBeforeTheSwitchAndTheReleaseStaysReady)
{
    QTemporaryDir dir;
    // The installation on a small disk of its own (a 1 MB tmpfs), the staging folder elsewhere:
    // the new version is copied there, not renamed.
    const QString local = QDir::homePath() + "/.local";
    ASSERT_TRUE(QDir().mkpath(local));
    test::SmallDisk disk;
    // Mounted before the installed copy is made: files written earlier would be hidden under the
    // mount. The size is in kilobytes, 1024 for 1 MB. Where mounting is not allowed the test is
    // skipped, not failed.
    if (!disk.mount(local, 1024))
        GTEST_SKIP() << "no tmpfs can be mounted here (the test needs root): " << disk.error().toStdString();
    SpawnOptions sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.arguments = {"300"};
    const SpawnedProcess app = spawnProcess(sleeper);
    UpdateSetup updates(nullptr, "1.0", dir.path() + "/updates.conf");
    InstalledCopy copy(app.pid, updates.work.path());
    // The names in the program's folder before the attempt, compared at the end to show that
    // nothing was added or removed.
    const auto before = QDir(local + "/bin").entryList(QDir::Files);
    UpdateCoordinator coordinator(*updates.checker, *copy.installer, {});
    coordinator.install(copy.release, false);
    ASSERT_TRUE(waitUntil([&] { return copy.installer->phase().kind == UpdateInstaller::Phase::Kind::staged
                                       || copy.installer->phase().kind == UpdateInstaller::Phase::Kind::failed; },
                          60'000));
    // Download and unpacking succeed because they use the work folder, outside the small disk;
    // only the switch meets the lack of room.
    ASSERT_EQ(copy.installer->phase().kind, UpdateInstaller::Phase::Kind::staged) << copy.installer->phase();
    const QString staged = copy.installer->phase().text;
    bool quit = false;
    copy.installer->restart([&] { quit = true; });
    // The room is checked before the quit is asked for, so the user is told while the application
    // is still open.
    EXPECT_FALSE(quit);
    EXPECT_EQ(copy.installer->phase().kind, UpdateInstaller::Phase::Kind::staged) << copy.installer->phase();
    const QString told = copy.installer->phase().reason;
    EXPECT_TRUE(told.startsWith("Il n'y a pas assez de place sur le disque pour la mise à jour : il faut ")) << told.toStdString();
    // The number and its unit are joined by a no-break space. The amount itself is not compared,
    // only the text around it and the start of the folder's path.
    EXPECT_TRUE(told.contains("\u00a0Mo libres dans « " + local)) << told.toStdString();
    EXPECT_TRUE(QFileInfo(staged + "/bin/kolvenmark").isFile()) << "the release is no longer ready";
    EXPECT_FALSE(stepRunning(staged));
    EXPECT_EQ(QDir(local + "/bin").entryList(QDir::Files), before);
    // The folder for new versions must not even have been created.
    EXPECT_FALSE(QFileInfo::exists(local + "/lib/kolvenmark/versions"));
    copy.installer->cancel();
    terminateProcess(app.pid, 2000);
}
