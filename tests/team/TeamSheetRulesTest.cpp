// The team sheets without widgets: when their main buttons act, the rights check boxes and what
// saving them writes, the setup sheet's failure line and the invite sheet's buttons.
#include "team/TeamSheetRules.h"

#include "TeamMemberFixtures.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TeamSheetRules;

namespace {

// Filters without reordering, so the comparisons below also pin the order in which rightBoxes
// lists its boxes. A disabled box leaves no trace here: an empty result can mean no box at all,
// which is why the unloaded case also checks the number of boxes.
QStringList enabledKeys(const QList<RightBox>& boxes)
{
    QStringList keys;
    for (const RightBox& box : boxes) {
        if (box.enabled)
            keys.append(box.key);
    }
    return keys;
}

} // namespace

TEST(TeamSheetRulesTest, NamesThatEnableTheMainButton)
{
    // One UTF-16 unit but two bytes in UTF-8. Repeated 24 times it makes 48 bytes and passes, 25
    // times 50 bytes and fails, so the two rows tell a limit in bytes from one in characters.
    const QString e = QStringLiteral("\u00E9");
    const struct {
        QString name;
        bool accepted;
    } cases[] = {
        {QStringLiteral("Support"), true},
        {QStringLiteral("   "), false},
        {QString(), false},
        {QStringLiteral("  Support "), true},
        {e.repeated(24), true},   // 48 bytes
        {e.repeated(25), false},  // 50 bytes, fewer than 48 characters
        {QStringLiteral("Sup\u0007port"), false},
        {QStringLiteral("Sup\u2028port"), false},
    };
    // One table serves three functions because the name of a folder, of a team and of a joining
    // person follow the same rule. canJoin gets a code that is not blank, so that only the name
    // decides its answer.
    for (const auto& c : cases) {
        EXPECT_EQ(canCreateFolder(c.name), c.accepted) << c.name.toStdString();
        EXPECT_EQ(canCreateTeam(c.name), c.accepted) << c.name.toStdString();
        EXPECT_EQ(canJoin(QStringLiteral("ABCD-EFGH"), c.name), c.accepted) << c.name.toStdString();
    }
    // The name is good here, so the refusal comes from the code alone: spaces and a tab count as
    // no code.
    EXPECT_FALSE(canJoin(QStringLiteral(" \t "), QStringLiteral("Bruno")));
    // The code is checked when sent, not here.
    EXPECT_TRUE(canJoin(QStringLiteral("x"), QStringLiteral("Bruno")));
}

TEST(TeamSheetRulesTest, SetupFailureLine)
{
    using K = TeamJoinProgress::Kind;
    const QString refused = QStringLiteral("Ce code a déjà servi ou a expiré. Demandez-en un nouveau à l'administrateur.");
    const QString timedOut =
        QStringLiteral("Pas de réponse. L'app de l'administrateur doit être ouverte. Demandez-lui un nouveau code.");
    // With no error text, the line comes from the kind of progress: refused and timedOut each have
    // a sentence of their own.
    EXPECT_EQ(setupFailure(std::nullopt, K::refused), refused);
    EXPECT_EQ(setupFailure(std::nullopt, K::timedOut), timedOut);
    // An error text wins over the kind. The same K::refused that gave the sentence about the used
    // code now gives "Erreur" unchanged.
    EXPECT_EQ(setupFailure(QStringLiteral("Erreur"), K::refused), QStringLiteral("Erreur"));
    // States that are not failures must give no line at all, which is nullopt and not an empty
    // string.
    for (const K quiet : {K::editing, K::waiting, K::joined})
        EXPECT_EQ(setupFailure(std::nullopt, quiet), std::nullopt);
}

TEST(TeamSheetRulesTest, RightsBoxes)
{
    const TeamMember owner = test::teamMember(QStringLiteral("o"), QStringLiteral("Olga"), TeamRole::owner);
    const TeamMember admin = test::teamMember(QStringLiteral("a"), QStringLiteral("Ana"), TeamRole::admin);
    const TeamMember editor = test::teamMember(QStringLiteral("r"), QStringLiteral("Rita"), TeamRole::member,
                                               test::rights({"rights", "edit", "invite"}));
    const TeamMember withEdit = test::teamMember(QStringLiteral("m"), QStringLiteral("Max"), TeamRole::member,
                                                 test::rights({"edit"}));
    const TeamMember without = test::teamMember(QStringLiteral("n"), QStringLiteral("Noé"), TeamRole::member,
                                                test::rights({}));
    // The member list is the same for the calls below; only the person looking and the person
    // looked at change, so a difference between two results comes from those two.
    const auto boxes = [&](const TeamMember& me, const TeamMember& member) {
        TeamFolderState folder;
        folder.me = me;
        folder.head.members = {owner, admin, editor, withEdit, without};
        return enabledKeys(rightBoxes(member, &folder));
    };
    // An owner may change the whole list on a plain member, in the order of TeamRights::all().
    EXPECT_EQ(boxes(owner, withEdit), TeamRights::all());
    // Being an owner does not open the boxes on one's own row.
    EXPECT_TRUE(boxes(owner, owner).isEmpty());
    // The admin role can give nothing here, even to a member who holds no right yet.
    EXPECT_TRUE(boxes(admin, without).isEmpty());
    // Holding "rights" and "edit" but not "create": "edit" may be given, not taken away.
    EXPECT_EQ(boxes(editor, without), (QStringList{"edit", "invite", "rights"}));
    // Max already holds "edit", so clearing that box would be a withdrawal, and Rita lacks
    // "create". He holds neither "invite" nor "rights", so those two would be grants of rights she
    // has herself.
    EXPECT_EQ(boxes(editor, withEdit), (QStringList{"invite", "rights"}));

    // With no folder the boxes are still listed, with their labels, but none can be ticked. The
    // ASSERT on the size protects the index used two lines further down.
    const QList<RightBox> unloaded = rightBoxes(withEdit, nullptr);
    ASSERT_EQ(unloaded.size(), 8);
    EXPECT_TRUE(enabledKeys(unloaded).isEmpty());
    EXPECT_EQ(unloaded[1].label, QStringLiteral("Voir et copier les mots de passe"));
}

