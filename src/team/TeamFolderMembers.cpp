#include "team/TeamFolderMembers.h"

#include "model/Text.h"
#include "team/TeamTextOrder.h"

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
    quint32 h = 0;
    for (const char byte : memberID.toUtf8())
        h = (h * 31 + quint8(byte)) % 65536;
    return AvatarColor(h % 7);
}

QString avatarLetter(const QString& name)
{
    return name.left(Text::firstCharacterLength(name)).toUpper();
}

bool canChangeRight(const QString& key, const TeamMember& member, const TeamMember& me)
{
    if (member.id == me.id)
        return false;
    if (me.role == TeamRole::owner)
        return true;
    if (me.role != TeamRole::member)
        return false;
    const QSet<QString> mine = TeamRights::effective(me.role, me.rights);
    if (!mine.contains(QStringLiteral("rights")) || member.role == TeamRole::owner)
        return false;
    if (!me.rights.value_or(QStringList()).contains(key))
        return false;
    if (!TeamRights::writing().contains(key))
        return true;
    // Granting a writing right is fine; taking one away needs the right to create.
    if (!TeamRights::effective(member.role, member.rights).contains(key))
        return true;
    return mine.contains(QStringLiteral("create"));
}

bool canRemove(const TeamMember& member, const TeamMember& me, const QList<TeamMember>& members)
{
    if (member.id == me.id)
        return false;
    const bool listed = std::any_of(members.cbegin(), members.cend(),
                                    [&](const TeamMember& m) { return m.id == member.id; });
    if (!listed)
        return false;
    switch (me.role) {
    case TeamRole::owner: return true;
    case TeamRole::admin: return member.role == TeamRole::connect || member.role == TeamRole::connectHidden;
    case TeamRole::member: {
        const QSet<QString> mine = TeamRights::effective(me.role, me.rights);
        return mine.contains(QStringLiteral("remove")) && mine.contains(QStringLiteral("create"))
               && member.role != TeamRole::owner;
    }
    case TeamRole::connect:
    case TeamRole::connectHidden: return false;
    }
    return false;
}

MemberActions MemberActions::of(const TeamMember& member, const TeamMember& me, const QList<TeamMember>& members)
{
    MemberActions actions;
    if (member.id == me.id) {
        if (me.role == TeamRole::owner) {
            const auto owners = std::count_if(members.cbegin(), members.cend(),
                                              [](const TeamMember& m) { return m.role == TeamRole::owner; });
            actions.canStepDown = owners >= 2;
        }
        return actions;
    }
    actions.canMakeAdministrator = me.role == TeamRole::owner && member.role != TeamRole::owner;
    actions.canChangeRights = member.role != TeamRole::owner
                              && std::any_of(TeamRights::all().cbegin(), TeamRights::all().cend(),
                                             [&](const QString& key) { return canChangeRight(key, member, me); });
    actions.canRemove = TeamFolderMembers::canRemove(member, me, members);
    return actions;
}

} // namespace kol::TeamFolderMembers
