// wake-on-lan.json as found on disk, and MAC address texts: reading never crashes, either refuses
// the whole file or gives machines that write back to the same list, and a MAC read is six bytes
// whose written form reads back the same.
#include "model/Errors.h"
#include "tools/WakeOnLAN.h"
#include "tools/WakeOnLANStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QList<kol::WakeTarget> targets = kol::WakeOnLANStore::decode(bytes);
        if (kol::WakeOnLANStore::decode(kol::WakeOnLANStore::encode(targets)) != targets)
            std::abort();
    } catch (const kol::DecodeError&) {
    }
    if (size <= 256) {
        if (const std::optional<QByteArray> mac = kol::WakeOnLAN::parseMAC(QString::fromUtf8(bytes))) {
            if (mac->size() != 6 || kol::WakeOnLAN::parseMAC(kol::WakeOnLAN::format(*mac)) != mac ||
                kol::WakeOnLAN::magicPacket(*mac).size() != 102)
                std::abort();
        }
    }
    return 0;
}
