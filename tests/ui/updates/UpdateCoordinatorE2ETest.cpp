// The update coordinator as the user meets it: a manual check against nginx serving a feed signed
// in the test, the offer, "Mettre à jour", the progress window and the verified file in the
// Downloads folder of the test's home; then what it shows for failures, up-to-date feeds, offers
// declined and shown again, and required updates, against a scriptable server.
#include "ui/updates/UpdateCoordinator.h"

#include "UpdateWindowHelpers.h"
#include "peers/NginxFixture.h"
#include "platform/AppInfo.h"
#include "platform/PlatformDirs.h"
#include "platform/Quarantine.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "updates/FileDownload.h"
#include "updates/UpdateArchiveHelpers.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace kol;
using namespace kol::test;

namespace {

// The same value goes into the release facts packed in the archive and into the installer that
// receives it.
const QString identifier = "com.halberwick.kolvenmark";

// Hidden entries are listed too, so a leftover temporary file with a leading dot counts. A folder
// that does not exist also gives an empty list, so an empty result does not prove that the folder
// is there.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(UpdateCoordinatorE2ETest, AnOfferAcceptedAgainstNginxEndsWithTheVerifiedFileInDownloads)
{
    // sodium_init gives 0 the first time, 1 when the library is already initialised and -1 on
    // failure. Testing for 0 or more lets the test run again in the same process. It comes before
    // the signing key is made.
    ASSERT_GE(sodium_init(), 0);
    const FeedSigningKey maker;

    QTemporaryDir folder;
    const TlsFiles tls = makeSelfSignedCertificate(folder.path(), "nginx");
    // One nginx serves the release; the other the feed, signed here, that names it.
    NginxFixture releases;
    releases.useCertificate(tls.certificate, tls.key);
    const QByteArray archive = makeArchive(releaseEntries("Kolvenmark-9.1.0", releaseFacts(identifier, "9.1.0", "bin/kolvenmark")),
                                           ArchiveKind::tarGz);
    ASSERT_TRUE(releases.writeFile("releases/kolvenmark-9.1.0.tar.gz", archive));
    ASSERT_TRUE(releases.start(true)) << releases.errorLog().toStdString();
    const QString archiveURL = releases.baseURL() + "/releases/kolvenmark-9.1.0.tar.gz";
    // The order matters: the feed holds the digest and address of the archive, and the signature
    // covers the bytes of the feed, so the archive comes first, then the feed, then its signature.
    // The doubled backslash in the notes puts a JSON escape in the feed, which the offer must show
    // as a real line break.
    const QByteArray feed = feedJson({releaseJson("9.1.0", archiveURL, sha256Hex(archive),
                                                  "Transferts SFTP plus rapides.\\nNouvelle palette de commandes.")});
    NginxFixture nginx;
    nginx.useCertificate(tls.certificate, tls.key);
    ASSERT_TRUE(nginx.writeFile("feed.json", feed));
    // The signature travels in a header while the alias serves the file's bytes as they were
    // signed; rewriting feed.json after this point would break the match. Both values go through
    // one arg call, so neither is searched for the other's placeholder.
    nginx.setServerDirectives(QStringLiteral(R"(
    location = /api/v1/updates {
        default_type application/json;
        add_header X-Kolvenmark-Signature "%1" always;
        alias %2/feed.json;
    })").arg(QString::fromLatin1(maker.sign(feed)), nginx.root()));
    ASSERT_TRUE(nginx.start(true)) << nginx.errorLog().toStdString();

    SettingsStore defaults(folder.filePath("settings.conf"));
    ManualClock clock;
    UpdateChecker::Config config;
    config.baseURL = QUrl(nginx.baseURL() + "/");
    config.feedKey = maker.publicKey;
    config.version = AppInfo::version();
    // The certificate is self-signed, so it has to be given as an extra one. The checker and the
    // installer each have their own session, and the installer's gets the same list below.
    config.session.extraCertificates = QSslCertificate::fromPath(tls.certificate);
    UpdateChecker checker(defaults, clock, config);
    ServiceSession::Options options;
    options.extraCertificates = config.session.extraCertificates;
    // As the application makes it: the cache's updates folder, the Downloads folder of the home.
    UpdateInstaller installer({std::make_shared<ServiceSession>(options), identifier, {}, {}, {}});
    QStringList revealed;
    UpdateCoordinator::Hooks hooks;
    // Records the path instead of opening a file manager, so the test can tell which file was to
    // be shown and how many times.
    hooks.reveal = [&](const QString& path) { revealed << path; };
    UpdateCoordinator coordinator(checker, installer, hooks);

    // The test's Downloads starts empty, also when the test runs again in the same process.
    QDir(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)).removeRecursively();
    // The check goes over the network and returns before its answer, so each alert is waited for
    // by its title.
    coordinator.checkManually();
    QMessageBox* offer = waitForAlert("Kolvenmark 9.1.0 est disponible");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->informativeText(), "Vous utilisez la version " + AppInfo::version() + " " + AppInfo::stage() + ".");
    ASSERT_TRUE(offer->findChild<QLabel*>("notes"));
    EXPECT_EQ(offer->findChild<QLabel*>("notes")->text(), "Transferts SFTP plus rapides.\nNouvelle palette de commandes.");
    EXPECT_EQ(offer->buttons().size(), 2);
    EXPECT_EQ(button(offer, "offerFirst")->text(), "Mettre à jour");
    EXPECT_EQ(button(offer, "offerLater")->text(), "Plus tard");
    EXPECT_FALSE(saveScreenshot(offer, "update-offer-with-notes").isEmpty());
    dismiss(offer, "offerFirst");
    // Checked with no wait of its own: accepting the offer is enough to bring up the progress
    // window, before the download has ended.
    ASSERT_TRUE(coordinator.progressWindow());
    EXPECT_EQ(coordinator.progressWindow()->windowTitle(), "Mise à jour de Kolvenmark");

