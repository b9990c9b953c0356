/*
 * Checks keyboard shortcuts in three layers: the actions with their names and sections, the key
 * combinations, and the map that holds what differs from the defaults. The map keeps two
 * containers, overrides and cleared, both keyed by an action's raw text. assign() changes them
 * after its checks, while tests that need a state assign() would not produce write into them
 * directly. combo() and owner() then read the effective result, and the JSON tests cover how a map
 * is stored and when stored text is refused.
 */
#include "model/KeyCombo.h"
#include "model/ShortcutAction.h"
#include "model/ShortcutMap.h"

#include <QKeySequence>
#include <gtest/gtest.h>

using namespace kol;

namespace {

// The command flag is set here and is displayed as Ctrl, while control is a separate flag
// displayed as Méta. So cmd("p", true) reads Ctrl+Maj+P.
KeyCombo cmd(const char* key, bool shift = false, bool option = false, bool control = false)
{
    return KeyCombo::make(key, true, shift, option, control);
}

// A missing combination becomes the text (none), so it can be compared and printed like the
// others.
std::string show(const std::optional<KeyCombo>& combo) { return combo ? combo->text().toStdString() : "(none)"; }

} // namespace

TEST(ShortcutAction, RawValuesLabelsAndSections)
{
    // Adding an action fails here first. The defaults table below has 21 rows, and toggleSplit,
    // which has no default, is the 22nd.
    ASSERT_EQ(allCases<ShortcutAction>().size(), 22);
    // The raw text has to lead back to the same action, because the map's containers are keyed by
    // it.
    for (ShortcutAction a : allCases<ShortcutAction>())
        EXPECT_EQ(fromString<ShortcutAction>(toString(a)), a) << toString(a).toStdString();
    // Here the raw text differs from the case name. Stored maps use the raw text, and the case
    // name is not accepted in its place.
    EXPECT_EQ(toString(ShortcutAction::commandPalette), "quickConnect");
    EXPECT_EQ(fromString<ShortcutAction>("commandPalette"), std::nullopt);
    EXPECT_EQ(fromString<ShortcutAction>("NewSession"), std::nullopt);
    EXPECT_EQ(label(ShortcutAction::multiExec), "MultiExec");
    EXPECT_EQ(label(ShortcutAction::previousTab), "Onglet précédent");
    EXPECT_EQ(section(ShortcutAction::toggleSidebar), ShortcutSection::view);
    EXPECT_EQ(section(ShortcutAction::toggleSplit), ShortcutSection::tabs);
    // Compared as one ordered list, so a renamed, added or moved section fails.
    QStringList titles;
    for (ShortcutSection s : allCases<ShortcutSection>())
        titles << toString(s);
    EXPECT_EQ(titles, (QStringList{"Sessions", "Onglets", "Éditeur", "Recherche et affichage"}));
}

