/*
 * Decides from the text on screen whether nano or pico is running, by a title at the start of the
 * title row or by two shortcuts in the bottom rows.
 */
#include "terminal/TerminalKeyRouting.h"

namespace kol::TerminalKeyRouting {

namespace {

bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

} // namespace

bool looksLikeNano(const QString& titleRow, const QStringList& bottomRows)
{
    qsizetype start = 0, end = titleRow.size();
    while (start < end && isBlank(titleRow.at(start)))
        ++start;
    while (end > start && isBlank(titleRow.at(end - 1)))
        --end;
    const QString title = titleRow.mid(start, end - start);
    if (title.startsWith(QStringLiteral("GNU nano")) || title.startsWith(QStringLiteral("UW PICO")))
        return true;
    // Both shortcuts are needed, but joining the rows lets them stand on different lines.
    const QString joined = bottomRows.join(QLatin1Char(' '));
    return (joined.contains(QStringLiteral("^G Help")) || joined.contains(QStringLiteral("^G Get Help")))
        && joined.contains(QStringLiteral("^X Exit"));
}

} // namespace kol::TerminalKeyRouting
