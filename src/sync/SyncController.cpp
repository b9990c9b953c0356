/*
 * Runs sync for the application: it holds the key in the vault, keeps one SyncEngine over the
 * local stores and reports through a status and the changed() signal. start() reads the key, takes
 * up a key change left in progress, or else calls launch(), which builds the engine, watches the
 * stores and requests a pass. Relay calls made here run on workers through onPool(), and their
 * completions update the members. Operations on a running engine go through whenIdle() and must
 * finish with endOperation(). During a key change the vault holds both keys, which is what lets an
 * interrupted change be finished or undone.
 */
#include "sync/SyncController.h"
#include "sync/SyncControllerPool.h"

#include "credentials/CredentialStore.h"
#include "crypto/SyncCrypto.h"
#include "platform/AppInfo.h"
#include "platform/Cancelled.h"
#include "platform/NetworkReachability.h"
#include "platform/ServiceConfig.h"
#include "platform/SettingsStore.h"
#include "relay/RelayError.h"
#include "relay/RelaySyncStorage.h"
#include "model/AppSettings.h"
#include "model/Json.h"
#include "model/SessionStore.h"
#include "terminal/macros/MacroStore.h"
#include "tunnels/TunnelManager.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace kol {

namespace {

// Gives the French sentence for each kind of setup error. The code matters for invalidKey alone,
// and relay gives an empty text because SetupError::relay() uses the message of the failure
// itself.
QString setupMessage(SyncController::SetupError::Kind kind, std::optional<SyncKeyCode::ParseErrorCode> code)
{
    using K = SyncController::SetupError::Kind;
    switch (kind) {
    case K::invalidKey:
        switch (code.value_or(SyncKeyCode::ParseErrorCode::wrongLength)) {
        case SyncKeyCode::ParseErrorCode::wrongLength:
            return QStringLiteral("La clé est trop courte ou trop longue : elle compte 14 groupes de 4 caractères.");
        case SyncKeyCode::ParseErrorCode::invalidCharacter:
            return QStringLiteral("La clé contient un caractère qui n'existe pas dans une clé Kolvenmark.");
        case SyncKeyCode::ParseErrorCode::checkMismatch:
            return QStringLiteral("Le contrôle de la clé ne correspond pas : vérifiez chaque caractère.");
        }
        break;
    case K::keychain:
        return QStringLiteral("Le trousseau de cet ordinateur a refusé d'enregistrer la clé.");
    case K::boxEmpty:
        // A key changed on another device is the usual reason an old key finds nothing: say so first.
        return QStringLiteral(
            "Aucun fichier de synchronisation n'attend avec cette clé. Le plus souvent, la clé a été changée sur un "
            "autre appareil : saisissez la nouvelle, que ses réglages de synchronisation affichent. Sinon, soit cette "
            "clé est celle d'un autre groupe d'appareils, soit tous vos appareils sont restés éteints plus de 365 "
            "jours : allumez un appareil déjà synchronisé, puis réessayez.");
    case K::relay:
        break;
    }
    return {};
}

// A failure that says nothing of the change itself: the relay or the network was not there, or
// answered "try again".
bool passingFailure(std::exception_ptr error)
{
    // Rethrowing is the way to reach the exception behind the pointer. RelayFailure then decides
    // whether it is transient, and anything that is not a std::exception counts as lasting.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return RelayFailure::make(e, RelayContext::sync).isTransient;
    } catch (...) {
    }
    return false;
}

RelayFailure keychainFailure(const QString& message, const QString& code)
{
    return RelayFailure{std::nullopt, message, std::nullopt, false, code};
}

} // namespace

SyncController::SetupError::SetupError(Kind kind, const QString& message) : Error(message), kind_(kind) {}

SyncController::SetupError SyncController::SetupError::invalidKey(SyncKeyCode::ParseErrorCode code)
{
    SetupError error(Kind::invalidKey, setupMessage(Kind::invalidKey, code));
    error.parseError_ = code;
    return error;
}

// Keeps the whole failure beside its message, so a caller can look at more than the text.
SyncController::SetupError SyncController::SetupError::relay(const RelayFailure& failure)
{
    SetupError error(Kind::relay, failure.message);
    error.failure_ = failure;
    return error;
}

SyncController::SetupError SyncController::SetupError::keychain()
{
    return SetupError(Kind::keychain, setupMessage(Kind::keychain, std::nullopt));
}

SyncController::SetupError SyncController::SetupError::boxEmpty()
{
    return SetupError(Kind::boxEmpty, setupMessage(Kind::boxEmpty, std::nullopt));
}

// Seconds to wait before the next poll, by number of failures. One failure already moves the delay
// from 30 s to 4 minutes, and from the fourth on it stays at 1800 s, half an hour.
int64_t SyncController::pollDelaySeconds(int failures)
{
    switch (failures) {
    case 0:
        return 30;
    case 1:
        return 240;
    case 2:
        return 480;
    case 3:
        return 900;
    default:
        return 1800;
    }
}

