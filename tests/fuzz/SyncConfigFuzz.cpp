// The "syncConfig" setting is read at every start: any bytes give the default or a configuration
// that is written and read back unchanged.
#include "sync/SyncConfig.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    SyncConfig::keys(bytes);
    const std::optional<SyncConfig> config = SyncConfig::decode(bytes);
    if (!config)
        return 0;
    if (SyncConfig::decode(config->encode()) != config)
        std::abort();
    return 0;
}
