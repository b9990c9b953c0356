#pragma once
// What the credentials window shows and asks, apart from the widgets: the search, the two lines of
// a row, the texts of the footer notice and of the questions.

#include "credentials/Credential.h"

#include <QList>
#include <QString>

namespace kol::CredentialListing {

// Every credential whose name or user name contains the search trimmed of spaces and tabs,
// without regard to case, in the list's order; everything for an empty search. Domain and notes
// are not searched.
QList<Credential> filtered(const QList<Credential>& credentials, const QString& search);

// The name, or the user name when the name is empty.
QString title(const Credential& credential);
// "DOMAINE\utilisateur", or the user name alone when there is no domain.
QString subtitle(const Credential& credential);

// "Supprimer « name » ?"
QString deleteTitle(const Credential& credential);
QString deleteMessage();

// The reasons given to the owner check.
QString copyReason(const Credential& credential);
QString revealReason(const QString& typedName);

// Notices of the footer.
QString copiedNotice();
QString noPasswordNotice(const Credential& credential);
// `locked`: the keyring could not be read because it is locked, which the user can undo.
QString unreadableNotice(const Credential& credential, bool locked = false);

} // namespace kol::CredentialListing