// Prefers the PRETTY_HOSTNAME value of the given file, then the host name of the machine, then
// "Linux", so the result is never empty.
QString SyncController::systemDeviceName(const QString& machineInfoPath)
{
    QFile file(machineInfoPath);
    if (file.open(QIODevice::ReadOnly)) {
        // The read stops at 64 KiB, so an unexpectedly large file cannot fill the memory.
        const QStringList lines = QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME=")))
                continue;
            QString value = line.mid(16).trimmed();
            // PRETTY_HOSTNAME="Salon" becomes Salon. The size check matters for a value made of
            // one lone quote, which is its own first and last character and is left as it stands.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            value.replace(QLatin1String("\\\""), QLatin1String("\""));
            // A blank value does not end the search: later lines are still read, then the host
            // name is tried.
            if (!value.trimmed().isEmpty())
                return value.trimmed();
        }
    }
    const QString host = QSysInfo::machineHostName().trimmed();
    return host.isEmpty() ? QStringLiteral("Linux") : host;
}

QString SyncController::appLabel()
{
    return QStringLiteral("Kolvenmark ") + AppInfo::version() + QLatin1Char(' ') + AppInfo::stage();
}

// Turns a parse error into a SetupError that carries its code, so callers get a message they can
// show. Other exceptions pass through unchanged.
SyncKeyMaterial SyncController::parseKey(const QString& text)
{
    QByteArray secret;
    try {
        secret = SyncKeyCode::parse(text);
    } catch (const SyncKeyCode::ParseError& error) {
        throw SetupError::invalidKey(error.code());
    }
    return SyncKeyMaterial(secret);
}

QString SyncController::errorText(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        // SetupError is caught first so that its own message is shown as it is. Further down, it
        // would be handled as a relay failure.
        std::rethrow_exception(error);
    } catch (const SetupError& setup) {
        return setup.message();
    } catch (const std::exception& other) {
        return RelayFailure::make(other, RelayContext::sync).message;
    } catch (...) {
        return QStringLiteral("Erreur inconnue.");
    }
}

// Takes over the stores and services of the setup and restores the saved configuration, but starts
// nothing: sync begins with start(). When the setup brings no timers, timers_ uses *ownTimers_, so
// ownTimers_ must be declared before timers_ in the class.
SyncController::SyncController(SyncControllerSetup setup, QObject* parent)
    : QObject(parent),
      data_(std::move(setup.data)),
      secrets_(std::move(setup.secrets)),
      defaults_(setup.defaults),
      supportDirectory_(std::move(setup.supportDirectory)),
      relayStorage_(std::move(setup.relayStorage)),
      clock_(setup.clock ? *setup.clock : Clock::shared()),
      ownTimers_(setup.timers ? nullptr : std::make_unique<QtSyncTimers>()),
      timers_(setup.timers ? *setup.timers : *ownTimers_),
      deviceName_(setup.deviceName ? *setup.deviceName : systemDeviceName())
{
    pool_.setMaxThreadCount(2);
    // A network that comes back is the moment to send what waits, not the next poll minutes later.
    NetworkReachability::whenOnline(this, [this] { networkBack(); });
    // Without a settings store the configuration keeps its default values, and update() writes
    // nothing either.
    if (!defaults_)
        return;
    const QByteArray stored = defaults_->storedValue(SyncConfig::settingsKey).toByteArray();
    if (const std::optional<SyncConfig> read = SyncConfig::decode(stored)) {
        config_ = *read;
        const QSet<QString> keys = SyncConfig::keys(stored);
        if (keys.intersects(SyncConfig::legacyStorageKeys())) {
            SyncConfig migrated = config_;
            // Sync that was on gets the flag set to true; sync that was off gets no flag. update()
            // then stores the encoded form, which has no legacy keys, so the next start does not
            // come through here again.
            migrated.migratedToRelay = config_.enabled ? std::optional<bool>(true) : std::nullopt;
            update(migrated);
        }
    }
}

SyncController::~SyncController()
{
    // Workers waiting for a step of this thread give up, and the relay calls end at once.
    stopAll_.request_stop();
    for (const QMetaObject::Connection& c : observers_)
        disconnect(c);
    // Timers of a scheduler that outlives this controller must not call into it.
    for (const std::optional<SyncTimers::Id>& timer : {pollTimer_, pendingTimer_, debounceTimer_, lockedTimer_, probeTimer_})
        if (timer)
            timers_.cancel(*timer);
    for (SyncTimers::Id timer : std::as_const(waitTimers_))
        timers_.cancel(timer);
    // Waits for the running jobs to return. They were asked to stop at the top, so this lasts as
    // long as they take to notice it.
    pool_.waitForDone();
}

QString SyncController::statePath() const
{
    return QDir(supportDirectory_).filePath(QStringLiteral("sync-state.json"));
}

bool SyncController::hasService() const
{
    return relayStorage_ || ServiceConfig::configuredAPIBaseURL().has_value();
}

// A factory given in the setup takes the place of the relay, and hasService() follows the same
// rule. Each call makes a separate storage object for the key.
std::shared_ptr<SyncStorage> SyncController::storageFor(const SyncKeyMaterial& key)
{
    if (relayStorage_)
        return relayStorage_(key);
    return std::make_shared<RelaySyncStorage>(key, ServiceConfig::configuredAPIBaseURL());
}

