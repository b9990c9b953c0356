#pragma once
// The folded texts of a list of palette items kept in one block, and the search of a needle over
// them: which items match (for every item, at every keystroke) and the exact order of the few
// that are shown (scored only where they can still be among them).

#include "palette/FuzzySearch.h"
#include "palette/PaletteItem.h"

#include <QtGlobal>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kol {

// A list of items folded once per showing of the palette. The items are kept in their ranking
// order among equal scores (last use, then title, then list order), so that comparing two matches
// of equal score compares two places; `itemAt` gives back the item's index in the list.
class PaletteFoldedList {
public:
    static PaletteFoldedList of(const QList<PaletteItem>& items);

    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    int itemAt(size_t place) const { return items_[place].index; }
    bool usesTerminal(size_t place) const { return items_[place].usesTerminal; }
    qint64 lastUsed(size_t place) const { return items_[place].lastUsed; }
    // The first 200 characters of the folded title (all the matcher looks at).
    FuzzySearch::FoldedView title(size_t place) const;
    // The folded subtitle, then each folded keyword, each after a line break (no needle holds
    // one, so none matches across two texts); `subtitleLength` characters are the subtitle's.
    FuzzySearch::FoldedView others(size_t place) const;
    size_t subtitleLength(size_t place) const { return items_[place].subtitleLength; }

    struct Item {
        quint32 titleAt = 0, othersAt = 0, othersLength = 0;
        quint16 titleLength = 0;
        bool usesTerminal = false;
        int index = 0;
        quint32 subtitleLength = 0;
        qint64 lastUsed = 0;
    };
    // One bit per character (shared by some) of the title and of the other texts: an item
    // lacking a character of the needle is passed over without reading its texts. Read for every
    // item looked at, so kept apart from everything else.
    struct Characters {
        quint64 title = 0, others = 0;
    };
    // What bounds a title's score from above without running the matcher (read only for items
    // whose title matches).
    struct Bounds {
        char32_t first = 0, second = 0; // the title's first two characters (0: none)
        quint64 nearWordStarts = 0;     // characters at place 1 or 2 after a separator
        quint64 farWordStarts = 0;      // characters further on after a separator
        quint64 pairs = 0;              // pairs of neighbouring characters
        quint64 wordStartPairs = 0;     // those whose first character begins the title or a word
        int lengthCost = 0;             // n / 10
    };
    const Characters& characters(size_t place) const { return characters_[place]; }
    const Bounds& bounds(size_t place) const { return bounds_[place]; }

private:
    std::u32string text_;
    std::vector<Item> items_;
    std::vector<Characters> characters_;
    std::vector<Bounds> bounds_;
};

// A few threads kept for as long as their owner (an open palette) lives, that share out the parts
// of a long search with the thread that asks. A part a worker has not taken is done by the asking
// thread itself, so a busy machine that leaves the workers waiting for a core delays nothing but
// the parts already under way.
class PaletteWorkers {
public:
    explicit PaletteWorkers(int threads = 3);
    ~PaletteWorkers();
    PaletteWorkers(const PaletteWorkers&) = delete;
    PaletteWorkers& operator=(const PaletteWorkers&) = delete;

    // Runs `job(part)` once for each part of 0 … parts - 1 and returns when all have run.
    void run(size_t parts, const std::function<void(size_t)>& job);

private:
    struct Run;
    void work();
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    Run* run_ = nullptr;
    quint64 generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

namespace PaletteEngine {

// An item that matches a needle, by its place in the list: by its title (`bound` is at least the
// score it will get), else by its subtitle (20) or else by a keyword (10).
struct Member {
    enum Kind : quint8 { title, subtitle, keyword };
    quint32 place;
    qint16 bound;
    Kind kind;
};

// A scored match; the better of two has the higher score, then the lower place.
struct Hit {
    int score;
    quint32 place;
    bool byTitle;
};

bool before(const Hit& a, const Hit& b);

// The places of `list` matching `needle` (white space removed), in increasing order. With
// `candidates` (the members for a needle that begins this one) only those are looked at: every
// match of a longer needle is one of the shorter, and of the same kind or a later one.
std::vector<Member> members(const PaletteFoldedList& list, FuzzySearch::FoldedView needle,
                            const std::vector<Member>* candidates = nullptr, PaletteWorkers* workers = nullptr);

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
