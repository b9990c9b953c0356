#pragma once
// The team sheets as a new user meets them, on any relay: shared by the test on a relay in memory
// and the one on the fake relay service.

#include "TeamSidebarHelpers.h"

#include "support/Screenshot.h"
#include "team/TeamJoinLink.h"
#include "ui/team/TeamSheets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace kol::test {

struct Sheets {
    QList<QPointer<QDialog>> presented;
    std::unique_ptr<TeamSheetHost> host;
    explicit Sheets(Profile& p)
        : host(std::make_unique<TeamSheetHost>(*p.state, [this](QDialog* d) {
              presented.append(d);
              d->show();
          }))
    {
    }
    template <class Sheet>
    Sheet* last() const
    {
        return presented.isEmpty() ? nullptr : qobject_cast<Sheet*>(presented.last().data());
    }
};

// A creates a team from the empty sidebar, its invite sheet counts down and expires, a new code
// goes to B as a link; B's join sheet waits until A's application admits B, then closes; both list
// "Sessions"; a third computer with the used code is refused. `another` makes one more computer
// on the same relay and clock.
inline void createInviteJoinByLink(Profile& a, Profile& b, ManualClock& clock,
                                   const std::function<std::unique_ptr<Profile>()>& another)
{
    Sheets aSheets(a);
    Sheets bSheets(b);

    // A, from the empty sidebar: "Créer une équipe…".
    a.panel->findChild<QToolButton*>(QStringLiteral("teamCreateButton"))->click();
    auto* setup = aSheets.last<TeamSetupSheet>();
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->mode(), TeamSetupMode::create);
    EXPECT_FALSE(setup->goButton()->isEnabled());
    setup->teamName()->setText(QStringLiteral("   "));
    EXPECT_FALSE(setup->goButton()->isEnabled());
    setup->teamName()->setText(QStringLiteral("Ops"));
    saveScreenshot(setup, QStringLiteral("team-setup-create"));
    QPointer<QDialog> closing = setup;
    setup->go();
    ASSERT_TRUE(waitUntil([&] { return closing.isNull() || !closing->isVisible(); }, 60000));
    a.settle();
    ASSERT_TRUE(a.state->teamSelection().has_value());
    const TeamSelection sel = *a.state->teamSelection();
    EXPECT_EQ(a.folder(sel).meta.name, QStringLiteral("Sessions"));
    EXPECT_FALSE(a.team().setupMode().has_value());

    // The invite sheet counts down to the last second, then the code expires.
    a.team().setFolderSheet(TeamFolderSheet::invite(sel));
    auto* invite = aSheets.last<TeamInviteSheet>();
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->status()->text(), QStringLiteral("Valable encore 5:00"));
    EXPECT_EQ(invite->codeLabel()->text().size(), 9);
    EXPECT_EQ(invite->codeLabel()->font().pointSize(), 30);
    EXPECT_TRUE(invite->codeLabel()->font().bold());
    const auto textColour = [](QLabel* label) {
        label->ensurePolished();
        return label->palette().color(QPalette::WindowText);
    };
    const QColor liveCode = textColour(invite->codeLabel());
    saveScreenshot(invite, QStringLiteral("team-invite-waiting"));
    clock.advance(299'200);
    invite->tick();
    EXPECT_EQ(invite->status()->text(), QStringLiteral("Valable encore 0:01"));
    clock.advance(800);
    invite->tick();
    EXPECT_EQ(invite->status()->text(), QStringLiteral("Ce code a expiré."));
    EXPECT_TRUE(invite->newCode()->isDefault());
    // The dead code is dimmed, and its link with it.
    EXPECT_NE(textColour(invite->codeLabel()), liveCode);
    EXPECT_EQ(textColour(invite->linkLabel()), textColour(invite->codeLabel()));
    saveScreenshot(invite, QStringLiteral("team-invite-expired"));
    const QString expired = invite->codeLabel()->text();
    invite->renew();
    EXPECT_NE(invite->codeLabel()->text(), expired);
    EXPECT_EQ(invite->status()->text(), QStringLiteral("Valable encore 5:00"));
    const QString code = invite->codeLabel()->text();

    // B opens the link: the one sheet shown, the first, comes with the code filled in.
    const qsizetype shownBefore = bSheets.presented.size();
    b.state->openExternalItem(QStringLiteral("kolvenmark://rejoindre/") + code.toLower());
    b.state->presentPendingJoin(true);
    ASSERT_EQ(bSheets.presented.size(), shownBefore + 1) << "the link opened more than one sheet";
    auto* join = qobject_cast<TeamSetupSheet*>(bSheets.presented[shownBefore].data());
    ASSERT_TRUE(join);
    EXPECT_EQ(join->mode(), TeamSetupMode::join);
    EXPECT_EQ(join->code()->text(), code);
    EXPECT_FALSE(b.team().joinPrefill().has_value());
    join->memberName()->setText(QStringLiteral("Bob"));
    saveScreenshot(join, QStringLiteral("team-setup-join"));
    join->go();
    ASSERT_TRUE(waitUntil([&] { return join->progress() == TeamJoinProgress::Kind::waiting; }, 60000));
    EXPECT_EQ(join->findChild<QPushButton*>(QStringLiteral("teamSetupCancel"))->text(), QStringLiteral("Fermer"));
    saveScreenshot(join, QStringLiteral("team-setup-join-waiting"));

    // A's application admits B; B's sheet closes by itself and both list the folder.
    QPointer<QDialog> joining = join;
    a.poll();
    b.poll();
    ASSERT_TRUE(waitUntil([&] { return joining.isNull() || !joining->isVisible(); }, 60000));
    b.run([&](auto done) { b.team().refreshNow(true, done); });
    a.run([&](auto done) { a.team().refreshNow(true, done); });
    invite->tick();
    EXPECT_EQ(invite->status()->text(), QStringLiteral("Bob a rejoint « Sessions »."));
    saveScreenshot(invite, QStringLiteral("team-invite-joined"));
    const QString folderTag = QStringLiteral("team:f:") + sel.folder;
    EXPECT_EQ(a.row(folderTag).data().toString(), QStringLiteral("Sessions"));
    EXPECT_EQ(b.row(folderTag).data().toString(), QStringLiteral("Sessions"));
    saveScreenshot(b.panel.get(), QStringLiteral("team-sidebar-joined"));

    // A third computer with the used code is refused on the red line.
    std::unique_ptr<Profile> third = another();
    Profile& c = *third;
    TeamSetupSheet again(*c.state, TeamSetupMode::join);
    again.code()->setText(code);
    again.memberName()->setText(QStringLiteral("Carole"));
    again.go();
    ASSERT_TRUE(waitUntil([&] { return again.failure()->isVisibleTo(&again) || again.progress() == TeamJoinProgress::Kind::waiting; }, 60000));
    a.poll();
    c.poll();
    again.tick();
    ASSERT_TRUE(waitUntil([&] { again.tick(); return again.failure()->isVisibleTo(&again); }, 30000));
    EXPECT_FALSE(again.failure()->text().isEmpty());
    again.show();
    saveScreenshot(&again, QStringLiteral("team-setup-join-refused"));
}

} // namespace kol::test
