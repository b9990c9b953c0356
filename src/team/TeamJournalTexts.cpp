/*
 * Turns journal entries and reading problems of a shared folder into display text. For an entry,
 * templateFor() picks a sentence by action, sentence() cuts it into plain and bold runs and puts
 * the entry's values in, and plainText() can flatten those runs; caption() gives the time and
 * platform. For problems, issueLines() calls describe() on the first few, while issuesTitle() and
 * issuesClosing() both rest on allPutBack(), so the two always agree. The functions keep no state,
 * and a result depends on the arguments and the installed translations.
 */
#include "team/TeamJournalTexts.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <algorithm>

namespace kol::TeamJournalTexts {

namespace {

// The context is fixed because these are free functions without a class of their own; a catalogue
// entry under another context would not be found, and the French source text would show instead.
QString tr(const char* text) { return QCoreApplication::translate("TeamFolderView", text); }

// Stand-ins inside the templates: author, item, member acted on, role label.
constexpr char16_t authorMark = 0xE000;
// The templates spell these code points out as escapes, so a changed value must be changed in the
// templates and their translations too.
constexpr char16_t itemMark = 0xE001;
constexpr char16_t targetMark = 0xE002;
constexpr char16_t roleMark = 0xE003;

// Every template is localised whole; the stand-ins are private-use characters no translation moves.
std::optional<QString> templateFor(const QString& action, const std::optional<QString>& role)
{
    // Matching is exact. A new action needs its own branch here, or its entries show only the
    // author and a question mark.
    if (action == QLatin1String("folder-create"))
        return tr("\uE000 a créé le dossier **\uE001**");
    if (action == QLatin1String("connect"))
        return tr("\uE000 s'est connecté à **\uE001**");
    if (action == QLatin1String("reveal"))
        return tr("\uE000 a révélé le mot de passe de **\uE001**");
    if (action == QLatin1String("create"))
        return tr("\uE000 a ajouté **\uE001**");
    if (action == QLatin1String("update"))
        return tr("\uE000 a modifié **\uE001**");
    if (action == QLatin1String("delete"))
        return tr("\uE000 a retiré **\uE001**");
    if (action == QLatin1String("member-add"))
        return tr("\uE000 a ajouté **\uE002** au dossier");
    if (action == QLatin1String("member-remove"))
        return tr("\uE000 a retiré **\uE002** du dossier");
    if (action == QLatin1String("member-role")) {
        // An absent role is not equal to "owner", so it takes the general sentence below, where
        // the role then reads "?".
        if (role == QLatin1String("owner"))
            return tr("\uE000 a nommé **\uE002** administrateur");
        return tr("\uE000 a changé le rôle de **\uE002** : \uE003");
    }
    if (action == QLatin1String("member-rights"))
        return tr("\uE000 a changé les droits de **\uE002**");
    if (action == QLatin1String("rotate"))
        return tr("\uE000 a changé la clé du dossier");
    if (action == QLatin1String("leave"))
        return tr("\uE000 a quitté le dossier");
    return std::nullopt;
}

} // namespace

QList<TextRun> sentence(const TeamJournalEntry& entry)
{
    const QString& authorName = entry.authorName;
    const TeamJournalPayload& payload = entry.payload;
    // For "member-role" with a role other than "owner", the template splits into three parts and
    // gives five runs: author, " a changé le rôle de ", the member in bold, " : ", and the role
    // label.
    const std::optional<QString> text = templateFor(payload.action, payload.role);
    if (!text)
        return {{authorName + QStringLiteral(" · ?"), false}};

    const QString unknown = QStringLiteral("?");
    // Stays "?" when the role is absent and also when teamRoleFromString() does not recognise its
    // text.
    QString roleLabel = unknown;
    if (payload.role) {
        if (const auto role = teamRoleFromString(*payload.role))
            roleLabel = label(*role);
    }
    // Returns nothing for an ordinary character, which tells the loop below to keep it as literal
    // text. An item or member name that is present but empty stays empty here; "?" stands in only
    // for an absent one.
    const auto valueOf = [&](char16_t mark) -> std::optional<QString> {
        switch (mark) {
        case authorMark: return authorName;
        case itemMark: return payload.name.value_or(unknown);
        case targetMark: return payload.targetName.value_or(unknown);
        case roleMark: return roleLabel;
        default: return std::nullopt;
        }
    };

    QList<TextRun> runs;
    // The split happens while the template still holds only marks, so a "**" inside a member's or
    // item's name cannot switch bold on or off.
    const QStringList parts = text->split(QStringLiteral("**"));
    for (qsizetype p = 0; p < parts.size(); ++p) {
        // Text before the first "**" is part 0 and plain, part 1 is bold, part 2 plain again. A
        // translation must therefore keep its "**" in pairs.
        const bool bold = p % 2 == 1;
        QString collected;
        // Empty pieces are dropped, so a template that starts with a mark does not begin with an
        // empty run, and an empty name leaves no run at all.
        const auto flush = [&](QString piece) {
            if (!piece.isEmpty())
                runs.append({std::move(piece), bold});
        };
        for (const QChar c : parts[p]) {
            if (const auto value = valueOf(c.unicode())) {
                // The literal text gathered so far must go out before the value to keep the word
                // order; the exchange also empties the buffer for what follows the mark.
                flush(std::exchange(collected, QString()));
                flush(*value);
            } else {
                collected.append(c);
            }
        }
        // Emits the literal text after the last mark of this part, which the loop itself never
        // flushes.
        flush(collected);
    }
    return runs;
}

// The "**" markers were consumed by the split in sentence(), so joining the runs gives clean
// words; asterisks belonging to a name are kept.
QString plainText(const QList<TextRun>& runs)
{
    QString text;
    for (const TextRun& run : runs)
        text += run.text;
    return text;
}

QString caption(const TeamJournalEntry& entry, const QTimeZone& zone)
{
    const TeamJournalPayload& payload = entry.payload;
    constexpr qint64 lastMs = 253402300799000;  // 9999-12-31 23:59:59 UTC
    // The time comes from the entry and may be any 64-bit number, so it is bounded before a date
    // is built. The bounds are UTC instants and the zone applies afterwards: time 0 in a zone five
    // hours behind UTC reads as 31 December 1969, 19:00.
    const qint64 ms = std::clamp<qint64>(payload.time, 0, lastMs);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms, zone);
    // The abbreviated date and short time of the French interface: "17 déc. 2026 à 09:05".
    QString text = QLocale(QLocale::French, QLocale::France).toString(when, QStringLiteral("d MMM yyyy 'à' HH:mm"));
    // An absent or unlisted platform matches no branch and adds no suffix.
    if (payload.platform == QLatin1String("mac"))
        text += QStringLiteral(" · Mac");
    else if (payload.platform == QLatin1String("windows"))
        text += QStringLiteral(" · PC Windows");
    else if (payload.platform == QLatin1String("linux"))
        text += QStringLiteral(" · Linux");
    return text;
}

