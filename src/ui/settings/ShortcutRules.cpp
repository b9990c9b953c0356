/*
 * Holds the decisions of the shortcut editor as functions without widgets or stored settings. A
 * key press goes through isModifierKey() and capturedKey() on its way to becoming a combination,
 * and refusalMessage() words the outcome of assigning it. resetToDefault() and removeShortcut()
 * take a map and return a changed copy, which the caller must store for the edit to take effect.
 */
#include "ui/settings/ShortcutRules.h"

#include <QCoreApplication>

namespace kol::ShortcutRules {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ShortcutRules", text); }

} // namespace

bool isModifierKey(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
        return true;
    default:
        return false;
    }
}

std::optional<QString> capturedKey(const std::optional<QStringList>& levels, int qtKey)
{
    // Known levels decide alone: if none of their characters is allowed the key is refused,
    // without trying Qt's code. The order counts too: with levels "&" then "1", "1" is returned
    // only if "&" isn't allowed.
    if (levels && !levels->isEmpty()) {
        for (const QString& character : *levels) {
            const QString lower = character.toLower();
            if (KeyCombo::isAllowedKey(lower))
                return lower;
        }
        return std::nullopt;
    }
    // Qt names a character key by its upper-case code point.
    if (qtKey < 0x20 || qtKey > 0x7e)
        return std::nullopt;
    // Qt::Key_A is 0x41, "A", and gives "a". Return, arrows and function keys have codes far above
    // 0x7e and were turned away before this.
    const QString lower = QString(QChar(qtKey)).toLower();
    if (!KeyCombo::isAllowedKey(lower))
        return std::nullopt;
    return lower;
}

QString unusableKeyMessage() { return tr("Cette touche ne peut pas servir de raccourci."); }

QString refusalMessage(const ShortcutMap::Outcome& outcome, const KeyCombo& combo)
{
    switch (outcome.kind) {
    case ShortcutMap::Outcome::assigned:
        return {};
    case ShortcutMap::Outcome::needsModifier:
        return tr("Ajoutez Ctrl, Méta ou Alt : une touche seule gênerait la saisie.");
    case ShortcutMap::Outcome::reserved:
        return combo.text() + tr(" est réservé par le système ou par le texte (copier, coller, quitter…).");
    case ShortcutMap::Outcome::conflict:
        // Without an owner the name between the quotation marks is left empty.
        return combo.text() + tr(" est déjà utilisé par « ") + (outcome.owner ? label(*outcome.owner) : QString())
               + tr(" ». Retirez-le d'abord.");
    }
    return {};
}

// Turns "Ctrl+", "Maj+", "P" into "Ctrl", "Maj", "P". The loop stops before the last entry, the
// key itself, so a key that is "+" would keep its text; an empty list passes through unchanged.
QStringList caps(const KeyCombo& combo)
{
    QStringList out = combo.symbols();
    // The modifiers end with the "+" that joins them to the key; a cap shows the name alone.
    for (qsizetype i = 0; i + 1 < out.size(); ++i)
        if (out[i].endsWith(QLatin1Char('+')))
            out[i].chop(1);
    return out;
}

Edit resetToDefault(const ShortcutMap& map, ShortcutAction action)
{
    if (const std::optional<KeyCombo> fallback = defaultCombo(action)) {
        if (const std::optional<ShortcutAction> holder = map.owner(*fallback, action))
            return {map, refusalMessage({ShortcutMap::Outcome::conflict, holder}, *fallback)};
    }
    // The action leaves both sets, since an override or a cleared mark would each stand in the way
    // of its default. An action without a default ends up with no shortcut.
    ShortcutMap changed = map;
    const QString raw = toString(action);
    changed.overrides.remove(raw);
    changed.cleared.remove(raw);
    return {changed, std::nullopt};
}

ShortcutMap removeShortcut(const ShortcutMap& map, ShortcutAction action)
{
    ShortcutMap changed = map;
    const QString raw = toString(action);
    changed.overrides.remove(raw);
    // Dropping the override alone would bring the default back; the cleared mark holds it off.
    // Without a default there is nothing to hold off.
    if (defaultCombo(action))
        changed.cleared.insert(raw);
    return changed;
}

const QList<FixedShortcut>& fixedEditorShortcuts()
{
    // Built on the first call and then kept, so the labels stay in the language in use at that
    // moment. The rows are text for display and bind no key.
    static const QList<FixedShortcut> rows = {
        {QStringLiteral("Ctrl+Z  Ctrl+Maj+Z"), tr("Annuler, rétablir")},
        {QStringLiteral("Ctrl+/"), tr("Commenter ou décommenter les lignes")},
        {QStringLiteral("Ctrl+]  Ctrl+["), tr("Indenter, désindenter")},
        {QStringLiteral("Ctrl+L"), tr("Aller à la ligne…")},
        {QStringLiteral("Ctrl+G  Ctrl+Maj+G"), tr("Occurrence suivante, précédente")},
        {QStringLiteral("Ctrl+E"), tr("Chercher la sélection")},
        {QStringLiteral("Alt+↑  Alt+↓"), tr("Déplacer la ligne")},
        {QStringLiteral("Alt+Maj+↑  Alt+Maj+↓"), tr("Dupliquer la ligne")},
        {QStringLiteral("Ctrl+Maj+K"), tr("Supprimer la ligne")},
        {QStringLiteral("Ctrl+↩"), tr("Insérer une ligne dessous")},
    };
    return rows;
}

} // namespace kol::ShortcutRules
