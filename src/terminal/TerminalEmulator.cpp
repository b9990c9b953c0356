#include "terminal/TerminalEmulator.h"

#include <QCoreApplication>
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

VTermColor toVTerm(const QColor& c)
{
    VTermColor v;
    vterm_color_rgb(&v, uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
    return v;
}

QString vtermFailure()
{
    QString failure;
    vtermLibrary(&failure);
    return failure;
}

} // namespace

struct TerminalEmulator::Callbacks {
    static TerminalEmulator* self(void* user) { return static_cast<TerminalEmulator*>(user); }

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
    : TerminalEmulator(rows, columns, scrollbackLimit, vtermLibrary(), vtermFailure())
{
}

TerminalEmulator::TerminalEmulator(int rows, int columns, int scrollbackLimit, const VTermFunctions* vterm,
                                   const QString& failure)
    : vterm_(vterm), rows_(std::max(1, rows)), columns_(std::max(1, columns))
{
    if (!vterm_) {
        unavailable_ = QCoreApplication::translate(
                           "TerminalEmulator",
                           "Le terminal ne peut pas fonctionner : la bibliothèque d'émulation de terminal "
                           "(libvterm) n'a pas pu être chargée (%1).")
                           .arg(failure);
        screen_ = std::make_unique<TerminalScreen>(rows_, columns_, scrollbackLimit);
        return;
    }
    vt_ = vterm_->vterm_new(rows_, columns_);
    vterm_->vterm_set_utf8(vt_, 1);
    vterm_->vterm_output_set_callback(vt_, &Callbacks::output, this);
    state_ = vterm_->vterm_obtain_state(vt_);
    screen_ = std::make_unique<TerminalScreen>(*vterm_, vt_, std::max(0, scrollbackLimit));
    screen_->onTermProp = [this](VTermProp prop, VTermValue* val) { return setTermProp(prop, val); };
    screen_->onBell = [this] {
        if (onBell)
            onBell();
    };
    static const VTermParserCallbacks fallbacks = {
        nullptr, nullptr, nullptr, nullptr, &Callbacks::osc, nullptr, nullptr,
    };
    vterm_->vterm_state_set_unrecognised_fallbacks(state_, &fallbacks, this);
    vterm_->vterm_state_reset(state_, 1);
    std::array<QColor, 16> ansi = {
        QColor(0, 0, 0),       QColor(205, 0, 0),     QColor(0, 205, 0),   QColor(205, 205, 0),
        QColor(0, 0, 238),     QColor(205, 0, 205),   QColor(0, 205, 205), QColor(229, 229, 229),
        QColor(127, 127, 127), QColor(255, 0, 0),     QColor(0, 255, 0),   QColor(255, 255, 0),
        QColor(92, 92, 255),   QColor(255, 0, 255),   QColor(0, 255, 255), QColor(255, 255, 255)};
    setColors(foreground_, background_, ansi);
}

TerminalEmulator::~TerminalEmulator()
{
    // The grid goes first: freeing libvterm's state calls no callback, but the grid points into it.
    screen_.reset();
    if (vt_)
        vterm_->vterm_free(vt_);
}

int TerminalEmulator::setTermProp(VTermProp prop, VTermValue* val)
{
    switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
        cursorVisible_ = val->boolean;
        break;
    case VTERM_PROP_CURSORBLINK:
        cursorBlink_ = val->boolean;
        break;
    case VTERM_PROP_CURSORSHAPE:
        cursorShape_ = val->number == VTERM_PROP_CURSORSHAPE_UNDERLINE ? CursorShape::Underline
            : val->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT             ? CursorShape::Bar
                                                                          : CursorShape::Block;
        break;
    case VTERM_PROP_TITLE:
        title_ = QString::fromUtf8(val->string ? val->string : "");
        if (onTitle)
            onTitle(title_);
        break;
    default:
        break;
    }
    generation_++;
    return 1;
}

void TerminalEmulator::write(std::string_view bytes)
{
    if (bytes.empty() || !vt_)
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
    screen_->damage(startRow, endRow);
}

std::pair<int, int> TerminalEmulator::takeDamage()
{
    return screen_->takeDamage();
}

