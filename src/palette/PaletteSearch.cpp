#include "palette/PaletteSearch.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <numeric>

namespace kol {

namespace {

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

// Letters and digits have a bit each (folded texts have no capitals), everything else shares the
// other 28.
quint64 characterBit(char32_t c)
{
    if (c >= U'a' && c <= U'z')
        return quint64(1) << (c - U'a');
    if (c >= U'0' && c <= U'9')
        return quint64(1) << (26 + (c - U'0'));
    return quint64(1) << (36 + c % 28);
}

quint64 characterBits(FuzzySearch::FoldedView text)
{
    quint64 bits = 0;
    for (char32_t c : text)
        bits |= characterBit(c);
    return bits;
}

quint64 pairBit(char32_t a, char32_t b)
{
    return quint64(1) << (((quint64(a) << 32 | b) * 0x9E3779B97F4A7C15ull) >> 58);
}

PaletteFoldedList::Bounds boundsOf(FuzzySearch::FoldedView title)
{
    PaletteFoldedList::Bounds b;
    const size_t n = title.size();
    b.first = n > 0 ? title[0] : 0;
    b.second = n > 1 ? title[1] : 0;
    b.lengthCost = int(n) / 10;
    for (size_t j = 1; j < n; ++j) {
        const quint64 pair = pairBit(title[j - 1], title[j]);
        b.pairs |= pair;
        if (j == 1 || FuzzySearch::isSeparator(title[j - 2]))
            b.wordStartPairs |= pair;
        if (FuzzySearch::isSeparator(title[j - 1]))
            (j <= 2 ? b.nearWordStarts : b.farWordStarts) |= characterBit(title[j]);
    }
    return b;
}

// What every item looked at for one needle is compared with, worked out once per keystroke.
struct Needle {
    FuzzySearch::FoldedView text;
    quint64 wanted = 0;
    std::vector<quint64> bits, pairs; // per character; pairs[r]: characters r - 1 and r
    std::vector<bool> separators;

