/*
 * Fills a SyncSheetServices with closures that forward each operation to the sync controller.
 * Where the controller answers later with a value or an exception pointer, the closure folds the
 * two into a single SyncReply.
 */
#include "ui/sync/SyncControllerServices.h"

#include "sync/SyncController.h"

namespace kol {

SyncSheetServices syncSheetServices(SyncController& sync)
{
    // The closures copy this pointer and stay usable after the function returns, as long as the
    // controller lives.
    SyncController* controller = &sync;
    SyncSheetServices s;
    s.makeNewKey = [controller](std::stop_token, SyncSheetServices::Reply<SyncKeyMaterial> reply) {
        // The key is only listed, never stored: a sheet closed meanwhile simply drops the reply.
        controller->makeNewKey([reply](std::optional<SyncKeyMaterial> key, std::exception_ptr error) {
            reply(key ? SyncReply<SyncKeyMaterial>::success(std::move(*key))
                      : SyncReply<SyncKeyMaterial>::failure(error));
        });
    };
    s.activate = [controller](const SyncKeyMaterial& key) { controller->activate(key); };
    s.join = [controller](const QString& text, std::stop_token stop, SyncSheetServices::Reply<Done> reply) {
        controller->join(
            text,
            [reply](std::exception_ptr error) {
                reply(error ? SyncReply<Done>::failure(error) : SyncReply<Done>::success(Done{}));
            },
            stop);
    };
    s.changeKey = [controller](const SyncKeyMaterial& key, SyncSheetServices::Reply<int> reply) {
        controller->changeKey(key, [reply](int retired, std::exception_ptr error) {
            // The error decides: the count is reported only when there is none.
            reply(error ? SyncReply<int>::failure(error) : SyncReply<int>::success(retired));
        });
    };
    s.enterNewKey = [controller](const QString& text) { controller->enterNewKey(text); };
    s.setupMessage = [](const std::exception& error) -> std::optional<QString> {
        // Only the controller's own setup errors carry a message for here; any other exception
        // gives nullopt, leaving the wording to the caller.
        if (const auto* setup = dynamic_cast<const SyncController::SetupError*>(&error))
            return setup->message();
        return std::nullopt;
    };
    return s;
}

} // namespace kol
