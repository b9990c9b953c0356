/*
 * Keeps the secrets of several services in one backend item, a JSON document that is held decoded
 * in items_ while the vault is in use. lookup, save and remove first call ensureLoaded, which
 * moves state_ from notLoaded to ready, legacy or unavailable; in legacy they work on the earlier
 * per-account items instead, and in unavailable nothing is read or changed. A change goes into
 * items_ and then flush writes the whole document, at once or when the last open batch ends. The
 * private steps take no lock themselves: they rely on the public method that called them holding
 * lock_. Buffers that carried secrets are overwritten before they are released, and the in-memory
 * classes stand in for the keyring.
 */
#include "credentials/SecretVault.h"

#include "credentials/KeychainVaultBackend.h"
#include "platform/Clock.h"
#include "platform/SettingsStore.h"

#include <QMutexLocker>
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace kol {

namespace {

// Set once the vault item is known to hold everything, or there was nothing to move. From then on
// a missing item means an empty vault and starts no migration.
const QString migratedKey = QStringLiteral("keychainVaultMigrated");
// Counts the migrations started, not the ones that failed, because migrate raises it before its
// first read.
const QString attemptsKey = QStringLiteral("keychainVaultMigrationAttempts");

void wipe(std::string& bytes)
{
    // The bytes must be overwritten before clear(), which only resets the length and leaves the
    // old characters in the buffer.
    wipeBytes(bytes.data(), bytes.size());
    bytes.clear();
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        wipeBytes(bytes.data(), size_t(bytes.size())); // data() detaches: only our copy
    bytes.clear();
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& s)
{
    // Unsigned bytes are needed for the masks and comparisons below, since plain char may be
    // signed and 0xC3 would then compare as negative.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the number of continuation bytes and the top bits of the code point.
        // For C3 A9, extra is 1 and cp starts at 3; the second byte makes it (3 << 6) | 0x29 =
        // 0xE9.
        int extra;
        char32_t cp;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte without a lead byte, such as 0x80, or a lead byte of 0xF8 and
            // above ends here.
            return false;
        }
        // The last byte of the sequence sits at i + extra and must lie inside the string. With n =
        // 2, a two-byte sequence at i = 0 passes (1 < 2) and a three-byte one is refused (2 >= 2).
        if (i + size_t(extra) >= n)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char d = p[i + size_t(k)];
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point that needs this many extra bytes; a lower one is an overlong
        // form. C0 80 decodes to 0, below 0x80, and is refused. Index 0 is never used, as extra is
        // at least 1.
        static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += size_t(extra) + 1;
    }
    return true;
}

// Upper bound of the encoded size of one string, quotes included.
size_t quotedBound(size_t size) { return size * 6 + 2; }

void appendQuoted(QByteArray& out, const char* data, size_t size)
{
    // Works on bytes that are already UTF-8: only quotes, backslashes and control characters are
    // escaped, and bytes from 0x80 up pass through unchanged. The caller has to reserve enough
    // room, or an append could reallocate and leave a copy of the secret behind.
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\b': out.append("\\b", 2); break;
        case '\f': out.append("\\f", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default:
            if (c < 0x20) {
                const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                out.append(esc, 6);
            } else {
                out.append(char(c));
            }
        }
    }
    out.append('"');
}

