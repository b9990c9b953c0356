#pragma once
// The palette's search: the query read from the typed text, the ranking of a list of items, and
// the sections shown for a text over a catalogue.

#include "palette/FuzzySearch.h"
#include "palette/PaletteItem.h"
#include "palette/QuickConnectTarget.h"

#include <limits>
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

// The folded texts of a list of items, made once per showing of the palette so that a keystroke
// only runs the matcher.
struct PaletteFoldedItem {
    FuzzySearch::Folded title;
    std::optional<FuzzySearch::Folded> subtitle;
    std::vector<FuzzySearch::Folded> keywords;
    int titleOrder = 0;     // place of the title among the list's titles (equal titles share one)
    qint64 lastUsed = std::numeric_limits<qint64>::min(); // milliseconds since the epoch; none is oldest
};
using PaletteFoldedList = std::vector<PaletteFoldedItem>;

struct PaletteIndex {
    PaletteFoldedList sessions, actions, settings;
    static PaletteIndex of(const PaletteCatalog& catalog);
    static PaletteFoldedList of(const QList<PaletteItem>& items);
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

QList<Ranked> rank(const QList<PaletteItem>& items, const QString& term);
// The same over texts folded beforehand (`folded` holds one entry per item).
QList<Ranked> rank(const QList<PaletteItem>& items, const PaletteFoldedList& folded, const QString& term);

QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog);
QList<PaletteSection> sections(const QString& text, const PaletteCatalog& catalog, const PaletteIndex& index);

PaletteRow quickConnectRow(const QuickConnectTarget& target);

} // namespace PaletteEngine

} // namespace kol
