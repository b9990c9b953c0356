#pragma once
// The members of a shared folder as its page and the sidebar list them: one display order, the
// avatar colour of a member id, and what the user may do to each member (the entries of the
// member's menu).

#include "team/TeamFolderState.h"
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

// What the user (the folder's `me`) may do to one of its current members.
struct MemberActions {
    bool canMakeAdministrator = false;  // "Rendre administrateur…"
    bool canChangeRights = false;       // "Droits…"
    bool canRemove = false;             // "Retirer du dossier…"
    bool canStepDown = false;           // "Ne plus être administrateur", on one's own row only
    bool operator==(const MemberActions&) const = default;
    // The row shows its menu only when one flag is set.
    bool any() const { return canMakeAdministrator || canChangeRights || canRemove || canStepDown; }

    // On one's own row only stepping down, for an owner beside another owner. On another member's:
    // making a non-owner administrator is an owner's; changing rights needs one right the vault
    // lets the user switch on a non-owner; removing is the vault's rule.
    static MemberActions of(const TeamMember& member, const TeamFolderState& folder);
};

} // namespace kol::TeamFolderMembers
