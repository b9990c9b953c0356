// A telnet tab against Debian's telnetd on loopback, which asks "<host> login:" and then
// "Password:" through /bin/login whatever user the client names: the saved user name and password
// are typed there once each (the password also after a name typed by hand), a refused password is
// not typed again, and what is typed at the login's questions never reaches the command history.
#include "ControllerHelpers.h"

#include "launch/SessionLauncher.h"
#include "model/Session.h"
#include "peers/TelnetdFixture.h"
#include "platform/Clock.h"
#include "terminal/autocomplete/CommandHistory.h"
#include "terminal/autocomplete/TerminalAutocomplete.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

using namespace kol;
using namespace kol::test;

namespace {

struct TelnetLogin : ::testing::Test {
    TelnetdFixture* server = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<CommandHistory> history;
    ManualClock clock;
    std::unique_ptr<TerminalController> controller;
    std::unique_ptr<ControllerLog> log;

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "telnetd logs in through /bin/login, which needs root";
        server = &TelnetdFixture::shared();
        ASSERT_TRUE(server->running()) << server->error().toStdString();
        history = std::make_unique<CommandHistory>(dir.path());
    }

    void TearDown() override
    {
        if (controller)
            controller->terminate();
    }

    // A saved telnet session of the given user, started with the application's own launch.
    void open(const QString& user, const std::optional<QString>& password)
    {
        Session session;
        session.type = SessionType::telnet;
        session.host = server->host();
        session.port = server->port();
        session.username = user;
        const LaunchSpec spec = SessionLauncher::spec(session, LaunchSettings{}, std::nullopt, LaunchContext::system());
        controller = std::make_unique<TerminalController>(spec, TerminalAppearance{}, nullptr, &clock);
        log = std::make_unique<ControllerLog>(*controller);
        controller->reconnectType = SessionType::telnet;
        controller->autofillPrompt = PasswordPrompt::forSession(session);
        controller->setAutofillPassword(password);
        controller->autocomplete().history = history.get();
        controller->autocomplete().host = user.isEmpty() ? server->host() : user + QLatin1Char('@') + server->host();
        controller->start();
    }

    QString output() const { return outputText(controller->view()->emulator()); }
    QString cursorLine() const
    {
        const TerminalEmulator& t = controller->view()->emulator();
        return t.lineText(t.cursorRow());
    }
    bool waitCursorLine(const QString& ending)
    {
        return waitUntil([&] { return cursorLine().trimmed().endsWith(ending); }, 60000);
    }
    // Key by key, each one after the echo of the one before, as a user types at a login's
    // question; then Return.
    bool typeEchoed(const QString& text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            typeText(*controller->view(), text.mid(i, 1));
            if (!waitUntil([&] { return cursorLine().trimmed().endsWith(text.left(i + 1)); }, 60000))
                return false;
        }
        typeText(*controller->view(), QStringLiteral("\r"));
        return true;
    }
    // The shell itself answers (the typed command's echo does not hold the computed marker).
    // Typed once its prompt shows: login drops what was typed ahead of it.
    bool shellAnswers()
    {
        if (!waitCursorLine(QStringLiteral("$")))
            return false;
        typeText(*controller->view(), QStringLiteral("echo shell-$((6*7)) $(id -un)\r"));
        return waitUntil([&] { return output().contains(QStringLiteral("shell-42 ") + server->user()); }, 60000);
    }
    std::string recorded() const
    {
        QStringList lines = history->entries().keys();
        lines.sort();
        return lines.join(QStringLiteral(" | ")).toStdString();
    }
};

} // namespace

