// tunnels.json as found on disk: reading never crashes and either refuses the whole file or gives
// tunnels that write back to the same list; the derived texts and the ssh command line of every
// tunnel read are built without failing.
#include "launch/SSHLegacyStore.h"
#include "model/Errors.h"
#include "tunnels/Tunnel.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<kol::Tunnel> tunnels;
    try {
        tunnels = kol::Tunnel::decodeList(bytes);
    } catch (const kol::DecodeError&) {
        return 0;
    }
    static kol::SSHLegacyStore legacy;  // in memory
    for (const kol::Tunnel& t : tunnels) {
        (void)t.summary();
        (void)t.sshTarget();
        (void)t.isValid();
        const QStringList args = t.sshArguments(std::nullopt, &legacy, QStringLiteral("u"), QStringLiteral("/home/u"));
        if (args.size() < 2 || args[args.size() - 2] != QLatin1String("--") || args.last() != t.sshHost)
            std::abort();
    }
    if (kol::Tunnel::decodeList(kol::Tunnel::encodeList(tunnels)) != tunnels)
        std::abort();
    return 0;
}
