#pragma once
// The French texts of a shared folder's page that tell its history and what went wrong reading it:
// one sentence (runs of plain and bold text) and one caption per journal entry, the lines about
// entries ignored after a departure, the sentence of each reading problem, and the short count of
// what the folder shares. Every input comes from other members' files, names included: nothing in
// a name is ever read as markup.

#include "team/TeamFolderState.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace kol::TeamJournalTexts {

struct TextRun {
    QString text;
    bool bold = false;
    bool operator==(const TextRun&) const = default;
};

// The sentence of one entry: the action's template split at "**" (odd parts bold), the author,
// item, member and role put in as runs of their own and never scanned again; "?" for a missing name
// or role. An unknown action gives the author's name and " · ?", plain.
QList<TextRun> sentence(const TeamJournalEntry& entry);
// The sentence as one plain text (for accessibility and copying).
QString plainText(const QList<TextRun>& runs);

// The entry's time (clamped to 1970 through 31 December 9999 23:59:59 UTC) as an abbreviated French
// date and a short time in `zone`, then " · Mac", " · PC Windows" or " · Linux" for those platforms.
QString caption(const TeamJournalEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());

// One line per departed member, in order of first appearance, from the reader's texts "<id>#<seq>"
// (the id is what precedes the last "#"): "Journal de <name> : <n> entrée(s) écrite(s) après son
// départ ignorée(s).", the name being the one `head` gives that id (current or former member), else
// the text before the "#" itself.
QStringList ignoredAfterDepartureLines(const QStringList& entries, const TeamMembersBody& head = {});

// The sentence of one reading problem. A truncated journal names its author as the folder knows
// them (current or former member), else as their entries do, "?" when neither does. A file put
// back from this computer's copy is told as such.
QString describe(const TeamIssue& issue, const TeamFolderState& folder);
// The title and the closing line of the banner over those problems. Files this computer put back
// are not files it ignored; and an administrator is not asked to warn an administrator.
QString issuesTitle(const TeamFolderState& folder);
QString issuesClosing(const TeamFolderState& folder);
// The banner lists the folder's first six problems, then "… et 1 autre" or "… et <n> autres" for the
// rest.
inline constexpr qsizetype issuesShown = 6;
QStringList issueLines(const TeamFolderState& folder);

// "1 session", "<n> sessions", "1 identifiant", "<n> identifiants", joined by " · "; nothing when
// both are below 1.
std::optional<QString> countsText(int sessions, int credentials);

// The page shows the 60 newest entries, newest first; the folder's journal is oldest first.
inline constexpr qsizetype journalShown = 60;
QList<TeamJournalEntry> shownJournal(const QList<TeamJournalEntry>& journal);

} // namespace kol::TeamJournalTexts
