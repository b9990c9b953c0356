#pragma once
// The named credentials, kept sorted by name in credentials.json (written through the one
// application writer, mode 0600) with their passwords in the secret vault, one per credential
// under its id. The list in memory is the truth; every change is written at once.
//
// A credentials.json that cannot be decoded is moved aside before the next write, so a change
// never erases credentials the user may still want; lastError() tells what happened.

#include "credentials/Credential.h"
#include "credentials/SecretStorage.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

namespace kol {

class CredentialStore : public QObject {
    Q_OBJECT
public:
    // `filePath` empty: credentials.json in the application data folder.
    explicit CredentialStore(std::shared_ptr<SecretStorage> secrets, const QString& filePath = {},
                             QObject* parent = nullptr);

    const QList<Credential>& credentials() const { return credentials_; }
    QString fileURL() const { return filePath_; }
    SecretStorage& secrets() const { return *secrets_; }
    // French text of the last problem with the file (unreadable, set aside, not written).
    QString lastError() const { return lastError_; }
    // Whether the list in memory is the user's whole list: not when credentials.json was there but
    // could not be read, for as long as this store lives (a later change sets the file aside and
    // starts a new one, but the credentials the unread file holds are still the user's).
    bool complete() const { return !readFailed_; }

    // The first credential with that id; nothing for no id or an unknown one.
    std::optional<Credential> credential(const std::optional<QUuid>& id) const;
    // The stored password of a credential: found, missing, or vault unreadable.
    SecretLookup password(const QUuid& id) const;

    // Stores `password` first when given (an empty one counts); false, with nothing changed, when
    // the vault refused it. Then replaces the credential with that id in place or appends it,
    // sorts by name and writes the file.
    bool upsert(const Credential& credential, const std::optional<SecretText>& password);
    // Removes every credential with that id and its password (even for an id not in the list).
    void remove(const QUuid& id);
    // Removes the credential and leaves its password in the vault.
    void removeKeepingSecret(const QUuid& id);
    // Deletes the password of an id that is no longer in the list; does nothing otherwise.
    void purgeSecret(const QUuid& id);
    // Opens a batch on the vault; the caller closes it with secrets().endBatch().
    void beginSecretBatch();

    // A random password of `length` characters (at least 8) from an alphabet without look-alike
    // characters, each drawn uniformly; empty when libsodium cannot be opened.
    static QString generatePassword(int length);
    static QString alphabet();

Q_SIGNALS:
    void changed();

private:
    void load();
    void persist();

    std::shared_ptr<SecretStorage> secrets_;
    QString filePath_;
    QList<Credential> credentials_;
    QString lastError_;
    bool unreadable_ = false; // the file on disk could not be decoded and is still in place
    bool readFailed_ = false; // the file was there at load but could not be read
};

} // namespace kol
