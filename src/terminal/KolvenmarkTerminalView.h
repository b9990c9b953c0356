#pragma once
// The terminal view: paints the emulator's screen and scroll-back, runs the child in a
// pseudo-terminal, and owns the two paths between them. Output: log, sniffer, X11 refusal line,
// graphics and clipboard sequences, keyword colours, then the emulator. Input: typed keys, pastes
// and mouse reports, told apart, offered to the interceptor, then written to the child.

#include "model/TerminalTheme.h"
#include "terminal/PtyProcess.h"
#include "terminal/TerminalEmulator.h"
#include "terminal/TerminalGraphicsFilter.h"
#include "terminal/TerminalKeyEncoder.h"
#include "terminal/TerminalKeywordHighlighter.h"
#include "terminal/TerminalMouse.h"
#include "terminal/TerminalOutputLog.h"
#include "terminal/X11RefusalLineFilter.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QKeySequence>
#include <QUrl>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

class QPainter;
class QScrollBar;
class QTimer;

namespace kol {

enum class TerminalInputKind { Typed, PasteMarker, PasteText };

// What the view looks like: font, colours and scroll-back size (from the session or the settings).
struct TerminalViewStyle {
    QString fontFamily;       // empty: the system's fixed-width font
    double fontSize = 12;
    QColor foreground = QColor(229, 229, 229);
    QColor background = QColor(0, 0, 0);
    QColor caret = QColor(180, 180, 192);
    std::array<QColor, 16> ansi = {
        QColor(0, 0, 0),       QColor(205, 0, 0),   QColor(0, 205, 0),   QColor(205, 205, 0),
        QColor(0, 0, 238),     QColor(205, 0, 205), QColor(0, 205, 205), QColor(229, 229, 229),
        QColor(127, 127, 127), QColor(255, 0, 0),   QColor(0, 255, 0),   QColor(255, 255, 0),
        QColor(92, 92, 255),   QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 255, 255)};
    int scrollbackLines = 10000;

    // A theme's colours with the font of that name and size (the system's fixed-width font when
    // no font has that name). The caret is grey for the light theme, blue-grey for the classic
    // one and the foreground for the others.
    static TerminalViewStyle forTheme(TerminalTheme theme, const QString& fontName, double fontSize,
                                      int scrollbackLines = 10000);
};

class KolvenmarkTerminalView : public QWidget {
    Q_OBJECT
public:
    explicit KolvenmarkTerminalView(QWidget* parent = nullptr, const TerminalViewStyle& style = {});
    ~KolvenmarkTerminalView() override;

    TerminalEmulator& emulator() { return *emulator_; }
    const TerminalEmulator& emulator() const { return *emulator_; }

    // --- The child ---------------------------------------------------------------------------
    bool startProcess(const TerminalLaunch& launch, QString* error = nullptr);
    int processId() const { return process_ ? process_->pid() : -1; }
    // Reaps the child the view runs (its pseudo-terminal process is its one owner), as waitpid
    // with WNOHANG; -1 for any other process id.
    int reapProcess(int pid, int* rawStatus)
    {
        return process_ && process_->pid() == pid ? process_->reap(rawStatus) : -1;
    }
    void terminateProcess();
    // The child's terminal reads whole lines (see PtyProcess::readsLines); none without a child.
    std::optional<bool> childReadsLines() const { return process_ ? process_->readsLines() : std::nullopt; }
    // Straight to the child, past the input path: nothing is intercepted, recorded or repeated.
    void writeToProcess(std::string_view bytes)
    {
        if (process_)
            process_->write(bytes);
    }
    // Before a new run in the same view: nothing of the previous program's state is left (a
    // sequence half read, mouse tracking, bracketed paste, keyboard modes, the alternate screen,
    // the title, a button held); the text on the screen stays.
    void prepareRestart();

    // --- Hooks -------------------------------------------------------------------------------
    std::function<bool(std::string_view)> inputInterceptor;
    TerminalInputKind inputKind() const { return inputKind_; }
    std::function<void()> onFocus;
    std::function<bool(QKeyEvent*)> keyHook;
    std::function<void()> onOutput;
    std::function<void(std::string_view)> outputSniffer;
    std::function<void()> onGeometryChange;
    std::function<bool()> keywordHighlighting;
    // The child ended, with its raw wait status when the view reaped it.
    std::function<void(std::optional<int>)> onProcessTerminated;
    // Asked before a link other than http, https or mailto is opened; true opens it.
    std::function<bool(const QString& message, const QString& details)> confirmLink;
    std::function<void(const QUrl&)> openUrl;

    std::optional<int> releasingButton;
    std::optional<X11RefusalLineFilter> x11RefusalFilter;
    TerminalGraphicsFilter graphicsFilter;
    TerminalKeywordHighlighter keywordHighlighter;
    bool highlighterWasOn = false;
    bool allowMouseReporting = true;

    // --- The two paths -----------------------------------------------------------------------
    void send(std::string_view bytes);
    void receive(std::string_view chunk);
    void pasteText(const QString& text);
    void paste();
    // The X selection (PRIMARY), or the clipboard where the platform has no selection: middle
    // click and Shift+Insert.
    void pasteSelection();
    void copy();

    // --- Output log --------------------------------------------------------------------------
    // Logs to a new file at `path` (or "-2"… when it exists); returns the file's path. Throws TerminalLogError.
    QString startLogging(const QString& path);
    void stopLogging() { log_.close(); }
    bool isLogging() const { return log_.isOpen(); }