// Member names are sorted by their UTF-8 bytes, as every sorted-keys JSON writer of ours does.
template <typename Map>
std::vector<std::pair<QByteArray, const typename Map::mapped_type*>> sortedByUtf8(const Map& map)
{
    // The values are pointers into the map, which must outlive the result and stay unchanged while
    // it is used. Secrets are therefore not copied just to be sorted.
    std::vector<std::pair<QByteArray, const typename Map::mapped_type*>> out;
    out.reserve(map.size());
    for (const auto& [key, value] : map)
        out.emplace_back(key.toUtf8(), &value);
    // The map's own QString order compares UTF-16 units and can differ: U+1F600 starts with the
    // unit D83D and sorts before U+FF01, while in UTF-8 its first byte F0 sorts after EF.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// Every string of a parsed document is overwritten before the document goes away.
void wipeJson(nlohmann::json& value)
{
    if (value.is_string()) {
        // get_ref gives the string inside the document itself; get would return a copy, and wiping
        // that would leave the original intact.
        wipe(value.get_ref<std::string&>());
    } else if (value.is_object() || value.is_array()) {
        for (auto& child : value)
            wipeJson(child);
    }
}

// Guards the pointer that sharedVault returns, both its creation on first use and its replacement
// by setShared. The vault's own content is guarded by lock_.
std::mutex sharedLock;
std::shared_ptr<SecretVault>& sharedVault()
{
    static std::shared_ptr<SecretVault> vault;
    return vault;
}

} // namespace

// ---------------------------------------------------------------- memory backends

std::optional<SecretText> SecretStorage::secret(const QString& account)
{
    SecretLookup found = lookup(account);
    if (!found.found())
        return std::nullopt;
    return std::move(found.value);
}

MemorySecrets::~MemorySecrets()
{
    for (auto& [account, value] : values)
        wipe(value);
}

SecretLookup MemorySecrets::lookup(const QString& account)
{
    // Tested before the other flag, so with both set the caller learns that the keyring is locked,
    // which is the more specific answer.
    if (locked)
        return SecretLookup::lockedKeyring();
    if (unavailable)
        return SecretLookup::unreadable();
    const auto it = values.find(account);
    if (it == values.end())
        return SecretLookup::missing();
    return SecretLookup::of(SecretText(QString::fromUtf8(it->second.data(), qsizetype(it->second.size()))));
}

bool MemorySecrets::save(const SecretText& secret, const QString& account)
{
    ++saveCount;
    if (failSave)
        return false;
    // Reached only after the failSave test, because operator[] would already have created an empty
    // entry for a refused save.
    std::string& slot = values[account];
    // The old secret is overwritten first: a longer new one would make the assignment allocate
    // another buffer and free this one with the old text in it.
    wipe(slot);
    slot = secret.utf8();
    return true;
}

void MemorySecrets::remove(const QString& account)
{
    ++removeCount;
    const auto it = values.find(account);
    if (it == values.end())
        return;
    wipe(it->second);
    values.erase(it);
}

MemoryVaultBackend::~MemoryVaultBackend()
{
    if (blob)
        wipe(*blob);
}

VaultLoadResult MemoryVaultBackend::load()
{
    ++loadCount;
    if (failLoad)
        return VaultLoadResult::failed();
    if (locked)
        return VaultLoadResult::locked();
    if (!blob)
        return VaultLoadResult::notFound();
    // Builds a deep copy instead of sharing blob's buffer. The vault wipes what it receives, and
    // on a shared buffer data() would detach first, so that the wipe would hit a fresh copy.
    return VaultLoadResult::found(QByteArray(blob->constData(), blob->size()));
}

bool MemoryVaultBackend::store(const QByteArray& data)
{
    ++storeCount;
    if (failStore)
        return false;
    if (blob)
        wipe(*blob);
    // Deep copy for the same reason as in load: the caller wipes its payload right after storing
    // it, and that must reach the payload's own bytes.
    blob = QByteArray(data.constData(), data.size());
    return true;
}

void MemoryVaultBackend::remove()
{
    ++removeCount;
    if (blob)
        wipe(*blob);
    blob.reset();
}

// ---------------------------------------------------------------- the vault

SecretVault::SecretVault(std::shared_ptr<VaultBackend> backend, std::shared_ptr<LegacyKeychainAccess> legacy,
                         std::shared_ptr<SettingsStore> defaults)
    : backend_(std::move(backend)), legacy_(std::move(legacy)), defaults_(std::move(defaults))
{
}

SecretVault::~SecretVault()
{
    // Only wipes. Changes still pending in items_ are not written here, so flushAndClear has to
    // run before the vault goes away.
    QMutexLocker locker(&lock_);
    wipeAll(items_);
}

