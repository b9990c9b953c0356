// The controller with real programs in its pseudo-terminal (bash scripts that print what ssh,
// telnet or a server would print) and a hand-moved clock for the time rules.
#include "ControllerHelpers.h"

#include "model/Session.h"
#include "platform/Clock.h"
#include "terminal/TerminalController.h"

#include <gtest/gtest.h>
#include <memory>
#include <signal.h>

using namespace kol;
using namespace kol::test;

namespace {

const QString legacyRefusal = QStringLiteral(
    "Unable to negotiate with 127.0.0.1 port 2222: no matching host key type found. Their offer: ssh-rsa");

const QString hostKeyBanner = QStringLiteral(
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\\n"
    "The fingerprint for the ED25519 key sent by the remote host is\\n"
    "SHA256:Fw1Lz0Q0y7x1m2n3b4v5c6x7z8a9s0d1f2g3h4j5k6l.\\n"
    "Offending ED25519 key in /home/u/.ssh/known_hosts:3\\n"
    "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\\n"
    "Host key verification failed.\\n");

struct Fixture : ::testing::Test {
    ManualClock clock;
    std::unique_ptr<TerminalController> controller;
    std::unique_ptr<ControllerLog> log;

    void make(const QString& script, std::optional<SessionType> type = std::nullopt)
    {
        controller = std::make_unique<TerminalController>(bashSpec(script), TerminalAppearance{}, nullptr, &clock);
        controller->reconnectType = type;
        log = std::make_unique<ControllerLog>(*controller);
    }
    KolvenmarkTerminalView& view() { return *controller->view(); }
    QString screen() { return screenText(view().emulator()); }
    bool waitScreen(const QString& text) { return waitUntil([&] { return screen().contains(text); }); }
    bool waitExited() { return waitUntil([&] { return !controller->state().running; }); }
    bool waitEnded() { return waitUntil([&] { return log->ended > 0; }); }
    // Lets a run of endingScript() end after it has lasted the given time.
    bool endRunAfter(int64_t ms)
    {
        if (!waitScreen(QStringLiteral("up")))
            return false;
        clock.advance(ms);
        typeText(view(), QStringLiteral("\r"));
        return true;
    }
};

} // namespace

// --- Start, end and the keys after the end --------------------------------------------------------

TEST_F(Fixture, EndShowsCodeAndKeysAfterTheEndActOnlyAsSingleTypedKeys)
{
    make(QStringLiteral("echo run; exit 3"));
    controller->start();
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(controller->state(), TerminalController::State::exited(3));
    ASSERT_TRUE(controller->banner().state());
    EXPECT_EQ(controller->banner().state()->text, QStringLiteral("Session terminée (code 3)"));
    EXPECT_EQ(controller->banner().state()->tone, BannerTone::warning);
    EXPECT_EQ(log->restarted, 0); // the first start is not a restart

    // Two characters in one chunk, and pasted text, do nothing and reach nobody.
    view().pasteText(QStringLiteral("r"));
    view().send("rr");
    spin(100);
    EXPECT_EQ(controller->startCount(), 1);
    EXPECT_TRUE(log->input.empty());

    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return log->closeRequests == 1; }));
    EXPECT_EQ(controller->startCount(), 1);

    typeText(view(), QStringLiteral("R"));
    ASSERT_TRUE(waitUntil([&] { return controller->startCount() == 2; }));
    EXPECT_EQ(log->restarted, 1);
    ASSERT_TRUE(waitUntil([&] { return log->ended == 2; }));
}

TEST_F(Fixture, RestartByHandClearsTheScreenAndDoesNothingWhileRunning)
{
    make(QStringLiteral("echo run-$RANDOM; read x; exit 1"));
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("run-")));
    controller->restart();
    spin(100);
    EXPECT_EQ(controller->startCount(), 1);

    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitEnded());
    const QString before = screen();
    controller->restart();
    EXPECT_TRUE(controller->state().running);
    // The reset screen no longer holds the first run's line.
    EXPECT_FALSE(screen().contains(before.section(QLatin1Char('\n'), 0, 0)));
    ASSERT_TRUE(waitScreen(QStringLiteral("run-")));
    EXPECT_EQ(screen().count(QStringLiteral("run-")), 1);
}

