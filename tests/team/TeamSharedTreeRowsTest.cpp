// A shared folder's content in the sidebar: the tree built by the personal tree's builder from the
// items' paths and the folder's subfolders, and who may drag its sessions.
#include "team/TeamSharedTreeRows.h"

#include "TeamMemberFixtures.h"

#include <gtest/gtest.h>

using namespace kol;

namespace {

TeamSessionItem item(const char* name, const char* path, const char* ownFolder = "Perso")
{
    TeamSessionItem i;
    i.session.name = QString::fromUtf8(name);
    i.session.folder = QString::fromUtf8(ownFolder);
    i.path = QString::fromUtf8(path);
    return i;
}

TeamFolderState folderOf(QList<TeamSessionItem> sessions, QStringList subfolders = {},
                         const QStringList& credentialPaths = {})
{
    TeamFolderState folder;
    folder.sessions = std::move(sessions);
    folder.subfolders = std::move(subfolders);
    for (const QString& path : credentialPaths) {
        TeamCredentialItem credential;
        credential.path = path;
        folder.credentials.append(credential);
    }
    return folder;
}

// "name(count)[children]" for folders, the name for sessions.
QString shape(const std::vector<SessionNode>& nodes)
{
    QStringList parts;
    for (const SessionNode& n : nodes) {
        if (n.isFolder())
            parts.append(QStringLiteral("%1(%2)[%3]").arg(n.name).arg(n.sessionCount()).arg(shape(*n.children)));
        else
            parts.append(n.name);
    }
    return parts.join(QLatin1Char(','));
}

} // namespace

TEST(TeamSharedTreeRowsTest, TreeOfAFolder)
{
    // Declared subfolders, and a folder holding only a credential.
    const TeamFolderState folder = folderOf(
        {
            item("Serveur 10", ""),          item("Serveur 2", ""),
            item("Alpha", "Prod/Web/Front"), item("web", "Prod"),
            item("Zulu", "Prod"),            item("Serveur 2", "Prod"),
        },
        {QStringLiteral("Vide"), QStringLiteral("Prod")}, {QStringLiteral("Clés")});
    const std::vector<SessionNode> root = TeamSharedTreeRows::nodes(folder);
    // Subfolders first whatever their names; digits read as numbers; an intermediate folder implied
    // by a deeper path; counts include every level below; an empty subfolder counts 0.
    EXPECT_EQ(shape(root), QStringLiteral("Clés(0)[],Prod(4)[Web(1)[Front(1)[Alpha]],Serveur 2,web,Zulu],Vide(0)[],"
                                          "Serveur 2,Serveur 10"));
    // A session sits at its item's path, not at the folder its record names.
    const SessionNode& prod = root[1];
    EXPECT_EQ(prod.id, QStringLiteral("folder:Prod"));
    EXPECT_EQ((*prod.children)[1].session()->folder, QStringLiteral("Prod"));
    EXPECT_TRUE(TeamSharedTreeRows::nodes(TeamFolderState{}).empty());
}

TEST(TeamSharedTreeRowsTest, EqualNamesKeepTheFolderOrder)
{
    TeamSessionItem first = item("Serveur", ""), second = item("Serveur", "");
    first.session.host = QStringLiteral("un");
    second.session.host = QStringLiteral("deux");
    const auto root = TeamSharedTreeRows::nodes(folderOf({first, second}));
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root[0].session()->host, QStringLiteral("un"));
    const auto swapped = TeamSharedTreeRows::nodes(folderOf({second, first}));
    EXPECT_EQ(swapped[0].session()->host, QStringLiteral("deux"));
}

TEST(TeamSharedTreeRowsTest, DragPayloadAndWhoMayDrag)
{
    const QUuid id = QUuid::fromString(QStringLiteral("0a1b2c3d-0000-4000-8000-00000000000a"));
    EXPECT_EQ(TeamSharedTreeRows::dragPayload(QStringLiteral("ab12"), id),
              QStringLiteral("kolteam:ab12:0A1B2C3D-0000-4000-8000-00000000000A"));
    const struct {
        TeamRole role;
        std::optional<QStringList> rights;
        bool drags;
    } cases[] = {
        {TeamRole::owner, std::nullopt, true},
        {TeamRole::admin, std::nullopt, true},
        {TeamRole::member, QStringList{"edit"}, true},
        {TeamRole::member, QStringList{"create", "delete"}, false},
        {TeamRole::connect, QStringList{"edit"}, false},
        {TeamRole::connectHidden, std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TeamSharedTreeRows::canDrag(test::teamMember(QStringLiteral("me"), QString(), c.role, c.rights)), c.drags) << toString(c.role).toStdString();
    }
}
