/*
 * Finds the link under a cell and keeps the terminal's text selection, which is set by word, by
 * line, as a whole or by a search, and read back as plain text. The selection is an anchor and an
 * extent with absolute line numbers, while cells are read by relative lines, negative in the
 * scrollback, so the methods convert with absoluteLine and lineFromAbsolute. End columns are
 * exclusive. Readers go through orderedSelection, which sorts the two points and applies the line
 * mode. A search starts from the current selection, so repeated calls step through the matches.
 */
#include "terminal/KolvenmarkTerminalView.h"

#include <QRegularExpression>
#include <algorithm>

namespace kol {

namespace {

const QRegularExpression& plainUrl()
{
    static const QRegularExpression re(
        QStringLiteral(R"((?:https?|ftp|sftp|ssh|smb|file|mailto):[^\s<>"'`{}|\\^]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

} // namespace

// --- Links -------------------------------------------------------------------------------------

std::optional<QString> KolvenmarkTerminalView::linkAt(int line, int column) const
{
    if (std::optional<QString> link = emulator_->hyperlinkAt(line, column))
        return link;
    // A plain address printed on the line: map the cell to its place in the line's text.
    QString text;
    int hitIndex = -1;
    const int columns = line < 0 ? emulator_->columns() : emulator_->columns();
    for (int c = 0; c < columns; ++c) {
        TerminalCell cell = emulator_->cell(line, c);
        if (cell.width == 0)
            continue;
        // The second half of a wide character counts as a hit on it: with one at column 4, column
        // 5 gives the same string index.
        if (c == column || (cell.width == 2 && c + 1 == column))
            hitIndex = int(text.size());
        text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
    }
    if (hitIndex < 0)
        return std::nullopt;
    QRegularExpressionMatchIterator it = plainUrl().globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        if (hitIndex >= m.capturedStart() && hitIndex < m.capturedEnd()) {
            QString url = m.captured();
            // Sentence punctuation may match the pattern, so it is taken off the end one character
            // at a time: a tail of ")." goes in two rounds.
            while (!url.isEmpty() && QStringLiteral(".,;:!?)]").contains(url.back()))
                url.chop(1);
            return url;
        }
    }
    return std::nullopt;
}

// --- Selection and search ----------------------------------------------------------------------

std::pair<KolvenmarkTerminalView::Point, KolvenmarkTerminalView::Point> KolvenmarkTerminalView::orderedSelection() const
{
    if (!selection_)
        return {Point{0, 0}, Point{0, 0}};
    Point a = selection_->anchor, b = selection_->extent;
    if (b < a)
        std::swap(a, b);
    // Line mode widens both ends here, so the stored points keep the columns they were given.
    if (selectMode_ == SelectMode::Line) {
        a.column = 0;
        b.column = emulator_->columns();
    }
    return {a, b};
}

bool KolvenmarkTerminalView::isWordCharacter(const QString& text) const
{
    if (text.isEmpty() || text == QLatin1String(" "))
        return false;
    // Slashes, dots, colons and hyphens are not in the list, so a path or an address is selected
    // as one word.
    static const QString delimiters = QStringLiteral("\"'`()[]{}<>|;,\t");
    return !(text.size() == 1 && delimiters.contains(text.at(0)));
}

void KolvenmarkTerminalView::selectWordAt(int line, int column)
{
    if (!isWordCharacter(emulator_->cell(line, column).text)) {
        selection_ = Selection{Point{emulator_->absoluteLine(line), column}, Point{emulator_->absoluteLine(line), column + 1}};
        update();
        return;
    }
    int start = column, end = column;
    while (start > 0) {
        TerminalCell prev = emulator_->cell(line, start - 1);
        // A cell of width 0 is the second half of a wide character and says nothing itself;
        // stepping over it lets the next round test the cell that holds the text.
        if (prev.width == 0 && start > 1) {
            --start;
            continue;
        }
        if (!isWordCharacter(prev.text))
            break;
        --start;
    }
    while (end + 1 < emulator_->columns()) {
        TerminalCell next = emulator_->cell(line, end + 1);
        // To the right the first half has already been accepted, so its width 0 cell is taken
        // without a test.
        if (next.width != 0 && !isWordCharacter(next.text))
            break;
        ++end;
    }
    const int64_t abs = emulator_->absoluteLine(line);
    selection_ = Selection{Point{abs, start}, Point{abs, end + 1}};
    update();
}

void KolvenmarkTerminalView::selectLineAt(int line)
{
    const int64_t abs = emulator_->absoluteLine(line);
    selection_ = Selection{Point{abs, 0}, Point{abs, emulator_->columns()}};
    update();
}

void KolvenmarkTerminalView::selectAll()
{
    // Without this, a line mode left from before would still shape what orderedSelection returns.
    selectMode_ = SelectMode::Character;
    selection_ = Selection{Point{emulator_->absoluteLine(-emulator_->scrollbackSize()), 0},
                           Point{emulator_->absoluteLine(emulator_->rows() - 1), emulator_->columns()}};
    update();
}

void KolvenmarkTerminalView::clearSelection()
{
    selection_.reset();
    update();
}

QString KolvenmarkTerminalView::selectedText() const
{
    if (!selection_)
        return {};
    const auto [start, end] = orderedSelection();
    QString out;
    for (int64_t abs = start.line; abs <= end.line; ++abs) {
        const int line = emulator_->lineFromAbsolute(abs);
        // Absolute lines that are no longer in the scrollback, or lie below the screen, are
        // skipped and add no text or newline.
        if (line < -emulator_->scrollbackSize() || line >= emulator_->rows())
            continue;
        const int from = abs == start.line ? start.column : 0;
        const int to = abs == end.line ? end.column : emulator_->columns();
        QString text;
        for (int c = from; c < to && c < emulator_->columns(); ++c) {
            TerminalCell cell = emulator_->cell(line, c);
            if (cell.width == 0)
                continue;
            text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
        }
        // A line the terminal wrapped goes on in the next one: copied as one line.
        const bool wrapped = abs < end.line && to >= emulator_->columns() && emulator_->lineContinues(line);
        // Trailing blanks of a wrapped line are kept, since they may separate two words of the
        // joined text; elsewhere they are just the unused rest of the row.
        if (!wrapped) {
            while (text.endsWith(QLatin1Char(' ')))
                text.chop(1);
        }
        out += text;
        if (abs < end.line && !wrapped)
            out += QLatin1Char('\n');
    }
    return out;
}

bool KolvenmarkTerminalView::find(const QString& text, bool backwards)
{
    if (text.isEmpty())
        return false;
    const int first = -emulator_->scrollbackSize();
    const int last = emulator_->rows() - 1;
    // Start just before (or after) the current match, else from the bottom (or the top).
    int line = backwards ? last : first;
    // -1 means the whole line is searched; after a first line without a match it is set back to
    // this.
    int from = -1;
    if (selection_) {
        const auto [s, e] = orderedSelection();
        line = emulator_->lineFromAbsolute(s.line);
        from = s.column;
    }
    for (int step = 0; step <= last - first + 1; ++step) {
        if (line < first || line > last)
            break;
        const QString content = emulator_->lineText(line);
        qsizetype at = -1;
        // A backward search from column 0 has nothing before it on that line. It needs its own
        // case because lastIndexOf reads a start of -1 as the end of the string.
        if (backwards)
            at = from < 0 ? content.lastIndexOf(text, -1, Qt::CaseInsensitive)
                          : (from == 0 ? -1 : content.lastIndexOf(text, from - 1, Qt::CaseInsensitive));
        else
            at = content.indexOf(text, from < 0 ? 0 : from + 1, Qt::CaseInsensitive);
        if (at >= 0) {
            // Columns: count cells up to the string index (wide characters take two).
            int column = 0;
            // After one wide character, a match at string index 1 starts at column 2: the loop
            // adds 1 to the index and 2 to the column.
            qsizetype index = 0;
            for (int c = 0; c < emulator_->columns() && index < at; ++c) {
                TerminalCell cell = emulator_->cell(line, c);
                if (cell.width == 0)
                    continue;
                index += cell.text.isEmpty() ? 1 : cell.text.size();
                column = c + std::max(1, cell.width);
            }
            const int64_t abs = emulator_->absoluteLine(line);
            selectMode_ = SelectMode::Character;
            selection_ = Selection{Point{abs, column}, Point{abs, column + int(text.size())}};
            // Scrolls only when the match is out of view, and then to mid-screen: line -100 with
            // 24 rows gives offset 112, which shows it in row 12. The clamp keeps the offset
            // within the scrollback.
            if (line < -scrollOffset_ || line >= emulator_->rows() - scrollOffset_)
                scrollOffset_ = std::clamp(-line + emulator_->rows() / 2, 0, emulator_->scrollbackSize());
            updateScrollBar();
            return true;
        }
        line += backwards ? -1 : 1;
        from = -1;
    }
    // The search stops at the first or last line without wrapping round, and a failed one leaves
    // the selection and the scroll position alone.
    return false;
}

} // namespace kol