TEST_F(Fixture, TerminateLeavesTheRunningStateWithoutEndHandling)
{
    make(QStringLiteral("echo up; read x"), SessionType::ssh);
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("up")));
    const int pid = view().processId();
    controller->terminate();
    EXPECT_FALSE(controller->state().running);
    EXPECT_TRUE(controller->closedByUser());
    spin(600);
    EXPECT_EQ(log->ended, 0);
    EXPECT_FALSE(controller->banner().state());
    EXPECT_FALSE(controller->reconnectPending());
    // Nothing typed afterwards reaches the owner (macros, multi-execution) or the dead child.
    typeText(view(), QStringLiteral("ls\r"));
    EXPECT_TRUE(log->input.empty());
    controller->restart();
    EXPECT_EQ(controller->startCount(), 1);
    EXPECT_TRUE(waitUntil([pid] { return ::kill(pid, 0) != 0; }));
}

TEST_F(Fixture, TypedInputReachesTheOwnerWhileRunning)
{
    make(QStringLiteral("read x; echo got-$x; read y"));
    controller->start();
    typeText(view(), QStringLiteral("ab\r"));
    ASSERT_TRUE(waitScreen(QStringLiteral("got-ab")));
    EXPECT_EQ(log->input, (std::vector<std::string>{"a", "b", "\r"}));
    controller->terminate();
}

TEST_F(Fixture, ProgressBannerOnlyAfterTwoSilentSeconds)
{
    // Silent until the test types a line.
    make(QStringLiteral("stty -echo; read x; echo hello; read y"));
    controller->connectingTarget = QStringLiteral("admin@srv1");
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->banner().state().has_value(); }));
    EXPECT_EQ(controller->banner().state()->kind, BannerKind::progress);
    EXPECT_EQ(controller->banner().state()->text, QStringLiteral("Connexion à admin@srv1…"));
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitScreen(QStringLiteral("hello")));
    EXPECT_FALSE(controller->banner().state());
    controller->terminate();

    // Output before the two seconds: no progress banner at all.
    make(QStringLiteral("echo hello; read x"));
    controller->connectingTarget = QStringLiteral("admin@srv1");
    controller->start();
    spin(2400);
    EXPECT_FALSE(log->lastOf(BannerKind::progress));
    controller->terminate();
}

TEST_F(Fixture, RemoteTitleAndEmptyTitle)
{
    make(QStringLiteral("printf '\\033]0;serveur\\007'; read x; printf '\\033]0;\\007'; read y"));
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->remoteTitle() == QStringLiteral("serveur"); }));
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return !controller->remoteTitle().has_value(); }));
    controller->terminate();
}

TEST_F(Fixture, AStartThatFailsEndsTheRunWithTheReason)
{
    LaunchSpec spec;
    spec.executable = QStringLiteral("/nonexistent/program");
    controller = std::make_unique<TerminalController>(spec, TerminalAppearance{}, nullptr, &clock);
    log = std::make_unique<ControllerLog>(*controller);
    controller->start();
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(controller->state().running);
    ASSERT_TRUE(controller->banner().state());
    EXPECT_EQ(controller->banner().state()->kind, BannerKind::ended);
    EXPECT_EQ(controller->banner().state()->tone, BannerTone::error);
    EXPECT_FALSE(controller->banner().state()->detail.isEmpty());
}

// --- Password fill ---------------------------------------------------------------------------------

namespace {

// Prints a prompt, reads one line for at most three seconds and reports what came, then whether
// anything else came within a second.
QString promptScript(const QString& prompt, const QString& before = {})
{
    return before + QStringLiteral("printf '%1'; if read -s -t 3 pw; then echo; echo \"got:$pw\"; else echo; "
                                   "echo none; fi; read -s -t 1 again && echo \"again:$again\"; echo done; read x")
                        .arg(prompt);
}

} // namespace

