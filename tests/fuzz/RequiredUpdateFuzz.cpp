// The stored required update lives in the settings file, which anyone can edit by hand: reading it
// must end in a value or nothing, and a value must be stored again unchanged.
#include "updates/UpdateFeed.h"

#include <cstdint>
#include <cstdlib>

using namespace kol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto stored = RequiredUpdate::decode(bytes);
    if (stored) {
        const auto again = RequiredUpdate::decode(stored->encode());
        if (!again || !(*again == *stored))
            std::abort();
    }
    return 0;
}