    explicit Needle(FuzzySearch::FoldedView needle) : text(needle)
    {
        for (size_t r = 0; r < needle.size(); ++r) {
            bits.push_back(characterBit(needle[r]));
            pairs.push_back(r == 0 ? 0 : pairBit(needle[r - 1], needle[r]));
            separators.push_back(FuzzySearch::isSeparator(needle[r]));
            wanted |= bits.back();
        }
    }
};

// At least the score `FuzzySearch::score` gives a title that holds the needle as a subsequence,
// from the title's bounds alone. The table's cells are bounded per needle character and per kind
// of column the character can sit at: the first column (13), a column after a separator (at most
// 8 near the start, else 6) or any other (at most 0). From a character to the next, a neighbour
// gains 7 (15 after a separator), which needs the pair in the title; a gap gains at most 8 when
// the next character follows a separator, else at most 0.
int titleBound(const PaletteFoldedList::Bounds& b, quint64 titleCharacters, const Needle& needle)
{
    constexpr int none = -100'000;
    const quint64 wordStarts = b.nearWordStarts | b.farWordStarts;
    int first = b.first == needle.text[0] ? 13 : none;
    int word = (b.nearWordStarts & needle.bits[0]) ? 8 : (b.farWordStarts & needle.bits[0]) ? 6 : none;
    int other = 0;
    for (size_t r = 1; r < needle.text.size(); ++r) {
        const int gain = needle.separators[r - 1] ? 15 : 7;
        int neighbour = none;
        if (first != none && b.second == needle.text[r])
            neighbour = first + gain;
        if (word != none && (b.wordStartPairs & needle.pairs[r]))
            neighbour = std::max(neighbour, word + gain);
        if (other != none && (b.pairs & needle.pairs[r]))
            neighbour = std::max(neighbour, other + gain);
        const int best = std::max({first, word, other});
        int nextWord = (wordStarts & needle.bits[r]) ? best + 8 : none;
        int nextOther = (titleCharacters & needle.bits[r]) ? best : none;
        if (needle.separators[r - 1])
            nextWord = std::max(nextWord, neighbour);
        else
            nextOther = std::max(nextOther, neighbour);
        first = none;
        word = nextWord;
        other = nextOther;
    }
    return std::max({first, word, other}) - b.lengthCost;
}

constexpr int titleScore = 100, subtitleScore = 20, keywordScore = 10;

// Looks at the places `from` … `to` of `candidates` (or of the list) and adds those that match.
void membersIn(const PaletteFoldedList& list, const Needle& needle, const std::vector<PaletteEngine::Member>* candidates,
               size_t from, size_t to, std::vector<PaletteEngine::Member>& found)
{
    using PaletteEngine::Member;
    const auto placeAt = [&](size_t at) { return candidates ? size_t((*candidates)[at].place) : at; };
    constexpr size_t ahead = 8;
    for (size_t at = from; at < to; ++at) {
        // The places looked at after a first keystroke are scattered: their texts are asked for a
        // few places ahead so that the loop does not wait on memory at each one.
        if (at + ahead < to) {
            const size_t next = placeAt(at + ahead);
            __builtin_prefetch(&list.characters(next));
            if (at + ahead / 2 < to) {
                const size_t soon = placeAt(at + ahead / 2);
                __builtin_prefetch(list.title(soon).data());
                __builtin_prefetch(list.others(soon).data());
            }
        }
        const size_t place = placeAt(at);
        const Member::Kind was = candidates ? (*candidates)[at].kind : Member::title;
        const PaletteFoldedList::Characters& characters = list.characters(place);
        if (was == Member::title && (characters.title & needle.wanted) == needle.wanted
            && FuzzySearch::matches(needle.text, list.title(place))) {
            const int bound = titleScore + titleBound(list.bounds(place), characters.title, needle);
            found.push_back({quint32(place), qint16(std::clamp(bound, -32'000, 32'000)), Member::title});
            continue;
        }
        if ((characters.others & needle.wanted) != needle.wanted)
            continue;
        const size_t at0 = FuzzySearch::find(needle.text, list.others(place));
        if (at0 == FuzzySearch::FoldedView::npos)
            continue;
        if (at0 < list.subtitleLength(place))
            found.push_back({quint32(place), qint16(subtitleScore), Member::subtitle});
        else
            found.push_back({quint32(place), qint16(keywordScore), Member::keyword});
    }
}

// Below this many items one thread is quicker than sharing the work out.
constexpr size_t itemsPerPart = 8'000;
constexpr size_t maxParts = 16;

} // namespace

FuzzySearch::FoldedView PaletteFoldedList::title(size_t place) const
{
    return FuzzySearch::FoldedView(text_).substr(items_[place].titleAt, items_[place].titleLength);
}

FuzzySearch::FoldedView PaletteFoldedList::others(size_t place) const
{
    return FuzzySearch::FoldedView(text_).substr(items_[place].othersAt, items_[place].othersLength);
}

PaletteFoldedList PaletteFoldedList::of(const QList<PaletteItem>& items)
{
    const size_t count = size_t(items.size());
    // The titles are put in order once, so that ties at every keystroke compare two integers.
    std::vector<QCollatorSortKey> keys;
    keys.reserve(count);
    for (const PaletteItem& item : items)
        keys.push_back(titleCollator().sortKey(item.title));
    std::vector<int> byTitle(count);
    std::iota(byTitle.begin(), byTitle.end(), 0);
    std::stable_sort(byTitle.begin(), byTitle.end(), [&](int a, int b) { return keys[size_t(a)].compare(keys[size_t(b)]) < 0; });
    std::vector<int> titleOrder(count);
    int rank = 0;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && keys[size_t(byTitle[i - 1])].compare(keys[size_t(byTitle[i])]) != 0)
            ++rank;
        titleOrder[size_t(byTitle[i])] = rank;
    }
    std::vector<qint64> lastUsed(count, std::numeric_limits<qint64>::min()); // none is oldest
    for (size_t i = 0; i < count; ++i) {
        if (items[qsizetype(i)].lastUsed)
            lastUsed[i] = items[qsizetype(i)].lastUsed->toMSecsSinceEpoch();
    }
    // Places: more recent use first, then title, then list order.
    std::vector<int> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        if (lastUsed[size_t(a)] != lastUsed[size_t(b)])
            return lastUsed[size_t(a)] > lastUsed[size_t(b)];
        return titleOrder[size_t(a)] < titleOrder[size_t(b)];
    });

    PaletteFoldedList list;
    list.items_.reserve(count);
    list.characters_.reserve(count);
    list.bounds_.reserve(count);
    for (int index : order) {
        const PaletteItem& item = items[index];
        Item entry;
        entry.index = index;
        entry.usesTerminal = item.usesTerminal;
        entry.lastUsed = lastUsed[size_t(index)];
        FuzzySearch::Folded title = FuzzySearch::fold(item.title);
        if (title.size() > size_t(FuzzySearch::maxHaystack))
            title.resize(size_t(FuzzySearch::maxHaystack));
        entry.titleAt = quint32(list.text_.size());
        entry.titleLength = quint16(title.size());
        list.text_ += title;
        entry.othersAt = quint32(list.text_.size());
        if (item.subtitle) {
            const FuzzySearch::Folded subtitle = FuzzySearch::fold(*item.subtitle);
            entry.subtitleLength = quint32(subtitle.size());
            list.text_ += subtitle;
        }
        for (const QString& keyword : item.keywords) {
            list.text_ += U'\n';
            list.text_ += FuzzySearch::fold(keyword);
        }
        entry.othersLength = quint32(list.text_.size() - entry.othersAt);
        list.items_.push_back(entry);
        const size_t place = list.items_.size() - 1;
        list.characters_.push_back({characterBits(list.title(place)), characterBits(list.others(place))});
        list.bounds_.push_back(boundsOf(list.title(place)));
    }
    return list;
}

