// The view painting from the grid: full-screen programs in their colours, a wrapped line copied
// as one line, the main screen and its scroll-back back after the alternate screen, and reverse
// video of the whole screen.
#include "terminal/KolvenmarkTerminalView.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QScrollBar>
#include <cmath>
#include <gtest/gtest.h>
#include <string>

using namespace kol;

namespace {

const std::string ESC = "\x1b";

std::string fixture(const char* name)
{
    QFile file(test::sourceDir() + QStringLiteral("/tests/terminal/fixtures/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// A view of exactly `columns` × `rows` cells.
void fit(KolvenmarkTerminalView& view, int columns, int rows)
{
    const QSizeF cell = view.cellSize();
    view.resize(int(std::ceil(cell.width() * columns)) + view.findChild<QScrollBar*>()->sizeHint().width(),
                int(cell.height()) * rows);
    view.show();
    QApplication::processEvents();
}

// How many pixels of the cell's box have this colour.
int pixelsOf(const QImage& image, const KolvenmarkTerminalView& view, int row, int column, const QColor& colour)
{
    const QSizeF cell = view.cellSize();
    int n = 0;
    for (int y = int(row * cell.height()); y < int((row + 1) * cell.height()); ++y)
        for (int x = int(column * cell.width()); x < int((column + 1) * cell.width()); ++x)
            n += QColor(image.pixel(x, y)) == colour;
    return n;
}

// A cell of the screen holding a visible character in a colour of its own, searched from the top.
bool findColouredCharacter(const TerminalEmulator& t, int& row, int& column)
{
    for (row = 0; row < t.rows(); ++row)
        for (column = 0; column < t.columns(); ++column) {
            const TerminalCell cell = t.cell(row, column);
            if (!cell.defaultForeground && !cell.reverse && cell.text.trimmed().size() == 1 && cell.text != QStringLiteral("-")
                && cell.text != QStringLiteral("_"))
                return true;
        }
    return false;
}

} // namespace

// vim with syntax colours and htop: each painted with the colours of its cells.
TEST(TerminalGridView, PaintsFullScreenProgramsInTheirColours)
{
    for (const char* name : {"vim", "htop"}) {
        KolvenmarkTerminalView view;
        fit(view, 80, 24);
        ASSERT_EQ(view.emulator().columns(), 80);
        const std::string output = fixture((std::string(name) + ".out").c_str());
        ASSERT_FALSE(output.empty()) << name;
        // The program's last screen, as it was before it quit and left the alternate screen.
        const size_t leave = output.rfind(ESC + "[?1049l");
        view.receive(output.substr(0, leave));
        ASSERT_TRUE(view.emulator().altScreen()) << name;
        const QImage image = view.grab().toImage();
        test::saveScreenshot(&view, QStringLiteral("terminal-grid-") + QLatin1String(name));
        int row = 0, column = 0;
        ASSERT_TRUE(findColouredCharacter(view.emulator(), row, column)) << name;
        const TerminalCell cell = view.emulator().cell(row, column);
        EXPECT_GT(pixelsOf(image, view, row, column, cell.foreground), 0)
            << name << ": " << cell.text.toStdString() << " at " << row << "," << column << " is not drawn in "
            << cell.foreground.name().toStdString();
        // Its background too, where the program set one.
        if (!cell.defaultBackground)
            EXPECT_GT(pixelsOf(image, view, row, column, cell.background), 0) << name;
    }
}

// A line the terminal wrapped copies as one line; a line that fills the row exactly and is then
// ended by the program stays a line of its own.
TEST(TerminalGridView, CopiesAWrappedLineAsOneLine)
{
    KolvenmarkTerminalView view;
    fit(view, 40, 10);
    const std::string wrapped = "tail -f /var/log/nginx/acces.log | grep --line-buffered \"POST /api\" | tee sortie.txt";
    const std::string exact(40, '=');
    view.receive(wrapped + "\r\n" + exact + "\r\nfin");
    view.selectAll();
    // Then the empty rows below, one line end each.
    const std::string expected = wrapped + "\n" + exact + "\nfin" + std::string(5, '\n');
    EXPECT_EQ(view.selectedText().toStdString(), expected);
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
    test::saveScreenshot(&view, QStringLiteral("terminal-grid-wrapped-selection"));
}

// After the alternate screen the main screen is back as it was, its scroll-back whole, and the
// alternate screen's lines never went into it.
TEST(TerminalGridView, LeavingTheAlternateScreenGivesBackTheScrollback)
{
    KolvenmarkTerminalView view;
    fit(view, 80, 24);
    std::string before;
    for (int i = 0; i < 60; ++i)
        before += "ligne " + std::to_string(i) + " avant l'editeur\r\n";
    view.receive(before + "$ vim grille.cpp");
    const TerminalEmulator& t = view.emulator();
    const int scrollback = t.scrollbackSize();
    const QString prompt = t.lineText(t.cursorRow());
    view.receive(fixture("vim.out"));
    EXPECT_FALSE(t.altScreen());
    EXPECT_EQ(t.scrollbackSize(), scrollback);
    EXPECT_EQ(t.lineText(-1), QStringLiteral("ligne 36 avant l'editeur"));
    EXPECT_EQ(t.lineText(0), QStringLiteral("ligne 37 avant l'editeur"));
    EXPECT_EQ(t.cursorRow(), 23);
    EXPECT_EQ(t.lineText(23).toStdString(), prompt.toStdString());
    EXPECT_EQ(t.lineText(22), QStringLiteral("ligne 59 avant l'editeur"));
    view.scrollLines(10);
    test::saveScreenshot(&view, QStringLiteral("terminal-grid-after-alternate-screen"));
    EXPECT_EQ(view.scrollOffset(), 10);
}

// Reverse video of the whole screen (DECSCNM) shows: blank cells in the text colour, text in
// the background colour, and a cell in reverse shows the normal colours.
TEST(TerminalGridView, ShowsReverseVideoOfTheWholeScreen)
{
    KolvenmarkTerminalView view;
    fit(view, 20, 4);
    view.receive(ESC + "[?25l" + ESC + "[?5h" + "ab" + ESC + "[7m" + "cd" + ESC + "[m");
    const QImage image = view.grab().toImage();
    const QColor foreground = view.style().foreground;
    const QColor background = view.style().background;
    const QSizeF cell = view.cellSize();
    const int area = int(cell.width()) * int(cell.height());
    EXPECT_GT(pixelsOf(image, view, 1, 5, foreground), area * 9 / 10); // a blank cell
    EXPECT_GT(pixelsOf(image, view, 0, 0, foreground), area / 2);      // behind "a"
    EXPECT_GT(pixelsOf(image, view, 0, 2, background), area / 2);      // behind "c", reversed back
    test::saveScreenshot(&view, QStringLiteral("terminal-grid-reverse-video"));
}