void SyncController::setStatus(const Status& status)
{
    status_ = status;
    Q_EMIT changed();
}

std::optional<QString> SyncController::storedKeyText() const
{
    SecretLookup found = secrets_->lookup(keyAccount);
    if (!found.found())
        return std::nullopt;
    return found.value.toString();
}

// A missing key and one that does not parse both give an empty result. start() does its own lookup
// because it must tell a locked vault from a lost key.
std::optional<SyncKeyMaterial> SyncController::storedKey() const
{
    SecretLookup found = secrets_->lookup(keyAccount);
    if (!found.found())
        return std::nullopt;
    QString text = found.value.toString();
    try {
        SyncKeyMaterial key = parseKey(text);
        // The text of the key is overwritten on both paths, after success here and after a parse
        // error below.
        wipeString(text);
        return key;
    } catch (...) {
        wipeString(text);
        return std::nullopt;
    }
}

// The single way a new configuration is taken in: it changes the member, the stored settings and
// the listeners together. Assigning config_ directly would lose the change at the next start.
void SyncController::update(const SyncConfig& config)
{
    config_ = config;
    if (defaults_)
        defaults_->setValue(SyncConfig::settingsKey, config.encode());
    Q_EMIT changed();
}

void SyncController::setCategories(const SyncCategories& categories)
{
    SyncConfig next = config_;
    next.categories = categories;
    update(next);
    // A running engine holds its own copy of the categories and must be told. With no engine,
    // launch() passes config_.categories when it builds one.
    if (engine_) {
        engine_->categories = categories;
        requestSync(0.5, false, false);
    }
}

// Can be called again at any time: it does nothing when sync is off or an engine exists. The
// locked-vault timer calls it too, which makes it the way back once the vault opens.
void SyncController::start()
{
    // A direct call while a retry is waiting takes its place; otherwise the old timer would fire
    // as well.
    if (lockedTimer_) {
        timers_.cancel(*lockedTimer_);
        lockedTimer_.reset();
    }
    if (!config_.enabled || engine_)
        return;
    SecretLookup found = secrets_->lookup(keyAccount);
    if (found.unavailable()) {
        // A locked vault is not a lost key: say so and look again later.
        setStatus(Status::failed(keychainFailure(
            QStringLiteral("Le trousseau de cet ordinateur est verrouillé : la synchronisation reprendra dès qu'il "
                           "sera ouvert."),
            QStringLiteral("keychain:locked"))));
        // The callback clears lockedTimer_ before calling start(), so start() does not try to
        // cancel a timer that has already fired. If the vault is still locked, start() sets the
        // next one.
        lockedTimer_ = timers_.start(lockedRetryMs, [this] {
            lockedTimer_.reset();
            start();
        });
        return;
    }
    std::optional<SyncKeyMaterial> key;
    if (found.found()) {
        QString text = found.value.toString();
        try {
            key = parseKey(text);
        } catch (...) {
        }
        wipeString(text);
    }
    if (!key) {
        setStatus(Status::failed(keychainFailure(
            QStringLiteral("La clé de synchronisation n'est plus dans le trousseau de cet ordinateur. Saisissez-la de "
                           "nouveau."),
            QStringLiteral("keychain:missing_key"))));
        return;
    }
    // When a key change was left in progress, resumeKeyChange() has already dealt with the start.
    // Launching the current key as well would open the new box before the move is made.
    if (resumeKeyChange(*key))
        return;
    launch(*key);
}

// Looks for a previous key, which is present in the vault only while a change is unfinished.
// Returns true when it has taken charge of the start, even if the engine could not be built, and
// false when the caller should launch the current key.
bool SyncController::resumeKeyChange(const SyncKeyMaterial& current)
{
    SecretLookup found = secrets_->lookup(previousKeyAccount);
    if (!found.found())
        return false;
    QString previousText = found.value.toString();
    std::optional<SyncKeyMaterial> previous;
    try {
        previous = parseKey(previousText);
    } catch (...) {
    }
    // A previous key that cannot be parsed is dropped like one equal to the current key, since no
    // box can be opened with it.
    if (!previous || previous->keyID() == current.keyID()) {
        // The change ended before the new key was stored: nothing moved.
        wipeString(previousText);
        forgetPreviousKey();
        return false;
    }
    // Other devices still read and write the previous key's box: the move is made again from there,
    // as a whole. A state already moved to the new key goes back to the previous one first; its
    // ledger stays, and what it took in of the other devices is read again.
    std::optional<SyncState> state = SyncEngine::readState(statePath());
    if (state && state->keyID == hexString(current.keyID())) {
        state->keyID = hexString(previous->keyID());
        SyncEngine::leaveBoxViews(*state);
    }
    // Set before launch() so that listeners told of a status change during it already see the
    // change as in progress.
    keyChanging_ = true;
    launch(*previous, std::move(state));
    if (!engine_) {
        // Sync could not start (the vault said why): the change is taken up once it does.
        wipeString(previousText);
        // The previous key stays in the vault here, which is how the next start() finds the
        // unfinished change again.
        return true;
    }
    finishKeyChange(current, previousText);
    wipeString(previousText);
    return true;
}

