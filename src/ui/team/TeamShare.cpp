/*
 * Writes a personal session into a shared folder, along with the saved credential it uses if there
 * is one. Without a credential the session is written at once; otherwise the steps run as a chain:
 * confirm, authorize, save the credential, save the session. Each step starts only when the one
 * before it succeeded, and the outcome goes to done.
 */
#include "ui/team/TeamShare.h"

#include "credentials/CredentialStore.h"
#include "model/Json.h"
#include "team/TeamController.h"

#include <QPointer>

namespace kol::TeamShare {

namespace {

void writeSession(TeamController& team, const Session& session, const TeamSelection& selection,
                  const QString& path, const std::function<void(bool, std::exception_ptr)>& done)
{
    team.saveSession(session, selection, path, [done](std::exception_ptr error) { done(!error, error); });
}

} // namespace

void share(TeamController& team, const Session& session, const TeamSelection& selection, const QString& path,
           const CredentialStore& credentials, const TeamAsks& asks,
           std::function<void(bool shared, std::exception_ptr error)> done)
{
    const std::optional<Credential> credential = credentials.credential(session.credentialID);
    if (!credential) {
        // A credential id that names nothing saved here must not point at somebody else's.
        Session copy = session;
        copy.credentialID.reset();
        writeSession(team, copy, selection, path, done);
        return;
    }
    if (!asks.confirm(QStringLiteral("Partager aussi l'identifiant « ") + credential->name + QStringLiteral(" » ?"),
                      QStringLiteral("La session utilise cet identifiant. Il sera copié avec son mot de passe dans "
                                     "le dossier partagé, chiffré, et les membres autorisés pourront s'en servir."),
                      QStringLiteral("Partager"))) {
        done(false, nullptr);
        return;
    }
    // The authorization may be answered after this function has returned, so the controller is
    // watched through a QPointer and the session data is captured by value. The store is held by
    // plain pointer and must outlive the answer.
    QPointer<TeamController> controller = &team;
    const CredentialStore* store = &credentials;
    asks.authorize(QStringLiteral("partager l'identifiant « ") + credential->name + QStringLiteral(" »"),
                   [controller, store, credential = *credential, session, selection, path, done](bool allowed) {
                       if (!allowed || !controller) {
                           done(false, nullptr);
                           return;
                       }
                       // The password is read only once the user is authorized. If the lookup
                       // finds nothing, password stays nullopt and the credential is saved with
                       // that.
                       SecretLookup lookup = store->password(credential.id);
                       std::optional<SecretText> password;
                       if (lookup.found())
                           password = lookup.value.copy();
                       // The session keeps its credentialID, so the credential it points at has to
                       // be written first.
                       controller->saveCredential(
                           credential, std::move(password), selection,
                           [controller, session, selection, path, done](std::exception_ptr error) {
                               if (error || !controller) {
                                   done(false, error);
                                   return;
                               }
                               writeSession(*controller, session, selection, path, done);
                           });
                   });
}

} // namespace kol::TeamShare
