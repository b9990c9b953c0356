#include "crypto/SodiumLibrary.h"

#include "platform/LoadedLibrary.h"

namespace kol {

namespace {

const char* const name = "libsodium.so.23";

const SodiumFunctions* open(QString* failure)
{
    const SodiumFunctions* functions = openOnce<SodiumFunctions>(
        name, [](LoadedLibrary& library, SodiumFunctions& table) { KOL_SODIUM_FUNCTIONS(KOL_LIBRARY_FIND) }, failure);
    // Every other function requires it first (it returns 1 when the process already started it). A
    // failed start is not retried: every later use reports the library missing until a restart.
    static const bool started = functions && functions->sodium_init() >= 0;
    if (functions && !started) {
        if (failure)
            *failure = QStringLiteral("%1 : sodium_init() a échoué").arg(QLatin1String(name));
        return nullptr;
    }
    return functions;
}

} // namespace

const SodiumFunctions& requireSodiumLibrary()
{
    return requireOpened(open);
}

} // namespace kol

extern "C" const kol_sodium_functions* kol_sodium_library(void)
{
    return kol::open(nullptr);
}
