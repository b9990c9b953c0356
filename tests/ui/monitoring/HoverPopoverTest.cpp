// Hover popovers: resting on a view opens its popover, leaving closes it, and a brief exit and
// return keeps it open. Waits are bounded; nothing here measures how long the delays last.
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/monitoring/HoverPopover.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <gtest/gtest.h>

using namespace kol;

namespace {

void enter(QWidget* w)
{
    QEnterEvent event(QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &event);
}

void leave(QWidget* w)
{
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(w, &event);
}

QWidget* popoverWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && (w->windowFlags() & Qt::ToolTip) == Qt::ToolTip)
            return w;
    return nullptr;
}

} // namespace

TEST(HoverPopover, RestOpensLeaveClosesBriefExitKeepsItOpen)
{
    QLabel target(QStringLiteral("Mémoire"));
    target.show();
    HoverPopover popover(HoverPopover::text(QStringLiteral("Mémoire utilisée : 38 %\nPas de swap")));
    popover.attach(&target);

    enter(&target);
    EXPECT_FALSE(popover.isShown()); // not at once: a pass over the view opens nothing
    ASSERT_TRUE(test::waitUntil([&] { return popover.isShown(); }, 5000));
    QWidget* window = popoverWindow();
    ASSERT_TRUE(window);
    const QLabel* text = window->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Mémoire utilisée : 38 %\nPas de swap"));
    test::saveScreenshot(window, QStringLiteral("monitor-popover"));

    // Out and straight back in: the pending close finds the pointer inside again.
    leave(&target);
    enter(&target);
    test::waitUntil([] { return false; }, 600);
    EXPECT_TRUE(popover.isShown());

    leave(&target);
    ASSERT_TRUE(test::waitUntil([&] { return !popover.isShown(); }, 5000));
    EXPECT_FALSE(popoverWindow());

    // A pass that leaves before the opening delay opens nothing.
    enter(&target);
    leave(&target);
    test::waitUntil([] { return false; }, 800);
    EXPECT_FALSE(popover.isShown());
}
