/*
 * Drives the palette and launcher widgets with synthetic keys and clicks, then checks what they
 * show and what they ask of a fake host. Fixture builds a window, a host holding sessions and a
 * visible CommandPaletteView; tests read the model's selection, the row widgets or the host's call
 * log. Running or dismissing goes in two steps, "hide" at once and the action on a later turn of
 * the event loop, so tests wait a few milliseconds before reading the complete log. A test that
 * changes what the host offers after construction builds the view again or sets the model
 * directly.
 */
#include "ui/palette/PaletteViews.h"

#include "FakePaletteHost.h"
#include "model/AppSettings.h"
#include "support/Screenshot.h"
#include "support/Wait.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace kol;
using kol::test::waitUntil;
using namespace kol::test;

namespace {

// Members are destroyed in reverse order, so the window and the view it owns as a Qt child go
// before the host the view points to. The view is a plain pointer for that reason: a test may
// delete it and put another in its place, but must not leave it dangling.
struct Fixture {
    FakePaletteHost host;
    std::unique_ptr<QWidget> window;
    CommandPaletteView* view = nullptr;

    // The host is filled and given its initial text before the view is made. The two recent
    // sessions are a day apart, so their order by last use does not hang on a tie.
    explicit Fixture(const QString& initial = {})
    {
        Session web = savedSession("serveur-web-01", SessionType::ssh, "web1.lan", "root", "Prod");
        web.lastUsed = QDateTime::currentDateTimeUtc();
        Session db = savedSession("base", SessionType::ssh, "db.lan", {}, "Prod");
        db.lastUsed = QDateTime::currentDateTimeUtc().addDays(-1);
        Session desk = savedSession("bureau", SessionType::rdp, "desk.lan");
        host.sessionList = {web, db, desk, savedSession("serveur-web-02"), savedSession("serveur-web-03")};
        host.initialText = initial;
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        window->show();
        view = new CommandPaletteView(&host, window.get());
        view->show();
        QApplication::processEvents();
    }

    // Keys go to the search field even when they are meant to move the selection, since that is
    // where the focus is while the palette is open. Pending events are run afterwards, which may
    // include the deferred action; a test that must see the moment between "hide" and the action
    // calls QTest::keyClick itself.
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(view->searchField(), Qt::Key(k), mods);
        QApplication::processEvents();
    }
    void type(const QString& text)
    {
        QTest::keyClicks(view->searchField(), text);
        QApplication::processEvents();
    }
    // No selection reads as an empty string, so ids can be compared without unwrapping an
    // optional.
    QString selected() const { return view->model().selectedID().value_or(QString()); }
};

} // namespace

