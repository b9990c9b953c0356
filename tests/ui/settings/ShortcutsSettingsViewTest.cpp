// The shortcut editor driven with the keyboard and the mouse: what each captured press gives (an
// assignment or its refusal message), Escape, Caps Lock, keys that cannot serve, presses that
// never reach the menus while a capture runs, one capture at a time, the end of a capture when the
// tab changes, and the reset, remove and reset-all buttons.
#include "SettingsFixture.h"

#include "support/Screenshot.h"
#include "ui/settings/SettingsWindow.h"
#include "ui/settings/ShortcutsSettingsView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace kol;
using kol::test::SettingsFixture;
using A = ShortcutAction;

namespace {

// The editor in a window whose menu has Ctrl+W and Ctrl+Q, reachable from anywhere.
struct Editor {
    // Declared before the window so that it is destroyed after it: the view inside the window
    // works on this fixture's settings.
    SettingsFixture f;
    QMainWindow window;
    // Owned by the window once it is the central widget; the two actions below belong to the menu.
    // None of them is deleted here.
    ShortcutsSettingsView* view = nullptr;
    QAction* closeItem = nullptr;
    QAction* quitItem = nullptr;

    Editor()
    {
        view = new ShortcutsSettingsView(f.settings);
        window.setCentralWidget(view);
        QMenu* menu = window.menuBar()->addMenu("Fichier");
        closeItem = menu->addAction("Fermer l'onglet");
        closeItem->setShortcut(QKeySequence("Ctrl+W"));
        // With this context the item answers wherever the focus is in the application, so during a
        // capture only the capture itself can keep Ctrl+W from closing a tab.
        closeItem->setShortcutContext(Qt::ApplicationShortcut);
        quitItem = menu->addAction("Quitter");
        quitItem->setShortcut(QKeySequence("Ctrl+Q"));
        quitItem->setShortcutContext(Qt::ApplicationShortcut);
        window.resize(660, 900);
        window.show();
        window.activateWindow();
        // Lets the show and activation events through before the first press, since press()
        // depends on which widget has the focus.
        QApplication::processEvents();
    }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Goes to the widget that has the focus, as a real press would, and to the view when
        // nothing has it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : view;
        QTest::keyClick(target, Qt::Key(key), mods);
        QApplication::processEvents();
    }
    // No message and an empty one both read as "", so comparing with "" means that nothing is
    // reported.
    QString message() const { return view->capture().message().value_or(QString()); }
    bool customised(A action) const { return f.settings.shortcuts().isCustomized(action); }
    std::optional<KeyCombo> combo(A action) const { return f.settings.shortcuts().combo(action); }
};

const Qt::KeyboardModifiers Ctrl = Qt::ControlModifier, Shift = Qt::ShiftModifier, Alt = Qt::AltModifier,
                            Meta = Qt::MetaModifier;

} // namespace

