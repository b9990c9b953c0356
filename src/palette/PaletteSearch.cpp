#include "palette/PaletteSearch.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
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
        if (j >= 2)
            b.pairsTwoApart |= pairBit(title[j - 2], title[j]);
        if (j >= 3)
            b.pairsThreeApart |= pairBit(title[j - 3], title[j]);
        if (j <= 2)
            b.nearCharacters |= characterBit(title[j]);
        if (FuzzySearch::isSeparator(title[j - 1]))
            (j <= 2 ? b.nearWordStarts : b.farWordStarts) |= characterBit(title[j]);
    }
    return b;
}

// Each character (at most U+10FFFF, lone surrogates included) written with the bytes of UTF-8.
void appendBytes(std::string& bytes, FuzzySearch::FoldedView text)
{
    for (char32_t c : text) {
        if (c < 0x80) {
            bytes += char(c);
        } else if (c < 0x800) {
            bytes += char(0xC0 | (c >> 6));
            bytes += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += char(0xE0 | (c >> 12));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        } else {
            bytes += char(0xF0 | ((c >> 18) & 0x07));
            bytes += char(0x80 | ((c >> 12) & 0x3F));
            bytes += char(0x80 | ((c >> 6) & 0x3F));
            bytes += char(0x80 | (c & 0x3F));
        }
    }
}

// What every item looked at for one needle is compared with, worked out once per keystroke.
struct Needle {
    FuzzySearch::Folded text;
    std::string bytes;
    std::vector<std::pair<size_t, size_t>> characterBytes; // place and length of each character's
    bool ascii = true;
    bool titleCanMatch = false; // the matcher takes needles of at most 64 characters
    quint64 wanted = 0;
    std::vector<quint64> bits, pairs; // per character; pairs[r]: characters r - 1 and r
    std::vector<bool> separators;

    explicit Needle(FuzzySearch::FoldedView needle) : text(needle)
    {
        titleCanMatch = !needle.empty() && needle.size() <= size_t(FuzzySearch::maxNeedle);
        for (size_t r = 0; r < needle.size(); ++r) {
            const size_t at = bytes.size();
            appendBytes(bytes, needle.substr(r, 1));
            characterBytes.push_back({at, bytes.size() - at});
            ascii = ascii && needle[r] < 0x80;
            bits.push_back(characterBit(needle[r]));
            pairs.push_back(r == 0 ? 0 : pairBit(needle[r - 1], needle[r]));
            separators.push_back(FuzzySearch::isSeparator(needle[r]));
            wanted |= bits.back();
        }
    }
};

// The first place of `needle` in `text`. Sixteen places are tried at once on their first and last
// byte (texts are short and most places fail on those), then the bytes between.
const char* findBytes(const char* text, size_t length, const char* needle, size_t m)
{
    if (m == 0 || m > length)
        return nullptr;
    if (m == 1)
        return static_cast<const char*>(memchr(text, needle[0], length));
    const size_t starts = length - m + 1;
    size_t i = 0;
#ifdef __SSE2__
    const __m128i first = _mm_set1_epi8(needle[0]);
    const __m128i last = _mm_set1_epi8(needle[m - 1]);
    for (; i + 16 <= starts; i += 16) {
        const __m128i begins = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + m - 1));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(begins, first), _mm_cmpeq_epi8(ends, last))));
        for (; mask != 0; mask &= mask - 1) {
            const size_t at = i + size_t(__builtin_ctz(mask));
            if (memcmp(text + at + 1, needle + 1, m - 2) == 0)
                return text + at;
        }
    }
#endif
    for (; i < starts; ++i) {
        if (text[i] == needle[0] && memcmp(text + i + 1, needle + 1, m - 1) == 0)
            return text + i;
    }
    return nullptr;
}

// Where the title's bytes hold the needle's characters `known` … as a subsequence from byte
// `from` on, taking each character at its first place: the byte after the last one, or npos. The
// first places of a needle's characters are those of its beginning's, so a longer needle goes on
// from where a shorter one ended. An ASCII byte is always its own character, so an ASCII needle is
// looked for byte by byte; any other character is looked for as its run of bytes.
size_t titleHolds(const char* title, size_t length, const Needle& needle, size_t known, size_t from)
{
    if (needle.ascii) {
#ifdef __SSE2__
        // Sixteen bytes at a time (the block of bytes goes on at least 16 bytes past any title).
        for (size_t r = known; r < needle.bytes.size(); ++r) {
            const __m128i wanted = _mm_set1_epi8(needle.bytes[r]);
            size_t i = from;
            for (;; i += 16) {
                if (i >= length)
                    return std::string::npos;
                unsigned mask = unsigned(_mm_movemask_epi8(
                    _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(title + i)), wanted)));
                if (length - i < 16)
                    mask &= (1u << (length - i)) - 1;
                if (mask != 0) {
                    i += size_t(__builtin_ctz(mask));
                    break;
                }
            }
            from = i + 1;
        }
        return from;
