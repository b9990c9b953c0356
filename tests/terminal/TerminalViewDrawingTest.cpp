// Painting: what is on the window after repainting only the changed rows is what a full repaint
// draws, and a screen of mixed colours, attributes and wide characters looks right.
#include "terminal/KolvenmarkTerminalView.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <iterator>
#include <tuple>
#include <gtest/gtest.h>

using namespace kol;

namespace {

const std::string ESC = "\x1b";

// What the window shows now (its backing store), not a fresh rendering.
QImage shown(KolvenmarkTerminalView& view)
{
    return view.screen()->grabWindow(view.window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 120)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

const std::string mixed = "texte simple, " + ESC + "[1mgras" + ESC + "[0m, " + ESC + "[3mitalique" + ESC + "[0m, "
    + ESC + "[4msoulign\xc3\xa9" + ESC + "[0m\r\n" + ESC + "[31mrouge " + ESC + "[42;30mfond vert" + ESC + "[0m "
    + ESC + "[7minverse" + ESC + "[0m " + ESC + "[38;5;208morange" + ESC + "[0m " + ESC + "[38;2;90;160;255mbleu 24 bits"
    + ESC + "[0m\r\n" + "larges : \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e|suite align\xc3\xa9" "e\r\n"
    + "accents : \xc3\xa9t\xc3\xa9 \xc3\xa7" "a na\xc3\xaf" "ve \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe2\x86\x92 \xe2\x9c\x93\r\n";

} // namespace

TEST(TerminalViewDrawing, RepaintingChangedRowsLeavesWhatAFullRepaintDraws)
{
    KolvenmarkTerminalView view;
    view.resize(640, 300);
    view.show();
    // A steady cursor: a blink falling between the two captures would make them differ.
    view.receive(ESC + "[2 q");
    view.receive(mixed);
    settle();
    test::saveScreenshot(&view, QStringLiteral("terminal-drawing-mixed"));

    // Changes in a few rows, a moving cursor, a scroll: each frame repaints only what changed.
    view.receive(ESC + "[2;5H" + ESC + "[44mX" + ESC + "[0m");
    settle();
    view.receive(ESC + "[6;1Hnouvelle ligne");
    settle();
    for (int i = 0; i < 30; ++i)
        view.receive("d\xc3\xa9" "filement " + std::to_string(i) + "\r\n");
    settle();
    view.receive(ESC + "[3;3H");
    settle();
    const QImage partial = shown(view);
    view.update();
    settle();
    const QImage full = shown(view);
    ASSERT_FALSE(full.isNull());
    EXPECT_TRUE(partial == full) << "the window differs from a full repaint";
}

TEST(TerminalViewDrawing, RunsKeepEveryCharacterOnItsCell)
{
    // A wide character and an accented one in the middle of a run: the text after them is drawn
    // where a cell-by-cell drawing puts it (compared as the columns where ink starts).
    KolvenmarkTerminalView a;
    KolvenmarkTerminalView b;
    a.resize(640, 120);
    b.resize(640, 120);
    a.receive(ESC + "[?25l" + "ab\xe6\x97\xa5" "cd\xc3\xa9" "fgh|");
    b.receive(ESC + "[?25l" + "ab  cd fgh|");
    const QImage ia = a.grab().toImage();
    const QImage ib = b.grab().toImage();
    const QSizeF cell = a.cellSize();
    // The bar after "fgh" lies in column 10 in both.
    auto inkColumns = [&](const QImage& image) {
        std::vector<int> columns;
        for (int x = 0; x < int(cell.width() * 12); ++x)
            for (int y = 0; y < int(cell.height()); ++y)
                if (QColor(image.pixel(x, y)).lightness() > 100) {
                    columns.push_back(int(x / cell.width()));
                    break;
                }
        return columns;
    };
    const std::vector<int> inkA = inkColumns(ia);
    const std::vector<int> inkB = inkColumns(ib);
    ASSERT_FALSE(inkA.empty());
    EXPECT_EQ(inkA.back(), 10);
    EXPECT_EQ(inkB.back(), 10);
    // Outside the wide and accented cells, ink lies in the same columns.
    std::vector<int> plainA, plainB;
    std::copy_if(inkA.begin(), inkA.end(), std::back_inserter(plainA), [](int c) { return c < 2 || c > 6; });
    std::copy_if(inkB.begin(), inkB.end(), std::back_inserter(plainB), [](int c) { return c < 2 || c > 6; });
    EXPECT_EQ(plainA, plainB);
}

namespace {

// Where bright ink lies in a band of rows of the image: its left, right, top and bottom pixel.
QRect inkIn(const QImage& image, int top, int height, int width)
{
    int left = width, right = -1, upper = top + height, lower = -1;
    for (int y = top; y < top + height; ++y)
        for (int x = 0; x < width; ++x)
            if (QColor(image.pixel(x, y)).lightness() > 100) {
                left = std::min(left, x);
                right = std::max(right, x);
                upper = std::min(upper, y);
                lower = std::max(lower, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, upper), QPoint(right, lower));
}

} // namespace

TEST(TerminalViewDrawing, DoubleSizeLinesAreDrawnTwiceAsWideAndTall)
{
    // The same text on a normal line, a double-width line and the two halves of a double-height
    // line; then the same once those lines have gone into the scroll-back and are scrolled back to.
    const std::string text = "HE|";
    const std::string lines = ESC + "[?25l" + text + "\r\n" + ESC + "#6" + text + "\r\n" + ESC + "#3" + text + "\r\n"
        + ESC + "#4" + text + "\r\n";
    for (const bool scrolledBack : {false, true}) {
        SCOPED_TRACE(scrolledBack ? "in the scroll-back" : "on the screen");
        KolvenmarkTerminalView view;
        view.resize(640, 300);
        view.show();
        QApplication::processEvents();
        view.receive(lines);
        const int rows = view.emulator().rows();
        if (scrolledBack) {
            view.receive(std::string(size_t(rows), '\n'));
            view.scrollLines(rows);
        }
        const QImage image = view.grab().toImage();
        if (scrolledBack)
            test::saveScreenshot(&view, QStringLiteral("terminal-double-size-lines-scrolled-back"));
        else
            test::saveScreenshot(&view, QStringLiteral("terminal-double-size-lines"));
        const int h = int(view.cellSize().height());
        const int gridWidth = int(view.cellSize().width() * view.emulator().columns());
        const QRect normal = inkIn(image, 0, h, gridWidth);
        const QRect wide = inkIn(image, h, h, gridWidth);
        const QRect topHalf = inkIn(image, 2 * h, h, gridWidth);
        const QRect bottomHalf = inkIn(image, 3 * h, h, gridWidth);
        ASSERT_FALSE(normal.isNull());
        ASSERT_FALSE(wide.isNull());
        ASSERT_FALSE(topHalf.isNull());
        ASSERT_FALSE(bottomHalf.isNull());
        // Twice as wide, from the same left edge.
        EXPECT_NEAR(wide.right() + 1, 2 * (normal.right() + 1), 4);
        EXPECT_NEAR(wide.left(), 2 * normal.left(), 2);
        EXPECT_NEAR(wide.height(), normal.height(), 2);
        EXPECT_NEAR(topHalf.right() + 1, 2 * (normal.right() + 1), 4);
        EXPECT_NEAR(bottomHalf.right() + 1, 2 * (normal.right() + 1), 4);
        // The top half reaches the bottom of its row and the bottom half starts at the top of its
        // own: together they are one character twice as tall, not the same half twice.
        EXPECT_GE(topHalf.bottom(), 3 * h - 2);
        EXPECT_LE(bottomHalf.top(), 3 * h + 1);
        EXPECT_NEAR(bottomHalf.bottom() - topHalf.top() + 1, 2 * normal.height(), 4);
    }
}

TEST(TerminalViewDrawing, DraggingOverADoubleWidthLineSelectsTheCellsUnderThePointer)
{
    KolvenmarkTerminalView view;
    view.resize(640, 300);
    view.show();
    QApplication::processEvents();
    view.receive(ESC + "#6abcdefgh\r\nabcdefgh");
    const QSizeF cell = view.cellSize();
    // From the start of the double-width line into its sixth drawn cell (eleven normal cells
    // along) selects as far as the same place on a normal line, five cells in: "abcde".
    for (const auto& [row, columns, expected] : {std::tuple{0, 11.2, "abcde"}, std::tuple{1, 5.6, "abcde"}}) {
        const int y = int(cell.height() * (row + 0.5));
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, QPoint(1, y));
        QTest::mouseMove(&view, QPoint(int(cell.width() * columns), y));
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, QPoint(int(cell.width() * columns), y));
        EXPECT_EQ(view.selectedText(), QString::fromLatin1(expected)) << "row " << row;
    }
}