TEST(ShortcutsSettingsView, EachCapturedPressIsAssignedOrRefusedWithItsMessage)
{
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers mods;
        std::optional<KeyCombo> assigned; // none: refused, the capture goes on
        // Empty when the press is assigned; otherwise the exact refusal text.
        const char* message;
    };
    // The flags of KeyCombo::make run Ctrl, Maj, Alt, Méta, so ("j", false, false, false, true) is
    // Méta+J. The refused rows cover four causes: keys owned by another action, reserved keys, no
    // modifier other than Maj, and keys that cannot name a shortcut even with Ctrl held.
    const QList<Case> cases = {
        {"its own default", Qt::Key_N, Ctrl, KeyCombo::make("n", true), ""},
        {"free combination", Qt::Key_C, Ctrl | Shift, KeyCombo::make("c", true, true), ""},
        {"Méta counts", Qt::Key_J, Meta, KeyCombo::make("j", false, false, false, true), ""},
        {"Alt counts", Qt::Key_J, Alt, KeyCombo::make("j", false, false, true), ""},
        {"taken", Qt::Key_W, Ctrl, std::nullopt, "Ctrl+W est déjà utilisé par « Fermer l'onglet ». Retirez-le d'abord."},
        {"reserved quit", Qt::Key_Q, Ctrl, std::nullopt,
         "Ctrl+Q est réservé par le système ou par le texte (copier, coller, quitter…)."},
        {"reserved settings", Qt::Key_Comma, Ctrl, std::nullopt,
         "Ctrl+, est réservé par le système ou par le texte (copier, coller, quitter…)."},
        {"reserved redo", Qt::Key_Z, Ctrl | Shift, std::nullopt,
         "Ctrl+Maj+Z est réservé par le système ou par le texte (copier, coller, quitter…)."},
        {"letter alone", Qt::Key_A, Qt::NoModifier, std::nullopt,
         "Ajoutez Ctrl, Méta ou Alt : une touche seule gênerait la saisie."},
        {"Maj alone", Qt::Key_A, Shift, std::nullopt, "Ajoutez Ctrl, Méta ou Alt : une touche seule gênerait la saisie."},
        {"Return", Qt::Key_Return, Ctrl, std::nullopt, "Cette touche ne peut pas servir de raccourci."},
        {"Tab", Qt::Key_Tab, Ctrl, std::nullopt, "Cette touche ne peut pas servir de raccourci."},
        {"F5", Qt::Key_F5, Ctrl, std::nullopt, "Cette touche ne peut pas servir de raccourci."},
        {"arrow", Qt::Key_Left, Ctrl, std::nullopt, "Cette touche ne peut pas servir de raccourci."},
        {"Space", Qt::Key_Space, Ctrl, std::nullopt, "Cette touche ne peut pas servir de raccourci."},
        {"Delete", Qt::Key_Delete, Ctrl, std::nullopt, "Cette touche ne peut pas servir de raccourci."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new editor for each case, so every row starts from the default map and no message or
        // assignment carries over.
        Editor e;
        ShortcutField* field = e.view->field(A::newSession);
        QTest::mouseClick(field, Qt::LeftButton);
        ASSERT_TRUE(field->isCapturing());
        EXPECT_EQ(field->shownTexts(), QStringList{"Tapez la combinaison…"});
        // Holding a modifier down names no key yet.
        e.press(Qt::Key_Control, Ctrl);
        EXPECT_EQ(e.message(), "");
        e.press(c.key, c.mods);
        EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        // The capture ends exactly when the press is assigned. After a refusal the field keeps
        // listening, so the user can try another combination without clicking again.
        EXPECT_EQ(field->isCapturing(), !c.assigned);
        if (c.assigned) {
            // For Ctrl+N the assigned keys equal newSession's default, so the action must not
            // count as customised; for Ctrl+Maj+C it must.
            EXPECT_EQ(e.combo(A::newSession), c.assigned);
            // Its own default leaves no override behind.
            EXPECT_EQ(e.customised(A::newSession), *c.assigned != *defaultCombo(A::newSession));
            EXPECT_FALSE(e.view->capture().recording().has_value());
        } else {
            // A refusal must leave no trace: the map still equals one that was never edited.
            EXPECT_EQ(e.f.settings.shortcuts(), ShortcutMap());
            EXPECT_EQ(e.view->capture().recording(), A::newSession);
        }
    }
}

TEST(ShortcutsSettingsView, PressesDuringACaptureNeverReachTheMenus)
{
    Editor e;
    // The spies count how often the menu items really run, whatever the editor's own state says.
    QSignalSpy closed(e.closeItem, &QAction::triggered);
    QSignalSpy quit(e.quitItem, &QAction::triggered);
    QTest::mouseClick(e.view->field(A::home), Qt::LeftButton);
    // Both presses are refused, so the capture is still running when Ctrl+Q arrives. The message
    // expected below is that of the second press, which replaces the first.
    e.press(Qt::Key_W, Ctrl);
    e.press(Qt::Key_Q, Ctrl);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_EQ(quit.count(), 0);
    EXPECT_EQ(e.message(), "Ctrl+Q est réservé par le système ou par le texte (copier, coller, quitter…).");
    test::saveScreenshot(&e.window, "ShortcutsSettingsView-refused");

    // Escape with modifiers ends the capture, map and message as they were; the menu answers again.
    e.press(Qt::Key_Escape, Ctrl | Shift);
    EXPECT_FALSE(e.view->field(A::home)->isCapturing());
    EXPECT_EQ(e.message(), "Ctrl+Q est réservé par le système ou par le texte (copier, coller, quitter…).");
    EXPECT_EQ(e.f.settings.shortcuts(), ShortcutMap());
    e.press(Qt::Key_W, Ctrl);
    // Exactly one run, from the press after Escape. It also shows that the item can be reached
    // from here, without which the zero counts above would prove nothing.
    EXPECT_EQ(closed.count(), 1);
}

TEST(ShortcutsSettingsView, CapsLockStoresTheLetterInLowerCase)
{
    Editor e;
    QTest::mouseClick(e.view->field(A::toggleSplit), Qt::LeftButton);
    // With Caps Lock on the press carries an upper-case text.
    QTest::sendKeyEvent(QTest::Press, e.view, Qt::Key_G, QStringLiteral("G"), Ctrl | Alt);
    // The text "G" is stored as "g", with Ctrl and Alt set and Maj not: Caps Lock must not turn
    // into a Maj that nobody pressed. The field still shows a capital, which is only how a cap is
    // drawn.
    EXPECT_EQ(e.combo(A::toggleSplit), KeyCombo::make("g", true, false, true));
    EXPECT_EQ(e.view->field(A::toggleSplit)->shownTexts(), (QStringList{"Ctrl", "Alt", "G"}));
}

