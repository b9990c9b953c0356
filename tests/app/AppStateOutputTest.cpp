// What the user keeps of a terminal: its output in a log file of the logs folder, and their own
// typing as a macro. Both over a real bash, with the time moved by hand.
#include "AppStateHelpers.h"

#include "model/QtPrinters.h"
#include "platform/Clock.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/macros/MacroStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

// A state whose every time rule reads a clock the test moves.
struct ClockedState {
    ClockedState()
    {
        // Installed before the fixture is built, so the state sees this clock from its
        // construction on. The fixture's own clock stays null, which means the shared one.
        Clock::setShared(&clock);
        fixture = std::make_unique<StateFixture>();
    }
    ~ClockedState()
    {
        // The state goes first, while the clock it reads is still installed. The shared pointer is
        // then cleared because `clock` dies with this object.
        fixture.reset();
        Clock::setShared(nullptr);
    }
    // The log file names expected below spell out this instant, so the two must change together.
    ManualClock clock{QDateTime(QDate(2026, 12, 15), QTime(20, 15, 30), Qt::UTC)};
    std::unique_ptr<StateFixture> fixture;
    AppState& state() { return *fixture->state; }
};

QString logsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Kolvenmark/Logs");
}

mode_t modeOf(const QString& path)
{
    struct stat st {};
    // The mask drops the file type bits and leaves the permissions, so a private file compares
    // equal to 0600. A path that cannot be read gives 0, which matches none of the expected modes.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

QByteArray contents(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a wait can poll it before it exists.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString screenText(OpenTab* tab)
{
    const TerminalEmulator& e = tab->terminal()->view()->emulator();
    QString text;
    for (int row = 0; row < e.rows(); ++row)
        text += e.lineText(row) + QLatin1Char('\n');
    return text;
}

// A bash without start-up files, its prompt "$ " on screen.
OpenTab* bash(StateFixture& f)
{
    // The outer bash -c is replaced through exec, leaving the interactive shell as the tab's
    // process. Without start-up files nothing overrides PS1, so the first character on screen is
    // the dollar sign waited for below.
    OpenTab* tab = f.scriptTab(QStringLiteral("PS1='$ ' exec bash --norc --noprofile -i"), QStringLiteral("bash"));
    EXPECT_TRUE(waitUntil([&] { return screenText(tab).startsWith(QLatin1Char('$')); })) << screenText(tab).toStdString();
    return tab;
}

// Keys pressed on the terminal, one event each, as the user types them.
void type(OpenTab* tab, const QString& text)
{
    for (QChar c : text) {
        // A carriage return is sent as the Return key; other characters go as ordinary key clicks.
        // The events reach the view directly, so the tab need not be the selected one.
        if (c == QLatin1Char('\r'))
            QTest::keyClick(tab->terminal()->view(), Qt::Key_Return);
        else
            QTest::keyClicks(tab->terminal()->view(), QString(c));
    }
}

} // namespace

TEST(AppStateLogging, LogsTheOutputToAPrivateFileAndNeverReusesOne)
{
    // Logs left by an earlier run would take the first name, and the file would get a numbered
    // suffix instead.
    QDir(logsFolder()).removeRecursively();
    ClockedState s;
    s.state().openLocalTerminal();
    OpenTab* tab = s.state().selectedTab();
    ASSERT_TRUE(tab && tab->terminal());
    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->state().running; }));

    s.state().toggleLogging();
    ASSERT_TRUE(tab->terminal()->isLogging());
    const QString first = logsFolder() + QStringLiteral("/Kolvenmark_Terminal_local_20261215T201530.log");
    EXPECT_EQ(tab->terminal()->logURL(), first);
    EXPECT_EQ(modeOf(first), 0600u);
    EXPECT_EQ(modeOf(logsFolder()), 0700u);
    // The sum makes output differ from input: the echoed command line shows LOG-$((6*7)), and only
    // bash's own answer holds LOG-42. Finding that in the file proves the output was logged.
    tab->terminal()->view()->writeToProcess("echo LOG-$((6*7))\r");
    ASSERT_TRUE(waitUntil([&] { return contents(first).contains("LOG-42"); })) << contents(first).toStdString();

    // Stopped and started again within the same second: a second file, the first one kept whole.
    s.state().toggleLogging();
    EXPECT_FALSE(tab->terminal()->isLogging());
    EXPECT_FALSE(tab->terminal()->logURL().has_value());
    const QByteArray kept = contents(first);
    // The clock has not moved, so the time stamp is the same and the name is already taken; the
    // new file gets the suffix -2.
    s.state().toggleLogging();
    const QString second = logsFolder() + QStringLiteral("/Kolvenmark_Terminal_local_20261215T201530-2.log");
    EXPECT_EQ(tab->terminal()->logURL(), second);
    tab->terminal()->view()->writeToProcess("echo SECOND-$((6*7))\r");
    ASSERT_TRUE(waitUntil([&] { return contents(second).contains("SECOND-42"); }));
    // Compared only after the second file has received its output, when a write to the wrong file
    // would show.
    EXPECT_EQ(contents(first), kept);
    EXPECT_EQ(modeOf(second), 0600u);
    s.state().toggleLogging();

    // Nothing to log on a tab without a terminal.
    OpenTab* external = s.state().addExternalTab(s.fixture->saved(QStringLiteral("vnc"), SessionType::vnc), "vnc");
    s.state().setSelectedTabID(external->id);
    s.state().toggleLogging();
    EXPECT_FALSE(s.state().alert().has_value());
}

