#include "palette/PaletteEngine.h"

#include "model/Text.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <climits>
#include <thread>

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

const QCollator& titleCollator()
{
    thread_local const QCollator collator = [] {
        QCollator c{QLocale(QLocale::French, QLocale::France)};
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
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

void sortByScore(QList<PaletteEngine::Ranked>& ranked)
{
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const PaletteEngine::Ranked& a, const PaletteEngine::Ranked& b) { return a.score > b.score; });
}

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

// Best first: score, then last use, then title, then list order. What is compared is in the hit
// itself, so that ordering many hits reads no item.
bool before(const Hit& a, const Hit& b)
{
    if (a.score != b.score)
        return a.score > b.score;
    if (a.lastUsed != b.lastUsed)
        return a.lastUsed > b.lastUsed;
    if (a.titleOrder != b.titleOrder)
        return a.titleOrder < b.titleOrder;
    return a.index < b.index;
}

// The `limit` best hits that `keep` accepts, in order, and (in `kept`) how many it accepts. A
// keystroke shows a few rows out of up to every session: only those few are put in order.
template <typename Keep>
std::vector<Hit> best(const std::vector<Hit>& found, size_t limit, Keep keep, int* kept = nullptr)
{
    std::vector<Hit> top;
    int count = 0;
    for (const Hit& hit : found) {
        if (!keep(hit))
            continue;
        ++count;
        if (limit == 0 || (top.size() == limit && !before(hit, top.back())))
            continue;
        top.insert(std::upper_bound(top.begin(), top.end(), hit, before), hit);
        if (top.size() > limit)
            top.pop_back();
    }
    if (kept)
        *kept = count;
    return top;
}

// Letters and digits have a bit each (folded texts have no capitals), everything else shares the
// other 28.
int characterBit(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return int(c - U'a');
    if (c >= U'0' && c <= U'9')
        return 26 + int(c - U'0');
    return 36 + int(c % 28);
}

quint64 characterBits(const FuzzySearch::Folded& text)
{
    quint64 bits = 0;
    for (char32_t c : text)
        bits |= quint64(1) << characterBit(c);
    return bits;
}

// Looks at the items `from` … `to` (places in `candidates` when given, else list indexes) and adds
// those that match to `found`, in list order.
void hitsIn(const PaletteFoldedList& folded, const FuzzySearch::Folded& needle, quint64 wanted,
            const std::vector<Hit>* candidates, size_t from, size_t to, std::vector<Hit>& found)
{
    const auto itemAt = [&](size_t at) -> const PaletteFoldedItem& {
        return folded[candidates ? size_t((*candidates)[at].index) : at];
    };
    // The texts of an item lie apart on the heap and the items looked at after a first keystroke
    // are scattered: asking early for those a few places ahead keeps the loop from waiting on memory.
    constexpr size_t itemsAhead = 16, textsAhead = 8;
    for (size_t at = from; at < to; ++at) {
        if (at + itemsAhead < to)
            __builtin_prefetch(&itemAt(at + itemsAhead));
        if (at + textsAhead < to) {
            const PaletteFoldedItem& next = itemAt(at + textsAhead);
            __builtin_prefetch(next.title.data());
            if (next.subtitle)
                __builtin_prefetch(next.subtitle->data());
            __builtin_prefetch(next.keywords.data());
        }
        const int i = candidates ? (*candidates)[at].index : int(at);
        const PaletteFoldedItem& texts = folded[size_t(i)];
        // Every character of the needle is in the title (a subsequence), the subtitle or a keyword.
        if ((texts.allCharacters & wanted) != wanted)
            continue;
        const auto hit = [&](int score, bool byTitle) {
            found.push_back({score, texts.lastUsed, texts.titleOrder, i, byTitle, texts.usesTerminal});
        };
        std::optional<int> score;
        if ((texts.titleCharacters & wanted) == wanted)
            score = FuzzySearch::score(needle, texts.title);
        if (score)
            hit(*score + 100, true);
        else if (texts.subtitle && FuzzySearch::contains(needle, *texts.subtitle))
            hit(20, false);
        else if (std::any_of(texts.keywords.begin(), texts.keywords.end(),
                             [&](const FuzzySearch::Folded& k) { return FuzzySearch::contains(needle, k); }))
            hit(10, false);
    }
}

