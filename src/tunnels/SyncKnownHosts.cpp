#include "tunnels/SyncKnownHosts.h"

#include "launch/SSHTunnel.h"
#include "model/HostKeyOutput.h"

namespace kol::SyncKnownHosts {

std::optional<QString> batchModeHint(const QString& output)
{
    if (!output.contains(QLatin1String("Host key verification failed")) || HostKeyOutput::parse(output))
        return std::nullopt;
    // The same advice as the gateway tunnels of RDP, VNC and web tabs give.
    return SSHTunnelError::unknownHostKeyHint(output);
}

} // namespace kol::SyncKnownHosts
