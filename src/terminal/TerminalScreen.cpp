/*
 * Keeps the cells of a terminal's normal and alternate screens and the lines scrolled off the top,
 * driven by libvterm's state callbacks. Cells hold small indices into shared tables of pens and
 * character clusters; tidying those tables renumbers the indices, so one held outside the cells,
 * the scroll-back or the current and default pens goes stale. Rows are reached through an order
 * table, which lets a full-width scroll turn indices instead of copying cells. Changed rows are
 * gathered as a damage range that a reader takes and empties.
 */
#include "terminal/TerminalScreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kol {

namespace {

// Pen indices are 16 bits wide, both in a cell and in the low half of a scroll-back run.
constexpr size_t maxPens = 0xFFFF;
constexpr size_t maxClusters = 1 << 16;

// Only what a colour means: libvterm leaves the unused bytes of an indexed colour as they were.
uint32_t colourKey(const VTermColor& c)
{
    // The type byte carries the default-colour flags, so a default colour and an explicit one with
    // the same red, green and blue get different keys.
    const uint32_t type = c.type;
    if (VTERM_COLOR_IS_INDEXED(&c))
        return type << 24 | c.indexed.idx;
    return type << 24 | uint32_t(c.rgb.red) << 16 | uint32_t(c.rgb.green) << 8 | c.rgb.blue;
}

// Packs the attributes into separate bits: underline takes bits 1 and 2, font 7 to 10, double
// height 12 and 13. An attribute left out here would make two different pens compare equal and be
// merged by internPen.
uint32_t attributeKey(const TerminalPen& p)
{
    return p.bold | p.underline << 1 | p.italic << 3 | p.blink << 4 | p.reverse << 5 | p.strike << 6 | p.font << 7
        | p.doubleWidth << 11 | p.doubleHeight << 12 | p.protectedCell << 14;
}

// Different pens may share a hash; internPen compares the pens in the bucket, so a collision costs
// time and not correctness.
uint64_t penHash(const TerminalPen& p)
{
    uint64_t h = uint64_t(colourKey(p.foreground)) << 32 | colourKey(p.background);
    h ^= uint64_t(attributeKey(p)) * 0x9E3779B97F4A7C15ULL;
    return h;
}

// Blanks a stretch of cells: one 8-byte store a cell (the compiler widens it further), where
// filling field by field would be three.
void fillCells(TerminalGridCell* first, TerminalGridCell* last, TerminalGridCell value)
{
    // The copies below move whole cells as 8-byte values, so a cell of another size must not
    // compile.
    static_assert(sizeof(TerminalGridCell) == sizeof(uint64_t));
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits == 0) {
        std::memset(static_cast<void*>(first), 0, size_t(last - first) * sizeof(TerminalGridCell));
        return;
    }
    // Four cells a step: the compiler keeps the loop scalar otherwise.
    for (; last - first >= 4; first += 4) {
        std::memcpy(static_cast<void*>(first), &bits, sizeof bits);
        std::memcpy(static_cast<void*>(first + 1), &bits, sizeof bits);
        std::memcpy(static_cast<void*>(first + 2), &bits, sizeof bits);
        std::memcpy(static_cast<void*>(first + 3), &bits, sizeof bits);
    }
    for (; first != last; ++first)
        std::memcpy(static_cast<void*>(first), &bits, sizeof bits);
}

// Tells whether trailing blanks in this pen may be left out of the scroll-back. A coloured or
// reversed background shows even without a character, so those blanks are kept.
bool trimmable(const TerminalPen& p)
{
    return VTERM_COLOR_IS_DEFAULT_BG(&p.background) && !p.reverse;
}

} // namespace

bool TerminalPen::operator==(const TerminalPen& other) const
{
    return colourKey(foreground) == colourKey(other.foreground) && colourKey(background) == colourKey(other.background)
        && attributeKey(*this) == attributeKey(other);
}

// ---------------------------------------------------------------------------------------------
// The scroll-back ring

TerminalScreen::ScrollLine& TerminalScreen::Ring::pushBack(size_t limit)
{
    // lines_ counts the slots and size_ those in use. A spare slot may still hold an old line, so
    // the caller must overwrite its contents. The limit must be above 0; pushLine returns before
    // this call when it is 0.
    if (size_ < lines_.size()) {
        return lines_[(head_ + size_++) % lines_.size()];
    }
    if (lines_.size() < limit) {
        // Grow: lay the ring out from its oldest line first so indices stay in order.
        std::rotate(lines_.begin(), lines_.begin() + long(head_), lines_.end());
        head_ = 0;
        // With a limit of 1000 the ring grows through 64, 128, 256, 512 and 1000 slots.
        lines_.resize(std::min(limit, std::max<size_t>(64, lines_.size() * 2)));
        return lines_[size_++];
    }
    // Full: the oldest line's slot (and its memory) becomes the newest.
    ScrollLine& slot = lines_[head_];
    head_ = (head_ + 1) % lines_.size();
    return slot;
}

void TerminalScreen::Ring::keepNewest(size_t count)
{
    if (count >= size_)
        return;
    // Turning the oldest line to the front makes the surplus one stretch: with 10 lines and a
    // count of 3, the first 7 are erased. The resize then drops unused slots, so slots and lines
    // are equal in number again.
    std::rotate(lines_.begin(), lines_.begin() + long(head_), lines_.end());
    head_ = 0;
    lines_.erase(lines_.begin(), lines_.begin() + long(size_ - count));
    lines_.resize(count);
    lines_.shrink_to_fit();
    size_ = count;
}

