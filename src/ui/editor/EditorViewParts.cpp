/*
 * Turns the editor's options, keys and syntax tokens into what a text view and its ruler need,
 * with no state kept between calls. A key press goes through command() to a Command, and
 * lineEdit() then computes the edit for those that change text; the go-to-line and find commands
 * yield no edit and are left to the caller. Colouring is a separate path: lineColours() flattens
 * tokens into layout ranges per line. The ruler's font, width and painting are separate calls that
 * have to agree on the font for the numbers to fit.
 */
#include "ui/editor/EditorViewParts.h"

#include "editor/EditorTextCodec.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <array>
#include <cmath>
#include <vector>

namespace kol::EditorViewParts {

QFont textFont(const EditorOptions& options)
{
    QFont font(options.fontName);
    // Qt silently substitutes another family for one that is not installed, possibly a
    // proportional one, so the check is made here by name.
    if (!QFontDatabase::families().contains(options.fontName))
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set after the family is settled, because the fallback replaces the whole font object and
    // would lose the size. An option of 4 gives 8 points, 72 gives 40.
    font.setPointSizeF(std::clamp(options.fontSize, 8.0, 40.0));
    font.setStyleHint(QFont::Monospace);
    return font;
}

QFont rulerFont(const EditorOptions& options)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Clamped before the subtraction, so the ruler follows the size the text really has: 12 gives
    // 10, 100 gives 38, and 8 would give 6 but stops at 9.
    font.setPointSizeF(std::max(std::clamp(options.fontSize, 8.0, 40.0) - 2, 9.0));
    return font;
}

EditorEditSettings editSettings(const EditorOptions& options, const SyntaxLanguage& language)
{
    EditorEditSettings s;
    s.tabWidth = options.tabWidth;
    s.insertSpaces = options.insertSpaces;
    s.autoIndent = options.autoIndent;
    s.languageId = language.id;
    s.lineComment = language.lineComment;
    return s;
}

std::optional<Command> command(int key, Qt::KeyboardModifiers modifiers)
{
    // The keypad flag is dropped, since Enter on the keypad carries it and the exact comparisons
    // below would then fail. Those comparisons also mean an extra modifier rules a command out:
    // Ctrl+Shift+L is not Ctrl+L.
    const Qt::KeyboardModifiers mods = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const Qt::KeyboardModifiers altShift = Qt::AltModifier | Qt::ShiftModifier;
    if (mods == ctrl && key == Qt::Key_Slash)
        return Command::toggleComment;
    if (mods == ctrl && key == Qt::Key_BracketRight)
        return Command::indent;
    if (mods == ctrl && key == Qt::Key_BracketLeft)
        return Command::unindent;
    if (mods == ctrl && key == Qt::Key_L)
        return Command::goToLine;
    if (mods == ctrl && (key == Qt::Key_Return || key == Qt::Key_Enter))
        return Command::lineBelow;
    if (mods == ctrlShift && key == Qt::Key_K)
        return Command::deleteLines;
    if (mods == alt && (key == Qt::Key_Down || key == Qt::Key_Up))
        return key == Qt::Key_Down ? Command::moveLinesDown : Command::moveLinesUp;
    if (mods == altShift && (key == Qt::Key_Down || key == Qt::Key_Up))
        return key == Qt::Key_Down ? Command::duplicateLinesDown : Command::duplicateLinesUp;
    if (mods == ctrl && key == Qt::Key_G)
        return Command::findNext;
    if (mods == ctrlShift && key == Qt::Key_G)
        return Command::findPrevious;
    if (mods == ctrl && key == Qt::Key_E)
        return Command::findSelection;
    return std::nullopt;
}

std::optional<EditorEdit> lineEdit(Command command, QStringView text, EditorSelection selection, const EditorEditSettings& settings)
{
    namespace L = EditorLineCommands;
    switch (command) {
    case Command::newline: return L::newline(text, selection, settings);
    case Command::tab: return L::tab(text, selection, settings);
    case Command::indent:
    case Command::unindent: return L::shiftLines(text, selection, settings, command == Command::indent ? 1 : -1);
    case Command::toggleComment: return L::toggleComment(text, selection, settings);
    case Command::moveLinesUp:
    case Command::moveLinesDown: return L::moveLines(text, selection, command == Command::moveLinesDown);
    case Command::duplicateLinesUp:
    case Command::duplicateLinesDown: return L::duplicateLines(text, selection, command == Command::duplicateLinesDown);
    case Command::deleteLines: return L::deleteLines(text, selection);
    case Command::lineBelow: return L::insertLineBelow(text, selection, settings);
    // No text changes for these, so a caller has to act on them itself; an empty result alone does
    // not tell them from an edit that had nothing to do.
    case Command::goToLine:
    case Command::findNext:
    case Command::findPrevious:
    case Command::findSelection: return std::nullopt;
    }
    return std::nullopt;
}

