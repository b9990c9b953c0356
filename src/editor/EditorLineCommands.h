#pragma once
// The editor's programmer commands (auto-indent, tab stops, block shifts, comment toggle, line
// moves, duplicates and deletions) as pure functions of the text and the selection. Each gives
// one replacement and the selection after it, which the view applies as one undo step; nothing
// when the command changes nothing.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

namespace kol {

struct EditorSelection {
    qint64 start = 0;
    qint64 length = 0;
    friend bool operator==(const EditorSelection&, const EditorSelection&) = default;
};

struct EditorEdit {
    qint64 from = 0; // the replaced range [from, to)
    qint64 to = 0;
    QString replacement;
    EditorSelection selection; // after the replacement
    friend bool operator==(const EditorEdit&, const EditorEdit&) = default;
};

struct EditorEditSettings {
    qint64 tabWidth = 4; // as stored; the commands use viewTabWidth of it
    bool insertSpaces = true;
    bool autoIndent = true;
    QString languageId = QStringLiteral("text");
    std::optional<QString> lineComment;
};

namespace EditorLineCommands {

// The tab width the view works with: 1 to 16 whatever is stored (a synced or hand-edited value of
// 10^9 would otherwise make Tab insert a billion spaces).
qint64 viewTabWidth(qint64 stored);

// Whole lines under the selection, each with its LF; a selection ending at a line start leaves
// that line out. [from, to).
std::pair<qint64, qint64> selectedLineBlock(QStringView text, EditorSelection selection);

std::optional<EditorEdit> transformSelectedLines(QStringView text, EditorSelection selection,
                                                 const std::function<QStringList(QStringList)>& transform);

// Return: LF and the line's indentation, one unit more after an opening bracket (or a colon in
// Python and YAML).
EditorEdit newline(QStringView text, EditorSelection selection, const EditorEditSettings& settings);
// Tab: a block shift when the selection spans lines, else spaces to the next tab stop (or a tab).
std::optional<EditorEdit> tab(QStringView text, EditorSelection selection, const EditorEditSettings& settings);
std::optional<EditorEdit> shiftLines(QStringView text, EditorSelection selection, const EditorEditSettings& settings, int step);
// Nothing when the language has no line comment (the view beeps) or nothing would change.
std::optional<EditorEdit> toggleComment(QStringView text, EditorSelection selection, const EditorEditSettings& settings);
std::optional<EditorEdit> moveLines(QStringView text, EditorSelection selection, bool down);
std::optional<EditorEdit> duplicateLines(QStringView text, EditorSelection selection, bool down);
std::optional<EditorEdit> deleteLines(QStringView text, EditorSelection selection);
EditorEdit insertLineBelow(QStringView text, EditorSelection selection, const EditorEditSettings& settings);

} // namespace EditorLineCommands

} // namespace kol