// Runs the move again after a restart or after a pass. It asks moveToKey() to wait out passing
// failures, so the handler below gets an error only when the change was given up and the previous
// key put back.
void SyncController::finishKeyChange(const SyncKeyMaterial& newKey, const QString& previousText)
{
    // This attempt uses up the pending key. moveToKey() sets it again if the relay still does not
    // answer.
    resumeAfterPass_.reset();
    moveToKey(newKey, previousText, [this](int, std::exception_ptr error) {
        if (!error)
            return;
        setStatus(Status::failed(RelayFailure{
            std::nullopt,
            tr("Le changement de clé commencé avant la fermeture de Kolvenmark n'a pas pu se terminer : la "
               "synchronisation continue avec l'ancienne clé, et la nouvelle clé notée n'est pas valable. Vous pouvez "
               "changer la clé de nouveau."),
            std::nullopt, false, QStringLiteral("sync:key_change_undone")}));
    }, true);
}

// Takes up a change that moveToKey() left pending, provided an engine exists and no pass is
// running.
void SyncController::resumeKeyChangeAfterPass()
{
    if (!resumeAfterPass_ || !engine_ || isRunning_)
        return;
    const SyncKeyMaterial newKey = *resumeAfterPass_;
    SecretLookup found = secrets_->lookup(previousKeyAccount);
    // Without the previous key there is nothing to go back to or finish, so the pending key is
    // dropped.
    if (!found.found()) {
        resumeAfterPass_.reset();
        return;
    }
    QString previousText = found.value.toString();
    finishKeyChange(newKey, previousText);
    wipeString(previousText);
}

// Ends a key change whatever its outcome: the pending key, the vault entry and the flag go
// together. It signals only when the flag was set, so a call with no change under way stays quiet.
void SyncController::forgetPreviousKey()
{
    resumeAfterPass_.reset();
    secrets_->remove(previousKeyAccount);
    if (keyChanging_) {
        keyChanging_ = false;
        Q_EMIT changed();
    }
}

// Returns the 32-byte key used for the recorded hashes, making and storing one when needed. An
// empty result with locked set means trying again later; with locked false, the key could not be
// made or stored.
std::optional<QByteArray> SyncController::localHashKey(bool& locked)
{
    locked = false;
    SecretLookup found = secrets_->lookup(hashKeyAccount);
    if (found.unavailable()) {
        // A new key would make every recorded hash look changed; wait for the vault instead.
        locked = true;
        return std::nullopt;
    }
    if (found.found()) {
        // The entry is hexadecimal text, so 32 bytes take 64 characters. Text that does not
        // decode, or gives another length, is replaced by a fresh key below.
        if (std::optional<QByteArray> bytes = bytesFromHex(QString::fromStdString(found.value.utf8()));
            bytes && bytes->size() == 32)
            return bytes;
    }
    const QByteArray fresh = SyncCrypto::randomBytes(32);
    if (fresh.size() != 32)
        return std::nullopt;
    // A key that could not be stored is not used: the next start would make another, and the
    // hashes recorded with this one would no longer match.
    if (!secrets_->save(SecretText(hexString(fresh)), hashKeyAccount))
        return std::nullopt;
    return fresh;
}

// Builds the engine for a key and requests its first pass. On failure it sets a status and leaves
// engine_ as it was, so callers such as resumeKeyChange() check engine_ afterwards. A given state
// is handed to the engine, which is how a resumed key change passes its corrected one.
void SyncController::launch(const SyncKeyMaterial& key, std::optional<SyncState> state)
{
    bool locked = false;
    const std::optional<QByteArray> hashKey = localHashKey(locked);
    if (!hashKey) {
        if (locked) {
            setStatus(Status::failed(keychainFailure(
                QStringLiteral("Le trousseau de cet ordinateur est verrouillé : la synchronisation reprendra dès "
                               "qu'il sera ouvert."),
                QStringLiteral("keychain:locked"))));
            // Only a locked vault gets a timer. The failures below wait for another call to
            // start().
            lockedTimer_ = timers_.start(lockedRetryMs, [this] {
                lockedTimer_.reset();
                start();
            });
            return;
        }
        setStatus(Status::failed(keychainFailure(
            QStringLiteral("Le trousseau de cet ordinateur est inaccessible : la synchronisation ne peut pas démarrer."),
            QStringLiteral("keychain:hash_key"))));
        return;
    }
    try {
        SyncEngine::Setup setup{key,     storageFor(key),         data_,       config_.categories,
                                statePath(), *hashKey,           deviceName_, QStringLiteral("linux"),
                                appLabel(),  &clock_,            std::move(state)};
        engine_ = std::make_shared<SyncEngine>(std::move(setup));
    } catch (const std::exception& error) {
        setStatus(Status::failed(RelayFailure::make(error, RelayContext::sync)));
        return;
    }
    engine_->refreshInterval = refreshIntervalMs;
    engine_->holdsBackWhenBoxEmptied = true;
    // A new engine starts with a clean count, so failures met with an earlier key do not lengthen
    // its polling delay.
    failures_ = 0;
    lastPassEnd_.reset();
    observeChanges();
    requestSync(0, false, true);
}

