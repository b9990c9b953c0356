#pragma once
// The grid of a terminal: the cells of the main and alternate screens and the scroll-back, fed by
// libvterm's state layer (its parser and cursor logic) through the state callbacks. libvterm's own
// screen layer copies the whole screen for every scrolled line and hands each leaving line over
// cell by cell in 40-byte cells; here a scroll moves row indices and clears one row, a cell is
// eight bytes (a character and an index into a table of pens) and a scroll-back line is its
// characters plus the runs of cells that share a pen.
//
// What a cell reads back as (text, width, attributes, colours) is what libvterm's screen layer
// gives for the same output; the differential test holds the two side by side.

#include "terminal/VTermLibrary.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include <vterm.h>

namespace kol {

// The look of cells: colours as libvterm gives them (indexed or RGB, with the default flags) and
// the attributes.
struct TerminalPen {
    VTermColor foreground{};
    VTermColor background{};
    unsigned bold : 1 = 0;
    unsigned underline : 2 = 0;
    unsigned italic : 1 = 0;
    unsigned blink : 1 = 0;
    unsigned reverse : 1 = 0;
    unsigned strike : 1 = 0;
    unsigned font : 4 = 0;
    unsigned doubleWidth : 1 = 0;  // on a double-width (or double-height) line
    unsigned doubleHeight : 2 = 0; // 1 top half, 2 bottom half
    unsigned protectedCell : 1 = 0;

    bool operator==(const TerminalPen& other) const;
};

struct TerminalGridCell {
    // A code point; 0 for a blank; wideRest for the right half of a wide character; clusterBit
    // with an index for a character with combining marks (TerminalScreen::cluster).
    uint32_t character = 0;
    uint16_t pen = 0;
    uint16_t unused = 0;
};

class TerminalScreen {
public:
    static constexpr uint32_t wideRest = 0xFFFFFFFFu;
    static constexpr uint32_t clusterBit = 0x80000000u;
    static constexpr int maxCharactersPerCell = VTERM_MAX_CHARS_PER_CELL;

    // Takes over the state callbacks of `vt`'s state layer (`vterm`: the library it was made
    // with). `scrollbackLimit` lines at most are kept of what leaves the top of the main screen.
    TerminalScreen(const VTermFunctions& vterm, VTerm* vt, int scrollbackLimit);
    // A blank grid no state writes to: the screen of a terminal whose library could not be opened.
    TerminalScreen(int rows, int columns, int scrollbackLimit);
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // What the grid does not keep itself goes on to these (the return value as libvterm's).
    std::function<int(VTermProp, VTermValue*)> onTermProp;
    std::function<void()> onBell;

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    bool altScreen() const { return buffer_ == &alternate_; }
    bool reverseVideo() const { return reverse_; }

    // Lines 0..rows-1 are the screen; -1 is the newest scroll-back line, -scrollbackSize() the oldest.
    int scrollbackSize() const { return int(scrollback_.size()); }
    int scrollbackLimit() const { return scrollbackLimit_; }
    void setScrollbackLimit(int lines);
    // How many lines have left the top of the screen (less those taken back), for stable numbers.
    int64_t pushedLines() const { return pushedLines_; }

    // The cells of a line, columns() of them: the screen's own row, or a scroll-back line spread
    // into `scratch` (blanks past its end). Null for a line that does not exist.
    const TerminalGridCell* line(int line, std::vector<TerminalGridCell>& scratch) const;
    // How many cells of a line hold something: columns() on the screen, the kept length of a
    // scroll-back line (its trailing blanks in the default background are not kept).
    int storedCells(int line) const;
    // Whether the line was wrapped into the next (the state wrapped at the margin there).
    bool lineContinues(int line) const;
    VTermLineInfo lineInfo(int row) const;

    const TerminalPen& pen(uint16_t index) const { return pens_[index]; }
    // The pen of a blank past the end of a scroll-back line: the default colours, no attribute.
    uint16_t defaultPen() const { return defaultPen_; }
    // After the state's default colours changed.
    void refreshDefaultPen();
    // The characters of a cell's `character` (one, or a cluster; empty for a blank or wideRest).
    std::u32string_view characters(const uint32_t& character) const;
    // Whether the cell at `column` of these cells is the left half of a wide character.
    static bool isWide(const TerminalGridCell* cells, int columns, int column)
    {
        return column + 1 < columns && cells[column + 1].character == wideRest;
    }