    QMessageBox* ready = waitForAlert("Kolvenmark 9.1.0 est téléchargé");
    ASSERT_TRUE(ready);
    // The two windows must not overlap: once the final alert is up, the coordinator no longer
    // holds a progress window.
    EXPECT_FALSE(coordinator.progressWindow()) << "the progress window closes";
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    EXPECT_TRUE(downloads.startsWith(QDir::homePath())) << downloads.toStdString();
    // This test's program is no installed copy: the file is left there, with why and the command.
    const QString told = ready->informativeText();
    // One subject all along, the copy: "elle tourne depuis…" follows.
    EXPECT_TRUE(told.startsWith("Le fichier vérifié est « " + downloads + "/kolvenmark-9.1.0.tar.gz ».\n\nCette copie de Kolvenmark "
                                "ne peut pas se remplacer elle-même : elle "))
        << told.toStdString();
    // Only the start and the end are compared, since the reason between them depends on where the
    // test program runs. In the command, strip-components=1 drops the archive's top folder:
    // Kolvenmark-9.1.0/bin/kolvenmark lands in ~/.local/bin/kolvenmark. The option
    // no-overwrite-dir keeps the attributes of folders already there, and the exclusion keeps the
    // release facts out of ~/.local.
    EXPECT_TRUE(told.endsWith("\n\nPour l'installer dans votre dossier personnel, quittez Kolvenmark, puis tapez :\ntar -xzf '" + downloads
                              + "/kolvenmark-9.1.0.tar.gz' -C ~/.local --strip-components=1 --no-overwrite-dir "
                                "--exclude='*/kolvenmark-release.json'\n\net relancez-le."))
        << told.toStdString();
    EXPECT_TRUE(ready->textInteractionFlags() & Qt::TextSelectableByMouse) << "the path and the command can be copied";
    EXPECT_FALSE(saveScreenshot(ready, "update-downloaded-alert").isEmpty());
    const QString placed = downloads + "/kolvenmark-9.1.0.tar.gz";
    QFile file(placed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive);
    // The origin recorded on the file is the address of the archive itself, not that of the feed
    // which announced it.
    EXPECT_EQ(Quarantine::origin(placed), archiveURL);
    EXPECT_EQ(entries(FileDownload::defaultFolder()), QStringList()) << "the cache's updates folder is empty";
    dismiss(ready, "readyShow");
    EXPECT_EQ(revealed, QStringList{placed});
    // The same QFile object is opened again for writing further down, and opening one that is
    // still open fails.
    file.close();