// Connects the stores that exist to one shared handler. Old connections are dropped first; without
// that, a second launch would count each change twice.
void SyncController::observeChanges()
{
    for (const QMetaObject::Connection& c : observers_)
        disconnect(c);
    observers_.clear();
    auto changedLocally = [this] {
        // What a pass applies is announced too; it is already in what that pass publishes. Every
        // other change waits for a pass that reads the stores after it.
        if (!passReadingStores_) {
            ++localChanges_;
            if (!unsent_) {
                unsent_ = true;
                // Only the two settled states turn to pending. Another status, such as a failure,
                // stays visible, and the signal alone tells listeners that unsent_ has changed.
                if (status_.kind == Status::Kind::upToDate || status_.kind == Status::Kind::awaitingUser)
                    setStatus(Status::of(Status::Kind::pending));
                else
                    Q_EMIT changed();
            }
        }
        // Each change restarts the delay, so a burst of edits ends in a single request after the
        // last one. Changes made by a pass come through here too.
        if (debounceTimer_)
            timers_.cancel(*debounceTimer_);
        debounceTimer_ = timers_.start(debounceMs, [this] {
            debounceTimer_.reset();
            requestSync(0, false, false);
        });
    };
    if (data_.sessions)
        observers_ << connect(data_.sessions, &SessionStore::changed, this, changedLocally);
    if (data_.settings)
        observers_ << connect(data_.settings, &AppSettings::changed, this, changedLocally);
    if (data_.credentials)
        observers_ << connect(data_.credentials, &CredentialStore::changed, this, changedLocally);
    if (data_.macros)
        observers_ << connect(data_.macros, &MacroStore::changed, this, changedLocally);
    if (data_.tunnels)
        observers_ << connect(data_.tunnels, &TunnelManager::changed, this, changedLocally);
}

// Ends the current engine with its timers, connections and approval lists, but leaves the vault,
// the configuration and the state file alone, so launch() can follow at once. The locked-vault
// timer is not touched here; disable() cancels it itself.
void SyncController::stop()
{
    if (pendingTimer_)
        timers_.cancel(*pendingTimer_);
    pendingTimer_.reset();
    if (pollTimer_)
        timers_.cancel(*pollTimer_);
    pollTimer_.reset();
    if (debounceTimer_)
        timers_.cancel(*debounceTimer_);
    debounceTimer_.reset();
    if (probeTimer_)
        timers_.cancel(*probeTimer_);
    probeTimer_.reset();
    for (const QMetaObject::Connection& c : observers_)
        disconnect(c);
    observers_.clear();
    engine_.reset();
    pendingApprovals_.clear();
    allowedDeletions_.clear();
    Q_EMIT changed();
}

// The running engine answers first, then the state file, so the id is also known while sync is
// stopped. It is empty when neither has one.
std::optional<QString> SyncController::deviceID() const
{
    if (engine_)
        return engine_->state().deviceID;
    if (const std::optional<SyncState> state = SyncEngine::readState(statePath()))
        return state->deviceID;
    return std::nullopt;
}

void SyncController::retireOwnFile(const std::optional<SyncKeyMaterial>& oldKey, const std::optional<QString>& id,
                                   const SyncKeyMaterial& newKey)
{
    // The same key entered again means the same box, where removing this computer's file would
    // withdraw the one in use.
    if (!oldKey || !id || oldKey->keyID() == newKey.keyID())
        return;
    std::shared_ptr<SyncStorage> old = storageFor(*oldKey);
    const QString device = *id;
    // The job holds the old storage and a copy of the id, so it does not depend on the engine,
    // which the callers stop right afterwards. Its result is ignored: a relay that does not answer
    // must not block the change to the new key.
    onPool<bool>([old, device](std::stop_token stop) { return SyncEngine::retireOwnFile(device, *old, stop); },
                 [](std::optional<bool>, std::exception_ptr) {});
}

// Draws a random 32-byte key and lists its box, so the key is handed over only once the relay has
// answered. Nothing is stored: the key takes effect when it is given to activate() or changeKey().
void SyncController::makeNewKey(std::function<void(std::optional<SyncKeyMaterial>, std::exception_ptr)> done)
{
    std::optional<SyncKeyMaterial> key;
    try {
        const QByteArray secret = SyncCrypto::randomBytes(32);
        key.emplace(secret);
    } catch (...) {
        done(std::nullopt, std::current_exception());
        return;
    }
    std::shared_ptr<SyncStorage> box = storageFor(*key);
    onPool<bool>([box](std::stop_token stop) { box->listFiles(stop); return true; },
                 [key, done](std::optional<bool>, std::exception_ptr error) {
                     if (!error) {
                         done(key, nullptr);
                         return;
                     }
                     try {
                         std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                         done(std::nullopt, std::make_exception_ptr(
                                                SetupError::relay(RelayFailure::make(e, RelayContext::sync))));
                     }
                 });
}

