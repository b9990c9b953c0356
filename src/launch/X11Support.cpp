/*
 * Decides which DISPLAY an ssh session can be given and words the notice for when there is none.
 * The overload that takes an environment looks DISPLAY up and finds out whether xauth is there,
 * then leaves the verdict to the other overload, which depends on its two arguments alone.
 */
#include "launch/X11Support.h"

#include "launch/Executables.h"

#include <QCoreApplication>

namespace kol::X11Support {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("X11Support", text);
}

} // namespace

std::optional<QString> xauthPath()
{
    return Executables::find(QStringLiteral("xauth"));
}

bool isInstalled()
{
    return xauthPath().has_value();
}

std::optional<QString> display(const std::optional<QString>& current, bool xauthAvailable)
{
    if (!current || !xauthAvailable)
        return std::nullopt;
    // " :0 " gives ":0", while a value of spaces alone counts as no DISPLAY.
    const QString value = current->trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> display(const Environment& environment)
{
    const auto found = environment.constFind(QStringLiteral("DISPLAY"));
    // Tested before isInstalled(), so xauth is searched for only when there is a DISPLAY to use.
    if (found == environment.constEnd() || found.value().trimmed().isEmpty())
        return std::nullopt;
    return display(found.value(), isInstalled());
}

QString missingNoticeTitle()
{
    return tr("Le serveur X11 ne démarre pas");
}

QString missingNoticeText(const QString& sessionName)
{
    // .arg() binds before +, so the session name goes into this first paragraph only.
    return tr("La session « %1 » demande le X11 forwarding, mais aucun serveur X11 n'est utilisable "
              "(pas de DISPLAY dans cette session de bureau, ou xauth n'est pas installé) : les fenêtres "
              "des applications graphiques du serveur ne s'affichent pas sur cet ordinateur. La session "
              "s'est ouverte normalement, sans X11.")
               .arg(sessionName)
        + QStringLiteral("\n\n")
        + tr("Pour les afficher, ouvrez une session de bureau X11 (ou Wayland avec XWayland) et installez "
             "xauth (sudo apt install xauth), puis rouvrez la session.");
}

} // namespace kol::X11Support
