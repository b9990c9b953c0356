// The team sheets as a new user meets them, on two computers sharing an in-memory relay: A creates
// a team from the setup sheet, invites with a code that counts down and expires, B opens the join
// link, waits and is admitted; wrong codes and a used code are told on the sheet's red line.
#include "TeamSheetsFlow.h"

#include "support/Screenshot.h"
#include "team/TeamJoinLink.h"
#include "ui/team/TeamHelp.h"
#include "ui/team/TeamSheets.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTextBrowser>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

TEST(TeamSheets, CreateInviteCountdownJoinByLink)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    Profile b(relay, clock);
    createInviteJoinByLink(a, b, clock, [&] { return std::make_unique<Profile>(relay, clock); });
}

TEST(TeamSheets, ACodeThatCannotBeReadIsToldAndNothingIsSent)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile b(relay, clock);
    TeamSetupSheet join(*b.state, TeamSetupMode::join);
    join.memberName()->setText(QStringLiteral("Bob"));
    join.code()->setText(QStringLiteral("   "));
    EXPECT_FALSE(join.goButton()->isEnabled());
    const struct {
        const char* typed;
        const char* line;
    } cases[] = {
        {"ABC", "Ce code doit avoir 8 caractères. Copiez-le en entier, ou collez le lien."},
        {"ABCD-12U4", "Ce code contient un caractère qui n'existe pas. Vérifiez-le."},
    };
    for (const auto& c : cases) {
        join.code()->setText(QString::fromUtf8(c.typed));
        join.go();
        EXPECT_EQ(join.failure()->text(), QString::fromUtf8(c.line)) << c.typed;
        EXPECT_TRUE(b.team().pendingJoins().isEmpty());
    }
    // Editing the code hides the line again.
    join.code()->setText(QStringLiteral("ABCD-1234"));
    EXPECT_FALSE(join.failure()->isVisibleTo(&join));
}

TEST(TeamSheets, NewSharedFolderOpensItsPage)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    Sheets sheets(a);
    const TeamSelection first = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    a.panel->findChild<QToolButton*>(QStringLiteral("teamNewFolderButton"))->click();
    auto* sheet = sheets.last<NewSharedFolderSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->goButton()->isEnabled());
    sheet->name()->setText(QStringLiteral("Réseau"));
    saveScreenshot(sheet, QStringLiteral("team-new-folder"));
    QPointer<QDialog> closing = sheet;
    sheet->go();
    ASSERT_TRUE(waitUntil([&] { return closing.isNull() || !closing->isVisible(); }, 60000));
    a.settle();
    ASSERT_TRUE(a.state->teamSelection().has_value());
    EXPECT_EQ(a.state->teamSelection()->team, first.team);
    EXPECT_EQ(a.folder(*a.state->teamSelection()).meta.name, QStringLiteral("Réseau"));
    EXPECT_FALSE(a.team().folderSheet().has_value());
}

