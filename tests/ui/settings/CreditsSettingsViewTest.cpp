// The credits tab: its picker and page follow the router both ways, the about page's buttons and
// its copied summary, the component rows (several open, all closed when the page is made again,
// a missing text in place of one licence), the notices button only with the notices file, and
// "À propos de Kolvenmark" in the running main window landing on this view.
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"

#include "app/LegalText.h"
#include "app/SettingsRouter.h"
#include "app/ThirdPartyComponent.h"
#include "platform/Clipboard.h"
#include "ui/brand/Brand.h"
#include "ui/main/MainWindow.h"
#include "ui/settings/AboutPage.h"
#include "ui/settings/CreditsPage.h"
#include "ui/settings/CreditsSettingsView.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/TextPage.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSysInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sodium.h>

using namespace kol;

namespace {

// Drives a CreditsSettingsView with mouse clicks and router writes, then reads the outcome back
// from widgets found by object name, so names such as creditsSegment_ and component_ are part of
// what the tests rely on. View bundles a router, an in-memory pasteboard and a list of revealed
// paths, and gives the view access to all three. A page switch changes what page() returns, so the
// helpers ask for it at each call. The clipboard test leaves the pasteboard service out to reach
// the system clipboard, and the last test uses the shared router, whose state outlives it.
class RecordingPasteboard final : public Pasteboard {
public:
    // Both clear() and setText() raise the count, so writing the same text twice still reads as
    // two changes.
    qint64 changeCount() const override { return count; }
    QString text() const override { return content; }
    // wasSecret is left alone here: it keeps the flag of the last setText().
    void clear() override { content.clear(), ++count; }
    void setText(const QString& text, bool secret) override { content = text, wasSecret = secret, ++count; }
    QString content;
    // False before any write too, so a check for false only means something once content is known
    // to be filled.
    bool wasSecret = false;
    qint64 count = 0;
};

// Saved once the layouts have settled (a row that just opened is laid out at the next turn).
void shot(QWidget* widget, const char* name)
{
    QApplication::processEvents();
    test::saveScreenshot(widget, QString::fromLatin1(name));
}

// The licence folder inside the build tree. The tests that compare real texts need the build to
// have filled it.
QString builtLicences() { return test::buildDir() + QStringLiteral("/share/kolvenmark/Licenses"); }

// Members are destroyed in reverse order, so view must stay declared last: it holds on to the
// router, the pasteboard and a callback that appends to revealed, and has to go before them.
struct View {
    SettingsRouter router;
    RecordingPasteboard pasteboard;
    QStringList revealed;
    std::unique_ptr<CreditsSettingsView> view;

    // The default is the full licence folder; a test passes another folder to see what the page
    // does when texts are absent.
    explicit View(const QString& licences = builtLicences())
    {
        CreditsSettingsView::Services services;
        services.licences = licences;
        services.pasteboard = &pasteboard;
        // Records the path instead of opening a file manager. The lambda captures this, so a View
        // must not be copied or moved once built.
        services.reveal = [this](const QString& path) { revealed << path; };
        view = std::make_unique<CreditsSettingsView>(router, services);
        view->resize(660, 600);
        view->show();
    }

    QAbstractButton* segment(LegalPage page) const
    {
        // The name ends in toString(page): LegalPage::security gives creditsSegment_security.
        return view->findChild<QAbstractButton*>(QStringLiteral("creditsSegment_") + toString(page));
    }
    QString shownText() const
    {
        // On a page that is not a TextPage this gives an empty string, so a comparison with the
        // expected text fails cleanly instead of dereferencing null.
        auto* page = qobject_cast<TextPage*>(view->page());
        return page ? page->text() : QString();
    }
    // Null unless the credits page is the one shown, so switch the router there before calling
    // isExpanded() through it.
    CreditsPage* credits() const { return qobject_cast<CreditsPage*>(view->page()); }
    // Searches only the page now shown, and gives null when it has no such row. The argument is a
    // component's file name: "qt6" looks for component_qt6.
    QWidget* row(const QString& file) const { return view->page()->findChild<QWidget*>(QStringLiteral("component_") + file); }
    void click(const QString& file) const
    {
        // The arrow toggles, so a first click on a row opens it and a second closes it. The row
        // must exist, as nothing here checks for null.
        QTest::mouseClick(row(file)->findChild<QToolButton*>(QStringLiteral("disclosure")), Qt::LeftButton);
    }
    QString licenceShown(const QString& file) const
    {
        // A closed row has no licenceText child to find, so an empty result is how the tests
        // recognise a closed row.
        auto* text = row(file)->findChild<QPlainTextEdit*>(QStringLiteral("licenceText"));
        return text ? text->toPlainText() : QString();
    }
};

} // namespace

