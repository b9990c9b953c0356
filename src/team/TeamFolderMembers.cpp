/*
 * Turns a verified folder state into what the member rows need: their order, an avatar colour and
 * letter, and the flags of each menu. The functions are independent and keep no state, so the
 * flags must be computed again for each new folder state. Rules on rights and removal are asked of
 * TeamVault, not repeated here.
 */
#include "team/TeamFolderMembers.h"

#include "model/Text.h"
#include "team/TeamTextOrder.h"
#include "team/TeamVault.h"

#include <algorithm>

namespace kol::TeamFolderMembers {

QList<TeamMember> sorted(QList<TeamMember> members)
{
    std::stable_sort(members.begin(), members.end(), [](const TeamMember& a, const TeamMember& b) {
        const bool ownerA = a.role == TeamRole::owner;
        const bool ownerB = b.role == TeamRole::owner;
        if (ownerA != ownerB)
            return ownerA;
        if (const int c = TeamTextOrder::compare(a.name.toLower(), b.name.toLower()); c != 0)
            return c < 0;
        return TeamTextOrder::less(a.id, b.id);
    });
    return members;
}

AvatarColor avatarColor(const QString& memberID)
{
    // Reducing at each step keeps h under 65536, so the product can't overflow 32 bits. For "ab":
    // 97, then 97 × 31 + 98 = 3105, and 3105 mod 7 = 4, pink.
    quint32 h = 0;
    for (const char byte : memberID.toUtf8())
        h = (h * 31 + quint8(byte)) % 65536;
    return AvatarColor(h % 7);
}

QString avatarLetter(const QString& name)
{
    return name.left(Text::firstCharacterLength(name)).toUpper();
}

MemberActions MemberActions::of(const TeamMember& member, const TeamFolderState& folder)
{
    const TeamMember& me = folder.me;
    MemberActions actions;
    // Returning here leaves the three other flags false on one's own row.
    if (member.id == me.id) {
        actions.canStepDown = me.role == TeamRole::owner && folder.head.owners().size() >= 2;
        return actions;
    }
    actions.canMakeAdministrator = me.role == TeamRole::owner && member.role != TeamRole::owner;
    actions.canChangeRights = member.role != TeamRole::owner
                              && std::any_of(TeamRights::all().cbegin(), TeamRights::all().cend(), [&](const QString& key) {
                                     return TeamVault::canChangeRight(key, member, folder);
                                 });
    actions.canRemove = TeamVault::canRemove(member, folder);
    return actions;
}

} // namespace kol::TeamFolderMembers
