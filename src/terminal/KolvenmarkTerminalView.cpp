/*
 * Connects the emulator with the child's pseudo-terminal and fits the character grid to the
 * widget. Child output enters at receive, passes the filters and reaches the emulator; the
 * emulator's own bytes and pastes leave through send. Font metrics give the cell size, which gives
 * rows and columns, which go to the emulator and the child, so a change of font or zoom runs these
 * steps in that order. The scroll position is held as a distance from the bottom, shared by
 * output, scroll bar and pastes, and updateScrollBar brings it back into range.
 */
#include "terminal/KolvenmarkTerminalView.h"

#include "terminal/BracketedPaste.h"
#include "terminal/TerminalKeyRouting.h"
#include "terminal/TerminalLinkDisplay.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kol {

namespace {

std::string utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

} // namespace

TerminalViewStyle TerminalViewStyle::forTheme(TerminalTheme theme, const QString& fontName, double fontSize,
                                              int scrollbackLines)
{
    TerminalViewStyle style;
    style.fontFamily = fontName;
    style.fontSize = fontSize;
    style.foreground = kol::foreground(theme);
    style.background = kol::background(theme);
    style.caret = theme == TerminalTheme::light     ? QColor(60, 60, 60)
        : theme == TerminalTheme::classic           ? QColor(180, 180, 192)
                                                    : style.foreground;
    // The theme's 16 colours fill the 16 style slots by index, so both arrays must keep the same
    // order and length.
    const std::array<Rgb, 16>& colours = kol::ansi(theme);
    for (size_t i = 0; i < colours.size(); ++i)
        style.ansi[i] = QColor(colours[i].red, colours[i].green, colours[i].blue);
    style.scrollbackLines = scrollbackLines;
    return style;
}

KolvenmarkTerminalView::KolvenmarkTerminalView(QWidget* parent, const TerminalViewStyle& style)
    : QWidget(parent), style_(style)
{
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the widget before painting, so painting has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    // A provisional 24 by 80 grid; the applyStyle call below fits it to the widget once the cell
    // size is known.
    emulator_ = std::make_unique<TerminalEmulator>(24, 80, style_.scrollbackLines);
    emulator_->onOutput = [this](std::string_view bytes) { send(bytes); };
    emulator_->onDamage = [this] { scheduleRepaint(); };
    emulator_->onBell = [this] {
        QApplication::beep();
        Q_EMIT bellRang();
    };
    emulator_->onTitle = [this](const QString& t) { Q_EMIT titleChanged(t); };
    emulator_->onWorkingDirectory = [this](const QString& f) { Q_EMIT workingDirectoryChanged(f); };
    scrollBar_ = new QScrollBar(Qt::Vertical, this);
    scrollBar_->setCursor(Qt::ArrowCursor);
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        // The bar counts from the top and the offset from the bottom: with a maximum of 500, value
        // 480 means 20 lines back, and value 500 is the live screen.
        int offset = scrollBar_->maximum() - value;
        if (offset != scrollOffset_) {
            scrollOffset_ = offset;
            update();
        }
    });
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    connect(refreshTimer_, &QTimer::timeout, this, &KolvenmarkTerminalView::refreshFrame);
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(600);
    connect(blinkTimer_, &QTimer::timeout, this, [this] {
        blinkOn_ = !blinkOn_;
        update();
    });
    // Comes after the emulator and scroll bar exist, since it uses both, and before sizeHint,
    // which needs the measured cells.
    applyStyle(style_);
    resize(sizeHint());
}

KolvenmarkTerminalView::~KolvenmarkTerminalView()
{
    // Deleted here although it is a Qt child: QObject would delete it only after this class's
    // members are gone, while its output callback still uses the emulator and the log.
    delete process_;
    process_ = nullptr;
}

// --- The child ---------------------------------------------------------------------------------

