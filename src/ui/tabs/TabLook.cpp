/*
 * Free functions turn one tab row into a symbol and colour, titles, tooltips and context-menu
 * entries, keeping no state between calls. Being detached changes the strip symbol but not the
 * content symbol, and the tab's kind picks between the bare, file and numbered titles. The menu is
 * a plain list in display order, for a caller to turn into widgets.
 */
#include "ui/tabs/TabLook.h"

#include "ui/brand/Brand.h"

#include <QCoreApplication>

namespace kol::TabLook {

// Free functions have no QObject tr(), so the translation context is given by hand; renaming it
// would orphan the existing translations.
static QString tr(const char* text) { return QCoreApplication::translate("TabLook", text); }

Glyph glyph(const TabRow& tab)
{
    if (tab.detached)
        return {QStringLiteral("macwindow"), std::nullopt};
    return contentGlyph(tab);
}

Glyph contentGlyph(const TabRow& tab)
{
    // The kind is tested before the session, so an editor keeps the document symbol even when its
    // row has a session.
    if (tab.kind == TabContentKind::editor)
        return {QStringLiteral("doc.text"), StandardColour::cyan()};
    if (!tab.hasSession)
        return {QStringLiteral("apple.terminal"), StandardColour::green()};
    return {tab.sessionSymbol, tab.sessionTint};
}

QString numberedTitle(const TabRow& tab) { return QString::number(tab.number) + QStringLiteral(". ") + tab.baseTitle; }

QString dragTitle(const TabRow& tab)
{
    return tab.kind == TabContentKind::editor ? tab.baseTitle : numberedTitle(tab);
}

QString windowTitle(const TabRow& tab)
{
    return tab.kind == TabContentKind::editor ? tab.fileName : numberedTitle(tab);
}

QString editorTooltip(const TabRow& tab)
{
    return tab.host.isEmpty() ? tab.path : tab.host + QStringLiteral(" - ") + tab.path;
}

QString legacyTooltip(const QString& notice)
{
    return notice + QLatin1Char('\n')
           + tr("Ce serveur est ancien : il ne propose pas les algorithmes de chiffrement actuels. Kolvenmark a "
                "ajouté ces anciens algorithmes, moins sûrs, pour ce serveur seulement ; les algorithmes modernes "
                "restent prioritaires. Pensez à mettre ce serveur à jour.");
}

QList<MenuEntry> menu(const TabRow& tab)
{
    // For example, a running, attached, duplicable terminal outside the mosaic gets restart
    // (disabled), detach, addToMosaic, duplicate, separator, close, closeOthers.
    QList<MenuEntry> entries;
    const bool terminal = tab.kind == TabContentKind::terminal;
    if (terminal)
        entries.append({MenuAction::restart, tr("Relancer la session"), !tab.running});
    if (tab.kind == TabContentKind::rdp)
        entries.append({MenuAction::antiIdle, tr("Rester actif (anti-AFK)"), true, true, tab.antiIdle});
    if (tab.detached)
        entries.append({MenuAction::reattach, tr("Rattacher à la fenêtre principale")});
    else
        entries.append({MenuAction::detach, tr("Détacher dans une fenêtre")});
    // A detached terminal gets neither mosaic entry, whatever inMosaic says.
    if (terminal && !tab.detached) {
        if (tab.inMosaic)
            entries.append({MenuAction::removeFromMosaic, tr("Retirer de la mosaïque")});
        else
            entries.append({MenuAction::addToMosaic, tr("Afficher dans la mosaïque")});
    }
    if (tab.duplicable)
        entries.append({MenuAction::duplicate, tr("Dupliquer l'onglet")});
    entries.append({MenuAction::separator, QString()});
    entries.append({MenuAction::close, tr("Fermer")});
    entries.append({MenuAction::closeOthers, tr("Fermer les autres onglets")});
    return entries;
}

} // namespace kol::TabLook