TEST(PaletteViewsTest, KeysMoveRunAndDismiss)
{
    Fixture f;
    ASSERT_FALSE(f.view->model().rows().isEmpty());
    const QString first = f.selected();
    // Shift and Alt do not change what the arrows do, and Ctrl+N and Ctrl+P move like Down and Up.
    // Each pair goes to the second row and back, so a key that did nothing would be noticed.
    f.key(Qt::Key_Down, Qt::ShiftModifier);
    const QString second = f.selected();
    EXPECT_NE(second, first);
    f.key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(f.selected(), first);
    f.key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(f.selected(), second);
    f.key(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(f.selected(), first);
    // Up on the first row wraps round to the last.
    f.key(Qt::Key_Up);
    EXPECT_EQ(f.selected(), f.view->model().rows().last().item.id);
    // A plain n is typed into the search field.
    f.type(QStringLiteral("n"));
    EXPECT_EQ(f.view->searchField()->text(), QStringLiteral("n"));
    // Left still belongs to the field: after one typed letter the cursor goes from 1 to 0.
    f.key(Qt::Key_Left);
    EXPECT_EQ(f.view->searchField()->cursorPosition(), 0);

    // Without the clear, the letter typed above would stay in front of the new search.
    f.view->searchField()->clear();
    // Three saved sessions have "web" in their names, so the list should hold at least three rows
    // of 30 pixels, 90 in all.
    f.type(QStringLiteral("web"));
    // Typed results get their full height.
    EXPECT_GE(f.view->findChild<QScrollArea*>()->height(), 3 * 30);
    EXPECT_EQ(f.selected(), f.view->model().rows().first().item.id);
    // The entry runs on a later turn than the one that hid the palette.
    QTest::keyClick(f.view->searchField(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(f.host.calls, QStringList{"hide"});
    QTest::qWait(10);
    EXPECT_EQ(f.host.calls, QStringList({"hide", "open:serveur-web-01"}));
}

// Keys typed as the palette opens, before its search field has taken the focus, are the search:
// none reaches the widget that had the focus (at launch, the terminal).
TEST(PaletteViewsTest, KeysTypedAsItOpensGoToTheSearch)
{
    FakePaletteHost host;
    host.sessionList = {savedSession("serveur-web-01"), savedSession("base")};
    QWidget window;
    window.resize(900, 640);
    // Stands in for the terminal: as an editable field, it would show any key that went astray.
    auto* terminal = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    terminal->setFocus();
    // Focus may arrive late from the window system. The test proves something only if this field
    // really has it before the palette opens.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == terminal; }, 5000));
    auto* view = new CommandPaletteView(&host, &window);
    view->show();
    // No turn of the event loop yet: the keys are already there, each delivered to the widget
    // that has the focus when it is.
    for (const Qt::Key key : {Qt::Key_B, Qt::Key_A, Qt::Key_S, Qt::Key_Backspace, Qt::Key_S})
        QTest::keyClick(QApplication::focusWidget(), key);
    QApplication::processEvents();
    // B, A, S, Backspace, S gives "bas", then "ba", then "bas" again. A lost Backspace would leave
    // "bass", so this checks the order of the keys as well as their arrival.
    EXPECT_EQ(view->searchField()->text(), QStringLiteral("bas"));
    EXPECT_EQ(terminal->text(), QString());
}

TEST(PaletteViewsTest, ReturnOpensOrSelectsAndEscapeGivesTheTerminalBack)
{
    {
        Fixture f(QStringLiteral("base"));
        // The keypad's Enter must act like Return. Without Ctrl the session is opened or its tab
        // selected, hence "openOrSelect" and not "open".
        f.key(Qt::Key_Enter);
        QTest::qWait(10);
        EXPECT_EQ(f.host.calls, QStringList({"hide", "openOrSelect:base"}));
    }
    {
        Fixture f;
        // Sent without running events afterwards, so that "hide" can be seen alone before the
        // focus goes back to the terminal.
        QTest::keyClick(f.view->searchField(), Qt::Key_Escape);
        EXPECT_EQ(f.host.calls, QStringList{"hide"});
        QTest::qWait(10);
        EXPECT_EQ(f.host.calls, QStringList({"hide", "focusTerminal"}));
    }
}

TEST(PaletteViewsTest, ADialogOverThePaletteKeepsItsKeys)
{
    Fixture f;
    // A child of the palette's own window, so its keys could be caught by a palette that listens
    // too widely.
    QDialog dialog(f.window.get());
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    field->setFocus();
    for (int key : {Qt::Key_Down, Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key);
        // Shown again on each round, since Return or Escape closes it.
        dialog.show();
        const QString selected = f.selected();
        QTest::keyClick(field, Qt::Key(key));
        EXPECT_EQ(f.selected(), selected);
    }
    // Leaves time for a deferred action to reach the log; checking at once could miss one.
    QTest::qWait(10);
    EXPECT_TRUE(f.host.calls.isEmpty());
    // Return and Escape reached the dialog, which closed.
    EXPECT_FALSE(dialog.isVisible());
    // With the dialog gone the palette answers again. value(0) yields an empty string if nothing
    // was logged, so the check fails instead of reading past the list.
    f.key(Qt::Key_Escape);
    EXPECT_EQ(f.host.calls.value(0), QStringLiteral("hide"));
}

TEST(PaletteViewsTest, ReturnWithoutResultsKeepsThePaletteOpen)
{
    Fixture f(QStringLiteral("   "));
    f.type(QStringLiteral("zzzqqq"));
    EXPECT_TRUE(f.view->model().rows().isEmpty());
    // With no row to run, Return must not even log "hide", which would close the palette on a
    // mistyped search.
    f.key(Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_TRUE(f.host.calls.isEmpty());
    EXPECT_EQ(f.view->emptyText(), QStringLiteral("Aucun résultat pour « zzzqqq »."));
    // The line keeps its room above and below.
    EXPECT_GE(f.view->panel()->height(), 2 * 28 + 3 * 16);
    saveScreenshot(f.window.get(), QStringLiteral("palette-no-result"));
}

TEST(PaletteViewsTest, EmptyTexts)
{
    Fixture f;
    f.host.sessionList.clear();
    f.view->model().setCatalog({});
    // Spaces alone count as no search, so the general message is used and nothing is quoted.
    f.view->model().setText(QStringLiteral("  "));
    EXPECT_EQ(f.view->emptyText(), QStringLiteral("Aucune session ni action."));
    // The message quotes the search proper: "  > xyz " loses its outer spaces and its leading ">"
    // and is told as "xyz".
    f.view->model().setText(QStringLiteral("  > xyz "));
    EXPECT_EQ(f.view->emptyText(), QStringLiteral("Aucun résultat pour « xyz »."));
}

// A pasted page (lines, megabytes) is told on one line that fits the panel, cut in its middle.
TEST(PaletteViewsTest, APastedPageIsShortenedToThePanel)
{
    Fixture f(QStringLiteral("   "));
    // Set on the model and not typed, because a QLineEdit holds 32767 characters by default, far
    // fewer than the 300,000 used here.
    f.view->model().setText(QStringLiteral("début du collage\n") + QString(300000, u'x') + QStringLiteral("\nfin"));
    const QString text = f.view->emptyText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Aucun résultat pour « début"))) << text.left(80).toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("fin »."))) << text.right(80).toStdString();
    // The ellipsis marks the cut. Both ends must survive it, as must the closing quotation mark,
    // so the shortening applies to the search and not to the finished sentence.
    EXPECT_TRUE(text.contains(QChar(0x2026)));
    EXPECT_FALSE(text.contains(u'\n'));
    EXPECT_LE(QFontMetrics(f.view->panel()->font()).horizontalAdvance(text), f.view->panel()->width());
    saveScreenshot(f.window.get(), QStringLiteral("palette-no-result-long-paste"));
}

TEST(PaletteViewsTest, ClickRunsTheRowAndBackdropDismisses)
{
    Fixture f(QStringLiteral("base"));
    const QList<PaletteRowView*> rows = f.view->rowViews();
    ASSERT_FALSE(rows.isEmpty());
    QTest::mouseClick(rows.first(), Qt::LeftButton, Qt::ControlModifier);
    QTest::qWait(10);
    // first() must not be called on an empty list, so the test stops here if the click did
    // nothing.
    ASSERT_FALSE(f.host.calls.isEmpty());
    EXPECT_EQ(f.host.calls.first(), QStringLiteral("hide"));

    Fixture g;
    // A point by the top left corner, away from the panel, so the click lands on the backdrop.
    QTest::mouseClick(g.view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(g.host.calls.first(), QStringLiteral("hide"));
}

TEST(PaletteViewsTest, RowsShowHighlightsHintsAndShortcuts)
{
    // Positions count whole characters as the reader sees them, not UTF-16 units. The e and its
    // combining accent are position 0 together, which makes position 7 the "x", though it sits at
    // index 8 in the string. The replace turns the literal "<" before the second span into "&lt;",
    // since the title's own angle brackets must be escaped while the span tags stay markup.
    EXPECT_EQ(highlightedTitle(QStringLiteral("e\u0301tape <x>"), {0, 7}, QColor(Qt::red)),
              QStringLiteral("<span style=\"color:#ff0000\">e\u0301</span>tape <<span style=\"color:#ff0000\">x</span>&gt;")
                  .replace(QStringLiteral("<<"), QStringLiteral("&lt;<")));

    Fixture f(QStringLiteral("web"));
    const QList<PaletteRowView*> rows = f.view->rowViews();
    ASSERT_GE(rows.size(), 2);
    EXPECT_TRUE(rows[0]->isSelected());
    // The selected row trades its kind for the key hints; the next row still shows "SSH".
    EXPECT_EQ(rows[0]->trailingText(), QStringLiteral("↩ ouvrir   Ctrl+↩ nouvel onglet"));
    EXPECT_EQ(rows[1]->trailingText(), QStringLiteral("SSH"));
    saveScreenshot(f.window.get(), QStringLiteral("palette-highlight-mosaic"));

    // Text that reads as user, address and port puts the quick connection first, with hints of its
    // own.
    Fixture q(QStringLiteral("root@10.0.0.5:2222"));
    ASSERT_FALSE(q.view->rowViews().isEmpty());
    EXPECT_EQ(q.view->rowViews().first()->row().item.id, QStringLiteral("quick"));
    EXPECT_NE(q.view->rowViews().first()->trailingText(), QStringLiteral("↩ ouvrir   Ctrl+↩ nouvel onglet"));
    saveScreenshot(q.window.get(), QStringLiteral("palette-quick-connect"));

    Fixture idle;
    saveScreenshot(idle.window.get(), QStringLiteral("palette-recents-actions"));
    // The new-session action shows its shortcut; cleared, it shows its trailing label.
    PaletteRowView* action = nullptr;
    for (PaletteRowView* row : idle.view->rowViews())
        if (row->row().item.id == QLatin1String("action:newSession"))
            action = row;
    ASSERT_TRUE(action);
    const auto combo = idle.host.map.combo(ShortcutAction::newSession);
    // The fallback keeps the check valid if the action has no shortcut on this platform.
    EXPECT_EQ(action->trailingText(), combo ? combo->text() : QStringLiteral("Sessions"));
    idle.host.map.cleared.insert(toString(ShortcutAction::newSession));
    Fixture cleared;
    cleared.host.map = idle.host.map;
    // The fixture already built a view with the full shortcut map, so that one is deleted and
    // another made from the changed map. Deleting a child widget also takes it off its parent, so
    // the window will not delete it twice.
    delete cleared.view;
    cleared.view = new CommandPaletteView(&cleared.host, cleared.window.get());
    for (PaletteRowView* row : cleared.view->rowViews())
        if (row->row().item.id == QLatin1String("action:newSession"))
            EXPECT_EQ(row->trailingText(), QStringLiteral("Sessions"));
}

TEST(PaletteViewsTest, LauncherOpensAnEmptyPaletteAndShowsTheCurrentShortcut)
{
    FakePaletteHost host;
    // An old search left in the host. The launcher must empty it before showing the palette, which
    // is why the log below has "initial:" with nothing after the colon, then "show".
    host.initialText = QStringLiteral("ancienne recherche");
    QWidget window;
    window.resize(700, 200);
    auto* ribbon = new PaletteLauncher(PaletteLauncher::Style::ribbon, &host, &window);
    auto* home = new PaletteLauncher(PaletteLauncher::Style::home, &host, &window);
    ribbon->move(10, 10);
    ribbon->resize(ribbon->sizeHint());
    home->move(10, 80);
    home->resize(660, home->sizeHint().height());
    window.show();
    QApplication::processEvents();
    const auto combo = host.map.combo(ShortcutAction::commandPalette);
    ASSERT_TRUE(combo);
    EXPECT_EQ(ribbon->pillText(), combo->text());
    // The ribbon launcher asks for 340 pixels at most and can shrink to 170, while the home one is
    // stretched to the width it is given.
    EXPECT_LE(ribbon->sizeHint().width(), 340);
    EXPECT_EQ(ribbon->minimumSizeHint().width(), 170);
    saveScreenshot(&window, QStringLiteral("palette-launchers"));
    QTest::mouseClick(home, Qt::LeftButton);
    EXPECT_EQ(host.calls, QStringList({"initial:", "show"}));

    host.map.cleared.insert(toString(ShortcutAction::commandPalette));
    // An existing launcher learns of a changed shortcut through this signal. With the shortcut
    // cleared, its pill text becomes empty.
    Q_EMIT host.shortcutsChanged();
    EXPECT_EQ(ribbon->pillText(), QString());
}

TEST(PaletteViewsTest, MovingPastTheVisibleRowsScrollsTheList)
{
    Fixture f(QStringLiteral(">"));
    for (int i = 0; i < 12; ++i)
        f.host.macroList.append({QUuid::createUuid(), QStringLiteral("Macro %1").arg(i)});
    // The macros were added after the fixture built its view, so the view is made again to list
    // them.
    delete f.view;
    f.view = new CommandPaletteView(&f.host, f.window.get());
    f.view->show();
    QApplication::processEvents();
    ASSERT_GT(f.view->model().rows().size(), 12);
    QScrollArea* scroll = f.view->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    // The scrolling is briefly animated: its end is waited for, whatever the machine's pace.
    const auto scrolling = [&] {
        for (const QPropertyAnimation* a : scroll->verticalScrollBar()->findChildren<QPropertyAnimation*>())
            if (a->state() == QAbstractAnimation::Running)
                return true;
        return false;
    };
    // Opened at the top, and not on its way anywhere else.
    EXPECT_FALSE(scrolling());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    f.key(Qt::Key_Up); // to the last row
    ASSERT_TRUE(waitUntil([&] { return !scrolling(); }));
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
    PaletteRowView* last = f.view->rowViews().last();
    ASSERT_TRUE(last->isSelected());
    // The row's y is measured in the scrolled content; taking off the scroll value gives its place
    // in the viewport. A row at 600, 40 high, with the bar at 300, ends at 340 and is fully
    // visible in a viewport at least that high.
    const int bottom = last->y() + last->height() - scroll->verticalScrollBar()->value();
    EXPECT_LE(bottom, scroll->viewport()->height());
    f.key(Qt::Key_Down); // wraps to the first row, scrolled just far enough to show it
    ASSERT_TRUE(waitUntil([&] { return !scrolling(); }));
    // Compared with the row's own y and not with 0, as anything above the first row may stay
    // scrolled out.
    EXPECT_EQ(scroll->verticalScrollBar()->value(), f.view->rowViews().first()->y());
}

TEST(PaletteViewsTest, TheSearchMagnifierStaysVisibleWhenTheAppearanceIsSwitchedLive)
{
    // Made in Sombre, then Clair and Sombre again chosen live: the magnifier is drawn in the
    // secondary text of the moment, which stands out from the background of the moment.
    AppSettings::applyAppearance(InterfaceAppearance::dark);
    Fixture palette;
    FakePaletteHost host;
    QWidget window;
    window.resize(700, 120);
    auto* home = new PaletteLauncher(PaletteLauncher::Style::home, &host, &window);
    home->resize(660, home->sizeHint().height());
    window.show();
    QApplication::processEvents();
    // How far the magnifier's strokes stand out from the background they are drawn on, in
    // lightness, in each search field (the stroke that stands out most).
    auto contrast = [](QWidget* in) {
        QList<int> found;
        for (QWidget* glass : in->findChildren<QWidget*>("searchGlass")) {
            // A fixed pixel format makes the reading independent of what the platform grabs.
            const QImage image = glass->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The corner pixel serves as the background, so the drawing must leave that corner
            // empty.
            const int ground = image.pixelColor(0, 0).lightness();
            int most = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    most = std::max(most, std::abs(image.pixelColor(x, y).lightness() - ground));
            found << most;
        }
        return found;
    };
    // The palette and the launcher were made in the dark appearance, so light comes first as a
    // real change, and dark then checks the way back.
    for (const InterfaceAppearance appearance : {InterfaceAppearance::light, InterfaceAppearance::dark}) {
        const bool dark = appearance == InterfaceAppearance::dark;
        SCOPED_TRACE(dark ? "Sombre" : "Clair");
        AppSettings::applyAppearance(appearance);
        QApplication::processEvents();
        for (QWidget* in : {static_cast<QWidget*>(palette.view), static_cast<QWidget*>(home)}) {
            const QList<int> seen = contrast(in);
            ASSERT_EQ(seen.size(), 1) << "one magnifier in each search field";
            // Lightness runs from 0 to 255. A colour kept from the former appearance, say 200 on a
            // ground of 240, would differ by 40 and fail.
            EXPECT_GT(seen.first(), 60) << "the magnifier fades into its background";
        }
    }
    // The appearance belongs to the whole application, so it is handed back to the system setting
    // for the tests that follow.
    AppSettings::applyAppearance(InterfaceAppearance::system);
}
