#include "team/TeamRights.h"

namespace kol::TeamRights {

const QStringList& all()
{
    static const QStringList names = {
        QStringLiteral("connect"), QStringLiteral("passwords"), QStringLiteral("create"), QStringLiteral("edit"),
        QStringLiteral("delete"),  QStringLiteral("invite"),    QStringLiteral("remove"), QStringLiteral("rights"),
    };
    return names;
}

QSet<QString> effective(TeamRole role, const std::optional<QStringList>& rights)
{
    const QStringList& names = all();
    switch (role) {
    case TeamRole::owner: return QSet<QString>(names.cbegin(), names.cend());
    case TeamRole::admin: return QSet<QString>(names.cbegin(), names.cbegin() + 5);
    case TeamRole::member: {
        QSet<QString> result;
        for (const QString& r : rights.value_or(QStringList())) {
            if (names.contains(r))
                result.insert(r);
        }
        return result;
    }
    case TeamRole::connect: return {names[0], names[1]};
    case TeamRole::connectHidden: return {names[0]};
    }
    return {};
}

} // namespace kol::TeamRights