TEST(ShortcutsSettingsView, OneCaptureAtATimeAndClickingAgainCancels)
{
    Editor e;
    ShortcutField* first = e.view->field(A::save);
    ShortcutField* second = e.view->field(A::find);
    QTest::mouseClick(first, Qt::LeftButton);
    // A letter alone is refused, which leaves the first capture running with a message on screen,
    // both of which the next click must end.
    e.press(Qt::Key_A);
    ASSERT_FALSE(e.message().isEmpty());
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(first->isCapturing());
    EXPECT_TRUE(second->isCapturing());
    EXPECT_EQ(e.message(), ""); // a new capture starts clean
    e.press(Qt::Key_A);
    // Clicking the field that is already capturing cancels, while clicking another field moves the
    // capture there.
    QTest::mouseClick(second, Qt::LeftButton);
    EXPECT_FALSE(second->isCapturing());
    EXPECT_FALSE(e.view->capture().recording().has_value());
    EXPECT_FALSE(e.message().isEmpty()); // a cancel leaves the message
    // After the cancel the field shows its shortcut again, here find's default Ctrl+F, in place of
    // the prompt.
    EXPECT_EQ(second->shownTexts(), (QStringList{"Ctrl", "F"}));
}

TEST(ShortcutsSettingsView, ChangingTheSettingsTabEndsTheCapture)
{
    SettingsFixture f;
    // Set before the window is built, so that it opens on the shortcuts tab and the field can be
    // clicked.
    f.router.setTab(SettingsRouter::shortcuts);
    SettingsWindow window(f.settings, f.history, f.router, {}, &f.agent);
    window.show();
    auto* view = qobject_cast<ShortcutsSettingsView*>(window.page(SettingsRouter::shortcuts));
    ASSERT_NE(view, nullptr);
    QTest::mouseClick(view->field(A::home), Qt::LeftButton);
    ASSERT_TRUE(view->field(A::home)->isCapturing());
    test::saveScreenshot(&window, "ShortcutsSettingsView-capturing");
    // The change goes through the router rather than a click on the tab bar. The checks follow at
    // once, without waiting, so the capture must end within this call.
    f.router.setTab(SettingsRouter::general);
    EXPECT_FALSE(view->field(A::home)->isCapturing());
    EXPECT_FALSE(view->capture().recording().has_value());
    // Ctrl+J is free and would have been assigned to home had the capture still been listening.
    QTest::keyClick(&window, Qt::Key_J, Ctrl);
    EXPECT_EQ(f.settings.shortcuts(), ShortcutMap());
}

