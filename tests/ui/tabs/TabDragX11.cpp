// Tab drags with the real pointer on an X server (xdotool): a drag along the strip reorders, a
// drag out of the strip opens the tab's window near the drop point, and putting the window back
// selects the tab again.
#include "FakeTabHostHelpers.h"
#include "support/Screenshot.h"
#include "ui/tabs/DetachedTabWindow.h"
#include "ui/tabs/TabItem.h"
#include "ui/tabs/TabStrip.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <X11/Xlib.h> // after Qt: it defines names Qt uses
#undef None
#undef Bool
#undef Status

using namespace kol;
using kol::test::FakeTabHost;
using kol::test::waitUntil;

namespace {

// Runs xdotool with the arguments while the application keeps handling events.
bool xdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000))
        return false;
    while (process.state() != QProcess::NotRunning)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Press at `from`, move past the drag threshold, then in steps to `to`; the button stays down.
bool pressAndMove(QPoint from, QPoint to)
{
    QStringList args{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                     QStringLiteral("sleep"), QStringLiteral("0.1"), QStringLiteral("mousedown"), QStringLiteral("1")};
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        const QPoint p = from + (to - from) * i / steps;
        args << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mousemove") << QString::number(p.x())
             << QString::number(p.y());
    }
    args << QStringLiteral("sleep") << QStringLiteral("0.15");
    return xdotool(args);
}

bool release() { return xdotool({QStringLiteral("mouseup"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.1")}); }

bool clickAt(QPoint p)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y()), QStringLiteral("sleep"),
                    QStringLiteral("0.1"), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("sleep"), QStringLiteral("0.1")});
}

// Sends the window the WM_DELETE_WINDOW request a window manager sends for its close button.
bool askToClose(WId window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const int sent = XSendEvent(display, Window(window), False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

void settle(int ms = 100)
{
    QTest::qWait(ms);
}

struct X11Drag : ::testing::Test {
    FakeTabHost host;
    std::unique_ptr<QWidget> window;
    TabStrip* strip = nullptr;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is missing (scripts/setup installs it)";
        host.addTerminal(QStringLiteral("A"), QStringLiteral("printf 'onglet A\\n'; sleep 60"));
        host.addTerminal(QStringLiteral("B"), QStringLiteral("printf 'onglet B\\n'; sleep 60"));
        host.addTerminal(QStringLiteral("C"), QStringLiteral("printf 'onglet C\\n'; sleep 60"));
        host.selected = host.rows[0].id;
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Kolvenmark"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        strip = new TabStrip(&host, window.get());
        layout->addWidget(strip);
        auto* content = new QWidget(window.get());
        content->setAutoFillBackground(true);
        layout->addWidget(content, 1);
        window->setGeometry(40, 40, 1000, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        settle(200);
    }
    QPoint globalCentre(QWidget* w) const { return w->mapToGlobal(w->rect().center()); }
};

} // namespace

TEST_F(X11Drag, ADragAlongTheStripReorders)
{
    TabItem* a = strip->item(host.rows[0].id);
    TabItem* c = strip->item(host.rows[2].id);
    ASSERT_TRUE(a && c);
    const QPoint from = globalCentre(a);
    const QPoint pastC = globalCentre(c) + QPoint(12, 0);
    ASSERT_TRUE(pressAndMove(from, pastC));
    EXPECT_TRUE(a->isDragging());
    EXPECT_EQ(c->mark(), MarkEdge::trailing);
    ASSERT_TRUE(release());
    settle();
    EXPECT_EQ(host.order(), (QStringList{QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("A")}));
    EXPECT_FALSE(a->isDragging());
    EXPECT_TRUE(host.calls.filter(QStringLiteral("detach")).isEmpty());
}

TEST_F(X11Drag, ADragOutOfTheStripOpensTheWindowAtTheDropPointAndPuttingItBackSelectsTheTab)
{
    const QUuid id = host.rows[1].id;
    TabItem* b = strip->item(id);
    const QPoint from = globalCentre(b);
    // Low enough to tear the tab off, high enough for the whole window to fit on the 1280 × 800
    // screen where it is dropped.
    const QPoint drop = from + QPoint(120, 180);
    ASSERT_TRUE(pressAndMove(from, drop));
    ASSERT_TRUE(b->ghost().panel());
    EXPECT_TRUE(b->ghost().model().detaching);
    QWidget* ghost = b->ghost().panel();
    EXPECT_EQ(ghost->geometry(), QRect(drop.x() - 120, drop.y() - 20, 240, 150));
    // The screen as the user sees it: the miniature window hanging under the pointer.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1100, 700);
    QDir().mkpath(kol::test::buildDir() + QStringLiteral("/screenshots"));
    screen.save(kol::test::buildDir() + QStringLiteral("/screenshots/tab-drag-x11.png"));
    ASSERT_TRUE(release());
    ASSERT_TRUE(waitUntil([&] { return host.detachedWindow(id) != nullptr; }));
    EXPECT_EQ(b->ghost().panel(), nullptr);
    QWidget* detached = host.detachedWindow(id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detached));
    settle(300);
    // Its top-left corner 60 left of and 14 above the drop point (no window manager adds a frame).
    const QPoint expected = drop + TabItem::detachOffset;
    EXPECT_LE((detached->frameGeometry().topLeft() - expected).manhattanLength(), 2)
        << detached->frameGeometry().topLeft().x() << "," << detached->frameGeometry().topLeft().y();
    EXPECT_TRUE(host.row(id)->detached);
    EXPECT_EQ(host.selected, host.rows[0].id);
    kol::test::saveScreenshot(detached, QStringLiteral("detached-window-x11"));

    // "Rattacher" with the pointer: the tab is back and selected, the window gone.
    QPointer<QWidget> guard(detached);
    auto* button = detached->findChild<QPushButton*>(QStringLiteral("reattachButton"));
    ASSERT_TRUE(clickAt(globalCentre(button)));
    ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
    EXPECT_FALSE(host.row(id)->detached);
    EXPECT_EQ(host.selected, id);
    EXPECT_TRUE(strip->item(id)->isSelected());
}

