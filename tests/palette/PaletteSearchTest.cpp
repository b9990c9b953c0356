// The palette's search over its one block of texts, narrowed keystroke after keystroke and scoring
// only what can be shown, against the ranking written plainly: every item matched alone with the
// plain table, all matches sorted by score, last use, title and list order.
#include "palette/PaletteEngine.h"

#include "PaletteTestHelpers.h"
#include "model/Text.h"

#include <QCollator>
#include <QLocale>
#include <QRandomGenerator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

namespace {

struct Expected {
    int score;
    int index;
    QList<int> highlight;
};

// The ranking as stated: each item alone, then one stable sort on the four keys.
class PlainRanking {
public:
    explicit PlainRanking(const QList<PaletteItem>& items) : items_(items)
    {
        collator_.setNumericMode(true);
        collator_.setCaseSensitivity(Qt::CaseInsensitive);
        for (const PaletteItem& item : items) {
            titles_.push_back(FuzzySearch::fold(item.title));
            subtitles_.push_back(item.subtitle ? std::optional(FuzzySearch::fold(*item.subtitle)) : std::nullopt);
            std::vector<FuzzySearch::Folded> keywords;
            for (const QString& keyword : item.keywords)
                keywords.push_back(FuzzySearch::fold(keyword));
            keywords_.push_back(keywords);
        }
    }

    std::vector<Expected> rank(const QString& term) const
    {
        const FuzzySearch::Folded needle = FuzzySearch::needle(term);
        std::vector<Expected> found;
        if (needle.empty())
            return found;
        const auto holds = [&](const FuzzySearch::Folded& text) { return text.find(needle) != FuzzySearch::Folded::npos; };
        for (int i = 0; i < items_.size(); ++i) {
            if (auto match = FuzzySearch::matchReference(needle, titles_[size_t(i)]))
                found.push_back({match->score + 100, i, match->positions});
            else if (subtitles_[size_t(i)] && holds(*subtitles_[size_t(i)]))
                found.push_back({20, i, {}});
            else if (std::any_of(keywords_[size_t(i)].begin(), keywords_[size_t(i)].end(), holds))
                found.push_back({10, i, {}});
        }
        const auto used = [&](int i) {
            const auto& date = items_[i].lastUsed;
            return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
        };
        std::stable_sort(found.begin(), found.end(), [&](const Expected& a, const Expected& b) {
            if (a.score != b.score)
                return a.score > b.score;
            if (used(a.index) != used(b.index))
                return used(a.index) > used(b.index);
            return collator_.compare(items_[a.index].title, items_[b.index].title) < 0;
        });
        return found;
    }

private:
    const QList<PaletteItem>& items_;
    QCollator collator_{QLocale(QLocale::French, QLocale::France)};
    std::vector<FuzzySearch::Folded> titles_;
    std::vector<std::optional<FuzzySearch::Folded>> subtitles_;
    std::vector<std::vector<FuzzySearch::Folded>> keywords_;
};

QString randomText(QRandomGenerator& random, const QString& alphabet, int length)
{
    QString text;
    for (int i = 0; i < length; ++i)
        text += alphabet.at(random.bounded(alphabet.size()));
    return text;
}

// Few letters, separators, a capital and a letter with an accent: many items match, many scores
// are equal, and equal titles, dates and kinds of match are common.
QList<PaletteItem> randomSessions(QRandomGenerator& random, int count)
{
    const QString alphabet = QStringLiteral("abcdAé1 -._@€\U0001F600");
    QList<PaletteItem> items;
    for (int i = 0; i < count; ++i) {
        const int kind = int(random.bounded(20));
        QString title = kind == 0 && i > 0 ? items[int(random.bounded(i))].title
                        : kind == 1        ? randomText(random, alphabet, 190 + int(random.bounded(30)))
                                           : randomText(random, alphabet, int(random.bounded(16)));
        const QString host = random.bounded(3) ? randomText(random, alphabet, int(random.bounded(12))) : QString();
        std::optional<QDateTime> used;
        if (random.bounded(2))
            used = day(1 + int(random.bounded(4)));
        PaletteItem item = sessionItem(title, host, random.bounded(3) != 0, used);
        item.keywords[1] = randomText(random, alphabet, int(random.bounded(6)));
        // Now and then other texts longer than a member keeps the place of a match for.
        if (random.bounded(20) == 0)
            item.keywords[2] = randomText(random, alphabet, 250 + int(random.bounded(100)));
        items.append(item);
    }
    return items;
}

// Typing, deleting, typing again, pasting (now and then past the 64 characters a title can match)
// and replacing the whole text.
QStringList randomKeystrokes(QRandomGenerator& random, int count)
{
    const QString alphabet = QStringLiteral("abcdAé1 -._@€\U0001F600");
    QStringList texts;
    QString text;
    for (int i = 0; i < count; ++i) {
        const int what = int(random.bounded(20));
        if (what < 11)
            text += alphabet.at(random.bounded(alphabet.size()));
        else if (what < 16)
            text.chop(1);
        else if (what < 18)
            text += randomText(random, alphabet, random.bounded(8) ? 2 + int(random.bounded(3)) : 30 + int(random.bounded(20)));
        else
            text = randomText(random, alphabet, int(random.bounded(4)));
        texts.append(text);
    }
    return texts;
}

const PaletteSection* sectionOf(const QList<PaletteSection>& sections, PaletteGroup group)
{
    for (const PaletteSection& section : sections) {
        if (section.group == group)
            return &section;
    }
    return nullptr;
}

// The session rows and the mosaic row of `sections` are those the plain ranking gives.
void expectPlainSessions(const QList<PaletteSection>& sections, const QList<PaletteItem>& sessions,
                         const PlainRanking& plain, const QString& text)
{
    SCOPED_TRACE(text.toStdString());
    const PaletteQuery query(text);
    if (query.term.isEmpty() || query.actionsOnly)
        return;
    const std::vector<Expected> expected = plain.rank(query.term);
    QList<PaletteRow> rows;
    if (const PaletteSection* section = sectionOf(sections, PaletteGroup::sessions))
        rows = section->rows;
    rows.removeIf([](const PaletteRow& row) { return row.item.id == QLatin1String("quick"); });
    ASSERT_EQ(size_t(rows.size()), std::min<size_t>(expected.size(), PaletteEngine::sessionMatches));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].item.id, sessions[expected[size_t(i)].index].id) << "row " << i;
        EXPECT_EQ(rows[i].highlight, expected[size_t(i)].highlight) << "row " << i;
    }
    QList<QUuid> terminals;
    int terminalCount = 0;
    for (const Expected& e : expected) {
        if (!sessions[e.index].usesTerminal)
            continue;
        ++terminalCount;
        if (terminals.size() < PaletteEngine::mosaicSessions)
            terminals.append(sessions[e.index].command.id);
    }
    const PaletteSection* actions = sectionOf(sections, PaletteGroup::actions);
    const PaletteRow* mosaic = nullptr;
    for (const PaletteRow& row : actions ? actions->rows : QList<PaletteRow>{}) {
        if (row.item.id == QLatin1String("mosaic"))
            mosaic = &row;
    }
    const bool wanted = Text::characterCount(query.term) >= 2 && terminalCount >= 2;
    ASSERT_EQ(mosaic != nullptr, wanted);
    if (wanted) {
        EXPECT_EQ(mosaic->item.command.ids, terminals);
        EXPECT_EQ(mosaic->item.title.contains(QStringLiteral("premières")), terminalCount > terminals.size());
    }
}

} // namespace

