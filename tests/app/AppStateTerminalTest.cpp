// What a terminal tab is wired to: input for macros, the shell follower and multi-execution,
// focus in a mosaic, autocomplete, start-up macro, server monitor, legacy algorithms, host keys.
#include "AppStateHelpers.h"

#include "model/AppSettings.h"
#include "model/QtPrinters.h"
#include "model/SessionStore.h"
#include "platform/Clock.h"
#include "terminal/autocomplete/CommandHistory.h"
#include "terminal/macros/MacroStore.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

// An unreadable or missing file gives the same empty result as an empty one, so a poll that runs
// before the shell has created the file simply sees nothing yet and tries again.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A terminal whose program writes every byte it receives to `file` (no echo, raw), after printing
// `before` (a mode switch, a prompt) and a marker that says it is ready.
OpenTab* sink(StateFixture& f, const QString& file, const QString& before = {})
{
    // Raw mode matters for exact comparisons: otherwise the terminal line would turn a carriage
    // return into a newline and act on control bytes. `before` becomes the format of the first
    // printf, so an octal escape in it, such as \033, comes out as the real byte. The marker is
    // printed after stty, so seeing it proves that raw mode is on.
    const QString script = QStringLiteral("stty raw -echo; printf '%1'; printf 'PRET'; exec cat > '%2'").arg(before, file);
    OpenTab* tab = f.scriptTab(script);
    // The marker has no newline after it, so it stays on the cursor's row. EXPECT is used because
    // an ASSERT, which returns without a value, does not compile in a function that returns a
    // pointer.
    EXPECT_TRUE(waitUntil([&] {
        return tab->terminal()->view()->emulator().lineText(tab->terminal()->view()->emulator().cursorRow()).contains(
            QStringLiteral("PRET"));
    }));
    return tab;
}

} // namespace

// Four tabs take part: the source, two running targets and one whose program has ended. The
// targets must receive the bytes, while the source must not get its own input back.
TEST(AppStateBroadcast, TypedInputReachesTheOtherRunningTerminalsOnly)
{
    StateFixture f;
    const QString a = f.folder + "/a", b = f.folder + "/b", c = f.folder + "/c";
    OpenTab* source = sink(f, a);
    sink(f, b);
    sink(f, c);
    // The ended tab stays open, so the broadcast has to pass over a terminal without a running
    // program and still reach the others.
    OpenTab* ended = f.scriptTab(QStringLiteral("exit 0"));
    ASSERT_TRUE(waitUntil([&] { return !ended->terminal()->state().running; }));

    f.state->broadcast("ls\r", TerminalInputKind::Typed, source->terminal());
    EXPECT_TRUE(contents(b).isEmpty()); // multi-execution is off
    // The same bytes are sent again on purpose. Had the first broadcast only been slow to arrive,
    // the targets would end up with "ls\rls\r" and the exact comparison below would not hold.
    f.state->setMultiExec(true);
    f.state->broadcast("ls\r", TerminalInputKind::Typed, source->terminal());
    ASSERT_TRUE(waitUntil([&] { return contents(b) == "ls\r" && contents(c) == "ls\r"; }))
        << contents(b).toStdString() << "|" << contents(c).toStdString();
    // That nothing arrives cannot be waited for, so the test leaves a short time in which a stray
    // echo to the source would show up.
    spin(100);
    EXPECT_TRUE(contents(a).isEmpty());
}

// The source hands over raw paste text, and each target gets it in the form its own program asked
// for. The two targets differ only in whether they switched bracketed paste on.
TEST(AppStateBroadcast, PasteIsFramedPerTargetAndMarkersAreNotSent)
{
    StateFixture f;
    const QString bracketed = f.folder + "/bracketed", bare = f.folder + "/bare", from = f.folder + "/from";
    OpenTab* source = sink(f, from);
    // The printed sequence is the terminal mode switch for bracketed paste. It goes out before the
    // ready marker, so the emulator has already handled it when sink() returns.
    sink(f, bracketed, QStringLiteral("\\033[?2004h"));
    sink(f, bare);
    f.state->setMultiExec(true);
    // Only the opening marker is broadcast, yet the first target ends up with one opening and one
    // closing marker, and the second with none. The frame therefore comes from the target's own
    // mode and not from the source's marker.
    f.state->broadcast("\x1b[200~", TerminalInputKind::PasteMarker, source->terminal());
    f.state->broadcast("echo x\n", TerminalInputKind::PasteText, source->terminal());
    ASSERT_TRUE(waitUntil([&] { return !contents(bracketed).isEmpty() && !contents(bare).isEmpty(); }));
    // The wait above ends at the first byte in each file. This pause lets the rest of the frame
    // arrive, and also any doubled marker, before the exact comparison.
    spin(100);
    EXPECT_EQ(contents(bracketed), QByteArray("\x1b[200~echo x\n\x1b[201~"));
    EXPECT_EQ(contents(bare), QByteArray("echo x\n"));
}