    // --- Keys, mouse and links ---------------------------------------------------------------
    bool handleDeleteWordKey(QKeyEvent* event);
    // Classic unless the program asked for modified keys (keyboard flags, modifyOtherKeys 2).
    KeyboardMode keyboardMode() const;
    bool reportMouse(Qt::MouseButton button, MouseAction action, Qt::KeyboardModifiers modifiers, QPointF at);
    QSizeF cellSize() const;
    void requestOpenLink(const QString& link);
    static QString linkConfirmationDetails(const QString& link);
    // The link under a cell: its hyperlink, else a plain address printed there.
    std::optional<QString> linkAt(int line, int column) const;

    // --- Appearance --------------------------------------------------------------------------
    void applyStyle(const TerminalViewStyle& style);
    const TerminalViewStyle& style() const { return style_; }
    // The font the cells are drawn with, for layers drawn over the grid.
    const QFont& terminalFont() const { return font_; }
    void zoomIn();
    void zoomOut();
    void resetZoom();
    // Takes `size` and the rows and columns that fit in it, also while the view is not shown (a
    // widget out of sight hears of its new size only once shown): a terminal in a tab not yet
    // shown starts, and stays, at the size it will be shown at.
    void fitTo(const QSize& size);

    // --- Selection, search, scrolling --------------------------------------------------------
    QString selectedText() const;
    bool hasSelection() const { return selection_.has_value(); }
    void selectAll();
    void clearSelection();
    void selectWordAt(int line, int column);
    void selectLineAt(int line);
    bool find(const QString& text, bool backwards = true);
    int scrollOffset() const { return scrollOffset_; }
    void scrollLines(int delta);

    QSize sizeHint() const override;

Q_SIGNALS:
    void titleChanged(const QString& title);
    void workingDirectoryChanged(const QString& folder);
    void bellRang();
    // Ctrl+Shift+letter reached the view: the application's Ctrl+letter shortcut is meant.
    void shortcutRequested(const QKeySequence& sequence);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    struct Point {
        int64_t line; // absolute line
        int column;
        bool operator<(const Point& o) const { return line != o.line ? line < o.line : column < o.column; }
        bool operator==(const Point& o) const = default;
    };
    struct Selection {
        Point anchor;
        Point extent;
    };
    enum class SelectMode { Character, Word, Line };

    void updateFontMetrics();
    void updateGeometryOfGrid();
    void updateScrollBar(bool repaint = true);
    void scheduleRepaint();
    void refreshFrame();
    bool fitsGrid(uint32_t character);
    const QFont& fontFor(bool bold, bool italic) const;
    enum class LineSize { Normal, DoubleWidth, TopHalf, BottomHalf };
    LineSize lineSize(const TerminalGridCell* cells) const;
    void placeRow(QPainter& painter, int row, LineSize size) const;
    void paintRow(QPainter& painter, int row, const QColor& background);
    void paintCursor(QPainter& painter, const QColor& background);
    QRect cursorArea() const;
    void sendKeyEvent(QKeyEvent* event);
    bool sendExtendedKey(QKeyEvent* event);
    void sendMouseReport(int code, MouseAction action, Qt::KeyboardModifiers modifiers, QPointF at);
    struct PointerPlace {
        int column = 0;
        int row = 0;
        int pixelX = 0;
        int pixelY = 0;
    };
    PointerPlace pointerPlace(QPointF at) const;
    QPoint motionPosition(QPointF at) const;
    Point cellAt(QPointF at) const; // absolute line and column under a point
    bool isWordCharacter(const QString& text) const;
    bool mouseWantsReport(Qt::KeyboardModifiers modifiers) const;
    std::pair<Point, Point> orderedSelection() const;

    TerminalViewStyle style_;
    double zoom_ = 0;
    QFont font_;
    QFont boldFont_, italicFont_, boldItalicFont_;
    double cellWidth_ = 8;
    int cellHeight_ = 16;
    int ascent_ = 12;
    std::unique_ptr<TerminalEmulator> emulator_;
    PtyProcess* process_ = nullptr;
    QScrollBar* scrollBar_ = nullptr;
    QTimer* blinkTimer_ = nullptr;
    QTimer* refreshTimer_ = nullptr;
    QElapsedTimer lastOutput_; // when output last changed the screen: a quiet view paints at once
    bool scrollBarDirty_ = false;
    bool blinkOn_ = true;
    TerminalOutputLog log_;
    TerminalInputKind inputKind_ = TerminalInputKind::Typed;
    bool pasting_ = false;
    bool pasteStartSent_ = false;
    int scrollOffset_ = 0; // lines scrolled back from the bottom
    std::optional<Selection> selection_;
    SelectMode selectMode_ = SelectMode::Character;
    bool selecting_ = false;
    Qt::MouseButton reportedButton_ = Qt::NoButton;
    bool suppressContextMenu_ = false;
    int clickCount_ = 0;
    qint64 lastClickMs_ = 0;
    QPointF lastClickAt_;
    std::optional<QPoint> lastMotion_;
    // Wheel units (120 a notch) not yet turned into lines or reports.
    static constexpr int wheelNotch = 120;
    static constexpr int wheelLine = 40;
    int wheelRemainder_ = 0;
    std::vector<TerminalGridCell> rowCells_;          // a scroll-back row being painted
    std::unordered_map<uint32_t, bool> gridFit_;      // characters drawn in runs, for the font
    QRect paintedCursor_;
};

} // namespace kol