// Many small random catalogues, each typed into for a while through one search kept between
// keystrokes: every keystroke shows what the plain ranking shows, the same as a fresh search does,
// and every title match's bound is at least its score.
TEST(PaletteSearchTest, KeystrokesShowWhatThePlainRankingShows)
{
    QRandomGenerator random(81);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        PaletteCatalog catalog;
        catalog.sessions = randomSessions(random, 1 + int(random.bounded(300)));
        catalog.actions = numberedActions(12);
        catalog.settings = paletteSettingsItems();
        const PaletteIndex index = PaletteIndex::of(catalog);
        const PlainRanking plain(catalog.sessions);
        PaletteEngine::SessionSearch search;
        for (const QString& text : randomKeystrokes(random, 40)) {
            const QList<PaletteSection> sections = PaletteEngine::sections(text, catalog, index, search);
            ASSERT_EQ(sections, PaletteEngine::sections(text, catalog)) << text.toStdString();
            expectPlainSessions(sections, catalog.sessions, plain, text);

            const FuzzySearch::Folded needle = FuzzySearch::needle(PaletteQuery(text).term);
            for (const PaletteEngine::Member& member : PaletteEngine::members(index.sessions, needle)) {
                if (member.kind == PaletteEngine::Member::title) {
                    ASSERT_GE(member.bound, PaletteEngine::score(index.sessions, needle, member))
                        << text.toStdString() << " over " << index.sessions.title(member.place).size() << " characters";
                }
            }
            // The whole ranking, scores and highlights included.
            const std::vector<Expected> expected = plain.rank(PaletteQuery(text).term);
            const QList<PaletteEngine::Ranked> ranked = PaletteEngine::rank(catalog.sessions, index.sessions, PaletteQuery(text).term);
            ASSERT_EQ(size_t(ranked.size()), expected.size()) << text.toStdString();
            for (qsizetype i = 0; i < ranked.size(); ++i) {
                ASSERT_EQ(ranked[i].row.item.id, catalog.sessions[expected[size_t(i)].index].id) << text.toStdString();
                ASSERT_EQ(ranked[i].score, expected[size_t(i)].score) << text.toStdString();
                ASSERT_EQ(ranked[i].row.highlight, expected[size_t(i)].highlight) << text.toStdString();
            }
        }
    }
}