void TerminalEmulator::feed(const char* data, size_t size)
{
    if (size == 0)
        return;
    vterm_->vterm_input_write(vt_, data, size);
    if (onParsed)
        onParsed(std::string_view(data, size));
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
        vterm_->vterm_state_get_cursorpos(state_, &pos);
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

bool TerminalEmulator::lineContinues(int line) const
{
    return screen_->lineContinues(line);
}

QColor TerminalEmulator::rgb(const VTermColor& colour) const
{
    VTermColor c = colour;
    if (!state_) {
        // Nothing was written, so nothing but the default colours is asked for.
        if (VTERM_COLOR_IS_DEFAULT_FG(&c))
            return foreground_;
        if (VTERM_COLOR_IS_DEFAULT_BG(&c))
            return background_;
    } else {
        vterm_->vterm_state_convert_color_to_rgb(state_, &c);
    }
    return QColor(c.rgb.red, c.rgb.green, c.rgb.blue);
}

int TerminalEmulator::cursorRow() const
{
    VTermPos pos{0, 0};
    if (state_)
        vterm_->vterm_state_get_cursorpos(state_, &pos);
    return pos.row;
}

int TerminalEmulator::cursorColumn() const
{
    VTermPos pos{0, 0};
    if (state_)
        vterm_->vterm_state_get_cursorpos(state_, &pos);
    return pos.col;
}

void TerminalEmulator::setScrollbackLimit(int lines)
{
    screen_->setScrollbackLimit(lines);
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    // Without the library the blank grid keeps its size: the view draws what is there.
    if ((rows == rows_ && columns == columns_) || !vt_)
        return;
    rows_ = rows;
    columns_ = columns;
    vterm_->vterm_set_size(vt_, rows, columns);
    if (modes_.scrollRegionTop() >= rows) {
        // libvterm 0.1.4 keeps a scrolling region whose top is now below the screen, and its
        // next scroll moves a negative number of rows (a crash). The region goes, as xterm drops
        // it on a resize (the program sets it again when it redraws); the cursor stays.
        VTermPos cursor;
        vterm_->vterm_state_get_cursorpos(state_, &cursor);
        const std::string reset = "\x1b[r\x1b[" + std::to_string(cursor.row + 1) + ";" + std::to_string(cursor.col + 1) + "H";
        modes_.feed(reset);
        feed(reset.data(), reset.size());
    }
    noteDamage(0, rows_);
}

// A cell as a screen reads it: on the screen, reverse video of the whole screen turns each cell's
// reverse attribute over.
TerminalCell TerminalEmulator::toCell(const TerminalGridCell& c, bool wide, bool onScreen) const
{
    TerminalCell cell;
    for (char32_t ch : screen_->characters(c.character))
        cell.text += QString::fromUcs4(&ch, 1);
    cell.width = wide ? 2 : 1;
    const TerminalPen& pen = screen_->pen(c.pen);
    cell.defaultForeground = VTERM_COLOR_IS_DEFAULT_FG(&pen.foreground);
    cell.defaultBackground = VTERM_COLOR_IS_DEFAULT_BG(&pen.background);
    cell.foreground = cell.defaultForeground ? foreground_ : rgb(pen.foreground);
    cell.background = cell.defaultBackground ? background_ : rgb(pen.background);
    cell.bold = pen.bold;
    cell.italic = pen.italic;
    cell.underline = int(pen.underline);
    cell.blink = pen.blink;
    cell.reverse = bool(pen.reverse) != (onScreen && screen_->reverseVideo());
    cell.strike = pen.strike;
    return cell;
}

TerminalCell TerminalEmulator::cell(int line, int column) const
{
    if (column < 0 || column >= columns_ || line >= rows_)
        return {};
    if (line < 0 && column >= screen_->storedCells(line)) {
        if (line < -screen_->scrollbackSize())
            return {};
        TerminalCell blank;
        blank.foreground = foreground_;
        blank.background = background_;
        return blank;
    }
    thread_local std::vector<TerminalGridCell> scratch;
    const TerminalGridCell* cells = screen_->line(line, scratch);
    if (!cells)
        return {};
    return toCell(cells[column], TerminalScreen::isWide(cells, columns_, column), line >= 0);
}

QString TerminalEmulator::lineText(int line) const
{
    QString text;
    thread_local std::vector<TerminalGridCell> scratch;
    const TerminalGridCell* cells = screen_->line(line, scratch);
    if (!cells)
        return text;
    const int n = std::min(columns_, screen_->storedCells(line));
    for (int c = 0; c < n; ++c) {
        const uint32_t ch = cells[c].character;
        if (ch == 0) {
            text += QLatin1Char(' ');
        } else if (ch != TerminalScreen::wideRest) {
            for (char32_t u : screen_->characters(cells[c].character))
                text += QString::fromUcs4(&u, 1);
            if (TerminalScreen::isWide(cells, columns_, c))
                ++c;
        }
    }
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

void TerminalEmulator::setColors(const QColor& foreground, const QColor& background, const std::array<QColor, 16>& ansi)
{
    foreground_ = foreground;
    background_ = background;
    if (state_) {
        VTermColor fg = toVTerm(foreground), bg = toVTerm(background);
        vterm_->vterm_state_set_default_colors(state_, &fg, &bg);
        for (int i = 0; i < 16; ++i) {
            VTermColor c = toVTerm(ansi[size_t(i)]);
            vterm_->vterm_state_set_palette_color(state_, i, &c);
        }
        screen_->refreshDefaultPen();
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
    if (vt_) {
        vterm_->vterm_input_write(vt_, cancel.data(), cancel.size());
        if (screen_->altScreen()) {
            static constexpr std::string_view leave = "\x1b[?1049l";
            vterm_->vterm_input_write(vt_, leave.data(), leave.size());
        }
        vterm_->vterm_state_reset(state_, 0);
    }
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
    if (state_)
        vterm_->vterm_state_reset(state_, 1);
    links_.clear();
    noteDamage(0, rows_);
}

void TerminalEmulator::sendKey(VTermKey key, VTermModifier modifiers)
{
    if (vt_)
        vterm_->vterm_keyboard_key(vt_, key, modifiers);
}

void TerminalEmulator::sendCharacter(char32_t character, VTermModifier modifiers)
{
    if (vt_)
        vterm_->vterm_keyboard_unichar(vt_, uint32_t(character), modifiers);
}

} // namespace kol
