// The macros panel and editor, driven as a user would, with a fake host for the selected terminal.
#include "terminal/macros/MacroPlayer.h"
#include "terminal/macros/MacroStore.h"
#include "ui/macros/MacroEditor.h"
#include "ui/macros/MacrosHost.h"
#include "ui/macros/MacrosPanel.h"

#include "support/Screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// Plays the part of the window around the panel. Tests set its flags directly, and it counts the
// recording calls and keeps the bytes sent to the terminal. Assigning a flag by hand emits
// nothing, so a test that does so must emit changed() itself.
class FakeHost : public MacrosHost {
public:
    bool ready = true;
    bool recording = false;
    int starts = 0, stops = 0;
    QObject terminal;
    QList<QByteArray> written;

    bool terminalReady() const override { return ready; }
    std::optional<MacroTarget> selectedTerminal() const override
    {
        // The method is const, but the callbacks it hands out have to append to the written list.
        // The hosts in these tests are not const objects, so removing the qualifier is valid.
        auto* self = const_cast<FakeHost*>(this);
        // The callback looks at the flag when it is called, not when the target is made, so a
        // terminal that stops being ready later is noticed by a target already handed out.
        return MacroTarget{&self->terminal, [self] { return self->ready; },
                           [self](const QByteArray& b) { self->written.append(b); }};
    }
    bool isRecording() const override { return recording; }
    // The flag changes before the signal goes out, so a slot that asks isRecording() sees the new
    // value.
    void startMacroRecording() override { ++starts; recording = true; Q_EMIT changed(); }
    void stopMacroRecording() override { ++stops; recording = false; Q_EMIT changed(); }
};

// Builds a macro of numbered text steps. With textSteps at 2 it holds "echo 0" and "echo 1", each
// ended by a carriage return, so the written bytes show which steps ran and in what order.
Macro macroNamed(const QString& name, int textSteps)
{
    Macro m;
    m.name = name;
    for (int i = 0; i < textSteps; ++i)
        m.steps.append(MacroStep::makeText(QStringLiteral("echo %1\r").arg(i)));
    return m;
}

// Tests ask for the buttons afresh before each use instead of keeping pointers, and rely on index
// 0 being the first macro stored.
QList<QToolButton*> playButtons(MacrosPanel& panel)
{
    return panel.findChildren<QToolButton*>(QStringLiteral("playMacro"));
}

// Runs the event loop for at least the given time, so that timers and deferred work get their
// turn, which a single pass over pending events would not ensure.
void settle(int ms = 30)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

TEST(MacrosPanel, StepCountsAndEmptyState)
{
    // In French zero is singular as well, so the plural form starts at two.
    EXPECT_EQ(MacrosPanel::stepCountText(0), QStringLiteral("0 étape"));
    EXPECT_EQ(MacrosPanel::stepCountText(1), QStringLiteral("1 étape"));
    EXPECT_EQ(MacrosPanel::stepCountText(2), QStringLiteral("2 étapes"));

    QTemporaryDir dir;
    MacroStore store(dir.path());
    MacroPlayer player;
    FakeHost host;
    MacrosPanel panel(host, store, player);
    panel.resize(280, 420);
    panel.show();
    auto* content = panel.findChild<QStackedWidget*>();
    EXPECT_EQ(content->currentWidget()->objectName(), QStringLiteral("macrosEmpty"));
    test::saveScreenshot(&panel, QStringLiteral("macros-panel-empty"));
    // The panel is not told about this change by the test. The page has to switch because the
    // panel follows the store.
    store.upsert(macroNamed(QStringLiteral("Mise à jour"), 3));
    EXPECT_EQ(content->currentWidget()->objectName(), QStringLiteral("macrosList"));
}

