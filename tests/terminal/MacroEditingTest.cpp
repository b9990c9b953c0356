// The macro editor's rules: the backslash notation of text steps and the edits of the step list.
#include "terminal/macros/MacroEditing.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace kol;

// Checks both directions on the same rows, so each pair must be exact. Control characters with no
// short form become \x and two lowercase digits, as 0x07 gives \x07; a backslash is doubled, and
// accented letters and emoji pass through unchanged.
TEST(MacroEditing, EscapeAndUnescapeTable)
{
    const QString esc = QString(QChar(0x1B));
    const struct {
        QString text;  // the step's text
        QString field; // as shown in its field
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("\r\n"), QStringLiteral("\\r\\n")},
        {QStringLiteral("a\tb"), QStringLiteral("a\\tb")},
        {esc + QStringLiteral("[A"), QStringLiteral("\\e[A")},
        {QStringLiteral("C:\\temp"), QStringLiteral("C:\\\\temp")},
        {QString(QChar(0x07)), QStringLiteral("\\x07")},
        {QString(QChar(0x7F)), QStringLiteral("\\x7f")},
        {QString(QChar(0x00)), QStringLiteral("\\x00")},
        {QStringLiteral("\u00e9t\u00e9 \U0001F600"), QStringLiteral("\u00e9t\u00e9 \U0001F600")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MacroEditing::escape(c.text), c.field) << c.field.toStdString();
        EXPECT_EQ(MacroEditing::unescape(c.field), c.text) << c.field.toStdString();
    }
}

