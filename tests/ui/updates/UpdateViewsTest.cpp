// The progress view and the required-update panel drawn for each phase of the download: what is
// shown, what can be pressed, and what a press does. Every state is saved as a screenshot.
#include "ui/updates/UpdateViews.h"

#include "platform/AppInfo.h"
#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;
using Phase = UpdateInstaller::Phase;

namespace {

// Builds a release with both an archive address and a checksum, which the views treat as one to
// install from inside the application. Left out, `notes` is an optional without a value; passing
// `QString()` gives an optional that holds an empty string, and the test without an archive uses
// that second case.
UpdateRelease installable(const std::optional<QString>& notes = std::nullopt)
{
    UpdateRelease release;
    release.version = "2.0";
    release.url = "https://example.invalid/versions/2.0";
    release.archiveURL = "https://example.invalid/kolvenmark-2.0.tar.gz";
    release.archiveSHA256 = QString(64, 'a');
    release.notes = notes;
    return release;
}

// Looks through all descendants for one of type `T` with this object name. The name is needed
// because "progress" and "spinner" are both a `QProgressBar`. `EXPECT_TRUE` records a failure
// without ending the test, so a missing widget is logged by name and then returned as null.
template <typename T>
T* child(QWidget* view, const char* name)
{
    T* found = view->findChild<T*>(name);
    EXPECT_TRUE(found) << name;
    return found;
}

// Visible as the user sees it: the widget and its ancestors shown.
bool shown(QWidget* widget)
{
    // `isVisibleTo` the window asks whether the widget would show when its window does, so the
    // answer does not depend on the window being on screen yet. A hidden parent in between gives
    // false, and a null widget counts as not shown.
    return widget && widget->isVisibleTo(widget->window());
}

} // namespace

TEST(UpdateViewsTest, TheProgressViewFollowsThePhase)
{
    // No download runs in these tests: `setPhase` puts the installer in a state and the view has
    // to follow. The installer is declared before the view so that it is destroyed after it.
    UpdateInstaller installer({});
    UpdateProgressView view(installer);
    view.show();
    struct Row {
        Phase phase;
        QString title;
        bool bar;
        const char* shot;
    };
    // One view goes through the rows in order, so each row also checks that what the previous
    // phase showed is gone. The spinner is expected wherever the bar is not, the failed row
    // included.
    const Row rows[] = {
        {Phase::downloading(0.42), "Téléchargement…", true, "update-progress-42"},
        {Phase{Phase::Kind::verifying, 0, {}}, "Vérification du fichier…", false, "update-progress-verifying"},
        {Phase{Phase::Kind::installing, 0, {}}, "Installation…", false, nullptr},
        {Phase::failed("raison"), "Échec", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title.toStdString());
        installer.setPhase(row.phase);
        EXPECT_EQ(child<QLabel>(&view, "title")->text(), row.title);
        EXPECT_EQ(shown(child<QProgressBar>(&view, "progress")), row.bar);
        EXPECT_EQ(shown(child<QProgressBar>(&view, "spinner")), !row.bar);
        if (row.bar) {
            // The bar counts in thousandths: a fraction of 0.42 reads as 0.42 × 1000 = 420.
            EXPECT_EQ(child<QProgressBar>(&view, "progress")->value(), 420);
        }
        // "Annuler" stops whatever is under way.
        EXPECT_TRUE(shown(child<QPushButton>(&view, "cancelButton")));
        EXPECT_EQ(child<QPushButton>(&view, "cancelButton")->isEnabled(), row.phase.busy());
        // The width must stay the same whatever the length of the title.
        EXPECT_EQ(view.width(), 340);
        if (row.shot) {
            EXPECT_FALSE(saveScreenshot(&view, row.shot).isEmpty());
        }
    }
    // Read while the view is still in the failed phase, the last row. This view was built without
    // a restart callback; the one built with a callback shows another caption once the release is
    // staged.
    EXPECT_EQ(child<QLabel>(&view, "caption")->text(), "Le fichier vérifié sera placé dans votre dossier Téléchargements.");
}

