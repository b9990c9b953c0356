/*
 * Turns the typed text into the sections a palette shows. The text is first split into an
 * actions-only flag and a term; an empty term gives recent or default rows, any other is folded
 * into a needle and matched against the folded lists of a PaletteIndex. Hits carry places in a
 * folded list, which itemAt translates before the catalogue's items are read, so an index is only
 * good for the catalogue it was built from. SessionSearch keeps session matches between calls, and
 * the overloads of sections all end in the one taking a pointer, where null means searching
 * afresh.
 */
#include "palette/PaletteEngine.h"

#include "model/Text.h"

#include <QCoreApplication>
#include <algorithm>
#include <climits>
#include <thread>
#include <utility>

namespace kol {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("Palette", text);
}

bool isSpaceOrTab(char32_t c)
{
    return c == U' ' || c == U'\t';
}

QList<PaletteRow> rowsOf(const QList<PaletteEngine::Ranked>& ranked, int limit)
{
    QList<PaletteRow> rows;
    for (const PaletteEngine::Ranked& r : ranked.mid(0, limit))
        rows.append(r.row);
    return rows;
}

QList<PaletteRow> plainRows(const QList<PaletteItem>& items, int limit)
{
    QList<PaletteRow> rows;
    for (const PaletteItem& item : items.mid(0, limit))
        rows.append({item, {}});
    return rows;
}

// The sort is stable, so rows with equal scores keep the order they came in.
void sortByScore(QList<PaletteEngine::Ranked>& ranked)
{
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const PaletteEngine::Ranked& a, const PaletteEngine::Ranked& b) { return a.score > b.score; });
}

// Fewer than two candidates give a default row, whose empty id tells sections to leave the entry
// out. With 6 candidates and 4 ids the title speaks of the "4 premières sessions", with 3 of each
// simply of "3 sessions".
PaletteRow mosaicRowOf(const QList<QUuid>& ids, int candidates, const QString& term)
{
    PaletteItem item;
    item.id = QStringLiteral("mosaic");
    item.group = PaletteGroup::actions;
    item.command = PaletteCommand::openInMosaic(ids);
    const QString kind = candidates > ids.size() ? tr(" premières sessions « ") : tr(" sessions « ");
    item.title = tr("Ouvrir les ") + QString::number(ids.size()) + kind + term + tr(" » en mosaïque");
    item.trailing = tr("Split");
    item.symbol = QStringLiteral("rectangle.split.2x2.fill");
    item.tint = QStringLiteral("purple");
    return candidates >= 2 ? PaletteRow{item, {}} : PaletteRow{};
}

using PaletteEngine::Hit;

// The mosaic entry: the first sessions of the ranking that open a terminal, and how many there are.
PaletteRow mosaicRow(const QList<PaletteItem>& sessions, const PaletteFoldedList& folded,
                     const PaletteEngine::Choice& choice, const QString& term)
{
    QList<QUuid> ids;
    for (const Hit& hit : choice.terminals)
        ids.append(sessions[folded.itemAt(hit.place)].command.id);
    return mosaicRowOf(ids, choice.terminalCount, term);
}

// Rows of the first `limit` hits; the highlight positions are found for these rows only.
QList<PaletteEngine::Ranked> materialize(const QList<PaletteItem>& items, const PaletteFoldedList& folded,
                                         const FuzzySearch::Folded& needle, const std::vector<Hit>& found, int limit)
{
    QList<PaletteEngine::Ranked> ranked;
    for (size_t i = 0; i < found.size() && int(i) < limit; ++i) {
        QList<int> highlight;
        // Positions refer to characters of the title, so a hit that did not come from the title
        // keeps an empty highlight.
        if (found[i].byTitle) {
            if (auto match = FuzzySearch::match(needle, folded.title(found[i].place)))
                highlight = std::move(match->positions);
        }
        ranked.append({PaletteRow{items[folded.itemAt(found[i].place)], highlight}, found[i].score});
    }
    return ranked;
}

} // namespace

