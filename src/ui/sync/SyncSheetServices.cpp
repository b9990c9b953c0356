#include "ui/sync/SyncSheetServices.h"

#include "platform/Error.h"
#include "relay/RelayFailure.h"

#include <stdexcept>

namespace kol::SyncSheetErrors {

namespace {

std::optional<QString> setup(const std::exception& error, const SyncSheetServices& services)
{
    return services.setupMessage ? services.setupMessage(error) : std::nullopt;
}

} // namespace

QString relayRule(std::exception_ptr error, const SyncSheetServices& services)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        if (auto message = setup(e, services))
            return *message;
        return RelayFailure::make(e, RelayContext::sync).message;
    } catch (...) {
        return RelayFailure::make(std::runtime_error("unknown"), RelayContext::sync).message;
    }
}

QString entryRule(std::exception_ptr error, const SyncSheetServices& services)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        if (auto message = setup(e, services))
            return *message;
        return e.message();
    } catch (const std::exception& e) {
        if (auto message = setup(e, services))
            return *message;
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Erreur inconnue.");
    }
}

} // namespace kol::SyncSheetErrors
