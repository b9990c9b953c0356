#include "model/ShortcutAction.h"

#include <QCoreApplication>

namespace kol {

namespace {

struct Row {
    ShortcutAction action;
    const char* raw;
    const char* label;
    ShortcutSection section;
    std::optional<KeyCombo> combo;
};

using S = ShortcutSection;
using A = ShortcutAction;

KeyCombo cmd(const char* key, bool shift = false, bool option = false)
{
    return KeyCombo::make(QString::fromLatin1(key), true, shift, option);
}

const QList<Row>& rows()
{
    static const QList<Row> table = {
        {A::newSession, "newSession", QT_TRANSLATE_NOOP("ShortcutAction", "Nouvelle session"), S::sessions, cmd("n")},
        {A::newLocalTerminal, "newLocalTerminal", QT_TRANSLATE_NOOP("ShortcutAction", "Nouveau terminal local"), S::sessions, cmd("t")},
        {A::passwordManager, "passwordManager", QT_TRANSLATE_NOOP("ShortcutAction", "Gestionnaire de mots de passe"), S::sessions, cmd("p", true)},
        {A::keyManager, "keyManager", QT_TRANSLATE_NOOP("ShortcutAction", "Gestionnaire de clés SSH"), S::sessions, cmd("k", true)},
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

QString toString(ShortcutAction action) { return QString::fromLatin1(row(action).raw); }

template <>
std::optional<ShortcutAction> fromString<ShortcutAction>(const QString& text)
{
    for (const Row& r : rows())
        if (text == QLatin1String(r.raw))
            return r.action;
    return std::nullopt;
}

template <>
const QList<ShortcutAction>& allCases<ShortcutAction>()
{
    static const QList<ShortcutAction> all = [] {
        QList<ShortcutAction> out;
        for (const Row& r : rows())
            out << r.action;
        return out;
    }();
    return all;
}

QString label(ShortcutAction action)
{
    const Row& r = row(action);
    // "MultiExec" is a name, not a French word: it is not translated.
    if (!r.label)
        return QStringLiteral("MultiExec");
    return QCoreApplication::translate("ShortcutAction", r.label);
}

ShortcutSection section(ShortcutAction action) { return row(action).section; }

std::optional<KeyCombo> defaultCombo(ShortcutAction action) { return row(action).combo; }

QString toString(ShortcutSection section)
{
    switch (section) {
    case ShortcutSection::sessions:
        return QCoreApplication::translate("ShortcutSection", "Sessions");
    case ShortcutSection::tabs:
        return QCoreApplication::translate("ShortcutSection", "Onglets");
    case ShortcutSection::editor:
        return QCoreApplication::translate("ShortcutSection", "Éditeur");
    case ShortcutSection::view:
        return QCoreApplication::translate("ShortcutSection", "Recherche et affichage");
    }
    return {};
}

template <>
const QList<ShortcutSection>& allCases<ShortcutSection>()
{
    static const QList<ShortcutSection> all = {ShortcutSection::sessions, ShortcutSection::tabs,
                                               ShortcutSection::editor, ShortcutSection::view};
    return all;
}

template <>
std::optional<ShortcutSection> fromString<ShortcutSection>(const QString& text)
{
    for (ShortcutSection s : allCases<ShortcutSection>())
        if (toString(s) == text)
            return s;
    return std::nullopt;
}

} // namespace kol