// Multi-execution is on and the target is ready, so the only thing that can hold the text back is
// the source's password prompt.
TEST(AppStateBroadcast, NothingLeavesATerminalAtAPasswordPrompt)
{
    StateFixture f;
    const QString target = f.folder + "/target";
    OpenTab* source = f.scriptTab(QStringLiteral("printf 'Password: '; exec cat > /dev/null"));
    sink(f, target);
    // The prompt must be recognised before anything is typed, or the input would count as ordinary
    // text and be sent on.
    ASSERT_TRUE(waitUntil([&] { return source->terminal()->isAtSecretPrompt(); }));
    f.state->setMultiExec(true);
    // Through the tab's own input callback, as typing would come.
    source->terminal()->onInput("hunter2\r", TerminalInputKind::Typed, source->terminal());
    // Twice the pause of the broadcast tests: the target file has to stay empty for the whole
    // time, as there is no event to wait for.
    spin(200);
    EXPECT_TRUE(contents(target).isEmpty());
}

// Input is fed through each tab's own callback. The recorder keeps that of the tab it was started
// on, and drops it while that tab asks for a secret.
TEST(AppStateInput, RecordsTheRecordedTabOnlyAndNeverAtASecretPrompt)
{
    StateFixture f;
    OpenTab* recorded = f.scriptTab(QStringLiteral("printf '$ '; exec cat > /dev/null"));
    OpenTab* other = f.scriptTab(QStringLiteral("exec cat > /dev/null"));
    ASSERT_TRUE(waitUntil([&] { return recorded->terminal()->view()->emulator().lineText(0).contains("$"); }));
    // Recording attaches to the tab selected at the moment it starts, so the selection has to come
    // first.
    f.state->setSelectedTabID(recorded->id);
    f.state->startMacroRecording();
    ASSERT_EQ(f.state->recordingTabID(), recorded->id);
    recorded->terminal()->onInput("ls", TerminalInputKind::Typed, recorded->terminal());
    other->terminal()->onInput("pwd", TerminalInputKind::Typed, other->terminal());
    ASSERT_TRUE(f.state->recorder().has_value());
    // Two tabs received input but there is one step, "ls". The "pwd" typed in the other tab left
    // no trace.
    ASSERT_EQ(f.state->recorder()->steps.size(), 1);
    EXPECT_EQ(f.state->recorder()->steps[0].text, "ls");

    // The macro is saved under the name given, proposed after the stored ones.
    f.prompts.texts.push_back(QStringLiteral("Liste"));
    // The answer was queued beforehand because stopping asks for the name before it returns. With
    // one step the question uses the singular, and with no stored macro the proposed name is
    // "Macro 1".
    f.state->stopMacroRecording();
    ASSERT_EQ(f.prompts.textPrompts.size(), 1u);
    EXPECT_EQ(std::get<1>(f.prompts.textPrompts[0]), QString::fromUtf8("Nom de la macro (1 étape) :"));
    EXPECT_EQ(std::get<2>(f.prompts.textPrompts[0]), "Macro 1");
    ASSERT_EQ(f.state->macros().macros().size(), 1);
    EXPECT_EQ(f.state->macros().macros()[0].name, "Liste");
    // Stopping ends the recording altogether, which is what lets the second half of the test start
    // a new one.
    EXPECT_FALSE(f.state->recorder().has_value());

    OpenTab* secret = f.scriptTab(QStringLiteral("printf 'Password: '; exec cat > /dev/null"));
    ASSERT_TRUE(waitUntil([&] { return secret->terminal()->isAtSecretPrompt(); }));
    f.state->setSelectedTabID(secret->id);
    f.state->startMacroRecording();
    // The recorder is running and the tab is the recorded one, so the secret prompt alone accounts
    // for the missing step.
    secret->terminal()->onInput("hunter2", TerminalInputKind::Typed, secret->terminal());
    EXPECT_TRUE(f.state->recorder()->steps.isEmpty());
    // Nothing recorded: nothing asked.
    f.state->stopMacroRecording();
    // Still the single question from the first recording: a recording without steps ends without
    // asking for a name.
    EXPECT_EQ(f.prompts.textPrompts.size(), 1u);
}