SecretVault& SecretVault::shared()
{
    std::lock_guard<std::mutex> guard(sharedLock);
    std::shared_ptr<SecretVault>& vault = sharedVault();
    // Without legacy access a missing item leads straight to an empty, ready vault. The null
    // settings are opened by defaults() when first needed.
    if (!vault)
        vault = std::make_shared<SecretVault>(std::make_shared<KeychainVaultBackend>(), nullptr, nullptr);
    return *vault;
}

void SecretVault::setShared(std::shared_ptr<SecretVault> vault)
{
    // Passing null is allowed: the next call of shared() then creates a new keyring vault.
    std::lock_guard<std::mutex> guard(sharedLock);
    sharedVault() = std::move(vault);
}

const QList<SecretVault::PlanEntry>& SecretVault::servicePlan()
{
    // The order of the old names is a precedence: an earlier name wins over a later one, and the
    // service's current name wins over both. legacyRead and migrate each rely on it. An empty list
    // means that only the current name is looked up.
    static const QList<PlanEntry> plan = {
        {VaultServices::credentials(),
         {QStringLiteral("Ostrandine Identifiants"), QStringLiteral("Morvane Identifiants")}},
        {VaultServices::rdp(), {QStringLiteral("Ostrandine RDP")}},
        {VaultServices::sync(), {}},
        {VaultServices::team(), {}},
    };
    return plan;
}

SecretVault::State SecretVault::state() const
{
    QMutexLocker locker(&lock_);
    return state_;
}

bool SecretVault::keyringLocked() const
{
    QMutexLocker locker(&lock_);
    // locked_ keeps its value after a later successful load, so it only means something together
    // with the unavailable state.
    return state_ == State::unavailable && locked_;
}

bool SecretVault::isDirty() const
{
    QMutexLocker locker(&lock_);
    return dirty_;
}

int SecretVault::batchDepth() const
{
    QMutexLocker locker(&lock_);
    return batchDepth_;
}

std::optional<QByteArray> SecretVault::encode(const Items& items)
{
    // The fixed text around the services takes 13 + 14 = 27 bytes, which fits in 32. Name lengths
    // are tripled because one UTF-16 unit becomes at most three bytes of UTF-8; the secrets are
    // already counted in bytes.
    size_t bound = 32;
    for (const auto& [service, accounts] : items) {
        bound += quotedBound(size_t(service.size()) * 3) + 3;
        for (const auto& [account, secret] : accounts)
            bound += quotedBound(size_t(account.size()) * 3) + quotedBound(secret.size()) + 2;
    }
    QByteArray out;
    // Reserved once, so no growth leaves a copy of a secret behind in freed memory.
    out.reserve(qsizetype(bound));
    out.append("{\"services\":{");
    bool firstService = true;
    for (const auto& [service, accounts] : sortedByUtf8(items)) {
        if (!firstService)
            out.append(',');
        firstService = false;
        appendQuoted(out, service.constData(), size_t(service.size()));
        out.append(":{");
        bool firstAccount = true;
        for (const auto& [account, secret] : sortedByUtf8(*accounts)) {
            if (!isUtf8(*secret))
                continue; // values come from text; one that is not is left out
            if (!firstAccount)
                out.append(',');
            firstAccount = false;
            appendQuoted(out, account.constData(), size_t(account.size()));
            out.append(':');
            appendQuoted(out, secret->data(), secret->size());
        }
        out.append('}');
    }
    out.append("},\"version\":1}");
    return out;
}

