#pragma once
// What the sync sheets ask of the sync controller, as functions the window that opens them fills
// in. Asynchronous operations hand their result to a reply function, once, on the GUI thread; a
// reply that arrives after its sheet closed is dropped by the sheet. Synchronous ones throw.

#include "crypto/SyncKeyMaterial.h"

#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace kol {

// A value, or the error that took its place.
template <typename T>
struct SyncReply {
    std::optional<T> value;
    std::exception_ptr error;

    static SyncReply success(T v) { return {std::move(v), nullptr}; }
    static SyncReply failure(std::exception_ptr e) { return {std::nullopt, std::move(e)}; }
};

struct Done {};

struct SyncSheetServices {
    template <typename T>
    using Reply = std::function<void(SyncReply<T>)>;

    // A new key from 32 random bytes once its box was listed on the relay; stores nothing. The
    // token is stopped when the sheet that waits for it closes.
    std::function<void(std::stop_token, Reply<SyncKeyMaterial>)> makeNewKey;
    // Stores the key in the keyring and turns sync on with it; throws.
    std::function<void(const SyncKeyMaterial&)> activate;
    // Parses the text, lists its box on the relay, refuses an empty box, then activates the key.
    // Once the token is stopped (the user cancelled the search) nothing may be stored any more and
    // sync stays as it was; the reply may then be dropped.
    std::function<void(const QString&, std::stop_token, Reply<Done>)> join;
    // Moves this computer's data to the new key; replies with the number of old files retired.
    std::function<void(const SyncKeyMaterial&, Reply<int>)> changeKey;
    // Parses the text and switches this computer to it; throws.
    std::function<void(const QString&)> enterNewKey;
    // The message of the controller's own set-up errors (invalid key, empty box, keyring refusal,
    // relay); none for any other error.
    std::function<std::optional<QString>(const std::exception&)> setupMessage;
};

namespace SyncSheetErrors {
// The set-up sheet and the key change sheet: a set-up error's message, else the relay failure's
// message in the sync context.
QString relayRule(std::exception_ptr error, const SyncSheetServices& services);
// The key entry sheet: a set-up error's message, else the error's own description.
QString entryRule(std::exception_ptr error, const SyncSheetServices& services);
} // namespace SyncSheetErrors

} // namespace kol