#else
        const char* wanted = needle.bytes.data();
        const size_t m = needle.bytes.size();
        size_t at = known;
        for (size_t j = from; j < length; ++j) {
            if (title[j] == wanted[at] && ++at == m)
                return j + 1;
        }
        return std::string::npos;
#endif
    }
    for (size_t r = known; r < needle.characterBytes.size(); ++r) {
        const auto [at, size] = needle.characterBytes[r];
        const char* found = findBytes(title + from, length - from, needle.bytes.data() + at, size);
        if (!found)
            return std::string::npos;
        from = size_t(found - title) + size;
    }
    return from;
}

// At least the score `FuzzySearch::score` gives a title that holds the needle as a subsequence,
// from the title's bounds alone. The table's cells are bounded per needle character and per kind
// of column the character can sit at: the first column (13), a column after a separator (at most
// 8 near the start, else 6) or any other (at most 0 near the start, else -2). From a character to
// the next, a neighbour gains 7 (15 after a separator), which needs the pair in the title; a gap
// of one or two gains 0 or -1, which needs the pair that far apart in the title, else -2; and 8
// more when the next character follows a separator.
int titleBound(const PaletteFoldedList::Bounds& b, quint64 titleCharacters, const Needle& needle)
{
    constexpr int none = -100'000;
    const quint64 wordStarts = b.nearWordStarts | b.farWordStarts;
    int first = b.first == needle.text[0] ? 13 : none;
    int word = (b.nearWordStarts & needle.bits[0]) ? 8 : (b.farWordStarts & needle.bits[0]) ? 6 : none;
    int other = (b.nearCharacters & needle.bits[0]) ? 0 : -2;
    for (size_t r = 1; r < needle.text.size(); ++r) {
        const quint64 pair = needle.pairs[r];
        const int gain = needle.separators[r - 1] ? 15 : 7;
        int neighbour = none;
        if (first != none && b.second == needle.text[r])
            neighbour = first + gain;
        if (word != none && (b.wordStartPairs & pair))
            neighbour = std::max(neighbour, word + gain);
        if (other != none && (b.pairs & pair))
            neighbour = std::max(neighbour, other + gain);
        const int gap = std::max({first, word, other}) + ((b.pairsTwoApart & pair) ? 0 : (b.pairsThreeApart & pair) ? -1 : -2);
        int nextWord = (wordStarts & needle.bits[r]) ? gap + 8 : none;
        int nextOther = (titleCharacters & needle.bits[r]) ? gap : none;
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
// The candidates were found for the first `known` characters of the needle.
void membersIn(const PaletteFoldedList& list, const Needle& needle, const std::vector<PaletteEngine::Member>* candidates,
               size_t known, size_t from, size_t to, std::vector<PaletteEngine::Member>& found)
{
    using PaletteEngine::Member;
    const auto placeAt = [&](size_t at) { return candidates ? size_t((*candidates)[at].place) : at; };
    const char* bytes = list.bytes();
    // Where a search stops and the next keystroke goes on, if it fits in the member.
    const auto resumeAt = [](size_t at) { return quint8(std::min<size_t>(at, 255)); };
    // The places looked at after a first keystroke are scattered: what they hold is asked for
    // some places ahead so that the loop does not wait on memory at each one (where an item's
    // texts are is known once its entry has come).
    constexpr size_t entriesAhead = 48, textsAhead = 20;
    for (size_t at = from; at < to; ++at) {
        if (at + entriesAhead < to)
            __builtin_prefetch(&list.texts(placeAt(at + entriesAhead)));
        if (at + textsAhead < to) {
            const size_t soon = placeAt(at + textsAhead);
            __builtin_prefetch(bytes + list.texts(soon).at);
            if (!candidates || (*candidates)[at + textsAhead].kind == Member::title)
                __builtin_prefetch(&list.bounds(soon));
        }
        const size_t place = placeAt(at);
        const Member* was = candidates ? &(*candidates)[at] : nullptr;
        const PaletteFoldedList::Texts& texts = list.texts(place);
        const bool terminal = texts.usesTerminal;
        if ((!was || was->kind == Member::title) && needle.titleCanMatch
            && (texts.titleCharacters & needle.wanted) == needle.wanted) {
            // A resume place of 0 is one that did not fit: the title is looked at again whole.
            const bool goesOn = was && was->resume > 0;
            const size_t end = titleHolds(bytes + texts.at, texts.titleLength, needle, goesOn ? known : 0,
                                          goesOn ? was->resume : 0);
            if (end != std::string::npos) {
                const int bound = titleScore + titleBound(list.bounds(place), texts.titleCharacters, needle);
                found.push_back({quint32(place), qint16(std::clamp(bound, -32'000, 32'000)), Member::title, terminal,
                                 quint8(end > 255 ? 0 : end)});
                continue;
            }
        }
        if ((texts.othersCharacters & needle.wanted) != needle.wanted)
            continue;
        const size_t start = was && was->kind != Member::title ? was->resume : 0;
        const char* others = bytes + texts.at + texts.titleLength;
        const char* first = findBytes(others + start, texts.othersLength - start, needle.bytes.data(), needle.bytes.size());
        if (!first)
            continue;
        const size_t place0 = size_t(first - others);
        found.push_back({quint32(place), qint16(place0 < texts.subtitleLength ? subtitleScore : keywordScore),
                         place0 < texts.subtitleLength ? Member::subtitle : Member::keyword, terminal, resumeAt(place0)});
    }
}

// Enough parts for the asking thread to take most of them itself when the workers are slow to
// start, each still long enough to be worth handing out.
constexpr size_t maxParts = 64;

} // namespace

FuzzySearch::FoldedView PaletteFoldedList::title(size_t place) const
{
    return FuzzySearch::FoldedView(text_).substr(details_[place].titleAt, details_[place].titleLength);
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
    list.texts_.reserve(count);
    list.bounds_.reserve(count);
    list.details_.reserve(count);
    for (int index : order) {
        const PaletteItem& item = items[index];
        FuzzySearch::Folded title = FuzzySearch::fold(item.title);
        if (title.size() > size_t(FuzzySearch::maxHaystack))
            title.resize(size_t(FuzzySearch::maxHaystack));
        Detail detail;
        detail.index = index;
        detail.lastUsed = lastUsed[size_t(index)];
        detail.titleAt = quint32(list.text_.size());
        detail.titleLength = quint16(title.size());
        list.text_ += title;
        list.details_.push_back(detail);

        Texts texts;
        texts.usesTerminal = item.usesTerminal;
        texts.at = quint32(list.bytes_.size());
        appendBytes(list.bytes_, title);
        texts.titleLength = quint16(list.bytes_.size() - texts.at);
        texts.titleCharacters = characterBits(title);
        const size_t othersAt = list.bytes_.size();
        if (item.subtitle) {
            const FuzzySearch::Folded subtitle = FuzzySearch::fold(*item.subtitle);
            appendBytes(list.bytes_, subtitle);
            texts.subtitleLength = quint32(list.bytes_.size() - othersAt);
            texts.othersCharacters |= characterBits(subtitle);
        }
        for (const QString& keyword : item.keywords) {
            const FuzzySearch::Folded folded = FuzzySearch::fold(keyword);
            list.bytes_ += '\n';
            appendBytes(list.bytes_, folded);
            texts.othersCharacters |= characterBits(folded);
        }
        texts.othersLength = quint32(list.bytes_.size() - othersAt);
        list.texts_.push_back(texts);
        list.bounds_.push_back(boundsOf(title));
    }
    list.bytes_.append(16, '\0');
    return list;
}

struct PaletteWorkers::Run {
    std::function<Part(size_t)> job;
    size_t parts = 0;
    std::atomic<size_t> next{0};
    std::unique_ptr<std::atomic<Part*>[]> results; // each set once, by whoever finishes first

    Run(std::function<Part(size_t)> work, size_t count)
        : job(std::move(work)), parts(count), results(new std::atomic<Part*>[count])
    {
        for (size_t i = 0; i < count; ++i)
            results[i].store(nullptr);
    }
    ~Run()
    {
        for (size_t i = 0; i < parts; ++i)
            delete results[i].load();
    }
    void finish(size_t part)
    {
        auto result = std::make_unique<Part>(job(part));
        Part* none = nullptr;
        if (results[part].compare_exchange_strong(none, result.get()))
            result.release();
    }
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

std::vector<PaletteWorkers::Part> PaletteWorkers::run(size_t parts, std::function<Part(size_t)> job)
{
    const auto run = std::make_shared<Run>(std::move(job), parts);
    {
        std::lock_guard lock(mutex_);
        run_ = run;
        ++generation_;
    }
    wake_.notify_all();
    for (size_t part; (part = run->next.fetch_add(1)) < parts;)
        run->finish(part);
    // What a worker took and has not given back yet is done here again.
    for (size_t part = 0; part < parts; ++part) {
        if (!run->results[part].load())
            run->finish(part);
    }
    {
        std::lock_guard lock(mutex_);
        if (run_ == run)
            run_.reset();
    }
    std::vector<Part> results;
    results.reserve(parts);
    for (size_t part = 0; part < parts; ++part)
        results.push_back(std::move(*run->results[part].load()));
    return results;
}

void PaletteWorkers::waitIdle()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return busy_ == 0; });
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
        std::shared_ptr<Run> run = run_;
        ++busy_;
        lock.unlock();
        for (size_t part; (part = run->next.fetch_add(1)) < run->parts;)
            run->finish(part);
        run.reset();
        lock.lock();
        if (--busy_ == 0)
            idle_.notify_all();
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
                            const std::vector<Member>* candidates, size_t known)
{
    std::vector<Member> found;
    if (needle.empty())
        return found;
    const size_t count = candidates ? candidates->size() : list.size();
    found.reserve(count);
    membersIn(list, Needle(needle), candidates, known, 0, count, found);
    return found;
}