std::optional<SecretVault::Items> SecretVault::decode(const QByteArray& payload)
{
    // The last argument turns exceptions off: malformed input gives a discarded value, which is
    // not an object, and so ends as nullopt like a wrong version does.
    nlohmann::json root = nlohmann::json::parse(payload.constData(), payload.constData() + payload.size(),
                                                nullptr, false);
    Items items;
    bool ok = root.is_object();
    if (ok) {
        const auto version = root.find("version");
        const auto services = root.find("services");
        ok = version != root.end() && version->is_number_integer() && version->get<int64_t>() == 1
            && services != root.end() && services->is_object();
        if (ok) {
            for (auto& [service, accounts] : services->items()) {
                // One malformed service or secret rejects the whole document. A partial result
                // would look complete, and the next write would drop the rest from the item.
                if (!accounts.is_object()) {
                    ok = false;
                    break;
                }
                auto& target = items[QString::fromStdString(service)];
                for (auto& [account, secret] : accounts.items()) {
                    if (!secret.is_string()) {
                        ok = false;
                        break;
                    }
                    const std::string& bytes = secret.get_ref<const std::string&>();
                    std::string copy;
                    copy.reserve(bytes.size() + 1);
                    copy.assign(bytes);
                    target.emplace(QString::fromStdString(account), std::move(copy));
                }
                if (!ok)
                    break;
            }
        }
    }
    // Runs on success and on failure alike. The secrets were copied into items above, so the
    // result does not depend on the parsed document.
    wipeJson(root);
    if (!ok) {
        wipeAll(items);
        return std::nullopt;
    }
    return items;
}

void SecretVault::wipeAll(Items& items)
{
    for (auto& [service, accounts] : items)
        for (auto& [account, secret] : accounts)
            wipe(secret);
    items.clear();
}

bool SecretVault::ensureLoaded()
{
    // May reach the keyring while lock_ is held, so other threads wait here. False leaves the
    // caller to tell legacy from unavailable by state_. The legacy state is not retried, which
    // limits the vault to one migration per run once it has given up.
    switch (state_) {
    case State::ready:
        return true;
    case State::legacy:
        return false;
    case State::unavailable:
        // A keyring the user unlocked meanwhile is read at once.
        if (!(locked_ && backend_->takeUnlock()) && Clock::shared().monotonicMs() - unavailableSince_ < retryDelayMs)
            return false;
        load();
        break;
    case State::notLoaded:
        load();
        break;
    }
    return state_ == State::ready;
}

SettingsStore& SecretVault::defaults()
{
    // Opened at the first use rather than with the vault, which the application state makes before
    // its window: a settings object opening the file waits for what is being written to it (a first
    // start's settings, written beside the window).
    if (!defaults_)
        defaults_ = std::make_shared<SettingsStore>();
    return *defaults_;
}

void SecretVault::load()
{
    // Decides only what a missing item means; an item that is found is used whatever the flag
    // says.
    const bool migrated = defaults().storedBool(migratedKey).value_or(false);
    VaultLoadResult result = backend_->load();
    switch (result.kind) {
    case VaultLoadResult::Kind::found: {
        std::optional<Items> decoded = decode(result.data);
        wipe(result.data);
        if (decoded) {
            wipeAll(items_);
            items_ = std::move(*decoded);
            state_ = State::ready;
            emptyUnconfirmed_ = false;
            // The item exists although the flag is not set, for instance after the settings were
            // lost. Setting it again keeps a later missing item from starting a migration.
            if (!migrated) {
                defaults().setValue(migratedKey, true);
                defaults().sync();
            }
        } else {
            // Content that cannot be decoded counts as unreadable, not as empty: in the ready
            // state the next save would overwrite the item with almost nothing.
            becomeUnavailable();
        }
        return;
    }
    case VaultLoadResult::Kind::failed:
        becomeUnavailable();
        return;
    case VaultLoadResult::Kind::locked:
        becomeUnavailable(true);
        return;
    case VaultLoadResult::Kind::notFound:
        // From here an empty vault is only an assumption, and flush reads the item again before
        // its first write.
        emptyUnconfirmed_ = true;
        break;
    }

    if (migrated) {
        // A vault item that went away after the move is not rebuilt from the earlier items.
        wipeAll(items_);
        state_ = State::ready;
        return;
    }
    const qint64 attempts = defaults().storedInt(attemptsKey).value_or(0);
    if (attempts < maxMigrationAttempts && legacy_) {
        migrate();
    } else if (!legacy_) {
        // There are no earlier items to look at, so the vault starts empty and the question is
        // settled for later starts.
        wipeAll(items_);
        state_ = State::ready;
        defaults().setValue(migratedKey, true);
        defaults().sync();
    } else {
        // The attempts are used up. The earlier items stay the place where secrets are read and
        // written, and nothing is moved any more.
        state_ = State::legacy;
    }
}