// The tab is still open but its program has ended, so the request to record is ignored and no
// recorder is created.
TEST(AppStateInput, RecordingNeedsARunningTerminal)
{
    StateFixture f;
    OpenTab* ended = f.scriptTab(QStringLiteral("exit 0"));
    ASSERT_TRUE(waitUntil([&] { return !ended->terminal()->state().running; }));
    f.state->startMacroRecording();
    EXPECT_FALSE(f.state->recorder().has_value());
}

// A nudge tells the follower that the shell may have changed folder. Plain characters do not cause
// one, and neither does pasted text, even when it holds a line end.
TEST(AppStateInput, OnlyTypedLineEndsWakeTheShellFollower)
{
    struct Case {
        const char* bytes;
        TerminalInputKind kind;
        bool wakes;
    };
    // Besides line ends, the table has the control bytes of Ctrl-C, Ctrl-D and Ctrl-Z, which can
    // also bring the shell back to its prompt. "a\nb\n" holds two line ends in one input and must
    // still give a single nudge.
    const Case cases[] = {
        {"ls", TerminalInputKind::Typed, false},       {"ls\r", TerminalInputKind::Typed, true},
        {"\x03", TerminalInputKind::Typed, true},       {"\x04", TerminalInputKind::Typed, true},
        {"\x1a", TerminalInputKind::Typed, true},       {"a\nb\n", TerminalInputKind::Typed, true},
        {"ls\n", TerminalInputKind::PasteText, false},
    };
    StateFixture f;
    OpenTab* tab = f.scriptTab(QStringLiteral("exec cat > /dev/null"));
    auto* follower = new FakeFollower;
    // The tab takes ownership here. The raw pointer is kept only to read the nudges and is valid
    // as long as the tab holds this follower.
    tab->shellFollower.reset(follower);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        // Cleared for each case, so the expected list of exactly one 0.3 entry speaks of this
        // input and not of the ones before it.
        follower->nudges.clear();
        tab->terminal()->onInput(c.bytes, c.kind, tab->terminal());
        if (c.wakes)
            EXPECT_EQ(follower->nudges, std::vector<double>{0.3});
        else
            EXPECT_TRUE(follower->nudges.empty());
    }
}

// Tabs a and b are shown side by side while c is outside the mosaic. Focus in a visible pane moves
// the selection, but focus reported by c must leave it where it is.
TEST(AppStateFocus, AClickSelectsATabOfTheMosaicOnly)
{
    StateFixture f;
    OpenTab* a = f.scriptTab(QStringLiteral("exec cat > /dev/null"));
    OpenTab* b = f.scriptTab(QStringLiteral("exec cat > /dev/null"));
    OpenTab* c = f.scriptTab(QStringLiteral("exec cat > /dev/null"));
    f.state->setMosaicValue(Mosaic{MosaicLayout::columns, {a->id, b->id}});
    f.state->setSelectedTabID(b->id);
    // A team selection is set as well, so the focus has two effects to show: the tab becomes the
    // selected one and the team selection no longer shows.
    f.state->setTeamSelection(TeamSelection{QUuid::createUuid(), QStringLiteral("f")});
    a->terminal()->view()->onFocus();
    EXPECT_EQ(f.state->selectedTabID(), a->id);
    EXPECT_FALSE(f.state->showsTeamSelection());
    c->terminal()->view()->onFocus();
    EXPECT_EQ(f.state->selectedTabID(), a->id);
}

// Checks what autocomplete is given when a session opens, then that it follows the settings
// afterwards without the tab being opened again.
TEST(AppStateAutocomplete, HostLabelAndSwitchesFollowTheSessionAndSettings)
{
    struct Case {
        const char* user;
        const char* host;
        const char* label;
    };
    // Each case gets its own fixture, so the first tab is the one just opened. With an empty user
    // the label is the bare host, without a leading "@".
    for (const Case c : {Case{"alice", "127.0.0.1", "alice@127.0.0.1"}, Case{"", "127.0.0.1", "127.0.0.1"}}) {
        StateFixture f;
        Session s = f.saved(QStringLiteral("web"));
        s.username = QString::fromUtf8(c.user);
        s.host = QString::fromUtf8(c.host);
        f.state->open(s, false);
        TerminalAutocomplete& ac = f.state->tabs().first()->terminal()->autocomplete();
        EXPECT_EQ(ac.host, QString::fromUtf8(c.label));
        // The addresses are compared, not the contents: the tab must use the state's one history,
        // so that a command remembered in one tab is known in the others.
        EXPECT_EQ(ac.history, &f.state->commandHistory());
        // Both switches are flipped after the tab was opened. The checks that follow hold only if
        // the values are taken from the settings as they are now.
        f.state->settings().setAutocompleteEnabled(false);
        f.state->settings().setRememberCommands(false);
        EXPECT_FALSE(ac.isEnabled());
        EXPECT_FALSE(ac.isRecording());
        f.state->settings().setAutocompleteEnabled(true);
        EXPECT_TRUE(ac.isEnabled());
    }
    // A session without a host leaves the label as it was.
    StateFixture f;
    f.state->openLocalTerminal();
    EXPECT_EQ(f.state->tabs().first()->terminal()->autocomplete().host, "local");
}

