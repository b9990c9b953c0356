#include "palette/PaletteEngine.h"

#include "model/Text.h"

#include <QCollator>
#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <climits>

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

// Newest first; an item without a date counts as infinitely old.
bool newer(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    if (!a)
        return false;
    if (!b)
        return true;
    return *a > *b;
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

struct Hit {
    int index;
    int score;
    bool byTitle = false;
};

// The items of a list that match, best first: score, then last use, then title, then list order.
std::vector<Hit> hits(const PaletteFoldedList& folded, const FuzzySearch::Folded& needle)
{
    std::vector<Hit> found;
    if (needle.empty())
        return found;
    for (int i = 0; i < int(folded.size()); ++i) {
        const PaletteFoldedItem& texts = folded[size_t(i)];
        if (const auto score = FuzzySearch::score(needle, texts.title))
            found.push_back({i, *score + 100, true});
        else if (texts.subtitle && FuzzySearch::contains(needle, *texts.subtitle))
            found.push_back({i, 20, {}});
        else if (std::any_of(texts.keywords.begin(), texts.keywords.end(),
                             [&](const FuzzySearch::Folded& k) { return FuzzySearch::contains(needle, k); }))
            found.push_back({i, 10, {}});
    }
    std::sort(found.begin(), found.end(), [&](const Hit& a, const Hit& b) {
        if (a.score != b.score)
            return a.score > b.score;
        const PaletteFoldedItem& x = folded[size_t(a.index)];
        const PaletteFoldedItem& y = folded[size_t(b.index)];
        if (x.lastUsed != y.lastUsed)
            return x.lastUsed > y.lastUsed;
        if (x.titleOrder != y.titleOrder)
            return x.titleOrder < y.titleOrder;
        return a.index < b.index;
    });
    return found;
}

PaletteRow mosaicRow(const QList<PaletteItem>& sessions, const std::vector<Hit>& ranked, const QString& term)
{
    QList<QUuid> ids;
    int candidates = 0;
    for (const Hit& hit : ranked) {
        const PaletteItem& item = sessions[hit.index];
        if (!item.usesTerminal)
            continue;
        ++candidates;
        if (ids.size() < PaletteEngine::mosaicSessions)
            ids.append(item.command.id);
    }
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
    return materialize(items, folded, needle, hits(folded, needle), INT_MAX);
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

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index)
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
        QList<PaletteItem> recent;
        for (const PaletteItem& item : catalog.sessions) {
            if (item.lastUsed)
                recent.append(item);
        }
        std::stable_sort(recent.begin(), recent.end(),
                         [](const PaletteItem& a, const PaletteItem& b) { return newer(a.lastUsed, b.lastUsed); });
        add(PaletteGroup::sessions, plainRows(recent, recentSessions));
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
    const std::vector<Hit> sessionHits = hits(index.sessions, needle);
    QList<PaletteRow> sessionRows = rowsOf(materialize(catalog.sessions, index.sessions, needle, sessionHits, sessionMatches), sessionMatches);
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
