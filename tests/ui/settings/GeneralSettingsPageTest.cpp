// The general page: every control writes its setting at once and survives a restart, the
// reconnection stepper with its bounds and its place, the appearance segments, the user name's
// placeholder, and the X11 row read again at each showing.
#include "SettingsFixture.h"

#include "support/Screenshot.h"
#include "platform/ServiceConfig.h"
#include "ui/brand/InfoMark.h"
#include "ui/brand/Stepper.h"
#include "ui/settings/GeneralSettingsPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::SettingsFixture;

namespace {

// Operates the controls of general settings pages whose settings live in a temporary folder, and
// compares each control with the AppSettings getter behind it. This helper swaps the X11 probe for
// closures that read the test's own variables through pointers: assigning to a variable changes
// what the next reading finds, and the variables must outlive the page or row. A second
// AppSettings opened on the same file stands for a restart. The X11 row is tested both through its
// static text() and as a shown widget.
X11StatusRow::Probe fixedX11(std::optional<QString>* display, bool* xauth)
{
    X11StatusRow::Probe probe;
    probe.display = [display] { return *display; };
    probe.xauthInstalled = [xauth] { return *xauth; };
    return probe;
}

} // namespace

TEST(GeneralSettingsPage, EveryControlWritesItsSettingAndSurvivesARestart)
{
    SettingsFixture f;
    std::optional<QString> display = QStringLiteral(":0");
    bool xauth = true;
    GeneralSettingsPage page(f.settings, fixedX11(&display, &xauth));
    page.resize(660, 640);
    page.show();
    test::saveScreenshot(&page, "GeneralSettingsPage");

    using Getter = bool (AppSettings::*)() const;
    // Pairs each checkbox's object name with the getter it must change, so a new toggle needs just
    // one more entry here.
    const std::pair<const char*, Getter> toggles[] = {
        {"autoCheckUpdates", &AppSettings::autoCheckUpdates},   {"highlightKeywords", &AppSettings::highlightKeywords},
        {"restoreTabs", &AppSettings::restoreTabs},             {"autoReconnect", &AppSettings::autoReconnect},
        {"autoOpenSFTP", &AppSettings::autoOpenSFTP},           {"followShellDirectory", &AppSettings::followShellDirectory},
        {"monitoringByDefault", &AppSettings::monitoringByDefault}, {"confirmOnCloseTab", &AppSettings::confirmOnCloseTab},
    };
    for (const auto& [name, getter] : toggles) {
        SCOPED_TRACE(name);
        auto* box = page.findChild<QCheckBox*>(name);
        ASSERT_NE(box, nullptr);
        // Starts from the value found rather than an assumed default, so toggles that start on and
        // toggles that start off go through the same checks.
        const bool before = (f.settings.*getter)();
        EXPECT_EQ(box->isChecked(), before);
        box->click();
        EXPECT_EQ((f.settings.*getter)(), !before);
        EXPECT_EQ(box->isChecked(), !before);
    }
    page.findChild<QPushButton*>("appearance_dark")->click();
    EXPECT_EQ(f.settings.interfaceAppearance(), InterfaceAppearance::dark);
    // Puts the application's look back for the tests that follow. It leaves the stored setting
    // alone, which is why the reread settings below still give dark.
    AppSettings::applyAppearance(InterfaceAppearance::system);
    auto* user = page.findChild<QLineEdit*>("defaultUsername");
    // No Enter and no loss of focus follows: the name must be stored as it is typed.
    QTest::keyClicks(user, "admin");
    EXPECT_EQ(f.settings.defaultUsername(), "admin");

    // A new start reads what the controls wrote.
    AppSettings reread(f.dir.filePath("settings.conf"));
    for (const auto& [name, getter] : toggles)
        EXPECT_EQ((reread.*getter)(), (f.settings.*getter)()) << name;
    EXPECT_EQ(reread.interfaceAppearance(), InterfaceAppearance::dark);
    EXPECT_EQ(reread.defaultUsername(), "admin");

    // Emptied, the field stores an empty name and shows its placeholder.
    user->selectAll();
    QTest::keyClick(user, Qt::Key_Backspace);
    EXPECT_EQ(f.settings.defaultUsername(), "");
    EXPECT_EQ(user->placeholderText(), "aucun");
}

