// Which of ssh's questions a password tunnel answers, and the sentence that explains a failed start.
#include "tunnels/TunnelAskPassPolicy.h"

#include "model/QtPrinters.h"

#include <gtest/gtest.h>

using namespace kol;
using D = TunnelAskPassPolicy::Decision;

namespace {

// The capital in the user and the capitals and blanks around the host are deliberate: prompts in
// plain lower case match only if the policy normalises both.
TunnelAskPassPolicy policy(std::optional<QString> resolved = std::nullopt)
{
    return TunnelAskPassPolicy(QStringLiteral("Admin"), QStringLiteral("  Bastion.Exemple.FR\t"), resolved);
}

const QString kRejected = QStringLiteral("Mot de passe refusé par le serveur.");
const QString kDeclined = QStringLiteral("Mot de passe non saisi : le tunnel n'a pas démarré.");

QString refusedSentence(const QString& shown)
{
    return QStringLiteral("Le serveur demande autre chose qu'un mot de passe (« ") + shown
           + QStringLiteral(" ») : un tunnel ne peut pas y répondre. Ouvrez une session SSH vers ce serveur pour le vérifier.");
}

} // namespace

// A bare "Password:" is refused because it names neither user nor host, so nothing ties it to this
// tunnel's login. Case and outer blanks do not matter, and both the "'s password:" and the
// "(user@host)" forms are known.
TEST(TunnelAskPassPolicy, FirstLoginPromptOfTheTunnelsUserAndHostOnly)
{
    const struct {
        const char* question;
        D expected;
    } cases[] = {
        {"admin@bastion.exemple.fr's password:", D::answer},
        {"  ADMIN@BASTION.EXEMPLE.FR'S PASSWORD:\t", D::answer},
        {"(admin@bastion.exemple.fr) Password:", D::answer},
        {"(admin@bastion.exemple.fr) Password: ", D::answer},
        {"root@bastion.exemple.fr's password:", D::refuse},
        {"admin@autre.exemple.fr's password:", D::refuse},
        {"Password:", D::refuse},
        {"bastion.exemple.fr's password:", D::refuse},
        {"Enter passphrase for key '/root/.ssh/id_ed25519':", D::refuse},
        {"Verification code:", D::refuse},
        {"", D::refuse},
    };
    for (const auto& c : cases) {
        // A new policy per question, because decisions depend on what was asked before: a second
        // login prompt would be refused.
        TunnelAskPassPolicy p = policy();
        EXPECT_EQ(p.decide(QString::fromUtf8(c.question)), c.expected) << c.question;
    }
}

TEST(TunnelAskPassPolicy, TheResolvedNameCountsLikeTheHost)
{
    TunnelAskPassPolicy p = policy(QStringLiteral(" 10.0.0.5 "));
    EXPECT_EQ(p.prompt.acceptedHosts, (QStringList{QStringLiteral("bastion.exemple.fr"), QStringLiteral("10.0.0.5")}));
    EXPECT_EQ(p.decide(QStringLiteral("admin@10.0.0.5's password:")), D::answer);
    // A resolved name equal to the host apart from case, or made of blanks, adds no second entry.
    EXPECT_EQ(policy(QStringLiteral("BASTION.exemple.fr")).prompt.acceptedHosts.size(), 1);
    EXPECT_EQ(policy(QStringLiteral(" \t")).prompt.acceptedHosts.size(), 1);
}

TEST(TunnelAskPassPolicy, SecondLoginPromptMeansTheFirstPasswordWasRejected)
{
    TunnelAskPassPolicy p = policy();
    const QString q = QStringLiteral("admin@bastion.exemple.fr's password:");
    EXPECT_EQ(p.explain(QStringLiteral("anything")), std::nullopt);  // asked nothing at all
    EXPECT_EQ(p.decide(q), D::answer);
    // decide() only allows the answer; that the password really went out is recorded apart, here
    // by hand.
    p.passwordSent = true;
    EXPECT_EQ(p.explain(QStringLiteral("Connection closed")), std::nullopt);
    // The text is found anywhere in the output and without regard to case. The "Connection closed"
    // above says nothing about the password, so it gets no explanation.
    EXPECT_EQ(p.explain(QStringLiteral("admin@x: PERMISSION denied (publickey,password).")), kRejected);
    EXPECT_EQ(p.decide(q), D::refuse);
    EXPECT_TRUE(p.passwordRejected);
    // The refused prompt is counted too: one answered and one refused make 2.
    EXPECT_EQ(p.passwordPrompts, 2);
    EXPECT_EQ(p.explain(QString()), kRejected);
}