// Every default as shown to the user and as the QKeySequence a menu gets.
TEST(ShortcutAction, DefaultsShownAndRealisedOnLinux)
{
    struct Case {
        ShortcutAction action;
        const char* shown;    // our French display
        const char* sequence; // Qt's portable text of the binding
    };
    const Case cases[] = {
        {ShortcutAction::newSession, "Ctrl+N", "Ctrl+N"},
        {ShortcutAction::newLocalTerminal, "Ctrl+T", "Ctrl+T"},
        {ShortcutAction::passwordManager, "Ctrl+Maj+P", "Ctrl+Shift+P"},
        {ShortcutAction::keyManager, "Ctrl+Alt+K", "Ctrl+Alt+K"},
        {ShortcutAction::commandPalette, "Ctrl+K", "Ctrl+K"},
        {ShortcutAction::closeTab, "Ctrl+W", "Ctrl+W"},
        {ShortcutAction::restartSession, "Ctrl+Maj+R", "Ctrl+Shift+R"},
        {ShortcutAction::nextTab, "Ctrl+Maj+]", "Ctrl+Shift+]"},
        {ShortcutAction::previousTab, "Ctrl+Maj+[", "Ctrl+Shift+["},
        {ShortcutAction::home, "Ctrl+1", "Ctrl+1"},
        {ShortcutAction::detachTab, "Ctrl+Maj+D", "Ctrl+Shift+D"},
        {ShortcutAction::multiExec, "Ctrl+Maj+M", "Ctrl+Shift+M"},
        {ShortcutAction::toggleSidebar, "Ctrl+Maj+B", "Ctrl+Shift+B"},
        {ShortcutAction::openFileInEditor, "Ctrl+O", "Ctrl+O"},
        {ShortcutAction::save, "Ctrl+S", "Ctrl+S"},
        {ShortcutAction::saveAll, "Ctrl+Alt+S", "Ctrl+Alt+S"},
        {ShortcutAction::find, "Ctrl+F", "Ctrl+F"},
        {ShortcutAction::replace, "Ctrl+Alt+F", "Ctrl+Alt+F"},
        {ShortcutAction::zoomIn, "Ctrl++", "Ctrl++"},
        {ShortcutAction::zoomOut, "Ctrl+-", "Ctrl+-"},
        {ShortcutAction::zoomReset, "Ctrl+0", "Ctrl+0"},
    };
    // With the toggleSplit check after the loop, this covers all 22 actions. A new action with a
    // default needs a row here as well as a new count above.
    ASSERT_EQ(std::size(cases), 21u);
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.action).toStdString());
        std::optional<KeyCombo> combo = defaultCombo(c.action);
        // ASSERT rather than EXPECT, since the following lines dereference the value; the same
        // goes for seq.
        ASSERT_TRUE(combo);
        EXPECT_FALSE(combo->control) << "no default uses the control modifier";
        EXPECT_EQ(combo->text(), QString::fromUtf8(c.shown));
        std::optional<QKeySequence> seq = combo->keyboardShortcut();
        ASSERT_TRUE(seq);
        EXPECT_EQ(seq->toString(QKeySequence::PortableText), QString::fromUtf8(c.sequence));
        // Equality of two QKeySequence objects compares the key codes, which the text check above
        // does not look at.
        EXPECT_EQ(*seq, QKeySequence::fromString(c.sequence, QKeySequence::PortableText));
    }
    // A default can be absent, so a caller of defaultCombo() has to handle nullopt.
    EXPECT_EQ(defaultCombo(ShortcutAction::toggleSplit), std::nullopt);
}

TEST(KeyCombo, DisplayOrderAndBindingOfAllModifiers)
{
    // The flags follow the key as command, shift, option, control. The display order is another
    // one: control, command, option, shift.
    const KeyCombo all = KeyCombo::make("k", true, true, true, true);
    EXPECT_EQ(all.symbols(), (QStringList{"Méta+", "Ctrl+", "Alt+", "Maj+", "K"}));
    // The display follows the order Qt itself uses for the same modifiers.
    EXPECT_EQ(all.keyboardShortcut()->toString(QKeySequence::PortableText), "Meta+Ctrl+Alt+Shift+K");
    // control on its own becomes Qt's Meta modifier, not Ctrl.
    EXPECT_EQ(KeyCombo::make("x", false, false, false, true).keyboardShortcut()->toString(QKeySequence::PortableText),
              "Meta+X");
    // A default-constructed combination gives nullopt instead of an empty sequence.
    EXPECT_EQ(KeyCombo{}.keyboardShortcut(), std::nullopt);
    // make() lower-cases the key. Reading a stored map does not, so a combination from a file can
    // hold an upper-case key that make() would never give.
    EXPECT_EQ(KeyCombo::make("Q", true).key, "q");
}

TEST(KeyCombo, AllowedKeysAndReserved)
{
    // The count agrees with 26 letters, 10 digits and the 12 signs listed in the next loop.
    EXPECT_EQ(KeyCombo::allowedKeys().size(), 48);
    for (const char* k : {"a", "z", "0", "9", "[", "]", "\\", ";", "'", ",", ".", "/", "-", "=", "+", "`"})
        EXPECT_TRUE(KeyCombo::isAllowedKey(k)) << k;
    // Refused in turn: an upper-case letter, a letter outside ASCII, a space, two characters, no
    // character, and a sign that is not in the list.
    for (const char* k : {"A", "é", " ", "ab", "", "!"})
        EXPECT_FALSE(KeyCombo::isAllowedKey(QString::fromUtf8(k))) << k;
    EXPECT_EQ(KeyCombo::reserved().size(), 11);
}

