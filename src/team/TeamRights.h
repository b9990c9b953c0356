#pragma once
// Roles and rights of the members of a shared folder.

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

enum class TeamRole { owner, admin, member, connect, connectHidden };

struct TeamMember {
    TeamRole role = TeamRole::member;
    std::optional<QStringList> rights;  // stored rights; only members rely on them
    friend bool operator==(const TeamMember&, const TeamMember&) = default;
};

namespace TeamRights {

// The eight right names, in their order.
const QStringList& all();
// The rights in force for a member of `role` with the stored `rights`: owner, all eight; admin,
// connect, passwords, create, edit and delete; member, the stored ones among the eight (none when
// absent); connect, connect and passwords; connectHidden, connect.
QSet<QString> effective(TeamRole role, const std::optional<QStringList>& rights);

} // namespace TeamRights

} // namespace kol