// Turns what a shell reports as its folder into an absolute path, or into nothing when no absolute
// path can be had from it.
TEST(AppStatePaths, DirectoryURITable)
{
    struct Case {
        const char* text;
        const char* path; // nullptr: none
    };
    // Percent sequences are decoded when the result is sound, so "%20" becomes a space and
    // "%C3%A9" becomes "é". A broken or cut-off sequence, or bytes that are not UTF-8 such as
    // "%FF", leaves the text as it came. A host without a path, a "~" path and an empty text give
    // no result.
    const Case cases[] = {
        {"file://serveur/home/a%20b", "/home/a b"},
        {"file:///tmp", "/tmp"},
        {"file://serveur", nullptr},
        {"/var/log", "/var/log"},
        {"~/x", nullptr},
        {"", nullptr},
        {"/a%zzb", "/a%zzb"},
        {"/a%2", "/a%2"},
        {"/caf%C3%A9", "/café"},
        {"/bad%FF", "/bad%FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QString> p = AppState::path(QString::fromUtf8(c.text));
        if (!c.path)
            EXPECT_FALSE(p.has_value());
        else
            EXPECT_EQ(p, std::optional<QString>(QString::fromUtf8(c.path)));
    }
}

// Names from the browser's listing may be offered only if the shell is in that same folder.
// Otherwise completion would propose files that the typed command could not find.
TEST(AppStatePaths, CandidatesOnlyWhenBrowserAndShellShowTheSameFolder)
{
    // The modes are octal and carry the file type in their upper bits: 040755 is a directory,
    // 0100644 a regular file and 0120777 a symbolic link. For a link the type says nothing about
    // its target, hence the separate flag.
    auto entry = [](const char* name, std::optional<uint32_t> mode, bool linkToDirectory = false) {
        SFTPEntry e;
        e.name = QString::fromUtf8(name);
        e.attributes.permissions = mode;
        e.linkTargetIsDirectory = linkToDirectory;
        return e;
    };
    const QList<SFTPEntry> entries{entry("etc", 040755), entry("notes", 0100644), entry("lien", 0120777, true),
                                   entry("mort", 0120777, false), entry("inconnu", std::nullopt)};
    // The two paths name the same folder although one has a trailing slash and the /private prefix
    // that macOS puts before /var. Both differences have to be ignored for the comparison to
    // succeed.
    const QList<PathCandidate> all = AppState::pathCandidates("/private/var/log/", "/var/log", entries);
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all[0], (PathCandidate{"etc", true}));
    EXPECT_EQ(all[1], (PathCandidate{"notes", false}));
    // Two links with the same mode: the one to a directory counts as a directory, the dead one
    // does not. An entry without a known mode is still offered, but as a plain file.
    EXPECT_EQ(all[2], (PathCandidate{"lien", true}));
    EXPECT_EQ(all[3], (PathCandidate{"mort", false}));
    EXPECT_EQ(all[4], (PathCandidate{"inconnu", false}));
    // One path being the beginning of the other is not enough; the whole folder name has to match.
    EXPECT_TRUE(AppState::pathCandidates("/var/log", "/var/logs", entries).isEmpty());
    // The root consists of nothing but a slash, so ignoring trailing slashes must not stop it from
    // matching itself.
    EXPECT_EQ(AppState::pathCandidates("/", "/", entries).size(), 5);
}

// Joins the two halves: the shell's folder comes from what the terminal received, the names come
// from the tab's browser, and completion asks for both when it needs them.
TEST(AppStatePaths, TheTabsBrowserFeedsItsTerminalsCompletion)
{
    StateFixture f;
    // The printed sequence is OSC 7, with which a shell announces its folder as a file URI, ended
    // by the bell character. It gives "/srv", the folder the fake browser shows.
    OpenTab* tab = f.scriptTab(QStringLiteral("printf '\\033]7;file://h/srv\\007'; exec cat > /dev/null"));
    auto* browser = new FakeBrowser;
    browser->folder = QStringLiteral("/srv");
    SFTPEntry e;
    e.name = QStringLiteral("data");
    e.attributes.permissions = 040700;
    browser->listing = {e};
    tab->sftp.reset(browser);
    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->currentDirectory().has_value(); }));
    EXPECT_EQ(tab->terminal()->autocomplete().pathCandidates(), (QList<PathCandidate>{{"data", true}}));
    // Nothing is announced to the completion here, yet the next call returns no names. The browser
    // is asked each time, so a listing from before it became unavailable is not offered.
    browser->ready = false;
    EXPECT_TRUE(tab->terminal()->autocomplete().pathCandidates().isEmpty());
}