// Stores the key, turns sync on and starts a new engine. A vault that refuses the key makes it
// throw before the configuration or a running engine has changed.
void SyncController::activate(const SyncKeyMaterial& key)
{
    // Both values are read before the save, which overwrites the old key. Read later, the old key
    // would equal the new one and retireOwnFile() would do nothing.
    const std::optional<SyncKeyMaterial> previous = storedKey();
    const std::optional<QString> id = deviceID();
    if (!secrets_->save(SecretText(SyncKeyCode::compactString(key.secret())), keyAccount))
        throw SetupError::keychain();
    forgetPreviousKey();
    retireOwnFile(previous, id, key);
    SyncConfig next = config_;
    next.enabled = true;
    next.migratedToRelay.reset();
    update(next);
    // launch() does not check for a running engine, so the old one and its timers must go first.
    stop();
    launch(key);
}

// Joins the group of devices that already uses a key: the box must hold at least one file before
// the key is stored. After a cancellation done is not called, so the caller must not wait for it.
void SyncController::join(const QString& keyText, std::function<void(std::exception_ptr)> done, std::stop_token cancel)
{
    if (cancel.stop_requested())
        return;
    std::optional<SyncKeyMaterial> key;
    try {
        key = parseKey(keyText);
    } catch (...) {
        done(std::current_exception());
        return;
    }
    std::shared_ptr<SyncStorage> box = storageFor(*key);
    onPool<int>([box, cancel](std::stop_token stop) {
                    // Either the controller going away or the user cancelling ends the listing.
                    std::stop_source either;
                    // The callbacks refer to a local stop source, which is declared before them
                    // and so outlives them both. A token that is already stopped triggers its
                    // callback at once.
                    std::stop_callback onStop(stop, [&either] { either.request_stop(); });
                    std::stop_callback onCancel(cancel, [&either] { either.request_stop(); });
                    return int(box->listFiles(either.get_token()).size());
                },
                [this, key, done, cancel](std::optional<int> count, std::exception_ptr error) {
                    // A search the user cancelled must not store the key nor turn sync on, even
                    // when the relay answered in the meantime.
                    if (cancel.stop_requested())
                        return;
                    if (error) {
                        try {
                            std::rethrow_exception(error);
                        } catch (const std::exception& e) {
                            done(std::make_exception_ptr(SetupError::relay(RelayFailure::make(e, RelayContext::sync))));
                        }
                        return;
                    }
                    if (*count == 0) {
                        // An empty box is refused here, whereas activate() accepts one, because a
                        // newly made key has no files yet.
                        done(std::make_exception_ptr(SetupError::boxEmpty()));
                        return;
                    }
                    try {
                        activate(*key);
                    } catch (...) {
                        done(std::current_exception());
                        return;
                    }
                    done(nullptr);
                });
}

// Replaces the key with one typed in by the user, for when another device has changed it. Unlike
// changeKey(), it moves nothing: the engine starts again on the new box, and this computer's file
// is withdrawn from the old one.
void SyncController::enterNewKey(const QString& text)
{
    const SyncKeyMaterial key = parseKey(text);
    // The text is parsed before this check, so an invalid key throws even when sync is off.
    if (!config_.enabled)
        return;
    const std::optional<SyncKeyMaterial> previous = storedKey();
    const std::optional<QString> id = deviceID();
    if (!secrets_->save(SecretText(SyncKeyCode::compactString(key.secret())), keyAccount))
        throw SetupError::keychain();
    forgetPreviousKey();
    retireOwnFile(previous, id, key);
    stop();
    launch(key);
}

// Moves this group to a new key. The vault gets the previous key first and the new one second,
// then moveToKey() does the work on the relay. done receives the number of files retired, or 0
// with an error.
void SyncController::changeKey(const SyncKeyMaterial& newKey, std::function<void(int, std::exception_ptr)> done)
{
    if (!engine_) {
        // Saying "0 files retired" here would let the sheet announce a change that never happened.
        done(0, std::make_exception_ptr(Error(QStringLiteral(
                    "La synchronisation n'est pas en marche : la clé ne peut pas être changée."))));
        return;
    }
    if (resumeAfterPass_) {
        // The key in use is already the new one of the change left to finish: a second change
        // now would take it for the previous key.
        done(0, std::make_exception_ptr(Error(pendingKeyChangeText())));
        return;
    }
    const std::optional<QString> previousText = storedKeyText();
    // Kept before anything changes: a program ended from here on leaves what the next start needs to
    // finish the change or undo it.
    if (previousText && !secrets_->save(SecretText(*previousText), previousKeyAccount)) {
        done(0, std::make_exception_ptr(SetupError::keychain()));
        return;
    }
    if (!secrets_->save(SecretText(SyncKeyCode::compactString(newKey.secret())), keyAccount)) {
        // The key in use has not been replaced, so the copy just kept has no purpose. If it
        // stayed, the next start would take it for an unfinished change.
        forgetPreviousKey();
        done(0, std::make_exception_ptr(SetupError::keychain()));
        return;
    }
    // With no stored key to fall back on, the change does not count as resumable and an empty
    // previous text is passed on.
    keyChanging_ = previousText.has_value();
    moveToKey(newKey, previousText.value_or(QString()), std::move(done));
}

