/*
 * Turns the exception of a failed sync operation into the text a sheet shows. Both rules rethrow
 * the pointer to learn its type and try setupMessage first; they differ in the fallback, which is
 * a relay failure's message in one and the error's own words in the other.
 */
#include "ui/sync/SyncSheetServices.h"

#include "platform/Error.h"
#include "relay/RelayFailure.h"

#include <QCoreApplication>
#include <stdexcept>

namespace kol::SyncSheetErrors {

namespace {

std::optional<QString> setup(const std::exception& error, const SyncSheetServices& services)
{
    // Calling an empty std::function throws, so an unset setupMessage counts as having no message.
    return services.setupMessage ? services.setupMessage(error) : std::nullopt;
}

QString unknownText() { return QCoreApplication::translate("SyncSheets", "Erreur inconnue."); }

} // namespace

QString relayRule(std::exception_ptr error, const SyncSheetServices& services)
{
    if (!error) // a reply without value nor error: an unknown failure
        return RelayFailure::make(std::runtime_error("unknown"), RelayContext::sync).message;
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
    // Has to come before rethrow_exception, whose behaviour on a null pointer is undefined.
    if (!error)
        return unknownText();
    // Handlers are tried in order: Error has to stand before std::exception, or its message()
    // would never be reached.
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
        return unknownText();
    }
}

} // namespace kol::SyncSheetErrors