TEST_F(TelnetLogin, SavedUserAndPasswordAreTypedAtTheLoginsQuestions)
{
    open(server->user(), server->password());
    ASSERT_TRUE(shellAnswers()) << output().toStdString() << server->log().toStdString();
    EXPECT_EQ(output().count(QStringLiteral("login: ") + server->user()), 1) << output().toStdString();
    EXPECT_EQ(output().count(QStringLiteral("Password:")), 1) << output().toStdString();
    EXPECT_FALSE(output().contains(server->password()));
    // Typed straight to telnet: the owner (macros, multi-execution) saw only the user's command.
    for (const std::string& chunk : log->input) {
        EXPECT_EQ(chunk.find(server->password().toStdString()), std::string::npos);
        EXPECT_EQ(chunk.find(server->user().toStdString()), std::string::npos);
    }
    EXPECT_EQ(recorded(), "echo shell-$((6*7)) $(id -un)");
}

// A saved password without a saved user name: the user answers login's first question, and the
// password is typed at the next.
TEST_F(TelnetLogin, PasswordFollowsTheUserNameTypedByHand)
{
    open(QString(), server->password());
    ASSERT_TRUE(waitCursorLine(QStringLiteral("login:"))) << output().toStdString();
    ASSERT_TRUE(typeEchoed(server->user())) << output().toStdString();
    ASSERT_TRUE(shellAnswers()) << output().toStdString();
    EXPECT_EQ(output().count(QStringLiteral("Password:")), 1) << output().toStdString();
    EXPECT_EQ(recorded(), "echo shell-$((6*7)) $(id -un)");
}

TEST_F(TelnetLogin, RefusedPasswordIsNotTypedAgain)
{
    open(server->user(), QStringLiteral("not-the-password"));
    ASSERT_TRUE(waitUntil([&] { return output().contains(QStringLiteral("Login incorrect")); }, 60000))
        << output().toStdString();
    // login asks again from the start; nothing of the saved login is typed there.
    ASSERT_TRUE(waitCursorLine(QStringLiteral("login:"))) << output().toStdString();
    spin(1500);
    EXPECT_EQ(output().count(QStringLiteral("login: ") + server->user()), 1) << output().toStdString();
    EXPECT_EQ(output().count(QStringLiteral("Password:")), 1) << output().toStdString();
    EXPECT_TRUE(cursorLine().trimmed().endsWith(QStringLiteral("login:"))) << output().toStdString();
    EXPECT_TRUE(controller->state().running); // login waits for the user
}

// Typed by the user at login's questions. With no saved login: first a name with a sign in it, which
// login refuses after asking its password, then the right one; with only the user name saved,
// the password by hand.
TEST_F(TelnetLogin, WhatIsTypedAtTheLoginStaysOutOfTheHistory)
{
    struct Case {
        const char* name;
        bool savedUser;
    };
    for (const Case& c : {Case{"rien d'enregistré", false}, Case{"utilisateur enregistré", true}}) {
        SCOPED_TRACE(c.name);
        history->clear();
        open(c.savedUser ? server->user() : QString(), std::nullopt);
        if (!c.savedUser) {
            ASSERT_TRUE(waitCursorLine(QStringLiteral("login:"))) << output().toStdString();
            ASSERT_TRUE(typeEchoed(QStringLiteral("kol-nobody"))) << output().toStdString();
            ASSERT_TRUE(waitCursorLine(QStringLiteral("Password:"))) << output().toStdString();
            typeText(*controller->view(), QStringLiteral("wrong-secret\r"));
            ASSERT_TRUE(waitUntil([&] { return output().contains(QStringLiteral("Login incorrect")); }, 60000))
                << output().toStdString();
            ASSERT_TRUE(waitCursorLine(QStringLiteral("login:"))) << output().toStdString();
            ASSERT_TRUE(typeEchoed(server->user())) << output().toStdString();
        }
        ASSERT_TRUE(waitCursorLine(QStringLiteral("Password:"))) << output().toStdString();
        typeText(*controller->view(), server->password() + QLatin1Char('\r'));
        ASSERT_TRUE(shellAnswers()) << output().toStdString();
        EXPECT_EQ(recorded(), "echo shell-$((6*7)) $(id -un)") << output().toStdString();
        controller->terminate();
        controller.reset();
    }
}
