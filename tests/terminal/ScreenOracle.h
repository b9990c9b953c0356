#pragma once
// libvterm's own screen layer beside our terminal emulator: every byte libvterm reads in the
// emulator (after its guards and held-back strings) is read by a second libvterm with its screen
// layer too, and the two grids are compared cell by cell: characters, width, attributes and
// colours (as libvterm gives them: the default flags, the palette index or the RGB value), the
// cursor, which screen is shown, and the scroll-back.
//
// Header only: the terminal tests and the fuzz target share it.

#include "terminal/TerminalEmulator.h"

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>
#include <vterm.h>

namespace kol::test {

class ScreenOracle {
public:
    ScreenOracle(int rows, int columns, int scrollbackLimit = 1000)
        : emulator(rows, columns, scrollbackLimit), limit_(size_t(scrollbackLimit))
    {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        static const VTermScreenCallbacks callbacks = {
            nullptr, nullptr, nullptr, &ScreenOracle::settermprop, nullptr, nullptr,
            &ScreenOracle::pushline, &ScreenOracle::popline,
        };
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
        emulator.onParsed = [this](std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); };
    }
    ~ScreenOracle() { vterm_free(vt_); }
    ScreenOracle(const ScreenOracle&) = delete;
    ScreenOracle& operator=(const ScreenOracle&) = delete;

    void write(std::string_view bytes) { emulator.write(bytes); }
    // As the emulator does, a resize to the size it has is no resize (libvterm would still move
    // a cursor waiting at the margin).
    void resize(int rows, int columns)
    {
        rows = std::max(1, rows);
        columns = std::max(1, columns);
        if (rows == emulator.rows() && columns == emulator.columns())
            return;
        if (takesCursorAboveTheScreen(rows))
            return;
        // libvterm's screen first: what the emulator gives libvterm on a resize reaches it after.
        vterm_set_size(vt_, rows, columns);
        emulator.resize(rows, columns);
    }

    // The first difference between the two, in words; empty when they agree. The scroll-back is
    // compared too when `withScrollback`.
    std::string difference(bool withScrollback = true) const
    {
        int rows = 0, columns = 0;
        vterm_get_size(vt_, &rows, &columns);
        if (rows != emulator.rows() || columns != emulator.columns())
            return "size " + std::to_string(emulator.rows()) + "x" + std::to_string(emulator.columns()) + " vs "
                + std::to_string(rows) + "x" + std::to_string(columns);
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        if (cursor.row != emulator.cursorRow() || cursor.col != emulator.cursorColumn())
            return "cursor " + std::to_string(emulator.cursorRow()) + "," + std::to_string(emulator.cursorColumn())
                + " vs " + std::to_string(cursor.row) + "," + std::to_string(cursor.col);
        if (altScreen_ != emulator.altScreen())
            return "alternate screen " + std::to_string(emulator.altScreen()) + " vs " + std::to_string(altScreen_);
        std::vector<TerminalGridCell> scratch;
        for (int r = 0; r < rows; ++r) {
            const TerminalGridCell* cells = emulator.lineCells(r, scratch);
            for (int c = 0; c < columns; ++c) {
                VTermScreenCell theirs;
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &theirs);
                const std::string d = compareCell(cells, columns, c, theirs, emulator.reverseVideo());
                if (!d.empty())
                    return "row " + std::to_string(r) + " column " + std::to_string(c) + ": " + d;
            }
        }
        if (!withScrollback)
            return {};
        if (size_t(emulator.scrollbackSize()) != pushed_.size())
            return "scroll-back of " + std::to_string(emulator.scrollbackSize()) + " lines vs "
                + std::to_string(pushed_.size());
        for (size_t i = 0; i < pushed_.size(); ++i) {
            const int line = int(i) - int(pushed_.size());
            const Pushed& theirs = pushed_[i];
            const TerminalGridCell* cells = emulator.lineCells(line, scratch);
            const int kept = emulator.grid().storedCells(line);
            const int width = std::min(columns, int(theirs.cells.size()));
            for (int c = 0; c < width; ++c) {
                VTermScreenCell cell = theirs.cells[size_t(c)];
                // A wide character pushed from a wider screen, now at the last column: its right
                // half is not there to show, and the grid calls it narrow.
                if (c == columns - 1 && cell.width == 2)
                    cell.width = 1;
                std::string d;
                if (c < kept) {
                    d = compareCell(cells, columns, c, cell, theirs.reversed);
                } else if (cell.chars[0] != 0 || !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)
                           || bool(cell.attrs.reverse) != theirs.reversed) {
                    d = "a cell that shows was left off";
                }
                if (!d.empty())
                    return "scroll-back line " + std::to_string(line) + " column " + std::to_string(c) + ": " + d;
            }
        }
        return {};
    }

    TerminalEmulator emulator;

    // Whether libvterm's screen would move the cursor above the screen on this resize: fewer
    // rows, text below the cursor deeper than the new height, and the cursor too high to scroll
    // that far. It then reads and writes outside its arrays; the grid keeps the cursor on the
    // screen instead (its own test holds that), so such a resize is no comparison.
    bool takesCursorAboveTheScreen(int rows) const
    {
        int oldRows = 0, columns = 0;
        vterm_get_size(vt_, &oldRows, &columns);
        if (altScreen_ || rows >= oldRows)
            return false;
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        int row = oldRows - 1;
        for (; row >= rows; --row)
            if (!vterm_screen_is_eol(screen_, VTermPos{row, 0}) || cursor.row == row)
                break;
        return row + 1 - rows > cursor.row;
    }