TEST_F(Fixture, PasswordIsTypedOnceAtTheAcceptedPromptOnly)
{
    struct Case {
        const char* prompt;
        bool filled;
    };
    PasswordPrompt expecting;
    expecting.user = QStringLiteral("Admin");
    expecting.excludedHosts = {QStringLiteral("jump1")};
    const Case cases[] = {
        {"admin@srv1'\\''s password: ", true},
        {"(admin@SRV1) Password: ", true},
        {"root@srv1'\\''s password: ", false},
        {"admin@jump1'\\''s password: ", false},
        {"Password: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        make(promptScript(QString::fromUtf8(c.prompt)));
        controller->autofillPrompt = expecting;
        controller->setAutofillPassword(QStringLiteral("s3cr et"));
        controller->start();
        ASSERT_TRUE(waitScreen(QStringLiteral("done")));
        EXPECT_EQ(screen().contains(QStringLiteral("got:s3cr et")), c.filled) << screen().toStdString();
        EXPECT_FALSE(screen().contains(QStringLiteral("again:"))); // never twice
        EXPECT_EQ(controller->autofillSent(), c.filled);
        // The password never passes through the input path.
        EXPECT_TRUE(log->input.empty());
        controller->terminate();
    }
}

// The host name ssh really contacts is learnt from its configuration in the background; a prompt
// that comes before the answer is filled only for a host already listed, and a third host never.
TEST_F(Fixture, OnlyTheSessionsHostOnceItsRealNameIsKnown)
{
    Session session;
    session.type = SessionType::ssh;
    session.username = QStringLiteral("admin");
    session.host = QStringLiteral("127.0.0.1");
    session.port = 22;
    struct Case {
        const char* prompt;
        bool filled;
    };
    const Case cases[] = {{"admin@127.0.0.1'\\''s password: ", true}, {"admin@elsewhere'\\''s password: ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        make(promptScript(QString::fromUtf8(c.prompt)));
        controller->autofillPrompt = PasswordPrompt::forSession(session);
        controller->setAutofillPassword(QStringLiteral("pw"));
        controller->start();
        ASSERT_TRUE(waitScreen(QStringLiteral("done")));
        EXPECT_EQ(screen().contains(QStringLiteral("got:pw")), c.filled) << screen().toStdString();
        EXPECT_TRUE(waitUntil([&] { return controller->autofillPrompt.restrictsHost; }));
        controller->terminate();
    }
}

TEST_F(Fixture, TypedEnterDisarmsExceptAtTheHostKeyQuestion)
{
    const QString question = QStringLiteral(
        "printf 'Are you sure you want to continue connecting (yes/no/[fingerprint])? '; read answer; ");
    struct Case {
        QString before;
        QString typed;
        int64_t clockAdvanceMs;
        bool filled;
    };
    const Case cases[] = {
        {question, QStringLiteral("yes\r"), 0, true},
        {QStringLiteral("printf '$ '; read cmd; "), QStringLiteral("ls\r"), 0, false},
        // The prompt comes after the 120-second window.
        {question, QStringLiteral("yes\r"), 121000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString() + std::to_string(c.clockAdvanceMs));
        make(promptScript(QStringLiteral("u@h'\\''s password: "), c.before));
        controller->setAutofillPassword(QStringLiteral("pw"));
        controller->start();
        ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("?")) || screen().contains("$"); }));
        clock.advance(c.clockAdvanceMs);
        typeText(view(), c.typed);
        ASSERT_TRUE(waitScreen(QStringLiteral("done")));
        EXPECT_EQ(screen().contains(QStringLiteral("got:pw")), c.filled) << screen().toStdString();
        controller->terminate();
    }
}

TEST_F(Fixture, NoFillInsideAFullScreenProgram)
{
    make(promptScript(QStringLiteral("u@h'\\''s password: "), QStringLiteral("printf '\\033[?1049h'; ")));
    controller->setAutofillPassword(QStringLiteral("pw"));
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("done")));
    EXPECT_TRUE(screen().contains(QStringLiteral("none")));
    controller->terminate();
}

