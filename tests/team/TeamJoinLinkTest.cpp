// Join links opened with the application, the state of an invitation and of a join request over
// time, and the invite sheet's countdown and link.
#include "team/TeamInviteCode.h"
#include "team/TeamInviteProgress.h"
#include "team/TeamJoinLink.h"

#include <gtest/gtest.h>

using namespace kol;

TEST(TeamJoinLinkTest, CodeOfALink)
{
    const struct {
        const char* url;
        std::optional<QString> code;
    } cases[] = {
        {"kolvenmark://rejoindre/abcd-efgh", QStringLiteral("ABCD-EFGH")},
        {"KOLVENMARK://REJOINDRE/ABCDEFGH", QStringLiteral("ABCD-EFGH")},
        // Read fully decoded: an encoded space is skipped like a typed one.
        {"kolvenmark://rejoindre/AB%20CD%20EF%20GH", QStringLiteral("ABCD-EFGH")},
        {"kolvenmark://rejoindre//ABCDEFGH//", QStringLiteral("ABCD-EFGH")},
        {"kolvenmark://rejoindre/oil0-1234", QStringLiteral("0110-1234")},
        {"kolvenmark://rejoindre/ABCDEFGH?x=1#autre", QStringLiteral("ABCD-EFGH")},
        // A decoded "#" is where a pasted link's code starts.
        {"kolvenmark://rejoindre/xyz%23ABCDEFGH", QStringLiteral("ABCD-EFGH")},
        {"kolvenmark://rejoindre/", std::nullopt},
        {"kolvenmark://rejoindre", std::nullopt},
        {"kolvenmark://rejoindre/ABCD/EFGH", std::nullopt},
        {"kolvenmark://rejoindre/ABCD%2FEFGH", std::nullopt},
        {"kolvenmark://moi@rejoindre/ABCDEFGH", std::nullopt},
        {"kolvenmark://moi:secret@rejoindre/ABCDEFGH", std::nullopt},
        {"kolvenmark://rejoindre:8080/ABCDEFGH", std::nullopt},
        {"kolvenmark://join/ABCDEFGH", std::nullopt},
        {"https://rejoindre/ABCDEFGH", std::nullopt},
        {"kolvenmark:rejoindre/ABCDEFGH", std::nullopt},
        {"kolvenmark://rejoindre/ABCDEFG", std::nullopt},
        {"kolvenmark://rejoindre/ABCDEFGHJ", std::nullopt},
        {"kolvenmark://rejoindre/ABCDEFGU", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamJoinLink::code(QUrl(QString::fromUtf8(c.url))), c.code) << c.url;
}

TEST(TeamJoinLinkTest, InvitationOverTime)
{
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    const auto at = [&](qint64 ms) { return created.addMSecs(ms); };
    using P = TeamInviteProgress;
    const struct {
        bool used;
        std::optional<QString> joinedName;
        qint64 elapsedMs;
        P expected;
    } cases[] = {
        {false, std::nullopt, 0, P::waiting(300)},
        {false, std::nullopt, 500, P::waiting(300)},
        {false, std::nullopt, 1'000, P::waiting(299)},
        {false, std::nullopt, 299'200, P::waiting(1)},
        {false, std::nullopt, 300'000, P::expired()},
        {false, std::nullopt, 900'000, P::expired()},
        {true, QStringLiteral("Bruno"), 100, P::joined(QStringLiteral("Bruno"))},
        {true, std::nullopt, 900'000, P::joined(QStringLiteral("?"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(P::of(c.used, c.joinedName, created, at(c.elapsedMs)), c.expected) << c.elapsedMs;

    struct Invitation {
        bool used = false;
        std::optional<QString> joinedName;
        QDateTime created;
    };
    EXPECT_EQ(P::of(Invitation{false, std::nullopt, created}, at(299'200)), P::waiting(1));
}

TEST(TeamJoinLinkTest, JoinRequestOverTime)
{
    const QDateTime sent = QDateTime::fromMSecsSinceEpoch(1'800'000'000'000, Qt::UTC);
    const auto join = [&](const char* code, qint64 sentMs, bool refused) {
        TeamPendingJoin j;
        j.code = QString::fromLatin1(code);
        j.created = sent.addMSecs(sentMs);
        j.refused = refused;
        return j;
    };
    const QString code = QStringLiteral("ABCDEFGH");
    using K = TeamJoinProgress::Kind;
    const struct {
        const char* what;
        std::optional<QString> submitted;
        QList<TeamPendingJoin> joins;
        qint64 nowMs;
        K expected;
    } cases[] = {
        {"nothing submitted", std::nullopt, {join("ABCDEFGH", 0, false)}, 0, K::editing},
        {"no request left", code, {}, 0, K::joined},
        {"only another code", code, {join("ZZZZZZZZ", 0, false)}, 0, K::joined},
        {"codes compare exactly", code, {join("abcdefgh", 0, false)}, 0, K::joined},
        {"just sent", code, {join("ABCDEFGH", 0, false)}, 899'999, K::waiting},
        {"900 s after", code, {join("ABCDEFGH", 0, false)}, 900'000, K::timedOut},
        {"refused at any age", code, {join("ABCDEFGH", 0, true)}, 1, K::refused},
        {"the later request decides", code, {join("ABCDEFGH", 0, true), join("ABCDEFGH", 600'000, false)}, 900'000,
         K::waiting},
        {"the later refusal decides", code, {join("ABCDEFGH", 600'000, false), join("ABCDEFGH", 0, true)}, 0,
         K::refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TeamJoinProgress::of(c.submitted, c.joins, sent.addMSecs(c.nowMs)), c.expected) << c.what;
}

TEST(TeamJoinLinkTest, CountdownStatusAndLink)
{
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{300, "Valable encore 5:00"}, {61, "Valable encore 1:01"}, {1, "Valable encore 0:01"},
                 {0, "Valable encore 0:00"}, {-4, "Valable encore 0:00"}, {600, "Valable encore 10:00"}};
    for (const auto& c : cases)
        EXPECT_EQ(TeamInviteProgress::countdownText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;

    EXPECT_EQ(TeamInviteProgress::waiting(61).statusText(QStringLiteral("Prod")), QStringLiteral("Valable encore 1:01"));
    EXPECT_EQ(TeamInviteProgress::joined(QStringLiteral("Bruno %2")).statusText(QStringLiteral("Prod")),
              QStringLiteral("Bruno %2 a rejoint « Prod »."));
    // A folder whose state is not loaded shows nothing between the quotes.
    EXPECT_EQ(TeamInviteProgress::joined(QStringLiteral("?")).statusText(QString()), QStringLiteral("? a rejoint «  »."));
    EXPECT_EQ(TeamInviteProgress::expired().statusText(QStringLiteral("Prod")), QStringLiteral("Ce code a expiré."));

    const QString link = TeamInviteProgress::invitationLink(QStringLiteral("https://kolvenmark.example"),
                                                            QStringLiteral("7KQ2M9XA"));
    EXPECT_EQ(link, QStringLiteral("https://kolvenmark.example/rejoindre#7KQ2-M9XA"));
    // The joining side takes the whole pasted link for its code.
    EXPECT_EQ(TeamInviteCode::parse(link).text, QStringLiteral("7KQ2M9XA"));
    EXPECT_EQ(TeamJoinLink::code(QUrl(QStringLiteral("kolvenmark://rejoindre/7kq2-m9xa"))), QStringLiteral("7KQ2-M9XA"));
}