// A list long enough to be searched in parts by the workers, typed into and deleted from: the same
// rows as the plain ranking.
TEST(PaletteSearchTest, LongListSearchedInPartsShowsWhatThePlainRankingShows)
{
    QRandomGenerator random(82);
    PaletteCatalog catalog;
    catalog.sessions = randomSessions(random, 40'000);
    const PaletteIndex index = PaletteIndex::of(catalog);
    const PlainRanking plain(catalog.sessions);
    PaletteEngine::SessionSearch search;
    for (const char* text : {"a", "ab", "ab-", "ab", "a", "", "c", "c.", "c.1", "c.1é", "c.1", "da", "d"}) {
        const QString typed = QString::fromUtf8(text);
        const QList<PaletteSection> sections = PaletteEngine::sections(typed, catalog, index, search);
        expectPlainSessions(sections, catalog.sessions, plain, typed);
        // Every member found, none lost or doubled where two parts meet.
        const FuzzySearch::Folded needle = FuzzySearch::needle(typed);
        const std::vector<PaletteEngine::Member>& kept = search.members(index.sessions, needle);
        const std::vector<PaletteEngine::Member> alone = PaletteEngine::members(index.sessions, needle);
        ASSERT_EQ(kept.size(), plain.rank(typed).size()) << text;
        ASSERT_EQ(kept.size(), alone.size()) << text;
        for (size_t i = 0; i < kept.size(); ++i) {
            ASSERT_EQ(kept[i].place, alone[i].place) << text;
            ASSERT_EQ(kept[i].kind, alone[i].kind) << text;
            ASSERT_EQ(kept[i].bound, alone[i].bound) << text;
        }
    }
}

// The recent sessions with no text: newest first, list order among equal dates, whatever the
// titles (the places of the list go by title among equal dates).
TEST(PaletteSearchTest, RecentSessionsKeepListOrderAmongEqualDates)
{
    PaletteCatalog catalog;
    const char* titles[] = {"zeta", "alpha", "mu", "beta", "omega", "gamma", "delta"};
    const int days[] = {2, 2, 0, 3, 2, 2, 2};
    for (size_t i = 0; i < std::size(titles); ++i)
        catalog.sessions.append(sessionItem(QString::fromUtf8(titles[i]), {}, true,
                                            days[i] ? std::optional(day(days[i])) : std::nullopt));
    const auto sections = PaletteEngine::sections(QString(), catalog);
    ASSERT_FALSE(sections.isEmpty());
    QStringList recent;
    for (const PaletteRow& row : sections[0].rows)
        recent.append(row.item.title);
    EXPECT_EQ(recent, (QStringList{"beta", "zeta", "alpha", "omega", "gamma"}));
}

// A worker held up in the middle of a part does not hold up the search: the asking thread does
// that part again and returns every part's result in order. The held-up worker's late result is
// dropped, and the workers take parts of the next search as before.
TEST(PaletteSearchTest, WorkersHeldUpNeverHoldUpTheAskingThread)
{
    PaletteWorkers workers(2);
    const std::thread::id asking = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> heldUp{0}, timedOut{0};
    // Bounded waits: the asking thread's first part waits for a worker to be held in another.
    bool first = true;
    const auto waitFor = [](const std::atomic<int>& count) {
        for (int i = 0; i < 2000 && count == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    const auto job = [&](size_t part) {
        if (std::this_thread::get_id() != asking) {
            ++heldUp;
            std::unique_lock lock(mutex);
            if (!released.wait_for(lock, std::chrono::seconds(20), [&] { return open; }))
                ++timedOut;
        } else if (first) {
            first = false;
            waitFor(heldUp);
        }
        return PaletteWorkers::Part(part + 1, PaletteEngine::Member{quint32(part), 0, PaletteEngine::Member::title, false, 0});
    };
    const std::vector<PaletteWorkers::Part> results = workers.run(12, job);
    // The workers are still held: the asking thread gave every result by itself.
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    ASSERT_GT(heldUp, 0);
    ASSERT_EQ(results.size(), 12u);
    for (size_t part = 0; part < results.size(); ++part) {
        ASSERT_EQ(results[part].size(), part + 1);
        EXPECT_EQ(results[part].front().place, part);
    }
    workers.waitIdle();
    EXPECT_EQ(timedOut, 0);

    std::atomic<int> byWorkers{0};
    first = true;
    const std::vector<PaletteWorkers::Part> again = workers.run(400, [&](size_t part) {
        if (std::this_thread::get_id() != asking)
            ++byWorkers;
        else if (std::exchange(first, false))
            waitFor(byWorkers);
        return PaletteWorkers::Part(1, PaletteEngine::Member{quint32(part), 0, PaletteEngine::Member::keyword, true, 0});
    });
    ASSERT_EQ(again.size(), 400u);
    for (size_t part = 0; part < again.size(); ++part)
        ASSERT_EQ(again[part].front().place, part);
    EXPECT_GT(byWorkers, 0);
}