TEST(TeamHelp, TheLinkFollowsTheFirstInterfaceLanguage)
{
    // English for any regional English, French otherwise.
    for (const char* english : {"en", "en-GB", "en_US"})
        EXPECT_TRUE(TeamHelpBubble::prefersEnglish(QString::fromLatin1(english))) << english;
    for (const char* other : {"fr", "fr-CA", "de-DE", ""})
        EXPECT_FALSE(TeamHelpBubble::prefersEnglish(QString::fromLatin1(other))) << other;
    TeamHelpBubble empty(QStringLiteral("Aide"), {}, false);
    EXPECT_TRUE(empty.text().isEmpty());
    EXPECT_EQ(empty.accessibleName(), QStringLiteral("Aide"));
    // Each line with its symbol, then "En savoir plus": the page shipped with the program when the
    // build names no web page.
    TeamHelpBubble::pagesFolder() = test::buildDir() + QStringLiteral("/share/kolvenmark/docs");
    TeamInfoButton info;
    EXPECT_EQ(info.accessibleName(), QStringLiteral("Comment fonctionne le coffre d'équipe"));
    const QUrl french = TeamHelpBubble::learnMoreURL(QStringLiteral("fr"));
    EXPECT_TRUE(french.isValid() && !french.isEmpty());
    EXPECT_NE(french, TeamHelpBubble::learnMoreURL(QStringLiteral("en-GB")));
    info.show();
    info.click();
    ASSERT_NE(info.popover(), nullptr);
    const QList<QLabel*> lines = info.popover()->findChildren<QLabel*>(QStringLiteral("popoverLine"));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1]->text().contains(QStringLiteral("serveur de Kolvenmark")));
    const QList<QLabel*> symbols = info.popover()->findChildren<QLabel*>(QStringLiteral("popoverLineSymbol"));
    ASSERT_EQ(symbols.size(), 4);
    for (QLabel* symbol : symbols)
        EXPECT_FALSE(symbol->pixmap().isNull()) << symbol->accessibleName().toStdString();
    auto* link = info.popover()->findChild<QLabel*>(QStringLiteral("popoverLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QStringLiteral("En savoir plus")));
    EXPECT_TRUE(link->text().contains(
        TeamHelpBubble::learnMoreURL(TeamHelpBubble::firstLanguage()).toString(QUrl::FullyEncoded).toHtmlEscaped()));
    test::saveScreenshot(info.popover(), QStringLiteral("team-info-popover"));
    // The page opens rendered, in the application, not as a Markdown file handed to the desktop.
    Q_EMIT link->linkActivated(TeamHelpBubble::learnMoreURL(QStringLiteral("fr")).toString());
    QWidget* page = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("helpPage"))
            page = window;
    ASSERT_NE(page, nullptr);
    const auto* text = page->findChild<QTextBrowser*>(QStringLiteral("helpPageText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(page->windowTitle(), QStringLiteral("Partage en équipe"));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Chiffré sur vos appareils.")));
    EXPECT_FALSE(text->toPlainText().contains(QStringLiteral("**")));
    test::saveScreenshot(page, QStringLiteral("team-help-page"));
    page->close();
    info.popover()->close();
    // A bubble without the link never shows one.
    TeamHelpBubble plain(QStringLiteral("Aide"), {{QStringLiteral("lock"), QStringLiteral("Chiffré.")}}, false);
    plain.show();
    plain.click();
    ASSERT_NE(plain.popover(), nullptr);
    EXPECT_EQ(plain.popover()->findChild<QLabel*>(QStringLiteral("popoverLink")), nullptr);
    plain.popover()->close();
}

TEST(TeamSheets, TheInviteSheetShowsACodeAgainOnlyWithTimeLeftToTypeIt)
{
    MemoryRelay relay;
    ManualClock clock;
    Profile a(relay, clock);
    const TeamSelection sel = a.createTeam(QStringLiteral("Ops"), QStringLiteral("Sessions"));
    const auto opened = [&] { return std::make_unique<TeamInviteSheet>(*a.state, sel); };
    auto first = opened();
    const QString code = first->codeLabel()->text();
    first.reset();

    // A minute later the same code comes back, with its four minutes left.
    clock.advance(60'000);
    auto again = opened();
    EXPECT_EQ(again->codeLabel()->text(), code);
    EXPECT_EQ(again->status()->text(), QStringLiteral("Valable encore 4:00"));
    again.reset();

    // With less than two minutes left it is not offered again: a new code with its five minutes.
    clock.advance(130'000);
    auto late = opened();
    EXPECT_NE(late->codeLabel()->text(), code);
    EXPECT_EQ(late->status()->text(), QStringLiteral("Valable encore 5:00"));
    saveScreenshot(late.get(), QStringLiteral("team-invite-reopened-late"));
    EXPECT_EQ(a.team().activeInvitations(sel.folder).size(), 2) << "the earlier code still works for its last seconds";
}