struct PaletteWorkers::Run {
    const std::function<void(size_t)>* job = nullptr;
    size_t parts = 0;
    std::atomic<size_t> next{0};
    size_t finished = 0; // under the mutex
    int inside = 0;      // workers taking parts of this run, under the mutex
};

PaletteWorkers::PaletteWorkers(int threads)
{
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

PaletteWorkers::~PaletteWorkers()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void PaletteWorkers::run(size_t parts, const std::function<void(size_t)>& job)
{
    Run run;
    run.job = &job;
    run.parts = parts;
    {
        std::lock_guard lock(mutex_);
        run_ = &run;
        ++generation_;
    }
    wake_.notify_all();
    size_t done = 0;
    for (size_t part; (part = run.next.fetch_add(1)) < parts; ++done)
        job(part);
    std::unique_lock lock(mutex_);
    run.finished += done;
    // Only parts already taken by a worker are waited for.
    finished_.wait(lock, [&] { return run.finished == run.parts && run.inside == 0; });
    run_ = nullptr;
}

void PaletteWorkers::work()
{
    quint64 seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || (run_ && generation_ != seen); });
        if (stopping_)
            return;
        seen = generation_;
        Run& run = *run_;
        ++run.inside;
        lock.unlock();
        size_t done = 0;
        for (size_t part; (part = run.next.fetch_add(1)) < run.parts; ++done)
            (*run.job)(part);
        lock.lock();
        run.finished += done;
        --run.inside;
        if (run.finished == run.parts && run.inside == 0)
            finished_.notify_all();
    }
}