TEST(TunnelAskPassPolicy, RefusedQuestionsAreQuotedOnceAndShortened)
{
    TunnelAskPassPolicy p = policy();
    EXPECT_EQ(p.decide(QStringLiteral("root@bastion.exemple.fr's password:")), D::refuse);
    EXPECT_EQ(p.decide(QStringLiteral("Verification code:")), D::refuse);
    // The first refused question is kept; the verification code asked after it does not replace
    // it.
    EXPECT_EQ(p.refused, QStringLiteral("root@bastion.exemple.fr's password:"));
    // The refused question also wins over "Permission denied", which by itself would not say why
    // no password was sent.
    EXPECT_EQ(p.explain(QStringLiteral("Permission denied")), refusedSentence(QStringLiteral("root@bastion.exemple.fr's password:")));
    // Even after the password was sent and rejected, the refused question wins.
    p.decide(QStringLiteral("admin@bastion.exemple.fr's password:"));
    p.passwordSent = true;
    p.decide(QStringLiteral("admin@bastion.exemple.fr's password:"));
    EXPECT_EQ(p.explain(QString()), refusedSentence(QStringLiteral("root@bastion.exemple.fr's password:")));

    TunnelAskPassPolicy longOne = policy();
    longOne.decide(QString(200, QLatin1Char('x')));
    // Shortened by the display rules: 119 characters and an ellipsis.
    EXPECT_EQ(longOne.explain(QString()), refusedSentence(QString(119, QLatin1Char('x')) + QStringLiteral("…")));

    TunnelAskPassPolicy lines = policy();
    // 201 characters with a line break after the first 100. The quote still comes out 120 long, so
    // it runs on past the break instead of stopping there.
    lines.decide(QString(100, QLatin1Char('a')) + QLatin1Char('\n') + QString(100, QLatin1Char('b')));
    // Cuts out what stands between the quotation marks, leaving the sentence around it aside.
    const QString shown = lines.explain(QString())->section(QStringLiteral("« "), 1).section(QStringLiteral(" »"), 0, 0);
    EXPECT_EQ(shown.size(), 120);
    EXPECT_TRUE(shown.startsWith(QString(100, QLatin1Char('a'))));

    // Escape sequences of a hostile server are not shown as they are.
    TunnelAskPassPolicy hostile = policy();
    hostile.decide(QStringLiteral("Code \x1b]0;titre\x07:"));
    EXPECT_FALSE(hostile.explain(QString())->contains(QChar(0x1b)));
}

TEST(TunnelAskPassPolicy, DeclinedWinsAndStopsCounting)
{
    TunnelAskPassPolicy p = policy();
    EXPECT_EQ(p.decide(QStringLiteral("Verification code:")), D::refuse);
    EXPECT_EQ(p.decide(QStringLiteral("admin@bastion.exemple.fr's password:")), D::answer);
    p.declined = true;
    // Once declined, a login prompt is refused without being counted. Otherwise this second prompt
    // would raise the count to 2 and look like a rejected password.
    EXPECT_EQ(p.decide(QStringLiteral("admin@bastion.exemple.fr's password:")), D::refuse);
    EXPECT_EQ(p.passwordPrompts, 1);
    EXPECT_FALSE(p.passwordRejected);
    // Declining outranks both the verification code refused earlier and the "Permission denied" in
    // the output.
    EXPECT_EQ(p.explain(QStringLiteral("Permission denied")), kDeclined);
}

TEST(TunnelAskPassSession, SharedStateBehindTheLock)
{
    TunnelAskPassSession session(policy());
    EXPECT_EQ(session.decide(QStringLiteral("admin@bastion.exemple.fr's password:")), D::answer);
    session.setAsking(true);
    EXPECT_TRUE(session.snapshot().asking);
    session.setAsking(false);
    // Marks the password as sent and stores the given time in one call; both are checked in the
    // snapshot below.
    session.markSent(1234);
    const auto s = session.snapshot();
    EXPECT_FALSE(s.asking);
    EXPECT_TRUE(s.policy.passwordSent);
    EXPECT_EQ(s.sentAtMs, 1234);
    // The earlier snapshot s is a copy, so the change is looked for in a new one.
    session.markDeclined();
    EXPECT_TRUE(session.snapshot().policy.declined);
}
