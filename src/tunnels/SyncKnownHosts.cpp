#include "tunnels/SyncKnownHosts.h"

#include "model/HostKeyOutput.h"

#include <QCoreApplication>

namespace kol::SyncKnownHosts {

std::optional<QString> batchModeHint(const QString& output)
{
    if (!output.contains(QLatin1String("Host key verification failed")) || HostKeyOutput::parse(output))
        return std::nullopt;
    return QCoreApplication::translate(
        "SyncKnownHosts", "La clé de ce serveur n'est pas encore connue de cet ordinateur : ouvrez une fois la session "
                          "SSH pour la vérifier, ou acceptez la clé proposée par votre autre appareil dans Réglages › "
                          "Synchronisation.");
}

} // namespace kol::SyncKnownHosts