TEST(AppStateLogging, AFolderThatCannotBeMadeIsSaid)
{
    // A plain file where the folder should be: refused for root as for anyone.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A folder left here by another test would make opening the blocker fail, as a directory
    // cannot be opened for writing.
    QDir(documents + QStringLiteral("/Kolvenmark")).removeRecursively();
    QDir().mkpath(documents);
    QFile blocker(documents + QStringLiteral("/Kolvenmark"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    StateFixture f;
    f.state->openLocalTerminal();
    OpenTab* tab = f.state->selectedTab();
    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->state().running; }));
    f.state->toggleLogging();
    EXPECT_FALSE(tab->terminal()->isLogging());
    ASSERT_TRUE(f.state->alert().has_value());
    EXPECT_EQ(f.state->alert()->title, QStringLiteral("Impossible d'enregistrer la sortie"));
    EXPECT_TRUE(f.state->alert()->message.contains(QStringLiteral("Kolvenmark"))) << f.state->alert()->message.toStdString();
    // Removed so that tests running afterwards can create the folder again.
    QFile::remove(blocker.fileName());
}

TEST(AppStateMacroRecording, RecordsTypingWithItsPausesButNoSecretAndNoOtherTab)
{
    ClockedState s;
    StateFixture& f = *s.fixture;
    // Four macros are stored first so that the name proposed at the end has a known number, 5.
    for (int i = 1; i <= 4; ++i) {
        Macro stored;
        stored.name = QStringLiteral("Stockée %1").arg(i);
        stored.steps = {MacroStep::makeText(QStringLiteral("true\r"))};
        f.state->macros().upsert(stored);
    }
    OpenTab* other = bash(f);
    OpenTab* recorded = bash(f);
    // Recording follows the tab selected when it starts, so the selection has to come first.
    f.state->setSelectedTabID(recorded->id);
    f.state->startMacroRecording();
    ASSERT_EQ(f.state->recordingTabID(), recorded->id);

    type(recorded, QStringLiteral("ls\r"));
    // The only time that passes between the two commands. The keys of "ls" and Return are typed
    // with the clock still, so they are expected as one text step, followed by a sleep of 2000 ms.
    s.clock.advance(2000);
    type(recorded, QStringLiteral("pwd\r"));
    // Typed in the other tab while recording runs; it must not appear among the steps.
    type(other, QStringLiteral("echo AUTRE\r"));

    // Secrets asked by programs of the recorded tab: a password read without echo, a key's PIN.
    recorded->terminal()->view()->writeToProcess(
        "read -s -p 'Password: ' a; echo; read -p 'Enter PIN for ED25519-SK key /k/id_sk: ' b; echo FIN-$a-$b\r");
    // The wait matters: keys sent before the prompt is recognised would count as ordinary typing
    // and be recorded. The first read hides its input, while the second echoes it, so there only
    // the prompt's wording marks a secret.
    ASSERT_TRUE(waitUntil([&] { return recorded->terminal()->isAtSecretPrompt(); })) << screenText(recorded).toStdString();
    s.clock.advance(1000);
    type(recorded, QStringLiteral("hunter2\r"));
    ASSERT_TRUE(waitUntil([&] { return screenText(recorded).contains(QStringLiteral("Enter PIN")); }));
    ASSERT_TRUE(waitUntil([&] { return recorded->terminal()->isAtSecretPrompt(); }));
    // The pauses before the two secrets must leave no trace either: the macro is expected to end
    // with "pwd" and not with a sleep.
    s.clock.advance(1000);
    type(recorded, QStringLiteral("0451\r"));
    // Both values come back on screen, which proves the keys reached the programs although they
    // were not recorded.
    ASSERT_TRUE(waitUntil([&] { return screenText(recorded).contains(QStringLiteral("FIN-hunter2-0451")); }))
        << screenText(recorded).toStdString();

    // Queued before the stop, which asks for the name right away; with no answer queued the prompt
    // would count as cancelled.
    f.prompts.texts.push_back(QStringLiteral("Inventaire"));
    f.state->stopMacroRecording();
    ASSERT_EQ(f.prompts.textPrompts.size(), 1u);
    EXPECT_EQ(std::get<0>(f.prompts.textPrompts[0]), QStringLiteral("Enregistrer la macro"));
    // The three steps are "ls" with Return, the pause, and "pwd" with Return. The command written
    // straight to the process is not among them, as it was never typed.
    EXPECT_EQ(std::get<1>(f.prompts.textPrompts[0]), QStringLiteral("Nom de la macro (3 étapes) :"));
    EXPECT_EQ(std::get<2>(f.prompts.textPrompts[0]), QStringLiteral("Macro 5"));
    EXPECT_FALSE(f.state->recorder().has_value());
    EXPECT_FALSE(f.state->recordingTabID().has_value());

    const QList<Macro> macros = f.state->macros().macros();
    ASSERT_EQ(macros.size(), 5);
    const auto saved = std::find_if(macros.begin(), macros.end(), [](const Macro& m) { return m.name == "Inventaire"; });
    // Stops the test here if the macro is missing, since the lines below dereference the iterator.
    ASSERT_NE(saved, macros.end());
    ASSERT_EQ(saved->steps.size(), 3);
    EXPECT_EQ(saved->steps[0].text, QStringLiteral("ls\r"));
    EXPECT_EQ(saved->steps[1].kind, MacroStep::Kind::sleep);
    EXPECT_EQ(saved->steps[1].milliseconds, 2000);
    EXPECT_EQ(saved->steps[2].text, QStringLiteral("pwd\r"));

    // Nor did the secrets reach the file.
    QFile file(f.folder + QStringLiteral("/macros.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray json = file.readAll();
    // Shows that the file really holds the new macro; without it, the absence checks below would
    // also pass on an empty or outdated file.
    EXPECT_TRUE(json.contains("Inventaire"));
    EXPECT_FALSE(json.contains("hunter2"));
    EXPECT_FALSE(json.contains("0451"));
    EXPECT_FALSE(json.contains("AUTRE"));
}