TEST(UpdateViewsTest, ThePanelOffersWhatEachPhaseAllows)
{
    UpdateInstaller installer({});
    RequiredUpdate required{"1.0", installable("Corrige une faille de sécurité importante dans le client SFTP.")};
    int installs = 0, quits = 0;
    QStringList revealed;
    QList<QUrl> opened;
    // The actions only count or record their calls, so the presses at the end of the test can be
    // matched one by one with what they triggered.
    RequiredUpdateView::Actions actions;
    actions.install = [&] { ++installs; };
    actions.quit = [&] { ++quits; };
    actions.reveal = [&](const QString& path) { revealed << path; };
    actions.openUrl = [&](const QUrl& url) { opened << url; };
    RequiredUpdateView view(required, installer, actions);
    view.show();
    EXPECT_EQ(view.width(), 400);
    // The version and stage in this sentence come from `AppInfo`, not from the "1.0" handed to
    // `RequiredUpdate`, so the expected text is built the same way and follows the build.
    EXPECT_EQ(child<QLabel>(&view, "explanation")->text(),
              "La version " + AppInfo::version() + " " + AppInfo::stage()
                  + " de Kolvenmark n'est plus prise en charge. Mettez à jour pour continuer à l'utiliser.");
    EXPECT_TRUE(shown(child<QLabel>(&view, "notes")));

    // These pointers are fetched once and used through every phase, so the panel has to update its
    // widgets in place; recreating them on a phase change would leave the pointers dangling.
    auto* main = child<QPushButton>(&view, "mainButton");
    auto* page = child<QPushButton>(&view, "pageButton");
    auto* quit = child<QPushButton>(&view, "quitButton");
    auto* bar = child<QProgressBar>(&view, "progress");
    auto* spinner = child<QProgressBar>(&view, "spinner");
    auto* failure = child<QLabel>(&view, "failure");
    struct Row {
        Phase phase;
        bool bar, spinner, failure, mainEnabled, page, cancel;
        QString mainText;
        const char* shot;
    };
    const QString update = "Mettre à jour vers 2.0";
    // The booleans follow the order of the fields in `Row`. The failed row, for example, reads: no
    // bar, no spinner, failure text shown, main button enabled for another try, page button shown,
    // no cancel button.
    const Row rows[] = {
        {Phase{}, false, false, false, true, false, false, update, "update-required-idle"},
        {Phase::downloading(0.42), true, false, false, false, false, true, update, "update-required-downloading"},
        {Phase{Phase::Kind::verifying, 0, {}}, false, true, false, false, false, true, update, nullptr},
        {Phase::failed("Le téléchargement a échoué (La requête a expiré). Vérifiez votre connexion puis réessayez : "
                       "rien n'a été modifié sur cet ordinateur."),
         false, false, true, true, true, false, update, "update-required-failed"},
        {Phase::ready("/home/marie/Téléchargements/kolvenmark-2.0.tar.gz"), false, false, false, true, false, false,
         "Afficher le fichier", "update-required-ready"},
    };
    for (const Row& row : rows) {
        // Only the verifying row has no screenshot name, hence the fixed fallback.
        SCOPED_TRACE(row.shot ? row.shot : "verifying");
        installer.setPhase(row.phase);
        EXPECT_EQ(shown(bar), row.bar);
        EXPECT_EQ(shown(spinner), row.spinner);
        EXPECT_EQ(shown(failure), row.failure);
        EXPECT_EQ(main->isEnabled(), row.mainEnabled);
        EXPECT_EQ(main->text(), row.mainText);
        EXPECT_TRUE(main->isDefault());
        EXPECT_EQ(shown(page), row.page);
        // Quitting is possible in every phase; "Annuler" is there while something is under way.
        EXPECT_TRUE(shown(quit));
        EXPECT_TRUE(quit->isEnabled());
        EXPECT_EQ(shown(child<QPushButton>(&view, "cancelButton")), row.cancel);
        if (row.bar) {
            EXPECT_EQ(bar->value(), 420);
        }
        if (row.failure) {
            // The text of the phase reaches the label unchanged.
            EXPECT_EQ(failure->text(), row.phase.text);
        }
        if (row.shot) {
            EXPECT_FALSE(saveScreenshot(&view, row.shot).isEmpty());
        }
    }
    // A long failure text makes the view taller, never cut.
    installer.setPhase(Phase::failed("court"));
    // The size hint is what the layout asks for, so the two heights can be compared without
    // waiting for the window to be resized.
    const int shortHeight = view.sizeHint().height();
    installer.setPhase(Phase::failed(QString("Une raison bien plus longue que la largeur du panneau. ").repeated(6)));
    EXPECT_GT(view.sizeHint().height(), shortHeight);

    installer.setPhase(Phase::ready("/tmp/telechargements/kolvenmark-2.0.tar.gz"));
    EXPECT_TRUE(child<QLabel>(&view, "readyPath")->text().contains("/tmp/telechargements"));
    // The main button changes role with the phase: here, in the ready phase, it reveals the file,
    // and after the failure below it starts an install. `installs` ending at 1 shows that this
    // first press did not install anything.
    main->click();
    EXPECT_EQ(revealed, QStringList{"/tmp/telechargements/kolvenmark-2.0.tar.gz"});
    installer.setPhase(Phase::failed("x"));
    main->click();
    page->click();
    quit->click();
    EXPECT_EQ(installs, 1);
    // The page button opens the release's `url`, not its archive address.
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.invalid/versions/2.0")});
    EXPECT_EQ(quits, 1);
}