// Below this many items one thread is quicker than starting others.
constexpr size_t itemsPerThread = 12'000;
constexpr size_t maxThreads = 4;

// The items of a list that match, in list order; `candidates` (indexes, increasing) limits the
// items looked at. A long list is cut into consecutive parts looked at side by side, whose hits
// are put back together in the same order.
std::vector<Hit> hits(const PaletteFoldedList& folded, const FuzzySearch::Folded& needle,
                      const std::vector<Hit>* candidates = nullptr)
{
    std::vector<Hit> found;
    if (needle.empty())
        return found;
    const quint64 wanted = characterBits(needle);
    const size_t count = candidates ? candidates->size() : folded.size();
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t parts = std::min({maxThreads, cores, std::max<size_t>(1, count / itemsPerThread)});
    if (parts <= 1) {
        hitsIn(folded, needle, wanted, candidates, 0, count, found);
        return found;
    }
    std::vector<std::vector<Hit>> partHits(parts);
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    const auto bounds = [&](size_t part) { return std::pair{count * part / parts, count * (part + 1) / parts}; };
    for (size_t part = 1; part < parts; ++part) {
        workers.emplace_back([&, part] {
            const auto [from, to] = bounds(part);
            hitsIn(folded, needle, wanted, candidates, from, to, partHits[part]);
        });
    }
    const auto [from, to] = bounds(0);
    hitsIn(folded, needle, wanted, candidates, from, to, partHits[0]);
    for (std::thread& worker : workers)
        worker.join();
    size_t total = 0;
    for (const std::vector<Hit>& part : partHits)
        total += part.size();
    found.reserve(total);
    for (const std::vector<Hit>& part : partHits)
        found.insert(found.end(), part.begin(), part.end());
    return found;
}

// The mosaic entry: the first sessions of the ranking that open a terminal, and how many there are.
PaletteRow mosaicRow(const QList<PaletteItem>& sessions, const std::vector<Hit>& found, const QString& term)
{
    int candidates = 0;
    const std::vector<Hit> first = best(found, PaletteEngine::mosaicSessions,
                                        [](const Hit& hit) { return hit.usesTerminal; }, &candidates);
    QList<QUuid> ids;
    for (const Hit& hit : first)
        ids.append(sessions[hit.index].command.id);
    return mosaicRowOf(ids, candidates, term);
}

// Rows of the first `limit` hits; the highlight positions are found for these rows only.
QList<PaletteEngine::Ranked> materialize(const QList<PaletteItem>& items, const PaletteFoldedList& folded,
                                         const FuzzySearch::Folded& needle, const std::vector<Hit>& found, int limit)
{
    QList<PaletteEngine::Ranked> ranked;
    for (size_t i = 0; i < found.size() && int(i) < limit; ++i) {
        QList<int> highlight;
        if (found[i].byTitle) {
            if (auto match = FuzzySearch::match(needle, folded[size_t(found[i].index)].title))
                highlight = std::move(match->positions);
        }
        ranked.append({PaletteRow{items[found[i].index], highlight}, found[i].score});
    }
    return ranked;
}

} // namespace

PaletteQuery::PaletteQuery(const QString& text)
{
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

PaletteFoldedList PaletteIndex::of(const QList<PaletteItem>& items)
{
    PaletteFoldedList list;
    list.reserve(size_t(items.size()));
    for (const PaletteItem& item : items) {
        PaletteFoldedItem folded;
        folded.title = FuzzySearch::fold(item.title);
        if (item.subtitle)
            folded.subtitle = FuzzySearch::fold(*item.subtitle);
        for (const QString& keyword : item.keywords)
            folded.keywords.push_back(FuzzySearch::fold(keyword));
        if (item.lastUsed)
            folded.lastUsed = item.lastUsed->toMSecsSinceEpoch();
        folded.usesTerminal = item.usesTerminal;
        folded.titleCharacters = characterBits(folded.title);
        folded.allCharacters = folded.titleCharacters;
        if (folded.subtitle)
            folded.allCharacters |= characterBits(*folded.subtitle);
        for (const FuzzySearch::Folded& keyword : folded.keywords)
            folded.allCharacters |= characterBits(keyword);
        list.push_back(std::move(folded));
    }
    // The titles are put in order once, so that ties at every keystroke compare two integers.
    std::vector<int> order(size_t(items.size()));
    for (int i = 0; i < int(order.size()); ++i)
        order[size_t(i)] = i;
    std::vector<QCollatorSortKey> keys;
    keys.reserve(order.size());
    for (const PaletteItem& item : items)
        keys.push_back(titleCollator().sortKey(item.title));
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    int place = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i > 0 && keys[size_t(order[i - 1])].compare(keys[size_t(order[i])]) != 0)
            ++place;
        list[size_t(order[i])].titleOrder = place;
    }
    return list;
}