// The same session is opened twice, first with a delay that runs out at once, then with one long
// enough for the tab to be closed while the macro is still waiting.
TEST(AppStateStartupMacro, PlaysAfterItsDelayAndNotOnceTheTabIsClosed)
{
    StateFixture f;
    Macro macro;
    macro.name = QStringLiteral("démarrage");
    macro.steps = {MacroStep::makeText(QStringLiteral("echo MACRO-OK\r"))};
    // Stored before the session opens, because the session refers to the macro by its id only.
    f.state->macros().upsert(macro);

    Session s;
    s.name = QStringLiteral("local");
    s.type = SessionType::shell;
    s.port = 0;
    s.ssh.remoteCommand = QStringLiteral("cat"); // unlike a shell starting up, cat drops no early input
    s.startupMacroID = macro.id;
    s.startupMacroDelay = -3; // counts as no delay
    f.state->store().add({s});
    f.state->open(s, false);
    OpenTab* tab = f.state->tabs().first();
    ASSERT_TRUE(tab->startupMacroPlayer);
    // Reads the whole screen as separate lines. The search below therefore needs a line that is
    // exactly the macro's text, without a prompt or other output beside it.
    auto screen = [&] {
        const TerminalEmulator& e = tab->terminal()->view()->emulator();
        QStringList lines;
        for (int row = 0; row < e.rows(); ++row)
            lines << e.lineText(row);
        return lines;
    };
    ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("echo MACRO-OK")); }))
        << screen().join('\n').toStdString();

    // Closed during the delay: the player goes with the tab and nothing is played.
    s.startupMacroDelay = 0.3;
    f.state->store().upsert(s);
    f.state->open(s, false);
    OpenTab* second = f.state->tabs().last();
    // A QPointer becomes null when its object is destroyed. It can thus be asked about the player
    // after the close, when the tab pointer may no longer be used.
    QPointer<MacroPlayer> player = second->startupMacroPlayer.get();
    f.state->close(second->id, true);
    ASSERT_TRUE(waitUntil([&] { return player.isNull(); }));
}

// A monitor that was started without being asked for disappears when the server cannot be
// measured. One that the user started stays in the tab.
TEST(AppStateMonitoring, AutomaticMonitorLeavesAnUnsupportedServerAManualOneStays)
{
    for (bool automatically : {true, false}) {
        SCOPED_TRACE(automatically ? "automatic" : "manual");
        StateFixture f;
        // Switched off so that the only monitor is the one the test starts, with the flag of the
        // current case.
        f.state->settings().setMonitoringByDefault(false);
        OpenTab* tab = f.sessionTab(f.saved(QStringLiteral("web")), QStringLiteral("exec cat"), f.folder + "/s");
        f.state->startMonitoring(tab, automatically);
        ASSERT_NE(tab->monitor(), nullptr);
        QPointer<FakeMonitor> monitor = f.monitoring.last;
        // The monitor is given the tab's control socket, so that its measures can travel over the
        // terminal's connection instead of needing a login of their own.
        EXPECT_EQ(monitor->socket, *tab->controlSocket);
        monitor->setUnsupported();
        if (automatically) {
            // The tab lets go of the monitor at once, but the object itself may be destroyed a
            // little later, which is why its end is waited for.
            EXPECT_EQ(tab->monitor(), nullptr);
            EXPECT_TRUE(waitUntil([&] { return monitor.isNull(); }));
        } else {
            EXPECT_EQ(tab->monitor(), monitor.data());
        }
    }
}

TEST(AppStateMonitoring, MonitoringByDefaultStartsOneForSshTabs)
{
    StateFixture f;
    f.state->open(f.saved(QStringLiteral("web")), false);
    // The list holds one flag for each monitor made, and true means it was started automatically.
    // The local terminal then leaves the count at one.
    EXPECT_EQ(f.monitoring.made, std::vector<bool>{true});
    f.state->openLocalTerminal();
    EXPECT_EQ(f.monitoring.made.size(), 1u);
}