QStringList ignoredAfterDepartureLines(const QStringList& entries, const TeamMembersBody& head)
{
    // Keeps the order of first appearance, which the hash cannot give. For "a#4", "b#2", "a#5" the
    // authors are a, b and the counts 2 and 1, so a's line comes first.
    QStringList authors;
    QHash<QString, int> counts;
    for (const QString& entry : entries) {
        const qsizetype hash = entry.lastIndexOf(QLatin1Char('#'));
        const QString author = hash < 0 ? entry : entry.left(hash);
        // Must be tested before the increment below, which inserts the author into the hash.
        if (!counts.contains(author))
            authors.append(author);
        ++counts[author];
    }
    QStringList lines;
    for (const QString& author : authors) {
        // Both values go into one arg() call, so a "%2" inside a member's name is not taken for
        // the placeholder of the count.
        lines.append(tr("Journal de %1 : %2 entrée(s) écrite(s) après son départ ignorée(s).")
                         .arg(head.nameOf(author).value_or(author), QString::number(counts.value(author))));
    }
    return lines;
}

QString describe(const TeamIssue& issue, const TeamFolderState& folder)
{
    using C = TeamIssue::Code;
    // Each code returns from its own case. A code without one would reach the empty string at the
    // end, and issueLines() would show a blank line for it.
    switch (issue.code) {
    case C::signature:
        return tr("Signature fausse : le fichier a été modifié ou n'a pas été écrit par la personne indiquée.");
    case C::modified: return tr("Fichier modifié, abîmé ou renommé.");
    case C::malformed: return tr("Fichier illisible ou incomplet.");
    case C::newerFormat: return tr("Fichier d'une version plus récente de Kolvenmark : mettez l'application à jour.");
    case C::authorUnauthorized: return tr("Fichier écrit par quelqu'un qui n'avait pas le droit de le faire.");
    case C::staleEpoch: return tr("Fichier qui ne correspond pas à la clé actuelle du dossier.");
    case C::transition: return tr("Changement de la liste des membres contraire aux règles des rôles.");
    case C::afterDeparture: return tr("Entrée de journal écrite après un départ.");
    case C::journalChain: return tr("Journal réécrit : la suite des entrées ne tient plus.");
    case C::journalTruncated: {
        // The journal's writer may have left the folder since: the name the folder still knows
        // them by, else the one their entries carry.
        std::optional<QString> author = folder.head.nameOf(issue.detail);
        // Here the detail is the author's id. The search runs from the oldest entry and stops at
        // the first non-empty name, so an earlier name wins over a later one.
        for (qsizetype i = 0; !author && i < folder.journal.size(); ++i)
            if (folder.journal[i].author == issue.detail && !folder.journal[i].authorName.isEmpty())
                author = folder.journal[i].authorName;
        return tr("Journal de %1 incomplet : des entrées ont disparu.").arg(author.value_or(QStringLiteral("?")));
    }
    case C::rollback:
        return tr("La liste des membres est plus ancienne que celle déjà vue : une ancienne copie du dossier a été "
                  "remise.");
    case C::vanished:
        // The detail separates a file that was restored from one that is simply gone; allPutBack()
        // relies on the same marker.
        if (issue.detail == TeamIssue::putBack)
            return tr("Un fichier effacé du relais a été remis en place depuis la copie de cet ordinateur.");
        return tr("Un fichier a disparu.");
    case C::unsafeContent:
        return tr("Une session ou un identifiant du dossier n'est pas valable et n'a pas été appliqué.");
    case C::ownerMismatch: return tr("L'administrateur du dossier n'est plus celui que vous avez confirmé.");
    case C::fork:
        return tr("Deux versions de la liste des membres ont été écrites l'une à côté de l'autre : seule celle "
                  "qui suit les administrateurs du dossier est retenue.");
    case C::leftBox:
        return tr("Le dossier a quitté sa place sur le relais et cet ordinateur n'a pas trouvé la nouvelle : il le "
                  "montre tel qu'il l'a vérifié, sans ce qui y a été écrit depuis. Demandez une nouvelle invitation "
                  "à un administrateur.");
    }
    return QString();
}