private:
    struct Pushed {
        std::vector<VTermScreenCell> cells;
        bool reversed = false; // libvterm hands the cells over with the screen's reverse video applied
    };

    static bool sameColour(const VTermColor& a, const VTermColor& b)
    {
        const uint8_t flags = VTERM_COLOR_DEFAULT_FG | VTERM_COLOR_DEFAULT_BG;
        if ((a.type & flags) != (b.type & flags))
            return false;
        if (a.type & flags)
            return true; // the default colours: their value is the view's to choose
        if (VTERM_COLOR_IS_INDEXED(&a) != VTERM_COLOR_IS_INDEXED(&b))
            return false;
        if (VTERM_COLOR_IS_INDEXED(&a))
            return a.indexed.idx == b.indexed.idx;
        return a.rgb.red == b.rgb.red && a.rgb.green == b.rgb.green && a.rgb.blue == b.rgb.blue;
    }

    static std::string hex(uint32_t v)
    {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%X", v);
        return buffer;
    }

    std::string compareCell(const TerminalGridCell* cells, int columns, int c, const VTermScreenCell& theirs,
                            bool reversed) const
    {
        const TerminalScreen& grid = emulator.grid();
        const TerminalGridCell& ours = cells[c];
        if (theirs.chars[0] == 0xFFFFFFFFu || ours.character == TerminalScreen::wideRest) {
            // The right half of a wide character (libvterm leaves what followed in the cell as it was)
            if ((theirs.chars[0] == 0xFFFFFFFFu) != (ours.character == TerminalScreen::wideRest))
                return "right half of a wide character in one grid only";
        } else {
            const std::u32string_view ourText = grid.characters(ours.character);
            size_t n = 0;
            while (n < VTERM_MAX_CHARS_PER_CELL && theirs.chars[n])
                ++n;
            bool same = n == ourText.size();
            for (size_t i = 0; same && i < n; ++i)
                same = char32_t(theirs.chars[i]) == ourText[i];
            if (!same)
                return "text U+" + (ourText.empty() ? std::string("none") : hex(ourText[0])) + " vs U+"
                    + (n == 0 ? std::string("none") : hex(theirs.chars[0])) + " (" + std::to_string(ourText.size())
                    + " vs " + std::to_string(n) + " characters)";
        }
        const int width = TerminalScreen::isWide(cells, columns, c) ? 2 : 1;
        if (width != theirs.width)
            return "width " + std::to_string(width) + " vs " + std::to_string(int(theirs.width));
        const TerminalPen& pen = grid.pen(ours.pen);
        if (pen.bold != theirs.attrs.bold || pen.underline != theirs.attrs.underline || pen.italic != theirs.attrs.italic
            || pen.blink != theirs.attrs.blink || pen.strike != theirs.attrs.strike || pen.font != theirs.attrs.font
            || (bool(pen.reverse) != reversed) != bool(theirs.attrs.reverse))
            return "attributes";
        if (pen.doubleWidth != theirs.attrs.dwl || pen.doubleHeight != theirs.attrs.dhl)
            return "double width or height";
        if (!sameColour(pen.foreground, theirs.fg))
            return "foreground";
        if (!sameColour(pen.background, theirs.bg))
            return "background";
        return {};
    }

    static ScreenOracle* self(void* user) { return static_cast<ScreenOracle*>(user); }
    static int settermprop(VTermProp prop, VTermValue* val, void* user)
    {
        if (prop == VTERM_PROP_ALTSCREEN)
            self(user)->altScreen_ = val->boolean;
        else if (prop == VTERM_PROP_REVERSE)
            self(user)->reversed_ = val->boolean;
        return 1;
    }
    static int pushline(int columns, const VTermScreenCell* cells, void* user)
    {
        ScreenOracle* o = self(user);
        if (o->limit_ == 0)
            return 1;
        if (o->pushed_.size() >= o->limit_)
            o->pushed_.pop_front();
        o->pushed_.push_back(Pushed{std::vector<VTermScreenCell>(cells, cells + columns), o->reversed_});
        return 1;
    }
    // As the emulator gives a line back: its cells, the blanks it did not keep as default blanks.
    static int popline(int columns, VTermScreenCell* cells, void* user)
    {
        ScreenOracle* o = self(user);
        if (o->pushed_.empty())
            return 0;
        const Pushed& line = o->pushed_.back();
        int kept = int(line.cells.size());
        while (kept > 0 && line.cells[size_t(kept) - 1].chars[0] == 0
               && VTERM_COLOR_IS_DEFAULT_BG(&line.cells[size_t(kept) - 1].bg)
               && bool(line.cells[size_t(kept) - 1].attrs.reverse) == line.reversed)
            --kept;
        VTermScreenCell blank{};
        blank.width = 1;
        vterm_state_get_default_colors(vterm_obtain_state(o->vt_), &blank.fg, &blank.bg);
        for (int c = 0; c < columns; ++c) {
            cells[c] = c < kept ? line.cells[size_t(c)] : blank;
            if (c < kept && line.reversed)
                cells[c].attrs.reverse = !cells[c].attrs.reverse;
        }
        // A wide character that no longer fits at the end of a narrower screen: libvterm's screen
        // would write its right half through a null pointer (the emulator's old scroll-back, which
        // handed it over like this, crashed on such a resize). The grid keeps the left half there,
        // as libvterm does when told the character is narrow.
        if (columns > 0 && cells[columns - 1].width == 2)
            cells[columns - 1].width = 1;
        o->pushed_.pop_back();
        return 1;
    }

    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::deque<Pushed> pushed_;
    size_t limit_;
    bool altScreen_ = false;
    bool reversed_ = false;
};

} // namespace kol::test