bool KolvenmarkTerminalView::startProcess(const TerminalLaunch& launch, QString* error)
{
    // A program nothing could show or type into is not started: the reason goes to the tab.
    if (const QString reason = emulator_->unavailable(); !reason.isEmpty()) {
        if (error)
            *error = reason;
        return false;
    }
    // The grid follows the view's size first: a view resized while out of sight has not heard of it.
    updateGeometryOfGrid();
    // A view runs one child at a time; the former process object goes before its successor is
    // made.
    delete process_;
    process_ = new PtyProcess(this);
    process_->onOutput = [this](std::string_view chunk) { receive(chunk); };
    // The guarded pointer turns null when the view is destroyed, so a late end of the child calls
    // nothing.
    QPointer<KolvenmarkTerminalView> self(this);
    process_->onTerminated = [self](std::optional<int> status) {
        if (self && self->onProcessTerminated)
            self->onProcessTerminated(status);
    };
    if (!process_->start(launch, emulator_->rows(), emulator_->columns(), error)) {
        // With the pointer null again, send and the resize code treat the view as having no child.
        delete process_;
        process_ = nullptr;
        return false;
    }
    process_->resize(emulator_->rows(), emulator_->columns(), width(), height());
    return true;
}

void KolvenmarkTerminalView::terminateProcess()
{
    if (process_)
        process_->terminate();
}

void KolvenmarkTerminalView::prepareRestart()
{
    // Filters are reset along with the emulator, so a sequence the old program left unfinished
    // cannot swallow the new program's first output.
    graphicsFilter.reset();
    keywordHighlighter = TerminalKeywordHighlighter();
    highlighterWasOn = false;
    emulator_->softReset();
    releasingButton.reset();
    reportedButton_ = Qt::NoButton;
    suppressContextMenu_ = false;
    selecting_ = false;
    lastMotion_.reset();
    wheelRemainder_ = 0;
    pasting_ = false;
    pasteStartSent_ = false;
    scrollOffset_ = 0;
    updateScrollBar();
}

// --- Input path --------------------------------------------------------------------------------

void KolvenmarkTerminalView::send(std::string_view bytes)
{
    // Sorts the bytes before the interceptor sees them. Outside a paste everything counts as
    // typed, including what the emulator sends on its own.
    TerminalInputKind kind = TerminalInputKind::Typed;
    if (pasting_) {
        // The flag lets just the first start marker count as one; the same bytes inside the pasted
        // text are text.
        if (bytes == BracketedPaste::start && !pasteStartSent_) {
            kind = TerminalInputKind::PasteMarker;
            pasteStartSent_ = true;
        } else if (bytes == BracketedPaste::end && pasteStartSent_) {
            // The body cannot match here, because pasteText has removed its end markers; without a
            // start marker sent before, these bytes are plain paste text.
            kind = TerminalInputKind::PasteMarker;
        } else {
            kind = TerminalInputKind::PasteText;
        }
    }
    // Set for the length of this call, so that the interceptor can ask inputKind(); it falls back
    // to Typed at the end.
    inputKind_ = kind;
    // Declared outside the block because bytes may point into it until the write below.
    std::string rewritten;
    if (releasingButton) {
        rewritten = TerminalMouse::sgrRelease(bytes, *releasingButton);
        bytes = rewritten;
    }
    // An interceptor that returns true keeps the bytes from the child. It is asked even when no
    // child runs.
    bool consumed = inputInterceptor && inputInterceptor(bytes);
    if (!consumed && process_)
        process_->write(bytes);
    inputKind_ = TerminalInputKind::Typed;
}

void KolvenmarkTerminalView::pasteText(const QString& text)
{
    if (text.isEmpty())
        return;
    // The flags must surround the sends below, since send relies on them to tell a paste from
    // typing.
    pasting_ = true;
    pasteStartSent_ = false;
    const std::string bytes = utf8(text);
    if (emulator_->modes().bracketedPaste()) {
        send(BracketedPaste::start);
        // An end marker left in the text would close the paste early, and the program would take
        // the rest for typed keys. Markers and body go in three sends so that each gets its own
        // kind.
        send(BracketedPaste::withoutEndMarkers(bytes));
        send(BracketedPaste::end);
    } else {
        send(bytes);
    }
    pasting_ = false;
    // Pasting returns the view to the live screen.
    scrollOffset_ = 0;
    updateScrollBar();
}