void SecretVault::migrate()
{
    // Counted and synced before any work, so that a migration that crashes or hangs also uses up
    // an attempt. With no stored value this writes 1.
    defaults().setValue(attemptsKey, defaults().storedInt(attemptsKey).value_or(0) + 1);
    defaults().sync();

    Items collected;
    bool failed = false;
    for (const PlanEntry& entry : servicePlan()) {
        // Sources go from lowest to highest precedence, because a later read overwrites the slot.
        // With old names A, B and service S the order is B, A, S: a secret in all three ends up as
        // the one from S.
        QStringList sources(entry.oldNames.rbegin(), entry.oldNames.rend());
        sources.append(entry.service);
        for (const QString& source : std::as_const(sources)) {
            for (const QString& account : legacy_->accounts(source)) {
                LegacyReadResult read = legacy_->read(source, account);
                switch (read.kind) {
                case LegacyReadResult::Kind::found: {
                    std::string& slot = collected[entry.service][account];
                    wipe(slot);
                    slot = read.text.utf8();
                    break;
                }
                case LegacyReadResult::Kind::notFound:
                    break;
                case LegacyReadResult::Kind::failed:
                    // The loop goes on, but one unreadable entry is enough to abandon the move
                    // below. Marking it done would make that secret unreachable, as the earlier
                    // items are no longer consulted then.
                    failed = true;
                    break;
                }
            }
        }
    }

    // Giving up loses nothing: migrate never deletes the earlier items, and the legacy state keeps
    // using them.
    auto giveUp = [&] {
        wipeAll(collected);
        state_ = State::legacy;
    };
    if (failed)
        return giveUp();
    if (collected.empty()) {
        wipeAll(items_);
        state_ = State::ready;
        defaults().setValue(migratedKey, true);
        defaults().sync();
        return;
    }
    std::optional<QByteArray> payload = encode(collected);
    if (!payload)
        return giveUp();
    const bool stored = backend_->store(*payload);
    wipe(*payload);
    if (!stored)
        return giveUp();

    // The write is believed only after the item was read back and decoded to exactly what was
    // collected. Only then is the flag set that ends the use of the earlier items.
    VaultLoadResult back = backend_->load();
    bool same = false;
    if (back.kind == VaultLoadResult::Kind::found) {
        std::optional<Items> decoded = decode(back.data);
        wipe(back.data);
        if (decoded) {
            same = *decoded == collected;
            wipeAll(*decoded);
        }
    }
    if (!same) {
        backend_->remove(); // a half-written item is not left behind
        return giveUp();
    }
    wipeAll(items_);
    items_ = std::move(collected);
    state_ = State::ready;
    emptyUnconfirmed_ = false; // the item was just written and read back
    defaults().setValue(migratedKey, true);
    defaults().sync();
}

SecretLookup SecretVault::legacyRead(const QString& service, const QString& account)
{
    if (!legacy_)
        return SecretLookup::missing();
    bool unreadable = false;
    LegacyReadResult read = legacy_->read(service, account);
    if (read.kind == LegacyReadResult::Kind::found)
        return SecretLookup::of(std::move(read.text));
    // A failed read is remembered rather than returned, since an old name may still have the
    // secret. If none has it, the answer is "unavailable" and not "missing".
    unreadable = read.kind == LegacyReadResult::Kind::failed;
    for (const PlanEntry& entry : servicePlan()) {
        if (entry.service != service)
            continue;
        for (const QString& old : entry.oldNames) {
            LegacyReadResult earlier = legacy_->read(old, account);
            if (earlier.kind == LegacyReadResult::Kind::found) {
                // Found under an old name: it is also saved under the current one, so the next
                // lookup finds it at the first read. The result is returned whether or not that
                // save worked.
                legacy_->save(earlier.text, service, account);
                return SecretLookup::of(std::move(earlier.text));
            }
            unreadable = unreadable || earlier.kind == LegacyReadResult::Kind::failed;
        }
        break;
    }
    return unreadable ? SecretLookup::unreadable() : SecretLookup::missing();
}