PaletteIndex PaletteIndex::of(const PaletteCatalog& catalog)
{
    return {of(catalog.sessions), of(catalog.actions), of(catalog.settings)};
}

namespace PaletteEngine {

QList<Ranked> rank(const QList<PaletteItem>& items, const QString& term)
{
    return rank(items, PaletteIndex::of(items), term);
}

QList<Ranked> rank(const QList<PaletteItem>& items, const PaletteFoldedList& folded, const QString& term)
{
    const FuzzySearch::Folded needle = FuzzySearch::needle(term);
    std::vector<Hit> found = hits(folded, needle);
    std::sort(found.begin(), found.end(), before);
    return materialize(items, folded, needle, found, INT_MAX);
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

const std::vector<Hit>& SessionSearch::hits(const PaletteFoldedList& folded, const FuzzySearch::Folded& needle)
{
    static const std::vector<Hit> none;
    if (needle.empty()) {
        steps_.clear();
        return none;
    }
    // A step whose needle does not begin the new one tells nothing about it.
    const auto begins = [&](const FuzzySearch::Folded& shorter) {
        return shorter.size() <= needle.size() && std::equal(shorter.begin(), shorter.end(), needle.begin());
    };
    while (!steps_.empty() && !begins(steps_.back().needle))
        steps_.pop_back();
    if (!steps_.empty() && steps_.back().needle.size() == needle.size())
        return steps_.back().hits;
    std::vector<Hit> found = kol::hits(folded, needle, steps_.empty() ? nullptr : &steps_.back().hits);
    steps_.push_back({needle, std::move(found)});
    return steps_.back().hits;
}

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index,
                               SessionSearch* search)
{
    const PaletteQuery query(text);
    QList<PaletteSection> result;
    const auto add = [&](PaletteGroup group, QList<PaletteRow> rows) {
        if (!rows.isEmpty())
            result.append({group, std::move(rows)});
    };

    if (query.term.isEmpty()) {
        if (query.actionsOnly) {
            add(PaletteGroup::actions, plainRows(catalog.actions, allActions));
            return result;
        }
        // Newest first, list order among equal dates; only the shown few are put in order.
        std::vector<Hit> dated;
        for (int i = 0; i < int(index.sessions.size()); ++i) {
            if (index.sessions[size_t(i)].lastUsed != std::numeric_limits<qint64>::min())
                dated.push_back({0, index.sessions[size_t(i)].lastUsed, 0, i});
        }
        QList<PaletteRow> recentRows;
        for (const Hit& hit : best(dated, recentSessions, [](const Hit&) { return true; }))
            recentRows.append({catalog.sessions[hit.index], {}});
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
    std::vector<Hit> fresh;
    const std::vector<Hit>& sessionHits = search ? search->hits(index.sessions, needle)
                                                 : (fresh = hits(index.sessions, needle));
    const std::vector<Hit> shown = best(sessionHits, sessionMatches, [](const Hit&) { return true; });
    QList<PaletteRow> sessionRows = rowsOf(materialize(catalog.sessions, index.sessions, needle, shown, sessionMatches), sessionMatches);
    if (const auto target = QuickConnectTarget::parse(query.term)) {
        if (target->user)
            sessionRows.prepend(quickConnectRow(*target));
        else
            sessionRows.append(quickConnectRow(*target));
    }
    add(PaletteGroup::sessions, sessionRows);

    QList<Ranked> actions = rank(catalog.actions, index.actions, query.term);
    if (Text::characterCount(query.term) >= 2) {
        const PaletteRow mosaic = mosaicRow(catalog.sessions, sessionHits, query.term);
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