PaletteQuery::PaletteQuery(const QString& text)
{
    // Only spaces are skipped ahead of '>', while the trimming below drops tabs too: "  > new"
    // sets actionsOnly with the term "new", but a tab before '>' leaves the sign in an ordinary
    // term.
    qsizetype start = 0;
    while (start < text.size() && text.at(start) == QLatin1Char(' '))
        ++start;
    QString rest = text;
    if (start < text.size() && text.at(start) == QLatin1Char('>')) {
        actionsOnly = true;
        rest = text.mid(start + 1);
    }
    term = Text::trimmed(rest, isSpaceOrTab);
}

PaletteIndex PaletteIndex::of(const PaletteCatalog& catalog)
{
    return {PaletteFoldedList::of(catalog.sessions), PaletteFoldedList::of(catalog.actions),
            PaletteFoldedList::of(catalog.settings)};
}

namespace PaletteEngine {

QList<Ranked> rank(const QList<PaletteItem>& items, const QString& term)
{
    return rank(items, PaletteFoldedList::of(items), term);
}

QList<Ranked> rank(const QList<PaletteItem>& items, const PaletteFoldedList& folded, const QString& term)
{
    // INT_MAX keeps all the hits, which leaves sorting and cutting to the callers.
    const FuzzySearch::Folded needle = FuzzySearch::needle(term);
    return materialize(items, folded, needle, ranked(folded, needle, members(folded, needle)), INT_MAX);
}

PaletteRow quickConnectRow(const QuickConnectTarget& target)
{
    PaletteItem item;
    item.id = QStringLiteral("quick");
    item.group = PaletteGroup::sessions;
    item.command = PaletteCommand::quickConnect(target.text);
    item.title = target.display();
    item.subtitle = tr("Connexion rapide, sans créer de session");
    item.symbol = QStringLiteral("bolt.fill");
    item.tint = QStringLiteral("yellow");
    return {item, {}};
}

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog)
{
    return sections(text, catalog, PaletteIndex::of(catalog));
}

// Declared ahead of its definition because the two overloads below forward to it, one with nullptr
// and one with the address of its search.
QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index,
                               SessionSearch* search);

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index)
{
    return sections(text, catalog, index, nullptr);
}

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index,
                               SessionSearch& search)
{
    return sections(text, catalog, index, &search);
}

// Waits for the workers first, because they may still be reading the list the caller is about to
// replace. The workers themselves are kept for later searches.
void SessionSearch::clear()
{
    if (workers_)
        workers_->waitIdle();
    steps_.clear();
}