QHash<qint64, QList<QTextLayout::FormatRange>> lineColours(QStringView text, const QList<SyntaxToken>& tokens,
                                                           const EditorPalette& palette)
{
    const LineIndex index(text);
    // Per line, the kind of every unit (later tokens win, as drawn).
    QHash<qint64, std::vector<int8_t>> kinds;
    for (const SyntaxToken& t : tokens) {
        for (qint64 from = t.location, to = t.location + t.length; from < to;) {
            const qint64 line = index.line(from) - 1;
            const qint64 lineStart = index.starts[line];
            // The next line's start minus one leaves out the break, which is taken as a single
            // unit; the last line has none and runs to the end of the text.
            const qint64 lineEnd = line + 1 < index.starts.size() ? index.starts[line + 1] - 1 : text.size();
            std::vector<int8_t>& units = kinds[line];
            if (units.empty())
                units.assign(size_t(lineEnd - lineStart), -1);
            for (qint64 i = from; i < std::min(to, lineEnd); ++i)
                units[size_t(i - lineStart)] = int8_t(t.kind);
            // Steps over the break, which also moves the loop on when the token begins on the
            // break itself and colours nothing there.
            from = lineEnd + 1;
        }
    }
    // Indexed by the kind's numeric value, so kinds must stay below tokenKindCount and fit an
    // int8_t; -1 is kept for uncoloured units.
    std::array<QTextCharFormat, tokenKindCount> formats;
    for (TokenKind kind : allTokenKinds)
        formats[size_t(kind)].setForeground(palette.token(kind));
    QHash<qint64, QList<QTextLayout::FormatRange>> out;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        const std::vector<int8_t>& units = it.value();
        QList<QTextLayout::FormatRange> ranges;
        // Joins equal neighbours into runs: kinds -1, 2, 2, 5 give a range at 1 of length 2 and
        // one at 3 of length 1. Touching tokens of the same kind become one range.
        for (size_t i = 0; i < units.size();) {
            size_t j = i;
            while (j < units.size() && units[j] == units[i])
                ++j;
            if (units[i] >= 0)
                ranges.append({int(i), int(j - i), formats[size_t(units[i])]});
            i = j;
        }
        // A token that covers only a line break leaves its line without ranges; such lines are
        // absent from the result, like those no token touches.
        if (!ranges.isEmpty())
            out.insert(it.key(), ranges);
    }
    return out;
}

void paintRuler(QWidget* ruler, QPaintEvent* event, const EditorPalette& palette, const QList<RulerLabel>& labels)
{
    QPainter painter(ruler);
    painter.fillRect(event->rect(), palette.gutterBackground);
    QColor separator = palette.gutterText;
    separator.setAlphaF(0.25f);
    painter.fillRect(QRect(ruler->width() - 1, 0, 1, ruler->height()), separator);
    painter.setPen(palette.gutterText);
    painter.setFont(ruler->font());
    for (const RulerLabel& label : labels)
        painter.drawText(label.row, Qt::AlignRight | Qt::AlignVCenter, QString::number(label.number));
}

int rulerWidth(const EditorOptions& options, const QFont& rulerFont, qint64 lines)
{
    if (!options.lineNumbers)
        return 0;
    // The width depends on the number of digits, not on the number itself, so it changes at 100 or
    // 1000 lines but not in between. With a zero 7.2 wide, 1234 lines take ceil(28.8) + 18 = 47.
    const int digits = int(QString::number(lines).size());
    const double zero = QFontMetricsF(rulerFont).horizontalAdvance(u'0');
    return int(std::ceil(zero * std::max(digits, 2))) + 18;
}

} // namespace kol::EditorViewParts