TEST(ShortcutsSettingsView, ResetRemoveAndResetAll)
{
    Editor e;
    ShortcutsSettingsView& v = *e.view;
    QPushButton* resetAll = v.findChild<QPushButton*>("shortcutsResetAll");
    // On an untouched map no row offers a reset, because the arrow shows only for an action that
    // differs from its default.
    for (A action : allCases<A>())
        EXPECT_FALSE(v.resetButton(action)->isVisible()) << toString(action).toStdString();
    EXPECT_FALSE(resetAll->isEnabled());
    test::saveScreenshot(&e.window, "ShortcutsSettingsView");

    // No default: "Aucun", nothing to remove; once assigned, the cross takes it back to "Aucun".
    EXPECT_EQ(v.field(A::toggleSplit)->shownTexts(), QStringList{"Aucun"});
    // The cross depends on the row having keys, the arrow on the row differing from its default,
    // so the two are checked apart.
    EXPECT_FALSE(v.removeButton(A::toggleSplit)->isEnabled());
    QTest::mouseClick(v.field(A::toggleSplit), Qt::LeftButton);
    e.press(Qt::Key_J, Ctrl);
    EXPECT_TRUE(v.resetButton(A::toggleSplit)->isVisible());
    v.removeButton(A::toggleSplit)->click();
    EXPECT_EQ(v.field(A::toggleSplit)->shownTexts(), QStringList{"Aucun"});
    // With no default to hide, removing the keys leaves nothing recorded, and the row counts as
    // untouched again.
    EXPECT_FALSE(e.customised(A::toggleSplit));

    // With a default: removed, then brought back by the arrow.
    v.removeButton(A::closeTab)->click();
    EXPECT_EQ(v.field(A::closeTab)->shownTexts(), QStringList{"Aucun"});
    EXPECT_TRUE(v.resetButton(A::closeTab)->isVisible());
    // A cleared row is the reverse of an untouched one: there is nothing left to remove, but there
    // is a default to bring back.
    EXPECT_FALSE(v.removeButton(A::closeTab)->isEnabled());
    v.resetButton(A::closeTab)->click();
    EXPECT_EQ(v.field(A::closeTab)->shownTexts(), (QStringList{"Ctrl", "W"}));
    EXPECT_FALSE(v.resetButton(A::closeTab)->isVisible());

    // Its keys taken meanwhile by another action: the arrow is refused and says by whom.
    v.removeButton(A::closeTab)->click();
    QTest::mouseClick(v.field(A::newSession), Qt::LeftButton);
    e.press(Qt::Key_W, Ctrl);
    // Accepted although the test window's menu still has an item on Ctrl+W: conflicts are judged
    // by the shortcut map, where closeTab has just given up those keys. The steps below need this
    // state, hence the assertion.
    ASSERT_EQ(e.combo(A::newSession), KeyCombo::make("w", true));
    v.resetButton(A::closeTab)->click();
    EXPECT_EQ(e.message(), "Ctrl+W est déjà utilisé par « Nouvelle session ». Retirez-le d'abord.");
    // The refused reset leaves closeTab without keys, so no two actions share Ctrl+W.
    EXPECT_EQ(e.combo(A::closeTab), std::nullopt);
    EXPECT_TRUE(v.findChild<QLabel*>("shortcutMessage")->isVisible());
    test::saveScreenshot(&e.window, "ShortcutsSettingsView-refusedReset");

    // Everything back, cleared actions included, and the message gone.
    ASSERT_TRUE(resetAll->isEnabled());
    resetAll->click();
    // Both edits go together: newSession gives up Ctrl+W and closeTab gets it back. Resetting
    // closeTab alone was refused, but resetting the whole map has no such conflict.
    EXPECT_EQ(e.f.settings.shortcuts(), ShortcutMap());
    EXPECT_EQ(e.message(), "");
    EXPECT_FALSE(v.findChild<QLabel*>("shortcutMessage")->isVisible());
    EXPECT_EQ(v.field(A::closeTab)->shownTexts(), (QStringList{"Ctrl", "W"}));
    // With the map back to its defaults there is nothing to reset, so the button turns itself off
    // again.
    EXPECT_FALSE(resetAll->isEnabled());
}

// Draws the two buttons under each appearance and measures the picture, so an icon that keeps the
// colour of the previous appearance is caught. The same editor is used throughout: the buttons
// must follow a change made while they exist.
TEST(ShortcutsSettingsView, TheRowButtonsStandOutInSombreAndClairChosenLive)
{
    Editor e;
    ShortcutsSettingsView& v = *e.view;
    // How far the button's icon stands out from the button's own background, in lightness.
    auto contrast = [](QToolButton* button) {
        // grab() also draws a hidden widget, which matters for the arrow: closeTab is on its
        // default here, so its reset button is not on screen.
        const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // A pixel just inside the corner stands for the background, so the icon must not reach
        // that far.
        const int ground = image.pixelColor(1, 1).lightness();
        int most = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                most = std::max(most, std::abs(image.pixelColor(x, y).lightness() - ground));
        // The largest difference over the whole picture, from 0 to 255. A cross of lightness 200
        // on a ground of 40 gives 160 and passes; on a ground of 240 it gives 40 and fails the
        // limit of 60. The absolute value lets one measure serve light on dark and dark on light.
        return most;
    };
    // Dark comes twice so that the way back from light is tested as well as the way there.
    for (const InterfaceAppearance appearance : {InterfaceAppearance::dark, InterfaceAppearance::light, InterfaceAppearance::dark}) {
        SCOPED_TRACE(appearance == InterfaceAppearance::dark ? "Sombre" : "Clair");
        AppSettings::applyAppearance(appearance);
        // Lets the events raised by the change be handled before the buttons are drawn.
        QApplication::processEvents();
        EXPECT_GT(contrast(v.removeButton(A::closeTab)), 60) << "the cross fades into its row";
        EXPECT_GT(contrast(v.resetButton(A::closeTab)), 60) << "the arrow fades into its row";
    }
    test::saveScreenshot(&e.window, "ShortcutsSettingsView-dark");
    // The appearance applies to the whole application, not to this editor, so it is put back for
    // the tests that follow. The checks above do not stop the test when they fail, so this line is
    // still reached.
    AppSettings::applyAppearance(InterfaceAppearance::system);
}