// Treats steps_ as a stack of ever longer prefixes. After "a", "ab" and "abc", the needle "abd"
// drops "abc" and searches only what "ab" found; going back to "ab" drops "abd" and returns the
// stored result. The returned reference points into a vector held by its step, so it must not be
// used after a later call or clear() that may drop the step.
const std::vector<Member>& SessionSearch::members(const PaletteFoldedList& folded, const FuzzySearch::Folded& needle)
{
    static const std::vector<Member> none;
    if (needle.empty()) {
        steps_.clear();
        return none;
    }
    // A step whose needle does not begin the new one tells nothing about it.
    const auto begins = [&](const FuzzySearch::Folded& shorter) {
        // The length test has to come first, as std::equal reads shorter.size() characters from
        // needle.
        return shorter.size() <= needle.size() && std::equal(shorter.begin(), shorter.end(), needle.begin());
    };
    while (!steps_.empty() && !begins(steps_.back().needle))
        steps_.pop_back();
    // Whatever is left on top begins the needle, so equal length means an equal needle.
    if (!steps_.empty() && steps_.back().needle.size() == needle.size())
        return *steps_.back().members;
    // A null pointer stands for the whole list. The copy shares ownership of the vector with the
    // step, so it can be handed on to the workers.
    std::shared_ptr<const std::vector<Member>> candidates = steps_.empty() ? nullptr : steps_.back().members;
    const size_t known = steps_.empty() ? 0 : steps_.back().needle.size();
    // Counts what is left to search, not the whole list. hardware_concurrency may return 0 when
    // the number is unknown; asking for more than 1 keeps the unsigned subtraction from wrapping
    // and leaves at least one worker: 2 threads give 1, 8 give 3.
    const size_t count = candidates ? candidates->size() : folded.size();
    // Workers are started for the first long search and kept while the palette is open.
    if (!workers_ && count >= 2 * itemsPerPart && std::thread::hardware_concurrency() > 1)
        workers_ = std::make_unique<PaletteWorkers>(int(std::min(3u, std::thread::hardware_concurrency() - 1)));
    auto found = std::make_shared<const std::vector<Member>>(
        workers_ ? PaletteEngine::members(folded, needle, candidates, known, *workers_)
                 : PaletteEngine::members(folded, needle, candidates.get(), known));
    steps_.push_back({needle, std::move(found)});
    return *steps_.back().members;
}

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index,
                               SessionSearch* search)
{
    const PaletteQuery query(text);
    QList<PaletteSection> result;
    // A group without rows gets no section at all.
    const auto add = [&](PaletteGroup group, QList<PaletteRow> rows) {
        if (!rows.isEmpty())
            result.append({group, std::move(rows)});
    };

    if (query.term.isEmpty()) {
        if (query.actionsOnly) {
            add(PaletteGroup::actions, plainRows(catalog.actions, allActions));
            return result;
        }
        // Newest first, list order among equal dates. The places go newest first already; only
        // the equal dates at the fifth row need putting back in list order.
        std::vector<std::pair<qint64, int>> dated; // minus the date, list index
        // With dates 9, 8, 7, 6, 5, 5, 4 the second 5 is still taken, because -5 is not greater
        // than the fifth entry's -5, and 4 ends the loop. The sort then orders the two 5s by list
        // index, and the first of them becomes the fifth row. The test for the minimum comes
        // before the negation, which would overflow on that value.
        for (size_t place = 0; place < index.sessions.size(); ++place) {
            const qint64 used = index.sessions.lastUsed(place);
            if (used == std::numeric_limits<qint64>::min()
                || (dated.size() >= size_t(recentSessions) && -used > dated[size_t(recentSessions) - 1].first))
                break;
            dated.push_back({-used, index.sessions.itemAt(place)});
        }
        std::sort(dated.begin(), dated.end());
        QList<PaletteRow> recentRows;
        for (size_t i = 0; i < dated.size() && i < size_t(recentSessions); ++i)
            recentRows.append({catalog.sessions[dated[i].second], {}});
        add(PaletteGroup::sessions, recentRows);
        add(PaletteGroup::actions, plainRows(catalog.actions, idleActions));
        return result;
    }

    if (query.actionsOnly) {
        QList<Ranked> actions = rank(catalog.actions, index.actions, query.term);
        sortByScore(actions);
        add(PaletteGroup::actions, rowsOf(actions, actionsOnlyMatches));
        return result;
    }

    const FuzzySearch::Folded needle = FuzzySearch::needle(query.term);
    // Holds the result when there is no SessionSearch; found refers to it, so it has to live as
    // long as found does.
    std::vector<Member> fresh;
    const std::vector<Member>& found = search ? search->members(index.sessions, needle)
                                              : (fresh = members(index.sessions, needle));
    const Choice choice = choose(index.sessions, needle, found, sessionMatches, mosaicSessions);
    QList<PaletteRow> sessionRows =
        rowsOf(materialize(catalog.sessions, index.sessions, needle, choice.shown, sessionMatches), sessionMatches);
    // A target that names a user goes above the matches, one without goes below them. This row is
    // not counted in the limit, so eight matches can make nine session rows.
    if (const auto target = QuickConnectTarget::parse(query.term)) {
        if (target->user)
            sessionRows.prepend(quickConnectRow(*target));
        else
            sessionRows.append(quickConnectRow(*target));
    }
    add(PaletteGroup::sessions, sessionRows);

    QList<Ranked> actions = rank(catalog.actions, index.actions, query.term);
    // The mosaic entry joins with a fixed score before the sort and so finds its place among the
    // actions; an action that also scores 1000 stays ahead of it.
    if (Text::characterCount(query.term) >= 2) {
        const PaletteRow mosaic = mosaicRow(catalog.sessions, index.sessions, choice, query.term);
        if (!mosaic.item.id.isEmpty())
            actions.append({mosaic, mosaicScore});
    }
    sortByScore(actions);
    add(PaletteGroup::actions, rowsOf(actions, actionMatches));
    add(PaletteGroup::settings, rowsOf(rank(catalog.settings, index.settings, query.term), settingsMatches));
    return result;
}

} // namespace PaletteEngine

} // namespace kol