// Samples can come much faster than they should be stored. The first is kept at once, later ones
// replace each other until the interval ends, and an ending session or tab does not wait for the
// interval.
TEST(AppStateMonitoring, MeasuresAreKeptAtMostOncePerIntervalAndAtTheEnd)
{
    StateFixture f;
    f.state->settings().setMonitoringByDefault(false);
    // Shortened so that the test can sit through whole intervals. It has to be set before the
    // first sample arrives.
    f.state->lastMeasureIntervalMs = 300;
    const Session s = f.saved(QStringLiteral("web"));
    OpenTab* tab = f.sessionTab(s, QStringLiteral("exec cat"), f.folder + "/s");
    f.state->startMonitoring(tab, false);
    FakeMonitor* monitor = f.monitoring.last;
    for (int i = 0; i < 5; ++i)
        monitor->tick();
    // The first sample at once, the latest of the interval when it ends.
    ASSERT_EQ(f.monitoring.kept.size(), 1u);
    EXPECT_EQ(f.monitoring.kept[0].second, 1);
    ASSERT_TRUE(waitUntil([&] { return f.monitoring.kept.size() == 2; }));
    // Samples 2, 3 and 4 were each replaced by the next within the interval, so the second value
    // kept is 5.
    EXPECT_EQ(f.monitoring.kept[1].second, 5);
    // Longer than one interval with no new sample: the end of an interval alone must not store the
    // same value again.
    spin(400);
    EXPECT_EQ(f.monitoring.kept.size(), 2u);

    // The session ends: the latest sample is kept now and the monitor stops, staying in the tab.
    monitor->tick();
    f.state->pauseMonitoring(tab);
    EXPECT_TRUE(tab->sessionEnded());
    EXPECT_EQ(f.monitoring.kept.back().second, 6);
    EXPECT_EQ(monitor->stops, 1);
    EXPECT_EQ(tab->monitor(), monitor);
    const int starts = monitor->starts;
    // The same monitor object is started again, which works only because pausing left it in the
    // tab.
    f.state->resumeMonitoring(tab);
    EXPECT_EQ(monitor->starts, starts + 1);

    // Closing keeps the last measure once more and stops the monitor.
    const size_t before = f.monitoring.kept.size();
    // No sample has come since 6 was kept, yet closing stores one more entry, filed under the id
    // of the session.
    f.state->close(tab->id, true);
    EXPECT_EQ(f.monitoring.kept.size(), before + 1);
    EXPECT_EQ(f.monitoring.kept.back().first, s.id);
}

namespace {

// The line the terminal's cursor is on.
QString cursorLine(OpenTab* tab)
{
    const TerminalEmulator& screen = tab->terminal()->view()->emulator();
    return screen.lineText(screen.cursorRow());
}

} // namespace

// Follows a dropped connection through three stages: the program ends, the reconnect waits for its
// delay, and the program runs again. The monitor object stays the same throughout.
TEST(AppStateMonitoring, ALostConnectionKeepsTheLastMeasureAndPausesUntilTheReconnect)
{
    ManualClock clock;
    StateFixture f(clock);
    f.state->settings().setMonitoringByDefault(false);
    f.state->settings().setAutoReconnect(true);
    const Session s = f.saved(QStringLiteral("web"));
    // Ends as ssh does when the connection drops.
    OpenTab* tab = f.sessionTab(s, QStringLiteral("echo up; read x; exit 255"), f.folder + "/s");
    // Short enough for a test, yet long enough for the checks below to run while the reconnect is
    // still pending.
    tab->terminal()->reconnectDelay = [](int) { return 0.3; };
    f.state->startMonitoring(tab, false);
    FakeMonitor* monitor = f.monitoring.last;
    monitor->tick();
    monitor->tick();
    ASSERT_EQ(f.monitoring.kept.size(), 1u); // the first sample, at once

    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->view()->emulator().lineText(0).contains(QStringLiteral("up")); }));
    // The clock is moved by hand, so eleven seconds pass without waiting. This must come before
    // the program is told to end, as the connection's age is judged at that moment.
    clock.advance(11000); // long enough to count as established
    tab->terminal()->view()->writeToProcess("\r");
    ASSERT_TRUE(waitUntil([&] { return !tab->terminal()->state().running; }));
    ASSERT_TRUE(tab->terminal()->reconnectPending());
    EXPECT_TRUE(tab->sessionEnded());
    EXPECT_EQ(monitor->stops, 1);
    ASSERT_EQ(f.monitoring.kept.size(), 2u);
    // The second sample was still waiting for its interval. The loss of the connection stores it
    // at once, as value 2 under the session's id.
    EXPECT_EQ(f.monitoring.kept.back(), std::make_pair(s.id, 2));

    // The connection is back: the monitor runs again.
    const int starts = monitor->starts;
    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->state().running; }));
    EXPECT_FALSE(tab->sessionEnded());
    EXPECT_EQ(monitor->starts, starts + 1);
    // Coming back starts the monitor but stores nothing, since no new sample has arrived yet.
    EXPECT_EQ(f.monitoring.kept.size(), 2u);
}

