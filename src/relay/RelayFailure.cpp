/*
 * Turns a caught exception into what the user and the log are told about it. make() first asks the
 * error for its relay problem, then tries the local storage and file errors, and falls back on the
 * error's own text. A relay problem goes through messageFor() for its sentence and through
 * transient() for the retry flag. The RelayLog functions reduce a finished failure to one line of
 * the system log. Nothing here keeps state between calls.
 */
#include "relay/RelayFailure.h"

#include "crypto/SyncFileCodec.h"
#include "platform/SystemLog.h"
#include "relay/SyncStorage.h"

#include <QCoreApplication>
#include <cmath>

namespace kol {

namespace {

// Looks the French sentence up in the translation context "RelayFailure"; Qt returns it unchanged
// when no translation is installed. Callers fill %1 afterwards, so the lookup key stays the
// constant text.
QString text(const char* source)
{
    return QCoreApplication::translate("RelayFailure", source);
}

// A problem without a case here counts as lasting, so a new RelayProblem that a later attempt can
// clear has to be added by hand.
bool transient(RelayProblem problem)
{
    switch (problem) {
    case RelayProblem::noInternet:
    case RelayProblem::serverUnavailable:
    case RelayProblem::badReply:
    case RelayProblem::refused:
    case RelayProblem::rateLimited:
    case RelayProblem::notFound:
    case RelayProblem::conflict:
        return true;
    default:
        return false;
    }
}

QString contextWord(RelayContext context)
{
    return context == RelayContext::sync ? QStringLiteral("sync") : QStringLiteral("team");
}

} // namespace

QString RelayFailure::delayText(double seconds)
{
    const double minutes = std::round(seconds / 60.0);  // halves away from zero
    // Everything that is not a finite number above 1 ends as "1 minute": 89 s rounds to 1, zero
    // and negative delays stay below it, and NaN or infinity fail isfinite() before the integer
    // cast, which is undefined for them. 90 s rounds to 2 and gives "2 minutes".
    if (std::isfinite(minutes) && minutes > 1)
        return text("%1 minutes").arg(static_cast<qint64>(minutes));
    return text("1 minute");
}

// retryIn changes the text of serverUnavailable, badReply and rateLimited alone; the other
// problems ignore it, even when a retry is scheduled.
QString RelayFailure::messageFor(RelayProblem problem, RelayContext context, std::optional<double> retryIn)
{
    const bool sync = context == RelayContext::sync;
    // There is no default case, so a compiler that checks enum switches can point at an enumerator
    // left out here.
    switch (problem) {
    case RelayProblem::notConfigured:
        return text("L'adresse du serveur de synchronisation de Kolvenmark n'est pas valable. Mettez Kolvenmark à jour.");
    case RelayProblem::noInternet:
        return text("Pas de connexion Internet. La synchronisation reprendra dès le retour du réseau.");
    case RelayProblem::serverUnavailable:
        if (retryIn)
            return text("Le serveur de synchronisation de Kolvenmark ne répond pas pour le moment. Vos données restent "
                        "sur cet ordinateur ; nouvel essai automatique dans %1.")
                .arg(delayText(*retryIn));
        return text("Le serveur de synchronisation de Kolvenmark ne répond pas pour le moment. Vos données restent sur "
                    "cet ordinateur ; réessayez dans quelques minutes.");
    case RelayProblem::badReply:
        if (retryIn)
            return text("La réponse du serveur de synchronisation n'a pas pu être lue. Vos données restent sur cet "
                        "ordinateur ; nouvel essai automatique dans %1.")
                .arg(delayText(*retryIn));
        return text("La réponse du serveur de synchronisation n'a pas pu être lue. Vos données restent sur cet "
                    "ordinateur ; réessayez dans quelques minutes.");
    case RelayProblem::refused:
        return text("Le serveur de synchronisation a refusé la demande. Mettez Kolvenmark à jour, puis réessayez.");
    case RelayProblem::rateLimited:
        if (retryIn)
            return text("Trop de demandes en peu de temps vers le serveur. Nouvel essai automatique dans %1.")
                .arg(delayText(*retryIn));
        return text("Trop de demandes en peu de temps vers le serveur. Réessayez dans quelques minutes.");
    case RelayProblem::invalidToken:
        return sync ? text("La clé de synchronisation ne correspond pas à cette boîte : elle est mal saisie, ou elle a "
                           "été changée sur un autre appareil. Saisissez la nouvelle clé.")
                    : text("Le serveur n'accepte plus votre accès à ce dossier partagé : un administrateur a peut-être "
                           "changé sa clé. Demandez-lui un nouveau code d'invitation.");
    case RelayProblem::notFound:
        return text("Un fichier n'est plus sur le serveur (il est effacé 365 jours après sa dernière écriture). Il sera "
                    "renvoyé au prochain passage.");
    // The sync figure is RelaySyncStorage::fileLimit (4 * 1024 * 1024) written out as text. The
    // limits quoted in these sentences don't follow the constants, so both have to be changed
    // together.
    case RelayProblem::tooLarge:
        return sync ? text("Vos données de synchronisation dépassent la taille permise (4 Mio). Décochez ce que vous "
                           "n'avez pas besoin de synchroniser, dans Réglages › Synchronisation.")
                    : text("Cet élément est trop volumineux pour le coffre d'équipe (16 Mio au plus). Choisissez un "
                           "fichier plus petit.");
    case RelayProblem::tooManyDevices:
        return text("Dix appareils utilisent déjà cette synchronisation : c'est le maximum. Retirez-en un depuis un "
                    "appareil déjà synchronisé (Réglages › Synchronisation › Mes appareils).");
    case RelayProblem::tooManyFiles:
        return text("Ce dossier partagé contient trop d'éléments pour le serveur (2 000 au plus). Retirez des sessions "
                    "ou des identifiants dont vous n'avez plus besoin.");
    case RelayProblem::quotaExceeded:
        return sync ? text("Le serveur n'a plus de place pour votre groupe d'appareils (40 Mio au plus). Réessayez plus "
                           "tard ; si cela continue, décochez ce que vous n'avez pas besoin de synchroniser.")
                    : text("Le serveur n'a plus de place pour ce dossier partagé (200 Mio au plus). Réessayez plus "
                           "tard ; si cela continue, retirez des éléments du dossier.");
    case RelayProblem::conflict:
        return text("Un autre appareil a écrit en même temps que celui-ci. Kolvenmark relit tout et réessaie.");
    }
    // Reached only for a value outside the enumerators; the message is then empty.
    return QString();
}

RelayFailure RelayFailure::make(const std::exception& error, RelayContext context, std::optional<double> retryIn)
{
    // RelayProblemSource is no std::exception, so this is a cast across to a sibling base: it
    // succeeds only when the thrown object derives from both. Testing it first lets an error that
    // knows its relay problem keep it, whatever else it derives from.
    if (const auto* source = dynamic_cast<const RelayProblemSource*>(&error)) {
        // An error may be a source and still name no problem; it then goes on to the checks below
        // like a local one.
        if (const auto found = source->relayProblem()) {
            const auto& [problem, code] = *found;
            RelayFailure failure;
            failure.problem = problem;
            failure.debugCode = code;
            failure.message = RelayFailure::messageFor(problem, context, retryIn);
            failure.isTransient = transient(problem);
            // Only device sync has a key the user can type in again. A team member needs a new
            // invitation from an administrator, so no action is offered there.
            if (problem == RelayProblem::invalidToken && context == RelayContext::sync)
                failure.action = RelayAction::enterNewKey;
            return failure;
        }
    }
    if (const auto* storage = dynamic_cast<const SyncStorageError*>(&error)) {
        const bool unsafe = storage->kind() == SyncStorageError::Kind::unsafeName;
        // The values follow the field order of RelayFailure: problem, message, action,
        // isTransient, debugCode. Moving a field in the struct means changing the three returns
        // written this way.
        return {std::nullopt, storage->message(), std::nullopt, false,
                unsafe ? QStringLiteral("storage:unsafe_name") : QStringLiteral("storage:too_large")};
    }
    // Other kinds of SyncFileError fall through and are reported with their own text under the
    // code "local".
    if (const auto* file = dynamic_cast<const SyncFileError*>(&error);
        file && file->kind() == SyncFileError::Kind::tooLarge)
        return {std::nullopt, text("Un fichier de synchronisation est trop gros."), std::nullopt, false,
                QStringLiteral("file:too_large")};
    // The application's own errors carry a QString message; for a foreign exception, what() is
    // read as UTF-8.
    const auto* own = dynamic_cast<const Error*>(&error);
    return {std::nullopt, own ? own->message() : QString::fromUtf8(error.what()), std::nullopt, false,
            QStringLiteral("local")};
}

namespace RelayLog {

QString line(const RelayFailure& failure, RelayContext context, int consecutive)
{
    // The two-string arg() fills %1 and %2 in one pass and the count then takes %3. A team failure
    // with code http_503, second in a row, gives "relais team : http_503 (échec 2 de suite)".
    return QStringLiteral("relais %1 : %2 (échec %3 de suite)").arg(contextWord(context), failure.debugCode).arg(consecutive);
}

void record(const RelayFailure& failure, RelayContext context, int consecutive)
{
    SystemLog::write(SystemLog::Level::Notice, line(failure, context, consecutive));
}

} // namespace RelayLog

} // namespace kol