void SecretVault::becomeUnavailable(bool locked)
{
    state_ = State::unavailable;
    locked_ = locked;
    // A monotonic clock keeps the retry delay right when the system time is changed.
    unavailableSince_ = Clock::shared().monotonicMs();
}

// The vault is empty because its item was not found. A keyring can say so while it merely could
// not be read (a locked collection, a prompt dismissed): before that emptiness replaces the
// item, the item is read again, and when it is there now the changes go on top of what it holds.
bool SecretVault::confirmEmpty()
{
    VaultLoadResult again = backend_->load();
    switch (again.kind) {
    case VaultLoadResult::Kind::notFound:
        // emptyUnconfirmed_ stays set here; flush clears it once the store succeeded, so a failed
        // write is followed by another check next time.
        return true;
    case VaultLoadResult::Kind::failed:
        becomeUnavailable();
        return false;
    case VaultLoadResult::Kind::locked:
        becomeUnavailable(true);
        return false;
    case VaultLoadResult::Kind::found:
        break;
    }
    std::optional<Items> stored = decode(again.data);
    wipe(again.data);
    if (!stored) {
        becomeUnavailable();
        return false;
    }
    for (auto& [service, accounts] : *stored) {
        auto& mine = items_[service];
        for (auto& [account, secret] : accounts) {
            // What is in memory is newer and wins; the item only fills gaps. Memory {a: new} and
            // item {a: old, b: x} give {a: new, b: x}.
            if (mine.find(account) == mine.end())
                mine[account] = std::move(secret);
        }
    }
    wipeAll(*stored);
    emptyUnconfirmed_ = false;
    return true;
}

bool SecretVault::flush()
{
    // Has to come before encode, since confirmEmpty may add the item's content to items_.
    if (emptyUnconfirmed_ && !confirmEmpty())
        return false;
    std::optional<QByteArray> payload = encode(items_);
    if (!payload)
        return false;
    const bool stored = backend_->store(*payload);
    if (stored) {
        // Cleared only after a successful store. After a failure dirty_ stays set, and a later
        // flush can try again.
        dirty_ = false;
        emptyUnconfirmed_ = false;
    }
    wipe(*payload);
    return stored;
}

SecretLookup SecretVault::lookup(const QString& service, const QString& account)
{
    QMutexLocker locker(&lock_);
    if (ensureLoaded()) {
        const auto s = items_.find(service);
        if (s == items_.end())
            return SecretLookup::missing();
        const auto a = s->second.find(account);
        if (a == s->second.end())
            return SecretLookup::missing();
        QString text = QString::fromUtf8(a->second.data(), qsizetype(a->second.size()));
        SecretText value(text);
        wipeString(text);
        return SecretLookup::of(std::move(value));
    }
    if (state_ == State::legacy)
        return legacyRead(service, account);
    // Only the unavailable state gets here, and locked_ then describes the failure that led to it.
    return locked_ ? SecretLookup::lockedKeyring() : SecretLookup::unreadable();
}

std::optional<SecretText> SecretVault::secret(const QString& service, const QString& account)
{
    SecretLookup found = lookup(service, account);
    if (!found.found())
        return std::nullopt;
    return std::move(found.value);
}

