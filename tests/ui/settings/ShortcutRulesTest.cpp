// The shortcut editor's rules: the key a press names on either keyboard layout or without a
// keyboard map, the refusal texts, the edits of one row (a reset that would give two actions the
// same keys included), and the editor's fixed keys, which the text editor must really claim.
#include "ui/settings/ShortcutRules.h"

#include "ui/editor/EditorFindBar.h"
#include "ui/editor/EditorLineView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace kol;

TEST(ShortcutRules, CapturedKeyIsTheFirstLevelThatCanNameAShortcut)
{
    struct Case {
        const char* what;
        // The characters the key gives, level by level. An empty list is a key that has no
        // character on any level; no list at all means there is no keyboard map to ask. The two
        // cases differ: with a map, "ù" then "%" gives nothing, while without one Qt::Key_K still
        // gives "k".
        std::optional<QStringList> levels;
        int qtKey;
        std::optional<QString> key;
    };
    // For the levels "é", "2", "~" the first cannot name a shortcut, so the answer is "2". With
    // Caps Lock the levels are "A", "a": the capital is passed over and "a" is kept, the same
    // result as without Caps Lock.
    const QList<Case> cases = {
        {"QWERTY 1", QStringList{"1", "!"}, Qt::Key_Exclam, "1"},
        {"AZERTY 1 under &", QStringList{"&", "1"}, Qt::Key_1, "1"},
        {"AZERTY 2 under é", QStringList{"é", "2", "~"}, Qt::Key_2, "2"},
        {"letter with Caps Lock", QStringList{"A", "a"}, Qt::Key_A, "a"},
        {"AZERTY a", QStringList{"a", "A"}, Qt::Key_A, "a"},
        {"QWERTY [", QStringList{"[", "{"}, Qt::Key_BraceLeft, "["},
        {"Space", QStringList{" "}, Qt::Key_Space, std::nullopt},
        {"AZERTY ù", QStringList{"ù", "%"}, Qt::Key_Percent, std::nullopt},
        {"no character on any level: Qt's key", QStringList{}, Qt::Key_F5, std::nullopt},
        {"arrow", QStringList{}, Qt::Key_Left, std::nullopt},
        {"Return", std::nullopt, Qt::Key_Return, std::nullopt},
        {"Tab", std::nullopt, Qt::Key_Tab, std::nullopt},
        {"no keyboard map: Qt's key", std::nullopt, Qt::Key_K, "k"},
        {"no keyboard map, digit", std::nullopt, Qt::Key_1, "1"},
        {"no keyboard map, shifted sign", std::nullopt, Qt::Key_Exclam, std::nullopt},
        {"no keyboard map, backslash", std::nullopt, Qt::Key_Backslash, "\\"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShortcutRules::capturedKey(c.levels, c.qtKey), c.key) << c.what;
}

TEST(ShortcutRules, RefusalsNameTheKeysAndTheOwner)
{
    using O = ShortcutMap::Outcome;
    // The flags of KeyCombo::make are Ctrl, then Maj, so this is Maj+A: Maj does not count as a
    // modifier that makes a letter usable.
    EXPECT_EQ(ShortcutRules::refusalMessage({O::needsModifier, std::nullopt}, KeyCombo::make("a", false, true)),
              "Ajoutez Ctrl, Méta ou Alt : une touche seule gênerait la saisie.");
    EXPECT_EQ(ShortcutRules::refusalMessage({O::reserved, std::nullopt}, KeyCombo::make("q", true)),
              "Ctrl+Q est réservé par le système ou par le texte (copier, coller, quitter…).");
    EXPECT_EQ(ShortcutRules::refusalMessage({O::conflict, ShortcutAction::closeTab}, KeyCombo::make("w", true)),
              "Ctrl+W est déjà utilisé par « Fermer l'onglet ». Retirez-le d'abord.");
    // A successful assignment gives an empty text, so the caller can tell "nothing to say" from a
    // refusal.
    EXPECT_EQ(ShortcutRules::refusalMessage({O::assigned, std::nullopt}, KeyCombo::make("w", true)), "");
    EXPECT_EQ(ShortcutRules::caps(KeyCombo::make("p", true, true)), (QStringList{"Ctrl", "Maj", "P"}));
    // The "+" key stays a cap of its own and is not mistaken for the separator between caps.
    EXPECT_EQ(ShortcutRules::caps(KeyCombo::make("+", true)), (QStringList{"Ctrl", "+"}));
}

TEST(ShortcutRules, RemovingAndResettingARow)
{
    // The map's overrides and cleared set are looked up by the action's string name, not by the
    // enum value.
    const QString closeTab = toString(ShortcutAction::closeTab);
    const QString split = toString(ShortcutAction::toggleSplit);

    // An action with a default is put among the cleared; one without only loses its override.
    ShortcutMap map;
    ASSERT_EQ(map.assign(KeyCombo::make("j", true), ShortcutAction::toggleSplit).kind, ShortcutMap::Outcome::assigned);
    // The inner call runs first: toggleSplit loses its Ctrl+J, then closeTab is removed from that
    // result, so one map shows both kinds of removal.
    ShortcutMap removed = ShortcutRules::removeShortcut(ShortcutRules::removeShortcut(map, ShortcutAction::toggleSplit),
                                                        ShortcutAction::closeTab);
    EXPECT_FALSE(removed.overrides.contains(split));
    EXPECT_FALSE(removed.cleared.contains(split));
    EXPECT_TRUE(removed.cleared.contains(closeTab));
    // Being in the cleared set wins over the default, so combo() gives nothing here rather than
    // Ctrl+W.
    EXPECT_EQ(removed.combo(ShortcutAction::closeTab), std::nullopt);

    ShortcutRules::Edit back = ShortcutRules::resetToDefault(removed, ShortcutAction::closeTab);
    EXPECT_EQ(back.refusal, std::nullopt);
    EXPECT_EQ(back.map.combo(ShortcutAction::closeTab), KeyCombo::make("w", true));
    EXPECT_FALSE(back.map.isCustomized(ShortcutAction::closeTab));

    // Ctrl+W freed, then taken by another action: putting closeTab back would give both Ctrl+W.
    ShortcutMap taken = removed;
    // This can only succeed because closeTab was cleared; with closeTab on its default, Ctrl+W
    // would be a conflict.
    ASSERT_EQ(taken.assign(KeyCombo::make("w", true), ShortcutAction::newSession).kind, ShortcutMap::Outcome::assigned);
    const ShortcutRules::Edit refused = ShortcutRules::resetToDefault(taken, ShortcutAction::closeTab);
    EXPECT_EQ(refused.refusal, "Ctrl+W est déjà utilisé par « Nouvelle session ». Retirez-le d'abord.");
    // A refused reset hands back the map it was given, with closeTab still cleared and newSession
    // still on Ctrl+W.
    EXPECT_EQ(refused.map, taken);
}

namespace {

// "Alt+Maj+↑" as Qt's key and modifiers.
std::pair<int, Qt::KeyboardModifiers> parsed(const QString& text)
{
    // "Alt+Maj+↑" splits into "Alt", "Maj", "↑"; the last part is the key and the rest are
    // modifiers. The key must therefore not be "+" itself.
    QStringList parts = text.split(QLatin1Char('+'));
    const QString key = parts.takeLast();
    Qt::KeyboardModifiers mods;
    for (const QString& part : parts) {
        if (part == "Ctrl")
            mods |= Qt::ControlModifier;
        else if (part == "Maj")
            mods |= Qt::ShiftModifier;
        else if (part == "Alt")
            mods |= Qt::AltModifier;
        else if (part == "Méta")
            mods |= Qt::MetaModifier;
        else
            ADD_FAILURE() << "modificateur inconnu : " << part.toStdString();
    }
    // Arrows and Return need the table. Any other key uses the code of its first character in
    // upper case, which is Qt's key code for letters and ASCII signs: "f" gives Qt::Key_F.
    const QHash<QString, int> named = {{"↑", Qt::Key_Up}, {"↓", Qt::Key_Down}, {"↩", Qt::Key_Return}};
    return {named.value(key, key.at(0).toUpper().unicode()), mods};
}

// Qt sends ShortcutOverride before it looks for a matching shortcut; a widget that accepts it gets
// the press as an ordinary key instead. The event starts ignored, so an accepted one was accepted
// during its delivery.
bool claims(EditorLineView& view, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent event(QEvent::ShortcutOverride, key, mods);
    event.ignore();
    QCoreApplication::sendEvent(&view, &event);
    return event.isAccepted();
}

} // namespace

TEST(ShortcutRules, TheEditorsFixedKeysAreTheOnesItClaims)
{
    // The view is given the buffer's address, so the buffer is declared first and destroyed after
    // it.
    EditorBuffer buffer = EditorBuffer::fromText(QStringLiteral("une ligne\nune autre"));
    EditorLineView view(&buffer);
    EditorFindBar bar(&view);
    view.setFindBar(&bar);
    // Pins the length of the list: adding or dropping a row must be matched here, and an empty
    // list cannot pass by skipping the loop.
    ASSERT_EQ(ShortcutRules::fixedEditorShortcuts().size(), 10);
    for (const ShortcutRules::FixedShortcut& row : ShortcutRules::fixedEditorShortcuts()) {
        // One row may list several combinations, separated by two spaces; each must be claimed on
        // its own.
        for (const QString& combination : row.keys.split("  ")) {
            const auto [key, mods] = parsed(combination);
            EXPECT_TRUE(claims(view, key, mods)) << combination.toStdString() << " " << row.label.toStdString();
        }
    }
    // The counter-check: a view that accepted every ShortcutOverride would pass the loop above but
    // fail here.
    EXPECT_FALSE(claims(view, Qt::Key_J, Qt::ControlModifier));
}