// ---------------------------------------------------------------------------------------------
// libvterm's state callbacks

struct TerminalScreen::Callbacks {
    static TerminalScreen* self(void* user) { return static_cast<TerminalScreen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        TerminalScreen* s = self(user);
        // Nearly every glyph of a flood is one narrow character in the state's pen, away from
        // the margins, on a row already damaged: that case is a single store and no call.
        const uint32_t ch = info->chars[0];
        // Column 0 is left to putGlyph because a wrap is detected there, and the last column
        // because the cursor stays on it. The row must already lie in the damage range, as this
        // path records no damage.
        if (info->width == 1 && ch != 0 && info->chars[1] == 0 && !(ch & clusterBit) && !info->protected_cell
            && !info->dwl && !info->dhl && s->currentKnown_ && pos.col > 0 && pos.col + 1 < s->columns_
            && pos.row >= s->damageStart_ && pos.row < s->damageEnd_ && pos.row < s->rows_) {
            // The row's address is cached across glyphs. Whatever turns the row order, switches
            // buffers or replaces the cells must set glyphRow_ to -1, or glyphs would land in the
            // wrong row or in freed memory.
            if (pos.row != s->glyphRow_) {
                s->glyphRow_ = pos.row;
                s->glyphCells_ = s->buffer_->row(pos.row, s->columns_);
            }
            s->glyphCells_[pos.col] = TerminalGridCell{ch, s->currentPen_, 0};
            s->lastGlyph_ = true;
            s->lastGlyphRow_ = pos.row;
            s->cursorAfterGlyph_ = pos.col + 1;
            return 1;
        }
        s->putGlyph(*info, pos);
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos, int, void* user)
    {
        self(user)->cursorMoved(pos);
        return 1;
    }
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user)
    {
        self(user)->scroll(rect, downward, rightward);
        return 1;
    }
    static int moverect(VTermRect dest, VTermRect src, void* user)
    {
        TerminalScreen* s = self(user);
        // A full-width move to the top of the normal screen overwrites its first rows, so they are
        // saved first: a source starting at row 3 sends rows 0 to 2 to the scroll-back.
        if (dest.start_row == 0 && dest.start_col == 0 && dest.end_col == s->columns_ && s->buffer_ == &s->primary_)
            s->pushRows(src.start_row);
        s->moveCells(dest, src);
        return 1;
    }
    static int erase(VTermRect rect, int selective, void* user)
    {
        self(user)->eraseCells(rect.start_row, rect.end_row, rect.start_col, rect.end_col, selective != 0);
        return 1;
    }
    static int initpen(void* user)
    {
        TerminalScreen* s = self(user);
        s->current_ = TerminalPen{};
        s->vterm_->vterm_state_get_default_colors(s->state_, &s->current_.foreground, &s->current_.background);
        // Marks the index in currentPen_ as stale instead of looking it up now, so several
        // attribute changes in a row need no table entry for the pens in between.
        s->currentKnown_ = false;
        return 1;
    }
    static int setpenattr(VTermAttr attr, VTermValue* val, void* user)
    {
        TerminalScreen* s = self(user);
        TerminalPen& p = s->current_;
        switch (attr) {
        case VTERM_ATTR_BOLD:
            p.bold = val->boolean ? 1 : 0;
            break;
        case VTERM_ATTR_UNDERLINE:
            // The mask keeps the value inside the two bits attributeKey gives it; the font mask
            // below does the same for four.
            p.underline = unsigned(val->number) & 3;
            break;
        case VTERM_ATTR_ITALIC:
            p.italic = val->boolean ? 1 : 0;
            break;
        case VTERM_ATTR_BLINK:
            p.blink = val->boolean ? 1 : 0;
            break;
        case VTERM_ATTR_REVERSE:
            p.reverse = val->boolean ? 1 : 0;
            break;
        case VTERM_ATTR_STRIKE:
            p.strike = val->boolean ? 1 : 0;
            break;
        case VTERM_ATTR_FONT:
            p.font = unsigned(val->number) & 15;
            break;
        case VTERM_ATTR_FOREGROUND:
            p.foreground = val->color;
            break;
        case VTERM_ATTR_BACKGROUND:
            p.background = val->color;
            break;
        default:
            return 0;
        }
        s->currentKnown_ = false;
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user)
    {
        TerminalScreen* s = self(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            s->buffer_ = val->boolean ? &s->alternate_ : &s->primary_;
            // The cached row belongs to the buffer just left, and the last glyph does too: a glyph
            // on the new screen must not pass for a wrap from the old one.
            s->glyphRow_ = -1;
            s->lastGlyph_ = false;
            s->damage(0, s->rows_);
        } else if (prop == VTERM_PROP_REVERSE) {
            s->reverse_ = val->boolean != 0;
            s->damage(0, s->rows_);
        }
        // The listener's answer goes back to libvterm; without a listener the property counts as
        // accepted.
        return s->onTermProp ? s->onTermProp(prop, val) : 1;
    }
    static int bell(void* user)
    {
        if (self(user)->onBell)
            self(user)->onBell();
        return 1;
    }
    static int resize(int rows, int columns, VTermPos* delta, void* user)
    {
        return self(user)->resize(rows, columns, delta);
    }
    static int setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before, void* user)
    {
        TerminalScreen* s = self(user);
        if (row < 0 || row >= s->rows_)
            return 1;
        if (now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight) {
            TerminalGridCell* cells = s->buffer_->row(row, s->columns_);
            for (int c = 0; c < s->columns_; ++c) {
                // Line size is part of the pen, so the cells of the row need new pens that differ
                // just in that. The copy is needed because internPen may replace the table.
                TerminalPen p = s->pens_[cells[c].pen];
                p.doubleWidth = now->doublewidth;
                p.doubleHeight = now->doubleheight;
                cells[c].pen = s->internPen(p);
            }
            // The right half of a double-width line cannot be shown: it is cleared.
            if (now->doublewidth)
                s->eraseCells(row, row + 1, s->columns_ / 2, s->columns_, false);
            s->damage(row, row + 1);
        }
        return 1;
    }
};