// assign(): the first refusal wins and leaves the map unchanged.
TEST(ShortcutMap, AssignOutcomes)
{
    using O = ShortcutMap::Outcome;
    // newLocalTerminal has Ctrl+T by default. Clearing it lets a row below give Ctrl+T to another
    // action.
    ShortcutMap removedTerminal;
    removedTerminal.cleared.insert("newLocalTerminal");
    ShortcutMap copyOnSave; // only a decoded map can hold a reserved combination
    copyOnSave.overrides.insert("save", cmd("c"));
    struct Case {
        const char* name;
        ShortcutMap start;
        KeyCombo combo;
        ShortcutAction action;
        // The kind of result and, for a conflict, the action that already holds the combination;
        // otherwise the second part is empty.
        O outcome;
        // What combo() must give after the call: the new combination when it was assigned, the
        // earlier one when it was refused.
        std::string effectiveAfter;
    };
    // The rows also fix the order of the checks. With copyOnSave, Ctrl+C is both reserved and held
    // by save; giving it to find yields reserved, not conflict, and find keeps Ctrl+F. Ctrl+W on
    // closeTab shows that an action does not conflict with itself.
    const Case cases[] = {
        {"shift alone is no modifier", {}, KeyCombo::make("p", false, true), ShortcutAction::save, {O::needsModifier, {}}, "Ctrl+S"},
        {"no modifier at all", {}, KeyCombo::make("p", false), ShortcutAction::save, {O::needsModifier, {}}, "Ctrl+S"},
        {"control alone is enough", {}, KeyCombo::make("j", false, false, false, true), ShortcutAction::save, {O::assigned, {}}, "Méta+J"},
        {"copy is reserved", {}, cmd("c"), ShortcutAction::save, {O::reserved, {}}, "Ctrl+S"},
        {"redo is reserved", {}, cmd("z", true), ShortcutAction::save, {O::reserved, {}}, "Ctrl+S"},
        {"hide others is reserved", {}, cmd("h", false, true), ShortcutAction::save, {O::reserved, {}}, "Ctrl+S"},
        {"shift+h is free", {}, cmd("h", true), ShortcutAction::save, {O::assigned, {}}, "Ctrl+Maj+H"},
        {"own combination is no conflict", {}, cmd("w"), ShortcutAction::closeTab, {O::assigned, {}}, "Ctrl+W"},
        {"reserved before conflict", copyOnSave, cmd("c"), ShortcutAction::find, {O::reserved, {}}, "Ctrl+F"},
        {"taken by another", {}, cmd("t"), ShortcutAction::newSession, {O::conflict, ShortcutAction::newLocalTerminal}, "Ctrl+N"},
        {"removed owner does not block", removedTerminal, cmd("t"), ShortcutAction::newSession, {O::assigned, {}}, "Ctrl+T"},
        {"palette owns ctrl+k", {}, cmd("k"), ShortcutAction::keyManager, {O::conflict, ShortcutAction::commandPalette}, "Ctrl+Alt+K"},
        {"own default", {}, cmd("k", false, true), ShortcutAction::keyManager, {O::assigned, {}}, "Ctrl+Alt+K"},
        {"first shortcut of split", {}, cmd("e", true), ShortcutAction::toggleSplit, {O::assigned, {}}, "Ctrl+Maj+E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so c.start stays as the reference for the unchanged check.
        ShortcutMap map = c.start;
        EXPECT_EQ(map.assign(c.combo, c.action), c.outcome);
        EXPECT_EQ(show(map.combo(c.action)), c.effectiveAfter);
        if (c.outcome.kind != O::assigned) {
            EXPECT_EQ(map, c.start);
        }
        // After assign() an action must not be in both containers, because a removal would hide
        // its override.
        EXPECT_FALSE(map.cleared.contains(toString(c.action)) && map.overrides.contains(toString(c.action)));
    }
}

TEST(ShortcutMap, AssigningTheDefaultDropsTheOverrideAndTheRemoval)
{
    ShortcutMap map;
    ASSERT_EQ(map.assign(cmd("j"), ShortcutAction::save).kind, ShortcutMap::Outcome::assigned);
    EXPECT_TRUE(map.isCustomized(ShortcutAction::save));
    EXPECT_EQ(show(map.combo(ShortcutAction::save)), "Ctrl+J");
    // Puts save in the removed state by hand: the removal goes in and the override left by the
    // first assign() comes out.
    map.cleared.insert("save");
    map.overrides.remove("save");
    EXPECT_EQ(map.combo(ShortcutAction::save), std::nullopt);
    ASSERT_EQ(map.assign(cmd("s"), ShortcutAction::save).kind, ShortcutMap::Outcome::assigned);
    EXPECT_FALSE(map.isCustomized(ShortcutAction::save));
    // Ctrl+S is the default of save, so assign() takes the removal away and stores no override.
    // The map is then equal to a new one.
    EXPECT_EQ(map, ShortcutMap{});
}

TEST(ShortcutMap, LookupsOverDecodedMaps)
{
    ShortcutMap map;
    // Stored under the palette's raw value, the override applies; under its case name, not.
    map.overrides.insert("quickConnect", cmd("l"));
    map.overrides.insert("commandPalette", cmd("y"));
    // Both removed and overridden: removed wins.
    map.cleared.insert("find");
    map.overrides.insert("find", cmd("g"));
    // Two actions sharing a combination: the one declared first owns it.
    map.overrides.insert("zoomOut", cmd("n"));
    // An override equal to the default still counts as a customisation.
    map.overrides.insert("home", cmd("1"));

    EXPECT_EQ(show(map.combo(ShortcutAction::commandPalette)), "Ctrl+L");
    // No action has commandPalette as its raw text, so a search by action does not reach this
    // entry.
    EXPECT_EQ(map.owner(cmd("y")), std::nullopt);
    EXPECT_EQ(map.combo(ShortcutAction::find), std::nullopt);
    // The override under find stays in the container but owns nothing while the removal is there.
    EXPECT_EQ(map.owner(cmd("g")), std::nullopt);
    EXPECT_EQ(map.owner(cmd("f")), std::nullopt) << "a removed action owns nothing";
    EXPECT_EQ(map.owner(cmd("n")), ShortcutAction::newSession);
    // Ctrl+N belongs to newSession by default and to zoomOut by override. The second argument
    // leaves one action out of the search, so the search goes on to zoomOut.
    EXPECT_EQ(map.owner(cmd("n"), ShortcutAction::newSession), ShortcutAction::zoomOut);
    EXPECT_TRUE(map.isCustomized(ShortcutAction::home));
    EXPECT_FALSE(map.isCustomized(ShortcutAction::save));

    ShortcutMap empty;
    // An empty map passes the defaults through, including nullopt for toggleSplit.
    for (ShortcutAction a : allCases<ShortcutAction>())
        EXPECT_EQ(empty.combo(a), defaultCombo(a));
}

TEST(ShortcutMap, JsonRoundTripKeepsUnknownKeys)
{
    ShortcutMap map;
    // All four flags are set, so one lost in writing or reading makes the maps differ.
    map.overrides.insert("save", KeyCombo::make("j", true, true, true, true));
    // A name that matches no action must survive the round trip, here in overrides and in cleared
    // as "gone".
    map.overrides.insert("noSuchAction", cmd("u"));
    map.cleared = {"find", "gone"};
    const QByteArray bytes = map.toJsonBytes();
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_EQ(ShortcutMap::fromJsonBytes(bytes), map);
    // The smallest text that is accepted: both containers present, both empty.
    EXPECT_EQ(ShortcutMap::fromJsonBytes(R"({"overrides":{},"cleared":[]})"), ShortcutMap{});
}

TEST(ShortcutMap, UnreadableStoredMapsAreRefusedWhole)
{
    // Both containers must be there with the right type, and a combination needs all five fields.
    // The number 1 does not stand for true, and null is no key. One bad part gives nullopt for the
    // whole map, not a map with the rest.
    const char* bad[] = {
        "not json",
        "[]",
        R"({"overrides":{}})",
        R"({"cleared":[]})",
        R"({"overrides":[],"cleared":[]})",
        R"({"overrides":{},"cleared":[1]})",
        R"({"overrides":{"save":{"key":"j","command":true,"shift":false,"option":false}},"cleared":[]})",
        R"({"overrides":{"save":{"key":"j","command":1,"shift":false,"option":false,"control":false}},"cleared":[]})",
        R"({"overrides":{"save":{"key":null,"command":true,"shift":false,"option":false,"control":false}},"cleared":[]})",
    };
    for (const char* text : bad)
        EXPECT_EQ(ShortcutMap::fromJsonBytes(text), std::nullopt) << text;
    // The stored key text is kept as it is, not lower-cased.
    auto upper = ShortcutMap::fromJsonBytes(
        R"({"overrides":{"save":{"key":"J","command":true,"shift":false,"option":false,"control":false}},"cleared":[]})");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->overrides.value("save").key, "J");
}
