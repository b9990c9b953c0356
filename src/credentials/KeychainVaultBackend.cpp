#include "credentials/KeychainVaultBackend.h"

#include "keychain/KeychainAccess.h"
#include "platform/LoadedLibrary.h"
#include "platform/ProgramModule.h"
#include "platform/SystemLog.h"

#include <QMetaObject>
#include <QSemaphore>
#include <QThread>
#include <atomic>

// libsecret's headers use `signals` as a name, which Qt defines as a keyword.
#undef signals
#include <libsecret/secret.h>

namespace kol {

namespace {

// QtKeychain answers through signals, and libsecret through the GLib loop of the thread that first
// reached the Secret Service: the connection it keeps is tied to that thread for the life of the
// process. So every job of the process runs on one thread kept for that purpose, with its own event
// loop, and no caller of the vault (the GUI thread included) is asked to spin a loop.
QObject* keychainThread()
{
    static QObject* context = [] {
        auto* thread = new QThread; // lives as long as the process
        thread->setObjectName(QStringLiteral("keychain"));
        thread->start();
        auto* object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

// QtKeychain, in the module beside the program, opened at the first write or deletion; null when
// it cannot be, `failure` then saying why in French.
const KeychainAccess* keychainAccess(QString* failure)
{
    return ProgramModule::openAs<KeychainAccess>(keychainModuleFile, keychainModuleEntry, failure);
}

// Starts one job through `start` on the keychain thread and waits for its outcome. Without the
// module nothing is started, and the outcome says why.
template <typename Start>
KeychainOutcome runJob(Start start)
{
    QString failure;
    const KeychainAccess* access = keychainAccess(&failure);
    if (!access)
        return {false, failure};
    KeychainOutcome outcome;
    QSemaphore done;
    QMetaObject::invokeMethod(keychainThread(), [&] {
        start(*access, [&](const KeychainOutcome& finished) {
            outcome = finished;
            done.release();
        });
    });
    done.acquire();
    return outcome;
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        wipeBytes(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// The libsecret functions the search calls, each named once.
#define KOL_SECRET_FUNCTIONS(X)                                                                                   \
    X(secret_service_get_sync) X(secret_service_search_sync) X(secret_item_get_locked) X(secret_item_get_secret)   \
    X(secret_item_get_attributes) X(secret_value_get) X(secret_value_unref) X(g_object_unref)                       \
    X(secret_service_unlock) X(secret_service_unlock_finish) X(g_bus_get_sync) X(g_dbus_connection_set_exit_on_close)

struct SecretFunctions {
    KOL_SECRET_FUNCTIONS(KOL_LIBRARY_SLOT)
};

// libsecret is loaded at the first search of the vault, not with the program (LoadedLibrary.h);
// null when it cannot be, which the search reports as a keyring it could not reach.
const SecretFunctions* secretFunctions()
{
    return openOnce<SecretFunctions>("libsecret-1.so.0", [](LoadedLibrary& library, SecretFunctions& table) {
        KOL_SECRET_FUNCTIONS(KOL_LIBRARY_FIND)
    });
}

// An unlock of the keyring asked of the user and not answered yet: while one waits, no other is
// asked. Set when one is answered by an unlock, so that the vault reads the item again at once.
std::atomic<bool> unlockWaiting{false};
std::atomic<bool> unlockGranted{false};

// Asks the keyring to unlock `items`, which shows its dialog to the user, and returns at once: the
// answer comes back on the keychain thread's loop, whenever the user gives one, if ever.
void askUnlock(const SecretFunctions& f, SecretService* secrets, GList* items)
{
    if (unlockWaiting.exchange(true))
        return;
    f.secret_service_unlock(
        secrets, items, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            const SecretFunctions& f = *secretFunctions();
            GError* error = nullptr;
            GList* unlocked = nullptr;
            const gint count = f.secret_service_unlock_finish(reinterpret_cast<SecretService*>(source), result, &unlocked, &error);
            g_clear_error(&error);
            g_list_free_full(unlocked, f.g_object_unref);
            if (count > 0)
                unlockGranted = true;
            unlockWaiting = false;
        },
        nullptr);
}

// The item as QtKeychain writes it: its schema, the account as "user", the service as "server".
// The search unlocks nothing: a locked item is reported as such at once, and its unlock is asked
// of the user beside it. Waiting here for the user's answer would hold every caller of the vault
// (the window's thread, the quit) for as long as the keyring's dialog stays open.
VaultItemSearch searchVaultItem()
{
    VaultItemSearch search;
    const SecretFunctions* library = secretFunctions();
    if (!library) {
        search.failed = true;
        return search;
    }
    const SecretFunctions& f = *library;
    GError* error = nullptr;
    // libsecret talks through GIO's one session bus connection of the process, which by default
    // raises SIGTERM when the bus goes away: the program would then quit as if asked to (the bus
    // started for an X display ends with it, a session bus may be restarted). Without a bus the
    // vault only fails to read, as it does when the keyring is not there. Held until libsecret
    // holds it too, so that the connection it takes is this one.
    GDBusConnection* bus = f.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (bus)
        f.g_dbus_connection_set_exit_on_close(bus, FALSE);
    SecretService* secrets = f.secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (bus)
        f.g_object_unref(bus);
    if (!secrets) {
        g_clear_error(&error);
        search.failed = true;
        return search;
    }
    const QByteArray user = KeychainVaultBackend::account().toUtf8();
    const QByteArray server = KeychainVaultBackend::service().toUtf8();
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"), const_cast<char*>("org.qt.keychain"));
    g_hash_table_insert(attributes, const_cast<char*>("user"), const_cast<char*>(user.constData()));
    g_hash_table_insert(attributes, const_cast<char*>("server"), const_cast<char*>(server.constData()));
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    GList* found = f.secret_service_search_sync(secrets, nullptr, attributes, flags, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        g_clear_error(&error);
        search.failed = true;
    }
    GList* locked = nullptr;
    for (GList* at = found; at; at = at->next) {
        auto* item = static_cast<SecretItem*>(at->data);
        VaultItemSearch::Item entry;
        entry.locked = f.secret_item_get_locked(item);
        // Only the item the vault reads is worth the user's unlock.
        if (entry.locked && at == found)
            locked = g_list_append(locked, item);
        if (SecretValue* value = f.secret_item_get_secret(item)) {
            gsize length = 0;
            const gchar* bytes = f.secret_value_get(value, &length);
            if (bytes)
                entry.secret = QByteArray(bytes, qsizetype(length));
            f.secret_value_unref(value);
        }
        if (GHashTable* itemAttributes = f.secret_item_get_attributes(item)) {
            if (const auto* type = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "type")))
                entry.type = QByteArray(type);
            g_hash_table_unref(itemAttributes);
        }
        search.items.push_back(std::move(entry));
    }
    if (locked)
        askUnlock(f, secrets, locked);
    g_list_free(locked);
    g_list_free_full(found, f.g_object_unref);
    f.g_object_unref(secrets);
    return search;
}

} // namespace

VaultLoadResult KeychainVaultBackend::interpret(VaultItemSearch search)
{
    auto wipeAllItems = [&search] {
        for (VaultItemSearch::Item& item : search.items)
            if (item.secret)
                wipe(*item.secret);
    };
    if (!search.items.empty() && search.items.front().locked) {
        wipeAllItems();
        return VaultLoadResult::locked();
    }
    if (search.failed) {
        wipeAllItems();
        return VaultLoadResult::failed();
    }
    if (search.items.empty())
        return VaultLoadResult::notFound();
    VaultItemSearch::Item& item = search.items.front();
    if (!item.secret || item.secret->isEmpty()) {
        wipeAllItems();
        return VaultLoadResult::failed();
    }
    QByteArray data;
    if (item.type == "base64") {
        QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(*item.secret, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) {
            wipeAllItems();
            return VaultLoadResult::failed();
        }
        data = std::move(*decoded);
    } else {
        data = QByteArray(item.secret->constData(), item.secret->size());
    }
    wipeAllItems();
    return VaultLoadResult::found(std::move(data));
}

VaultLoadResult KeychainVaultBackend::load()
{
    VaultItemSearch search;
    QSemaphore done;
    QMetaObject::invokeMethod(keychainThread(), [&] {
        search = searchVaultItem();
        done.release();
    });
    done.acquire();
    return interpret(std::move(search));
}

bool KeychainVaultBackend::store(const QByteArray& data)
{
    // Written as text: the payload is UTF-8 JSON, and the keyring then shows it as it is.
    QString text = QString::fromUtf8(data);
    const KeychainOutcome outcome = runJob([&](const KeychainAccess& access, KeychainAccess::Finished finished) {
        access.write(service(), account(), text, std::move(finished));
    });
    wipeString(text);
    failure_.clear();
    if (!outcome.succeeded) {
        failure_ = QStringLiteral("Le coffre n'a pas été enregistré dans le trousseau. ") + outcome.error;
        SystemLog::write(SystemLog::Level::Warning, QStringLiteral("Kolvenmark : ") + failure_);
    }
    return outcome.succeeded;
}

bool KeychainVaultBackend::takeUnlock() { return unlockGranted.exchange(false); }

void KeychainVaultBackend::remove()
{
    runJob([](const KeychainAccess& access, KeychainAccess::Finished finished) {
        access.remove(service(), account(), std::move(finished));
    });
}

} // namespace kol
