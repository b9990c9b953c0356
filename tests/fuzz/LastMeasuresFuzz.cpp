// last-measures.json is read at every start and may have been edited by hand: any content gives a
// map (possibly empty) without crashing, and a decoded map writes and reads back as itself.
#include "monitoring/LastMeasureStore.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QHash<QUuid, kol::LastMeasure> first = kol::LastMeasureStore::decode(bytes);
    const QHash<QUuid, kol::LastMeasure> second = kol::LastMeasureStore::decode(kol::LastMeasureStore::encode(first));
    if (second != first)
        std::abort();
    return 0;
}
