/*
 * Checks how a typed address becomes a connection target, first through the whole parser and then
 * through two of the syntax helpers on their own. A table drives the parser tests: each row gives
 * an input and whether it is accepted, and accepted rows also give the expected parts. Separate
 * tests cover the length limit, the display text, scheme removal and the bracketed form.
 */
#include "palette/QuickConnectSyntax.h"
#include "palette/QuickConnectTarget.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// A refused row needs just the first two fields, as the others are compared after a successful
// parse. An accepted row without a port expects an empty optional, not a default port number.
struct Case {
    const char* input;
    bool accepted;
    SessionType type = SessionType::ssh;
    std::optional<QString> user = std::nullopt;
    QString host = {};
    std::optional<int> port = std::nullopt;
};

const Case cases[] = {
    {"", false},
    {"   ", false},
    {"server1", false},
    {"localhost", true, SessionType::ssh, {}, "localhost"},
    {"LOCALHOST", true, SessionType::ssh, {}, "LOCALHOST"},
    {"ssh server1", true, SessionType::ssh, {}, "server1"},
    {"telnet switch1", true, SessionType::telnet, {}, "switch1"},
    {"ssh://server1", true, SessionType::ssh, {}, "server1"},
    {"server1:22", true, SessionType::ssh, {}, "server1", 22},
    {"admin@server1", true, SessionType::ssh, "admin", "server1"},
    {"root@server1:2222", true, SessionType::ssh, "root", "server1", 2222},
    {"SSH  10.0.0.5", true, SessionType::ssh, {}, "10.0.0.5"},
    {"ssh\t10.0.0.5", false},
    {"rdp ssh://10.0.0.5", true, SessionType::rdp, {}, "10.0.0.5"},
    {"rdp://10.0.0.5", true, SessionType::rdp, {}, "10.0.0.5"},
    {"TELNET://switch1", true, SessionType::telnet, {}, "switch1"},
    {"shell://x", false},
    {"browser://x", false},
    {"http://10.0.0.5", false},
    {"10.0.0.5:0", false},
    {"10.0.0.5:65536", false},
    {"10.0.0.5:", false},
    {"10.0.0.5:ab", false},
    {"10.0.0.5:65535", true, SessionType::ssh, {}, "10.0.0.5", 65535},
    {"[::1]:22", true, SessionType::ssh, {}, "::1", 22},
    {"[::1]", true, SessionType::ssh, {}, "::1"},
    {"::1", true, SessionType::ssh, {}, "::1"},
    {"[::1]:0", false},
    {"[]:22", false},
    {"[::1]:99999999999999999999", false},
    {"[server1]:22", true, SessionType::ssh, {}, "server1", 22},
    {"a@b@server1", true, SessionType::ssh, "a@b", "server1"},
    {"-oProxyCommand=x", false},
    {"x@-y", false},
    {"10.0.0.5.", false},
    {"a..b", false},
    {"serveur-été.lan", false},
    {"ssh://root@server1:22///", true, SessionType::ssh, "root", "server1", 22},
    {"admin@server1 extra", false},
    {"  root@db.lan  ", true, SessionType::ssh, "root", "db.lan"},
    {"host;rm.lan", false},
    {"fe80::zz", false},
    // Read as the application's quick connect reads them: no sign before a port, no other blank
    // than spaces and tabs between a type word and the address.
    {"server1:+22", false},
    {"ssh \u00A0server1", false},
    {"ssh \t server1", true, SessionType::ssh, {}, "server1"},
};

} // namespace

TEST(QuickConnectTargetTest, ParsesTheTableOfInputs)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const QString input = QString::fromUtf8(c.input);
        const std::optional<QuickConnectTarget> target = QuickConnectTarget::parse(input);
        // A mismatch ends the whole test here, so later rows are not run; the trace above names
        // the input that failed.
        ASSERT_EQ(target.has_value(), c.accepted);
        if (!target)
            continue;
        EXPECT_EQ(target->type, c.type);
        EXPECT_EQ(target->user, c.user);
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->text, input.trimmed());
    }
}

