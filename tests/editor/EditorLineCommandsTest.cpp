// The editing commands on text and selection. Cases are written with the selection marked in
// the text: "|" for an insertion point, "[" and "]" around a selection.
#include "editor/EditorLineCommands.h"

#include <gtest/gtest.h>

using namespace kol;
namespace C = EditorLineCommands;

namespace {

// A case's text with its marks taken out, plus the selection they stood for. The offsets count
// UTF-16 units in `text`, not in the marked string.
struct Marked {
    QString text;
    EditorSelection selection;
};

// Expects either one "|" or one "[" followed by one "]". The caret mark is looked for first, so
// none of these three characters can be part of the text under test.
Marked parse(QString marked)
{
    Marked m;
    const qsizetype caret = marked.indexOf(u'|');
    if (caret >= 0) {
        m.selection = {caret, 0};
        m.text = marked.remove(caret, 1);
        return m;
    }
    const qsizetype open = marked.indexOf(u'[');
    // The opening mark has to go before the closing one is looked up: `close` is then already an
    // offset in the unmarked text. For "a\n[b\nc\n]d", `open` is 2 and `close` is 6, which gives a
    // selection of length 4.
    marked.remove(open, 1);
    const qsizetype close = marked.indexOf(u']');
    marked.remove(close, 1);
    m.selection = {open, close - open};
    m.text = marked;
    return m;
}

// The inverse of parse, so an expected result can be written in the same notation as its input. An
// empty selection comes out as "|", never as "[]".
std::string render(const QString& text, EditorSelection s)
{
    QString out = text;
    // The closing bracket goes in first: an insertion at the higher offset leaves `s.start` valid
    // for the opening one.
    if (s.length == 0)
        out.insert(s.start, u'|');
    else
        out.insert(s.start + s.length, u']').insert(s.start, u'[');
    return out.toStdString();
}

// The marked text after the command, or "unchanged" when it gives no edit.
using Command = std::function<std::optional<EditorEdit>(QStringView, EditorSelection)>;
// Applies the edit the way an editor would, to a copy of the text, so one string comparison checks
// both the new text and the new selection.
std::string run(const Command& command, const QString& marked)
{
    const Marked m = parse(marked);
    const std::optional<EditorEdit> edit = command(m.text, m.selection);
    if (!edit)
        return "unchanged";
    // `from` and `to` are offsets in the old text, with `to` excluded, while the edit's selection
    // counts in the new text. It can therefore be rendered only after the replacement.
    QString text = m.text;
    text.replace(edit->from, edit->to - edit->from, edit->replacement);
    return render(text, edit->selection);
}

// Every id but "text" gets "#" as its line comment, whatever the real language uses. The cases
// thus depend on these settings alone and not on the syntax tables.
EditorEditSettings settings(const char* language = "text", qint64 tabWidth = 4, bool spaces = true)
{
    EditorEditSettings s;
    s.languageId = language;
    s.tabWidth = tabWidth;
    s.insertSpaces = spaces;
    s.lineComment = QString(language) == "text" ? std::nullopt : std::optional<QString>("#");
    return s;
}

// One row of the table: `command` runs on `before`, and `after` is the expected marked text or the
// word "unchanged".
struct Case {
    const char* name;
    Command command;
    const char* before;
    const char* after;
};

TEST(EditorLineCommands, Table)
{
    // These helpers bind the settings by value, so each Command in the table keeps its own copy
    // after the helper has returned.
    auto newline = [](EditorEditSettings s) {
        return Command([s](QStringView t, EditorSelection sel) { return std::optional(C::newline(t, sel, s)); });
    };
    auto tab = [](EditorEditSettings s) { return Command([s](QStringView t, EditorSelection sel) { return C::tab(t, sel, s); }); };
    auto shift = [](EditorEditSettings s, int step) {
        return Command([s, step](QStringView t, EditorSelection sel) { return C::shiftLines(t, sel, s, step); });
    };
    auto comment = [](EditorEditSettings s) {
        return Command([s](QStringView t, EditorSelection sel) { return C::toggleComment(t, sel, s); });
    };
    auto move = [](bool down) { return Command([down](QStringView t, EditorSelection sel) { return C::moveLines(t, sel, down); }); };
    auto duplicate = [](bool down) {
        return Command([down](QStringView t, EditorSelection sel) { return C::duplicateLines(t, sel, down); });
    };
    const Command remove = [](QStringView t, EditorSelection sel) { return C::deleteLines(t, sel); };
    const Command below = [](QStringView t, EditorSelection sel) { return std::optional(C::insertLineBelow(t, sel, settings("python"))); };

    // Tab fills up to the next multiple of the width: from column 5 with width 4 it adds 3 spaces,
    // from column 4 a full 4. Comment marks line up at the smallest indentation of the block, so
    // lines indented by 4 and 2 both get "# " at column 2. Removing marks needs every line that is
    // not blank to carry one; otherwise all of them get another.
    const Case cases[] = {
        {"brace opens a level", newline(settings()), "    {|", "    {\n        |"},
        {"colon in python", newline(settings("python")), "if x:|", "if x:\n    |"},
        {"colon in yaml", newline(settings("yaml")), "a:|", "a:\n    |"},
        {"colon in plain text", newline(settings()), "if x:|", "if x:\n|"},
        {"inside the indentation", newline(settings()), "  |  x", "  \n  |  x"},
        {"at a line start", newline(settings()), "a\n|  b", "a\n\n|  b"},
        {"tab unit", newline(settings("text", 4, false)), "\tf(|", "\tf(\n\t\t|"},
        {"selection replaced", newline(settings()), "  a[bc]d", "  a\n  |d"},
        {"tab at column 5", tab(settings()), "abcde|", "abcde   |"},
        {"tab at column 4", tab(settings()), "abcd|", "abcd    |"},
        {"tab width 0", tab(settings("text", 0)), "ab|", "ab |"},
        {"tab width 10^9 is 16", tab(settings("text", 1000000000)), "|", "                |"},
        {"tab without spaces", tab(settings("text", 4, false)), "a[b]c", "a\t|c"},
        {"tab over lines shifts", tab(settings()), "a\n[b\n\nc\n]d", "a\n[    b\n\n    c]\nd"},
        {"unindent two spaces", shift(settings(), -1), "  x|", "[x]"},
        {"unindent one tab", shift(settings(), -1), "\t\tx|", "[\tx]"},
        {"unindent at most width", shift(settings(), -1), "      x|", "[  x]"},
        {"unindent nothing", shift(settings(), -1), "x|\ny", "unchanged"},
        {"comment at depth 2", comment(settings("shell")), "[    a\n  b]", "[  #   a\n  # b]"},
        {"uncomment restores", comment(settings("shell")), "[  #   a\n  # b]", "[    a\n  b]"},
        {"uncomment over a blank line", comment(settings("shell")), "[# a\n\n#b]", "[a\n\nb]"},
        {"mixed lines get commented", comment(settings("shell")), "[# a\nb]", "[# # a\n# b]"},
        {"only blank lines", comment(settings("shell")), "[  \n]x", "unchanged"},
        {"no line comment", comment(settings()), "a|", "unchanged"},
        {"first line up", move(false), "a|\nb", "unchanged"},
        {"last block down", move(true), "a\n|b", "unchanged"},
        {"last line up keeps no final LF", move(false), "a\nb|", "b|\na"},
        {"line down", move(true), "[a]\nb\nc\n", "b\n[a]\nc\n"},
        {"two lines up", move(false), "x\n[a\nb]\n", "[a\nb]\nx\n"},
        {"duplicate last line down", duplicate(true), "a\nb|", "a\nb\nb|"},
        {"duplicate up", duplicate(false), "a|\nb", "a|\na\nb"},
        {"delete only line", remove, "abc|", "|"},
        {"delete last line keeps LF before", remove, "a\nb|", "a\n|"},
        {"delete block", remove, "a\n[b\nc]\nd", "a\n|d"},
        {"line below indents", below, "    x = f(|y)\nz", "    x = f(y)\n    |\nz"},
    };
    // EXPECT rather than ASSERT: one failing row doesn't hide the rows after it, and the name
    // tells which one failed.
    for (const Case& c : cases)
        EXPECT_EQ(run(c.command, c.before), c.after) << c.name;
}

// A block is a start and an excluded end, widened to whole lines. The end takes in the last line's
// LF when it has one: "a[\n]b" gives {0, 2}, while "a\nb|" stops at 3, the end of the text.
TEST(EditorLineCommands, SelectedLineBlock)
{
    struct Row {
        const char* marked;
        std::pair<qint64, qint64> block;
    };
    const Row rows[] = {
        {"a\n[b\nc\n]d", {2, 6}},   // ends at a line start: that line is left out
        {"a\nb|", {2, 3}},
        {"a\n|", {2, 2}},          // the empty last line
        {"[ab]", {0, 2}},
        {"a[\n]b", {0, 2}},
    };
    for (const Row& r : rows) {
        const Marked m = parse(r.marked);
        EXPECT_EQ(C::selectedLineBlock(m.text, m.selection), r.block) << r.marked;
    }
    // A start past the end and a negative length still give a block inside the text, here its only
    // line.
    EXPECT_EQ(C::selectedLineBlock(u"ab", {99, -3}), (std::pair<qint64, qint64>{0, 2}));
}

// Widths are held between 1 and 16, the same bounds the table shows for Tab with widths 0 and
// 10^9.
TEST(EditorLineCommands, ViewTabWidth)
{
    EXPECT_EQ(C::viewTabWidth(0), 1);
    EXPECT_EQ(C::viewTabWidth(-7), 1);
    EXPECT_EQ(C::viewTabWidth(8), 8);
    EXPECT_EQ(C::viewTabWidth(1000000000), 16);
}

} // namespace