void KolvenmarkTerminalView::paste()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (data && data->hasText())
        pasteText(data->text());
}

void KolvenmarkTerminalView::pasteSelection()
{
    QClipboard* clipboard = QApplication::clipboard();
    const QClipboard::Mode mode = clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard;
    const QMimeData* data = clipboard->mimeData(mode);
    if (data && data->hasText())
        pasteText(data->text());
}

void KolvenmarkTerminalView::copy()
{
    const QString text = selectedText();
    // With nothing selected, the clipboard keeps what it held.
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// --- Output path -------------------------------------------------------------------------------

void KolvenmarkTerminalView::receive(std::string_view chunk)
{
    // The log and the sniffer get the chunk as it was read, before any filter removes or colours
    // something.
    log_.append(chunk);
    if (outputSniffer)
        outputSniffer(chunk);
    // Holds the filtered bytes that chunk points to afterwards, so it must outlive the block.
    std::string x11;
    if (x11RefusalFilter && !x11RefusalFilter->done()) {
        x11 = x11RefusalFilter->filter(chunk);
        chunk = x11;
    }
    std::string bytes = graphicsFilter.filter(chunk);
    if (keywordHighlighting && keywordHighlighting()) {
        bytes = keywordHighlighter.process(bytes);
        highlighterWasOn = true;
    } else if (highlighterWasOn) {
        // Switching the colours off drops the highlighter's state once, so switching them on later
        // starts afresh.
        highlighterWasOn = false;
        keywordHighlighter = TerminalKeywordHighlighter();
    }
    if (!bytes.empty()) {
        const int before = emulator_->scrollbackSize();
        const int64_t top = emulator_->absoluteLine(-scrollOffset_);
        emulator_->write(bytes);
        if (scrollOffset_ > 0) // keep the lines the user scrolled back to in place
            scrollOffset_ = std::clamp(int(emulator_->absoluteLine(0) - top), 0, emulator_->scrollbackSize());
        if (emulator_->scrollbackSize() != before || scrollOffset_ > 0)
            scrollBarDirty_ = true;
    }
    // Runs even when the filters left nothing for the emulator.
    if (onOutput)
        onOutput();
}

// --- Log ---------------------------------------------------------------------------------------

QString KolvenmarkTerminalView::startLogging(const QString& path)
{
    return log_.open(path);
}

// --- Appearance --------------------------------------------------------------------------------

void KolvenmarkTerminalView::applyStyle(const TerminalViewStyle& style)
{
    style_ = style;
    emulator_->setColors(style.foreground, style.background, style.ansi);
    emulator_->setScrollbackLimit(style.scrollbackLines);
    // Reads style_ and must precede the grid update, which divides the widget by the new cell
    // size.
    updateFontMetrics();
    updateGeometryOfGrid();
    update();
}

void KolvenmarkTerminalView::updateFontMetrics()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!style_.fontFamily.isEmpty()) {
        QFont named(style_.fontFamily);
        // Qt silently substitutes another font for an unknown name, so the resolved family is
        // compared with the one asked for; on a mismatch the system's fixed-width font stays.
        if (QFontInfo(named).family().compare(style_.fontFamily, Qt::CaseInsensitive) == 0)
            font = named;
    }
    font.setStyleHint(QFont::Monospace);
    font.setPointSizeF(std::max(4.0, style_.fontSize + zoom_));
    font.setKerning(false);
    font_ = font;
    boldFont_ = font;
    boldFont_.setBold(true);
    italicFont_ = font;
    italicFont_.setItalic(true);
    boldItalicFont_ = boldFont_;
    boldItalicFont_.setItalic(true);
    QFontMetricsF metrics(font_);
    // The width stays fractional while the height is rounded up to whole pixels. Both are at least
    // 1, as they serve as divisors for the grid.
    cellWidth_ = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('M')));
    cellHeight_ = std::max(1, int(std::ceil(metrics.height())));
    ascent_ = int(std::ceil(metrics.ascent()));
    // The cached answers per character hold for the previous font alone.
    gridFit_.clear();
}