TEST(CreditsSettingsView, PickerAndPageFollowTheRouterBothWays)
{
    View v;
    // Nothing has written the router yet, so this also fixes its starting page.
    EXPECT_TRUE(qobject_cast<AboutPage*>(v.view->page()));
    EXPECT_TRUE(v.segment(LegalPage::about)->isChecked());
    QStringList titles;
    // Walks the enum in its declared order, so the titles expected below must be listed in that
    // same order.
    for (LegalPage page : allCases<LegalPage>())
        titles << v.segment(page)->text();
    EXPECT_EQ(titles, (QStringList{"À propos", "Licence", "Sécurité", "Composants"}));
    shot(v.view.get(), "CreditsSettingsView-about");

    // The picker writes the router.
    QTest::mouseClick(v.segment(LegalPage::license), Qt::LeftButton);
    EXPECT_EQ(v.router.creditsPage(), LegalPage::license);
    // Both sides come from the same loader and folder, so they would also agree on the message for
    // a missing text. The check on the opening words below rules that out.
    EXPECT_EQ(v.shownText(), LegalText::load(QStringLiteral("LICENCE"), builtLicences()));
    EXPECT_TRUE(v.shownText().startsWith(QStringLiteral("CONDITIONS D'UTILISATION")));
    shot(v.view.get(), "CreditsSettingsView-licence");

    // The router, written from elsewhere, moves the picker.
    v.router.setCreditsPage(LegalPage::security);
    // No event loop turn separates the router write from these checks: the picker and the page
    // must both have changed by the time setCreditsPage() returns.
    EXPECT_TRUE(v.segment(LegalPage::security)->isChecked());
    EXPECT_FALSE(v.segment(LegalPage::license)->isChecked());
    EXPECT_EQ(v.shownText(), LegalText::security());
    shot(v.view.get(), "CreditsSettingsView-security");

    v.router.setCreditsPage(LegalPage::credits);
    EXPECT_TRUE(v.credits());
    EXPECT_TRUE(v.segment(LegalPage::credits)->isChecked());
}

TEST(CreditsSettingsView, AboutButtonsSwitchThePickerAndTheSummaryIsCopiedAsPlainText)
{
    View v;
    // The page shown at the start. The loop at the end switches pages, so it looks its buttons up
    // through page() again rather than through this pointer.
    auto* about = qobject_cast<AboutPage*>(v.view->page());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
              QStringLiteral("Version %1 bêta · build développement").arg(AppInfo::version()));

    // After the dash a role's first word loses its capital; an acronym keeps it.
    const auto detail = [about](const char* file) {
        // An absent row yields an empty string, so the expectation fails and prints it instead of
        // crashing.
        auto* row = about->findChild<QWidget*>(QStringLiteral("credit_") + QString::fromLatin1(file));
        return row ? row->findChild<QLabel*>(QStringLiteral("creditDetail"))->text() : QString();
    };
    EXPECT_TRUE(detail("libqrencode").contains(QStringLiteral(" - QR code de la clé"))) << detail("libqrencode").toStdString();
    EXPECT_TRUE(detail("libvterm").contains(QStringLiteral(" - émulateur de terminal"))) << detail("libvterm").toStdString();

    QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("copyVersion")), Qt::LeftButton);
    // The summary is one line for the program, one for the system and processor, and one for the
    // libraries. The count is asserted first because the lines are then indexed.
    const QStringList lines = v.pasteboard.content.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << v.pasteboard.content.toStdString();
    EXPECT_FALSE(v.pasteboard.wasSecret);
    EXPECT_EQ(lines[0], QStringLiteral("Kolvenmark %1 bêta (build développement)").arg(AppInfo::version()));
    EXPECT_EQ(lines[1], QSysInfo::prettyProductName() + QStringLiteral(" · ") + QSysInfo::currentCpuArchitecture());
    // The versions the libraries themselves report, not numbers written into the program.
    for (const QString& version : {QStringLiteral("Qt ") + QString::fromLatin1(qVersion()),
                                   QStringLiteral("OpenSSL ") + QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING)),
                                   QStringLiteral("libsodium ") + QString::fromLatin1(sodium_version_string())})
        EXPECT_TRUE(lines[2].contains(version)) << lines[2].toStdString() << " / " << version.toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("Qt ")));
    // Only the major number is pinned, so a newer 0.x release of the library still passes.
    EXPECT_TRUE(lines[2].contains(QStringLiteral("libvterm 0.")));

    // The page's buttons go through the router: the picker follows.
    const QList<std::pair<const char*, LegalPage>> buttons = {
        {"aboutSecurity", LegalPage::security}, {"aboutLicence", LegalPage::license}, {"aboutCredits", LegalPage::credits}};
    for (const auto& [name, page] : buttons) {
        SCOPED_TRACE(name);
        // The three buttons live on the about page, so each round has to return there first. In
        // the first round the router is already on it and the call changes nothing.
        v.router.setCreditsPage(LegalPage::about);
        auto* button = v.view->page()->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(v.router.creditsPage(), page);
        EXPECT_TRUE(v.segment(page)->isChecked());
        EXPECT_FALSE(v.segment(LegalPage::about)->isChecked());
    }
}

