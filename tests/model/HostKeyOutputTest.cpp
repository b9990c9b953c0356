// ssh's changed-host-key warning read from terminal output; what a server can send must not pass
// for it.
#include "model/HostKeyOutput.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

// As ssh 9.2 prints it in a terminal: CR LF line ends, the fingerprint alone on its line.
const QString realBanner = QStringLiteral(
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\r\n"
    "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n"
    "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\r\n"
    "It is also possible that a host key has just been changed.\r\n"
    "The fingerprint for the ED25519 key sent by the remote host is\r\n"
    "SHA256:u5zFJvQ3GhXQ0OQYdGsUe7R1fOV2Vz1l0m+9o3oR3Xk.\r\n"
    "Please contact your system administrator.\r\n"
    "Add correct host key in /root/.ssh/known_hosts to get rid of this message.\r\n"
    "Offending ECDSA key in /root/.ssh/known_hosts:3\r\n"
    "  remove with:\r\n"
    "  ssh-keygen -f \"/root/.ssh/known_hosts\" -R \"[srv1]:2222\"\r\n"
    "Host key for [srv1]:2222 has changed and you have requested strict checking.\r\n"
    "Host key verification failed.\r\n");

// The banner ends this line with a full stop, which must not become part of the fingerprint.
const QString fingerprint = QStringLiteral("SHA256:u5zFJvQ3GhXQ0OQYdGsUe7R1fOV2Vz1l0m+9o3oR3Xk");

} // namespace

TEST(HostKeyOutputTest, RealBannerGivesTypeFingerprintAndName)
{
    const auto warning = HostKeyOutput::parse(realBanner);
    // Ends the test when nothing was recognised, as the lines below dereference the result.
    ASSERT_TRUE(warning);
    // The type comes from the sentence on the key just sent. The "Offending ECDSA key" line names
    // the type of the stored entry, which can differ, as it does here.
    EXPECT_EQ(warning->keyType, QStringLiteral("ED25519"));
    EXPECT_EQ(warning->newFingerprint, fingerprint);
    // Brackets and port belong to the name, since known_hosts lists a host on another port than 22
    // in that form.
    EXPECT_EQ(warning->hostKeyName, QStringLiteral("[srv1]:2222"));
}

TEST(HostKeyOutputTest, EscapesBetweenTheWordsDoNotHideIt)
{
    // Three kinds of noise are put inside the sentences: colour sequences, a window title ended by
    // BEL, and a lone carriage return in the middle of a line. When editing these literals, mind
    // that a \x escape swallows every hex digit after it: "\x07Host" works only because H is not
    // one.
    QString coloured = realBanner;
    coloured.replace(QStringLiteral("REMOTE HOST"), QStringLiteral("REMOTE\x1b[1;31m HOST"));
    coloured.replace(QStringLiteral("Host key for"), QStringLiteral("\x1b]0;title\x07Host key\x1b[0m for"));
    coloured.replace(QStringLiteral("fingerprint for"), QStringLiteral("fingerprint\r for"));
    const auto warning = HostKeyOutput::parse(coloured);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->newFingerprint, fingerprint);
    EXPECT_EQ(warning->hostKeyName, QStringLiteral("[srv1]:2222"));
}