QString SyncController::pendingKeyChangeText()
{
    return tr("Le relais n'a pas confirmé le changement de clé : il se terminera dès que le relais répondra de "
              "nouveau. La nouvelle clé notée reste valable.");
}

// Performs the move once the engine is idle, with three outcomes: the new engine takes over, the
// previous key is put back, or the change stays pending in resumeAfterPass_.
// waitOutPassingFailures also keeps it pending after a passing failure that left the relay
// settled, where changeKey() would undo it.
void SyncController::moveToKey(const SyncKeyMaterial& newKey, const QString& previousText,
                               std::function<void(int, std::exception_ptr)> done, bool waitOutPassingFailures)
{
    Q_EMIT changed();
    std::shared_ptr<SyncStorage> newBox = storageFor(newKey);
    whenIdle([this, newKey, newBox, previousText, done, waitOutPassingFailures] {
        // engine_ is read here rather than before whenIdle(), because sync may have been stopped
        // during the wait. The local copy then keeps this engine alive while the worker uses it.
        std::shared_ptr<SyncEngine> engine = engine_;
        if (!engine) {
            endOperation();
            forgetPreviousKey();
            done(0, std::make_exception_ptr(Error(QStringLiteral(
                        "La synchronisation n'est pas en marche : la clé ne peut pas être changée."))));
            return;
        }
        onPool<SyncEngine::KeyChange>(
            [engine, newKey, newBox](std::stop_token stop) { return engine->changeKey(newKey, newBox, stop); },
            [this, engine, newKey, previousText, done, waitOutPassingFailures](
                std::optional<SyncEngine::KeyChange> change, std::exception_ptr error) {
                if (change) {
                    // The change comes with an engine for the new box, which replaces the old one
                    // before endOperation() lets other work in.
                    engine_ = change->engine;
                    failures_ = 0;
                }
                // The new box may still hold this computer's file: going back to the previous key
                // would leave it there, so the change is finished later instead.
                const bool unsettled = error && !Cancelled::caused(error) && engine->keyChangeUnsettled();
                // Take a relay that cannot be reached. Through changeKey(), the change is undone
                // if the engine reports it settled and stays pending if not; through
                // finishKeyChange(), it stays pending in both cases. A cancellation goes past this
                // branch.
                if (unsettled || (error && !Cancelled::caused(error) && waitOutPassingFailures && passingFailure(error))) {
                    // Nothing moved for good: the relay or the network is not there yet. The
                    // change stays pending, the previous key runs meanwhile, and the first pass
                    // that reaches the relay takes the change up again.
                    resumeAfterPass_ = newKey;
                    ++failures_;
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                        showPassFailure(e);
                    }
                    endOperation();
                    // The handler of finishKeyChange() announces a change that was undone, which
                    // would be untrue here, so it is not called. The caller of changeKey() does
                    // need an answer, and is told that the change is pending.
                    if (!waitOutPassingFailures)
                        done(0, std::make_exception_ptr(Error(pendingKeyChangeText())));
                    return;
                }
                endOperation();
                if (error) {
                    // Stopped because the program ends: the previous key stays kept, and the next
                    // start takes the change up.
                    if (Cancelled::caused(error))
                        return;
                    // The key in use is restored before the kept copy is removed. If the program
                    // ends between the two, both entries hold the same key, and resumeKeyChange()
                    // simply drops the copy.
                    if (!previousText.isEmpty())
                        secrets_->save(SecretText(previousText), keyAccount);
                    forgetPreviousKey();
                    try {
                        std::rethrow_exception(error);
                    } catch (const std::exception& e) {
                        showActionFailure(e);
                    }
                    done(0, error);
                    return;
                }
                // The previous key can go only now that the engine runs on the new box. Had the
                // program ended sooner, the next start would have needed it to make the move
                // again.
                forgetPreviousKey();
                setStatus(restingStatus());
                requestSync(0, false, true);
                done(change->retired, nullptr);
            });
    });
}