// These fields are half-typed or unusual, so only unescape is checked: \xE9 and \x41 read well but
// escape would never write them. An unknown or cut sequence stays as typed, so no character is
// lost while the user is still typing.
TEST(MacroEditing, UnescapeKeepsWhatItDoesNotKnow)
{
    const struct {
        QString field;
        QString text;
    } cases[] = {
        {QStringLiteral("fin\\"), QStringLiteral("fin\\")},
        {QStringLiteral("\\x1b"), QString(QChar(0x1B))},
        {QStringLiteral("\\x41"), QStringLiteral("A")},
        {QStringLiteral("\\xe9"), QStringLiteral("\u00e9")},
        {QStringLiteral("\\xE9"), QStringLiteral("\u00e9")},
        {QStringLiteral("\\q"), QStringLiteral("\\q")},
        {QStringLiteral("\\R"), QStringLiteral("\\R")},
        // "\x" without two hexadecimal digits keeps every character typed.
        {QStringLiteral("\\x"), QStringLiteral("\\x")},
        {QStringLiteral("\\x4"), QStringLiteral("\\x4")},
        {QStringLiteral("\\xZ1ab"), QStringLiteral("\\xZ1ab")},
        {QStringLiteral("\\x4g"), QStringLiteral("\\x4g")},
        // A combining mark after a sequence does not change how the sequence reads.
        {QStringLiteral("\\x4e\u0301"), QStringLiteral("N\u0301")},
        {QStringLiteral("\\r\u0301"), QStringLiteral("\r\u0301")},
        {QStringLiteral("\\\\\u0301"), QStringLiteral("\\\u0301")},
        {QStringLiteral("\\\\x41"), QStringLiteral("\\x41")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MacroEditing::unescape(c.field), c.text) << c.field.toStdString();
}

TEST(MacroEditing, UnescapeUndoesEscapeForAnyText)
{
    // The fixed seed makes a failing round repeat on the next run.
    QRandomGenerator random(20261216);
    for (int round = 0; round < 2000; ++round) {
        std::u32string scalars;
        const int length = random.bounded(0, 12);
        for (int i = 0; i < length; ++i) {
            char32_t s = 0;
            switch (random.bounded(4)) {
            case 0: s = char32_t(random.bounded(0, 0x80)); break;                 // ASCII and controls
            // Picking often from the six characters of the notation makes accidental sequences
            // likely, such as a real backslash followed by x, which must not come back as an
            // escape.
            case 1: s = U"\\xrnte"[random.bounded(6)]; break;                      // the notation's letters
            case 2: s = char32_t(random.bounded(0x300, 0x370)); break;             // combining marks
            default: s = char32_t(random.bounded(0xA0, 0x2FFFF));
            }
            // Values from 0xD800 to 0xDFFF are surrogates, not characters, and cannot stand alone
            // in a text, so another character replaces them.
            if (s >= 0xD800 && s <= 0xDFFF)
                s = 0x2603;
            scalars.push_back(s);
        }
        const QString text = QString::fromStdU32String(scalars);
        ASSERT_EQ(MacroEditing::unescape(MacroEditing::escape(text)), text) << MacroEditing::escape(text).toStdString();
    }
}

TEST(MacroEditing, InsertDeleteAndMoveFollowTheSelection)
{
    Macro m;
    m.steps = {MacroStep::makeText(QStringLiteral("a")), MacroStep::makeText(QStringLiteral("b"))};
    MacroEditing e(m);
    // With no step selected the pause goes to the end; with one selected, as in the addText below,
    // the new step goes right after it. Either way the new step becomes the selection.
    e.addPause();
    ASSERT_EQ(e.macro().steps.size(), 3);
    EXPECT_EQ(e.macro().steps[2].milliseconds, 1000);
    EXPECT_EQ(e.selection(), e.macro().steps[2].id);

    e.select(e.macro().steps[0].id);
    e.addText();
    EXPECT_EQ(e.macro().steps[1].text, QString());
    EXPECT_EQ(e.selection(), e.macro().steps[1].id);
    EXPECT_TRUE(e.canDelete());
    e.deleteSelected();
    EXPECT_FALSE(e.selection().has_value());
    EXPECT_FALSE(e.canDelete());
    ASSERT_EQ(e.macro().steps.size(), 3);
    EXPECT_EQ(e.macro().steps[1].text, QStringLiteral("b"));

    // The target is a position in the list before the move: 3 means after the last of three steps,
    // so "a" ends up at index 2.
    e.move(0, 3); // "a" to the end
    EXPECT_EQ(e.macro().steps[0].text, QStringLiteral("b"));
    EXPECT_EQ(e.macro().steps[2].text, QStringLiteral("a"));
    e.move(2, 0);
    EXPECT_EQ(e.macro().steps[0].text, QStringLiteral("a"));

    // Deleting clears the selection, so each pass has to select again, or the list would never
    // shrink.
    while (!e.macro().steps.isEmpty()) {
        e.select(e.macro().steps[0].id);
        e.deleteSelected();
    }
    EXPECT_TRUE(e.macro().steps.isEmpty());
}

// Results are cut toward zero, so 1 x 0.5 gives 0, and negative values become 0. In the last row
// the value is 2^62; doubled, it is 2^63, one more than a qint64 can hold, so it must stop at the
// maximum instead of wrapping or being converted out of range.
TEST(MacroEditing, ScalingPausesTruncatesAndSaturates)
{
    const struct {
        qint64 value;
        double factor;
        qint64 result;
    } cases[] = {{1000, 0.5, 500}, {1000, 2, 2000}, {150, 0.5, 75}, {1, 0.5, 0}, {0, 2, 0},
                 {600000, 2, 1200000}, {-40, 2, 0},
                 {std::numeric_limits<qint64>::max(), 2, std::numeric_limits<qint64>::max()},
                 {std::numeric_limits<qint64>::max() / 2 + 1, 2, std::numeric_limits<qint64>::max()}};
    for (const auto& c : cases)
        EXPECT_EQ(MacroEditing::scaled(c.value, c.factor), c.result) << c.value << " x " << c.factor;

    Macro m;
    m.steps = {MacroStep::makeSleep(1000), MacroStep::makeText(QStringLiteral("x"))};
    // Scaling goes by the kind of step, not by whether milliseconds is set.
    m.steps[1].milliseconds = 7; // a text step keeps whatever it holds
    MacroEditing e(m);
    e.scaleSleeps(2);
    EXPECT_EQ(e.macro().steps[0].milliseconds, 2000);
    EXPECT_EQ(e.macro().steps[1].milliseconds, 7);
}

// Only spaces and tabs count as blank: a lone line break is accepted as a name, so a general
// whitespace trim would change the rule.
TEST(MacroEditing, SaveNeedsANameBeyondSpacesAndTabs)
{
    const struct {
        QString name;
        bool ok;
    } cases[] = {{QString(), false}, {QStringLiteral("   "), false}, {QStringLiteral(" \t "), false},
                 {QStringLiteral("  x"), true}, {QStringLiteral("\n"), true}};
    for (const auto& c : cases) {
        Macro m;
        m.name = c.name;
        EXPECT_EQ(MacroEditing(m).canSave(), c.ok) << c.name.toStdString();
    }
}