TEST(MacrosPanel, ButtonsFollowTheTerminalAndThePlayer)
{
    QTemporaryDir dir;
    MacroStore store(dir.path());
    MacroPlayer player;
    FakeHost host;
    Macro a = macroNamed(QStringLiteral("A"), 1);
    // A leading pause of five seconds keeps A playing while the checks run, and keeps its text
    // from being sent before it is stopped.
    a.steps.prepend(MacroStep::makeSleep(5000));
    Macro b = macroNamed(QStringLiteral("B"), 2);
    store.upsert(a);
    store.upsert(b);
    MacrosPanel panel(host, store, player);
    panel.resize(280, 420);
    panel.show();
    auto* record = panel.findChild<QPushButton*>(QStringLiteral("recordMacro"));

    QTest::mouseClick(playButtons(panel).at(0), Qt::LeftButton);
    ASSERT_TRUE(player.playing().has_value());
    EXPECT_EQ(playButtons(panel).at(0)->property("symbol").toString(), QStringLiteral("stop.circle.fill"));
    test::saveScreenshot(&panel, QStringLiteral("macros-panel-playing"));

    // Another tab, not a running terminal: only the playing macro's button can still be used.
    host.ready = false;
    // The flag was assigned by hand, so the signal that makes the panel look at it again has to be
    // sent here.
    Q_EMIT host.changed();
    EXPECT_FALSE(record->isEnabled());
    // The playing macro's button now stops it, and stopping needs no ready terminal; B's button
    // would start something, so it is disabled.
    EXPECT_TRUE(playButtons(panel).at(0)->isEnabled());
    EXPECT_FALSE(playButtons(panel).at(1)->isEnabled());
    QTest::mouseClick(playButtons(panel).at(0), Qt::LeftButton);
    EXPECT_FALSE(player.playing().has_value());
    EXPECT_EQ(playButtons(panel).at(0)->property("symbol").toString(), QStringLiteral("play.circle.fill"));

    // B while A plays: A stops, B plays.
    host.ready = true;
    Q_EMIT host.changed();
    panel.play(a);
    panel.play(b);
    ASSERT_TRUE(player.playing().has_value());
    EXPECT_EQ(player.playing()->id, b.id);
    EXPECT_EQ(playButtons(panel).at(0)->property("symbol").toString(), QStringLiteral("play.circle.fill"));
    settle(100);
    // Both lines come from B. A was stopped twice during its opening pause, so its own "echo 0"
    // would have appeared as an extra entry had it gone on.
    EXPECT_EQ(host.written, (QList<QByteArray>{"echo 0\r", "echo 1\r"}));
}

TEST(MacrosPanel, RecordBarFollowsTheRecording)
{
    QTemporaryDir dir;
    MacroStore store(dir.path());
    MacroPlayer player;
    FakeHost host;
    MacrosPanel panel(host, store, player);
    panel.resize(280, 200);
    panel.show();
    // The click reaches the host, which flips its flag and emits changed(); the bar appears in
    // answer to that signal.
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("recordMacro")), Qt::LeftButton);
    EXPECT_EQ(host.starts, 1);
    auto* finish = panel.findChild<QPushButton*>(QStringLiteral("finishRecording"));
    EXPECT_TRUE(finish->isVisible());
    EXPECT_TRUE(panel.findChild<QLabel*>(QStringLiteral("recordingText"))->isVisible());
    test::saveScreenshot(&panel, QStringLiteral("macros-panel-recording"));
    QTest::mouseClick(finish, Qt::LeftButton);
    EXPECT_EQ(host.stops, 1);
    EXPECT_FALSE(finish->isVisible());
}

TEST(MacrosPanel, NewDuplicateAndDelete)
{
    QTemporaryDir dir;
    MacroStore store(dir.path());
    MacroPlayer player;
    FakeHost host;
    store.upsert(macroNamed(QStringLiteral("X"), 2));
    MacrosPanel panel(host, store, player);
    panel.show();

    // A new macro is stored only through "OK".
    QTest::mouseClick(panel.findChild<QToolButton*>(QStringLiteral("newMacro")), Qt::LeftButton);
    ASSERT_TRUE(panel.editor());
    QTest::mouseClick(panel.editor()->findChild<QPushButton*>(QStringLiteral("cancelMacro")), Qt::LeftButton);
    // Gives the closing editor time to finish in the event loop before the store is checked and
    // another editor is opened.
    settle();
    EXPECT_EQ(store.macros().size(), 1);
    panel.newMacro();
    ASSERT_TRUE(panel.editor());
    EXPECT_EQ(panel.editor()->findChild<QLineEdit*>(QStringLiteral("macroName"))->text(), QStringLiteral("Nouvelle macro"));
    QTest::mouseClick(panel.editor()->findChild<QPushButton*>(QStringLiteral("saveMacro")), Qt::LeftButton);
    settle();
    ASSERT_EQ(store.macros().size(), 2);
    EXPECT_EQ(store.macros().last().name, QStringLiteral("Nouvelle macro"));
    // Nothing was edited before saving, so the default name and the single step are what a new
    // macro starts with.
    EXPECT_EQ(store.macros().last().steps.size(), 1);

    // A copy, not a reference: duplicating adds to the store's list, and the original is still
    // needed for the comparisons below.
    const Macro original = store.macros().first();
    panel.duplicate(original);
    ASSERT_EQ(store.macros().size(), 3);
    const Macro copy = store.macros().last();
    EXPECT_EQ(copy.name, QStringLiteral("X (copie)"));
    EXPECT_NE(copy.id, original.id);
    ASSERT_EQ(copy.steps.size(), original.steps.size());
    for (qsizetype i = 0; i < copy.steps.size(); ++i) {
        EXPECT_EQ(copy.steps[i].text, original.steps[i].text);
        // Each copied step is compared with every original step, not just the one at its own
        // position, so ids reused in another order would be caught too.
        for (const MacroStep& s : original.steps)
            EXPECT_NE(copy.steps[i].id, s.id);
    }
    // The suffix is added again to a name that already has it, without numbering or merging.
    EXPECT_EQ(MacrosPanel::duplicated(copy).name, QStringLiteral("X (copie) (copie)"));
}