// The script imitates what ssh does to its terminal: line mode and echo are off while the remote
// shell lives and come back when it ends. The sleep keeps the process running afterwards, so the
// end of the shell has to be noticed from the terminal modes and not from the process.
TEST(AppStateMonitoring, AnSshShellThatEndsLetsWhatRidesItsConnectionGo)
{
    StateFixture f;
    f.state->settings().setMonitoringByDefault(false);
    const Session s = f.saved(QStringLiteral("web"));
    // Stands for ssh whose shell session closed while other channels keep it running.
    OpenTab* tab = f.sessionTab(s, QStringLiteral("stty -icanon -echo; printf PRET; read x; stty icanon echo; sleep 60"),
                                f.folder + "/s");
    auto browser = std::make_unique<FakeBrowser>();
    // Taken before the move, because afterwards the unique pointer is empty and the tab owns the
    // browser.
    FakeBrowser* side = browser.get();
    tab->sftp = std::move(browser);
    f.state->startMonitoring(tab, false);
    FakeMonitor* monitor = f.monitoring.last;
    monitor->tick();
    ASSERT_TRUE(waitUntil([&] { return cursorLine(tab).contains(QStringLiteral("PRET")); }));
    // Several rounds of the watch pass while the shell is alive, to show that it does not report
    // an end too early.
    spin(3 * TerminalController::shellWatchMs);
    EXPECT_EQ(side->sessionEnds, 0);

    tab->terminal()->view()->writeToProcess("\r");
    ASSERT_TRUE(waitUntil([&] { return side->sessionEnds == 1; }));
    EXPECT_EQ(side->closes, 0) << "the browser stays with its tab";
    EXPECT_TRUE(tab->sessionEnded());
    EXPECT_EQ(monitor->stops, 1);
    ASSERT_EQ(f.monitoring.kept.size(), 2u); // at the first sample, then at the end
    EXPECT_EQ(tab->monitor(), monitor);
    EXPECT_TRUE(tab->terminal()->state().running) << "ssh ends by itself once they are gone";
    // The modes stay as they are, so further rounds see the same picture. The end must have been
    // reported once and not again in each round.
    spin(3 * TerminalController::shellWatchMs);
    EXPECT_EQ(side->sessionEnds, 1);
    EXPECT_EQ(monitor->stops, 1);
}

// A local terminal has no server to measure and no shared connection to use, so the request is
// ignored and no monitor is made.
TEST(AppStateMonitoring, NoMonitorWithoutSessionOrSocket)
{
    StateFixture f;
    f.state->openLocalTerminal();
    f.state->startMonitoring(f.state->tabs().first(), false);
    EXPECT_TRUE(f.monitoring.made.empty());
}

// One tab meets three refusals in a row: one that cannot be helped, one that can, and the same one
// again. Each answer depends on what was learnt from those before it.
TEST(AppStateLegacy, RefusalsAreLearntThenRelaunchedOrExplained)
{
    StateFixture f;
    // A random part in the host name gives each run a server nothing has been learnt about, since
    // what is learnt is filed by server.
    Session s = f.saved(QStringLiteral("vieux"), SessionType::ssh, QStringLiteral("legacy-%1.test").arg(QUuid::createUuid().toString(QUuid::Id128).left(8)));
    f.state->open(s, false);
    TerminalController* controller = f.state->tabs().first()->terminal();
    ASSERT_TRUE(controller->onLegacyRefusal);

    // The server offers only a cipher that nobody knows, so there is nothing to re-enable and the
    // answer is an explanation.
    SSHLegacyRefusal unknown;
    unknown.kind = SSHLegacyKind::ciphers;
    unknown.offered = QStringList{QStringLiteral("no-such-cipher@nowhere")};
    const auto unsupported = controller->onLegacyRefusal(unknown);
    EXPECT_EQ(unsupported.kind, TerminalController::LegacyResponse::Kind::message);
    EXPECT_EQ(unsupported.text, SSHLegacyAlgorithms::unsupportedMessage(SSHLegacyKind::ciphers, *unknown.offered));

    SSHLegacyRefusal cbc = unknown;
    cbc.offered = QStringList{QStringLiteral("aes128-cbc")};
    const auto relaunch = controller->onLegacyRefusal(cbc);
    ASSERT_EQ(relaunch.kind, TerminalController::LegacyResponse::Kind::relaunch) << relaunch.text.toStdString();
    // The new command line names the re-enabled cipher and keeps the tab's control path, so
    // whatever shares the connection still finds it at the same place.
    EXPECT_TRUE(relaunch.spec.arguments.join(' ').contains(QStringLiteral("aes128-cbc")));
    EXPECT_TRUE(relaunch.spec.arguments.contains(QStringLiteral("ControlPath=") + *f.state->tabs().first()->controlSocket));

    // The same refusal after the relaunch shows that re-enabling did not help. A message ends it
    // here, where another relaunch could go on without end.
    const auto again = controller->onLegacyRefusal(cbc);
    EXPECT_EQ(again.kind, TerminalController::LegacyResponse::Kind::message);
    EXPECT_EQ(again.text, QString::fromUtf8("Ce serveur refuse encore les algorithmes essayés : Kolvenmark n'insiste pas."));

    // A new tab of that server tells at once what it re-enables.
    f.state->open(s, false);
    EXPECT_TRUE(f.state->tabs().last()->terminal()->legacyNotice().has_value());
}

