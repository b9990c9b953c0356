#include "launch/LaunchError.h"

#include <QCoreApplication>

namespace kol {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("LaunchError", text);
}

} // namespace

LaunchError LaunchError::unsafeValue(const QString& description)
{
    return LaunchError(Case::unsafeValue, description);
}

LaunchError LaunchError::missingExecutable(const QString& name, const QString& hint)
{
    return LaunchError(Case::missingExecutable, tr("La commande « %1 » est introuvable. ").arg(name) + hint);
}

LaunchError LaunchError::notTerminalSession(SessionType type)
{
    return LaunchError(Case::notTerminalSession, tr("Les sessions %1 ne s'ouvrent pas dans un terminal.").arg(label(type)));
}

LaunchError LaunchError::missingHost()
{
    return LaunchError(Case::missingHost, tr("Aucun hôte n'est renseigné pour cette session."));
}

LaunchError LaunchError::jumpHostUnsupported(const QString& jumpHost)
{
    return LaunchError(Case::jumpHostUnsupported,
                       tr("Mosh ne sait pas passer par l'hôte de rebond « %1 » : la session n'a pas été ouverte. "
                          "Ouvrez-la en SSH, ou retirez l'hôte de rebond.")
                           .arg(jumpHost));
}

LaunchError LaunchError::deviceBusy(const QString& device, const QString& holder)
{
    return LaunchError(Case::deviceBusy,
                       tr("La ligne série %1 est déjà utilisée par %2 : la session n'a pas été ouverte. "
                          "Fermez ce programme (ou l'onglet qui l'utilise), puis ouvrez la session à nouveau.")
                           .arg(device, holder));
}

QString LaunchError::telnetHint()
{
    return tr("Installez-la avec : sudo apt install telnet");
}

QString LaunchError::moshHint()
{
    return tr("Installez-la avec : sudo apt install mosh");
}

} // namespace kol