    // The next offer of that release says it is already there; a file of that name holding
    // something else (a download cut short, another file) is not that release.
    const QString already = "\n\nCette version est déjà dans votre dossier Téléchargements : « kolvenmark-9.1.0.tar.gz ».";
    coordinator.checkManually();
    QMessageBox* again = waitForAlert("Kolvenmark 9.1.0 est disponible");
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->informativeText().endsWith(already)) << again->informativeText().toStdString();
    EXPECT_FALSE(saveScreenshot(again, "update-offer-already-downloaded").isEmpty());
    dismiss(again, "offerLater");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Half of the archive under the right name: a test on the name alone would still announce the
    // release as present, so the next offer shows that the content counts.
    file.write(archive.left(archive.size() / 2));
    file.close();
    coordinator.checkManually();
    QMessageBox* other = waitForAlert("Kolvenmark 9.1.0 est disponible");
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->informativeText().contains("déjà dans")) << other->informativeText().toStdString();

    // Downloaded again beside that other file: the verified one is a numbered copy, and the
    // messages name it, never only the folder where the unchecked file of the plain name lies.
    dismiss(other, "offerFirst");
    QMessageBox* numbered = waitForAlert("Kolvenmark 9.1.0 est téléchargé");
    ASSERT_TRUE(numbered);
    // The number goes before the whole .tar.gz ending, not between .tar and .gz. The half file
    // keeps the plain name.
    const QString copy = downloads + "/kolvenmark-9.1.0 (1).tar.gz";
    EXPECT_TRUE(numbered->informativeText().startsWith("Le fichier vérifié est « " + copy + " »."))
        << numbered->informativeText().toStdString();
    // This name holds a space and parentheses, so without the quotes the shell would not take the
    // path as one argument.
    EXPECT_TRUE(numbered->informativeText().contains("tar -xzf '" + copy + "' -C ~/.local"));
    dismiss(numbered, "readyClose");
    coordinator.checkManually();
    QMessageBox* seen = waitForAlert("Kolvenmark 9.1.0 est disponible");
    ASSERT_TRUE(seen);
    // The plain name still holds the half file, so the release has to be recognised under its
    // numbered name, and the message gives that name.
    EXPECT_TRUE(seen->informativeText().endsWith(
        "\n\nCette version est déjà dans votre dossier Téléchargements : « kolvenmark-9.1.0 (1).tar.gz »."))
        << seen->informativeText().toStdString();
    dismiss(seen, "offerLater");
}

