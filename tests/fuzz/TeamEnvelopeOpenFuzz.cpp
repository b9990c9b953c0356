// A key envelope is read from another member's members file: opening any bytes must give a key map
// or one of the crypto errors, never anything else. The first 20 bytes pick folder, epoch and member.
#include "crypto/SyncCrypto.h"
#include "team/TeamCrypto.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 20)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray folder = bytes.first(16);
    const qint64 epoch = qint64(quint8(bytes[16])) << 24 | quint8(bytes[17]) << 16 | quint8(bytes[18]) << 8
                         | quint8(bytes[19]);
    const QByteArray secret(32, 'k');
    try {
        const kol::TeamCrypto::KeyMap keys = kol::TeamCrypto::open(bytes.sliced(20), folder, epoch, QByteArray(16, 'm'), secret);
        for (const auto& [e, key] : keys) {
            if (e < 1 || e > kol::TeamCrypto::maxEpoch || key.size() != 32)
                std::abort();
        }
    } catch (const kol::TeamCrypto::CryptoError&) {
    } catch (const kol::SyncCrypto::CryptoError&) {
    }
    return 0;
}
