// A macro played into a real bash in the terminal view: its commands run, and the run stops with
// the process.
#include "support/Wait.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/macros/MacroPlayer.h"

#include "platform/Process.h"

#include <QApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {


// Rows are joined with newlines, so a search for "\n42" matches 42 only at the start of a row
// below the first.
QString screenText(const TerminalEmulator& t)
{
    QStringList lines;
    for (int r = 0; r < t.rows(); ++r)
        lines << t.lineText(r);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

TEST(MacroPlayE2E, AMacroTypesIntoBashAndEndsWithIt)
{
    KolvenmarkTerminalView view;
    view.resize(800, 400);
    view.show();
    bool running = true;
    view.onProcessTerminated = [&](std::optional<int>) { running = false; };
    TerminalLaunch launch;
    launch.program = "/bin/bash";
    launch.arguments = {"--norc", "--noprofile", "-i"};
    std::vector<std::string> environment;
    // rfind(..., 0) tests for a prefix. An inherited PS1 would compete with the one added below,
    // and a PROMPT_COMMAND could change what bash prints around its prompt.
    for (const std::string& e : currentEnvironment())
        if (e.rfind("PS1=", 0) != 0 && e.rfind("PROMPT_COMMAND=", 0) != 0)
            environment.push_back(e);
    environment.push_back("PS1=$ ");
    launch.environment = environment;
    QString error;
    ASSERT_TRUE(view.startProcess(launch, &error)) << error.toStdString();
    // The prompt shows that bash is up; without this wait the macro could type before there is a
    // shell to read it.
    ASSERT_TRUE(waitUntil([&] { return screenText(view.emulator()).contains(QStringLiteral("$")); }));

    MacroTarget target{&view, [&] { return running; },
                       [&](const QByteArray& bytes) { view.send(std::string_view(bytes.constData(), size_t(bytes.size()))); }};
    Macro macro;
    macro.name = QStringLiteral("test");
    // The command and its Return are separate steps. The text after "exit" comes behind a 3000 ms
    // pause, which leaves bash time to end and onProcessTerminated time to clear the flag that the
    // target reports.
    macro.steps = {MacroStep::makeText(QStringLiteral("echo $((6*7))")), MacroStep::makeSleep(200),
                   MacroStep::makeText(QStringLiteral("\r")), MacroStep::makeText(QStringLiteral("exit\r")),
                   MacroStep::makeSleep(3000), MacroStep::makeText(QStringLiteral("echo trop tard\r"))};
    MacroPlayer player;
    player.play(macro, target);
    // The typed line shows $((6*7)), not its value, so 42 at the start of a row can only be bash's
    // answer.
    ASSERT_TRUE(waitUntil([&] { return screenText(view.emulator()).contains(QStringLiteral("\n42")); }))
        << screenText(view.emulator()).toStdString();
    // bash has ended during the long pause: the run ends before its last step.
    ASSERT_TRUE(waitUntil([&] { return !player.playing(); }, 10000));
    EXPECT_FALSE(running);
    EXPECT_FALSE(screenText(view.emulator()).contains(QStringLiteral("trop tard")));
}
