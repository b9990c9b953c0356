#pragma once
// "Afficher la clé…": only after the owner proved who they are (the session password, checked
// through PAM; a check that cannot be made is a refusal), the key is read from the keyring and
// handed to the sheet that shows it. A refusal ends silently.

#include "crypto/SyncKeyMaterial.h"

#include <QString>
#include <functional>

class QWidget;

namespace kol {

class CredentialAccess;
class SecretStorage;

namespace SyncKeyReveal {

// The keyring account that holds the key's text form.
inline const QString account = QStringLiteral("cle-de-synchro");
QString reason();
QString missingText();
// The help of the button that starts it.
QString buttonHelp();

struct Request {
    std::function<bool()> syncEnabled;                  // read again when the question starts
    std::function<void(const SyncKeyMaterial&)> show;   // opens the key sheet
    std::function<void(const QString&)> fail;           // the red line under the key buttons
};

// `secrets` must outlive the question (it is the controller's storage).
void reveal(CredentialAccess& access, SecretStorage& secrets, QWidget* parent, Request request);

} // namespace SyncKeyReveal

} // namespace kol
