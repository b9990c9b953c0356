/*
 * Turns a failure kind into one French sentence at construction and hands it to the Error base, so
 * whoever catches the exception can show it without looking at the kind. The private
 * three-argument TeamError constructor sets the fields; the public constructor and the two
 * factories feed it. failure() is the way out: it sorts a caught exception by its dynamic type,
 * then either wraps the stored message or delegates to RelayFailure::make.
 */
#include "team/TeamError.h"

#include <QCoreApplication>

namespace kol {

namespace {

// The context "TeamError" is part of the catalogue lookup. Without a matching translation Qt
// returns the source text, so the French literal is then what appears.
QString text(const char* source) { return QCoreApplication::translate("TeamError", source); }

} // namespace

TeamInviteCodeError::TeamInviteCodeError(Kind kind) : Error(messageFor(kind)), kind_(kind) {}

QString TeamInviteCodeError::messageFor(Kind kind)
{
    // There is no default label, so a compiler with switch warnings on can point at a kind added
    // without a message. The empty string is reached only by a value outside the enumerators.
    switch (kind) {
    case Kind::wrongLength: return text("Ce code doit avoir 8 caractères. Copiez-le en entier, ou collez le lien.");
    case Kind::invalidCharacter: return text("Ce code contient un caractère qui n'existe pas. Vérifiez-le.");
    }
    return {};
}

TeamError::TeamError(Kind kind, QString detail, std::optional<TeamInviteCodeError::Kind> code)
    : Error(messageFor(kind, code)), kind_(kind), detail_(std::move(detail)), code_(code)
{
}

TeamError::TeamError(Kind kind) : TeamError(kind, {}, std::nullopt) {}

TeamError TeamError::invalidItem(const QString& detail) { return TeamError(Kind::invalidItem, detail, std::nullopt); }

TeamError TeamError::invitationCode(TeamInviteCodeError::Kind code)
{
    return TeamError(Kind::invitationCode, {}, code);
}

QString TeamError::messageFor(Kind kind, std::optional<TeamInviteCodeError::Kind> code)
{
    switch (kind) {
    case Kind::invalidItem: return text("Cet élément n'est pas valable.");
    case Kind::invitationCode:
        // The public constructor accepts Kind::invitationCode without a code; the
        // invalid-character sentence then stands in, so an empty optional is not dereferenced.
        return code ? TeamInviteCodeError::messageFor(*code)
                    : TeamInviteCodeError::messageFor(TeamInviteCodeError::Kind::invalidCharacter);
    case Kind::invalidName: return text("Ce nom n'est pas valable (1 à 48 caractères, sans caractère de contrôle).");
    case Kind::notAllowed: return text("Votre rôle ne permet pas cette action.");
    case Kind::notAMember: return text("Vous n'avez pas accès à ce dossier.");
    case Kind::folderUnreachable: return text("Ce dossier est introuvable sur cet ordinateur.");
    case Kind::unknownMember: return text("Ce membre n'existe plus dans le dossier.");
    case Kind::alreadyMember: return text("Cette personne a déjà accès à ce dossier.");
    case Kind::cannotChangeOwner: return text("L'administrateur ne peut ni être retiré ni changer de rôle.");
    case Kind::keychain: return text("Impossible d'enregistrer vos clés dans le trousseau.");
    case Kind::conflict: return text("Quelqu'un a modifié le dossier en même temps. Rien n'est perdu : réessayez.");
    case Kind::readOnly: return text("Votre rôle ne permet pas de modifier ce dossier.");
    case Kind::unavailable: return text("Les clés de ce dossier ne sont pas disponibles. Réessayez dans un instant.");
    case Kind::invitationUnknown: return text("Cette invitation n'existe plus.");
    case Kind::invitationUsed: return text("Ce code a déjà servi. Créez-en un nouveau.");
    case Kind::invitationExpired: return text("Ce code a expiré. Créez-en un nouveau.");
    case Kind::alreadyRequested: return text("Vous avez déjà envoyé une demande avec ce code.");
    case Kind::editedMeanwhile:
        return text("Quelqu'un d'autre a enregistré cet élément pendant que vous le modifiiez : sa version est gardée "
                    "et la vôtre n'a pas été enregistrée. Enregistrez de nouveau pour remplacer la sienne par la vôtre.");
    }
    return {};
}

RelayFailure TeamError::failure(const std::exception& error, std::optional<double> retryIn)
{
    // The pointer form of dynamic_cast gives null on a mismatch, so each test falls through to the
    // next. The argument must refer to the object as thrown: a copy sliced to std::exception would
    // miss both tests and end in RelayFailure::make.
    if (const auto* team = dynamic_cast<const TeamError*>(&error))
        return RelayFailure{std::nullopt, team->message(), std::nullopt, false, QStringLiteral("team_error")};
    if (const auto* code = dynamic_cast<const TeamInviteCodeError*>(&error))
        return RelayFailure{std::nullopt, code->message(), std::nullopt, false, QStringLiteral("invite_code")};
    return RelayFailure::make(error, RelayContext::team, retryIn);
}

} // namespace kol
