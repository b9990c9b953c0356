/*
 * Answers the application's questions about logins, tunnel passwords and changed host keys from
 * the credential store and the known_hosts files. Credential lookups run directly on the calling
 * thread, and a missing entry becomes an empty optional. Host key checks run in the background:
 * inspect verifies the session, sends a changed key through facts and hands the result to the
 * receiver's callback. The entry name and files gathered there are the kind of input that remove
 * takes.
 */
#include "app/StoreServices.h"

#include "credentials/CredentialStore.h"
#include "credentials/KnownHosts.h"
#include "platform/Continuation.h"

#include <QDir>
#include <QPointer>
#include <QtConcurrent>

namespace kol {

std::optional<StoredLogin> CredentialLogins::credential(const QUuid& id) const
{
    const std::optional<Credential> found = store_.credential(id);
    if (!found)
        return std::nullopt;
    return StoredLogin{found->username, found->domain};
}

std::optional<QString> CredentialLogins::password(const QUuid& id) const
{
    // Any lookup without a value ends as nullopt, so callers cannot tell a locked vault from a
    // missing password here; readPassword keeps that difference.
    const SecretLookup lookup = store_.password(id);
    if (!lookup.found())
        return std::nullopt;
    return lookup.value.toString();
}

StoreTunnelCredentials::StoreTunnelCredentials(CredentialStore& store, QObject* parent)
    : TunnelCredentials(parent), store_(store)
{
    // Signal to signal: a change in the store reaches those who watch the tunnel credentials.
    connect(&store_, &CredentialStore::changed, this, &TunnelCredentials::changed);
}

QList<TunnelCredential> StoreTunnelCredentials::credentials() const
{
    QList<TunnelCredential> list;
    for (const Credential& c : store_.credentials())
        list.append(TunnelCredential{c.id, c.name, c.username});
    return list;
}

std::optional<SecretText> StoreTunnelCredentials::password(const QUuid& id) const
{
    SecretLookup lookup = store_.password(id);
    if (!lookup.found())
        return std::nullopt;
    // The move is needed because a member of a local variable is not moved implicitly on return.
    return std::move(lookup.value);
}

TunnelCredentials::PasswordRead StoreTunnelCredentials::readPassword(const QUuid& id) const
{
    SecretLookup lookup = store_.password(id);
    // The two flags exclude each other: a locked vault sets only the first, and the second means
    // unavailable for another reason.
    if (!lookup.found())
        return {std::nullopt, lookup.locked, lookup.unavailable() && !lookup.locked};
    return {std::move(lookup.value)};
}

bool StoreTunnelCredentials::add(const TunnelCredential& credential, const SecretText& password)
{
    Credential c = Credential::make();
    // A null id keeps the one from make(); a given id is kept, so that upsert addresses that
    // credential.
    c.id = credential.id.isNull() ? c.id : credential.id;
    c.name = credential.name;
    c.username = credential.username;
    return store_.upsert(c, password.copy());
}

QString KnownHostsChecks::sshFolder()
{
    return QDir::homePath() + QStringLiteral("/.ssh");
}

HostKeyChange KnownHostsChecks::facts(const HostKeyWarning& warning, const Session& session)
{
    HostKeyChange change = HostKeyChange::make(warning, session);
    const KnownHosts::Split split = KnownHosts::classify(KnownHosts::files(session), sshFolder());
    // The list is rebuilt from the editable files that hold exact lines for the entry. With an
    // exact line in the first file and only other lines in the second, files holds the first alone
    // and hasWildcardLines is true.
    change.files.clear();
    if (change.entryName) {
        change.oldFingerprint = KnownHosts::storedFingerprint(*change.entryName, change.keyType, split.editable);
        for (const QString& file : split.editable) {
            const KnownHosts::ExactLines found = KnownHosts::exactLines(*change.entryName, file);
            if (!found.lines.isEmpty())
                change.files << file;
            if (found.hasOtherLines)
                change.hasWildcardLines = true;
        }
    }
    // Set even without an entry name, when no file was searched.
    change.refusedFiles = split.refused;
    return change;
}

void KnownHostsChecks::inspect(const Session& session, QObject* receiver,
                               std::function<void(std::optional<HostKeyChange>)> done)
{
    // The session is captured by copy because the check may outlive the caller's reference. Every
    // verdict other than a changed key, a failed check included, reaches done as nullopt.
    QFuture<std::optional<HostKeyChange>> check = QtConcurrent::run([session]() -> std::optional<HostKeyChange> {
        const KnownHosts::Verification verification = KnownHosts::verify(session);
        if (verification.kind != KnownHosts::Verification::Kind::changed)
            return std::nullopt;
        return facts(verification.warning, session);
    });
    continueOn(receiver, check, [done = std::move(done)](const std::optional<HostKeyChange>& change) { done(change); });
}

std::pair<int, std::optional<QString>> KnownHostsChecks::remove(const QString& entry, const QStringList& files)
{
    const KnownHosts::Removal removal = KnownHosts::remove(entry, files, sshFolder());
    return {removal.removed, removal.error};
}

} // namespace kol
