/*
 * Supplies the texts and the search of the credentials window as plain functions that keep no
 * state. filtered() picks the rows, title() and subtitle() word each one, and the rest word the
 * questions and notices. Names are joined between translated pieces, so each translation must keep
 * its own quotes and spaces.
 */
#include "credentials/CredentialListing.h"

#include "model/Text.h"

#include <QCoreApplication>

namespace kol::CredentialListing {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("CredentialsView", text); }

} // namespace

QList<Credential> filtered(const QList<Credential>& credentials, const QString& search)
{
    // Spaces and tabs only: a line break typed into the field stays part of the search.
    const QString needle = Text::trimmedWhitespace(search);
    if (needle.isEmpty())
        return credentials;
    QList<Credential> out;
    // A match in either field is enough, anywhere in the text: "prod" finds a credential named
    // "Web Prod".
    for (const Credential& c : credentials)
        if (c.name.contains(needle, Qt::CaseInsensitive) || c.username.contains(needle, Qt::CaseInsensitive))
            out.append(c);
    return out;
}

QString title(const Credential& credential) { return credential.name.isEmpty() ? credential.username : credential.name; }

QString subtitle(const Credential& credential)
{
    // The domain "CORP" and the user "anna" give "CORP\anna".
    return credential.domain.isEmpty() ? credential.username : credential.domain + QLatin1Char('\\') + credential.username;
}

QString deleteTitle(const Credential& credential)
{
    return tr("Supprimer « ") + credential.name + tr(" » ?");
}

QString deleteMessage()
{
    return tr("Le mot de passe est effacé du trousseau. Les sessions qui l'utilisent redemanderont leurs identifiants.");
}

// The reason starts with a lower-case verb because it completes the question put to the owner.
QString copyReason(const Credential& credential) { return tr("copier le mot de passe de « ") + credential.name + tr(" »"); }

// Takes the name as text because the editor passes what is typed at that moment, which may not be
// saved yet.
QString revealReason(const QString& typedName) { return tr("afficher le mot de passe de « ") + typedName + tr(" »"); }

// The 30 s is part of the text, so a change of the clearing delay has to be repeated here.
QString copiedNotice() { return tr("Mot de passe copié, effacé du presse-papiers dans 30 s."); }

QString noPasswordNotice(const Credential& credential)
{
    return tr("Aucun mot de passe enregistré pour « ") + credential.name + tr(" ».");
}

QString unreadableNotice(const Credential& credential, bool locked)
{
    if (locked)
        return tr("Trousseau verrouillé : déverrouillez-le pour lire le mot de passe de « ") + credential.name + tr(" ».");
    return tr("Trousseau illisible : le mot de passe de « ") + credential.name + tr(" » n'a pas pu être lu.");
}

} // namespace kol::CredentialListing