std::vector<Member> members(const PaletteFoldedList& list, FuzzySearch::FoldedView needle,
                            const std::shared_ptr<const std::vector<Member>>& candidates, size_t known,
                            PaletteWorkers& workers)
{
    const size_t count = candidates ? candidates->size() : list.size();
    const size_t parts = std::min(maxParts, count / itemsPerPart);
    if (needle.empty() || parts <= 1)
        return members(list, needle, candidates.get(), known);
    // Consecutive parts, put back together in order. The job owns the needle and shares the
    // candidates, as a worker may still be on a part after the asking thread has done it again.
    const auto wanted = std::make_shared<const Needle>(needle);
    const std::vector<PaletteWorkers::Part> partMembers =
        workers.run(parts, [&list, wanted, candidates, known, count, parts](size_t part) {
            PaletteWorkers::Part found;
            const size_t from = count * part / parts, to = count * (part + 1) / parts;
            found.reserve(to - from);
            membersIn(list, *wanted, candidates.get(), known, from, to, found);
            return found;
        });
    std::vector<Member> found;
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
    // How many members have each bound.
    int lowest = INT_MAX, highest = INT_MIN;
    for (const Member& member : found) {
        lowest = std::min<int>(lowest, member.bound);
        highest = std::max<int>(highest, member.bound);
        choice.terminalCount += member.usesTerminal ? 1 : 0;
    }
    std::vector<quint32> counts(size_t(highest - lowest) + 1, 0);
    for (const Member& member : found)
        ++counts[size_t(member.bound - lowest)];
    // The members are taken from the highest bounds down, a band of bounds at a time (each band
    // about twice the last in members), each band put in order of bound, then of place. Most
    // keystrokes end within the first band: the few rows shown come from its top.
    int terminalsLeft = choice.terminalCount;
    std::vector<quint32> band;
    size_t bandSize = 64;
    for (int top = highest; top >= lowest;) {
        const auto done = [&](int bound) {
            const bool shownDone = shownLimit == 0 || (choice.shown.size() == shownLimit && bound < choice.shown.back().score);
            const bool terminalsDone = terminalsLeft == 0 || terminalLimit == 0
                                       || (choice.terminals.size() == terminalLimit && bound < choice.terminals.back().score);
            return shownDone && terminalsDone;
        };
        if (done(top))
            break;
        int bottom = top;
        for (size_t taken = counts[size_t(top - lowest)]; bottom > lowest && taken < bandSize;)
            taken += counts[size_t(--bottom - lowest)];
        bandSize *= 2;
        band.clear();
        for (quint32 i = 0; i < quint32(found.size()); ++i) {
            if (found[i].bound >= bottom && found[i].bound <= top)
                band.push_back(i);
        }
        std::stable_sort(band.begin(), band.end(), [&](quint32 a, quint32 b) { return found[a].bound > found[b].bound; });
        for (const quint32 i : band) {
            const Member& member = found[i];
            if (done(member.bound))
                break;
            const bool terminal = member.usesTerminal;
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
        top = bottom - 1;
    }
    return choice;
}

} // namespace PaletteEngine

} // namespace kol
