// The (i) mark, its label, and the relay-failure note and badge.
#include "support/Screenshot.h"
#include "ui/brand/InfoMark.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace kol;

// The one help text has to appear in three places: the tooltip, the accessible description and the
// popover. The later checks compare with toolTip(), so the literal is checked only once.
TEST(InfoMark, HelpIsTooltipHintAndPopover)
{
    InfoLabel label("Agent SSH", "Le socket de l'agent utilisé par toutes les sessions.");
    label.show();
    InfoMark* mark = label.mark();
    EXPECT_EQ(mark->toolTip(), "Le socket de l'agent utilisé par toutes les sessions.");
    EXPECT_EQ(mark->accessibleName(), "Plus d'informations");
    EXPECT_EQ(mark->accessibleDescription(), mark->toolTip());
    EXPECT_FALSE(mark->isShown());
    mark->click();
    ASSERT_TRUE(mark->isShown());
    EXPECT_EQ(mark->popover()->width(), 320);
    EXPECT_EQ(mark->popover()->findChild<QLabel*>("popoverText")->text(), mark->toolTip());
    // The popover is closed directly, not through the mark. isShown() must follow this, and the
    // next click must open it again.
    mark->popover()->close(); // a click elsewhere
    EXPECT_FALSE(mark->isShown());
    mark->click();
    EXPECT_TRUE(mark->isShown());
}

TEST(RelayFailureViews, NoteShowsOnlyWhatItsOwnerHandles)
{
    // The first three fields are inputs and enterButton is the expected result. The close button
    // needs no field of its own, since it is expected exactly when there is a dismiss handler.
    struct Case {
        bool asksForNewKey;
        bool enterHandler;
        bool dismissHandler;
        bool enterButton;
    };
    // The button for a new key needs both the request and a handler. Row one asks with no handler
    // and row two has a handler but no request, so neither shows it; the last two rows have both.
    const Case cases[] = {
        {true, false, false, false}, {false, true, true, false}, {true, true, false, true}, {true, true, true, true},
    };
    for (const Case& c : cases) {
        int entered = 0, dismissed = 0;
        // An empty std::function stands for an owner that does not handle the action. The counters
        // are declared before the note, so they outlive the lambdas that refer to them, and each
        // case starts again from zero.
        RelayFailureNote note({"La clé de synchronisation a changé sur un autre appareil.", c.asksForNewKey},
                              c.enterHandler ? std::function<void()>([&] { ++entered; }) : std::function<void()>(),
                              c.dismissHandler ? std::function<void()>([&] { ++dismissed; }) : std::function<void()>());
        auto* enter = note.findChild<QPushButton*>("relayFailureEnterKey");
        auto* close = note.findChild<QToolButton*>("relayFailureClose");
        EXPECT_EQ(enter != nullptr, c.enterButton);
        EXPECT_EQ(close != nullptr, c.dismissHandler);
        // The pointer is null in the cases without the button, so the click is tried only where
        // there is one.
        if (enter) {
            EXPECT_EQ(enter->text(), QString::fromUtf8("Saisir la nouvelle clé…"));
            enter->click();
            EXPECT_EQ(entered, 1);
        }
        if (close) {
            EXPECT_EQ(close->accessibleName(), "Fermer");
            close->click();
            EXPECT_EQ(dismissed, 1);
        }
    }
}

TEST(RelayFailureViews, BadgeFollowsItsFailure)
{
    QWidget holder;
    auto* column = new QVBoxLayout(&holder);
    auto* badge = new RelayWarningBadge({"Le relais ne répond pas.", false}, &holder);
    // The repeated sentence is wider than the 360 pixels of the holder, which makes the note wrap
    // in the screenshot. The holder owns both views.
    column->addWidget(new RelayFailureNote({QString("Un message assez long pour passer à la ligne ").repeated(3), true},
                                           [] {}, [] {}, &holder));
    column->addWidget(badge);
    holder.resize(360, 160);
    holder.show();
    test::saveScreenshot(&holder, "relay-failure-views");
    badge->click();
    ASSERT_TRUE(badge->isShown());
    EXPECT_EQ(badge->popover()->width(), 300);
    // The failure changes after the popover was opened, so its label must be updated along with
    // the tooltip and the accessible name.
    badge->setFailure({"Le relais a refusé la clé.", false});
    EXPECT_EQ(badge->toolTip(), QString::fromUtf8("Le relais a refusé la clé."));
    EXPECT_EQ(badge->accessibleName(), badge->toolTip());
    EXPECT_EQ(badge->popover()->findChild<QLabel*>("popoverText")->text(), badge->toolTip());
}
