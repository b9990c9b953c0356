#include "team/TeamError.h"

#include <QCoreApplication>

namespace kol {

TeamError::TeamError(Kind kind, QString detail)
    : Error(messageFor(kind, detail)), kind_(kind), detail_(std::move(detail))
{
}

QString TeamError::messageFor(Kind kind, const QString& detail)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("TeamError", text); };
    switch (kind) {
    case Kind::invalidItem:
        return tr("Cet élément n'est pas valable.");  // the detail is for the code, never shown
    case Kind::invitationCode:
        return detail;
    case Kind::invalidName:
        return tr("Ce nom n'est pas valable (1 à 48 caractères, sans caractère de contrôle).");
    case Kind::notAllowed:
        return tr("Votre rôle ne permet pas cette action.");
    case Kind::notAMember:
        return tr("Vous n'avez pas accès à ce dossier.");
    case Kind::folderUnreachable:
        return tr("Ce dossier est introuvable sur cet ordinateur.");
    case Kind::unknownMember:
        return tr("Ce membre n'existe plus dans le dossier.");
    case Kind::alreadyMember:
        return tr("Cette personne a déjà accès à ce dossier.");
    case Kind::cannotChangeOwner:
        return tr("L'administrateur ne peut ni être retiré ni changer de rôle.");
    case Kind::keychain:
        return tr("Impossible d'enregistrer vos clés dans le trousseau.");
    case Kind::conflict:
        return tr("Quelqu'un a modifié le dossier en même temps. Rien n'est perdu : réessayez.");
    case Kind::readOnly:
        return tr("Votre rôle ne permet pas de modifier ce dossier.");
    case Kind::unavailable:
        return tr("Les clés de ce dossier ne sont pas disponibles. Réessayez dans un instant.");
    case Kind::invitationUnknown:
        return tr("Cette invitation n'existe plus.");
    case Kind::invitationUsed:
        return tr("Ce code a déjà servi. Créez-en un nouveau.");
    case Kind::invitationExpired:
        return tr("Ce code a expiré. Créez-en un nouveau.");
    case Kind::alreadyRequested:
        return tr("Vous avez déjà envoyé une demande avec ce code.");
    }
    return {};
}

} // namespace kol
