// The listing of a downloaded release archive (zip or tar, compressed or not): any bytes are
// refused with an update error or accepted, never a crash, and nothing is written.
#include "updates/UpdateInstaller.h"

#include "platform/Error.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        kol::UpdateInstaller::checkArchive(bytes, QStringLiteral("1.2.0"), QStringLiteral("com.halberwick.kolvenmark"));
    } catch (const kol::Error&) {
    }
    return 0;
}
