#pragma once
// Members of a shared folder as the rules of the team views read them: an id, a name, a role and
// the stored rights (only the role "member" relies on them).

#include "team/TeamRights.h"

#include <initializer_list>
#include <optional>

namespace kol::test {

inline QStringList rights(std::initializer_list<const char*> keys)
{
    QStringList list;
    for (const char* key : keys)
        list.append(QString::fromLatin1(key));
    return list;
}

inline TeamMember teamMember(const QString& id, const QString& name, TeamRole role,
                             std::optional<QStringList> stored = std::nullopt)
{
    TeamMember m;
    m.id = id;
    m.name = name;
    m.role = role;
    m.rights = std::move(stored);
    return m;
}

} // namespace kol::test