TEST_F(X11Drag, ADropInTheScreensCornerKeepsTheWindowOnScreen)
{
    const QUuid id = host.rows[1].id;
    const QPoint from = globalCentre(strip->item(id));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_TRUE(pressAndMove(from, screen.bottomRight() - QPoint(8, 8)));
    ASSERT_TRUE(release());
    ASSERT_TRUE(waitUntil([&] { return host.detachedWindow(id) != nullptr; }));
    QWidget* detached = host.detachedWindow(id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detached));
    // Pressed against the bottom-right corner, all of it on screen.
    const QPoint corner = screen.bottomRight() - QPoint(detached->frameGeometry().width(), detached->frameGeometry().height())
                          + QPoint(1, 1);
    ASSERT_TRUE(waitUntil([&] { return (detached->frameGeometry().topLeft() - corner).manhattanLength() <= 2; }, 10000))
        << detached->frameGeometry().topLeft().x() << "," << detached->frameGeometry().topLeft().y();
    EXPECT_TRUE(screen.contains(detached->frameGeometry()));
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    QDir().mkpath(kol::test::buildDir() + QStringLiteral("/screenshots"));
    shot.save(kol::test::buildDir() + QStringLiteral("/screenshots/detached-window-corner-x11.png"));
}

TEST_F(X11Drag, ClosingTheDetachedWindowPutsTheTabBackAndSelectsIt)
{
    const QUuid id = host.rows[2].id;
    TabItem* c = strip->item(id);
    const QPoint from = globalCentre(c);
    ASSERT_TRUE(pressAndMove(from, from + QPoint(-200, 300)));
    ASSERT_TRUE(release());
    ASSERT_TRUE(waitUntil([&] { return host.detachedWindow(id) != nullptr; }));
    QPointer<QWidget> detached = host.detachedWindow(id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(detached));
    EXPECT_EQ(host.selected, host.rows[0].id);
    // What the window's close button asks for: the window manager's delete request.
    ASSERT_TRUE(askToClose(detached->winId()));
    ASSERT_TRUE(waitUntil([&] { return detached.isNull(); }));
    EXPECT_FALSE(host.row(id)->detached);
    EXPECT_EQ(host.selected, id);
}