TEST_F(Fixture, SecretPromptAtTheCursor)
{
    struct Case {
        const char* script;
        bool secret;
    };
    const Case cases[] = {
        {"printf 'Enter PIN for ED25519-SK key /home/u/.ssh/id_ed25519_sk: '; read x", true},
        {"printf 'Mot de passe : '; read x", true},
        {"printf 'Verification code:\\n'; read x", false}, // the cursor is on the next line
        {"printf '\\033[?1049hpassword: '; read x", false},
        {"printf 'user@host:~$ '; read x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        make(QString::fromUtf8(c.script));
        controller->start();
        ASSERT_TRUE(waitUntil([&] { return view().emulator().cursorColumn() > 0 || screen().contains(":"); }));
        spin(50);
        EXPECT_EQ(controller->isAtSecretPrompt(), c.secret);
        controller->terminate();
    }
}

// --- What the end of a run leads to -----------------------------------------------------------------

namespace {

// Waits for a line, then prints what it was asked to and exits with the code.
QString endingScript(int code, const QString& output = {})
{
    return QStringLiteral("echo up; read x; printf '%1'; exit %2").arg(output).arg(code);
}

} // namespace

TEST_F(Fixture, ReconnectOnlyForALostConnectionOfItsType)
{
    struct Case {
        std::optional<SessionType> type;
        int code;
        bool reconnects;
    };
    const Case cases[] = {
        {SessionType::ssh, 255, true},   {SessionType::ssh, 0, false},    {SessionType::ssh, 1, false},
        {SessionType::sftp, 255, true},  {SessionType::telnet, 1, true},  {SessionType::telnet, 0, false},
        {SessionType::mosh, 1, true},    {SessionType::serial, 255, false}, {SessionType::shell, 1, false},
        {std::nullopt, 255, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.type ? toString(*c.type) : QStringLiteral("none")).toStdString() + " " +
                     std::to_string(c.code));
        make(endingScript(c.code), c.type);
        controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
        controller->start();
        ASSERT_TRUE(endRunAfter(11000)); // long enough to count as established
        ASSERT_TRUE(waitExited());
        spin(50);
        EXPECT_EQ(controller->reconnectPending(), c.reconnects);
        EXPECT_EQ(log->ended, c.reconnects ? 0 : 1);
        EXPECT_EQ(log->reconnectsScheduled, c.reconnects ? 1 : 0);
        controller->terminate();
    }
}

TEST_F(Fixture, TheOwnerHearsOfTheCountdownBeforeTheNextRunAndOfItsCancellation)
{
    make(endingScript(255), SessionType::ssh);
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->reconnectDelay = [](int) { return 0.3; };
    int restartsWhenTold = -1;
    controller->onReconnectScheduled = [&] {
        ++log->reconnectsScheduled;
        restartsWhenTold = log->restarted;
        EXPECT_FALSE(controller->state().running);
    };
    controller->start();
    ASSERT_TRUE(endRunAfter(11000));
    ASSERT_TRUE(waitUntil([&] { return log->restarted == 1; }));
    EXPECT_EQ(log->reconnectsScheduled, 1);
    EXPECT_EQ(restartsWhenTold, 0);
    EXPECT_EQ(log->ended, 0);

    // The second countdown is cancelled by a key: the end for good follows the pause.
    ASSERT_TRUE(waitUntil([&] { return screen().count(QStringLiteral("up")) == 2; }));
    clock.advance(11000);
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return controller->reconnectPending(); }));
    EXPECT_EQ(log->reconnectsScheduled, 2);
    typeText(view(), QStringLiteral("x"));
    EXPECT_EQ(log->ended, 1);
    spin(500);
    EXPECT_EQ(log->restarted, 1);
}

