/*
 * Fills popover buttons with explanation lines and, when asked, a link to a help page chosen by
 * interface language. The link comes from a build setting or from a page found on disk, and is
 * left out when neither gives a usable address. TeamInfoButton is the same bubble with fixed
 * lines.
 */
#include "ui/team/TeamHelp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QLocale>
#include <QPalette>

#ifndef KOL_TEAM_HELP_URL_FR
#define KOL_TEAM_HELP_URL_FR ""
#endif
#ifndef KOL_TEAM_HELP_URL_EN
#define KOL_TEAM_HELP_URL_EN ""
#endif

namespace kol {

TeamHelpBubble::TeamHelpBubble(const QString& label, const QList<std::pair<QString, QString>>& lines, bool learnMore,
                               QWidget* parent)
    : PopoverButton(QStringLiteral("info.circle"), QPalette().color(QPalette::PlaceholderText), QString(), 340, 14,
                    parent)
{
    setObjectName(QStringLiteral("teamHelp"));
    setLines(lines);
    setAccessibleName(label);
    setToolTip(label);
    // Worked out once, at construction: a bubble already built keeps its link if the language or
    // the pages folder changes later.
    const QUrl url = learnMoreURL(firstLanguage());
    if (learnMore && url.isValid() && !url.isEmpty())
        setLink(QStringLiteral("En savoir plus"), url);
}

// value(0) gives an empty string when the system lists no language, which then counts as not
// English.
QString TeamHelpBubble::firstLanguage() { return QLocale::system().uiLanguages().value(0); }

// Returns a reference to one static string, so an assignment through it affects every later
// lookup. The first call needs the QCoreApplication to exist. A program in /opt/app/bin looks in
// /opt/app/share/kolvenmark/docs.
QString& TeamHelpBubble::pagesFolder()
{
    static QString folder =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kolvenmark/docs"));
    return folder;
}

QUrl TeamHelpBubble::learnMoreURL(const QString& firstLanguage)
{
    const bool english = prefersEnglish(firstLanguage);
    // "en-GB" picks the English setting; "fr-FR" and also "de-DE" pick the French one.
    // QStringLiteral requires both macros to expand to string literals.
    const QString configured = english ? QStringLiteral(KOL_TEAM_HELP_URL_EN) : QStringLiteral(KOL_TEAM_HELP_URL_FR);
    if (!configured.isEmpty())
        return QUrl(configured);
    const QString page = pagesFolder() + (english ? QStringLiteral("/team-sharing.md") : QStringLiteral("/partage-en-equipe.md"));
    return QFileInfo::exists(page) ? QUrl::fromLocalFile(page) : QUrl();
}

TeamInfoButton::TeamInfoButton(QWidget* parent)
    : TeamHelpBubble(QStringLiteral("Comment fonctionne le coffre d'équipe"),
                     {{QStringLiteral("lock"), QStringLiteral("Chiffré sur vos appareils avant de partir.")},
                      {QStringLiteral("server.rack"),
                       QStringLiteral("Il transite par le serveur de Kolvenmark, qui ne peut pas le lire.")},
                      {QStringLiteral("clock"), QStringLiteral("Il est effacé du serveur 365 jours après la dernière "
                                                               "modification : vos données restent sur vos appareils.")},
                      {QStringLiteral("ticket"),
                       QStringLiteral("Un code vaut 5 minutes et une seule personne. Elle l'écrit dans Kolvenmark et "
                                      "entre toute seule, si l'app de l'administrateur est ouverte.")}},
                     true, parent)
{
    // Replaces the name set by the base constructor, so this button can be told apart from other
    // bubbles.
    setObjectName(QStringLiteral("teamInfo"));
}

} // namespace kol
