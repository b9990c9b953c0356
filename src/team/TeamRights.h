#pragma once
// Roles and rights of the members of a shared folder, and the record of one current member.

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace kol {

class JSONValue;

// In this order: owner first. The raw values are "owner", "admin", "member", "connect" and
// "connect-hidden".
enum class TeamRole { owner, admin, member, connect, connectHidden };

QString toString(TeamRole role);
std::optional<TeamRole> teamRoleFromString(const QString& text);
// Every role, owner first.
const QList<TeamRole>& allTeamRoles();
// Owner and admin.
bool isAdministrative(TeamRole role);
// "Administrateur" for the owner; "Membre" for every other role, admin included.
QString label(TeamRole role);

// One current member of a shared folder, as its members file lists it.
struct TeamMember {
    QString id;    // 32 lower-case hex: the member id of enc and sign
    QString name;  // display name
    QString enc;   // X25519 public key, hex
    QString sign;  // Ed25519 public key, hex
    TeamRole role = TeamRole::member;
    qint64 added = 0;  // ms since 1970
    QString addedBy;   // member id
    std::optional<QStringList> rights;  // stored rights; only members rely on them
    friend bool operator==(const TeamMember&, const TeamMember&) = default;

    // enc and sign decode from hex and their member id, in lower-case hex, is `id` exactly.
    bool hasConsistentID() const;

    // Throws DecodeError when a required key is missing or of the wrong type, or the role unknown.
    static TeamMember fromJson(const JSONValue& json);
    JSONValue toJson() const;
};

namespace TeamRights {

// The eight right keys, in canonical order.
const QStringList& all();
// The rights in force for a member of `role` with the stored `rights`: owner, all eight; admin,
// connect, passwords, create, edit and delete; member, the stored ones among the eight (none when
// absent); connect, connect and passwords; connectHidden, connect.
QSet<QString> effective(TeamRole role, const std::optional<QStringList>& rights);
// Without repeats: the known keys in canonical order, then the unknown ones as they first appeared.
QStringList ordered(const QStringList& keys);
// The French label of a key; an unknown key is returned as it is.
QString label(const QString& key);

// ["connect"]: the stored rights of a member who has just joined.
const QStringList& defaults();
// ["create", "edit", "delete"]: losing one of them rotates the folder key.
const QStringList& writing();
// ["connect", "passwords", "create", "edit", "delete"].
const QStringList& content();

} // namespace TeamRights

} // namespace kol
