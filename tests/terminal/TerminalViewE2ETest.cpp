// The view with real programs in a pseudo-terminal: a local bash, and ssh -tt to the sshd fixture.
#include "support/Wait.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/ProcessExitWatch.h"

#include "peers/SshdFixture.h"
#include "platform/Process.h"
#include "support/Screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {


// Sends one key press per UTF-16 unit with key code 0, so the view has only the event's text to go
// by, then a Return press that submits the line. sendEvent delivers straight to the view, before
// returning, so no keyboard focus is needed and no releases are sent.
void type(KolvenmarkTerminalView& view, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&view, &press);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(&view, &enter);
}

// The screen row whose text is exactly `text`, or -1.
int rowWithText(const TerminalEmulator& t, const QString& text)
{
    // Whole rows are compared, not substrings: a command echoed after its prompt shares words with
    // its output and must not match.
    for (int r = 0; r < t.rows(); ++r)
        if (t.lineText(r) == text)
            return r;
    return -1;
}

// Rows joined top to bottom, for spotting the prompt and for showing the screen when a wait times
// out.
QString screenText(const TerminalEmulator& t)
{
    QStringList lines;
    for (int r = 0; r < t.rows(); ++r)
        lines << t.lineText(r);
    return lines.join(QLatin1Char('\n'));
}

// The child gets the test's own environment minus three variables that would change the prompt or
// the terminal type, followed by the entries the test asks for.
std::vector<std::string> environmentWith(std::initializer_list<std::string> extra)
{
    std::vector<std::string> env;
    // rfind with position 0 is a prefix test. The "=" is part of the prefix, so TERM=xterm is
    // dropped while TERMINFO=/x stays.
    for (const std::string& e : currentEnvironment())
        if (e.rfind("PS1=", 0) != 0 && e.rfind("PROMPT_COMMAND=", 0) != 0 && e.rfind("TERM=", 0) != 0)
            env.push_back(e);
    env.insert(env.end(), extra);
    return env;
}

// Starts the program in the view and records every end the exit watch settles.
bool startWatched(KolvenmarkTerminalView& view, ProcessExitWatch& watch, const TerminalLaunch& launch,
                  std::vector<std::optional<int>>& ends, QString* error)
{
    // Connected before the start so that an early end is recorded too. The lambda keeps a
    // reference to ends, which therefore has to outlive the watch.
    QObject::connect(&watch, &ProcessExitWatch::terminated, [&ends](std::optional<int> c) { ends.push_back(c); });
    // The view's own report goes through the watch rather than into ends, so the test sees one
    // stream of ends: the terminated signal.
    view.onProcessTerminated = [&watch](std::optional<int> status) { watch.viewReportedEnd(status); };
    if (!view.startProcess(launch, error))
        return false;
    // The process id exists only once the start has succeeded, hence after the early return.
    watch.watchProcess(view.processId());
    return true;
}

} // namespace

TEST(TerminalViewE2E, BashPrintsColouredTextOnTheScreen)
{
    KolvenmarkTerminalView view;
    view.resize(900, 420);
    view.show();
    TerminalLaunch launch;
    launch.program = "/bin/bash";
    // No startup file is read, so the user's own settings cannot replace the prompt or print extra
    // text.
    launch.arguments = {"--norc", "--noprofile", "-i"};
    launch.environment = environmentWith({"TERM=xterm-256color", "PS1=$ ", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
    std::vector<std::optional<int>> ends;
    ProcessExitWatch watch;
    QString error;
    ASSERT_TRUE(startWatched(view, watch, launch, ends, &error)) << error.toStdString();
    const TerminalEmulator& screen = view.emulator();
    // The prompt shows that bash is ready to read; typing starts only after it.
    ASSERT_TRUE(waitUntil([&] { return screenText(screen).contains(QStringLiteral("$")); })) << screenText(screen).toStdString();

    // C++ turns the doubled backslashes into single ones, and the shell's single quotes leave \033
    // for printf to interpret. The echoed command thus shows the escapes as text and cannot be
    // taken for the output row.
    type(view, QStringLiteral("printf 'bleu \\033[34m\u00e9t\u00e9\\033[0m\\n'"));
    const QString expected = QStringLiteral("bleu \u00e9t\u00e9");
    ASSERT_TRUE(waitUntil([&] { return rowWithText(screen, expected) >= 0; })) << screenText(screen).toStdString();
    const int row = rowWithText(screen, expected);
    // "bleu " fills columns 0 to 4 in the default colour; the three letters in colour fill 5 to 7.
    for (int c = 0; c < 5; ++c)
        EXPECT_TRUE(screen.cell(row, c).defaultForeground) << c;
    for (int c = 5; c < 8; ++c) {
        TerminalCell cell = screen.cell(row, c);
        EXPECT_FALSE(cell.defaultForeground) << c;
        // SGR 34 selects palette entry 34 - 30 = 4.
        EXPECT_EQ(cell.foreground, view.style().ansi[4]) << c;
    }
    // The two UTF-8 bytes of the accented letter end up in one cell.
    EXPECT_EQ(screen.cell(row, 5).text, QStringLiteral("\u00e9"));
    view.update();
    EXPECT_FALSE(kol::test::saveScreenshot(&view, QStringLiteral("terminal-bash")).isEmpty());

    type(view, QStringLiteral("exit 3"));
    ASSERT_TRUE(waitUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends[0], std::optional<int>(3));
}

TEST(TerminalViewE2E, SshWithATerminalReachesTheRemoteShell)
{
    test::SshdFixture& sshd = test::SshdFixture::shared();
    ASSERT_TRUE(sshd.running()) << sshd.error().toStdString();
    KolvenmarkTerminalView view;
    view.resize(900, 420);
    view.show();
    TerminalLaunch launch;
    launch.program = "/usr/bin/ssh";
    launch.arguments = sshd.sshArguments({QStringLiteral("-tt")});
    launch.environment = environmentWith({"TERM=xterm-256color", "LANG=C.UTF-8"});
    std::vector<std::optional<int>> ends;
    ProcessExitWatch watch;
    QString error;
    ASSERT_TRUE(startWatched(view, watch, launch, ends, &error)) << error.toStdString();
    const TerminalEmulator& screen = view.emulator();

    // The remote shell answers through the pseudo-terminal, with the size the view gave it.
    type(view, QStringLiteral("echo kol$((6*7)) $(stty size)"));
    // stty size prints rows before columns. The typed line holds $((6*7)) and not 42, so this row
    // can only come from a shell that evaluated it.
    const QString expected = QStringLiteral("kol42 %1 %2").arg(screen.rows()).arg(screen.columns());
    ASSERT_TRUE(waitUntil([&] { return rowWithText(screen, expected) >= 0; }))
        << screenText(screen).toStdString() << sshd.log().toStdString();
    EXPECT_FALSE(kol::test::saveScreenshot(&view, QStringLiteral("terminal-ssh")).isEmpty());

    type(view, QStringLiteral("exit"));
    ASSERT_TRUE(waitUntil([&] { return !ends.empty(); }));
    // A plain exit returns the status of the last command, the successful echo, and ssh passes the
    // remote status on as its own.
    EXPECT_EQ(ends[0], std::optional<int>(0));
}
