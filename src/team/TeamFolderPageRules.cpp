/*
 * Maps a folder state, the user's own member record and a departure report to plain values and
 * French texts for the page to show. The face comes first: a folder is dereferenced only once it
 * is known to exist, and its content shows only after the owner is confirmed. The controls follow
 * from effective rights, while the password texts follow from the report's entries.
 */
#include "team/TeamFolderPageRules.h"

#include "model/SessionType.h"

#include <QCoreApplication>

namespace kol::TeamFolderPageRules {

namespace {

// The context is part of the lookup key: under another one the translations would not be found and
// the French source text would show.
QString tr(const char* text) { return QCoreApplication::translate("TeamFolderView", text); }

} // namespace

Face face(const TeamFolderState* folder)
{
    if (!folder)
        return Face::noAccess;
    return folder->ownerConfirmed ? Face::content : Face::unrecognized;
}

Controls controls(const TeamMember& me)
{
    const QSet<QString> rights = TeamRights::effective(me.role, me.rights);
    const auto has = [&](const char* key) { return rights.contains(QLatin1String(key)); };
    // Filled by position, so the order must stay that of the fields in Controls: "create" sets
    // add, "passwords" sets copyPasswords, "delete" sets remove. All are bool, so a swap would
    // still compile.
    return {has("invite"), has("create"), has("connect"), has("passwords"), has("edit"), has("delete")};
}

QString emptyText(bool mayCreate)
{
    return mayCreate ? tr("Rien pour l'instant. Partagez une de vos sessions ou ajoutez un identifiant.")
                     : tr("Rien pour l'instant.");
}

QString sessionSubtitle(const Session& session)
{
    return label(session.type) + QStringLiteral(" · ") + session.host;
}

std::optional<QString> ignoredOptionsLine(const QStringList& ignoredOptions)
{
    if (ignoredOptions.isEmpty())
        return std::nullopt;
    return tr("Options avancées ignorées : ") + ignoredOptions.join(QStringLiteral(", "));
}

QString toChangeTitle(qsizetype count) { return tr("Mots de passe à changer (%1)").arg(count); }

QString toChangeLine(const TeamPasswordToChange& entry)
{
    // Joined by + rather than arg(), so a "%1" inside a name stays as typed.
    return entry.credentialName + tr(" — vu par ") + entry.memberName;
}

std::optional<PasswordHeading> passwordHeading(const TeamDepartureReport& report, const QString& memberName)
{
    // With nothing listed there is nothing to change: no heading asks for it.
    if (report.passwords.isEmpty())
        return std::nullopt;
    if (report.usedButNotShown) {
        return PasswordHeading{memberName + tr(" ne voyait pas les mots de passe dans Kolvenmark, mais l'application "
                                               "s'en servait pour se connecter à sa place. Changez au moins ceux des "
                                               "serveurs où cette personne s'est connectée :"),
                               true};
    }
    return PasswordHeading{tr("Mots de passe que cette personne a pu voir, à changer :"), false};
}

QString passwordList(const TeamDepartureReport& report)
{
    QStringList names;
    for (const TeamPasswordToChange& entry : report.passwords)
        names.append(entry.credentialName);
    return names.join(QLatin1Char('\n'));
}

} // namespace kol::TeamFolderPageRules
