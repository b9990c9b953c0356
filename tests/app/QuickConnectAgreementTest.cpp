// What the palette offers as a quick-connect address is what the application's quick connect opens.
#include "app/AppState.h"
#include "palette/QuickConnectTarget.h"

#include <gtest/gtest.h>

using namespace kol;

TEST(QuickConnectAgreementTest, ParsedTargetsOpenWithTheSameFields)
{
    // Twenty spellings mixing scheme prefixes, letter case, blanks, bracketed IPv6, several @
    // signs and trailing slashes.
    const char* inputs[] = {"localhost",        "ssh server1",       "ssh://server1",     "server1:22",
                            "admin@server1",    "root@server1:2222", "SSH  10.0.0.5",     "rdp ssh://10.0.0.5",
                            "TELNET://switch1", "10.0.0.5:65535",    "[::1]:22",          "[::1]",
                            "::1",              "[server1]:22",      "a@b@server1",       "ssh://root@server1:22///",
                            "ssh \t server1",   "vnc 10.0.0.9:5901", "mosh u@[fe80::1]:60001", " serial /dev/ttyS0 "};
    int accepted = 0;
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const auto target = QuickConnectTarget::parse(QString::fromUtf8(input));
        if (!target)
            continue;
        ++accepted;
        // The target's own text is passed on, not the raw input, so the text the palette produces
        // must parse again to the same fields. "moi" is the default user, expected wherever the
        // target names none.
        const auto session = AppState::quickConnectSession(target->text, QStringLiteral("moi"), false);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->type, target->type);
        EXPECT_EQ(session->host, target->host);
        EXPECT_EQ(session->username, target->user.value_or(QStringLiteral("moi")));
        if (target->port)
            EXPECT_EQ(session->port, *target->port);
    }
    // Refused inputs are skipped above, so without this floor the test would pass even if parse()
    // refused everything. At most one of the twenty may be refused.
    EXPECT_GE(accepted, 19);
}
