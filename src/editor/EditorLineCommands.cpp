/*
 * Turns a text and a selection into one replacement and the selection to show after it; the text
 * given is never altered and nothing is remembered between calls. The line commands first widen
 * the selection to whole lines through selectedLineBlock. Shifts and comment toggles then pass a
 * function over the list of lines to transformSelectedLines, which takes care of the final LF and
 * gives nothing when the lines come back unchanged. Moves, duplicates and deletions build their
 * edit from the block directly, while newline and tab work at the selection itself.
 */
#include "editor/EditorLineCommands.h"

#include <algorithm>

namespace kol::EditorLineCommands {

namespace {

qint64 lineStart(QStringView text, qint64 pos)
{
    // lastIndexOf reads a start of -1 as the last character, so without this guard position 0
    // would search the whole text.
    if (pos <= 0)
        return 0;
    // In "ab\ncd", position 4 finds the LF at 2 and gives 3. On the first line nothing is found,
    // and -1 + 1 gives 0.
    return text.lastIndexOf(u'\n', pos - 1) + 1;
}

// Just after the LF that ends the line holding `pos`, or the text's end.
qint64 lineEnd(QStringView text, qint64 pos)
{
    const qint64 lf = text.indexOf(u'\n', pos);
    return lf < 0 ? text.size() : lf + 1;
}

EditorSelection clamped(QStringView text, EditorSelection s)
{
    // The start is bounded first because the room left for the length depends on it: in a text of
    // 10, start 8 and length 5 become 8 and 2.
    s.start = std::clamp<qint64>(s.start, 0, text.size());
    s.length = std::clamp<qint64>(s.length, 0, text.size() - s.start);
    return s;
}

QString indentUnit(const EditorEditSettings& settings)
{
    return settings.insertSpaces ? QString(viewTabWidth(settings.tabWidth), u' ') : QStringLiteral("\t");
}

qint64 leadingBlanks(QStringView line)
{
    qint64 n = 0;
    while (n < line.size() && (line[n] == u' ' || line[n] == u'\t'))
        ++n;
    return n;
}

bool isBlank(QStringView line) { return line.trimmed().isEmpty(); }

} // namespace

qint64 viewTabWidth(qint64 stored) { return std::clamp<qint64>(stored, 1, 16); }

std::pair<qint64, qint64> selectedLineBlock(QStringView text, EditorSelection selection)
{
    const EditorSelection s = clamped(text, selection);
    qint64 end = s.start + s.length;
    if (s.length > 0 && text[end - 1] == u'\n')
        --end;
    const qint64 from = lineStart(text, s.start);
    // An empty text, or a caret after the last LF, sits on a line without characters. This is the
    // one case where the block is empty, which deleteLines relies on.
    if (from == text.size())
        return {from, from};
    const qint64 to = lineEnd(text, end > s.start ? end - 1 : s.start);
    return {from, to};
}

std::optional<EditorEdit> transformSelectedLines(QStringView text, EditorSelection selection,
                                                 const std::function<QStringList(QStringList)>& transform)
{
    const auto [from, to] = selectedLineBlock(text, selection);
    QStringView block = text.mid(from, to - from);
    // The last LF is set aside before splitting: "a\nb\n" would otherwise give a third, empty line
    // for the transform to work on. It is put back afterwards but stays outside the new selection.
    const bool finalBreak = block.endsWith(u'\n');
    if (finalBreak)
        block.chop(1);
    QString result = transform(block.toString().split(u'\n')).join(u'\n');
    const qint64 selected = result.size();
    if (finalBreak)
        result += u'\n';
    if (result == text.mid(from, to - from))
        return std::nullopt;
    return EditorEdit{from, to, result, {from, selected}};
}

EditorEdit newline(QStringView text, EditorSelection selection, const EditorEditSettings& settings)
{
    const EditorSelection s = clamped(text, selection);
    QString inserted = QStringLiteral("\n");
    if (settings.autoIndent) {
        // Only the part of the line before the caret counts, so Return in the middle of the
        // indentation copies just the blanks on its left.
        const QStringView prefix = text.mid(lineStart(text, s.start), s.start - lineStart(text, s.start));
        inserted += prefix.left(leadingBlanks(prefix));
        // Blanks after the bracket are ignored. With four spaces as the unit, Return after "    if
        // x:" in Python inserts an LF and 4 + 4 spaces, and the caret moves on by 9.
        const QStringView trimmed = prefix.trimmed();
        if (!trimmed.isEmpty()) {
            const QChar last = trimmed.back();
            const bool colonOpens = last == u':' && (settings.languageId == u"python" || settings.languageId == u"yaml");
            if (last == u'{' || last == u'[' || last == u'(' || colonOpens)
                inserted += indentUnit(settings);
        }
    }
    return EditorEdit{s.start, s.start + s.length, inserted, {s.start + inserted.size(), 0}};
}

std::optional<EditorEdit> tab(QStringView text, EditorSelection selection, const EditorEditSettings& settings)
{
    const EditorSelection s = clamped(text, selection);
    if (s.length > 0 && text.mid(s.start, s.length).contains(u'\n'))
        return shiftLines(text, s, settings, +1);
    QString inserted = QStringLiteral("\t");
    if (settings.insertSpaces) {
        const qint64 width = viewTabWidth(settings.tabWidth);
        const qint64 column = s.start - lineStart(text, s.start);
        // Fills up to the next multiple of the width: at width 4, column 5 gets 3 spaces and
        // column 4 gets 4, so the result is never empty.
        inserted = QString(width - column % width, u' ');
    }
    return EditorEdit{s.start, s.start + s.length, inserted, {s.start + inserted.size(), 0}};
}

std::optional<EditorEdit> shiftLines(QStringView text, EditorSelection selection, const EditorEditSettings& settings, int step)
{
    const QString unit = indentUnit(settings);
    const qint64 width = viewTabWidth(settings.tabWidth);
    return transformSelectedLines(text, selection, [&](QStringList lines) {
        for (QString& line : lines) {
            // Only the sign of `step` counts; one call shifts by one unit.
            if (step > 0) {
                // Empty lines are left empty, so indenting a block doesn't put blanks on them.
                if (!line.isEmpty())
                    line.prepend(unit);
            } else if (line.startsWith(u'\t')) {
                line.remove(0, 1);
            } else {
                // Takes at most one unit of spaces, and fewer when the line has fewer: at width 4,
                // a line indented by 2 loses 2.
                qint64 n = 0;
                while (n < width && n < line.size() && line[n] == u' ')
                    ++n;
                line.remove(0, n);
            }
        }
        return lines;
    });
}

std::optional<EditorEdit> toggleComment(QStringView text, EditorSelection selection, const EditorEditSettings& settings)
{
    if (!settings.lineComment)
        return std::nullopt;
    const QString token = *settings.lineComment;
    return transformSelectedLines(text, selection, [&](QStringList lines) {
        // The first pass decides for the whole block: the token is removed only when every
        // non-blank line starts with it, otherwise it is added to all of them, those already
        // commented included.
        bool anyContent = false, allCommented = true;
        qint64 depth = -1;
        for (const QString& line : lines) {
            if (isBlank(line))
                continue;
            anyContent = true;
            const qint64 lead = leadingBlanks(line);
            allCommented = allCommented && QStringView(line).mid(lead).startsWith(token);
            // -1 stands for no line measured yet. Indentations of 4 and 8 give a depth of 4, so
            // the tokens line up in one column and fall within each line's blanks.
            depth = depth < 0 ? lead : std::min(depth, lead);
        }
        if (!anyContent)
            return lines;
        for (QString& line : lines) {
            const qint64 lead = leadingBlanks(line);
            if (allCommented) {
                if (!QStringView(line).mid(lead).startsWith(token))
                    continue;
                // One space after the token goes with it, undoing what the insertion adds; "#x"
                // and "# x" both become "x".
                qint64 cut = token.size();
                if (lead + cut < line.size() && line[lead + cut] == u' ')
                    ++cut;
                line.remove(lead, cut);
            } else if (!isBlank(line)) {
                line.insert(depth, token + u' ');
            }
        }
        return lines;
    });
}

std::optional<EditorEdit> moveLines(QStringView text, EditorSelection selection, bool down)
{
    const EditorSelection s = clamped(text, selection);
    const auto [from, to] = selectedLineBlock(text, s);
    // Blocks are compared without their LF and the breaks are written anew, so that the text's
    // last line, which may have none, can change places: in "a\nb", moving "a" down gives "b\na".
    auto withoutBreak = [&](qint64 a, qint64 b) {
        QStringView v = text.mid(a, b - a);
        return v.endsWith(u'\n') ? v.chopped(1) : v;
    };
    const QStringView block = withoutBreak(from, to);
    if (down) {
        if (to >= text.size())
            return std::nullopt;
        const qint64 neighbourEnd = lineEnd(text, to);
        const QStringView neighbour = withoutBreak(to, neighbourEnd);
        QString replacement = neighbour.toString() + u'\n' + block.toString();
        if (text.mid(to, neighbourEnd - to).endsWith(u'\n'))
            replacement += u'\n';
        // The selection follows its lines past the neighbour and its LF: in "a\nbb\n" a caret at 0
        // moves to 0 + 2 + 1 = 3.
        return EditorEdit{from, neighbourEnd, replacement, {s.start + neighbour.size() + 1, s.length}};
    }
    if (from == 0)
        return std::nullopt;
    const qint64 neighbourStart = lineStart(text, from - 1);
    const QStringView neighbour = withoutBreak(neighbourStart, from);
    QString replacement = block.toString() + u'\n' + neighbour.toString();
    if (text.mid(from, to - from).endsWith(u'\n'))
        replacement += u'\n';
    return EditorEdit{neighbourStart, to, replacement, {std::max<qint64>(0, s.start - neighbour.size() - 1), s.length}};
}

std::optional<EditorEdit> duplicateLines(QStringView text, EditorSelection selection, bool down)
{
    const EditorSelection s = clamped(text, selection);
    const auto [from, to] = selectedLineBlock(text, s);
    const QString block = text.mid(from, to - from).toString();
    const bool finalBreak = block.endsWith(u'\n');
    if (down) {
        // A last line without LF needs the break in front of its copy: "ab" becomes "ab\nab".
        // Adding the inserted size puts the selection on the lower copy.
        const QString inserted = finalBreak ? block : u'\n' + block;
        return EditorEdit{to, to, inserted, {s.start + inserted.size(), s.length}};
    }
    const QString inserted = finalBreak ? block : block + u'\n';
    // The copy goes in above at `from`, so the unchanged selection now lies on the upper copy.
    return EditorEdit{from, from, inserted, s};
}

std::optional<EditorEdit> deleteLines(QStringView text, EditorSelection selection)
{
    const auto [from, to] = selectedLineBlock(text, selection);
    if (from == to)
        return std::nullopt;
    return EditorEdit{from, to, QString(), {from, 0}};
}

EditorEdit insertLineBelow(QStringView text, EditorSelection selection, const EditorEditSettings& settings)
{
    const EditorSelection s = clamped(text, selection);
    // The line is the one holding the selection's start. Stepping back before its LF lets newline
    // see the whole line, hence its indentation and any opening bracket at its end.
    qint64 end = lineEnd(text, s.start);
    if (end > 0 && end <= text.size() && text[end - 1] == u'\n')
        --end;
    return newline(text, {end, 0}, settings);
}

} // namespace kol::EditorLineCommands