TEST(HostKeyOutputTest, WhatIsAndIsNotAWarning)
{
    const QString failed = QStringLiteral("Host key verification failed.\n");
    const QString offending = QStringLiteral("Offending ECDSA key in /home/u/.ssh/known_hosts:3\n");
    struct Case {
        const char* name;
        QString text;
        bool warning;
    };
    // Two things are needed together: a line saying that the key changed and ssh's own failure
    // line. The offending line is refused alone and accepted with the failure; the banner cut just
    // before the failure is refused although the rest of it is there.
    const Case cases[] = {
        {"offending line alone", offending, false},
        {"offending line and ssh's failure", offending + failed, true},
        {"banner without ssh's failure line", realBanner.left(realBanner.indexOf(QStringLiteral("Host key verification"))),
         false},
        {"strict-checking sentence", QStringLiteral("Host key for srv1 has changed and you have requested strict "
                                                    "checking.\n") + failed,
         true},
        // No host key known at all: not a change.
        {"unknown host", QStringLiteral("No ED25519 host key is known for [srv1]:2222 and you have requested "
                                        "strict checking.\n") + failed,
         false},
        // The failure sentence inside other words is not ssh's own line.
        {"failure sentence not alone", offending + QStringLiteral("echo Host key verification failed. now\n"), false},
        {"empty", QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostKeyOutput::parse(c.text).has_value(), c.warning) << c.name;
}

// A server may send any lines before its SSH identification; newer ssh repeats them on
// "kex_exchange_identification:" lines. They must not be able to forge the warning and lead the
// user to delete the real key.
TEST(HostKeyOutputTest, ServerBannerLinesCannotForgeIt)
{
    QString forged;
    // Each banner line is kept whole behind the prefix, ssh's failure line included, so the
    // forgery holds all the right sentences but none at the start of a line. Skipping empty parts
    // drops the piece after the last line end.
    for (const QString& line : realBanner.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        forged += QStringLiteral("kex_exchange_identification: banner line 0: ") + line + QStringLiteral("\r\n");
    forged += QStringLiteral("kex_exchange_identification: Connection closed by remote host\r\n");
    EXPECT_FALSE(HostKeyOutput::parse(forged));
    // With verbose output ssh puts "debug1: " before its messages, so the refusal cannot depend on
    // a line beginning with "kex_". The replacement changes forged itself; a check added after
    // this one would see the new text.
    EXPECT_FALSE(HostKeyOutput::parse(forged.replace(QStringLiteral("kex_"), QStringLiteral("debug1: kex_"))));
}

TEST(HostKeyOutputTest, FingerprintAndNameWhenTheUsualSentencesAreMissing)
{
    // Without the sentence about the sent key, the fingerprint is still picked up from its SHA256:
    // form, here in the middle of another line. Type and name have no such fallback and stay
    // empty, so callers must expect a warning with gaps.
    const auto bare = HostKeyOutput::parse(QStringLiteral(
        "@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @\nkey SHA256:abcdefghijklmnopqrstuvwxyz0123\n"
        "Host key verification failed.\n"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->newFingerprint, QStringLiteral("SHA256:abcdefghijklmnopqrstuvwxyz0123"));
    EXPECT_FALSE(bare->keyType);
    EXPECT_FALSE(bare->hostKeyName);

    // Five characters after "SHA256:" are too few to be taken for a fingerprint, while the 30
    // above are enough; a real one has 43. The warning itself still stands.
    const auto shortPrint = HostKeyOutput::parse(QStringLiteral(
        "REMOTE HOST IDENTIFICATION HAS CHANGED\nSHA256:short\nHost key verification failed.\n"));
    ASSERT_TRUE(shortPrint);
    EXPECT_FALSE(shortPrint->newFingerprint);
}

TEST(HostKeyOutputTest, VerificationFailedIsSshsOwnClosingLine)
{
    struct Case {
        const char* name;
        QString output;
        bool failed;
    };
    // This is wider than parse(): refusing an unknown key also ends with the failure line and
    // counts, though no key has changed. The sentence must fill its line once colours are removed,
    // so text before it (the server's repeated banner) or after it ("was the error") rules it out.
    const Case cases[] = {
        {"changed key", realBanner, true},
        {"unknown key answered no",
         "Are you sure you want to continue connecting (yes/no/[fingerprint])? no\r\nHost key verification failed.\r\n",
         true},
        {"in colour", "\x1b[31mHost key verification failed.\x1b[0m\r\n", true},
        {"repeated from the server",
         "kex_exchange_identification: banner line contains invalid characters: Host key verification failed.\r\n", false},
        {"another failure", "ssh: connect to host 127.0.0.1 port 2222: Connection refused\r\n", false},
        {"said in a sentence", "echo Host key verification failed. was the error\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HostKeyOutput::verificationFailed(c.output), c.failed) << c.name;
}
