// The shared folder page without widgets: its face, the controls each role gets, the session row
// texts, the passwords-to-change banner and the removal sheet's password list.
#include "team/TeamFolderPageRules.h"

#include "model/SessionType.h"

#include "TeamMemberFixtures.h"

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::TeamFolderPageRules;

namespace {

TeamPasswordToChange toChange(const char* credential, const char* member)
{
    return {QStringLiteral("id-") + QString::fromUtf8(credential), QString::fromUtf8(credential),
            QString::fromUtf8(member), 0};
}

} // namespace

TEST(TeamFolderPageRulesTest, FaceOfThePage)
{
    EXPECT_EQ(face(nullptr), Face::noAccess);
    TeamFolderState folder;
    folder.me = test::teamMember(QStringLiteral("me"), QString(), TeamRole::owner);
    EXPECT_EQ(face(&folder), Face::unrecognized);
    folder.ownerConfirmed = true;
    EXPECT_EQ(face(&folder), Face::content);
}

TEST(TeamFolderPageRulesTest, ControlsPerRole)
{
    const struct {
        TeamRole role;
        std::optional<QStringList> rights;
        Controls expected;
    } cases[] = {
        {TeamRole::owner, std::nullopt, {true, true, true, true, true, true}},
        // The admin role holds the five content rights but may not invite.
        {TeamRole::admin, std::nullopt, {false, true, true, true, true, true}},
        {TeamRole::member, test::rights({"connect", "edit"}), {false, false, true, false, true, false}},
        {TeamRole::member, std::nullopt, {}},
        {TeamRole::connect, test::rights({"delete"}), {false, false, true, true, false, false}},
        {TeamRole::connectHidden, std::nullopt, {false, false, true, false, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controls(test::teamMember(QStringLiteral("me"), QString(), c.role, c.rights)), c.expected)
            << toString(c.role).toStdString();
    EXPECT_EQ(emptyText(true), QStringLiteral("Rien pour l'instant. Partagez une de vos sessions ou ajoutez un identifiant."));
    EXPECT_EQ(emptyText(false), QStringLiteral("Rien pour l'instant."));
}

TEST(TeamFolderPageRulesTest, SessionRowTexts)
{
    Session s;
    s.type = SessionType::ssh;
    s.host = QStringLiteral("web-01.example");
    EXPECT_EQ(sessionSubtitle(s), label(SessionType::ssh) + QStringLiteral(" · web-01.example"));
    s.host.clear();
    EXPECT_EQ(sessionSubtitle(s), label(SessionType::ssh) + QStringLiteral(" · "));
    EXPECT_EQ(ignoredOptionsLine({}), std::nullopt);
    EXPECT_EQ(ignoredOptionsLine({QStringLiteral("transfert de l'agent SSH"), QStringLiteral("X11")}),
              QStringLiteral("Options avancées ignorées : transfert de l'agent SSH, X11"));
}

TEST(TeamFolderPageRulesTest, PasswordsAfterADeparture)
{
    EXPECT_EQ(toChangeTitle(2), QStringLiteral("Mots de passe à changer (2)"));
    EXPECT_EQ(toChangeLine(toChange("Routeur", "Bruno")), QStringLiteral("Routeur — vu par Bruno"));

    TeamDepartureReport report;
    EXPECT_EQ(passwordHeading(report, QStringLiteral("Bruno")), std::nullopt);
    EXPECT_EQ(passwordList(report), QString());

    report.passwords = {toChange("Routeur", "Bruno"), toChange("NAS", "Bruno"), toChange("Base", "Bruno")};
    EXPECT_EQ(passwordHeading(report, QStringLiteral("Bruno")),
              (PasswordHeading{QStringLiteral("Mots de passe que cette personne a pu voir, à changer :"), false}));
    EXPECT_EQ(passwordList(report), QStringLiteral("Routeur\nNAS\nBase"));

    // Passwords used on the member's behalf: the warning names the member.
    report.usedButNotShown = true;
    const auto warning = passwordHeading(report, QStringLiteral("Bruno"));
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->warning);
    EXPECT_TRUE(warning->text.startsWith(QStringLiteral("Bruno ne voyait pas les mots de passe dans Kolvenmark")));
    // With none used there is nothing to change: no line asks to change "at least" some, above the
    // one that says none is concerned.
    report.passwords.clear();
    EXPECT_EQ(passwordHeading(report, QStringLiteral("Bruno")), std::nullopt);
}
