#include "terminal/TerminalEmulator.h"

#include <QUrl>
#include <algorithm>
#include <climits>
#include <cstring>

namespace kol {

namespace {

constexpr unsigned char BEL = 0x07, CAN = 0x18, SUB = 0x1A, ESC = 0x1B;
constexpr size_t maxLinks = 4096;

// Where a UTF-8 sequence starts that the end of `data` cuts short; npos when none. libvterm 0.1.4
// reads a character cut between two writes as two invalid ones.
size_t incompleteUtf8Tail(const char* data, size_t size)
{
    // libvterm also reads the old five- and six-byte forms.
    for (size_t back = 1; back <= 5 && back <= size; ++back) {
        const unsigned char b = static_cast<unsigned char>(data[size - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const size_t length = (b & 0xE0) == 0xC0 ? 2
            : (b & 0xF0) == 0xE0                 ? 3
            : (b & 0xF8) == 0xF0                 ? 4
            : (b & 0xFC) == 0xF8                 ? 5
            : (b & 0xFE) == 0xFC                 ? 6
                                                 : 1;
        return length > back ? size - back : std::string::npos;
    }
    return std::string::npos;
}

// How libvterm reads the output, as far as strings go: BEL, CAN, SUB and ESC \ end an OSC or DCS
// string (the 8-bit ST is a UTF-8 byte here, not a terminator); ESC followed by anything else ends
// it and starts a new sequence, except control bytes, which act without ending anything (BEL
// after that ESC too; the guard leaves those out); NUL and DEL are ignored everywhere;
// intermediate bytes between ESC and ] or P are passed over.
struct StringScan {
    enum State { Ground, Esc, String, StringEsc };
    State state = Ground;
    size_t start = std::string::npos; // where the open string began (its ESC)
    size_t escAt = std::string::npos; // the last ESC read, when in these data

    // Reads data[from, size); stops early (returning the position after it) at the end of a
    // string when `stopAtStringEnd`.
    size_t run(const char* data, size_t size, size_t from, bool stopAtStringEnd)
    {
        size_t i = from;
        while (i < size) {
            if (state == Ground) {
                const void* hit = std::memchr(data + i, ESC, size - i);
                if (!hit)
                    return size;
                escAt = size_t(static_cast<const char*>(hit) - data);
                i = escAt + 1;
                state = Esc;
                continue;
            }
            const unsigned char b = static_cast<unsigned char>(data[i]);
            const bool inString = state == String || state == StringEsc;
            if (b == CAN || b == SUB) {
                state = Ground;
            } else if (b == ESC) {
                escAt = i;
                state = inString ? StringEsc : Esc;
            } else if (b == 0 || b == 0x7F) {
                // ignored
            } else if (state == String) {
                if (b == BEL)
                    state = Ground;
            } else if (state == StringEsc) {
                if (b == '\\') {
                    state = Ground;
                } else if (b >= 0x20) {
                    state = Esc; // the string ends; this byte follows a new ESC
                    if (stopAtStringEnd)
                        return i;
                    continue;
                }
            } else if (b == ']' || b == 'P') { // state Esc
                state = String;
                start = escAt;
            } else if (b >= 0x30 && b < 0x80) {
                // libvterm passes over intermediate bytes (0x20-0x2F) and bytes of UTF-8
                // characters between ESC and what follows it
                state = Ground;
            }
            ++i;
            if (stopAtStringEnd && inString && state != String && state != StringEsc)
                return i;
        }
        return size;
    }
    bool inString() const { return state == String || state == StringEsc; }
};

// Where to hold back the end of `data` until more arrives: an OSC or DCS string still open at
// its end, an ESC at its very end, or a cut UTF-8 character; npos when nothing is held.
size_t holdBackStart(const char* data, size_t size, bool* stringEndsInEsc)
{
    StringScan scan;
    scan.run(data, size, 0, false);
    *stringEndsInEsc = scan.state == StringScan::StringEsc;
    if (scan.inString())
        return scan.start;
    // An ESC at the end: what follows it may open a string in the next write.
    if (scan.state == StringScan::Esc)
        return scan.escAt;
    return incompleteUtf8Tail(data, size);
}

} // namespace

namespace {

QColor toQColor(const VTermColor& c) { return QColor(c.rgb.red, c.rgb.green, c.rgb.blue); }

VTermColor toVTerm(const QColor& c)
{
    VTermColor v;
    vterm_color_rgb(&v, uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    return v;
}

} // namespace

struct TerminalEmulator::Callbacks {
    static TerminalEmulator* self(void* user) { return static_cast<TerminalEmulator*>(user); }

    static int damage(VTermRect rect, void* user)
    {
        self(user)->noteDamage(rect.start_row, rect.end_row);
        return 1;
    }
    static int moverect(VTermRect dest, VTermRect src, void* user)
    {
        self(user)->noteDamage(std::min(dest.start_row, src.start_row), std::max(dest.end_row, src.end_row));
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue* val, void* user)
    {
        TerminalEmulator* t = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            t->cursorVisible_ = val->boolean;
            break;
        case VTERM_PROP_CURSORBLINK:
            t->cursorBlink_ = val->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            t->altScreen_ = val->boolean;
            break;
        case VTERM_PROP_REVERSE:
            t->reverseVideo_ = val->boolean;
            break;
        case VTERM_PROP_CURSORSHAPE:
            t->cursorShape_ = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? CursorShape::Underline
                : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT             ? CursorShape::Bar
                                                                              : CursorShape::Block;
            break;
        case VTERM_PROP_TITLE:
            t->title_ = QString::fromUtf8(val->string ? val->string : "");
            if (t->onTitle)
                t->onTitle(t->title_);
            break;
        default:
            break;
        }
        if (prop == VTERM_PROP_ALTSCREEN || prop == VTERM_PROP_REVERSE)
            t->noteDamage(0, t->rows_);
        t->generation_++;
        return 1;
    }
    static int bell(void* user)
    {
        if (self(user)->onBell)
            self(user)->onBell();
        return 1;
    }
    static int resize(int, int, void*) { return 1; }
    static int pushline(int cols, const VTermScreenCell* cells, void* user)
    {
        self(user)->pushLine(cols, cells);
        return 1;
    }
    static int popline(int cols, VTermScreenCell* cells, void* user)
    {
        return self(user)->popLine(cols, cells) ? 1 : 0;
    }
    static int osc(const char* command, size_t length, void* user)
    {
        self(user)->handleOsc(std::string_view(command, length));
        return 1;
    }
    static void output(const char* s, size_t len, void* user)
    {
        if (self(user)->onOutput)
            self(user)->onOutput(std::string_view(s, len));
    }
};


TerminalEmulator::TerminalEmulator(int rows, int columns, int scrollbackLimit)
    : rows_(std::max(1, rows)), columns_(std::max(1, columns)), scrollbackLimit_(std::max(0, scrollbackLimit))
{
    vt_ = vterm_new(rows_, columns_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, &Callbacks::output, this);
    screen_ = vterm_obtain_screen(vt_);
    state_ = vterm_obtain_state(vt_);
    static const VTermScreenCallbacks screenCallbacks = {
        // No cursor callback: it would run for every character; the view asks for the position.
        &Callbacks::damage, &Callbacks::moverect, nullptr, &Callbacks::settermprop,
        &Callbacks::bell,   &Callbacks::resize,   &Callbacks::pushline,   &Callbacks::popline,
    };
    static const VTermParserCallbacks fallbacks = {
        nullptr, nullptr, nullptr, nullptr, &Callbacks::osc, nullptr, nullptr,
    };
    vterm_screen_set_callbacks(screen_, &screenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_damage_merge(screen_, VTERM_DAMAGE_SCROLL);
    vterm_screen_reset(screen_, 1);
    std::array<QColor, 16> ansi = {
        QColor(0, 0, 0),       QColor(205, 0, 0),     QColor(0, 205, 0),   QColor(205, 205, 0),
        QColor(0, 0, 238),     QColor(205, 0, 205),   QColor(0, 205, 205), QColor(229, 229, 229),
        QColor(127, 127, 127), QColor(255, 0, 0),     QColor(0, 255, 0),   QColor(255, 255, 0),
        QColor(92, 92, 255),   QColor(255, 0, 255),   QColor(0, 255, 255), QColor(255, 255, 255)};
    setColors(foreground_, background_, ansi);
}

TerminalEmulator::~TerminalEmulator()
{
    vterm_free(vt_);
}

void TerminalEmulator::write(std::string_view bytes)
{
    if (bytes.empty())
        return;
    modes_.feed(bytes);
    std::string guarded;
    if (guard_.filter(bytes, guarded))
        bytes = guarded;
    std::string restart; // the ESC that ended a left-out string, with what follows it
    if (droppingString_) {
        // The rest of a string too long to hold: libvterm never sees it.
        StringScan scan;
        scan.state = droppingAfterEsc_ ? StringScan::StringEsc : StringScan::String;
        const size_t end = scan.run(bytes.data(), bytes.size(), 0, true);
        droppingAfterEsc_ = scan.state == StringScan::StringEsc;
        if (scan.inString())
            return;
        droppingString_ = false;
        if (scan.state != StringScan::Esc) {
            bytes = bytes.substr(end);
        } else if (scan.escAt != std::string::npos && scan.escAt < end) {
            bytes = bytes.substr(scan.escAt); // an ESC ended it and starts something new
        } else {
            restart = "\x1b"; // that ESC came at the end of the previous write
            restart.append(bytes.substr(end));
            bytes = restart;
        }
    }
    std::string all; // held back before, then these bytes (nothing is held while leaving out)
    if (!held_.empty()) {
        held_.append(bytes);
        all.swap(held_);
        bytes = all;
    }
    if (bytes.empty())
        return;
    bool endsInEsc = false;
    const size_t open = holdBackStart(bytes.data(), bytes.size(), &endsInEsc);
    if (open != std::string::npos) {
        if (bytes.size() - open <= maxHeldString) {
            held_.assign(bytes.substr(open));
        } else {
            // libvterm 0.1.4 misreads a string cut between two writes (it loses its head, and
            // can write past its buffer): a string longer than can be held is left out whole.
            droppingString_ = true;
            droppingAfterEsc_ = endsInEsc;
        }
        bytes = bytes.substr(0, open);
    }
    feed(bytes.data(), bytes.size());
}

void TerminalEmulator::noteDamage(int startRow, int endRow)
{
    generation_++;
    damageStart_ = std::min(damageStart_, std::max(0, startRow));
    damageEnd_ = std::max(damageEnd_, std::min(rows_, endRow));
}

std::pair<int, int> TerminalEmulator::takeDamage()
{
    const int end = std::min(damageEnd_, rows_);
    const std::pair<int, int> rows = damageStart_ < end ? std::pair(damageStart_, end) : std::pair(0, 0);
    damageStart_ = INT_MAX;
    damageEnd_ = 0;
    return rows;
}

void TerminalEmulator::feed(const char* data, size_t size)
{
    if (size == 0)
        return;
    vterm_input_write(vt_, data, size);
    vterm_screen_flush_damage(screen_);
    generation_++;
    if (onDamage)
        onDamage();
}

void TerminalEmulator::handleOsc(std::string_view command)
{
    size_t semi = command.find(';');
    std::string_view number = command.substr(0, semi);
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : command.substr(semi + 1);
    if (number == "7") {
        QUrl url(QString::fromUtf8(rest.data(), qsizetype(rest.size())));
        QString folder = url.isValid() && url.scheme() == QLatin1String("file") ? url.path()
                                                                                 : QString::fromUtf8(rest.data(), qsizetype(rest.size()));
        if (folder != workingDirectory_) {
            workingDirectory_ = folder;
            if (onWorkingDirectory)
                onWorkingDirectory(folder);
        }
    } else if (number == "8") {
        // 8;params;target opens a link, 8;; closes it. The cursor is where the link text starts or ends.
        size_t semi2 = rest.find(';');
        std::string_view target = semi2 == std::string_view::npos ? std::string_view() : rest.substr(semi2 + 1);
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        if (openLink_) {
            openLink_->endLine = absoluteLine(pos.row);
            openLink_->endColumn = pos.col;
            if (openLink_->endLine > openLink_->startLine
                || (openLink_->endLine == openLink_->startLine && openLink_->endColumn > openLink_->startColumn)) {
                if (links_.size() >= maxLinks)
                    links_.erase(links_.begin(), links_.begin() + long(maxLinks / 4));
                links_.push_back(*openLink_);
            }
            openLink_.reset();
        }
        if (!target.empty())
            openLink_ = Link{absoluteLine(pos.row), pos.col, 0, 0,
                             QString::fromUtf8(target.data(), qsizetype(target.size()))};
    }
    // 52 (clipboard writes) and every other number are ignored.
}

std::optional<QString> TerminalEmulator::hyperlinkAt(int line, int column) const
{
    const int64_t abs = absoluteLine(line);
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
        bool afterStart = abs > it->startLine || (abs == it->startLine && column >= it->startColumn);
        bool beforeEnd = abs < it->endLine || (abs == it->endLine && column < it->endColumn);
        if (afterStart && beforeEnd)
            return it->target;
    }
    return std::nullopt;
}

void TerminalEmulator::pushLine(int columns, const VTermScreenCell* cells)
{
    if (scrollbackLimit_ == 0) {
        pushedLines_++;
        return;
    }
    ScrollbackLine line;
    if (scrollback_.size() >= size_t(scrollbackLimit_)) {
        line = std::move(scrollback_.front());
        scrollback_.pop_front();
    } else if (!spareLines_.empty()) {
        line = std::move(spareLines_.back());
        spareLines_.pop_back();
    }
    // Trailing blank cells in the default background are not kept: most lines are short.
    int used = columns;
    while (used > 0 && cells[used - 1].chars[0] == 0 && VTERM_COLOR_IS_DEFAULT_BG(&cells[used - 1].bg)
           && !cells[used - 1].attrs.reverse)
        --used;
    line.cells.assign(cells, cells + used);
    line.continues = used == columns && continuesAfter(cells, columns);
    scrollback_.push_back(std::move(line));
    pushedLines_++;
}

bool TerminalEmulator::popLine(int columns, VTermScreenCell* cells)
{
    if (scrollback_.empty())
        return false;
    ScrollbackLine& line = scrollback_.back();
    int n = std::min<int>(columns, int(line.cells.size()));
    std::copy(line.cells.begin(), line.cells.begin() + n, cells);
    for (int c = n; c < columns; ++c)
        cells[c] = blankCell();
    spareLines_.push_back(std::move(line));
    scrollback_.pop_back();
    pushedLines_--;
    return true;
}

VTermScreenCell TerminalEmulator::blankCell() const
{
    VTermScreenCell blank{};
    blank.width = 1;
    vterm_state_get_default_colors(state_, &blank.fg, &blank.bg);
    blank.fg.type |= VTERM_COLOR_DEFAULT_FG;
    blank.bg.type |= VTERM_COLOR_DEFAULT_BG;
    return blank;
}

// libvterm 0.1.4 does not tell a wrapped line from one ended by the program: a line whose last
// cell holds a character (a space the program wrote included) is taken to go on in the next.
bool TerminalEmulator::continuesAfter(const VTermScreenCell* cells, int columns)
{
    if (columns < 1)
        return false;
    const VTermScreenCell& last = cells[columns - 1];
    if (last.chars[0] != 0 && last.chars[0] != uint32_t(-1))
        return true;
    // The right half of a wide character in the last two cells.
    return columns >= 2 && cells[columns - 2].width == 2 && cells[columns - 2].chars[0] != 0;
}

bool TerminalEmulator::lineContinues(int line) const
{
    if (line < 0) {
        const int index = int(scrollback_.size()) + line;
        return index >= 0 && scrollback_[size_t(index)].continues;
    }
    if (line >= rows_ - 1)
        return false;
    VTermScreenCell cells[2];
    const int first = std::max(0, columns_ - 2);
    for (int c = first; c < columns_; ++c)
        vterm_screen_get_cell(screen_, VTermPos{line, c}, &cells[c - first]);
    return continuesAfter(cells, columns_ - first);
}

void TerminalEmulator::rowCells(int line, std::vector<VTermScreenCell>& out) const
{
    out.resize(size_t(columns_));
    if (line < 0) {
        const int index = int(scrollback_.size()) + line;
        int n = 0;
        if (index >= 0) {
            const std::vector<VTermScreenCell>& stored = scrollback_[size_t(index)].cells;
            n = std::min(columns_, int(stored.size()));
            std::copy(stored.begin(), stored.begin() + n, out.begin());
        }
        const VTermScreenCell blank = blankCell();
        std::fill(out.begin() + n, out.end(), blank);
        return;
    }
    if (line >= rows_) {
        std::fill(out.begin(), out.end(), blankCell());
        return;
    }
    for (int c = 0; c < columns_; ++c)
        vterm_screen_get_cell(screen_, VTermPos{line, c}, &out[size_t(c)]);
}

QColor TerminalEmulator::rgb(const VTermColor& colour) const
{
    VTermColor c = colour;
    vterm_screen_convert_color_to_rgb(screen_, &c);
    return QColor(c.rgb.red, c.rgb.green, c.rgb.blue);
}

int TerminalEmulator::cursorRow() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.row;
}

int TerminalEmulator::cursorColumn() const
{
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.col;
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    scrollbackLimit_ = std::max(0, lines);
    while (scrollback_.size() > size_t(scrollbackLimit_))
        scrollback_.pop_front();
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (rows == rows_ && columns == columns_)
        return;
    rows_ = rows;
    columns_ = columns;
    vterm_set_size(vt_, rows, columns);
    vterm_screen_flush_damage(screen_);
    noteDamage(0, rows_);
}

TerminalCell TerminalEmulator::toCell(const VTermScreenCell& c) const
{
    TerminalCell cell;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i]; ++i) {
        if (c.chars[i] == uint32_t(-1))
            break;
        char32_t ch = c.chars[i];
        cell.text += QString::fromUcs4(&ch, 1);
    }
    cell.width = c.width;
    cell.defaultForeground = VTERM_COLOR_IS_DEFAULT_FG(&c.fg);
    cell.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&c.bg);
    VTermColor fg = c.fg, bg = c.bg;
    vterm_screen_convert_color_to_rgb(screen_, &fg);
    vterm_screen_convert_color_to_rgb(screen_, &bg);
    cell.foreground = cell.defaultForeground ? foreground_ : toQColor(fg);
    cell.background = cell.defaultBackground ? background_ : toQColor(bg);
    cell.bold = c.attrs.bold;
    cell.italic = c.attrs.italic;
    cell.underline = int(c.attrs.underline);
    cell.blink = c.attrs.blink;
    cell.reverse = c.attrs.reverse;
    cell.strike = c.attrs.strike;
    return cell;
}

