#pragma once
// What the page of a shared folder shows without deciding anything about widgets: which of its
// three faces it shows, which controls the user's effective rights allow, the texts of the session
// rows and of the passwords-to-change banner, and the removal sheet's password list.

#include "team/TeamFolderState.h"
#include "team/TeamVault.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kol::TeamFolderPageRules {

// No verified state: "no longer accessible"; an owner not confirmed on this computer: the
// unrecognised folder, with no action; otherwise the folder's content.
enum class Face { noAccess, unrecognized, content };
Face face(const TeamFolderState* folder);

// The controls the user's effective rights allow on the page.
struct Controls {
    bool invite = false;         // "Ajouter un membre…"
    bool add = false;            // the "Ajouter" menu (share a session, "Nouvel identifiant…")
    bool connect = false;        // "Se connecter" on each session
    bool copyPasswords = false;  // "Copier le mot de passe", else the "Masqué" label
    bool edit = false;           // the pencil of a credential
    bool remove = false;         // the trash of a session or credential
    bool operator==(const Controls&) const = default;
};
Controls controls(const TeamMember& me);
// The box's text when the folder shares nothing: the long one for a user who may create.
QString emptyText(bool mayCreate);

// The second line of a session row: the type's label, " · ", the host (the separator stays with
// no host).
QString sessionSubtitle(const Session& session);
// "Options avancées ignorées : " and the descriptions joined by ", "; nothing without any.
std::optional<QString> ignoredOptionsLine(const QStringList& ignoredOptions);

// "Mots de passe à changer (<n>)", and one line per entry: credential name + " — vu par " + the
// departed member's name.
QString toChangeTitle(qsizetype count);
QString toChangeLine(const TeamPasswordToChange& entry);

// The heading above the passwords a departed member could see: the orange warning naming the
// member when the application used passwords the member could not see, the plain heading when
// there are passwords, else none.
struct PasswordHeading {
    QString text;
    bool warning = false;
    bool operator==(const PasswordHeading&) const = default;
};
std::optional<PasswordHeading> passwordHeading(const TeamDepartureReport& report, const QString& memberName);
// What "Copier la liste" puts on the clipboard: the credential names in the report's order, one a
// line, no final line feed.
QString passwordList(const TeamDepartureReport& report);

} // namespace kol::TeamFolderPageRules
