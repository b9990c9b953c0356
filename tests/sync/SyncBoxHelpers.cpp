/*
 * Stands in for a sync box and for a computer, so that engine tests run without a network. Each
 * box operation counts its call, then throws if a failure was planned for it, and only then
 * touches the files, all under one lock. A computer builds its state over its own folder, vault
 * and clock, and lends pointers to its stores to the engines it makes; it must therefore outlive
 * them. Sealed files from other devices can be made directly, without a second computer.
 */
#include "SyncBoxHelpers.h"

#include "credentials/CredentialStore.h"
#include "crypto/SyncFileCodec.h"
#include "model/SessionStore.h"
#include "support/StateSetup.h"

namespace kol::test {

namespace {

// Taking the entry out of the map makes a failure happen once; with none planned, the empty
// function is skipped. Callers already hold the box's lock, so it has to be recursive for the
// guard here.
void failIfAsked(MemoryBox& box, const QString& operation)
{
    std::function<void()> fail;
    {
        std::lock_guard guard(box.lock);
        fail = box.failNext.take(operation);
    }
    if (fail)
        fail();
}

} // namespace

QList<SyncRemoteFile> MemoryBox::listFiles(std::stop_token)
{
    // Runs before the lock is taken, so a hook that waits does not block other threads using the
    // box.
    if (onList)
        onList();
    std::lock_guard guard(lock);
    ++lists;
    failIfAsked(*this, QStringLiteral("list"));
    QList<SyncRemoteFile> out;
    // With a 3-byte file "a" and listed sizes a=99 and z=5, the listing is a at 99, then z at 5.
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        out.push_back({it.key(), listedSizes.value(it.key(), it.value().size()), std::nullopt});
    // A size set for a name without a file is listed all the same, after the real files; reading
    // that name then throws notFound.
    for (auto it = listedSizes.cbegin(); it != listedSizes.cend(); ++it)
        if (!files.contains(it.key()))
            out.push_back({it.key(), it.value(), std::nullopt});
    return out;
}

QByteArray MemoryBox::read(const QString& name, std::stop_token)
{
    if (onRead)
        onRead(name);
    std::lock_guard guard(lock);
    ++reads;
    failIfAsked(*this, QStringLiteral("read"));
    if (!files.contains(name))
        throw RelayError(RelayError::Kind::notFound);
    return files.value(name);
}

void MemoryBox::write(const QByteArray& data, const QString& name, std::stop_token)
{
    std::lock_guard guard(lock);
    ++writes;
    // A planned failure comes before the insert: the attempt is counted, but the previous content
    // stays.
    failIfAsked(*this, QStringLiteral("write"));
    files.insert(name, data);
}

void MemoryBox::remove(const QString& name, std::stop_token)
{
    std::lock_guard guard(lock);
    ++removals;
    failIfAsked(*this, QStringLiteral("remove"));
    // Removing an absent name is no error, yet it counts as a removal.
    files.remove(name);
}

// The clock is a reference, to the shared one if given, else to this computer's own. A shared
// clock must outlive the computer.
Computer::Computer(ManualClock* sharedClock)
    : clock(sharedClock ? *sharedClock : ownClock),
      vault(backend, nullptr, std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("vault.conf")))),
      rdp(QStringLiteral("rdp-known-hosts.json"), dir.path()),
      s3(QStringLiteral("s3-known-hosts.json"), dir.path())
{
    AppStateSetup setup = setupIn(dir);
    // Secrets and clock are replaced before the state is built from the setup, so credentials use
    // this computer's vault.
    setup.credentialSecrets = std::make_shared<KeychainSecrets>(VaultServices::credentials(), QStringList{}, vault);
    setup.clock = &clock;
    state = std::make_unique<AppState>(setup);
}

SyncLocalData Computer::data()
{
    SyncLocalData d;
    d.sessions = &state->store();
    d.credentials = &state->credentials();
    d.macros = &state->macros();
    d.tunnels = &state->tunnels();
    d.settings = &state->settings();
    d.rdpTrust = &rdp;
    d.s3Trust = &s3;
    d.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
    return d;
}

std::shared_ptr<SyncEngine> Computer::engine(const SyncKeyMaterial& key, std::shared_ptr<SyncStorage> box,
                                             SyncCategories categories)
{
    // Values are matched by position, so their order must follow the setup's. Every engine of one
    // computer gets the same state path.
    SyncEngine::Setup setup{key, std::move(box), data(), categories, statePath(), QByteArray(32, 7),
                            QStringLiteral("Poste"), QStringLiteral("linux"), QStringLiteral("Kolvenmark 0.1 bêta"),
                            &clock, std::nullopt};
    return std::make_shared<SyncEngine>(std::move(setup));
}

Session Computer::addSession(const QString& name, const QString& host)
{
    Session s;
    s.name = name;
    s.host = host;
    state->store().upsert(s);
    return s;
}

// With duplicate names, the first in store order is returned.
std::optional<Session> Computer::session(const QString& name) const
{
    for (const Session& s : state->store().sessions())
        if (s.name == name)
            return s;
    return std::nullopt;
}

QStringList Computer::sessionNames() const
{
    QStringList names;
    for (const Session& s : state->store().sessions())
        names << s.name;
    // Sorted so that two computers compare equal whatever their store order; duplicates remain.
    names.sort();
    return names;
}

SyncKeyMaterial testKey(char fill)
{
    // The same fill gives the same key bytes, so two computers can share a box by passing the same
    // character.
    return SyncKeyMaterial(QByteArray(32, fill));
}

// Counter, time and seen map are taken as given, unchecked, so a test can produce an old or
// out-of-order file.
QByteArray deviceFile(const SyncKeyMaterial& key, const QString& deviceID, uint64_t counter, int64_t written,
                      std::vector<SyncItem> items, std::map<QString, uint64_t> seen, const QString& name)
{
    SyncDocument document;
    document.device = {deviceID, name, QStringLiteral("linux"), QStringLiteral("Kolvenmark 0.1 bêta")};
    document.counter = counter;
    document.written = written;
    document.seen = std::move(seen);
    document.items = std::move(items);
    return SyncFileCodec::encode(document, key);
}

QString lowerID(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

} // namespace kol::test
