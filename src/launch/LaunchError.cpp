/*
 * Builds the French messages for sessions that cannot be started, each paired with a Case that
 * callers can test through kind(). The factories are the only way to make one, as the constructor
 * is private. Most put the name, device or host concerned into a translated sentence;
 * deviceRefused also picks its explanation from an errno.
 */
#include "launch/LaunchError.h"

#include <cerrno>

#include <QCoreApplication>

namespace kol {

namespace {

QString tr(const char* text)
{
    // The factories are not QObject members, so the translation context is given by hand;
    // translations are looked up under this exact name.
    return QCoreApplication::translate("LaunchError", text);
}

} // namespace

LaunchError LaunchError::unsafeValue(const QString& description)
{
    return LaunchError(Case::unsafeValue, description);
}

LaunchError LaunchError::missingExecutable(const QString& name, const QString& hint)
{
    // The hint is appended after arg() has run, so a percent sign in it is not taken for a
    // placeholder. The sentence ends with a space to separate the two.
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

LaunchError LaunchError::missingDevice()
{
    return LaunchError(Case::missingDevice, tr("Aucun port série n'est renseigné pour cette session : choisissez sa "
                                               "ligne (par exemple /dev/ttyUSB0) dans ses réglages."));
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

LaunchError LaunchError::deviceRefused(const QString& device, int code)
{
    QString why;
    // Each branch supplies the end of the final sentence with its full stop. EACCES and EPERM
    // share the advice on permissions, and the three codes for an absent device share one text.
    switch (code) {
    case EBUSY:
        why = tr("elle est réservée en mode exclusif par un programme qui la tient encore. Fermez-le (ou "
                 "débranchez et rebranchez l'adaptateur), puis ouvrez la session à nouveau.");
        break;
    case EACCES:
    case EPERM:
        why = tr("votre compte n'a pas le droit de l'ouvrir. Ajoutez-le au groupe qui possède la ligne (souvent "
                 "« dialout » : sudo adduser $USER dialout), puis ouvrez une nouvelle session de bureau.");
        break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        why = tr("elle n'existe pas (l'adaptateur est-il branché ?).");
        break;
    default:
        // Other codes, such as EIO, use the general description of the error, to which the full
        // stop is added here.
        why = FileError::describe(code) + QLatin1Char('.');
    }
    // Both values go into one arg() call, which replaces them in a single pass: a "%2" inside the
    // device name would stay as it is.
    return LaunchError(Case::deviceRefused, tr("La ligne série %1 n'a pas pu être ouverte : %2").arg(device, why));
}

QString LaunchError::telnetHint()
{
    // Meant as the hint of missingExecutable, which places it after the sentence naming the
    // command.
    return tr("Installez-la avec : sudo apt install telnet");
}

QString LaunchError::moshHint()
{
    return tr("Installez-la avec : sudo apt install mosh");
}

} // namespace kol
