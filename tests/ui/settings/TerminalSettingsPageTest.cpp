// The terminal page: theme, font and size written at once (the size stepping by one point between
// 8 and 32), the count of remembered commands, clearing them after a confirmation, and a history
// file that cannot be removed being reported instead of passing for cleared.
#include "SettingsFixture.h"

#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/brand/Stepper.h"
#include "ui/settings/TerminalSettingsPage.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::SettingsFixture;
using kol::test::waitUntil;

namespace {

void remember(CommandHistory& history, const QStringList& commands)
{
    for (const QString& command : commands)
        history.record(command, QStringLiteral("h"), std::nullopt, QDateTime::currentDateTimeUtc());
}

} // namespace

TEST(TerminalSettingsPage, HistoryCaptionTakesTheFrenchPlural)
{
    EXPECT_EQ(TerminalSettingsPage::historyCaption(0), "0 commande");
    EXPECT_EQ(TerminalSettingsPage::historyCaption(1), "1 commande");
    EXPECT_EQ(TerminalSettingsPage::historyCaption(2), "2 commandes");
}

TEST(TerminalSettingsPage, LookIsWrittenAtOnceAndTheSizeStepsOnePointWithinBounds)
{
    SettingsFixture f;
    TerminalSettingsPage page(f.settings, f.history);
    page.show();
    auto* theme = page.findChild<QComboBox*>("terminalTheme");
    ASSERT_EQ(theme->count(), 9);
    EXPECT_EQ(theme->currentText(), "Kolvenmark");
    theme->setCurrentIndex(4);
    Q_EMIT theme->activated(4);
    EXPECT_EQ(f.settings.theme(), TerminalTheme::dracula);

    auto* stepper = page.findChild<Stepper*>("terminalFontSizeStepper");
    EXPECT_EQ(stepper->caption(), "Taille : 13 pt");
    f.settings.setFontSize(13.5);
    EXPECT_EQ(stepper->caption(), "Taille : 13 pt");
    stepper->upButton()->click();
    EXPECT_DOUBLE_EQ(f.settings.fontSize(), 14.5);
    for (int i = 0; i < 40 && stepper->upButton()->isEnabled(); ++i)
        stepper->upButton()->click();
    EXPECT_DOUBLE_EQ(f.settings.fontSize(), 32);
    for (int i = 0; i < 40 && stepper->downButton()->isEnabled(); ++i)
        stepper->downButton()->click();
    EXPECT_DOUBLE_EQ(f.settings.fontSize(), 8);
    EXPECT_EQ(stepper->caption(), "Taille : 8 pt");
    // A hand-edited size far out of range steps back to the nearest bound.
    f.settings.setFontSize(500);
    stepper->downButton()->click();
    EXPECT_DOUBLE_EQ(f.settings.fontSize(), 32);
}

TEST(TerminalSettingsPage, ClearingTheHistoryIsConfirmedFirst)
{
    SettingsFixture f;
    TerminalSettingsPage page(f.settings, f.history);
    page.resize(660, 640);
    page.show();
    auto* count = page.findChild<QLabel*>("historyCount");
    auto* clear = page.findChild<QPushButton*>("clearHistory");
    EXPECT_EQ(count->text(), "0 commande");
    EXPECT_FALSE(clear->isEnabled());

    remember(f.history, {"uptime", "df -h"});
    f.history.saveNow();
    ASSERT_TRUE(QFile::exists(f.history.fileURL()));
    EXPECT_EQ(count->text(), "2 commandes");
    ASSERT_TRUE(clear->isEnabled());
    test::saveScreenshot(&page, "TerminalSettingsPage");

    // Cancelled: nothing changes, and the question can be asked again.
    clear->click();
    ASSERT_NE(page.confirmation(), nullptr);
    EXPECT_EQ(page.confirmation()->informativeText(),
              "Les suggestions repartiront de zéro. Cela ne touche pas à l'historique de vos shells.");
    page.confirmation()->findChild<QPushButton*>("cancelClearHistory")->click();
    ASSERT_TRUE(waitUntil([&] { return page.confirmation() == nullptr; }, 5000));
    EXPECT_EQ(f.history.entries().size(), 2);

    clear->click();
    ASSERT_NE(page.confirmation(), nullptr);
    page.confirmation()->findChild<QPushButton*>("confirmClearHistory")->click();
    EXPECT_EQ(f.history.entries().size(), 0);
    EXPECT_FALSE(QFile::exists(f.history.fileURL()));
    EXPECT_EQ(count->text(), "0 commande");
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(page.findChild<QLabel*>("historyError")->isVisible());
}

// A confirmation still up when the page leaves the screen is withdrawn, history untouched.
TEST(TerminalSettingsPage, LeavingThePageWithdrawsTheConfirmation)
{
    SettingsFixture f;
    remember(f.history, {"uptime"});
    TerminalSettingsPage page(f.settings, f.history);
    page.show();
    page.askToClear();
    ASSERT_NE(page.confirmation(), nullptr);
    page.hide();
    ASSERT_TRUE(waitUntil([&] { return page.confirmation() == nullptr; }, 5000));
    EXPECT_EQ(f.history.entries().size(), 1);
}

// The history's place is taken by a folder (permissions would not stop root): clearing empties
// the suggestions but says the file stays.
TEST(TerminalSettingsPage, AHistoryFileThatCannotBeRemovedIsReported)
{
    SettingsFixture f;
    const QString folder = f.dir.filePath("blocked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = CommandHistory(folder).fileURL();
    ASSERT_TRUE(QDir().mkpath(file));
    CommandHistory blocked(folder);
    remember(blocked, {"uptime"});
    TerminalSettingsPage page(f.settings, blocked);
    page.resize(660, 640);
    page.show();
    auto* error = page.findChild<QLabel*>("historyError");
    EXPECT_FALSE(error->isVisible());

    page.askToClear();
    page.confirmation()->findChild<QPushButton*>("confirmClearHistory")->click();
    EXPECT_EQ(blocked.entries().size(), 0);
    EXPECT_TRUE(QFileInfo(file).isDir());
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().startsWith("Le fichier de l'historique des commandes n'a pas pu être supprimé, les commandes restent sur le disque : ")) << error->text().toStdString();
    EXPECT_EQ(blocked.lastError(), error->text());
    test::saveScreenshot(&page, "TerminalSettingsPage-clearFailed");

    // Once the place is free again, clearing succeeds and the warning goes.
    ASSERT_TRUE(QDir(file).removeRecursively());
    remember(blocked, {"uptime"});
    page.askToClear();
    page.confirmation()->findChild<QPushButton*>("confirmClearHistory")->click();
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(blocked.lastError().isEmpty());
}