TerminalCell TerminalEmulator::cell(int line, int column) const
{
    if (line < 0) {
        int index = int(scrollback_.size()) + line;
        if (index < 0 || column < 0)
            return {};
        const std::vector<VTermScreenCell>& stored = scrollback_[size_t(index)].cells;
        if (column >= int(stored.size())) {
            TerminalCell blank;
            blank.foreground = foreground_;
            blank.background = background_;
            return blank;
        }
        return toCell(stored[size_t(column)]);
    }
    if (line >= rows_ || column < 0 || column >= columns_)
        return {};
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{line, column}, &c);
    return toCell(c);
}

QString TerminalEmulator::lineText(int line) const
{
    QString text;
    const int n = line < 0 ? (line + int(scrollback_.size()) >= 0 ? int(scrollback_[size_t(line + int(scrollback_.size()))].cells.size()) : 0)
                           : columns_;
    for (int c = 0; c < n; ++c) {
        TerminalCell cell = this->cell(line, c);
        if (cell.width == 0)
            continue;
        text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
        if (cell.width == 2)
            ++c;
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

void TerminalEmulator::setColors(const QColor& foreground, const QColor& background, const std::array<QColor, 16>& ansi)
{
    foreground_ = foreground;
    background_ = background;
    VTermColor fg = toVTerm(foreground), bg = toVTerm(background);
    vterm_state_set_default_colors(state_, &fg, &bg);
    for (int i = 0; i < 16; ++i) {
        VTermColor c = toVTerm(ansi[size_t(i)]);
        vterm_state_set_palette_color(state_, i, &c);
    }
    noteDamage(0, rows_);
}

void TerminalEmulator::softReset()
{
    held_.clear();
    droppingString_ = false;
    droppingAfterEsc_ = false;
    guard_.cancel();
    modes_.reset();
    openLink_.reset();
    // CAN ends whatever sequence libvterm's parser is inside (an unterminated title would swallow
    // the next run's output), then normal video and the main screen with its cursor; libvterm's
    // own resets leave both as they were.
    static constexpr std::string_view cancel = "\x18\x1b[?5l";
    vterm_input_write(vt_, cancel.data(), cancel.size());
    if (altScreen_) {
        static constexpr std::string_view leave = "\x1b[?1049l";
        vterm_input_write(vt_, leave.data(), leave.size());
    }
    vterm_screen_reset(screen_, 0);
    vterm_screen_flush_damage(screen_);
    if (!title_.isEmpty()) {
        title_.clear();
        if (onTitle)
            onTitle(title_);
    }
    if (!workingDirectory_.isEmpty()) {
        workingDirectory_.clear();
        if (onWorkingDirectory)
            onWorkingDirectory(workingDirectory_);
    }
    generation_++;
    if (onDamage)
        onDamage();
}

void TerminalEmulator::reset()
{
    softReset();
    vterm_screen_reset(screen_, 1);
    vterm_screen_flush_damage(screen_);
    links_.clear();
    noteDamage(0, rows_);
}

void TerminalEmulator::sendKey(VTermKey key, VTermModifier modifiers)
{
    vterm_keyboard_key(vt_, key, modifiers);
}

void TerminalEmulator::sendCharacter(char32_t character, VTermModifier modifiers)
{
    vterm_keyboard_unichar(vt_, uint32_t(character), modifiers);
}

} // namespace kol
