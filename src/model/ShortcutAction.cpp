/*
 * Holds the table of keyboard actions, giving each its stored text, French label, section and
 * default key combination. The lookups by action share row(), which uses the enum value as the
 * index into rows(), while enumRows() copies the action and text columns for text conversion. Both
 * tables are built on first use and then stay unchanged, so references to them remain valid.
 */
#include "model/ShortcutAction.h"

#include <QCoreApplication>

namespace kol {

namespace {

struct Row {
    ShortcutAction action;
    // Not necessarily the enumerator's name: commandPalette has "quickConnect" here.
    const char* raw;
    // Untranslated source text, or null for a name that is the same in every language.
    const char* label;
    ShortcutSection section;
    // Empty when the action has no default shortcut, as for toggleSplit.
    std::optional<KeyCombo> combo;
};

using S = ShortcutSection;
using A = ShortcutAction;

// Shift comes before option, so an option-only combination must pass false first: cmd("s", false,
// true) calls make with "s", true, false, true.
KeyCombo cmd(const char* key, bool shift = false, bool option = false)
{
    return KeyCombo::make(QString::fromLatin1(key), true, shift, option);
}

const QList<Row>& rows()
{
    // A row's position must equal its action's enum value, because row() never compares the action
    // column. A row inserted or moved out of step would give the actions after it another action's
    // label, section and combination.
    static const QList<Row> table = {
        {A::newSession, "newSession", QT_TRANSLATE_NOOP("ShortcutAction", "Nouvelle session"), S::sessions, cmd("n")},
        {A::newLocalTerminal, "newLocalTerminal", QT_TRANSLATE_NOOP("ShortcutAction", "Nouveau terminal local"), S::sessions, cmd("t")},
        {A::passwordManager, "passwordManager", QT_TRANSLATE_NOOP("ShortcutAction", "Gestionnaire de mots de passe"), S::sessions, cmd("p", true)},
        // Not Ctrl+Shift+K: in a terminal that chord stands for the palette's Ctrl+K.
        {A::keyManager, "keyManager", QT_TRANSLATE_NOOP("ShortcutAction", "Gestionnaire de clés SSH"), S::sessions, cmd("k", false, true)},
        {A::commandPalette, "quickConnect", QT_TRANSLATE_NOOP("ShortcutAction", "Palette de commandes"), S::sessions, cmd("k")},
        {A::closeTab, "closeTab", QT_TRANSLATE_NOOP("ShortcutAction", "Fermer l'onglet"), S::tabs, cmd("w")},
        {A::restartSession, "restartSession", QT_TRANSLATE_NOOP("ShortcutAction", "Relancer la session"), S::tabs, cmd("r", true)},
        {A::nextTab, "nextTab", QT_TRANSLATE_NOOP("ShortcutAction", "Onglet suivant"), S::tabs, cmd("]", true)},
        {A::previousTab, "previousTab", QT_TRANSLATE_NOOP("ShortcutAction", "Onglet précédent"), S::tabs, cmd("[", true)},
        {A::home, "home", QT_TRANSLATE_NOOP("ShortcutAction", "Accueil"), S::tabs, cmd("1")},
        {A::detachTab, "detachTab", QT_TRANSLATE_NOOP("ShortcutAction", "Détacher l'onglet dans une fenêtre"), S::tabs, cmd("d", true)},
        {A::toggleSplit, "toggleSplit", QT_TRANSLATE_NOOP("ShortcutAction", "Split (mosaïque)"), S::tabs, std::nullopt},
        {A::multiExec, "multiExec", nullptr, S::tabs, cmd("m", true)},
        {A::toggleSidebar, "toggleSidebar", QT_TRANSLATE_NOOP("ShortcutAction", "Afficher ou masquer la barre latérale"), S::view, cmd("b", true)},
        {A::openFileInEditor, "openFileInEditor", QT_TRANSLATE_NOOP("ShortcutAction", "Ouvrir un fichier dans l'éditeur"), S::editor, cmd("o")},
        {A::save, "save", QT_TRANSLATE_NOOP("ShortcutAction", "Enregistrer le fichier"), S::editor, cmd("s")},
        {A::saveAll, "saveAll", QT_TRANSLATE_NOOP("ShortcutAction", "Tout enregistrer"), S::editor, cmd("s", false, true)},
        {A::find, "find", QT_TRANSLATE_NOOP("ShortcutAction", "Rechercher"), S::view, cmd("f")},
        {A::replace, "replace", QT_TRANSLATE_NOOP("ShortcutAction", "Rechercher et remplacer"), S::view, cmd("f", false, true)},
        {A::zoomIn, "zoomIn", QT_TRANSLATE_NOOP("ShortcutAction", "Agrandir le texte"), S::view, cmd("+")},
        {A::zoomOut, "zoomOut", QT_TRANSLATE_NOOP("ShortcutAction", "Réduire le texte"), S::view, cmd("-")},
        {A::zoomReset, "zoomReset", QT_TRANSLATE_NOOP("ShortcutAction", "Taille du texte par défaut"), S::view, cmd("0")},
    };
    return table;
}

const Row& row(ShortcutAction action) { return rows()[int(action)]; }

} // namespace

// The unnamed parameter only selects the overload by its type; its value is ignored.
const QList<EnumRow<ShortcutAction>>& enumRows(ShortcutAction)
{
    // The lambda runs once, on the first call. The copied raw pointers refer to string literals,
    // so they stay valid.
    static const QList<EnumRow<ShortcutAction>> table = [] {
        QList<EnumRow<ShortcutAction>> list;
        for (const Row& r : rows())
            list.append({r.action, r.raw});
        return list;
    }();
    return table;
}

// Translation happens at each call, so the result follows the translator installed at that moment.
// The context must match the one in the table's QT_TRANSLATE_NOOP marks, or the French source text
// comes back.
QString label(ShortcutAction action)
{
    const Row& r = row(action);
    // "MultiExec" is a name, not a French word: it is not translated.
    if (!r.label)
        return QStringLiteral("MultiExec");
    return QCoreApplication::translate("ShortcutAction", r.label);
}

ShortcutSection section(ShortcutAction action) { return row(action).section; }

// An empty result means no default combination, not an unknown action.
std::optional<KeyCombo> defaultCombo(ShortcutAction action) { return row(action).combo; }

// The raw value of a section is its French title.
const QList<EnumRow<ShortcutSection>>& enumRows(ShortcutSection)
{
    // Rewording a title also changes the text that converts to and from the section.
    static const QList<EnumRow<ShortcutSection>> rows = {
        {ShortcutSection::sessions, "Sessions"},
        {ShortcutSection::tabs, "Onglets"},
        {ShortcutSection::editor, "Éditeur"},
        {ShortcutSection::view, "Recherche et affichage"},
    };
    return rows;
}

} // namespace kol
