#pragma once
// The palette's search: the query read from the typed text, the ranking of a list of items, and
// the sections shown for a text over a catalogue.

#include "palette/FuzzySearch.h"
#include "palette/PaletteItem.h"
#include "palette/PaletteSearch.h"
#include "palette/QuickConnectTarget.h"

#include <limits>
#include <memory>
#include <vector>

namespace kol {

struct PaletteQuery {
    bool actionsOnly = false;
    QString term;
    explicit PaletteQuery(const QString& text);
};

struct PaletteRow {
    PaletteItem item;
    QList<int> highlight; // character positions of item.title that the search matched
    bool operator==(const PaletteRow&) const = default;
};

struct PaletteSection {
    PaletteGroup group = PaletteGroup::sessions;
    QList<PaletteRow> rows;
    bool operator==(const PaletteSection&) const = default;
};

struct PaletteIndex {
    PaletteFoldedList sessions, actions, settings;
    static PaletteIndex of(const PaletteCatalog& catalog);
};

namespace PaletteEngine {

struct Ranked {
    PaletteRow row;
    int score = 0;
    bool operator==(const Ranked&) const = default;
};

// Limits of the sections.
inline constexpr int recentSessions = 5;
inline constexpr int idleActions = 6;
inline constexpr int allActions = 42;
inline constexpr int actionsOnlyMatches = 14;
inline constexpr int sessionMatches = 8;
inline constexpr int actionMatches = 8;
inline constexpr int settingsMatches = 5;
inline constexpr int mosaicSessions = 4;
inline constexpr int mosaicScore = 1000;

// The sessions found at the last keystrokes, kept while the palette is open: a longer needle only
// searches the sessions the shorter one found (each of its matches is a match of the shorter one),
// and a needle met again (a character deleted) is not searched again. A long list is searched by a
// few workers kept for as long as the search.
class SessionSearch {
public:
    // The sessions of `folded` that match `needle`, in place order.
    const std::vector<Member>& members(const PaletteFoldedList& folded, const FuzzySearch::Folded& needle);
    // Forgets the steps; to be called before the list searched goes away.
    void clear();

private:
    struct Step {
        FuzzySearch::Folded needle;
        std::shared_ptr<const std::vector<Member>> members; // shared with workers still on them
    };
    std::vector<Step> steps_; // each needle begins with the one before it
    std::unique_ptr<PaletteWorkers> workers_;
};

QList<Ranked> rank(const QList<PaletteItem>& items, const QString& term);
// The same over texts folded beforehand (`folded` holds one entry per item).
QList<Ranked> rank(const QList<PaletteItem>& items, const PaletteFoldedList& folded, const QString& term);

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog);
QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index);
// The same, searching the sessions through what the earlier keystrokes found (`search` was used
// with this index only).
QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index,
                               SessionSearch& search);

PaletteRow quickConnectRow(const QuickConnectTarget& target);

} // namespace PaletteEngine

} // namespace kol