void KolvenmarkTerminalView::zoomIn()
{
    // Zoom is kept in points apart from the style, so applying a new style keeps it.
    zoom_ += 1;
    updateFontMetrics();
    updateGeometryOfGrid();
    update();
}

void KolvenmarkTerminalView::zoomOut()
{
    // Stops at 4 points: a 12-point font gets down to zoom -8, as one more step would give 3.
    // Otherwise zoom_ would sink below the minimum the font uses, and the first steps back up
    // would change nothing.
    if (style_.fontSize + zoom_ - 1 < 4)
        return;
    zoom_ -= 1;
    updateFontMetrics();
    updateGeometryOfGrid();
    update();
}

void KolvenmarkTerminalView::resetZoom()
{
    zoom_ = 0;
    updateFontMetrics();
    updateGeometryOfGrid();
    update();
}

void KolvenmarkTerminalView::fitTo(const QSize& size)
{
    // A visible view is left alone; it learns of its size through resizeEvent.
    if (size.isEmpty() || isVisible())
        return;
    resize(size);
    updateGeometryOfGrid();
}

QSize KolvenmarkTerminalView::sizeHint() const
{
    return QSize(int(std::ceil(cellWidth_ * 80)) + scrollBar_->sizeHint().width(), cellHeight_ * 24);
}

void KolvenmarkTerminalView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The grid is fitted before the hook runs, so the hook finds the new rows and columns.
    updateGeometryOfGrid();
    if (onGeometryChange)
        onGeometryChange();
}

void KolvenmarkTerminalView::updateGeometryOfGrid()
{
    const int barWidth = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - barWidth, 0, barWidth, height());
    // Partial cells are cut off: 686 pixels beside the bar at 8.4 a cell give 81 columns. A tiny
    // widget still gets one row and one column.
    const int columns = std::max(1, int((width() - barWidth) / cellWidth_));
    const int rows = std::max(1, height() / cellHeight_);
    // A resize that leaves the counts unchanged is not passed on, which spares the child needless
    // size changes.
    if (columns != emulator_->columns() || rows != emulator_->rows()) {
        emulator_->resize(rows, columns);
        if (process_)
            process_->resize(rows, columns, width() - barWidth, height());
    }
    updateScrollBar();
}

void KolvenmarkTerminalView::updateScrollBar(bool repaint)
{
    // Without the block, setRange and setValue would fire the handler from the constructor, which
    // would overwrite scrollOffset_ from a half-updated bar.
    const QSignalBlocker block(scrollBar_);
    const int maximum = emulator_->scrollbackSize();
    scrollOffset_ = std::clamp(scrollOffset_, 0, maximum);
    scrollBar_->setRange(0, maximum);
    scrollBar_->setPageStep(emulator_->rows());
    scrollBar_->setValue(maximum - scrollOffset_);
    if (repaint)
        update();
}

void KolvenmarkTerminalView::scrollLines(int delta)
{
    // A positive delta goes back into the scroll-back, a negative one towards the live screen.
    scrollOffset_ = std::clamp(scrollOffset_ + delta, 0, emulator_->scrollbackSize());
    updateScrollBar();
}


void KolvenmarkTerminalView::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    // Starts with the visible phase, so the cursor shows at once; the timer runs only if the
    // emulator's cursor blinks.
    blinkOn_ = true;
    if (emulator_->cursorBlink())
        blinkTimer_->start();
    update();
}

void KolvenmarkTerminalView::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    blinkTimer_->stop();
    // Stopping the timer in the dark phase would otherwise leave the blink state off while
    // unfocused.
    blinkOn_ = true;
    update();
}

} // namespace kol