TEST(UpdateCoordinatorE2ETest, ManualChecksAlwaysAnswerAndALaunchCheckStaysSilent)
{
    QTemporaryDir folder;
    // No service address: the launch says nothing, the manual check says why.
    // With the maker's download page set, the failure offers it; without, only the answer.
    for (const std::optional<QUrl>& page : {std::optional<QUrl>(), std::optional<QUrl>(QUrl("https://example.invalid/telecharger"))}) {
        SCOPED_TRACE(page ? "page" : "no page");
        // A null server leaves the checker with no service address, which is the case both passes
        // of the loop look at.
        UpdateSetup none(nullptr, "1.0", folder.filePath("none.conf"));
        QList<QUrl> opened;
        UpdateCoordinator::Hooks hooks;
        hooks.openUrl = [&](const QUrl& url) { opened << url; };
        hooks.downloadPage = page;
        UpdateCoordinator coordinator(*none.checker, *none.installer, hooks);
        coordinator.setLaunchDelay(0);
        const QFuture<void> launch = coordinator.launchCheck(true);
        // With no service there is nothing to wait for: the future is already finished when the
        // call returns, even with the setting on.
        EXPECT_TRUE(launch.isFinished());
        // Lets the event loop run for a moment, so that an alert queued by the launch check would
        // have time to appear before its absence is checked.
        QTest::qWait(50);
        EXPECT_FALSE(shownAlert());
        coordinator.checkManually();
        QMessageBox* box = waitForAlert("Recherche impossible");
        ASSERT_TRUE(box);
        EXPECT_TRUE(box->informativeText().startsWith("Cette version de Kolvenmark a été construite sans service en ligne"));
        EXPECT_TRUE(box->informativeText().contains("KOL_SERVICE_BASE_URL"));
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        EXPECT_EQ(box->buttons().size(), page ? 2 : 1);
        if (!page) {
            EXPECT_FALSE(saveScreenshot(box, "update-check-impossible").isEmpty());
            dismiss(box);
            continue;
        }
        EXPECT_EQ(button(box, "checkFailedPage")->text(), "Voir la page de téléchargement");
        // OK stays the default, so pressing Enter closes the alert without opening the page.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
        EXPECT_FALSE(saveScreenshot(box, "update-check-impossible-page").isEmpty());
        dismiss(box, "checkFailedPage");
        EXPECT_EQ(opened, QList<QUrl>{*page});
    }

    SignedFeedServer server;
    UpdateSetup setup(&server, AppInfo::version(), folder.filePath("served.conf"));
    UpdateCoordinator coordinator(*setup.checker, *setup.installer);
    coordinator.setLaunchDelay(0);

    // Version 0.0.1 is older than the running one, so the feed is valid and names a release, yet
    // there is nothing to offer.
    server.setFeed(feedJson({releaseJson("0.0.1")}));
    coordinator.checkManually();
    QMessageBox* upToDate = waitForAlert("Kolvenmark est à jour");
    ASSERT_TRUE(upToDate);
    EXPECT_EQ(upToDate->informativeText(), "Vous utilisez la version " + AppInfo::version() + " " + AppInfo::stage() + ".");
    EXPECT_FALSE(saveScreenshot(upToDate, "update-up-to-date").isEmpty());
    dismiss(upToDate);

    // A release without archive, notes empty: "Voir la page" opens the release page, nothing is fetched.
    server.setFeed(feedJson({releaseJson("90.0", std::nullopt, std::nullopt, QString())}));
    QList<QUrl> opened;
    UpdateCoordinator::Hooks hooks;
    hooks.openUrl = [&](const QUrl& url) { opened << url; };
    // A second coordinator over the same checker and installer, this time with a hook that records
    // the addresses opened.
    UpdateCoordinator paged(*setup.checker, *setup.installer, hooks);
    paged.setLaunchDelay(0);
    const QFuture<void> launch = paged.launchCheck(true);
    ASSERT_TRUE(waitUntil([&] { return launch.isFinished(); }, 30'000));
    // Checked before the alert is waited for, so that a failed check reports its own reason rather
    // than just a missing offer.
    ASSERT_EQ(setup.checker->state().kind, UpdateChecker::State::Kind::result) << setup.checker->state().failure.toStdString();
    QMessageBox* offer = waitForAlert("Kolvenmark 90.0 est disponible");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->informativeText(), "Vous utilisez la version " + AppInfo::version() + " " + AppInfo::stage() + ".");
    EXPECT_EQ(button(offer, "offerFirst")->text(), "Voir la page");
    dismiss(offer, "offerFirst");
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.invalid/versions/90.0")});
    // Still idle: opening the page must not have started an install.
    EXPECT_EQ(setup.installer->phase().kind, UpdateInstaller::Phase::Kind::idle);

    // Offered once per launch: a second launch check says nothing; a manual check offers again,
    // each time.
    const QFuture<void> again = paged.launchCheck(true);
    ASSERT_TRUE(waitUntil([&] { return again.isFinished(); }, 30'000));
    QTest::qWait(50);
    EXPECT_FALSE(shownAlert());
    // Two passes, because a single one would not show that answering "Plus tard" to a manual offer
    // leaves the next manual check free to offer again.
    for (int i = 0; i < 2; ++i) {
        paged.checkManually();
        QMessageBox* shown = waitForAlert("Kolvenmark 90.0 est disponible");
        dismiss(shown, "offerLater");
    }
    EXPECT_EQ(opened.size(), 1) << "\"Plus tard\" opens nothing";

    // The setting off: an available release is not offered at launch.
    UpdateCoordinator quiet(*setup.checker, *setup.installer);
    quiet.setLaunchDelay(0);
    const QFuture<void> silent = quiet.launchCheck(false);
    ASSERT_TRUE(waitUntil([&] { return silent.isFinished(); }, 30'000));
    QTest::qWait(50);
    EXPECT_FALSE(shownAlert());
}

TEST(UpdateCoordinatorE2ETest, AFailedDownloadFromTheOfferClosesItsWindowAndOffersThePage)
{
    QTemporaryDir folder;
    SignedFeedServer server;
    // The file can be fetched, but its digest is not the one in the feed. The download itself
    // succeeds and the failure comes from the verification.
    server.setFile("/k.tar.gz", "not the archive announced");
    server.setFeed(feedJson({releaseJson("90.0", server.url("/k.tar.gz"), QString(64, 'e'))}));
    UpdateSetup setup(&server, "1.0", folder.filePath("settings.conf"));
    QList<QUrl> opened;
    UpdateCoordinator::Hooks hooks;
    hooks.openUrl = [&](const QUrl& url) { opened << url; };
    UpdateCoordinator coordinator(*setup.checker, *setup.installer, hooks);
    coordinator.checkManually();
    dismiss(waitForAlert("Kolvenmark 90.0 est disponible"), "offerFirst");
    QMessageBox* failure = waitForAlert("La mise à jour n'a pas pu être installée");
    ASSERT_TRUE(failure);
    EXPECT_FALSE(coordinator.progressWindow());
    EXPECT_EQ(failure->informativeText(),
              "Le fichier téléchargé ne correspond pas à l'empreinte annoncée : il a été écarté.\n\n"
              "Votre version actuelle n'a pas été modifiée.");
    EXPECT_EQ(button(failure, "failurePage")->text(), "Voir la page de téléchargement");
    EXPECT_FALSE(saveScreenshot(failure, "update-failed-alert").isEmpty());
    dismiss(failure, "failurePage");
    // No download page is set in the hooks, so the address opened here is the page of the release
    // itself.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.invalid/versions/90.0")});
    // The rejected file must not stay behind in the installer's work folder.
    EXPECT_EQ(entries(setup.work.path()), QStringList());
}

TEST(UpdateCoordinatorE2ETest, ARequiredUpdateBlocksWithOnePanelWhateverTheSettingAndTheNetwork)
{
    QTemporaryDir folder;
    // Both halves of the test use this settings file. It is the only thing that carries the
    // requirement from the first launch to the second.
    const QString settings = folder.filePath("settings.conf");
    {
        SignedFeedServer server;
        server.setFile("/k.tar.gz", "not the archive announced");
        // The last argument makes versions up to 1.0 obsolete, bound included: the setup runs as
        // 1.0, so the update is required and not merely offered.
        server.setFeed(feedJson({releaseJson("90.0", server.url("/k.tar.gz"), QString(64, 'e'), "Corrige une faille.")}, "1.0"));
        UpdateSetup setup(&server, "1.0", settings);
        UpdateCoordinator coordinator(*setup.checker, *setup.installer);
        coordinator.setLaunchDelay(0);
        // Passing false turns launch offers off. An ordinary release would stay silent here, but a
        // required one must still bring up the panel.
        const QFuture<void> launch = coordinator.launchCheck(false);
        ASSERT_TRUE(waitUntil([&] { return launch.isFinished(); }, 30'000));
        ASSERT_TRUE(coordinator.requiredPanel());
        QDialog* panel = coordinator.requiredPanel();
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }, 5'000));
        EXPECT_EQ(panel->windowTitle(), "Mise à jour requise");
        EXPECT_EQ(panel->windowModality(), Qt::ApplicationModal);
        EXPECT_FALSE(panel->windowFlags() & Qt::WindowCloseButtonHint);

        // Neither Escape nor closing the window ends it.
        QTest::keyClick(panel, Qt::Key_Escape);
        panel->close();
        QTest::qWait(50);
        EXPECT_TRUE(panel->isVisible());

        // A second requirement finds the panel up: nothing more is shown.
        coordinator.checkManually();
        QTest::qWait(300);
        // The same pointer as before: the panel was neither closed and rebuilt nor doubled by the
        // second check.
        EXPECT_EQ(coordinator.requiredPanel(), panel);
        EXPECT_FALSE(shownAlert());

        // An install from the panel that fails: no alert, the panel tells it and offers the page.
        button(panel, "mainButton")->click();
        ASSERT_TRUE(waitUntil([&] { return setup.installer->phase().kind == UpdateInstaller::Phase::Kind::failed; }, 30'000));
        QTest::qWait(100);
        EXPECT_FALSE(shownAlert());
        EXPECT_FALSE(coordinator.progressWindow());
        // The main button is usable again after the failure, so the user can retry without
        // starting the application again.
        EXPECT_TRUE(button(panel, "mainButton")->isEnabled());
        EXPECT_TRUE(button(panel, "pageButton")->isVisible());
        // The panel shows the reason alone, without the sentence about the unchanged current
        // version that the alert adds after an ordinary offer.
        EXPECT_EQ(panel->findChild<QLabel*>("failure")->text(),
                  "Le fichier téléchargé ne correspond pas à l'empreinte annoncée : il a été écarté.");
    }
    // The next launch, with no service reachable: the remembered requirement is shown all the same.
    SignedFeedServer gone;
    // Same settings file, but a server that was given no feed. The check ends as failed, so the
    // panel below can only come from what the first launch stored.
    UpdateSetup offline(&gone, "1.0", settings);
    UpdateCoordinator coordinator(*offline.checker, *offline.installer);
    coordinator.setLaunchDelay(0);
    const QFuture<void> launch = coordinator.launchCheck(false);
    ASSERT_TRUE(waitUntil([&] { return launch.isFinished(); }, 30'000));
    EXPECT_EQ(offline.checker->state().kind, UpdateChecker::State::Kind::failed);
    EXPECT_TRUE(coordinator.requiredPanel());
}

TEST(UpdateCoordinatorE2ETest, NoPanelComesOverADownloadStartedFromTheOffer)
{
    QTemporaryDir folder;
    SignedFeedServer server;
    // The feed names an archive that the server was never given, so the download started below is
    // bound to fail.
    server.setFeed(feedJson({releaseJson("90.0", server.url("/k.tar.gz"), QString(64, 'e'))}));
    UpdateSetup setup(&server, "1.0", folder.filePath("settings.conf"));
    // With the main window shown, the offer is its sheet.
    QWidget window;
    window.resize(600, 400);
    window.show();
    UpdateCoordinator::Hooks hooks;
    hooks.window = [&]() -> QWidget* { return &window; };
    UpdateCoordinator coordinator(*setup.checker, *setup.installer, hooks);
    coordinator.checkManually();
    QMessageBox* offer = waitForAlert("Kolvenmark 90.0 est disponible");
    ASSERT_TRUE(offer);
    // With a visible main window the alert belongs to it and blocks that window only; the alerts
    // shown without one are modal for the whole application.
    EXPECT_EQ(offer->parentWidget(), &window);
    EXPECT_EQ(offer->windowModality(), Qt::WindowModal);
    dismiss(offer, "offerFirst");
    ASSERT_TRUE(coordinator.progressWindow());
    EXPECT_FALSE(coordinator.progressWindow()->windowFlags() & Qt::WindowCloseButtonHint);
    RequiredUpdate required;
    required.obsoleteUpTo = "1.0";
    // The requirement is built by hand around the release already on offer, so it arrives at a
    // chosen moment, while the progress window is up. The call to value() throws if the check left
    // no available release.
    required.release = setup.checker->state().outcome.available.value();
    coordinator.presentRequired(required);
    EXPECT_FALSE(coordinator.requiredPanel());
    // The failure is still told by the offer's own alert. Waiting for it also lets the download
    // end before the coordinator and the server are destroyed.
    dismiss(waitForAlert("La mise à jour n'a pas pu être installée"), "failureClose");
}

// However long the notes of an offered release, the offer keeps its buttons on a 900-pixel screen:
// the notes scroll inside their own area, whole.
TEST(UpdateCoordinatorE2ETest, TheOfferOfAReleaseWithLongNotesStaysOnTheScreen)
{
    QTemporaryDir folder;
    SignedFeedServer server;
    UpdateSetup setup(&server, "1.0", folder.filePath("notes.conf"));
    UpdateCoordinator coordinator(*setup.checker, *setup.installer);
    // Two ways to be too tall: many line breaks, and one paragraph with no break that must wrap.
    // The second is 58 characters repeated 4000 times, 232,000 characters in all, or 236,000 bytes
    // in UTF-8 as each "à" takes two.
    const struct {
        const char* name;
        QString notes;
    } rows[] = {
        {"60 short lines", QString("Correction.\\n").repeated(60)},
        {"240 KB", QString("Une note de version assez longue pour revenir à la ligne. ").repeated(4000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The archive address is never contacted, since both offers are answered with "Plus tard".
        // The version can stay the same for both rows because a manual check offers it again each
        // time.
        server.setFeed(feedJson({releaseJson("2.0", "https://127.0.0.1:9/k.tar.gz", QString(64, 'a'), row.notes)}));
        coordinator.checkManually();
        QMessageBox* offer = waitForAlert("Kolvenmark 2.0 est disponible");
        ASSERT_TRUE(offer);
        auto* notes = offer->findChild<QLabel*>("notes");
        ASSERT_TRUE(notes);
        // The row holds the two characters of the JSON escape, and the label must hold the line
        // break they stand for, so the expected text is converted before the comparison.
        EXPECT_EQ(notes->text(), QString(row.notes).replace("\\n", "\n")) << "nothing is cut from the notes";
        EXPECT_LE(offer->height(), 900 - 80);
        QPushButton* first = button(offer, "offerFirst");
        ASSERT_TRUE(first);
        // Maps the bottom edge of the button into the alert's coordinates. A button 30 pixels high
        // placed at 780 gives 810, which fits in an alert of 820; a larger result than the alert's
        // height would mean a button cut off.
        EXPECT_LE(first->mapTo(offer, QPoint(0, first->height())).y(), offer->height()) << "the buttons are inside the alert";
        if (std::string(row.name) == "60 short lines") {
            EXPECT_FALSE(saveScreenshot(offer, "update-offer-long-notes").isEmpty());
        }
        dismiss(offer, "offerLater");
    }
}