TEST_F(Fixture, SshGivingBackLineModeWhileItStillRunsIsToldOncePerRun)
{
    // Stands for ssh: single keys while its shell session is open, line mode again once that
    // session closed, and still running (another channel of its connection is open).
    make(QStringLiteral("stty -icanon -echo; echo up; read x; stty icanon echo; echo closed; sleep 60"),
         SessionType::ssh);
    int told = 0;
    controller->onShellClosed = [&] { ++told; };
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("up")));
    spin(3 * TerminalController::shellWatchMs);
    EXPECT_EQ(told, 0) << "the session is open";
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return told == 1; }));
    EXPECT_TRUE(controller->state().running);
    spin(3 * TerminalController::shellWatchMs);
    EXPECT_EQ(told, 1);
    controller->terminate();

    // A program that never read single keys (ssh still logging in, a tab without a terminal
    // session) has no session to close.
    make(QStringLiteral("echo up; sleep 60"), SessionType::ssh);
    controller->onShellClosed = [&] { ++told; };
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("up")));
    spin(3 * TerminalController::shellWatchMs);
    EXPECT_EQ(told, 1);
    controller->terminate();
}

// ssh's own command line (escape "~C") also gives the terminal its line mode back, with the shell
// session still open behind it: the tab must not take that for the session's end, whatever the
// user has typed at the prompt so far.
TEST_F(Fixture, SshCommandLineIsNotTheEndOfTheShellSession)
{
    // Stands for ssh: line mode first, then its prompt on a fresh line, then single keys again
    // once the command is read; three times, then the session closes.
    make(QStringLiteral("stty -icanon -echo; echo up; read x; "
                        "for n in 1 2 3; do stty icanon echo; printf '\\r\\nssh> '; read cmd; "
                        "stty -icanon -echo; echo back-$n; read x; done; "
                        "stty icanon echo; echo closed; sleep 60"),
         SessionType::ssh);
    int told = 0;
    controller->onShellClosed = [&] { ++told; };
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("up")));
    spin(3 * TerminalController::shellWatchMs); // the watch sees the session open
    typeText(view(), QStringLiteral("\r"));

    const struct {
        const char* typed; // at the prompt, before Enter
        const char* shown;
    } cases[] = {
        {"", "ssh>"},
        {"-L 8080:localhost:80", "ssh> -L 8080:localhost:80"},
        // Longer than the terminal is wide: the prompt is on the row above the cursor.
        {"-R 9000:a-rather-long-host-name.internal.example:9000 -L 9001:another.example:22 "
         "-L 9002:yet-another-rather-long-name.internal.example:22 -L 9003:one-more.example:22",
         "one-more.example:22"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ++n;
        ASSERT_TRUE(waitUntil([&] {
            return view().emulator().cursorColumn() == 5 && screen().contains(QStringLiteral("ssh>"));
        })) << screen().toStdString();
        typeText(view(), QString::fromUtf8(c.typed));
        // Read across the rows: where a long command wraps depends on the terminal's width.
        ASSERT_TRUE(waitUntil([&] { return screen().remove(QLatin1Char('\n')).contains(QString::fromUtf8(c.shown)); }))
            << screen().toStdString();
        spin(3 * TerminalController::shellWatchMs + TerminalController::shellConfirmMs);
        EXPECT_EQ(told, 0) << "ssh's prompt was taken for the end of the session";
        typeText(view(), QStringLiteral("\r"));
        ASSERT_TRUE(waitScreen(QStringLiteral("back-%1").arg(n)));
        typeText(view(), QStringLiteral("\r"));
    }
    // The session's end is still seen once ssh has left its prompt.
    ASSERT_TRUE(waitScreen(QStringLiteral("closed")));
    ASSERT_TRUE(waitUntil([&] { return told == 1; })) << screen().toStdString();
    EXPECT_TRUE(controller->state().running);
    controller->terminate();
}

