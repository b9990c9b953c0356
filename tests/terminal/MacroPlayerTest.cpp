// Playing macros into a terminal: the order of writes, pauses, stopping, and a run that ends
// because its terminal did.
#include "support/Wait.h"
#include "terminal/macros/MacroPlayer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Stands in for a terminal. The target's callbacks capture this object's address, so it must not
// move and must outlive the run; the tests declare it before the player, which is therefore
// destroyed first.
struct FakeTerminal {
    // The owner is a separate object so that a test can destroy it, as a closing tab would, and
    // still read what was written.
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    bool running = true;
    QList<QByteArray> written;

    MacroTarget target()
    {
        return MacroTarget{owner.get(), [this] { return running; },
                           [this](const QByteArray& bytes) { written.append(bytes); }};
    }
};


// Runs the event loop for the full time, with no early exit. It serves checks that something does
// not happen, where there is no condition to wait for.
void settle(int ms = 50)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

Macro macroOf(std::initializer_list<MacroStep> steps)
{
    Macro m;
    m.name = QStringLiteral("m");
    m.steps = steps;
    return m;
}

} // namespace

TEST(MacroPlayer, WritesTextStepsInOrderAndWaitsOutPauses)
{
    FakeTerminal t;
    MacroPlayer player;
    int changes = 0;
    QObject::connect(&player, &MacroPlayer::playingChanged, [&] { ++changes; });
    // The zero and negative pauses must pass like any other step without holding up the run. The
    // last text step checks the encoding: U+00E9 must reach the terminal as the two UTF-8 bytes C3
    // A9.
    player.play(macroOf({MacroStep::makeText(QStringLiteral("ls")), MacroStep::makeText(QStringLiteral("\r")),
                         MacroStep::makeSleep(0), MacroStep::makeSleep(-5), MacroStep::makeSleep(30),
                         MacroStep::makeText(QStringLiteral("\u00e9\r"))}),
                t.target());
    EXPECT_TRUE(player.playing().has_value());
    // No event has been processed since play(), so anything written here would have come from
    // inside the call.
    EXPECT_TRUE(t.written.isEmpty()) << "the steps start after play() returns";
    ASSERT_TRUE(waitUntil([&] { return !player.playing(); }));
    EXPECT_EQ(t.written, (QList<QByteArray>{"ls", "\r", "\xC3\xA9\r"}));
    // One change for the start and one for the end; the steps and pauses in between signal
    // nothing.
    EXPECT_EQ(changes, 2);
}

TEST(MacroPlayer, AnEmptyMacroPlaysAndEndsAtOnce)
{
    FakeTerminal t;
    MacroPlayer player;
    // Even with no steps the run counts as playing until the event loop turns, so callers see the
    // same start and end as for any other macro.
    player.play(macroOf({}), t.target());
    EXPECT_TRUE(player.playing().has_value());
    ASSERT_TRUE(waitUntil([&] { return !player.playing(); }));
}

TEST(MacroPlayer, NothingPlaysIntoAnEndedTerminal)
{
    FakeTerminal t;
    t.running = false;
    MacroPlayer player;
    player.play(macroOf({MacroStep::makeText(QStringLiteral("x"))}), t.target());
    // The target is asked whether it runs before the run is set up: play() leaves the player idle
    // instead of starting a run that ends later.
    EXPECT_FALSE(player.playing().has_value());
    settle();
    EXPECT_TRUE(t.written.isEmpty());
}

TEST(MacroPlayer, StopDuringAPauseWritesNothingMore)
{
    FakeTerminal t;
    MacroPlayer player;
    player.play(macroOf({MacroStep::makeText(QStringLiteral("a")), MacroStep::makeSleep(5000),
                         MacroStep::makeText(QStringLiteral("b"))}),
                t.target());
    // Waiting for the first write places stop() inside the 5000 ms pause.
    ASSERT_TRUE(waitUntil([&] { return t.written.size() == 1; }));
    player.stop();
    // stop() takes effect within the call; no event loop turn is needed before the player reports
    // that it is idle.
    EXPECT_FALSE(player.playing().has_value());
    settle(100);
    EXPECT_EQ(t.written, QList<QByteArray>{"a"});
}

TEST(MacroPlayer, EndsWhenTheTerminalEndsOrGoesAway)
{
    // Each pass changes one thing only: either the flag turns false while the owner lives, or the
    // owner is destroyed while the flag still says running. Either one alone must end the run.
    for (const bool destroy : {false, true}) {
        FakeTerminal t;
        MacroPlayer player;
        player.play(macroOf({MacroStep::makeText(QStringLiteral("a")), MacroStep::makeSleep(20),
                             MacroStep::makeText(QStringLiteral("b"))}),
                    t.target());
        // Once "a" is out, the terminal ends during the 20 ms pause, so the player has to look at
        // its target again before it writes "b".
        ASSERT_TRUE(waitUntil([&] { return t.written.size() == 1; }));
        if (destroy)
            t.owner.reset(); // the tab closed
        else
            t.running = false;
        ASSERT_TRUE(waitUntil([&] { return !player.playing(); })) << destroy;
        EXPECT_EQ(t.written, QList<QByteArray>{"a"}) << destroy;
    }
}

TEST(MacroPlayer, AReplacedRunNeverClearsTheNewOne)
{
    // Two terminals tell the runs apart: a late step of the replaced run would show up in
    // first.written.
    FakeTerminal first, second;
    MacroPlayer player;
    // The first run is replaced before its pause can end, however slow the machine; the second
    // pauses long enough to still be playing once the first one's pause is long over.
    Macro a = macroOf({MacroStep::makeSleep(100), MacroStep::makeText(QStringLiteral("a"))});
    Macro b = macroOf({MacroStep::makeSleep(3000), MacroStep::makeText(QStringLiteral("b"))});
    player.play(a, first.target());
    player.play(b, second.target());
    settle(300); // past the moment the first run would have ended
    ASSERT_TRUE(player.playing().has_value());
    // The id shows which macro is playing; a bare "something is playing" would not prove that the
    // second run took over.
    EXPECT_EQ(player.playing()->id, b.id);
    EXPECT_TRUE(first.written.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !player.playing(); }));
    EXPECT_EQ(second.written, QList<QByteArray>{"b"});
}

TEST(MacroPlayer, AWriteThatStopsThePlayerEndsTheRun)
{
    FakeTerminal t;
    MacroPlayer player;
    MacroTarget target = t.target();
    // This write calls back into the player from inside its own step. The player must notice the
    // stop when the write returns, or it would go on to "b" in a run that no longer exists.
    target.write = [&](const QByteArray& bytes) {
        t.written.append(bytes);
        player.stop();
    };
    player.play(macroOf({MacroStep::makeText(QStringLiteral("a")), MacroStep::makeText(QStringLiteral("b"))}), target);
    settle();
    EXPECT_EQ(t.written, QList<QByteArray>{"a"});
    EXPECT_FALSE(player.playing().has_value());
}