TEST(MacroEditor, EditsAPrivateCopyUntilOK)
{
    QTemporaryDir dir;
    MacroStore store(dir.path());
    Macro m = macroNamed(QStringLiteral("Déploiement"), 1);
    m.steps.append(MacroStep::makeSleep(600000));
    store.upsert(m);

    {
        // The inner block destroys this editor before the second one opens on the same macro.
        MacroEditor editor(m, store);
        editor.show();
        auto* name = editor.findChild<QLineEdit*>(QStringLiteral("macroName"));
        name->clear();
        // Three spaces make a name that is not empty but blank, and a blank name must not be
        // saved.
        QTest::keyClicks(name, QStringLiteral("   "));
        EXPECT_FALSE(editor.findChild<QPushButton*>(QStringLiteral("saveMacro"))->isEnabled());
        auto* field = editor.findChild<QLineEdit*>(QStringLiteral("textStep0"));
        // The carriage return is shown as a backslash followed by the letter r, so a control
        // character can be seen and edited in a one-line field.
        EXPECT_EQ(field->text(), QStringLiteral("echo 0\\r"));
        QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("cancelMacro")), Qt::LeftButton);
    }
    EXPECT_EQ(store.macros().first(), m) << "cancel leaves the stored macro as it was";

    MacroEditor editor(m, store);
    editor.show();
    auto* field = editor.findChild<QLineEdit*>(QStringLiteral("textStep0"));
    field->selectAll();
    // The doubled backslashes mean the escapes are typed character by character, as a user would.
    // On saving they become the real bytes 0x0D and 0x1B, which the check on the first saved step
    // confirms.
    QTest::keyClicks(field, QStringLiteral("uptime\\r\\x1b"));
    // Doubling turns 600000 into 1200000. The spin box has to accept that much, since a lower
    // maximum would clip the value shown.
    editor.findChild<QAction*>(QStringLiteral("doublePauses"))->trigger();
    EXPECT_EQ(editor.findChild<QSpinBox*>(QStringLiteral("pauseStep1"))->text(), QStringLiteral("Pause de 1200000 ms"));
    auto* list = editor.findChild<QListWidget*>(QStringLiteral("macroSteps"));
    // The new pause goes after the selected step. With step 0 selected it lands at index 1 and
    // pushes the doubled pause to index 2.
    list->item(0)->setSelected(true);
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("addPauseStep")), Qt::LeftButton);
    test::saveScreenshot(&editor, QStringLiteral("macro-editor"));
    QTest::mouseClick(editor.findChild<QPushButton*>(QStringLiteral("saveMacro")), Qt::LeftButton);

    const Macro saved = store.macros().first();
    ASSERT_EQ(saved.steps.size(), 3);
    EXPECT_EQ(saved.steps[0].text, QStringLiteral("uptime\r") + QChar(0x1B));
    // A pause added by the button starts at one second.
    EXPECT_EQ(saved.steps[1].milliseconds, 1000);
    EXPECT_EQ(saved.steps[2].milliseconds, 1200000);
}