TEST(UpdateViewsTest, APanelForAReleaseWithoutArchiveOnlyLeadsToItsPage)
{
    UpdateInstaller installer({});
    // An engaged but empty `notes`, to check that the panel creates no label for it. The check
    // below calls `findChild` directly because `child` would report the expected absence as a
    // failure.
    UpdateRelease release = installable(QString());
    release.archiveURL.reset();
    QList<QUrl> opened;
    int installs = 0;
    RequiredUpdateView::Actions actions;
    actions.install = [&] { ++installs; };
    actions.openUrl = [&](const QUrl& url) { opened << url; };
    RequiredUpdateView view(RequiredUpdate{"1.0", release}, installer, actions);
    view.show();
    auto* main = child<QPushButton>(&view, "mainButton");
    EXPECT_EQ(main->text(), "Télécharger la version 2.0");
    EXPECT_FALSE(main->isDefault());
    EXPECT_FALSE(view.findChild<QLabel*>("notes")) << "empty notes are not shown";
    // With no archive the main button itself leads to the page, so a separate page button would
    // repeat it, even after a failure.
    for (const Phase& phase : {Phase{}, Phase::failed("x")}) {
        installer.setPhase(phase);
        EXPECT_FALSE(shown(child<QPushButton>(&view, "pageButton")));
        EXPECT_TRUE(main->isEnabled());
    }
    // Return does not press it.
    QTest::keyClick(&view, Qt::Key_Return);
    // Had Return pressed the main button, the page address would be in this list already.
    EXPECT_TRUE(opened.isEmpty());
    main->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.invalid/versions/2.0")});
    EXPECT_EQ(installs, 0);
    EXPECT_FALSE(saveScreenshot(&view, "update-required-no-archive").isEmpty());
}

