#pragma once
// The state of a terminal screen over libvterm: screen cells, our own scroll-back, cursor, title,
// working folder, hyperlinks and the modes a program sets. No painting and no input devices here:
// the view reads this model and hands its keys to it.

#include "terminal/LibvtermGuard.h"
#include "terminal/TerminalModes.h"
#include "terminal/TerminalScreen.h"

#include <QColor>
#include <QString>
#include <array>
#include <utility>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vterm.h>

namespace kol {

struct TerminalCell {
    QString text;        // the characters of the cell; empty for a blank or the right half of a wide one
    int width = 1;       // 2 for a wide character, 0 for the right half of one
    QColor foreground;
    QColor background;
    bool defaultForeground = true;
    bool defaultBackground = true;
    bool bold = false;
    bool italic = false;
    int underline = 0;   // 0 none, 1 single, 2 double, 3 curly
    bool blink = false;
    bool reverse = false;
    bool strike = false;
};

enum class CursorShape { Block, Underline, Bar };

class TerminalEmulator {
public:
    static constexpr size_t maxHeldString = 4096;

    // Over libvterm, opened here by the first terminal (VTermLibrary.h).
    TerminalEmulator(int rows, int columns, int scrollbackLimit = 10000);
    // Over the table `vterm`, or over none when the library could not be opened (`failure` says
    // why): then the screen stays blank, what is written or typed goes nowhere and unavailable()
    // tells the user.
    TerminalEmulator(int rows, int columns, int scrollbackLimit, const VTermFunctions* vterm, const QString& failure);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    // Feeds output of the program. An OSC or DCS string that is not terminated within the bytes
    // given is held back (up to maxHeldString bytes) and fed whole once its end arrives; a longer
    // one is left out. A trailing ESC and a cut UTF-8 character are held back too.
    void write(std::string_view bytes);
    // Why no program can run in this terminal (its emulation library is missing), in the user's
    // words; empty when it works.
    QString unavailable() const { return unavailable_; }
    size_t heldBytes() const { return held_.size(); }

    void resize(int rows, int columns);
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // Lines 0..rows-1 are the screen; -1 is the newest scroll-back line, -scrollbackSize() the oldest.
    int scrollbackSize() const { return screen_->scrollbackSize(); }
    int scrollbackLimit() const { return screen_->scrollbackLimit(); }
    void setScrollbackLimit(int lines);
    TerminalCell cell(int line, int column) const;
    // The text of a line, trailing blanks removed.
    QString lineText(int line) const;
    // Whether the line was wrapped into the next one (it goes on there), rather than ended.
    bool lineContinues(int line) const;
    // The cells of a line, as many as the screen has columns, for drawing (a scroll-back line is
    // spread into `scratch`); null for a line that does not exist. Their pens are grid().pen(…).
    const TerminalGridCell* lineCells(int line, std::vector<TerminalGridCell>& scratch) const
    {
        return screen_->line(line, scratch);
    }
    const TerminalScreen& grid() const { return *screen_; }
    // The colour of a cell's foreground or background (default colours included) in RGB.
    QColor rgb(const VTermColor& colour) const;
    // A stable number for a line, unchanged while it scrolls into the scroll-back.
    int64_t absoluteLine(int line) const { return screen_->pushedLines() + line; }
    int lineFromAbsolute(int64_t absolute) const { return int(absolute - screen_->pushedLines()); }

    int cursorRow() const;
    int cursorColumn() const;
    bool cursorVisible() const { return cursorVisible_; }
    bool cursorBlink() const { return cursorBlink_; }
    CursorShape cursorShape() const { return cursorShape_; }
    bool altScreen() const { return screen_->altScreen(); }
    bool reverseVideo() const { return screen_->reverseVideo(); }
    QString title() const { return title_; }
    QString workingDirectory() const { return workingDirectory_; }
    const TerminalModes& modes() const { return modes_; }
    // The target of the hyperlink (OSC 8) shown in that cell, if any.
    std::optional<QString> hyperlinkAt(int line, int column) const;

    void setColors(const QColor& foreground, const QColor& background, const std::array<QColor, 16>& ansi);
    QColor defaultForeground() const { return foreground_; }
    QColor defaultBackground() const { return background_; }
    // Before a new run in the same screen: no sequence half read, no mode, title or folder of the
    // previous program, the main screen shown; its text stays.
    void softReset();
    // A hard reset, as a new terminal: the same, with the screen cleared.
    void reset();

    // Keys typed by the user, encoded for the program's modes; the bytes arrive at onOutput.
    void sendKey(VTermKey key, VTermModifier modifiers);
    void sendCharacter(char32_t character, VTermModifier modifiers);

    // Bytes for the program (encoded keys, answers to its queries).
    std::function<void(std::string_view)> onOutput;
    std::function<void()> onBell;
    std::function<void(const QString&)> onTitle;
    std::function<void(const QString&)> onWorkingDirectory;
    // Something on the screen changed.
    std::function<void()> onDamage;
    // The bytes libvterm reads, after the guards and the held-back strings: lets a test run a
    // second reader of the same output beside this one.
    std::function<void(std::string_view)> onParsed;

    // Counts changes of the screen; the view repaints when it moved.
    uint64_t generation() const { return generation_; }
    // The screen rows changed since the last call, as [first, end); (0, 0) when none.
    std::pair<int, int> takeDamage();

private:
    struct Callbacks;
    friend struct Callbacks;
    struct Link {
        int64_t startLine;
        int startColumn;
        int64_t endLine;
        int endColumn;
        QString target;
    };

    void feed(const char* data, size_t size);
    void noteDamage(int startRow, int endRow);
    void handleOsc(std::string_view command);
    int setTermProp(VTermProp prop, VTermValue* val);
    TerminalCell toCell(const TerminalGridCell& cell, bool wide, bool onScreen) const;

    const VTermFunctions* vterm_ = nullptr; // null without the library, as vt_ and state_
    QString unavailable_;
    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    std::unique_ptr<TerminalScreen> screen_;
    int rows_;
    int columns_;
    std::string held_;
    bool droppingString_ = false;
    bool droppingAfterEsc_ = false;
    LibvtermGuard guard_;
    TerminalModes modes_;
    bool cursorVisible_ = true;
    bool cursorBlink_ = true;
    CursorShape cursorShape_ = CursorShape::Block;
    QString title_;
    QString workingDirectory_;
    QColor foreground_ = QColor(229, 229, 229);
    QColor background_ = QColor(0, 0, 0);
    std::vector<Link> links_;
    std::optional<Link> openLink_;
    uint64_t generation_ = 0;

};

} // namespace kol