// A local command run from ssh's command line ("~C" then "!sleep 8") keeps line mode with its own
// output at the cursor and no prompt: still ssh's, until it reads single keys again.
TEST_F(Fixture, LocalCommandFromSshCommandLineIsNotTheEndOfTheShellSession)
{
    // Stands for ssh: its prompt, then a local command that reads a line (printing no prompt),
    // then single keys again; then the session closes.
    make(QStringLiteral("stty -icanon -echo; echo up; read x; stty icanon echo; printf '\\r\\nssh> '; read cmd; "
                        "printf '\\r\\nlocal %s\\r\\n' \"$cmd\"; read y; stty -icanon -echo; echo back; read x; "
                        "stty icanon echo; echo closed; sleep 60"),
         SessionType::ssh);
    int told = 0;
    controller->onShellClosed = [&] { ++told; };
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("up")));
    spin(3 * TerminalController::shellWatchMs);
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitUntil([&] { return view().emulator().cursorColumn() == 5 && screen().contains(QStringLiteral("ssh>")); }))
        << screen().toStdString();
    spin(3 * TerminalController::shellWatchMs); // the watch sees the prompt
    typeText(view(), QStringLiteral("!sleep 8"));
    ASSERT_TRUE(waitUntil([&] { return screen().contains(QStringLiteral("ssh> !sleep 8")); })) << screen().toStdString();
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitScreen(QStringLiteral("local !sleep 8"))) << screen().toStdString();
    spin(3 * TerminalController::shellWatchMs + 2 * TerminalController::shellConfirmMs);
    EXPECT_EQ(told, 0) << "the local command was taken for the end of the session";
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitScreen(QStringLiteral("back")));
    spin(2 * TerminalController::shellWatchMs);
    typeText(view(), QStringLiteral("\r"));
    ASSERT_TRUE(waitScreen(QStringLiteral("closed")));
    ASSERT_TRUE(waitUntil([&] { return told == 1; })) << screen().toStdString();
    controller->terminate();
}

TEST_F(Fixture, ReconnectSeriesCountsDelaysAndGivesUp)
{
    make(endingScript(255), SessionType::ssh);
    std::vector<int> asked;
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 3}; };
    controller->reconnectDelay = [&asked](int index) {
        asked.push_back(index);
        return 0.05;
    };
    controller->start();
    ASSERT_TRUE(waitScreen(QStringLiteral("up")));
    clock.advance(11000);
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(waitUntil([&] { return controller->state().running && controller->startCount() == run; }));
        ASSERT_TRUE(waitUntil([&] { return view().emulator().cursorRow() >= run; }));
        typeText(view(), QStringLiteral("\r"));
        ASSERT_TRUE(waitExited());
    }
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(log->restarted, 3);
    std::vector<QString> countdowns;
    for (const BannerState& b : log->banners)
        if (b.kind == BannerKind::reconnecting)
            countdowns.push_back(b.text);
    EXPECT_EQ(countdowns, (std::vector<QString>{
                              QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 1/3 dans 1 s."),
                              QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 2/3 dans 1 s."),
                              QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 3/3 dans 1 s.")}));
    const BannerState end = *controller->banner().state();
    EXPECT_EQ(end.text, QStringLiteral("Session terminée (code 255)"));
    EXPECT_EQ(end.detail, QStringLiteral("Reconnexion automatique abandonnée après 3 tentatives."));
    EXPECT_EQ(end.tone, BannerTone::warning);
    // The screen of the first run is still there: a reconnect does not reset the terminal.
    EXPECT_EQ(screen().count(QStringLiteral("up")), 4);
    EXPECT_EQ(controller->reconnectAttempts(), 0);
}

TEST_F(Fixture, ARunLongerThanThirtySecondsStartsANewSeries)
{
    make(endingScript(255), SessionType::ssh);
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->reconnectDelay = [](int) { return 0.05; };
    controller->start();
    const int advances[] = {11000, 0, 31000};
    const int expectedAttempt[] = {1, 2, 1};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(waitUntil([&] { return controller->state().running && controller->startCount() == run + 1; }));
        ASSERT_TRUE(waitUntil([&] { return view().emulator().cursorRow() > run; }));
        clock.advance(advances[run]);
        typeText(view(), QStringLiteral("\r"));
        ASSERT_TRUE(waitUntil([&] { return controller->reconnectPending(); }));
        EXPECT_EQ(controller->banner().attempt(), expectedAttempt[run]);
    }
    controller->terminate();
}

TEST_F(Fixture, NoReconnectForASessionThatNeverWorkedOrWithNoAttemptsAllowed)
{
    make(endingScript(255), SessionType::ssh);
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    ASSERT_TRUE(endRunAfter(0));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(controller->banner().state()->text, QStringLiteral("Session terminée (code 255)"));
    EXPECT_EQ(controller->banner().state()->detail,
              QStringLiteral("La connexion n'a pas abouti : pas de reconnexion automatique."));
    EXPECT_EQ(controller->banner().state()->tone, BannerTone::warning);

    make(endingScript(255), SessionType::ssh);
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 0}; };
    controller->start();
    ASSERT_TRUE(endRunAfter(11000));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(controller->banner().state()->detail,
              QStringLiteral("Reconnexion automatique abandonnée après 0 tentatives."));
}

