// Compiled into the programs that link the network module's code themselves (tests, benchmarks,
// test peers): each part is handed over before main, and the module file is never opened.
#include "network/NetworkParts.h"
#include "platform/ProgramModule.h"

namespace {

const bool provided = [] {
    kol::NetworkParts::each([](const char* entry, const void* part) { kol::ProgramModule::provide(entry, part); });
    return true;
}();

} // namespace