namespace {

// Paint events the view received.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// One turn of the event loop, as many times as given: nothing here waits for time to pass.
void turns(int count)
{
    for (int i = 0; i < count; ++i)
        QApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace

TEST(TerminalViewDrawing, AnEchoAfterAQuietMomentIsOnTheWindowWithoutWaitingForAFrame)
{
    // A typed character comes back as an echo: a view that was idle shows it in the turns of the
    // event loop that follow, not a frame later.
    KolvenmarkTerminalView view;
    view.resize(400, 120);
    view.show();
    view.receive(ESC + "[2 q" + ESC + "[?25l$ ");
    settle();
    const QImage before = shown(view);
    PaintCounter counter;
    view.installEventFilter(&counter);
    view.receive("x");
    turns(4);
    EXPECT_GE(counter.paints, 1) << "the echo waited for a frame timer";
    const QImage after = shown(view);
    EXPECT_FALSE(after == before) << "the window does not show the echo yet";
    view.removeEventFilter(&counter);
}

TEST(TerminalViewDrawing, OutputThatKeepsComingIsPaintedAtTheScreensRateAtMost)
{
    // A flood one chunk a turn: the view paints about as often as the screen refreshes (plus the
    // first, immediate frame), not once a chunk, whatever the time each turn took.
    KolvenmarkTerminalView view;
    view.resize(400, 200);
    view.show();
    settle();
    PaintCounter counter;
    view.installEventFilter(&counter);
    QElapsedTimer timer;
    timer.start();
    // A fifth of a second of it, however many turns that is here.
    for (int i = 0; i < 1'000'000 && timer.elapsed() < 200; ++i) {
        view.receive("ligne " + std::to_string(i) + "\r\n");
        turns(1);
    }
    const qint64 elapsed = timer.elapsed();
    const double hz = view.screen() ? view.screen()->refreshRate() : 60.0;
    const double frame = std::clamp(1000.0 / std::max(hz, 1.0), 4.0, 50.0);
    // Timers are not exact: half a refresh is room enough, and far from a paint a chunk.
    EXPECT_LE(counter.paints, int(double(elapsed) / (frame / 2)) + 2) << counter.paints << " paints in " << elapsed << " ms";
    EXPECT_GE(counter.paints, 1);
    view.removeEventFilter(&counter);
}
