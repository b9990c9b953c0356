/*
 * Sets up two popover buttons that differ in their text, width and names, and in the optional link
 * of the first. Each takes its text from a static explanation method, which can therefore be
 * called without a button.
 */
#include "ui/sync/SyncInfoButtons.h"


namespace kol {

// explanation() runs while the base class is being built, before help_ exists, which is possible
// because it is static and uses no member.
SyncInfoButton::SyncInfoButton(QWidget* parent, std::optional<QUrl> help)
    : PopoverButton(QStringLiteral("info.circle"), QColor(), explanation(), 320, 14, parent), help_(std::move(help))
{
    setObjectName(QStringLiteral("syncInfoButton"));
    setAccessibleName(tr("Comment fonctionne la synchronisation"));
    setForegroundRole(QPalette::PlaceholderText);
    // Reads help_ and not the parameter, which has been moved from by now. Without a URL no link
    // is set.
    if (help_)
        setLink(tr("En savoir plus"), *help_);
}

QString SyncInfoButton::explanation()
{
    return tr("Vos données sont chiffrées sur vos appareils avant de partir. Elles transitent par le serveur de "
              "Kolvenmark, qui ne peut pas les lire, et sont effacées du serveur au plus tard 365 jours après la "
              "dernière modification. Sans la clé de synchronisation et sans vos appareils, personne ne peut "
              "récupérer vos données : ni vous, ni l'auteur de Kolvenmark.");
}

SSHProposalInfoButton::SSHProposalInfoButton(QWidget* parent)
    : PopoverButton(QStringLiteral("info.circle"), QColor(), explanation(), 340, 14, parent)
{
    setObjectName(QStringLiteral("sshProposalInfoButton"));
    setAccessibleName(tr("Pourquoi ces serveurs attendent votre accord"));
    setForegroundRole(QPalette::PlaceholderText);
}

QString SSHProposalInfoButton::explanation()
{
    return tr("Un autre de vos appareils connaît ces serveurs, pas cet ordinateur. Leur clé n'est pas acceptée "
              "d'office : un appareil volé avec la clé de synchronisation pourrait sinon faire passer un faux "
              "serveur pour le vrai. Comparez l'empreinte avec celle que vous connaissez, puis acceptez. Sinon, ssh "
              "vous la demandera à la première connexion. Les tunnels, qui ne peuvent pas poser la question, "
              "attendent que la clé soit acceptée.");
}

} // namespace kol