TEST(CreditsSettingsView, CopyingReplacesEverythingOnTheClipboard)
{
    // The clipboard takes ownership in setMimeData(), so this object must be neither deleted nor
    // used afterwards.
    auto* before = new QMimeData;
    before->setHtml(QStringLiteral("<b>ancien</b>"));
    // A second format beside the HTML. If copying only added plain text to what was there, either
    // of the two would still be found at the end.
    before->setData(QStringLiteral("application/x-kol-test"), "ancien");
    QGuiApplication::clipboard()->setMimeData(before);

    SettingsRouter router;
    // No pasteboard is set among the services, and the copied text is then expected on the system
    // clipboard.
    CreditsSettingsView::Services services;
    services.licences = builtLicences();
    CreditsSettingsView view(router, services);
    QTest::mouseClick(view.page()->findChild<QPushButton*>(QStringLiteral("copyVersion")), Qt::LeftButton);
    const QMimeData* now = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->text(), AboutPage::systemSummary());
    EXPECT_FALSE(now->hasHtml());
    EXPECT_FALSE(now->hasFormat(QStringLiteral("application/x-kol-test")));
}

TEST(CreditsSettingsView, RowsOpenTogetherAndAllCloseWhenThePageIsMadeAgain)
{
    View v;
    v.router.setCreditsPage(LegalPage::credits);
    ASSERT_TRUE(v.credits());
    // Versions show after the name; a row without one shows its name alone.
    EXPECT_EQ(v.row("qt6")->findChild<QLabel*>(QStringLiteral("componentTitle"))->text(),
              QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    EXPECT_EQ(v.row("breeze-icons")->findChild<QLabel*>(QStringLiteral("componentTitle"))->text(), "Breeze (icônes)");
    // An empty licence before any click shows that rows start closed.
    EXPECT_EQ(v.licenceShown("libvterm"), QString());

    v.click("libvterm");
    v.click("qt6");
    EXPECT_TRUE(v.credits()->isExpanded("libvterm"));
    EXPECT_TRUE(v.credits()->isExpanded("qt6"));
    EXPECT_TRUE(v.licenceShown("libvterm").contains(QStringLiteral("Paul Evans")));
    EXPECT_TRUE(v.licenceShown("qt6").contains(QStringLiteral("The Qt Company")));
    auto* link = v.row("libvterm")->findChild<QLabel*>(QStringLiteral("componentLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("https://www.leonerd.org.uk/code/libvterm/")));
    shot(v.view.get(), "CreditsSettingsView-components-open");

    // Closing one row must leave the other as it was: libvterm loses its text while qt6 keeps its
    // own.
    v.click("libvterm");
    EXPECT_FALSE(v.credits()->isExpanded("libvterm"));
    EXPECT_EQ(v.licenceShown("libvterm"), QString());
    EXPECT_TRUE(v.credits()->isExpanded("qt6"));
    EXPECT_FALSE(v.licenceShown("qt6").isEmpty());

    // Clicking the name opens the row as the arrow does.
    QWidget* header = v.row("openssl")->findChild<QWidget*>(QStringLiteral("componentHeader"));
    // The point is in the header's own coordinates, 60 pixels from its left edge, so that it falls
    // on the name and not on the arrow. A wider arrow or indent would call for another value.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(60, 8));
    EXPECT_TRUE(v.credits()->isExpanded("openssl"));

    // Going to another page and back is what has the credits page made anew, so the rows opened
    // above, qt6 and openssl, must not be remembered.
    v.router.setCreditsPage(LegalPage::license);
    v.router.setCreditsPage(LegalPage::credits);
    // Covers the whole component list and not just the rows clicked above. Each component needs a
    // row on the page, since licenceShown() dereferences it.
    for (const ThirdPartyComponent& component : ThirdPartyComponent::all()) {
        EXPECT_FALSE(v.credits()->isExpanded(component.file)) << component.file.toStdString();
        EXPECT_EQ(v.licenceShown(component.file), QString()) << component.file.toStdString();
    }
}

TEST(CreditsSettingsView, AMissingTextShowsTheMessageAndTheNoticesButtonNeedsTheFile)
{
    QTemporaryDir dir;
    // The only file in the folder: libvterm has its text, while qt6, the terms of use and the
    // notices file are all absent.
    QFile::copy(builtLicences() + QStringLiteral("/libvterm.txt"), dir.filePath("libvterm.txt"));
    {
        // The inner block ends this view before the second one is built on the full folder.
        View v(dir.path());
        v.router.setCreditsPage(LegalPage::credits);
        v.click("libvterm");
        v.click("qt6");
        EXPECT_TRUE(v.licenceShown("libvterm").contains(QStringLiteral("Paul Evans")));
        // A row without its text still opens, and shows the message in the same widget that would
        // hold the licence.
        EXPECT_EQ(v.licenceShown("qt6"), "Texte de licence introuvable dans cette version.");
        // findChild() also finds hidden widgets, so null means that the button was not created at
        // all.
        EXPECT_EQ(v.view->findChild<QPushButton*>(QStringLiteral("revealNotices")), nullptr);
        // The terms are missing too: the licence page says so.
        v.router.setCreditsPage(LegalPage::license);
        EXPECT_EQ(v.shownText(), "Texte de licence introuvable dans cette version.");
    }
    View v;
    v.router.setCreditsPage(LegalPage::credits);
    auto* reveal = v.view->findChild<QPushButton*>(QStringLiteral("revealNotices"));
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->text(), "Afficher le fichier dans le gestionnaire de fichiers");
    QTest::mouseClick(reveal, Qt::LeftButton);
    // Comparing the whole list checks the path and also that one click makes exactly one call.
    EXPECT_EQ(v.revealed, QStringList{builtLicences() + QStringLiteral("/THIRD-PARTY-NOTICES.txt")});
    v.credits()->verticalScrollBar()->setValue(v.credits()->verticalScrollBar()->maximum());
    shot(v.view.get(), "CreditsSettingsView-components-notices");
}

TEST(CreditsSettingsView, TheAboutEntryOfTheRunningWindowLandsHere)
{
    // The window uses the shared router, so the test first moves it away from both targets:
    // another credits page and another tab. Landing on the about page then proves that the menu
    // entry wrote both.
    SettingsRouter::shared().setCreditsPage(LegalPage::license);
    SettingsRouter::shared().setTab(SettingsRouter::general);
    QTemporaryDir dir;
    AppState state(test::setupIn(dir));
    MainWindow window(state);
    window.show();
    QAction* about = nullptr;
    // Searches the actions under the menu bar by their visible label, so renaming the entry breaks
    // the assertion below.
    for (QAction* action : window.menuBar()->findChildren<QAction*>())
        if (action->text() == "À propos de Kolvenmark")
            about = action;
    ASSERT_NE(about, nullptr);
    about->trigger();
    // The settings window may not exist yet when trigger() returns, so the condition tests the
    // pointer before asking whether it is visible, for up to five seconds.
    ASSERT_TRUE(test::waitUntil([&] { return window.settingsWindow() && window.settingsWindow()->isVisible(); }, 5000));
    SettingsWindow* settings = window.settingsWindow();
    auto* credits = qobject_cast<CreditsSettingsView*>(settings->tabs()->currentWidget());
    ASSERT_NE(credits, nullptr);
    ASSERT_TRUE(qobject_cast<AboutPage*>(credits->page()));
    shot(settings, "CreditsSettingsView-window-about");

    QTest::mouseClick(credits->page()->findChild<QPushButton*>(QStringLiteral("aboutSecurity")), Qt::LeftButton);
    // This write stays in the shared router after the test ends, so any test that uses it must set
    // its own starting page.
    EXPECT_EQ(SettingsRouter::shared().creditsPage(), LegalPage::security);
    EXPECT_TRUE(credits->findChild<QAbstractButton*>(QStringLiteral("creditsSegment_security"))->isChecked());
    auto* text = qobject_cast<TextPage*>(credits->page());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), LegalText::security());
}
