/*
 * Runs the reveal as one chain: sync must be on, the owner must be authorized, then the stored
 * text is read, parsed and handed to request.show. Nothing is read from storage before
 * authorization is granted. A missing entry and one that cannot be parsed end alike, in
 * request.fail.
 */
#include "ui/sync/SyncKeyReveal.h"

#include "credentials/CredentialAccess.h"
#include "credentials/SecretStorage.h"
#include "crypto/SyncKeyCode.h"
#include "platform/SecretText.h"

#include <QCoreApplication>
#include <optional>

namespace kol::SyncKeyReveal {

QString reason() { return QCoreApplication::translate("SyncSettingsView", "afficher la clé de synchronisation"); }

QString missingText()
{
    return QCoreApplication::translate("SyncSettingsView",
                                       "La clé de synchronisation n'est plus dans le trousseau de cet ordinateur.");
}

QString buttonHelp()
{
    return QCoreApplication::translate("SyncSettingsView",
                                       "Demande le mot de passe de votre session, puis réaffiche la clé de synchronisation.");
}

// An unset syncEnabled counts as enabled. The answer may come after this function has returned, so
// the callback holds its own copy of the request but only a pointer to the storage.
void reveal(CredentialAccess& access, SecretStorage& secrets, QWidget* parent, Request request)
{
    if (request.syncEnabled && !request.syncEnabled())
        return;
    SecretStorage* storage = &secrets;
    access.authorize(reason(), parent, [storage, request](bool granted) {
        if (!granted)
            return;
        std::optional<SyncKeyMaterial> key;
        if (std::optional<SecretText> text = storage->secret(account)) {
            QString form = text->toString();
            try {
                key.emplace(SyncKeyCode::parse(form));
            } catch (const std::exception&) {
                key.reset(); // a stored form that no longer parses counts as missing
            }
            // Placed after the try block so that the readable copy is wiped whether parsing
            // succeeded or threw.
            wipeString(form);
        }
        if (key) {
            if (request.show)
                request.show(*key);
        } else if (request.fail) {
            request.fail(missingText());
        }
    });
}

} // namespace kol::SyncKeyReveal