    // The screen rows changed since the last call, as [first, end); (0, 0) when none.
    std::pair<int, int> takeDamage();
    void damage(int startRow, int endRow)
    {
        damageStart_ = std::min(damageStart_, std::max(0, startRow));
        damageEnd_ = std::max(damageEnd_, std::min(rows_, endRow));
    }

private:
    struct Callbacks;
    friend struct Callbacks;
    struct Buffer {
        std::vector<TerminalGridCell> cells; // rows × columns, in storage order
        std::vector<int> order;              // screen row → storage row
        std::vector<uint8_t> continues;      // per storage row
        TerminalGridCell* row(int r, int columns) { return cells.data() + size_t(order[size_t(r)]) * size_t(columns); }
        const TerminalGridCell* row(int r, int columns) const
        {
            return cells.data() + size_t(order[size_t(r)]) * size_t(columns);
        }
    };
    struct ScrollLine {
        // runCount entries (start column << 16 | pen), then one character per kept cell.
        std::vector<uint32_t> data;
        uint16_t cells = 0;
        uint16_t runs = 0;
        bool continues = false;
    };
    // The scroll-back: a ring of at most scrollbackLimit_ lines.
    class Ring {
    public:
        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        ScrollLine& operator[](size_t i) { return lines_[(head_ + i) % lines_.size()]; }
        const ScrollLine& operator[](size_t i) const { return lines_[(head_ + i) % lines_.size()]; }
        ScrollLine& pushBack(size_t limit); // the slot for a new newest line (the oldest given up when full)
        void popBack() { --size_; }
        void keepNewest(size_t count);
        template <typename F> void forEach(F f)
        {
            for (size_t i = 0; i < size_; ++i)
                f((*this)[i]);
        }

    private:
        std::vector<ScrollLine> lines_;
        size_t head_ = 0;
        size_t size_ = 0;
    };

    uint16_t internPen(const TerminalPen& pen);
    uint32_t internCluster(std::u32string_view characters);
    void compactTables();
    void tidyTables();
    uint16_t glyphPen(const VTermGlyphInfo& info);
    void allocate(Buffer& buffer, int rows, int columns, const Buffer* from);
    void eraseCells(int startRow, int endRow, int startColumn, int endColumn, bool selective);
    void scroll(VTermRect rect, int downward, int rightward);
    void moveCells(VTermRect dest, VTermRect src);
    void pushLine(const TerminalGridCell* cells, bool continues);
    void pushRows(int count);
    int resize(int rows, int columns, VTermPos* delta);
    bool rowIsBlankFrom(int row, int column) const;
    void cursorMoved(VTermPos pos);
    void putGlyph(const VTermGlyphInfo& info, VTermPos pos);
    void putCluster(const VTermGlyphInfo& info, TerminalGridCell& cell);
    const ScrollLine* scrollLine(int line) const;

    const VTermFunctions* vterm_ = nullptr; // null for the blank grid, as state_
    VTermState* state_ = nullptr;
    int rows_;
    int columns_;
    int lineInfoRows_; // the rows libvterm's state keeps line attributes for
    Buffer primary_;
    Buffer alternate_;
    Buffer* buffer_ = &primary_;
    bool reverse_ = false;

    std::vector<TerminalPen> pens_;
    std::unordered_map<uint64_t, std::vector<uint16_t>> penIndex_; // by a hash of the pen
    std::vector<std::u32string> clusters_;
    std::unordered_map<std::u32string, uint32_t> clusterIndex_;
    TerminalPen current_;    // the state's pen
    uint16_t currentPen_ = 0; // its index, when currentKnown_
    // A program sets several attributes in a row (a reset sets all nine): the pen is looked up
    // once, when a cell takes it.
    bool currentKnown_ = true;
    uint16_t currentPenIndex()
    {
        if (!currentKnown_) {
            currentPen_ = internPen(current_);
            currentKnown_ = true;
        }
        return currentPen_;
    }
    uint16_t defaultPen_ = 0;
    std::vector<uint8_t> penTrimmable_;  // a blank in this pen is left off a scroll-back line's end
    int tidySkips_ = 0;
    bool holdTables_ = false;

    Ring scrollback_;
    std::vector<uint32_t> runScratch_; // the runs of the line being pushed
    int scrollbackLimit_;
    int64_t pushedLines_ = 0;

    // Soft wraps: a glyph was the last thing written, on this row, and the cursor has not been
    // moved from where the state left it; a glyph at the start of the next row then continues it.
    bool lastGlyph_ = false;
    int lastGlyphRow_ = 0;
    int cursorAfterGlyph_ = 0;

    // The storage of the row the last plain glyph went to, while the rows keep their places.
    int glyphRow_ = -1;
    TerminalGridCell* glyphCells_ = nullptr;

    int damageStart_ = 0;
    int damageEnd_ = 1 << 30; // everything, until the first look
};

} // namespace kol
