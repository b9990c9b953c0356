/*
 * Follows one command line from its prompt to its Return. userTyped captures the prompt from the
 * screen at the first key, then feeds the bytes to track, which keeps a shadow copy of the line,
 * or to commit, which records it. A delayed refresh reads the line back from the screen, asks
 * SuggestionEngine for completions and hands them to the overlay through render. handleKey moves
 * through that list or accepts from it. The shadow serves the history and ssh's escapes, while
 * suggestions rely on the screen alone.
 */
#include "terminal/autocomplete/TerminalAutocomplete.h"

#include "model/Text.h"
#include "terminal/KolvenmarkTerminalView.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <cmath>

namespace kol {

// --- The screen of a terminal view ---------------------------------------------------------------

int TerminalViewScreen::cursorRow() const { return view_.emulator().cursorRow(); }
int TerminalViewScreen::cursorColumn() const { return view_.emulator().cursorColumn(); }
int TerminalViewScreen::columns() const { return view_.emulator().columns(); }

std::optional<QString> TerminalViewScreen::text(int row, int from, int to) const
{
    return screenRowText(view_.emulator(), row, from, to);
}

std::optional<QString> screenRowText(const TerminalEmulator& screen, int row, int from, int to)
{
    if (row < 0 || row >= screen.rows())
        return std::nullopt;
    QString text;
    // Columns are clamped to the screen, so an excessive range yields less text. Since a wide
    // character fills two columns but is added once, the length of the result can't be used as a
    // column count.
    for (int column = std::max(from, 0); column < std::min(to, screen.columns()); ++column) {
        const TerminalCell cell = screen.cell(row, column);
        if (cell.width == 0)
            continue; // the right half of a wide character
        text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
    }
    return text;
}

bool TerminalViewScreen::altScreen() const { return view_.emulator().altScreen(); }
bool TerminalViewScreen::showsBottom() const { return view_.scrollOffset() == 0; }

bool TerminalViewScreen::hasFocus() const
{
    QWidget* window = view_.window();
    // Asks for the window's focus widget rather than the view's own focus, so the answer stays
    // true while another window is active.
    return window && window->focusWidget() == &view_;
}

void TerminalViewScreen::send(const QByteArray& bytes)
{
    view_.send(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QWidget* TerminalViewScreen::widget() { return &view_; }
QFont TerminalViewScreen::font() const { return view_.terminalFont(); }
QSizeF TerminalViewScreen::cellSize() const { return view_.cellSize(); }
QColor TerminalViewScreen::foreground() const { return view_.style().foreground; }
QColor TerminalViewScreen::background() const { return view_.style().background; }

// --- The autocomplete ----------------------------------------------------------------------------

namespace {

bool isLetterOrNumber(char32_t c)
{
    return QChar::isLetter(c) || QChar::isNumber(c);
}

QString trimmedTrailingBlanks(const QString& text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    return text.left(end);
}

} // namespace

TerminalAutocomplete::TerminalAutocomplete(std::unique_ptr<AutocompleteScreen> screen, QObject* parent)
    : QObject(parent)
    , screen_(std::move(screen))
    , overlay_(new SuggestionOverlay(screen_->widget()))
{
}

TerminalAutocomplete::~TerminalAutocomplete()
{
    // The overlay is a child of the terminal widget. If that widget went first, the QPointer is
    // already null and the delete does nothing.
    delete overlay_.data();
}

QDateTime TerminalAutocomplete::currentTime() const
{
    return now ? now() : QDateTime::currentDateTimeUtc();
}

bool TerminalAutocomplete::looksLikeCommandPrompt(const QString& text)
{
    const QString trimmed = Text::trimmedWhitespace(text);
    if (trimmed.isEmpty())
        return false;
    // Whole code points are needed here, since the last UTF-16 unit may be just half of a
    // character.
    const QList<uint> scalars = trimmed.toUcs4();
    const char32_t last = scalars.last();
    // Shell prompts usually end in a sign such as "$", "#" or ">". "Continue? [y/N]" ends in "]"
    // and "Name:" in ":", so what is answered there is not taken for a command.
    if (isLetterOrNumber(last) || QStringLiteral(":?]),").contains(QChar(char16_t(last))))
        return false;
    const QString lower = trimmed.toLower();
    // A login's user name question is no command line either: once the name typed there has a
    // sign in it ("srv1 login: jean."), the row would otherwise pass for a prompt and the rest of
    // the name would be recorded.
    for (const char* word : {"password", "passphrase", "mot de passe", "passcode", "pin", "verification code", "otp",
                             "token", "login:", "username:", "user name:"})
        if (lower.contains(QLatin1String(word)))
            return false;
    return true;
}

void TerminalAutocomplete::userTyped(const QByteArray& bytes)
{
    if (!isEnabled() && !isRecording())
        return;
    if (screen_->altScreen()) {
        clearState();
        return;
    }
    if (bytes.size() > 1 && (bytes.contains('\r') || bytes.contains('\n'))) {
        clearState(); // a pasted block of lines is neither followed nor recorded
        return;
    }
    // Capture must come before track because it empties shadow_; the other way round, the first
    // key would be lost. During an ssh escape it is skipped, so that ssh's own prompt is not
    // mistaken for the shell's.
    if (!prompt_ && escape_ == Escape::none)
        capturePrompt();
    if (sshEscapes && sshEscape(bytes))
        return;
    if (bytes.size() == 1 && (bytes[0] == '\r' || bytes[0] == '\n')) {
        commit();
        return;
    }
    track(bytes);
    // Escape hides the suggestions only until the next tracked input.
    dismissed_ = false;
    scheduleRefresh();
}

bool TerminalAutocomplete::sshEscape(const QByteArray& bytes)
{
    const bool lineEnd = bytes == "\r" || bytes == "\n";
    switch (escape_) {
    case Escape::commandLine:
        // ssh's line, up to its Enter (or an interrupt): nothing of it reaches the shell, whose
        // line is as empty as before "~C".
        if (lineEnd || bytes == "\x03") {
            escape_ = Escape::none;
            if (shadow_)
                shadow_ = QString();
        }
        return true;
    case Escape::tilde:
        escape_ = Escape::none;
        if (bytes == "C") {
            escape_ = Escape::commandLine;
            suggestions_.clear();
            hideOverlay();
            return true;
        }
        if (bytes == "~") { // "~~" sends one "~"
            track(bytes);
            return true;
        }
        for (const char* own : {".", "?", "#", "&", "B", "R", "V", "v", "\x1a"})
            if (bytes == own)
                return true; // ssh's own command; the shell sees nothing
        // The "~" was held back until the next key settled its meaning. For "~/", this adds "~",
        // and returning false lets userTyped add "/" as usual.
        track(QByteArrayLiteral("~")); // any other key: ssh passes both on
        return false;
    case Escape::none:
        // ssh reads its escape only at the start of a line.
        if (bytes == "~" && shadow_ && shadow_->isEmpty()) {
            escape_ = Escape::tilde;
            return true;
        }
        return false;
    }
    return false;
}

// Runs before the typed key is echoed, so everything left of the cursor is the prompt. For
// "user@srv:~$ " the text is stored without its final blank, while the width stays 12, the column
// where the command begins. If the row doesn't qualify, prompt_ stays empty and the next key tries
// again.
void TerminalAutocomplete::capturePrompt()
{
    const int column = screen_->cursorColumn();
    if (column <= 0)
        return;
    const std::optional<QString> row = screen_->text(screen_->cursorRow(), 0, column);
    if (!row)
        return;
    const QString text = trimmedTrailingBlanks(*row);
    if (!looksLikeCommandPrompt(text))
        return;
    prompt_ = Prompt{text, column};
    shadow_ = QString();
}

void TerminalAutocomplete::track(const QByteArray& bytes)
{
    if (!shadow_)
        return;
    if (bytes.size() == 1 && bytes[0] == '\x7f') {
        if (!shadow_->isEmpty()) {
            // Backspace removes a whole grapheme cluster, so a letter with a combining accent goes
            // at once.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *shadow_);
            finder.toEnd();
            const qsizetype start = finder.toPreviousBoundary();
            shadow_->truncate(std::max<qsizetype>(start, 0));
        }
        return;
    }
    // Ctrl+U empties the line but stays at the same prompt. Ctrl+C makes the shell print a new
    // one, so the stored prompt is dropped and the next key captures it afresh.
    if (bytes.size() == 1 && (bytes[0] == '\x15' || bytes[0] == '\x03')) {
        shadow_ = QString();
        if (bytes[0] == '\x03') {
            prompt_.reset();
            suggestions_.clear();
            hideOverlay();
        }
        return;
    }
    const bool control = std::any_of(bytes.begin(), bytes.end(), [](char b) {
        const unsigned char u = static_cast<unsigned char>(b);
        return u < 0x20 || u == 0x7F;
    });
    // An arrow key sends ESC [ A, and Tab lets the shell complete the word by itself. From here
    // shadow_ is nullopt, meaning unknown, which differs from an empty string, meaning an empty
    // line; commit then reads the screen instead.
    if (control && static_cast<unsigned char>(bytes[0]) < 0x80) {
        shadow_.reset(); // editing keys: the line can no longer be known from the bytes
        return;
    }
    *shadow_ += QString::fromUtf8(bytes);
}

void TerminalAutocomplete::commit()
{
    if (isRecording() && prompt_) {
        std::optional<QString> line = shadow_;
        if (!line) {
            if (const auto read = readLine())
                line = read->first;
        }
        if (line) {
            // Recorded before previousCommand_ is replaced, so the entry is stored with the
            // command that preceded it and not with itself.
            if (history)
                history->record(*line, host, previousCommand_, currentTime());
            if (CommandHistory::recordable(*line))
                previousCommand_ = Text::trimmedWhitespace(*line);
        }
    }
    clearState();
}

// Returns to an empty, known line with no prompt. previousCommand_ is kept because it must outlive
// the line. A refresh still pending finds no prompt and shows nothing.
void TerminalAutocomplete::clearState()
{
    escape_ = Escape::none;
    prompt_.reset();
    shadow_ = QString();
    suggestions_.clear();
    typed_.clear();
    hideOverlay();
}

void TerminalAutocomplete::hideOverlay()
{
    if (overlay_)
        overlay_->setModel(std::nullopt);
}

// Looks for the prompt on the cursor's row and up to five above, because a long command wraps.
// With 80 columns, a prompt 12 wide on row 6 and the cursor at row 7, column 5, it joins columns
// 12 to 79 of row 6 with 0 to 4 of row 7. It gives nothing once the prompt has scrolled out of
// that range.
std::optional<std::pair<QString, bool>> TerminalAutocomplete::readLine() const
{
    if (!prompt_ || screen_->altScreen())
        return std::nullopt;
    const int cx = screen_->cursorColumn();
    const int cy = screen_->cursorRow();
    std::optional<int> promptRow;
    for (int row = cy; row >= std::max(cy - 5, 0); --row) {
        const std::optional<QString> text = screen_->text(row, 0, prompt_->width);
        if (text && trimmedTrailingBlanks(*text) == prompt_->text) {
            promptRow = row;
            break;
        }
    }
    if (!promptRow)
        return std::nullopt;
    QString line;
    const int columns = screen_->columns();
    for (int row = *promptRow; row <= cy; ++row) {
        const int start = row == *promptRow ? prompt_->width : 0;
        const int end = row == cy ? cx : columns;
        if (end <= start)
            continue;
        const std::optional<QString> piece = screen_->text(row, start, end);
        if (!piece)
            return std::nullopt;
        line += *piece;
    }
    const std::optional<QString> rest = screen_->text(cy, cx, columns);
    const bool atEnd = !rest || trimmedTrailingBlanks(*rest).isEmpty();
    return std::make_pair(line, atEnd);
}

void TerminalAutocomplete::scheduleRefresh()
{
    if (refreshScheduled_)
        return;
    refreshScheduled_ = true;
    // The timer is not restarted by later calls, so a burst of keys or output leads to one refresh
    // 40 ms after its first event. The delay also gives the echo time to reach the screen.
    QTimer::singleShot(refreshDelayMs, this, [this] {
        refreshScheduled_ = false;
        refresh();
    });
}

void TerminalAutocomplete::refreshNow()
{
    refreshScheduled_ = false;
    refresh();
}

void TerminalAutocomplete::outputReceived()
{
    if (prompt_ || !suggestions_.isEmpty())
        scheduleRefresh();
}

void TerminalAutocomplete::refresh()
{
    QString line;
    bool showable = isEnabled() && !dismissed_ && prompt_ && escape_ == Escape::none && screen_->hasFocus()
        && screen_->showsBottom();
    if (showable) {
        const std::optional<std::pair<QString, bool>> read = readLine();
        // With text after the cursor, the ghost would cover it and an accepted completion would
        // land mid-line, so nothing is offered.
        showable = read && read->second && !Text::trimmedWhitespace(read->first).isEmpty();
        if (showable)
            line = read->first;
    }
    if (!showable) {
        suggestions_.clear();
        hideOverlay();
        return;
    }
    SuggestionContext context{host, previousCommand_, currentTime(), pathCandidates()};
    const QList<HistoryEntry> entries = history ? history->entryList() : QList<HistoryEntry>();
    QList<Suggestion> fresh = SuggestionEngine::suggest(line, entries, context, suggestionLimit);
    // Output triggers refreshes too. Keeping selected_ while the line and list are unchanged stops
    // it from undoing the user's choice.
    bool same = line == typed_ && fresh.size() == suggestions_.size();
    for (qsizetype i = 0; same && i < fresh.size(); ++i)
        same = fresh.at(i).line == suggestions_.at(i).line;
    if (!same)
        selected_ = 0;
    suggestions_ = std::move(fresh);
    typed_ = line;
    render();
}

void TerminalAutocomplete::render()
{
    if (!overlay_)
        return;
    if (selected_ < 0 || selected_ >= suggestions_.size()) {
        hideOverlay();
        return;
    }
    const QSizeF cell = screen_->cellSize();
    SuggestionOverlay::Model model;
    // The cut is in UTF-16 units, whereas typedCount below is in characters, the unit the overlay
    // counts in.
    model.ghost = suggestions_.at(selected_).line.mid(typed_.size());
    model.cursorTopLeft = QPointF(cell.width() * screen_->cursorColumn(), cell.height() * screen_->cursorRow());
    model.cellSize = cell;
    model.font = screen_->font();
    model.foreground = screen_->foreground();
    model.background = screen_->background();
    for (const Suggestion& suggestion : std::as_const(suggestions_))
        model.lines.append(suggestion.line);
    model.typedCount = int(Text::characterCount(typed_));
    model.selected = selected_;
    overlay_->setModel(std::move(model));
}

bool TerminalAutocomplete::handleKey(QKeyEvent* event)
{
    if (suggestions_.isEmpty() || dismissed_)
        return false;
    // Other flags are masked out, notably the keypad flag that macOS sets on arrow keys; with it,
    // the comparisons with NoModifier would fail.
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int count = int(suggestions_.size());
    switch (event->key()) {
    case Qt::Key_End:
        if (mods != Qt::NoModifier)
            return false;
        accept(false);
        return true;
    case Qt::Key_Right:
        if (mods == Qt::NoModifier) {
            accept(false);
            return true;
        }
        if (mods == Qt::AltModifier) {
            accept(true);
            return true;
        }
        return false;
    case Qt::Key_Escape:
        if (mods != Qt::NoModifier)
            return false;
        dismissed_ = true;
        hideOverlay();
        return true;
    case Qt::Key_Down:
        if (mods != Qt::AltModifier || count < 2)
            return false;
        selected_ = (selected_ + 1) % count;
        render();
        return true;
    case Qt::Key_Up:
        if (mods != Qt::AltModifier || count < 2)
            return false;
        // Adding count first keeps the remainder from going negative: from 0 of 6, (0 + 6 - 1) % 6
        // is 5.
        selected_ = (selected_ + count - 1) % count;
        render();
        return true;
    default:
        return false;
    }
}

// Sends just the part not typed yet. By word, it takes leading blanks, then text up to a blank or
// through one "/": a remainder of " src/main.cpp" sends " src/" first and "main.cpp" next time.
void TerminalAutocomplete::accept(bool wordOnly)
{
    if (selected_ < 0 || selected_ >= suggestions_.size())
        return;
    const QString remainder = suggestions_.at(selected_).line.mid(typed_.size());
    QString text = remainder;
    if (wordOnly) {
        qsizetype i = 0;
        while (i < remainder.size() && remainder.at(i) == QLatin1Char(' '))
            ++i;
        while (i < remainder.size() && remainder.at(i) != QLatin1Char(' ') && remainder.at(i) != QLatin1Char('/'))
            ++i;
        if (i < remainder.size() && remainder.at(i) == QLatin1Char('/'))
            ++i;
        text = remainder.left(i);
    }
    // A control character such as Return would run the line or edit it, so text containing one is
    // not sent at all.
    if (text.isEmpty() || !SuggestionEngine::isPlainName(text))
        return;
    screen_->send(text.toUtf8());
}

} // namespace kol