namespace PaletteEngine {

bool before(const Hit& a, const Hit& b)
{
    if (a.score != b.score)
        return a.score > b.score;
    return a.place < b.place;
}

std::vector<Member> members(const PaletteFoldedList& list, FuzzySearch::FoldedView needle,
                            const std::vector<Member>* candidates, PaletteWorkers* workers)
{
    std::vector<Member> found;
    if (needle.empty())
        return found;
    const Needle wanted(needle);
    const size_t count = candidates ? candidates->size() : list.size();
    const size_t parts = workers ? std::min(maxParts, count / itemsPerPart) : 1;
    if (parts <= 1) {
        membersIn(list, wanted, candidates, 0, count, found);
        return found;
    }
    // Consecutive parts, put back together in order.
    std::vector<std::vector<Member>> partMembers(parts);
    workers->run(parts, [&](size_t part) {
        membersIn(list, wanted, candidates, count * part / parts, count * (part + 1) / parts, partMembers[part]);
    });
    size_t total = 0;
    for (const std::vector<Member>& part : partMembers)
        total += part.size();
    found.reserve(total);
    for (const std::vector<Member>& part : partMembers)
        found.insert(found.end(), part.begin(), part.end());
    return found;
}

int score(const PaletteFoldedList& list, FuzzySearch::FoldedView needle, const Member& member)
{
    switch (member.kind) {
    case Member::title:
        return titleScore + FuzzySearch::score(needle, list.title(member.place)).value_or(INT_MIN / 2);
    case Member::subtitle:
        return subtitleScore;
    case Member::keyword:
        return keywordScore;
    }
    return INT_MIN;
}

std::vector<Hit> ranked(const PaletteFoldedList& list, FuzzySearch::FoldedView needle, const std::vector<Member>& found)
{
    std::vector<Hit> hits;
    hits.reserve(found.size());
    for (const Member& member : found)
        hits.push_back({score(list, needle, member), member.place, member.kind == Member::title});
    std::sort(hits.begin(), hits.end(), before);
    return hits;
}

namespace {

// Keeps `hit` among the `limit` best of `top` (best first).
void keep(std::vector<Hit>& top, const Hit& hit, size_t limit)
{
    if (top.size() == limit && !before(hit, top.back()))
        return;
    top.insert(std::upper_bound(top.begin(), top.end(), hit, before), hit);
    if (top.size() > limit)
        top.pop_back();
}

// Whether a member whose score is at most `bound` could still enter `top`.
bool couldEnter(const std::vector<Hit>& top, size_t limit, int bound, quint32 place)
{
    if (limit == 0)
        return false;
    return top.size() < limit || before({bound, place, false}, top.back());
}

} // namespace

Choice choose(const PaletteFoldedList& list, FuzzySearch::FoldedView needle, const std::vector<Member>& found,
              size_t shownLimit, size_t terminalLimit)
{
    Choice choice;
    if (found.empty())
        return choice;
    // The members by bound, highest first, each bound's members in place order (a counting sort).
    int lowest = INT_MAX, highest = INT_MIN;
    for (const Member& member : found) {
        lowest = std::min<int>(lowest, member.bound);
        highest = std::max<int>(highest, member.bound);
        choice.terminalCount += list.usesTerminal(member.place) ? 1 : 0;
    }
    std::vector<quint32> starts(size_t(highest - lowest) + 2, 0);
    for (const Member& member : found)
        ++starts[size_t(highest - member.bound) + 1];
    for (size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
    std::vector<quint32> byBound(found.size());
    {
        std::vector<quint32> next(starts.begin(), starts.end() - 1);
        for (quint32 i = 0; i < quint32(found.size()); ++i)
            byBound[next[size_t(highest - found[i].bound)]++] = i;
    }
    int terminalsLeft = choice.terminalCount;
    for (size_t bucket = 0; bucket + 1 < starts.size(); ++bucket) {
        const int bound = highest - int(bucket);
        const bool shownDone = shownLimit == 0 || (choice.shown.size() == shownLimit && bound < choice.shown.back().score);
        const bool terminalsDone = terminalsLeft == 0 || terminalLimit == 0
                                   || (choice.terminals.size() == terminalLimit && bound < choice.terminals.back().score);
        if (shownDone && terminalsDone)
            break;
        for (quint32 at = starts[bucket]; at < starts[bucket + 1]; ++at) {
            const Member& member = found[byBound[at]];
            const bool terminal = list.usesTerminal(member.place);
            terminalsLeft -= terminal ? 1 : 0;
            const bool forShown = couldEnter(choice.shown, shownLimit, member.bound, member.place);
            const bool forTerminals = terminal && couldEnter(choice.terminals, terminalLimit, member.bound, member.place);
            if (!forShown && !forTerminals)
                continue;
            const Hit hit{score(list, needle, member), member.place, member.kind == Member::title};
            if (forShown)
                keep(choice.shown, hit, shownLimit);
            if (forTerminals)
                keep(choice.terminals, hit, terminalLimit);
        }
    }
    return choice;
}

} // namespace PaletteEngine

} // namespace kol
