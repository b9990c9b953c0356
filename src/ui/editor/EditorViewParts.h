#pragma once
// The editor view's rules kept apart from its widget: the fonts taken from the options, the command
// keys, the settings the line commands read, syntax tokens turned into per-line format ranges, and
// the painting of the line-number ruler.

#include "editor/EditorLineCommands.h"
#include "editor/EditorPalette.h"
#include "editor/EditorSyntax.h"
#include "model/EditorOptions.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QRectF>
#include <QTextLayout>
#include <optional>

class QPaintEvent;
class QWidget;

namespace kol::EditorViewParts {

// The text font (the chosen family when installed, else the system's fixed font; 8 to 40 points)
// and the ruler's, two points smaller and at least 9.
QFont textFont(const EditorOptions& options);
QFont rulerFont(const EditorOptions& options);
EditorEditSettings editSettings(const EditorOptions& options, const SyntaxLanguage& language);

enum class Command {
    newline,
    tab,
    toggleComment,
    indent,
    unindent,
    goToLine,
    lineBelow,
    deleteLines,
    moveLinesUp,
    moveLinesDown,
    duplicateLinesUp,
    duplicateLinesDown,
    findNext,
    findPrevious,
    findSelection,
};
// The command a key with its modifiers runs, if any (Return and Tab are left to the views).
std::optional<Command> command(int key, Qt::KeyboardModifiers modifiers);
// The edit a line command makes of `text` (the lines around the selection, the selection within
// it); nothing when it changes nothing or is not a line command.
std::optional<EditorEdit> lineEdit(Command command, QStringView text, EditorSelection selection, const EditorEditSettings& settings);

// Tokens of `text` (which starts a line) as format ranges per line, counted from 0 in `text`:
// later tokens win, ranges sorted without overlap, line breaks never coloured.
QHash<qint64, QList<QTextLayout::FormatRange>> lineColours(QStringView text, const QList<SyntaxToken>& tokens,
                                                           const EditorPalette& palette);

struct RulerLabel {
    qint64 number = 0; // from 1
    QRectF row;
};
// The ruler's background, its separator and the numbers.
void paintRuler(QWidget* ruler, QPaintEvent* event, const EditorPalette& palette, const QList<RulerLabel>& labels);
// Its width for `lines` lines: at least two digits, none without line numbers.
int rulerWidth(const EditorOptions& options, const QFont& rulerFont, qint64 lines);

} // namespace kol::EditorViewParts