TEST(TeamSheetRulesTest, SavingRights)
{
    // The connect role starts on its effective rights, whatever its stored list holds.
    const TeamMember connect = test::teamMember(QStringLiteral("c"), QStringLiteral("Cy"), TeamRole::connect,
                                                test::rights({"delete"}));
    // The stored "delete" does not show up: the boxes start from what the role really gives,
    // "connect" and "passwords".
    QSet<QString> checked = initialRights(connect);
    EXPECT_EQ(checked, (QSet<QString>{"connect", "passwords"}));
    // An untouched set has nothing to save.
    EXPECT_FALSE(canSaveRights(checked, connect, false));
    checked.insert(QStringLiteral("edit"));
    EXPECT_TRUE(canSaveRights(checked, connect, false));
    // The same changed set that could be saved one line above is held back once the last argument
    // is true.
    EXPECT_FALSE(canSaveRights(checked, connect, true));
    // Taking "edit" out again brings the set back to its start. The button compares contents with
    // the initial rights and does not remember that a box was touched.
    checked.remove(QStringLiteral("edit"));
    EXPECT_FALSE(canSaveRights(checked, connect, false));

    // What is written comes in a fixed order whatever the order given, and "tout", which is no
    // known right, is dropped.
    EXPECT_EQ(savedRights({"rights", "edit", "connect", "tout"}), (QStringList{"connect", "edit", "rights"}));
    EXPECT_TRUE(savedRights({}).isEmpty());
}

TEST(TeamSheetRulesTest, InviteButtonsPerState)
{
    using B = InviteButtons;
    // The buttons and the life of the code are separate answers: waiting and joined share the same
    // buttons, but only waiting has a live code. When the code has expired the two buttons change
    // places, and before any progress there is only the one that closes.
    const struct {
        std::optional<TeamInviteProgress> progress;
        B buttons;
        bool live;
    } cases[] = {
        {std::nullopt, B::doneOnly, false},
        {TeamInviteProgress::waiting(12), B::newCodeThenDone, true},
        {TeamInviteProgress::joined(QStringLiteral("Bruno")), B::newCodeThenDone, false},
        {TeamInviteProgress::expired(), B::doneThenNewCode, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inviteButtons(c.progress), c.buttons);
        EXPECT_EQ(inviteCodeLive(c.progress), c.live);
    }
}

TEST(TeamSheetRulesTest, InviteExplanationNamesOnlyWhatIsShown)
{
    // The flag decides whether the text speaks of a link as well as a code. With false the word
    // "lien" must be gone, since the sheet would then explain something it does not show.
    EXPECT_EQ(TeamSheetRules::inviteExplanation(QStringLiteral("Prod"), true),
              QStringLiteral("Envoyez ce lien ou ce code à la personne. Elle rejoint « Prod » dès qu'elle l'a saisi "
                             "dans Kolvenmark, si votre app reste ouverte."));
    EXPECT_EQ(TeamSheetRules::inviteExplanation(QStringLiteral("Prod"), false),
              QStringLiteral("Envoyez ce code à la personne. Elle rejoint « Prod » dès qu'elle l'a saisi dans "
                             "Kolvenmark, si votre app reste ouverte."));
}

TEST(TeamSheetRulesTest, AWaitingCodeIsShownAgainOnlyWithTwoMinutesLeft)
{
    // A fixed moment in UTC. The ages below are subtracted from it, so the limits are exact to the
    // millisecond and do not depend on when the test runs.
    const QDateTime now(QDate(2026, 12, 17), QTime(10, 0, 0), Qt::UTC);
    const auto made = [&](qint64 ageMs, bool used = false) {
        return TeamInvitation{QUuid::createUuid(), QStringLiteral("f"), QStringLiteral("ABCD1234"),
                              now.addMSecs(-ageMs), used, std::nullopt};
    };
    // A code lives five minutes here: at 180 000 ms exactly 120 000 are left and it is still
    // shown, at 180 001 only 119 999 are left and it is not.
    const TeamInvitation fresh = made(1'000), minute = made(60'000), edge = made(180'000), late = made(180'001),
                         used = made(1'000, true);
    // The ids are random on each run, so the rows compare with the id of the invitation itself. In
    // the row with two, the newest stands last in the list, so taking the first entry would fail.
    const struct {
        const char* what;
        QList<TeamInvitation> active;
        std::optional<QUuid> shown;
    } cases[] = {
        {"none waiting", {}, std::nullopt},
        {"made a second ago", {fresh}, fresh.id},
        {"four minutes left", {minute}, minute.id},
        {"exactly two minutes left", {edge}, edge.id},
        {"a moment less than two minutes", {late}, std::nullopt},
        {"the newest of two", {minute, fresh}, fresh.id},
        {"a used one is never shown", {used}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reusableInvitation(c.active, now), c.shown) << c.what;
}