// The order of steps matters: the size and the pens must be set before allocate, which fills the
// cells with the current pen. libvterm receives this object's address, so the object must stay in
// place while callbacks can run, and the function table passed in must outlive it too.
TerminalScreen::TerminalScreen(const VTermFunctions& vterm, VTerm* vt, int scrollbackLimit)
    : vterm_(&vterm), state_(vterm.vterm_obtain_state(vt)), scrollbackLimit_(std::max(0, scrollbackLimit))
{
    vterm.vterm_get_size(vt, &rows_, &columns_);
    lineInfoRows_ = rows_;
    refreshDefaultPen();
    vterm.vterm_state_get_default_colors(state_, &current_.foreground, &current_.background);
    currentPen_ = defaultPen_;
    allocate(primary_, rows_, columns_, nullptr);
    allocate(alternate_, rows_, columns_, nullptr);
    // libvterm keeps a pointer to the table, which is why it is static.
    static const VTermStateCallbacks callbacks = {
        &Callbacks::putglyph, &Callbacks::movecursor, &Callbacks::scrollrect, &Callbacks::moverect,
        &Callbacks::erase,    &Callbacks::initpen,    &Callbacks::setpenattr, &Callbacks::settermprop,
        &Callbacks::bell,     &Callbacks::resize,     &Callbacks::setlineinfo,
    };
    vterm.vterm_state_set_callbacks(state_, &callbacks, this);
}

TerminalScreen::TerminalScreen(int rows, int columns, int scrollbackLimit)
    : rows_(std::max(1, rows)), columns_(std::max(1, columns)), scrollbackLimit_(std::max(0, scrollbackLimit))
{
    // No line has attributes, and every cell keeps the default colours, flagged as such: the
    // emulator draws them in its own colours.
    lineInfoRows_ = 0;
    current_.foreground.type = VTERM_COLOR_DEFAULT_FG;
    current_.background.type = VTERM_COLOR_DEFAULT_BG;
    defaultPen_ = internPen(current_);
    currentPen_ = defaultPen_;
    allocate(primary_, rows_, columns_, nullptr);
    allocate(alternate_, rows_, columns_, nullptr);
}

// Cells that already use the former default pen keep it; the new index serves later blanks and the
// padding of scroll-back lines. Without a libvterm state nothing changes.
void TerminalScreen::refreshDefaultPen()
{
    if (!state_)
        return;
    TerminalPen blank;
    vterm_->vterm_state_get_default_colors(state_, &blank.foreground, &blank.background);
    defaultPen_ = internPen(blank);
}

