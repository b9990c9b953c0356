// The structured settings (shortcuts, editor options, file-open policy) are read from the settings
// file, which synchronisation also fills from other devices. Any bytes must decode without a crash,
// and what decodes must come back unchanged after being written and read again.
#include "model/EditorOptions.h"
#include "model/FileOpenPolicy.h"
#include "model/ShortcutMap.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename T>
void roundTrip(const QByteArray& bytes)
{
    std::optional<T> value = T::fromJsonBytes(bytes);
    if (!value)
        return;
    std::optional<T> again = T::fromJsonBytes(value->toJsonBytes());
    if (!again || !(*again == *value))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    roundTrip<kol::ShortcutMap>(bytes);
    roundTrip<kol::EditorOptions>(bytes);
    roundTrip<kol::FileOpenPolicy>(bytes);
    return 0;
}