bool SecretVault::save(const SecretText& secret, const QString& service, const QString& account)
{
    QMutexLocker locker(&lock_);
    if (ensureLoaded()) {
        auto& accounts = items_[service];
        // Kept until the write has succeeded, so that a failed save can put the earlier secret
        // back and memory does not claim more than was stored.
        std::optional<std::string> previous;
        if (const auto it = accounts.find(account); it != accounts.end())
            previous = std::move(it->second); // the buffer moves; nothing is copied
        std::string& slot = accounts[account];
        slot.clear();
        slot.reserve(secret.utf8().size() + 1);
        slot.assign(secret.utf8());
        const bool wasDirty = dirty_;
        dirty_ = true;
        // Inside a batch, true means that the change was accepted in memory. The write comes with
        // the outermost endBatch, whose result is not reported.
        if (batchDepth_ > 0) {
            if (previous)
                wipe(*previous);
            return true;
        }
        if (flush()) {
            if (previous)
                wipe(*previous);
            return true;
        }
        wipe(slot);
        if (previous)
            slot = std::move(*previous);
        else
            accounts.erase(account);
        // Changes that an earlier failed write left pending stay pending: they still go out with
        // the next successful write, at the latest at quit.
        dirty_ = wasDirty;
        return false;
    }
    if (state_ == State::legacy)
        return legacy_ && legacy_->save(secret, service, account);
    return false;
}

void SecretVault::remove(const QString& service, const QString& account)
{
    QMutexLocker locker(&lock_);
    if (ensureLoaded()) {
        const auto s = items_.find(service);
        // An account or service that does not exist leaves dirty_ alone and so causes no write of
        // the item.
        if (s == items_.end())
            return;
        const auto a = s->second.find(account);
        if (a == s->second.end())
            return;
        wipe(a->second);
        s->second.erase(a);
        dirty_ = true;
        if (batchDepth_ == 0)
            flush();
        return;
    }
    if (state_ == State::legacy && legacy_)
        legacy_->remove(service, account);
}

void SecretVault::beginBatch()
{
    QMutexLocker locker(&lock_);
    ++batchDepth_;
}

void SecretVault::endBatch()
{
    QMutexLocker locker(&lock_);
    // An endBatch without an open batch is ignored. This also happens when flushAndClear reset the
    // depth while a batch was open, and the count must not go below zero.
    if (batchDepth_ == 0)
        return;
    --batchDepth_;
    if (batchDepth_ == 0 && dirty_)
        flush();
}

void SecretVault::migrateIfNeeded()
{
    QMutexLocker locker(&lock_);
    // The migration is a side effect of loading. When the flag is already set the keyring is not
    // touched, and the vault loads at the first use instead.
    if (!defaults().storedBool(migratedKey).value_or(false))
        ensureLoaded();
}

void SecretVault::flushAndClear()
{
    QMutexLocker locker(&lock_);
    // Does not call ensureLoaded, so a vault that was never used does not open the keyring just to
    // be closed.
    if (dirty_ && state_ == State::ready)
        flush();
    wipeAll(items_);
    dirty_ = false;
    batchDepth_ = 0;
    // The next access loads the item again. The legacy state is kept, because notLoaded would
    // start another migration within the same run.
    if (state_ != State::legacy)
        state_ = State::notLoaded;
}

// ---------------------------------------------------------------- one service

KeychainSecrets::KeychainSecrets(QString service, QStringList legacyServices, SecretVault& vault)
    : service_(std::move(service)), legacyServices_(std::move(legacyServices)), vault_(vault)
{
}

SecretLookup KeychainSecrets::lookup(const QString& account) { return vault_.lookup(service_, account); }
bool KeychainSecrets::save(const SecretText& secret, const QString& account) { return vault_.save(secret, service_, account); }
void KeychainSecrets::remove(const QString& account) { vault_.remove(service_, account); }
// The batch belongs to the whole vault and not to this service: while it is open, changes of other
// services are held back too.
void KeychainSecrets::beginBatch() { vault_.beginBatch(); }
void KeychainSecrets::endBatch() { vault_.endBatch(); }

} // namespace kol
