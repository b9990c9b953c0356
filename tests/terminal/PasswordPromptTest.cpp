// Which prompt may receive a saved password, and which prompts ask for a secret.
#include "model/Session.h"
#include "terminal/PasswordPrompt.h"
#include "terminal/TerminalController.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// Without a jump argument the session has no jump host, so no host name is excluded on that
// account.
Session sshSession(const QString& user, const QString& host, const QString& jump = {})
{
    Session s;
    s.type = SessionType::ssh;
    s.username = user;
    s.host = host;
    s.port = 2222;
    s.ssh.jumpHost = jump;
    return s;
}

} // namespace

TEST(PasswordPromptTest, LoginPromptsForASession)
{
    struct Case {
        const char* line;
        bool accepted;
    };
    // The user has a capital, and the host has capitals and surrounding whitespace; both must
    // still match the prompt "admin@srv1". The jump host is set so that its own prompt can be
    // tested for refusal.
    const PasswordPrompt prompt = PasswordPrompt::forSession(sshSession(QStringLiteral("Admin"), QStringLiteral(" SRV1\t"),
                                                                        QStringLiteral("jump1")));
    // A prompt is accepted when it names both the saved user and the host, in the plain or the
    // parenthesised form, and ends with its colon. Case and outer spaces do not matter.
    // "admin@jump1" has the right user but is the jump host's question, and "evil@admin@srv1" must
    // not pass for "admin@srv1" because its tail matches.
    const Case cases[] = {
        {"admin@srv1's password:", true},
        {"  ADMIN@Srv1's Password:  ", true},
        {"(admin@srv1) Password:", true},
        {"root@srv1's password:", false},
        {"admin@jump1's password:", false},
        {"Password:", false},                // bare prompts only for telnet
        {"admin@srv1's password", false},    // no colon
        {"srv1's password:", false},         // no user
        {"admin@srv1's password: x", false}, // something after the prompt
        {"()password:", false},
        {"evil@admin@srv1's password:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TerminalController::isLoginPasswordPrompt(QString::fromUtf8(c.line), prompt), c.accepted) << c.line;
}

TEST(PasswordPromptTest, UserIsComparedLowerCasedButNotTrimmed)
{
    // The saved name keeps its leading space, so " admin" differs from the "admin" in the prompt.
    // The host, by contrast, is trimmed.
    PasswordPrompt prompt = PasswordPrompt::forSession(sshSession(QStringLiteral(" admin"), QStringLiteral("srv1")));
    EXPECT_FALSE(prompt.accepts(QStringLiteral("admin@srv1's password:")));
    prompt.user.clear(); // any user
    EXPECT_TRUE(prompt.accepts(QStringLiteral("whoever@srv1's password:")));
}

TEST(PasswordPromptTest, JumpHostNames)
{
    // User, brackets and port are all removed; the brackets are what separates the colons of the
    // IPv6 address from the one before 2222.
    EXPECT_EQ(PasswordPrompt::jumpHostNames(QStringLiteral("admin@[fe80::1]:2222, gw2:22")),
              (QStringList{QStringLiteral("fe80::1"), QStringLiteral("gw2")}));
    // The host is what follows the last @, lower-cased: "a@b@GW" gives "gw". Without brackets,
    // "fe80::2" is kept whole and its last group is not taken for a port. Entries with no host
    // left, such as "@" and "[]", are dropped.
    EXPECT_EQ(PasswordPrompt::jumpHostNames(QStringLiteral("a@b@GW,,\t, fe80::2 ,@,[]")),
              (QStringList{QStringLiteral("gw"), QStringLiteral("fe80::2")}));
}

TEST(PasswordPromptTest, ResolvedNameWidensThenRestricts)
{
    PasswordPrompt prompt = PasswordPrompt::forSession(sshSession(QStringLiteral("admin"), QStringLiteral("alias")));
    // Before resolution any host that is not a jump host is accepted.
    EXPECT_TRUE(prompt.accepts(QStringLiteral("admin@other's password:")));
    // Neither a missing name nor a blank one counts as a resolution: the prompt goes on accepting
    // other hosts instead of being locked to the alias alone.
    prompt.resolve(std::nullopt);
    prompt.resolve(QStringLiteral(" \t"));
    EXPECT_FALSE(prompt.restrictsHost);
    // The resolved name, trimmed and lower-cased, joins the session's own host in the list, and
    // from here on the list is binding: "other", accepted above, is refused below.
    prompt.resolve(QStringLiteral(" Real.Example.org "));
    EXPECT_EQ(prompt.acceptedHosts, (QStringList{QStringLiteral("alias"), QStringLiteral("real.example.org")}));
    EXPECT_TRUE(prompt.accepts(QStringLiteral("admin@alias's password:")));
    EXPECT_TRUE(prompt.accepts(QStringLiteral("admin@real.example.org's password:")));
    EXPECT_FALSE(prompt.accepts(QStringLiteral("admin@other's password:")));
}

TEST(PasswordPromptTest, BarePromptsByKind)
{
    Session telnet = sshSession(QStringLiteral("u"), QStringLiteral("h"));
    telnet.type = SessionType::telnet;
    const PasswordPrompt t = PasswordPrompt::forSession(telnet);
    // A telnet password question names neither user nor host, so the bare form has to be enough
    // here, while an ssh session refuses it.
    EXPECT_TRUE(t.accepts(QStringLiteral("Password:")));
    EXPECT_TRUE(t.acceptedHosts.isEmpty()); // only ssh and sftp list their host
    EXPECT_TRUE(PasswordPrompt::any().accepts(QStringLiteral(" password: ")));
    EXPECT_TRUE(PasswordPrompt::any().accepts(QStringLiteral("x@y's password:")));
    // Accepting any login prompt does not extend to a key's passphrase; that line is recognised by
    // isSecretPrompt instead.
    EXPECT_FALSE(PasswordPrompt::any().accepts(QStringLiteral("Passphrase:")));
}

// Only a telnet session with a saved user name types it, and only at the question itself.
TEST(PasswordPromptTest, UserNameQuestions)
{
    Session telnet = sshSession(QStringLiteral("ops"), QStringLiteral("h"));
    telnet.type = SessionType::telnet;
    EXPECT_TRUE(PasswordPrompt::forSession(telnet).typesUserAtLogin);
    // The kind of session is not enough: with no saved name there is nothing to type.
    telnet.username.clear();
    EXPECT_FALSE(PasswordPrompt::forSession(telnet).typesUserAtLogin);
    EXPECT_FALSE(PasswordPrompt::forSession(sshSession(QStringLiteral("ops"), QStringLiteral("h"))).typesUserAtLogin);
    EXPECT_FALSE(PasswordPrompt::any().typesUserAtLogin);

    struct Case {
        const char* line;
        bool question;
    };
    // The line must end at the colon, trailing spaces aside, which rules out the "Last login: ..."
    // banner and a name already begun. "login" must also be a word of its own, so "srv1login:" is
    // no question.
    const Case cases[] = {
        {"srv1 login: ", true},
        {"login:", true},
        {"Username:", true},
        {"srv1 login: ops", false}, // the user has begun to type
        {"Last login: Mon Dec 28 18:14:53 UTC 2026 from 10.0.0.2 on pts/2", false},
        {"Login incorrect", false},
        {"Password:", false},
        {"srv1login:", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PasswordPrompt::isUserNameQuestion(QString::fromUtf8(c.line)), c.question) << c.line;
}

// Return after the name typed at that question keeps the password for that same user only.
TEST(PasswordPromptTest, UserNameAnswers)
{
    Session telnet = sshSession(QStringLiteral("Ops"), QStringLiteral("h"));
    telnet.type = SessionType::telnet;
    // Built before the user name is cleared, so this one holds "Ops" while the next accepts any
    // name.
    const PasswordPrompt saved = PasswordPrompt::forSession(telnet);
    telnet.username.clear();
    const PasswordPrompt anyone = PasswordPrompt::forSession(telnet);
    struct Case {
        const char* line;
        bool forSaved;
        bool forAnyone;
    };
    // The saved name matches whatever its case and with a space after it. Accepting anyone still
    // takes one word after a login question: an empty answer, two words, the banner and a shell
    // line that happens to end in "ops" are refused by both.
    const Case cases[] = {
        {"srv1 login: ops", true, true},
        {"srv1 login: OPS ", true, true},
        {"Username: ops", true, true},
        {"srv1 login: root", false, true},
        {"srv1 login:", false, false},
        {"srv1 login: two words", false, false},
        {"Last login: Mon Dec 28 18:14:53 UTC 2026 from 10.0.0.2", false, false},
        {"ops@srv1:~$ ops", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saved.acceptsUserNameAnswer(QString::fromUtf8(c.line)), c.forSaved) << c.line;
        EXPECT_EQ(anyone.acceptsUserNameAnswer(QString::fromUtf8(c.line)), c.forAnyone) << c.line;
    }
}

TEST(PasswordPromptTest, SecretPrompts)
{
    struct Case {
        const char* line;
        bool secret;
    };
    // A secret prompt needs both a telling word and a colon at the end: "Password" lacks the
    // colon, "Last login:" the word. The word may stand anywhere in the line, as in the PIN
    // question that ends with a key path, but it must be whole: "Hotplug" contains "otp".
    const Case cases[] = {
        {"Enter passphrase for key '/k':", true},
        {"Code de vérification :", true},
        {"Mot de passe :", true},
        {"Verification code:", true},
        {"Enter PIN for ED25519-SK key /home/u/.ssh/id_ed25519_sk:", true},
        {"PIN:", true},
        {"Your OTP:", true},
        {"Passcode or option (1-3):", true},
        {"Password", false},
        {"Last login:", false},
        {"Spinning up:", false},  // "pin" inside a word
        {"Hotplug devices:", false},
        {"user@host:~$", false},
    };
    // fromUtf8 matters for the French lines, whose accented letters take two bytes each in the
    // source string.
    for (const Case& c : cases)
        EXPECT_EQ(TerminalController::isSecretPrompt(QString::fromUtf8(c.line)), c.secret) << c.line;
}
