// A saved telnet session with a stored login, opened in the main window against Debian's telnetd:
// the tab logs in by itself, and the application's command history holds the command typed in the
// shell, never the login.
#include "app/AppState.h"
#include "credentials/CredentialStore.h"
#include "peers/TelnetdFixture.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "terminal/ControllerHelpers.h"
#include "terminal/TerminalController.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/autocomplete/CommandHistory.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace kol;
using namespace kol::test;

TEST(TelnetTabWindowE2E, StoredLoginLogsInAndStaysOutOfTheHistory)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "telnetd logs in through /bin/login, which needs root";
    TelnetdFixture& server = TelnetdFixture::shared();
    ASSERT_TRUE(server.running()) << server.error().toStdString();

    QTemporaryDir dir;
    AppStateSetup setup = setupIn(dir);
    setup.launchContext = [] {
        LaunchContext context = testLaunchContext();
        // Telnet resolves to a fixed path and any other program name is reported as not found, so
        // the launch cannot pick up something else from the machine.
        context.findExecutable = [](const QString& name) {
            return name == QLatin1String("telnet") ? std::optional<QString>(QStringLiteral("/usr/bin/telnet"))
                                                   : std::nullopt;
        };
        return context;
    };
    AppState state(setup);
    MainWindow window(state);
    window.resize(1100, 700);
    window.show();

    Credential login = Credential::make();
    login.name = QStringLiteral("Compte de test");
    login.username = server.user();
    // The password goes in beside the credential, not inside it; the session below refers to both
    // through the credential's id alone.
    ASSERT_TRUE(state.credentials().upsert(login, SecretText(server.password())));
    Session session;
    session.name = QStringLiteral("Routeur telnet");
    session.type = SessionType::telnet;
    session.host = server.host();
    session.port = server.port();
    session.credentialID = login.id;
    state.open(session, false);
    ASSERT_EQ(state.tabs().size(), 1);
    TerminalController* terminal = state.tabs().last()->terminal();
    ASSERT_TRUE(terminal);
    const TerminalEmulator& screen = terminal->view()->emulator();
    const auto allText = [&] { return test::outputText(screen); };
    // Trimming drops the blank after the prompt, so a line ending in "$" means the shell is
    // waiting for a command.
    const auto cursorLine = [&] { return screen.lineText(screen.cursorRow()).trimmed(); };
    // Looks at the cursor's line rather than the whole screen, where a "$" in a greeting could end
    // the wait too early.
    ASSERT_TRUE(waitUntil([&] { return cursorLine().endsWith(QLatin1Char('$')); }, 60000)) << allText().toStdString();

    terminal->view()->setFocus();
    // Each character is sent as its own key press carrying its text; Return alone also needs a
    // real key code.
    for (const QChar c : QStringLiteral("id -un\r")) {
        QKeyEvent press(QEvent::KeyPress, c == u'\r' ? int(Qt::Key_Return) : 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(terminal->view(), &press);
    }
    // The newline on both sides matches the output of the command, a line holding just the user
    // name, and not the login prompt where the name follows other text.
    ASSERT_TRUE(waitUntil([&] { return allText().contains(QStringLiteral("\n") + server.user() + QStringLiteral("\n")); },
                          60000))
        << allText().toStdString();
    // The next prompt shows that the command has finished before the history is read.
    ASSERT_TRUE(waitUntil([&] { return cursorLine().endsWith(QLatin1Char('$')); }, 60000));
    // Comparing the whole key list, not just looking for the command, makes a recorded user name
    // or password fail the test.
    EXPECT_EQ(state.commandHistory().entries().keys(), QStringList{QStringLiteral("id -un")});
    EXPECT_FALSE(allText().contains(server.password()));
    QTest::qWait(200);
    EXPECT_FALSE(saveScreenshot(&window, QStringLiteral("telnet-tab-logged-in")).isEmpty());
    terminal->terminate();
}