// The update texts promise a request at each launch and a report at the first one only when the
// build names a service; a build without one says that it has none, as the sync page does.
TEST(GeneralSettingsPage, TheUpdateTextsTellWhatABuildWithOrWithoutAServiceSends)
{
    SettingsFixture f;
    std::optional<QString> display;
    bool xauth = false;
    // The help text is compared by its opening words only, the footer in full.
    const struct {
        bool hasService;
        const char* helpStart;
        QString footer;
    } rows[] = {
        {true, "À chaque lancement, Kolvenmark lit la liste des versions sur son site",
         "Au tout premier lancement, Kolvenmark signale à son auteur qu'un ordinateur de plus l'utilise : le "
         "numéro de version, rien d'autre."},
        {false, "Sans service en ligne, Kolvenmark ne lit aucune liste de versions et ne signale rien",
         ServiceConfig::noServiceText()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hasService ? "service" : "no service");
        // Whether a service exists is fixed at construction, so each case builds its own page;
        // both share the same settings.
        GeneralSettingsPage page(f.settings, fixedX11(&display, &xauth), nullptr, row.hasService);
        page.resize(660, 640);
        page.show();
        auto* help = page.findChild<InfoMark*>("autoCheckUpdatesHelp");
        ASSERT_TRUE(help);
        EXPECT_TRUE(help->text().startsWith(row.helpStart)) << help->text().toStdString();
        auto* footer = page.findChild<QLabel*>("updatesFooter");
        ASSERT_TRUE(footer);
        EXPECT_EQ(footer->text(), row.footer);
        EXPECT_TRUE(page.findChild<QCheckBox*>("autoCheckUpdates")->isEnabled()) << "the setting is kept for a later build";
        if (!row.hasService)
            test::saveScreenshot(&page, "GeneralSettingsPage-no-service");
    }
}

TEST(GeneralSettingsPage, ReconnectionAttemptsStepWithinTheirBoundsWhileReconnectionIsOn)
{
    SettingsFixture f;
    GeneralSettingsPage page(f.settings);
    page.show();
    auto* stepper = page.findChild<Stepper*>("autoReconnectAttemptsStepper");
    ASSERT_NE(stepper, nullptr);
    EXPECT_EQ(stepper->caption(), "Essais avant d'abandonner : 5");
    // From the default of 5, fifteen clicks reach the upper bound of 20. The other fifteen land on
    // a disabled button, where click() does nothing.
    for (int i = 0; i < 30; ++i)
        stepper->upButton()->click();
    EXPECT_EQ(f.settings.autoReconnectAttempts(), 20);
    EXPECT_FALSE(stepper->upButton()->isEnabled());
    // Going from 20 down to 1 takes nineteen clicks; the guard skips the remaining eleven.
    for (int i = 0; i < 30; ++i)
        if (stepper->downButton()->isEnabled())
            stepper->downButton()->click();
    EXPECT_EQ(f.settings.autoReconnectAttempts(), 1);
    EXPECT_FALSE(stepper->downButton()->isEnabled());
    // Leaves the value at 2, different from the default of 5, so the last caption check can tell a
    // kept value from a reset one.
    stepper->upButton()->click();
    EXPECT_EQ(stepper->caption(), "Essais avant d'abandonner : 2");

    page.findChild<QCheckBox*>("autoReconnect")->click();
    // isVisible() is true only when the parents are shown as well, so this check depends on the
    // page.show() above.
    EXPECT_FALSE(stepper->isVisible());
    page.findChild<QCheckBox*>("autoReconnect")->click();
    EXPECT_TRUE(stepper->isVisible());
    EXPECT_EQ(stepper->caption(), "Essais avant d'abandonner : 2");
}

TEST(X11StatusRow, SaysWhatForwardingLacks)
{
    struct Case {
        std::optional<QString> display;
        bool xauth;
        const char* text;
    };
    // The padded localhost entry shows that the display is trimmed, and the entry made of two
    // spaces shows that blank counts as no display at all.
    const Case cases[] = {
        {QStringLiteral(":0"), true, "disponible (DISPLAY :0)"},
        {QStringLiteral(" localhost:10.0 "), true, "disponible (DISPLAY localhost:10.0)"},
        {QStringLiteral(":0"), false, "indisponible : xauth n'est pas installé"},
        {std::nullopt, true, "indisponible : aucun écran X (DISPLAY vide)"},
        {QStringLiteral("  "), true, "indisponible : aucun écran X (DISPLAY vide)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(X11StatusRow::text(c.display, c.xauth), QString::fromUtf8(c.text)) << c.text;
}

TEST(X11StatusRow, IsReadAgainEachTimeItComesOnScreen)
{
    std::optional<QString> display;
    bool xauth = true;
    X11StatusRow row(fixedX11(&display, &xauth));
    row.show();
    EXPECT_EQ(row.shownText(), "indisponible : aucun écran X (DISPLAY vide)");
    display = QStringLiteral(":1");
    EXPECT_EQ(row.shownText(), "indisponible : aucun écran X (DISPLAY vide)"); // until it shows again
    // Hiding comes first because show() on a widget already visible sends no new show event, and
    // the row would keep its old text.
    row.hide();
    row.show();
    EXPECT_EQ(row.shownText(), "disponible (DISPLAY :1)");
}