// Turns sync off and erases what this computer keeps for it: the three vault entries, the state
// file, and the lists and counters shown to the user. The box of the other devices loses this
// computer's file only.
void SyncController::disable()
{
    // This computer's file leaves the box before the key is forgotten: else it stays listed as a
    // device nobody can remove from here, and a later join under a new id adds a second one.
    if (engine_) {
        std::shared_ptr<SyncStorage> box = engine_->storageHandle();
        const QString device = engine_->state().deviceID;
        // The job holds the storage and the id itself, so it can go on after stop() has dropped
        // the engine. A failure is ignored, and sync is turned off all the same.
        onPool<bool>([box, device](std::stop_token stop) { return SyncEngine::retireOwnFile(device, *box, stop); },
                     [](std::optional<bool>, std::exception_ptr) {});
    }
    secrets_->beginBatch();
    // The retained secrets are listed in the engine's state, so they must be purged before stop()
    // resets the engine. An id that is not a valid UUID is skipped.
    if (engine_ && data_.credentials)
        for (const auto& [id, time] : engine_->state().retainedSecrets)
            if (const std::optional<QUuid> uuid = json::parseUuid(id))
                data_.credentials->purgeSecret(*uuid);
    stop();
    if (lockedTimer_) {
        timers_.cancel(*lockedTimer_);
        lockedTimer_.reset();
    }
    secrets_->remove(keyAccount);
    // The hash key and the state file are removed together: recorded hashes would look changed
    // under another key.
    secrets_->remove(hashKeyAccount);
    secrets_->remove(previousKeyAccount);
    keyChanging_ = false;
    secrets_->endBatch();
    QFile::remove(statePath());
    SyncConfig next = config_;
    next.enabled = false;
    next.migratedToRelay.reset();
    update(next);
    failures_ = 0;
    devices_.clear();
    issues_.clear();
    lastSync_.reset();
    lastReport_ = {};
    keptConflicts_.clear();
    unsent_ = false;
    setStatus(Status::of(Status::Kind::off));
}

// Rebuilds the approval list from the engine's state and signals even when nothing differs. With
// no engine, the list ends up empty.
void SyncController::refreshApprovals()
{
    pendingApprovals_.clear();
    if (engine_)
        for (const auto& [id, approval] : engine_->state().pending)
            pendingApprovals_.push_back(approval);
    // The order is type, then title, then id: a macro comes before a session and a session before
    // a tunnel. The id separates items with equal titles, so the list keeps the same order from
    // one refresh to the next.
    std::stable_sort(pendingApprovals_.begin(), pendingApprovals_.end(),
                     [](const SyncPendingApproval& a, const SyncPendingApproval& b) {
                         if (const int t = QString::compare(a.type, b.type))
                             return t < 0;
                         if (const int n = QString::compare(a.title, b.title))
                             return n < 0;
                         return a.id < b.id;
                     });
    Q_EMIT changed();
}

void SyncController::refreshSSHHostKeyProposals()
{
    // Cleared first, so a missing known-hosts file or proposal store leaves an empty list rather
    // than the old one.
    proposals_.clear();
    if (data_.knownHostsFile)
        if (const std::optional<SSHHostKeyProposals> store = data_.sshProposals())
            proposals_ = store->pending(*data_.knownHostsFile);
    Q_EMIT changed();
}

// Hands the user's choice to the engine once it is idle, then requests a pass. The engine is
// checked again inside, because sync may have been stopped during the wait.
void SyncController::approve(const QStringList& ids)
{
    if (!engine_)
        return;
    whenIdle([this, ids] {
        if (engine_) {
            try {
                engine_->approve(ids);
                refreshApprovals(); // before the status, which tells whether anything still waits
                setStatus(restingStatus());
            } catch (const std::exception& error) {
                setStatus(Status::failed(RelayFailure::make(error, RelayContext::sync)));
            }
        }
        endOperation();
        // Also needed after an error, when the refresh above was not reached: some of the ids may
        // have been dealt with before the exception.
        refreshApprovals();
        requestSync(0, false, true);
    });
}

// Works as approve() does, but requests no pass afterwards.
void SyncController::dismiss(const QStringList& ids)
{
    if (!engine_)
        return;
    whenIdle([this, ids] {
        if (engine_) {
            try {
                engine_->dismiss(ids);
                refreshApprovals(); // before the status, which tells whether anything still waits
                setStatus(restingStatus());
            } catch (const std::exception& error) {
                setStatus(Status::failed(RelayFailure::make(error, RelayContext::sync)));
            }
        }
        endOperation();
        refreshApprovals();
    });
}

// Removes another device through the engine, on a worker and once idle. When the program is
// ending, the cancelled call returns without calling done.
void SyncController::removeDevice(const QString& id, std::function<void(std::exception_ptr)> done)
{
    if (!engine_) {
        done(nullptr);
        return;
    }
    whenIdle([this, id, done] {
        std::shared_ptr<SyncEngine> engine = engine_;
        if (!engine) {
            endOperation();
            done(nullptr);
            return;
        }
        onPool<bool>([engine, id](std::stop_token stop) { engine->removeDevice(id, stop); return true; },
                     [this, id, done](std::optional<bool>, std::exception_ptr error) {
                         endOperation();
                         if (error) {
                             if (Cancelled::caused(error))
                                 return;
                             try {
                                 std::rethrow_exception(error);
                             } catch (const std::exception& e) {
                                 showActionFailure(e);
                             }
                             done(error);
                             return;
                         }
                         // The device leaves the list at once, so it is not shown while the
                         // requested pass is still to come.
                         std::erase_if(devices_, [&](const SyncDeviceSummary& d) { return d.id == id; });
                         setStatus(restingStatus());
                         requestSync(0, false, true);
                         done(nullptr);
                     });
    });
}

// Gives the engine leave to publish again and requests a pass to act on it. launch() has the
// engine hold back when the box was emptied, and this is the user's way past that.
void SyncController::republishHere()
{
    if (!engine_)
        return;
    engine_->republishAllowed = true;
    requestSync(0, false, true);
}

} // namespace kol
