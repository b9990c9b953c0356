/*
 * Turns roles and rights into text and back, and works out which rights a role grants. The ordered
 * key list from all() drives most of it: effective() and content() take keys by position, and
 * label() uses a key's index to pick its sentence. Inserting or reordering keys therefore changes
 * what roles grant, and the label table must change in step. The lists are function-local statics
 * built on first use and returned by reference, so callers share one copy.
 */
#include "team/TeamRights.h"

#include <QCoreApplication>

namespace kol {

QString toString(TeamRole role)
{
    switch (role) {
    case TeamRole::owner: return QStringLiteral("owner");
    case TeamRole::admin: return QStringLiteral("admin");
    case TeamRole::member: return QStringLiteral("member");
    case TeamRole::connect: return QStringLiteral("connect");
    case TeamRole::connectHidden: return QStringLiteral("connect-hidden");
    }
    // Reached only by a value outside the enumerators; the empty text it gives matches no role
    // when read back.
    return {};
}

std::optional<TeamRole> teamRoleFromString(const QString& text)
{
    // Parsing compares against toString(), so both directions share one spelling. The match is
    // exact and case-sensitive, and a role left out of allTeamRoles() could be written but not
    // read back.
    for (const TeamRole role : allTeamRoles()) {
        if (toString(role) == text)
            return role;
    }
    return std::nullopt;
}

const QList<TeamRole>& allTeamRoles()
{
    static const QList<TeamRole> roles = {TeamRole::owner, TeamRole::admin, TeamRole::member, TeamRole::connect,
                                          TeamRole::connectHidden};
    return roles;
}

bool isAdministrative(TeamRole role) { return role == TeamRole::owner || role == TeamRole::admin; }

QString label(TeamRole role)
{
    return role == TeamRole::owner ? QCoreApplication::translate("TeamRole", "Administrateur")
                                   : QCoreApplication::translate("TeamRole", "Membre");
}

namespace TeamRights {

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
    // The first five keys, connect to delete; invite, remove and rights fall outside. Stored
    // rights are ignored here, as for every role but member.
    case TeamRole::admin: return QSet<QString>(names.cbegin(), names.cbegin() + 5);
    case TeamRole::member: {
        QSet<QString> result;
        // Stored keys outside the eight grant nothing and repeats collapse: ["edit", "foo",
        // "edit"] gives just "edit".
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

QStringList ordered(const QStringList& keys)
{
    QStringList result;
    // Walking all() instead of the input gives the canonical order and drops repeats: ["edit",
    // "x", "connect", "x"] becomes ["connect", "edit", "x"].
    for (const QString& key : all()) {
        if (keys.contains(key))
            result.append(key);
    }
    for (const QString& key : keys) {
        if (!all().contains(key) && !result.contains(key))
            result.append(key);
    }
    return result;
}

QString label(const QString& key)
{
    // Must stay parallel to all(), entry for entry. The macro only marks the strings for
    // extraction; translation happens at each call.
    static const char* const labels[] = {
        QT_TRANSLATE_NOOP("TeamRights", "Se connecter aux sessions"),
        QT_TRANSLATE_NOOP("TeamRights", "Voir et copier les mots de passe"),
        QT_TRANSLATE_NOOP("TeamRights", "Créer des sessions et des identifiants"),
        QT_TRANSLATE_NOOP("TeamRights", "Modifier et ranger les sessions et les identifiants"),
        QT_TRANSLATE_NOOP("TeamRights", "Supprimer des sessions et des identifiants"),
        QT_TRANSLATE_NOOP("TeamRights", "Ajouter des membres"),
        QT_TRANSLATE_NOOP("TeamRights", "Retirer des membres"),
        QT_TRANSLATE_NOOP("TeamRights", "Modifier les droits des membres"),
    };
    const qsizetype index = all().indexOf(key);
    return index < 0 ? key : QCoreApplication::translate("TeamRights", labels[index]);
}

const QStringList& defaults()
{
    static const QStringList keys = {QStringLiteral("connect")};
    return keys;
}

const QStringList& writing()
{
    static const QStringList keys = {QStringLiteral("create"), QStringLiteral("edit"), QStringLiteral("delete")};
    return keys;
}

const QStringList& content()
{
    // The same cut at five as the admin case of effective(); both depend on these keys coming
    // first.
    static const QStringList keys = all().first(5);
    return keys;
}

} // namespace TeamRights

} // namespace kol