namespace {

bool allPutBack(const TeamFolderState& folder)
{
    // The empty check is needed because all_of is true for an empty list. One problem of another
    // kind is enough to make this false, so a mixed list gets the "ignored" wording.
    return !folder.issues.isEmpty()
           && std::all_of(folder.issues.begin(), folder.issues.end(), [](const TeamIssue& issue) {
                  return issue.code == TeamIssue::Code::vanished && issue.detail == TeamIssue::putBack;
              });
}

} // namespace

QString issuesTitle(const TeamFolderState& folder)
{
    if (allPutBack(folder))
        return tr("Kolvenmark a remis en place des fichiers de ce dossier :");
    return tr("Kolvenmark a ignoré des fichiers de ce dossier :");
}

QString issuesClosing(const TeamFolderState& folder)
{
    // Tested before the role, so owners and other members read the same closing line when files
    // were only put back.
    if (allPutBack(folder))
        return tr("Quelqu'un les avait effacés du relais ; les autres membres les retrouvent à leur prochaine "
                  "lecture.");
    if (folder.me.role == TeamRole::owner)
        return tr("Ils ne sont ni appliqués ni effacés. Si vous ne reconnaissez pas ce changement, un membre a "
                  "peut-être modifié les fichiers du dossier sur le relais.");
    return tr("Ils ne sont ni appliqués ni effacés. Si vous ne reconnaissez pas ce changement, prévenez un "
              "administrateur.");
}

QStringList issueLines(const TeamFolderState& folder)
{
    const QList<TeamIssue>& issues = folder.issues;
    QStringList lines;
    for (qsizetype i = 0; i < std::min(issues.size(), issuesShown); ++i)
        lines.append(describe(issues[i], folder));
    // The difference is signed and may be negative: 4 problems give -2 and no extra line, 7 give
    // "… et 1 autre", 8 give "… et 2 autres".
    if (const qsizetype more = issues.size() - issuesShown; more == 1)
        lines.append(tr("… et 1 autre"));
    else if (more > 1)
        lines.append(tr("… et %1 autres").arg(more));
    return lines;
}

QList<TeamJournalEntry> shownJournal(const QList<TeamJournalEntry>& journal)
{
    QList<TeamJournalEntry> shown;
    // Walks back from the end, where the newest entry is. With 75 entries it takes indexes 74 down
    // to 15; an empty journal starts at -1 and gives an empty list.
    for (qsizetype i = journal.size() - 1; i >= 0 && shown.size() < journalShown; --i)
        shown.append(journal[i]);
    return shown;
}

std::optional<QString> countsText(int sessions, int credentials)
{
    // Collecting the parts first puts the separator only between two counts that are both shown: 3
    // and 1 give "3 sessions · 1 identifiant", 0 and 1 just "1 identifiant".
    QStringList parts;
    if (sessions == 1)
        parts.append(tr("1 session"));
    else if (sessions > 1)
        parts.append(tr("%1 sessions").arg(sessions));
    if (credentials == 1)
        parts.append(tr("1 identifiant"));
    else if (credentials > 1)
        parts.append(tr("%1 identifiants").arg(credentials));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

} // namespace kol::TeamJournalTexts