TEST_F(Fixture, AKeyTypedDuringTheCountdownCancelsIt)
{
    make(endingScript(255), SessionType::ssh);
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    ASSERT_TRUE(endRunAfter(11000));
    ASSERT_TRUE(waitUntil([&] { return controller->reconnectPending(); }));
    EXPECT_EQ(controller->banner().current()->text,
              QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 1/5 dans 3 s."));
    clock.advance(1000);
    EXPECT_EQ(controller->banner().current()->text,
              QStringLiteral("Connexion perdue (code 255). Nouvelle tentative 1/5 dans 2 s."));
    typeText(view(), QStringLiteral("x"));
    EXPECT_FALSE(controller->reconnectPending());
    EXPECT_EQ(log->ended, 1);
    const BannerState end = *controller->banner().state();
    EXPECT_EQ(end.text, QStringLiteral("Session terminée"));
    EXPECT_EQ(end.detail, QStringLiteral("Reconnexion automatique annulée."));
    spin(3500);
    EXPECT_EQ(controller->startCount(), 1);
}

TEST_F(Fixture, LegacyRefusalRelaunchesAtMostFourTimes)
{
    make(QStringLiteral("printf '%1\\n'; exit 255").arg(legacyRefusal), SessionType::ssh);
    int asked = 0;
    controller->onLegacyRefusal = [&](const SSHLegacyRefusal& refusal) {
        ++asked;
        EXPECT_EQ(refusal.kind, SSHLegacyKind::hostKeys);
        EXPECT_EQ(refusal.port, 2222);
        return TerminalController::LegacyResponse::relaunch(controller->spec(), QStringLiteral("Algorithmes activés."));
    };
    controller->start();
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(controller->startCount(), 5);
    EXPECT_EQ(controller->legacyNotice(), QStringLiteral("Algorithmes activés."));
    ASSERT_TRUE(log->lastOf(BannerKind::info));
    EXPECT_EQ(log->lastOf(BannerKind::info)->text, QStringLiteral("Algorithmes activés."));
    const BannerState end = *controller->banner().state();
    EXPECT_EQ(end.text, QStringLiteral("Session terminée (code 255)"));
    EXPECT_EQ(end.detail,
              QStringLiteral("Ce serveur refuse encore les algorithmes essayés : Kolvenmark n'insiste pas."));
    EXPECT_EQ(end.tone, BannerTone::error);
}

TEST_F(Fixture, LegacyRefusalIgnoredAfterThirtySecondsOrPastTheKeptOutput)
{
    struct Case {
        QString script;
        int64_t advanceMs;
    };
    const Case cases[] = {
        {endingScript(255, legacyRefusal + QStringLiteral("\\n")), 31000},
        // 20,000 bytes come first: the refusal lies past what is kept for the parsers.
        {QStringLiteral("echo up; read x; head -c 20000 /dev/zero | tr '\\\\0' a; printf '\\n%1\\n'; exit 255")
             .arg(legacyRefusal),
         0},
    };
    for (const Case& c : cases) {
        make(c.script, SessionType::ssh);
        int asked = 0;
        controller->onLegacyRefusal = [&](const SSHLegacyRefusal&) {
            ++asked;
            return TerminalController::LegacyResponse::ignore();
        };
        controller->start();
        ASSERT_TRUE(endRunAfter(c.advanceMs));
        ASSERT_TRUE(waitEnded());
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(controller->startCount(), 1);
    }
}

TEST_F(Fixture, ChangedHostKeyIsReportedAndNotRetried)
{
    make(endingScript(255, hostKeyBanner), SessionType::ssh);
    std::vector<HostKeyWarning> warnings;
    controller->onHostKeyChange = [&](const HostKeyWarning& w) { warnings.push_back(w); };
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    ASSERT_TRUE(endRunAfter(11000));
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].keyType, QStringLiteral("ED25519"));
    EXPECT_EQ(warnings[0].hostKeyName, QStringLiteral("[127.0.0.1]:2222"));
    EXPECT_FALSE(controller->reconnectPending());
    EXPECT_EQ(controller->banner().state()->text, QStringLiteral("Session terminée (code 255)"));
}