// A warning first leads to an inspection, whose answer comes later through a callback. The fake
// keeps these callbacks in `pending`, so the test decides when each answer arrives and what it
// says.
TEST(AppStateHostKey, OneSheetAtATimeWithTheRemoverAndReconnector)
{
    StateFixture f;
    const Session s = f.saved(QStringLiteral("web"));
    f.state->open(s, false);
    TerminalController* controller = f.state->tabs().first()->terminal();
    ASSERT_TRUE(controller->onHostKeyChange);
    controller->onHostKeyChange(HostKeyWarning{});
    ASSERT_EQ(f.hostKeys.inspected.size(), 1u);
    EXPECT_EQ(f.hostKeys.inspected[0].id, s.id);

    // Unchanged or inconclusive: nothing shown.
    f.hostKeys.pending[0](std::nullopt);
    EXPECT_FALSE(f.state->hostKeyChange().has_value());

    controller->onHostKeyChange(HostKeyWarning{});
    HostKeyChange change;
    change.entryName = QStringLiteral("[127.0.0.1]:1");
    change.files = {QStringLiteral("/home/x/.ssh/known_hosts")};
    f.hostKeys.pending[1](change);
    ASSERT_TRUE(f.state->hostKeyChange().has_value());
    EXPECT_TRUE(f.state->isAnySheetOpen());
    // The id tells one sheet from another. It is compared again after the removals, to show that
    // they neither closed nor replaced the sheet.
    const QUuid shown = f.state->hostKeyChange()->id;

    // A second warning while the sheet is up is dropped, and so is a late answer.
    controller->onHostKeyChange(HostKeyWarning{});
    // The count stays at two: with a sheet open, the warning does not even start an inspection.
    EXPECT_EQ(f.hostKeys.inspected.size(), 2u);

    struct Case {
        int removed;
        std::optional<QString> error;
        std::optional<QString> shown;
    };
    // The result is the text to show, or nothing after a success. Two keys removed needs no
    // message, none removed without an error gets the fixed sentence, and an error from the
    // remover is passed on word for word.
    const Case cases[] = {
        {2, std::nullopt, std::nullopt},
        {0, std::nullopt, QString::fromUtf8("Aucune ancienne clé de ce serveur n'a été trouvée dans vos fichiers known_hosts.")},
        {0, QStringLiteral("Fichier en lecture seule"), QStringLiteral("Fichier en lecture seule")},
    };
    for (const Case& c : cases) {
        f.hostKeys.removed = c.removed;
        f.hostKeys.removeError = c.error;
        EXPECT_EQ(f.state->hostKeyChange()->removeOldKey(), c.shown);
    }
    EXPECT_EQ(f.hostKeys.removals.back(), (std::pair<QString, QStringList>{*change.entryName, change.files}));
    EXPECT_EQ(f.state->hostKeyChange()->id, shown);

    // The sheet has to be cleared first, or the next warning would be dropped like the one above.
    f.state->clearHostKeyChange();
    controller->onHostKeyChange(HostKeyWarning{});
    // This change carries no entry name, so the removal has nothing to look for and answers with a
    // message.
    HostKeyChange unnamed;
    f.hostKeys.pending.back()(unnamed);
    EXPECT_EQ(f.state->hostKeyChange()->removeOldKey(),
              std::optional<QString>(QStringLiteral("Kolvenmark ne sait pas quel serveur retirer.")));

    // Reconnecting restarts the tab's ssh once it has ended.
    ASSERT_TRUE(waitUntil([&] { return !controller->state().running; }));
    // Counted only after the program has ended, so that the one extra start can come from nothing
    // but the reconnect.
    const int starts = controller->startCount();
    f.state->hostKeyChange()->reconnect();
    EXPECT_EQ(controller->startCount(), starts + 1);
}
