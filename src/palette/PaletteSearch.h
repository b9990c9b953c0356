#pragma once
// The folded texts of a list of palette items kept in one block, and the search of a needle over
// them: which items match (for every item, at every keystroke) and the exact order of the few
// that are shown (scored only where they can still be among them).

#include "palette/FuzzySearch.h"
#include "palette/PaletteItem.h"

#include <QtGlobal>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kol {

// A list of items folded once per showing of the palette. The items are kept in their ranking
// order among equal scores (last use, then title, then list order), so that comparing two matches
// of equal score compares two places; `itemAt` gives back the item's index in the list.
class PaletteFoldedList {
public:
    static PaletteFoldedList of(const QList<PaletteItem>& items);

    size_t size() const { return details_.size(); }
    int itemAt(size_t place) const { return details_[place].index; }
    qint64 lastUsed(size_t place) const { return details_[place].lastUsed; }
    // The first 200 characters of the folded title (all the matcher looks at).
    FuzzySearch::FoldedView title(size_t place) const;

    // What a keystroke reads of every item it looks at. Its characters as bits: one bit per
    // character (shared by some) of the title and of the other texts, so that an item lacking a
    // character of the needle is passed over without reading its texts. Its texts as bytes: the
    // folded title (its first 200 characters), then the folded subtitle and each folded keyword
    // after a line break (no needle holds one, so none matches across two texts), each folded
    // character written as UTF-8. A needle written the same way is in a text exactly when its
    // bytes are: no character's bytes begin inside another's. Most texts are ASCII: a quarter of
    // their folded size to read.
    struct alignas(32) Texts {
        quint64 titleCharacters = 0, othersCharacters = 0;
        quint32 at = 0;           // in bytes()
        quint16 titleLength = 0;  // bytes
        bool usesTerminal = false;
        quint32 subtitleLength = 0, othersLength = 0;
    };
    const Texts& texts(size_t place) const { return texts_[place]; }
    const char* bytes() const { return bytes_.data(); }

    // What bounds a title's score from above without running the matcher (read only for items
    // whose title matches).
    struct Bounds {
        char32_t first = 0, second = 0; // the title's first two characters (0: none)
        quint64 nearWordStarts = 0;     // characters at place 1 or 2 after a separator
        quint64 farWordStarts = 0;      // characters further on after a separator
        quint64 nearCharacters = 0;     // characters at place 1 or 2
        quint64 pairs = 0;              // pairs of neighbouring characters
        quint64 wordStartPairs = 0;     // those whose first character begins the title or a word
        quint64 pairsTwoApart = 0, pairsThreeApart = 0;
        int lengthCost = 0;             // n / 10
    };
    const Bounds& bounds(size_t place) const { return bounds_[place]; }

private:
    struct Detail {
        quint32 titleAt = 0; // in text_
        quint16 titleLength = 0;
        int index = 0;
        qint64 lastUsed = 0;
    };
    std::u32string text_;
    std::string bytes_;
    std::vector<Texts> texts_;
    std::vector<Bounds> bounds_;
    std::vector<Detail> details_;
};

namespace PaletteEngine {

// An item that matches a needle, by its place in the list: by its title (`bound` is at least the
// score it will get), else by its subtitle (20) or else by a keyword (10).
struct Member {
    enum Kind : quint8 { title, subtitle, keyword };
    quint32 place;
    qint16 bound;
    Kind kind : 2;
    bool usesTerminal : 1;
    // Where a longer needle's search goes on in the item's bytes: after the title's first places
    // of the needle (0: not kept, from the start), or at the first place in the other texts.
    quint8 resume;
};

} // namespace PaletteEngine

// A few threads kept for as long as their owner (an open palette) lives, that share out the parts
// of a long search with the thread that asks. The asking thread takes parts too, and when none is
// left to take it does again itself any part a worker took but has not finished: whichever ends
// first gives the part's result. A worker that a busy machine keeps waiting for a core therefore
// never keeps the asking thread waiting.
class PaletteWorkers {
public:
    using Part = std::vector<PaletteEngine::Member>;

    explicit PaletteWorkers(int threads = 3);
    ~PaletteWorkers();
    PaletteWorkers(const PaletteWorkers&) = delete;
    PaletteWorkers& operator=(const PaletteWorkers&) = delete;

    // The results of `job(0)` … `job(parts - 1)`, in order. A worker may still be running a part
    // of it after it returns: `job` owns what it reads, or that outlives the next `waitIdle`.
    std::vector<Part> run(size_t parts, std::function<Part(size_t)> job);
    // Returns once no worker is on a part of an earlier run.
    void waitIdle();

private:
    struct Run;
    void work();
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::shared_ptr<Run> run_;
    quint64 generation_ = 0;
    int busy_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

namespace PaletteEngine {

// Below twice this many items a search is one part, done by the asking thread alone.
inline constexpr size_t itemsPerPart = 4'000;

// A scored match; the better of two has the higher score, then the lower place.
struct Hit {
    int score;
    quint32 place;
    bool byTitle;
};

bool before(const Hit& a, const Hit& b);

// The places of `list` matching `needle` (white space removed), in increasing order. With
// `candidates` (the members for the first `known` characters of the needle) only those are looked
// at: every match of a longer needle is one of the shorter, of the same kind or a later one, and
// found no earlier in the item's texts.
std::vector<Member> members(const PaletteFoldedList& list, FuzzySearch::FoldedView needle,
                            const std::vector<Member>* candidates = nullptr, size_t known = 0);
// The same, a long list shared out with `workers` (`list` must outlive their next `waitIdle`).
std::vector<Member> members(const PaletteFoldedList& list, FuzzySearch::FoldedView needle,
                            const std::shared_ptr<const std::vector<Member>>& candidates, size_t known,
                            PaletteWorkers& workers);

int score(const PaletteFoldedList& list, FuzzySearch::FoldedView needle, const Member& member);

// Every member scored, best first.
std::vector<Hit> ranked(const PaletteFoldedList& list, FuzzySearch::FoldedView needle,
                        const std::vector<Member>& found);

struct Choice {
    std::vector<Hit> shown;     // the best `shownLimit`, best first
    std::vector<Hit> terminals; // the best `terminalLimit` of those that open a terminal, best first
    int terminalCount = 0;      // how many members open a terminal
};

// The same first hits as `ranked` would give, scoring only the members whose bound can still
// reach them: from the highest bound down, stopping below the last kept score.
Choice choose(const PaletteFoldedList& list, FuzzySearch::FoldedView needle, const std::vector<Member>& found,
              size_t shownLimit, size_t terminalLimit);

} // namespace PaletteEngine

} // namespace kol