// Notes of any length stay whole inside an area of bounded height that scrolls, so that the
// panel's buttons stay on a 900-pixel screen; short notes take only their own height.
TEST(UpdateViewsTest, LongNotesScrollInsideABoundedArea)
{
    UpdateInstaller installer({});
    // `trimmed()` drops the last newline, leaving exactly 60 lines. The last row is 58 characters
    // × 4000 = 232,000 characters, and its trailing space must survive in the label too.
    const struct {
        const char* name;
        QString notes;
        bool scrolls;
    } rows[] = {
        {"three lines", "Un.\nDeux.\nTrois.", false},
        {"60 short lines", QString("Correction.\n").repeated(60).trimmed(), true},
        {"240 KB", QString("Une note de version assez longue pour revenir à la ligne. ").repeated(4000), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new panel for each row, since the notes are given at construction.
        RequiredUpdateView view(RequiredUpdate{"1.0", installable(row.notes)}, installer, {});
        view.show();
        auto* notes = child<QLabel>(&view, "notes");
        ASSERT_TRUE(notes);
        EXPECT_EQ(notes->text(), row.notes) << "nothing is cut from the notes";
        auto* area = child<QWidget>(&view, "notesArea");
        EXPECT_LE(area->height(), releaseNotesMaximumHeight);
        // The whole panel may ask for at most 820 pixels, with the largest notes as well.
        EXPECT_LE(view.sizeHint().height(), 900 - 80) << "the buttons fall off a 900-pixel screen";
        EXPECT_TRUE(shown(child<QPushButton>(&view, "quitButton")));
        // The label keeps its full height inside the area, so a label taller than the area means
        // there is something to scroll. For short notes, `heightForWidth` gives the height the
        // wrapped text needs at its current width, and the area must offer at least that.
        if (row.scrolls) {
            EXPECT_GT(notes->height(), area->height()) << "long notes scroll";
        } else {
            EXPECT_GE(area->height(), notes->heightForWidth(notes->width())) << "short notes are shown whole";
        }
        // Converted to `std::string` because comparing two `const char*` would compare addresses.
        if (std::string(row.name) == "60 short lines") {
            EXPECT_FALSE(saveScreenshot(&view, "update-required-long-notes").isEmpty());
        }
    }
}

// Once the release is unpacked, both views offer "Installer et redémarrer", which hands over to
// the replace step; the progress view says the application will close and come back.
TEST(UpdateViewsTest, AnUnpackedReleaseIsInstalledAndRestartedAtTheUsersWord)
{
    UpdateInstaller installer({});
    // Shared by the progress view and the panel: it reaches 1 after the first view's press and 2
    // after the panel's.
    int restarts = 0;
    UpdateProgressView progress(installer, nullptr, {}, [&] { ++restarts; });
    progress.show();
    auto* restart = child<QPushButton>(&progress, "restartButton");
    // A phase before unpacking comes first, to show that the restart button appears only with the
    // staged phase.
    installer.setPhase(Phase::downloading(0.5));
    EXPECT_FALSE(shown(restart));
    installer.setPhase(Phase::staged("/tmp/kolvenmark-update-X/new/kolvenmark-2.0"));
    EXPECT_TRUE(shown(restart));
    EXPECT_EQ(restart->text(), "Installer et redémarrer");
    EXPECT_EQ(child<QLabel>(&progress, "caption")->text(), "Kolvenmark va se fermer puis se rouvrir tout seul.");
    EXPECT_EQ(child<QLabel>(&progress, "title")->text(), "Prêt à installer");
    EXPECT_TRUE(child<QPushButton>(&progress, "cancelButton")->isEnabled()) << "the unpacked release can still be dropped";
    EXPECT_FALSE(shown(child<QProgressBar>(&progress, "spinner")));
    EXPECT_FALSE(saveScreenshot(&progress, "update-progress-staged").isEmpty());
    // The callback here only counts, so the installer stays in the staged phase, which the panel
    // below relies on.
    restart->click();
    EXPECT_EQ(restarts, 1);

    RequiredUpdateView::Actions actions;
    int installs = 0;
    actions.install = [&] { ++installs; };
    actions.restart = [&] { ++restarts; };
    // The installer is already staged when this panel is built and no `setPhase` follows, so the
    // panel must read the current phase at construction and not only react to changes.
    RequiredUpdateView panel(RequiredUpdate{"1.0", installable()}, installer, actions);
    panel.show();
    auto* main = child<QPushButton>(&panel, "mainButton");
    EXPECT_EQ(main->text(), "Installer et redémarrer");
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(shown(child<QPushButton>(&panel, "cancelButton")));
    main->click();
    EXPECT_EQ(restarts, 2);
    // In the staged phase the main button calls `restart` alone; calling `install` as well would
    // begin the update again.
    EXPECT_EQ(installs, 0);
}