// Builds the new grid apart from the old, so from may be the very buffer being replaced, as in
// resize. rows_ and columns_ must still hold the old size here, since they locate the rows of
// from.
void TerminalScreen::allocate(Buffer& buffer, int rows, int columns, const Buffer* from)
{
    Buffer fresh;
    fresh.cells.assign(size_t(rows) * size_t(columns), TerminalGridCell{0, currentPenIndex(), 0});
    fresh.order.resize(size_t(rows));
    fresh.continues.assign(size_t(rows), 0);
    for (int r = 0; r < rows; ++r)
        fresh.order[size_t(r)] = r;
    if (from) {
        const int keepRows = std::min(rows, rows_);
        const int keepColumns = std::min(columns, columns_);
        for (int r = 0; r < keepRows; ++r) {
            // Reading through the old order puts the rows back in screen order, to match the fresh
            // identity order. The continuation flags are indexed by stored row, hence the extra
            // lookup.
            std::copy_n(from->row(r, columns_), keepColumns, fresh.row(r, columns));
            fresh.continues[size_t(r)] = from->continues[size_t(from->order[size_t(r)])];
        }
    }
    buffer = std::move(fresh);
    glyphRow_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Pens and clusters

uint16_t TerminalScreen::internPen(const TerminalPen& pen)
{
    const uint64_t hash = penHash(pen);
    auto it = penIndex_.find(hash);
    if (it != penIndex_.end()) {
        for (uint16_t index : it->second)
            if (pens_[index] == pen)
                return index;
    }
    if (pens_.size() >= maxPens) {
        tidyTables();
        if (pens_.size() >= maxPens)
            return defaultPen_; // every pen in use: a new look falls back to the default one
    }
    // Read after the tidying, which may have shortened the table.
    const uint16_t index = uint16_t(pens_.size());
    pens_.push_back(pen);
    penTrimmable_.push_back(trimmable(pen) ? 1 : 0);
    penIndex_[hash].push_back(index);
    return index;
}

// Returns the table index with clusterBit set, which tells it from a plain character. If the table
// stays full, just the first character is kept and its combining marks are lost.
uint32_t TerminalScreen::internCluster(std::u32string_view characters)
{
    std::u32string key(characters);
    auto it = clusterIndex_.find(key);
    if (it != clusterIndex_.end())
        return clusterBit | it->second;
    if (clusters_.size() >= maxClusters) {
        tidyTables();
        if (clusters_.size() >= maxClusters)
            return characters.empty() ? 0 : characters[0] & ~clusterBit;
    }
    const uint32_t index = uint32_t(clusters_.size());
    clusters_.push_back(key);
    clusterIndex_.emplace(std::move(key), index);
    return clusterBit | index;
}

// A full table is tidied up; when nearly every entry is in use, the next few thousand misses do not
// scan every cell again.
void TerminalScreen::tidyTables()
{
    // Set while resize copies a line whose pen indices sit in a local array, which compactTables
    // cannot renumber.
    if (holdTables_)
        return;
    if (tidySkips_ > 0) {
        --tidySkips_;
        return;
    }
    compactTables();
    // More than 49151 pens or 49152 clusters left means that the scan gained little, so the next
    // 4096 requests are skipped.
    if (pens_.size() > maxPens * 3 / 4 || clusters_.size() > maxClusters * 3 / 4)
        tidySkips_ = 4096;
}

// Drops the pens and clusters no cell uses any more, so a program that cycles through colours
// cannot make the tables grow without end.
void TerminalScreen::compactTables()
{
    std::vector<uint8_t> penUsed(pens_.size(), 0);
    std::vector<uint8_t> clusterUsed(clusters_.size(), 0);
    auto markCell = [&](const TerminalGridCell& cell) {
        penUsed[cell.pen] = 1;
        // wideRest is tested before clusterBit because it is a marker and not an index into
        // clusters_.
        if (cell.character != wideRest && (cell.character & clusterBit))
            clusterUsed[cell.character & ~clusterBit] = 1;
    };
    for (const Buffer* b : {&primary_, &alternate_})
        for (const TerminalGridCell& cell : b->cells)
            markCell(cell);
    // A stored line starts with its runs, with the pen in the low 16 bits, followed by one
    // character per cell.
    scrollback_.forEach([&](ScrollLine& line) {
        for (uint16_t i = 0; i < line.runs; ++i)
            penUsed[line.data[i] & 0xFFFF] = 1;
        for (uint16_t i = 0; i < line.cells; ++i) {
            const uint32_t ch = line.data[line.runs + i];
            if (ch != wideRest && (ch & clusterBit))
                clusterUsed[ch & ~clusterBit] = 1;
        }
    });
    penUsed[defaultPen_] = 1;
    // A stale currentPen_ is neither kept nor mapped, since it is looked up again before use.
    if (currentKnown_)
        penUsed[currentPen_] = 1;

    std::vector<uint16_t> penMap(pens_.size(), 0);
    std::vector<TerminalPen> pens;
    for (size_t i = 0; i < pens_.size(); ++i)
        if (penUsed[i]) {
            // Kept pens close ranks in their old order: if 0 and 2 of three are used, 2 becomes 1.
            penMap[i] = uint16_t(pens.size());
            pens.push_back(pens_[i]);
        }
    std::vector<uint32_t> clusterMap(clusters_.size(), 0);
    std::vector<std::u32string> clusters;
    for (size_t i = 0; i < clusters_.size(); ++i)
        if (clusterUsed[i]) {
            clusterMap[i] = uint32_t(clusters.size());
            clusters.push_back(std::move(clusters_[i]));
        }
    auto mapCharacter = [&](uint32_t ch) {
        return ch != wideRest && (ch & clusterBit) ? clusterBit | clusterMap[ch & ~clusterBit] : ch;
    };
    for (Buffer* b : {&primary_, &alternate_})
        for (TerminalGridCell& cell : b->cells) {
            cell.pen = penMap[cell.pen];
            cell.character = mapCharacter(cell.character);
        }
    scrollback_.forEach([&](ScrollLine& line) {
        for (uint16_t i = 0; i < line.runs; ++i)
            line.data[i] = (line.data[i] & 0xFFFF0000u) | penMap[line.data[i] & 0xFFFF];
        for (uint16_t i = 0; i < line.cells; ++i)
            line.data[line.runs + i] = mapCharacter(line.data[line.runs + i]);
    });
    defaultPen_ = penMap[defaultPen_];
    if (currentKnown_)
        currentPen_ = penMap[currentPen_];

    pens_ = std::move(pens);
    penIndex_.clear();
    penTrimmable_.clear();
    for (size_t i = 0; i < pens_.size(); ++i) {
        penIndex_[penHash(pens_[i])].push_back(uint16_t(i));
        penTrimmable_.push_back(trimmable(pens_[i]) ? 1 : 0);
    }
    clusters_ = std::move(clusters);
    clusterIndex_.clear();
    for (size_t i = 0; i < clusters_.size(); ++i)
        clusterIndex_.emplace(clusters_[i], uint32_t(i));
}

// Protection and line size come with the glyph and not with the state's pen, so such a glyph gets
// its own variant of it.
uint16_t TerminalScreen::glyphPen(const VTermGlyphInfo& info)
{
    if (!info.protected_cell && !info.dwl && !info.dhl)
        return currentPenIndex();
    TerminalPen p = current_;
    p.protectedCell = info.protected_cell;
    p.doubleWidth = info.dwl;
    p.doubleHeight = info.dhl;
    return internPen(p);
}

std::u32string_view TerminalScreen::characters(const uint32_t& character) const
{
    if (character == 0 || character == wideRest)
        return {};
    if (character & clusterBit)
        return clusters_[character & ~clusterBit];
    // This view points at the caller's own variable, so that variable must outlive it. A cluster's
    // view lasts until the cluster table changes.
    return std::u32string_view(reinterpret_cast<const char32_t*>(&character), 1);
}

// ---------------------------------------------------------------------------------------------
// Changes of the cells

// A glyph of several characters (combining marks), or of none.
void TerminalScreen::putCluster(const VTermGlyphInfo& info, TerminalGridCell& cell)
{
    int count = 0;
    // The list ends at a zero, or at the cap when it is full.
    while (count < maxCharactersPerCell && info.chars[count])
        ++count;
    if (count == 0) {
        // Nothing to write: the cell is blanked and keeps its colours.
        TerminalPen p = pens_[cell.pen];
        p.protectedCell = info.protected_cell;
        p.doubleWidth = info.dwl;
        p.doubleHeight = info.dhl;
        cell.pen = internPen(p);
        cell.character = 0;
        return;
    }
    // The pen goes into the cell before the cluster is looked up: if that lookup tidies the
    // tables, the cell is renumbered with the rest, where a local copy would go stale.
    cell.pen = glyphPen(info);
    cell.character = internCluster(std::u32string_view(reinterpret_cast<const char32_t*>(info.chars), size_t(count)));
}

void TerminalScreen::putGlyph(const VTermGlyphInfo& info, VTermPos pos)
{
    if (pos.row < 0 || pos.row >= rows_ || pos.col < 0 || pos.col >= columns_)
        return;
    TerminalGridCell* cells = buffer_->row(pos.row, columns_);
    TerminalGridCell& cell = cells[pos.col];
    const uint32_t first = info.chars[0];
    const bool plainLine = !info.protected_cell && !info.dwl && !info.dhl;
    if (first && !info.chars[1] && !(first & clusterBit)) {
        // The common case, one character in the state's pen, costs two stores.
        cell.character = first;
        cell.pen = plainLine && currentKnown_ ? currentPen_ : glyphPen(info);
    } else {
        putCluster(info, cell);
    }
    // The cells covered by a wide glyph hold a marker, so that readers can tell them from blanks.
    // The loop stops at the right edge.
    if (info.width > 1) {
        for (int c = 1; c < info.width && pos.col + c < columns_; ++c)
            cells[pos.col + c].character = wideRest;
    }
    if (pos.row < damageStart_ || pos.row >= damageEnd_)
        damage(pos.row, pos.row + 1);

    // A glyph at the start of the row below the last one, with no cursor move between them: only
    // the state's own wrap at the margin puts it there.
    if (pos.col == 0 && lastGlyph_ && pos.row == lastGlyphRow_ + 1 && lastGlyphRow_ >= 0)
        buffer_->continues[size_t(buffer_->order[size_t(lastGlyphRow_)])] = 1;
    // Where the state leaves the cursor: after the glyph, or on it at the margin (waiting to wrap).
    const int rowWidth = plainLine || !info.dwl ? columns_ : columns_ / 2;
    // In 80 columns, a narrow glyph at column 79 leaves the cursor on 79, and a wide one at 78
    // leaves it on 78. On a double-width line the margin is at 40.
    const int width = info.width > 1 ? info.width : 1;
    lastGlyph_ = true;
    lastGlyphRow_ = pos.row;
    cursorAfterGlyph_ = pos.col + width >= rowWidth ? pos.col : pos.col + width;
}

// A move to the place expected after the last glyph is the glyph's own advance and is ignored.
// Another position, as after a line feed, means that a glyph at the start of the next row is no
// wrap.
void TerminalScreen::cursorMoved(VTermPos pos)
{
    if (lastGlyph_ && (pos.row != lastGlyphRow_ || pos.col != cursorAfterGlyph_))
        lastGlyph_ = false;
}

void TerminalScreen::eraseCells(int startRow, int endRow, int startColumn, int endColumn, bool selective)
{
    startRow = std::max(0, startRow);
    // lineInfoRows_ bounds the rows for which libvterm can be asked; during a shrink it is already
    // smaller than rows_. When it is 0 the function returns before it touches the state.
    endRow = std::min({rows_, lineInfoRows_, endRow});
    startColumn = std::max(0, startColumn);
    endColumn = std::min(columns_, endColumn);
    if (startRow >= endRow || startColumn >= endColumn)
        return;
    for (int r = startRow; r < endRow; ++r) {
        const VTermLineInfo* info = vterm_->vterm_state_get_lineinfo(state_, r);
        // Fetched again for each row, because the internPen call for a double-size row may
        // renumber the pens.
        uint16_t pen = currentPenIndex();
        if (info->doublewidth || info->doubleheight) {
            TerminalPen p = current_;
            p.doubleWidth = info->doublewidth;
            p.doubleHeight = info->doubleheight;
            pen = internPen(p);
        }
        TerminalGridCell* cells = buffer_->row(r, columns_);
        if (selective) {
            // A selective erase steps over protected cells and leaves the row's continuation flag
            // as it was.
            for (int c = startColumn; c < endColumn; ++c)
                if (!pens_[cells[c].pen].protectedCell)
                    cells[c] = TerminalGridCell{0, pen, 0};
        } else {
            fillCells(cells + startColumn, cells + endColumn, TerminalGridCell{0, pen, 0});
            // Once the last column is cleared, the text no longer runs on into the next row.
            if (endColumn == columns_)
                buffer_->continues[size_t(buffer_->order[size_t(r)])] = 0;
        }
    }
    damage(startRow, endRow);
}

void TerminalScreen::moveCells(VTermRect dest, VTermRect src)
{
    const int width = src.end_col - src.start_col;
    // Positive when the content moves up. Rows outside the screen are skipped below, but columns
    // are not checked, so callers must pass ones inside the grid.
    const int downward = src.start_row - dest.start_row;
    if (width <= 0)
        return;
    auto moveRow = [&](int row) {
        const int from = row + downward;
        if (row < 0 || row >= rows_ || from < 0 || from >= rows_)
            return;
        std::memmove(buffer_->row(row, columns_) + dest.start_col, buffer_->row(from, columns_) + src.start_col,
                     size_t(width) * sizeof(TerminalGridCell));
    };
    // When rows move down, copying starts at the bottom so that a source row is read before it is
    // overwritten: moving rows 0 to 2 down by one copies 2 to 3, then 1 to 2, then 0 to 1.
    if (downward < 0) {
        for (int row = dest.end_row - 1; row >= dest.start_row; --row)
            moveRow(row);
    } else {
        for (int row = dest.start_row; row < dest.end_row; ++row)
            moveRow(row);
    }
    damage(std::min(dest.start_row, src.start_row), std::max(dest.end_row, src.end_row));
}

// A positive downward moves the content up and a positive rightward moves it left, as libvterm
// defines them. Vacated cells are cleared with the current pen.
void TerminalScreen::scroll(VTermRect rect, int downward, int rightward)
{
    rect.start_row = std::max(0, rect.start_row);
    rect.end_row = std::min(rows_, rect.end_row);
    rect.start_col = std::max(0, rect.start_col);
    rect.end_col = std::min(columns_, rect.end_col);
    const int height = rect.end_row - rect.start_row;
    const int width = rect.end_col - rect.start_col;
    if (height <= 0 || width <= 0)
        return;
    if (lastGlyph_ && rightward == 0 && lastGlyphRow_ >= rect.start_row && lastGlyphRow_ < rect.end_row) {
        // The last glyph's row travels with the text. On a 24-row screen, a wrap at row 23 scrolls
        // by one and makes it 22, so the next glyph on row 23 is still seen as its continuation.
        lastGlyphRow_ -= downward;
        if (lastGlyphRow_ < rect.start_row || lastGlyphRow_ >= rect.end_row)
            lastGlyph_ = false;
    }
    if (std::abs(downward) >= height || std::abs(rightward) >= width) {
        eraseCells(rect.start_row, rect.end_row, rect.start_col, rect.end_col, false);
        return;
    }
    if (rightward == 0 && rect.start_col == 0 && rect.end_col == columns_) {
        // Whole rows: their indices turn, and the rows coming in are cleared.
        auto first = buffer_->order.begin() + rect.start_row;
        auto last = buffer_->order.begin() + rect.end_row;
        if (downward > 0) {
            // Rows leaving the top of the normal screen are saved before the order turns, while
            // they are still rows 0 and up. The alternate screen and regions that start lower save
            // nothing.
            if (rect.start_row == 0 && buffer_ == &primary_)
                pushRows(downward);
            // For 24 rows and a shift of one, the order 0, 1, … 23 becomes 1, … 23, 0: the storage
            // of the old top row becomes the bottom row and is cleared next.
            std::rotate(first, first + downward, last);
            glyphRow_ = -1;
            eraseCells(rect.end_row - downward, rect.end_row, 0, columns_, false);
        } else {
            std::rotate(first, last + downward, last);
            glyphRow_ = -1;
            eraseCells(rect.start_row, rect.start_row - downward, 0, columns_, false);
        }
        damage(rect.start_row, rect.end_row);
        return;
    }
    // Part of the width moves, so cells are copied. For columns 10 to 20 and a rightward of 3,
    // cells 13 to 20 go to 10 to 17, and 17 to 20 are cleared; the ends are exclusive.
    VTermRect dest = rect, src = rect;
    if (rightward >= 0) {
        dest.end_col = rect.end_col - rightward;
        src.start_col = rect.start_col + rightward;
    } else {
        dest.start_col = rect.start_col - rightward;
        src.end_col = rect.end_col + rightward;
    }
    if (downward >= 0) {
        dest.end_row = rect.end_row - downward;
        src.start_row = rect.start_row + downward;
    } else {
        dest.start_row = rect.start_row - downward;
        src.end_row = rect.end_row + downward;
    }
    moveCells(dest, src);
    VTermRect cleared = rect;
    if (downward > 0)
        cleared.start_row = rect.end_row - downward;
    else if (downward < 0)
        cleared.end_row = rect.start_row - downward;
    if (rightward > 0)
        cleared.start_col = rect.end_col - rightward;
    else if (rightward < 0)
        cleared.end_col = rect.start_col - rightward;
    eraseCells(cleared.start_row, cleared.end_row, cleared.start_col, cleared.end_col, false);
}

// ---------------------------------------------------------------------------------------------
// The scroll-back

void TerminalScreen::pushRows(int count)
{
    for (int r = 0; r < count && r < rows_; ++r)
        pushLine(buffer_->row(r, columns_), buffer_->continues[size_t(buffer_->order[size_t(r)])] != 0);
}

// Stores a row without its trailing blanks, as runs of equal pens followed by the characters.
// Three letters in one pen at the start of an otherwise blank 80-column row take four values: one
// run and three characters.
void TerminalScreen::pushLine(const TerminalGridCell* cells, bool continues)
{
    // Counted even when no scroll-back is kept.
    pushedLines_++;
    if (scrollbackLimit_ == 0)
        return;
    // Trailing blanks of a line mostly share one pen: once that pen is known to be left off,
    // the cells before it are compared whole.
    int used = columns_;
    while (used > 0) {
        const TerminalGridCell last = cells[used - 1];
        if (last.character != 0 || !penTrimmable_[last.pen])
            break;
        --used;
        while (used > 0 && cells[used - 1].character == 0 && cells[used - 1].pen == last.pen)
            --used;
    }
    // The runs are gathered in one pass and copied in front of the characters.
    runScratch_.resize(size_t(std::max(used, 1)));
    uint32_t* runStarts = runScratch_.data();
    int runs = 0;
    uint16_t pen = 0;
    // The first cell opens a run in any case, because 0 is a valid pen index and would match the
    // initial value. The start column sits in the upper 16 bits.
    for (int c = 0; c < used; ++c)
        if (c == 0 || cells[c].pen != pen) {
            pen = cells[c].pen;
            runStarts[runs++] = uint32_t(c) << 16 | pen;
        }
    ScrollLine& line = scrollback_.pushBack(size_t(scrollbackLimit_));
    // A slot given up by the oldest line keeps its memory unless it is far too big; emptied
    // first, so growing it never copies the old line's contents.
    const size_t size = size_t(runs + used);
    // For a line of 4 values, a slot with room for up to 24 is reused and a larger one is
    // released.
    if (line.data.capacity() > 2 * size + 16)
        std::vector<uint32_t>().swap(line.data);
    line.data.clear();
    line.data.resize(size);
    line.cells = uint16_t(used);
    line.runs = uint16_t(runs);
    line.continues = continues;
    uint32_t* out = line.data.data();
    std::copy_n(runStarts, runs, out);
    out += runs;
    for (int c = 0; c < used; ++c)
        out[c] = cells[c].character;
}

// Lines count back from -1, the newest: with 100 stored, -1 is index 99, -100 is index 0, and -101
// gives null.
const TerminalScreen::ScrollLine* TerminalScreen::scrollLine(int line) const
{
    const int index = int(scrollback_.size()) + line;
    if (line >= 0 || index < 0)
        return nullptr;
    return &scrollback_[size_t(index)];
}

// A lower limit drops the oldest lines at once, and a negative one counts as 0.
void TerminalScreen::setScrollbackLimit(int lines)
{
    scrollbackLimit_ = std::max(0, lines);
    scrollback_.keepNewest(size_t(scrollbackLimit_));
}

// ---------------------------------------------------------------------------------------------
// Resizing

bool TerminalScreen::rowIsBlankFrom(int row, int column) const
{
    const TerminalGridCell* cells = buffer_->row(row, columns_);
    for (int c = column; c < columns_; ++c)
        if (cells[c].character != 0)
            return false;
    return true;
}

// Fits both screens to the new size and moves lines between the normal screen and its scroll-back.
// While the alternate screen is showing, no lines move. The row changes are added to delta so that
// the cursor stays with its text.
int TerminalScreen::resize(int rows, int columns, VTermPos* delta)
{
    const bool alternate = altScreen();
    const int oldRows = rows_;
    if (!alternate && rows < oldRows) {
        // Fewer rows: the lines above the cursor that would be cut go to the scroll-back, as far
        // as the rows below the cursor are blank.
        VTermPos cursor;
        vterm_->vterm_state_get_cursorpos(state_, &cursor);
        int row = oldRows - 1;
        for (; row >= rows; --row)
            if (!rowIsBlankFrom(row, 0) || cursor.row == row)
                break;
        // Never the cursor's own line, though: libvterm's screen took the cursor above the
        // screen (a negative row, then read and written outside its arrays) when text below the
        // cursor went deeper than the new height. What lies below the new bottom then goes.
        const int up = std::min(row + 1 - rows, cursor.row);
        if (up > 0) {
            // The state already has its new number of rows: rows past them are not cleared, they go.
            lineInfoRows_ = rows;
            scroll(VTermRect{0, oldRows, 0, columns_}, up, 0);
            delta->row -= up;
        }
    }
    // Both grids are rebuilt before rows_ and columns_ change, as allocate reads the old size from
    // them.
    allocate(primary_, rows, columns, &primary_);
    allocate(alternate_, rows, columns, &alternate_);
    rows_ = rows;
    columns_ = columns;
    lineInfoRows_ = rows;
    lastGlyph_ = false;

    // If rows are added than the scroll-back has lines, the loop stops early and the remaining new
    // rows stay blank at the bottom.
    if (!alternate && rows > oldRows) {
        // More rows: lines come back from the scroll-back above the screen.
        for (int n = rows - oldRows; n > 0 && !scrollback_.empty(); --n) {
            scroll(VTermRect{0, rows_, 0, columns_}, -1, 0);
            // Room in the pen table for every pen of the line first, and no tidying up while it
            // is copied: that would renumber the pens of the cells read below.
            if (pens_.size() + size_t(columns_) + 1 >= maxPens)
                compactTables();
            holdTables_ = true;
            const ScrollLine& line = scrollback_[scrollback_.size() - 1];
            TerminalGridCell* cells = buffer_->row(0, columns_);
            std::vector<TerminalGridCell> spread;
            this->line(-1, spread);
            // A line coming back takes the colours and attributes it had; protection and the
            // line's double size are the row's, as the clearing scroll left them.
            const VTermLineInfo* info = vterm_->vterm_state_get_lineinfo(state_, 0);
            uint16_t from = 0, to = 0;
            bool mapped = false;
            auto restored = [&](uint16_t pen) {
                // Neighbouring cells mostly share a pen, so the last translation is remembered and
                // a run costs one lookup.
                if (!mapped || pen != from) {
                    TerminalPen p = pens_[pen];
                    p.protectedCell = 0;
                    p.doubleWidth = info->doublewidth;
                    p.doubleHeight = info->doubleheight;
                    from = pen;
                    to = internPen(p);
                    mapped = true;
                }
                return to;
            };
            for (int c = 0; c < columns_;) {
                const bool wide = c < line.cells && isWide(spread.data(), columns_, c);
                cells[c].character = spread[size_t(c)].character;
                cells[c].pen = restored(spread[size_t(c)].pen);
                // The second half of a wide character gets the marker, and the step of two keeps
                // the loop from overwriting it.
                if (wide && c + 1 < columns_)
                    cells[c + 1].character = wideRest;
                c += wide ? 2 : 1;
            }
            holdTables_ = false;
            buffer_->continues[size_t(buffer_->order[0])] = line.continues ? 1 : 0;
            // Removed last, because line refers to the slot inside the ring.
            scrollback_.popBack();
            pushedLines_--;
            delta->row++;
        }
    }
    damage(0, rows_);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Reading

const TerminalGridCell* TerminalScreen::line(int line, std::vector<TerminalGridCell>& scratch) const
{
    if (line >= 0)
        return line < rows_ ? buffer_->row(line, columns_) : nullptr;
    const ScrollLine* stored = scrollLine(line);
    if (!stored)
        return nullptr;
    scratch.resize(size_t(columns_));
    const int kept = std::min<int>(stored->cells, columns_);
    const uint32_t* characters = stored->data.data() + stored->runs;
    for (uint16_t r = 0; r < stored->runs; ++r) {
        const int start = int(stored->data[r] >> 16);
        // A run ends where the next one starts, and the last run ends with the stored cells.
        const int end = r + 1 < stored->runs ? int(stored->data[r + 1] >> 16) : stored->cells;
        const uint16_t pen = uint16_t(stored->data[r] & 0xFFFF);
        for (int c = start; c < std::min(end, kept); ++c)
            scratch[size_t(c)] = TerminalGridCell{characters[c], pen, 0};
    }
    std::fill(scratch.begin() + kept, scratch.end(), TerminalGridCell{0, defaultPen_, 0});
    return scratch.data();
}

// For a scroll-back line this is the length after trimming, and it may exceed the present width if
// the screen has narrowed since.
int TerminalScreen::storedCells(int line) const
{
    if (line >= 0)
        return line < rows_ ? columns_ : 0;
    const ScrollLine* stored = scrollLine(line);
    return stored ? stored->cells : 0;
}

bool TerminalScreen::lineContinues(int line) const
{
    if (line >= 0)
        return line < rows_ && buffer_->continues[size_t(buffer_->order[size_t(line)])] != 0;
    const ScrollLine* stored = scrollLine(line);
    return stored && stored->continues;
}

VTermLineInfo TerminalScreen::lineInfo(int row) const
{
    if (row < 0 || row >= rows_ || !state_)
        return VTermLineInfo{};
    return *vterm_->vterm_state_get_lineinfo(state_, row);
}

std::pair<int, int> TerminalScreen::takeDamage()
{
    // The range may date from a taller screen, so its end is cut to the present rows. The end is
    // exclusive, and 0, 0 means that nothing changed.
    const int end = std::min(damageEnd_, rows_);
    const std::pair<int, int> rows = damageStart_ < end ? std::pair(damageStart_, end) : std::pair(0, 0);
    // An empty range fails the row test in putglyph, so the next glyph takes the slow path, which
    // records damage again.
    damageStart_ = 1 << 30;
    damageEnd_ = 0;
    return rows;
}

} // namespace kol