TEST_F(Fixture, ARefusedHostKeyIsNotRetried)
{
    // ssh asks about a key it does not know; the user says no, soon or after a long while.
    const QString script = QStringLiteral(
        "printf \"The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' can't be established.\\r\\n"
        "ED25519 key fingerprint is SHA256:Fw1Lz0Q0y7x1m2n3b4v5c6x7z8a9s0d1f2g3h4j5k6l.\\r\\n"
        "Are you sure you want to continue connecting (yes/no/[fingerprint])? \"; read answer; "
        "printf 'Host key verification failed.\\r\\n'; exit 255");
    for (const int64_t answeredAfterMs : {11000, 61000}) {
        SCOPED_TRACE(answeredAfterMs);
        make(script, SessionType::ssh);
        controller->onHostKeyChange = [](const HostKeyWarning&) { ADD_FAILURE() << "not a changed key"; };
        controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
        controller->start();
        ASSERT_TRUE(waitScreen(QStringLiteral("continue connecting")));
        clock.advance(answeredAfterMs);
        typeText(view(), QStringLiteral("no\r"));
        ASSERT_TRUE(waitEnded());
        EXPECT_FALSE(controller->reconnectPending());
        EXPECT_EQ(controller->startCount(), 1);
        const BannerState end = *controller->banner().state();
        EXPECT_EQ(end.text, QStringLiteral("Session terminée (code 255)"));
        EXPECT_EQ(end.detail, QStringLiteral("Clé du serveur refusée : pas de reconnexion automatique."));
    }
}

TEST_F(Fixture, OutputAfterTheFirstMinuteIsNotRead)
{
    make(endingScript(255, hostKeyBanner), SessionType::ssh);
    int warned = 0;
    controller->onHostKeyChange = [&](const HostKeyWarning&) { ++warned; };
    controller->start();
    ASSERT_TRUE(endRunAfter(61000));
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(warned, 0);
}

TEST_F(Fixture, ServerRefusalIsExplainedAndNotRetried)
{
    make(endingScript(255, QStringLiteral("kex_exchange_identification: read: Connection reset by peer\\r\\n")),
         SessionType::ssh);
    controller->onHostKeyChange = [](const HostKeyWarning&) {};
    controller->autoReconnectSettings = [] { return TerminalController::AutoReconnect{true, 5}; };
    controller->start();
    ASSERT_TRUE(endRunAfter(11000));
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(controller->reconnectPending());
    const BannerState end = *controller->banner().state();
    EXPECT_EQ(end.text, QStringLiteral("Session terminée (code 255)"));
    EXPECT_TRUE(end.detail.startsWith(QStringLiteral("Le serveur a fermé la connexion avant de commencer, sans donner")))
        << end.detail.toStdString();
    EXPECT_EQ(end.tone, BannerTone::error);
}