TEST(QuickConnectTargetTest, LengthLimitIs255CharactersAfterTrimming)
{
    // Three labels of 63 letters with their dots make 192 characters, which leaves 63 for the last
    // label. The name thus reaches 255 without a label longer than DNS allows.
    const QString name = QString(63, QLatin1Char('a')) + QLatin1Char('.') + QString(63, QLatin1Char('b'))
                         + QLatin1Char('.') + QString(63, QLatin1Char('c')) + QLatin1Char('.');
    QString host255 = name + QString(255 - name.size(), QLatin1Char('d'));
    ASSERT_EQ(host255.size(), 255);
    // With its three outer blanks the input has 258 characters, so it passes only if trimming
    // comes before the length check.
    EXPECT_TRUE(QuickConnectTarget::parse(QStringLiteral("  ") + host255 + QStringLiteral(" ")));
    EXPECT_FALSE(QuickConnectTarget::parse(host255 + QLatin1Char('d')));
}

TEST(QuickConnectTargetTest, DisplayReadsTypeUserHostPort)
{
    // The type word is shown even when the input had none, and the brackets around an IPv6 address
    // are not put back.
    EXPECT_EQ(QuickConnectTarget::parse(QStringLiteral("root@server1:2222"))->display(),
              QStringLiteral("ssh root@server1:2222"));
    EXPECT_EQ(QuickConnectTarget::parse(QStringLiteral("[::1]:22"))->display(), QStringLiteral("ssh ::1:22"));
    EXPECT_EQ(QuickConnectTarget::parse(QStringLiteral("vnc 10.0.0.9"))->display(), QStringLiteral("vnc 10.0.0.9"));
}

TEST(QuickConnectSyntaxTest, SchemeIsRemovedOnlyForSessionTypesWithAScheme)
{
    struct Row {
        const char* text;
        const char* left;
        SessionType type;
        bool typed;
    };
    // Trailing slashes go together with a known scheme. With an empty or unlisted scheme the text,
    // type and flag must all stay as they were.
    const Row rows[] = {
        {"sftp://files.lan//", "files.lan", SessionType::sftp, true},
        {"Mosh://a", "a", SessionType::mosh, true},
        {"://a", "://a", SessionType::ssh, false},
        {"shell://a", "shell://a", SessionType::ssh, false},
        {"web://a", "web://a", SessionType::ssh, false},
        {"a", "a", SessionType::ssh, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The call changes all three variables in place, so each row starts from fresh ones.
        QString text = QString::fromUtf8(row.text);
        SessionType type = SessionType::ssh;
        bool typed = false;
        QuickConnectSyntax::stripScheme(text, type, typed);
        EXPECT_EQ(text, QString::fromUtf8(row.left));
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(typed, row.typed);
    }
    // A type word given before keeps its type; the scheme still goes.
    QString text = QStringLiteral("ssh://h");
    // The preset type differs from the scheme's, so overwriting it would show.
    SessionType type = SessionType::rdp;
    bool typed = true;
    QuickConnectSyntax::stripScheme(text, type, typed);
    EXPECT_EQ(text, QStringLiteral("h"));
    EXPECT_EQ(type, SessionType::rdp);
}

TEST(QuickConnectSyntaxTest, BracketedFormKeepsPortZeroForTheCaller)
{
    using B = QuickConnectSyntax::Bracketed;
    // Port 0 comes back as a number here, whereas the full parser refuses "[::1]:0": the range
    // check is left to the caller.
    EXPECT_EQ(QuickConnectSyntax::bracketed(QStringLiteral("[::1]:0")), (B{QStringLiteral("::1"), 0}));
    EXPECT_EQ(QuickConnectSyntax::bracketed(QStringLiteral("[h]")), (B{QStringLiteral("h"), std::nullopt}));
    EXPECT_FALSE(QuickConnectSyntax::bracketed(QStringLiteral("[]")));
    // A colon with nothing after it refuses the whole form, unlike "[h]", which is valid and has
    // no port.
    EXPECT_FALSE(QuickConnectSyntax::bracketed(QStringLiteral("[h]:")));
    EXPECT_FALSE(QuickConnectSyntax::bracketed(QStringLiteral("[h]:+2")));
    EXPECT_FALSE(QuickConnectSyntax::bracketed(QStringLiteral("[h]x")));
    EXPECT_FALSE(QuickConnectSyntax::bracketed(QStringLiteral("h]")));
}
