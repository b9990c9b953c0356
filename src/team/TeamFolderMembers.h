#pragma once
// The members of a shared folder as its page and the sidebar list them: one display order, the
// avatar colour of a member id, and what the user may do to each member (the entries of the
// member's menu). Plain inputs: the folder's current members and the user's own member record.

#include "team/TeamRights.h"

#include <QList>
#include <QString>

namespace kol::TeamFolderMembers {

// Owners first; then by lower-cased name, then by id, both compared by scalar values after
// canonical composition (no locale: "carol" (owner), "Alice", "bob"); a stable sort.
QList<TeamMember> sorted(QList<TeamMember> members);

enum class AvatarColor { green, blue, purple, orange, pink, teal, indigo };
// h = (h × 31 + byte) mod 65536 over the id's UTF-8 bytes, then entry h mod 7 of the palette: it
// depends on the id only, so a rename keeps the colour.
AvatarColor avatarColor(const QString& memberID);
// The first character (grapheme cluster) of the name, upper-cased.
QString avatarLetter(const QString& name);

// What the user (`me`) may do to one member of the folder whose current members are `members`.
struct MemberActions {
    bool canMakeAdministrator = false;  // "Rendre administrateur…"
    bool canChangeRights = false;       // "Droits…"
    bool canRemove = false;             // "Retirer du dossier…"
    bool canStepDown = false;           // "Ne plus être administrateur", on one's own row only
    bool operator==(const MemberActions&) const = default;
    // The row shows its menu only when one flag is set.
    bool any() const { return canMakeAdministrator || canChangeRights || canRemove || canStepDown; }

    static MemberActions of(const TeamMember& member, const TeamMember& me, const QList<TeamMember>& members);
};

// Whether `me` may switch the right `key` of `member` (another member): owners always; members
// holding "rights" only for a key they hold themselves, and taking a writing right away only when
// they may create; never on an owner, never for another role.
bool canChangeRight(const QString& key, const TeamMember& member, const TeamMember& me);
// Whether `me` may remove `member`: never oneself nor someone no longer listed; an owner anyone; an
// admin the connect roles; a member holding "remove" and "create" anyone but an owner.
bool canRemove(const TeamMember& member, const TeamMember& me, const QList<TeamMember>& members);

} // namespace kol::TeamFolderMembers
