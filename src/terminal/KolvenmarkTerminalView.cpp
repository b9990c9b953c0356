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

VTermModifier modifiersOf(Qt::KeyboardModifiers m)
{
    int out = VTERM_MOD_NONE;
    if (m & Qt::ShiftModifier)
        out |= VTERM_MOD_SHIFT;
    if (m & Qt::AltModifier)
        out |= VTERM_MOD_ALT;
    if (m & Qt::ControlModifier)
        out |= VTERM_MOD_CTRL;
    return VTermModifier(out);
}

std::optional<VTermKey> vtermKey(int key, bool keypad)
{
    if (keypad) {
        switch (key) {
        case Qt::Key_Enter: return VTERM_KEY_KP_ENTER;
        default: break;
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return VTermKey(VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1));
    return std::nullopt;
}

// Ctrl+letter belongs to the program; Ctrl+Shift+C/V are copy and paste.
bool isCtrlLetter(const QKeyEvent* e)
{
    Qt::KeyboardModifiers m = e->modifiers() & ~Qt::KeypadModifier;
    return (m == Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z;
}

bool isCtrlShiftLetter(const QKeyEvent* e)
{
    Qt::KeyboardModifiers m = e->modifiers() & ~Qt::KeypadModifier;
    return m == (Qt::ControlModifier | Qt::ShiftModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z;
}

const QRegularExpression& plainUrl()
{
    static const QRegularExpression re(
        QStringLiteral(R"((?:https?|ftp|sftp|ssh|smb|file|mailto):[^\s<>"'`{}|\\^]+)"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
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
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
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
        int offset = scrollBar_->maximum() - value;
        if (offset != scrollOffset_) {
            scrollOffset_ = offset;
            update();
        }
    });
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setSingleShot(true);
    refreshTimer_->setInterval(16);
    connect(refreshTimer_, &QTimer::timeout, this, [this] {
        if (scrollBarDirty_) {
            scrollBarDirty_ = false;
            updateScrollBar();
        }
        update();
    });
    blinkTimer_ = new QTimer(this);
    blinkTimer_->setInterval(600);
    connect(blinkTimer_, &QTimer::timeout, this, [this] {
        blinkOn_ = !blinkOn_;
        update();
    });
    applyStyle(style_);
    resize(sizeHint());
}

KolvenmarkTerminalView::~KolvenmarkTerminalView()
{
    delete process_;
    process_ = nullptr;
}

// --- The child ---------------------------------------------------------------------------------

bool KolvenmarkTerminalView::startProcess(const TerminalLaunch& launch, QString* error)
{
    delete process_;
    process_ = new PtyProcess(this);
    process_->onOutput = [this](std::string_view chunk) { receive(chunk); };
    QPointer<KolvenmarkTerminalView> self(this);
    process_->onTerminated = [self](std::optional<int> status) {
        if (self && self->onProcessTerminated)
            self->onProcessTerminated(status);
    };
    if (!process_->start(launch, emulator_->rows(), emulator_->columns(), error)) {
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
    graphicsFilter.reset();
}

// --- Input path --------------------------------------------------------------------------------

void KolvenmarkTerminalView::send(std::string_view bytes)
{
    TerminalInputKind kind = TerminalInputKind::Typed;
    if (pasting_) {
        if (bytes == BracketedPaste::start && !pasteStartSent_) {
            kind = TerminalInputKind::PasteMarker;
            pasteStartSent_ = true;
        } else if (bytes == BracketedPaste::end && pasteStartSent_) {
            kind = TerminalInputKind::PasteMarker;
        } else {
            kind = TerminalInputKind::PasteText;
        }
    }
    inputKind_ = kind;
    std::string rewritten;
    if (releasingButton) {
        rewritten = TerminalMouse::sgrRelease(bytes, *releasingButton);
        bytes = rewritten;
    }
    bool consumed = inputInterceptor && inputInterceptor(bytes);
    if (!consumed && process_)
        process_->write(bytes);
    inputKind_ = TerminalInputKind::Typed;
}

void KolvenmarkTerminalView::pasteText(const QString& text)
{
    if (text.isEmpty())
        return;
    pasting_ = true;
    pasteStartSent_ = false;
    const std::string bytes = utf8(text);
    if (emulator_->modes().bracketedPaste()) {
        send(BracketedPaste::start);
        send(BracketedPaste::withoutEndMarkers(bytes));
        send(BracketedPaste::end);
    } else {
        send(bytes);
    }
    pasting_ = false;
    scrollOffset_ = 0;
    updateScrollBar();
}

void KolvenmarkTerminalView::paste()
{
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (data && data->hasText())
        pasteText(data->text());
}

void KolvenmarkTerminalView::copy()
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

// --- Output path -------------------------------------------------------------------------------

void KolvenmarkTerminalView::receive(std::string_view chunk)
{
    log_.append(chunk);
    if (outputSniffer)
        outputSniffer(chunk);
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
    if (onOutput)
        onOutput();
}

// --- Log ---------------------------------------------------------------------------------------

void KolvenmarkTerminalView::startLogging(const QString& path)
{
    log_.open(path);
}

// --- Keys --------------------------------------------------------------------------------------

bool KolvenmarkTerminalView::event(QEvent* e)
{
    if (e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        Qt::KeyboardModifiers m = key->modifiers() & ~Qt::KeypadModifier;
        bool plain = !(m & (Qt::ControlModifier | Qt::MetaModifier));
        bool copyPaste = isCtrlShiftLetter(key) && (key->key() == Qt::Key_C || key->key() == Qt::Key_V);
        if (isCtrlLetter(key) || copyPaste || (plain && key->key() != Qt::Key_unknown)) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        // Tab and Backtab belong to the program, not to focus changes.
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(e);
}

bool KolvenmarkTerminalView::handleDeleteWordKey(QKeyEvent* e)
{
    Qt::KeyboardModifiers m = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (e->key() != Qt::Key_Backspace || m != Qt::AltModifier)
        return false;
    if (emulator_->modes().keyboardFlags() != 0)
        return false;
    std::string_view bytes = TerminalKeyRouting::shellDeleteWord;
    if (emulator_->altScreen()) {
        const int rows = emulator_->rows();
        QStringList bottom;
        for (int r = std::max(0, rows - 3); r < rows; ++r)
            bottom << emulator_->lineText(r);
        if (TerminalKeyRouting::looksLikeNano(emulator_->lineText(0), bottom))
            bytes = TerminalKeyRouting::nanoDeleteWord;
    }
    send(bytes);
    return true;
}

void KolvenmarkTerminalView::keyPressEvent(QKeyEvent* e)
{
    if (handleDeleteWordKey(e))
        return;
    if (keyHook && keyHook(e))
        return;
    if (isCtrlShiftLetter(e)) {
        if (e->key() == Qt::Key_C)
            copy();
        else if (e->key() == Qt::Key_V)
            paste();
        else
            Q_EMIT shortcutRequested(QKeySequence(Qt::ControlModifier | Qt::Key(e->key())));
        return;
    }
    if (e->modifiers() & Qt::MetaModifier) {
        e->ignore();
        return;
    }
    sendKeyEvent(e);
}

void KolvenmarkTerminalView::sendKeyEvent(QKeyEvent* e)
{
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    VTermModifier mod = modifiersOf(e->modifiers());
    if (e->key() == Qt::Key_Backtab)
        mod = VTermModifier(mod | VTERM_MOD_SHIFT);
    if (std::optional<VTermKey> key = vtermKey(e->key(), keypad)) {
        emulator_->sendKey(*key, mod);
    } else if ((e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z) {
        // Ctrl+letter gives the control character; Alt+letter is Meta: ESC, then the letter.
        char32_t letter = char32_t('a' + (e->key() - Qt::Key_A));
        if ((e->modifiers() & Qt::ShiftModifier) && !(e->modifiers() & Qt::ControlModifier))
            letter = char32_t('A' + (e->key() - Qt::Key_A));
        emulator_->sendCharacter(letter, VTermModifier(mod & ~VTERM_MOD_SHIFT));
    } else if (!e->text().isEmpty()) {
        const QString text = e->text();
        const VTermModifier charMod = VTermModifier(mod & ~VTERM_MOD_SHIFT);
        for (char32_t c : text.toUcs4()) {
            if (c < 0x20 || c == 0x7f) {
                std::string raw(1, char(c));
                if (mod & VTERM_MOD_ALT)
                    raw.insert(0, 1, '\x1b');
                send(raw);
            } else {
                emulator_->sendCharacter(c, charMod);
            }
        }
    } else if ((e->modifiers() & Qt::ControlModifier) && e->key() == Qt::Key_Space) {
        send(std::string_view("\0", 1));
    } else {
        e->ignore();
        return;
    }
    if (scrollOffset_ != 0) {
        scrollOffset_ = 0;
        updateScrollBar();
    }
    blinkOn_ = true;
}

void KolvenmarkTerminalView::inputMethodEvent(QInputMethodEvent* e)
{
    const QString text = e->commitString();
    if (!text.isEmpty())
        for (char32_t c : text.toUcs4())
            emulator_->sendCharacter(c, VTERM_MOD_NONE);
    e->accept();
}

// --- Mouse -------------------------------------------------------------------------------------

QSizeF KolvenmarkTerminalView::cellSize() const
{
    if (emulator_->columns() < 1 || emulator_->rows() < 1)
        return QSizeF(0, 0);
    return QSizeF(cellWidth_, cellHeight_);
}

bool KolvenmarkTerminalView::mouseWantsReport(Qt::KeyboardModifiers modifiers) const
{
    if (!allowMouseReporting || emulator_->modes().mouseTracking() == MouseTracking::Off)
        return false;
    return !(modifiers & Qt::ShiftModifier) || emulator_->modes().shiftMouseEvents();
}

bool KolvenmarkTerminalView::reportMouse(Qt::MouseButton button, MouseAction action, Qt::KeyboardModifiers modifiers, QPointF at)
{
    if (!allowMouseReporting)
        return false;
    int code;
    switch (button) {
    case Qt::RightButton: code = TerminalMouse::right; break;
    case Qt::MiddleButton: code = TerminalMouse::middle; break;
    case Qt::LeftButton: code = TerminalMouse::left; break; // the primary button follows the same rules
    default: return false;
    }
    const TerminalModes& modes = emulator_->modes();
    if ((modifiers & Qt::ShiftModifier) && !modes.shiftMouseEvents())
        return false;
    if (!TerminalMouse::allows(modes.mouseTracking(), action))
        return false;
    const int flags = TerminalMouse::encodeButton(code, action == MouseAction::Up, modifiers & Qt::ShiftModifier,
                                                  modifiers & Qt::AltModifier, modifiers & Qt::ControlModifier,
                                                  modes.mouseEncoding());
    const QSizeF cell = cellSize();
    if (cell.width() <= 0 || cell.height() <= 0)
        return true;
    const int column = std::clamp(int(at.x() / cell.width()), 0, emulator_->columns() - 1);
    const int row = std::clamp(int(at.y() / cell.height()), 0, emulator_->rows() - 1);
    const int pixelX = int(std::clamp(at.x(), 0.0, double(width())));
    const int pixelY = int(std::clamp(at.y(), 0.0, double(height())));
    if (action == MouseAction::Up)
        releasingButton = code;
    else
        releasingButton.reset();
    if (action == MouseAction::Dragged)
        send(TerminalMouse::motionReport(modes.mouseEncoding(), flags, column, row, pixelX, pixelY));
    else
        send(TerminalMouse::buttonReport(modes.mouseEncoding(), flags, column, row, pixelX, pixelY, action == MouseAction::Up));
    releasingButton.reset();
    return true;
}

KolvenmarkTerminalView::Point KolvenmarkTerminalView::cellAt(QPointF at) const
{
    const int row = std::clamp(int(at.y() / cellHeight_), 0, emulator_->rows() - 1);
    const int column = std::clamp(int(std::lround(at.x() / cellWidth_ - 0.3)), 0, emulator_->columns());
    return Point{emulator_->absoluteLine(row - scrollOffset_), column};
}

void KolvenmarkTerminalView::mousePressEvent(QMouseEvent* e)
{
    if (onFocus)
        onFocus();
    const QPointF at = e->position();
    if (e->button() != Qt::LeftButton || mouseWantsReport(e->modifiers())) {
        if (reportMouse(e->button(), MouseAction::Down, e->modifiers(), at)) {
            reportedButton_ = e->button();
            suppressContextMenu_ = e->button() == Qt::RightButton;
            return;
        }
        // A release-only mode (X10) reports the release of a press it did not report.
        if (mouseWantsReport(e->modifiers()) && TerminalMouse::allows(emulator_->modes().mouseTracking(), MouseAction::Up))
            reportedButton_ = e->button();
        if (e->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(e);
            return;
        }
    }
    if (e->button() != Qt::LeftButton)
        return;
    if ((e->modifiers() & Qt::ControlModifier)) {
        Point p = cellAt(at);
        if (std::optional<QString> link = linkAt(emulator_->lineFromAbsolute(p.line), int(at.x() / cellWidth_))) {
            requestOpenLink(*link);
            return;
        }
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const bool near = (at - lastClickAt_).manhattanLength() < 6;
    clickCount_ = (now - lastClickMs_ <= QApplication::doubleClickInterval() && near) ? clickCount_ + 1 : 1;
    lastClickMs_ = now;
    lastClickAt_ = at;
    Point p = cellAt(at);
    const int line = emulator_->lineFromAbsolute(p.line);
    const int column = std::min(int(at.x() / cellWidth_), emulator_->columns() - 1);
    if (clickCount_ == 2) {
        selectMode_ = SelectMode::Word;
        selectWordAt(line, column);
    } else if (clickCount_ >= 3) {
        selectMode_ = SelectMode::Line;
        selectLineAt(line);
    } else if (e->modifiers() & Qt::ShiftModifier && selection_) {
        selection_->extent = p;
    } else {
        selectMode_ = SelectMode::Character;
        selection_ = Selection{p, p};
    }
    selecting_ = true;
    update();
}

void KolvenmarkTerminalView::mouseDoubleClickEvent(QMouseEvent* e)
{
    mousePressEvent(e);
}

void KolvenmarkTerminalView::mouseMoveEvent(QMouseEvent* e)
{
    const QPointF at = e->position();
    if (reportedButton_ != Qt::NoButton) {
        reportMouse(reportedButton_, MouseAction::Dragged, e->modifiers(), at);
        return;
    }
    if (e->buttons() == Qt::NoButton && mouseWantsReport(e->modifiers())
        && emulator_->modes().mouseTracking() == MouseTracking::AnyEvent) {
        Point p = cellAt(at);
        if (lastMotionCell_ && *lastMotionCell_ == p)
            return;
        lastMotionCell_ = p;
        const TerminalModes& modes = emulator_->modes();
        const int column = std::clamp(int(at.x() / cellWidth_), 0, emulator_->columns() - 1);
        const int row = std::clamp(int(at.y() / cellHeight_), 0, emulator_->rows() - 1);
        int flags = TerminalMouse::encodeButton(3, false, false, e->modifiers() & Qt::AltModifier,
                                                e->modifiers() & Qt::ControlModifier, MouseEncoding::Default);
        send(TerminalMouse::motionReport(modes.mouseEncoding(), flags, column, row, int(at.x()), int(at.y())));
        return;
    }
    const bool overLink = (e->modifiers() & Qt::ControlModifier) && [&] {
        Point p = cellAt(at);
        return linkAt(emulator_->lineFromAbsolute(p.line), int(at.x() / cellWidth_)).has_value();
    }();
    setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
    if (!selecting_ || !(e->buttons() & Qt::LeftButton) || !selection_)
        return;
    Point p = cellAt(at);
    if (selectMode_ == SelectMode::Line) {
        p.column = emulator_->columns();
    }
    selection_->extent = p;
    if (at.y() < 0)
        scrollLines(1);
    else if (at.y() > height())
        scrollLines(-1);
    update();
}

void KolvenmarkTerminalView::mouseReleaseEvent(QMouseEvent* e)
{
    if (reportedButton_ != Qt::NoButton && e->button() == reportedButton_) {
        reportMouse(reportedButton_, MouseAction::Up, e->modifiers(), e->position());
        reportedButton_ = Qt::NoButton;
        return;
    }
    if (e->button() == Qt::LeftButton) {
        selecting_ = false;
        if (selection_ && selection_->anchor == selection_->extent && selectMode_ == SelectMode::Character)
            selection_.reset();
        if (selection_) {
            const QString text = selectedText();
            if (!text.isEmpty() && QApplication::clipboard()->supportsSelection())
                QApplication::clipboard()->setText(text, QClipboard::Selection);
        }
        update();
    }
}

void KolvenmarkTerminalView::wheelEvent(QWheelEvent* e)
{
    const int steps = e->angleDelta().y() / 40;
    if (steps == 0)
        return;
    if (mouseWantsReport(e->modifiers())) {
        const TerminalModes& modes = emulator_->modes();
        const QPointF at = e->position();
        const int column = std::clamp(int(at.x() / cellWidth_), 0, emulator_->columns() - 1);
        const int row = std::clamp(int(at.y() / cellHeight_), 0, emulator_->rows() - 1);
        const int button = steps > 0 ? TerminalMouse::wheelUp : TerminalMouse::wheelDown;
        const int flags = TerminalMouse::encodeButton(button, false, false, e->modifiers() & Qt::AltModifier,
                                                      e->modifiers() & Qt::ControlModifier, modes.mouseEncoding());
        for (int i = 0; i < std::abs(steps); ++i)
            send(TerminalMouse::buttonReport(modes.mouseEncoding(), flags, column, row, int(at.x()), int(at.y()), false));
        return;
    }
    scrollLines(steps);
}

void KolvenmarkTerminalView::contextMenuEvent(QContextMenuEvent* e)
{
    if (suppressContextMenu_) {
        // The right click went to the program as a mouse report.
        suppressContextMenu_ = false;
        e->accept();
        return;
    }
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Copier"), this, &KolvenmarkTerminalView::copy);
    copyAction->setEnabled(hasSelection());
    menu.addAction(tr("Coller"), this, &KolvenmarkTerminalView::paste);
    menu.addAction(tr("Tout sélectionner"), this, &KolvenmarkTerminalView::selectAll);
    menu.exec(e->globalPos());
}

// --- Links -------------------------------------------------------------------------------------

std::optional<QString> KolvenmarkTerminalView::linkAt(int line, int column) const
{
    if (std::optional<QString> link = emulator_->hyperlinkAt(line, column))
        return link;
    // A plain address printed on the line: map the cell to its place in the line's text.
    QString text;
    int hitIndex = -1;
    const int columns = line < 0 ? emulator_->columns() : emulator_->columns();
    for (int c = 0; c < columns; ++c) {
        TerminalCell cell = emulator_->cell(line, c);
        if (cell.width == 0)
            continue;
        if (c == column || (cell.width == 2 && c + 1 == column))
            hitIndex = int(text.size());
        text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
    }
    if (hitIndex < 0)
        return std::nullopt;
    QRegularExpressionMatchIterator it = plainUrl().globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        if (hitIndex >= m.capturedStart() && hitIndex < m.capturedEnd()) {
            QString url = m.captured();
            while (!url.isEmpty() && QStringLiteral(".,;:!?)]").contains(url.back()))
                url.chop(1);
            return url;
        }
    }
    return std::nullopt;
}

QString KolvenmarkTerminalView::linkConfirmationDetails(const QString& link)
{
    QString details = tr("Le terminal demande d'ouvrir :\n\n") + TerminalLinkDisplay::shown(link);
    if (TerminalLinkDisplay::characterCount(TerminalLinkDisplay::makeVisible(link)) > TerminalLinkDisplay::maxShown)
        details += QLatin1Char('\n') + tr("(adresse de ") + QString::number(TerminalLinkDisplay::characterCount(link))
            + tr(" caractères, abrégée au milieu : l'hôte et la fin sont complets)");
    details += tr("\n\nN'ouvrez que ce que vous reconnaissez : un serveur peut afficher un lien qui masque sa vraie destination.");
    return details;
}

void KolvenmarkTerminalView::requestOpenLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool safe = url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")
                                        || scheme == QLatin1String("mailto"));
    auto open = [this](const QUrl& u) {
        if (openUrl)
            openUrl(u);
        else
            QDesktopServices::openUrl(u);
    };
    if (safe) {
        open(url);
        return;
    }
    const QString message = tr("Ouvrir ce lien ?");
    const QString details = linkConfirmationDetails(link);
    bool accepted = false;
    if (confirmLink) {
        accepted = confirmLink(message, details);
    } else {
        QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, this);
        box.setTextFormat(Qt::PlainText);
        box.setInformativeText(details);
        // The link is the remote program's text: never read as rich text.
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
        QPushButton* cancel = box.addButton(tr("Annuler"), QMessageBox::RejectRole);
        QPushButton* openButton = box.addButton(tr("Ouvrir"), QMessageBox::AcceptRole);
        box.setDefaultButton(cancel);
        box.exec();
        accepted = box.clickedButton() == static_cast<QAbstractButton*>(openButton);
    }
    if (accepted)
        open(QUrl(link));
}

// --- Appearance --------------------------------------------------------------------------------

void KolvenmarkTerminalView::applyStyle(const TerminalViewStyle& style)
{
    style_ = style;
    emulator_->setColors(style.foreground, style.background, style.ansi);
    emulator_->setScrollbackLimit(style.scrollbackLines);
    updateFontMetrics();
    updateGeometryOfGrid();
    update();
}

void KolvenmarkTerminalView::updateFontMetrics()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (!style_.fontFamily.isEmpty()) {
        QFont named(style_.fontFamily);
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
    cellWidth_ = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('M')));
    cellHeight_ = std::max(1, int(std::ceil(metrics.height())));
    ascent_ = int(std::ceil(metrics.ascent()));
}

void KolvenmarkTerminalView::zoomIn()
{
    zoom_ += 1;
    updateFontMetrics();
    updateGeometryOfGrid();
    update();
}

void KolvenmarkTerminalView::zoomOut()
{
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

QSize KolvenmarkTerminalView::sizeHint() const
{
    return QSize(int(std::ceil(cellWidth_ * 80)) + scrollBar_->sizeHint().width(), cellHeight_ * 24);
}

void KolvenmarkTerminalView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    updateGeometryOfGrid();
    if (onGeometryChange)
        onGeometryChange();
}

void KolvenmarkTerminalView::updateGeometryOfGrid()
{
    const int barWidth = scrollBar_->sizeHint().width();
    scrollBar_->setGeometry(width() - barWidth, 0, barWidth, height());
    const int columns = std::max(1, int((width() - barWidth) / cellWidth_));
    const int rows = std::max(1, height() / cellHeight_);
    if (columns != emulator_->columns() || rows != emulator_->rows()) {
        emulator_->resize(rows, columns);
        if (process_)
            process_->resize(rows, columns, width() - barWidth, height());
    }
    updateScrollBar();
}

void KolvenmarkTerminalView::updateScrollBar()
{
    const QSignalBlocker block(scrollBar_);
    const int maximum = emulator_->scrollbackSize();
    scrollOffset_ = std::clamp(scrollOffset_, 0, maximum);
    scrollBar_->setRange(0, maximum);
    scrollBar_->setPageStep(emulator_->rows());
    scrollBar_->setValue(maximum - scrollOffset_);
    update();
}

void KolvenmarkTerminalView::scrollLines(int delta)
{
    scrollOffset_ = std::clamp(scrollOffset_ + delta, 0, emulator_->scrollbackSize());
    updateScrollBar();
}

void KolvenmarkTerminalView::scheduleRepaint()
{
    // Output comes in many small chunks: the screen and the scroll bar follow at most once a frame.
    if (!refreshTimer_->isActive())
        refreshTimer_->start();
}

void KolvenmarkTerminalView::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    blinkOn_ = true;
    if (emulator_->cursorBlink())
        blinkTimer_->start();
    update();
}

void KolvenmarkTerminalView::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    blinkTimer_->stop();
    blinkOn_ = true;
    update();
}

// --- Painting ----------------------------------------------------------------------------------

void KolvenmarkTerminalView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QColor background = emulator_->reverseVideo() ? style_.foreground : style_.background;
    p.fillRect(rect(), background);
    const int rows = emulator_->rows();
    const int columns = emulator_->columns();
    const auto [selStart, selEnd] = orderedSelection();
    const bool haveSelection = selection_.has_value();
    const QColor selectionColor = QColor(90, 110, 160);
    for (int r = 0; r < rows; ++r) {
        const int line = r - scrollOffset_;
        const int64_t abs = emulator_->absoluteLine(line);
        const int y = r * cellHeight_;
        for (int c = 0; c < columns; ++c) {
            TerminalCell cell = emulator_->cell(line, c);
            if (cell.width == 0)
                continue;
            const int span = std::max(1, cell.width);
            QColor fg = cell.foreground;
            QColor bg = cell.defaultBackground ? background : cell.background;
            if (cell.reverse != emulator_->reverseVideo())
                std::swap(fg, bg);
            const Point here{abs, c};
            const bool selected = haveSelection && !(here < selStart) && here < selEnd;
            if (selected)
                bg = selectionColor;
            const QRectF box(c * cellWidth_, y, cellWidth_ * span, cellHeight_);
            if (bg != background)
                p.fillRect(box, bg);
            if (!cell.text.isEmpty() && cell.text != QLatin1String(" ") && !(cell.blink && !blinkOn_)) {
                p.setFont(cell.bold ? (cell.italic ? boldItalicFont_ : boldFont_) : (cell.italic ? italicFont_ : font_));
                p.setPen(fg);
                p.drawText(QPointF(c * cellWidth_, y + ascent_), cell.text);
            }
            if (cell.underline) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + ascent_ + 2), QPointF(box.right(), y + ascent_ + 2));
                if (cell.underline == 2)
                    p.drawLine(QPointF(box.left(), y + ascent_ + 4), QPointF(box.right(), y + ascent_ + 4));
            }
            if (cell.strike) {
                p.setPen(fg);
                p.drawLine(QPointF(box.left(), y + cellHeight_ / 2.0), QPointF(box.right(), y + cellHeight_ / 2.0));
            }
            c += span - 1;
        }
    }
    // The cursor, only when the bottom of the screen is shown.
    if (scrollOffset_ == 0 && emulator_->cursorVisible()) {
        const int r = emulator_->cursorRow();
        const int c = emulator_->cursorColumn();
        const QRectF box(c * cellWidth_, r * cellHeight_, cellWidth_, cellHeight_);
        const bool showBlink = !emulator_->cursorBlink() || blinkOn_ || !hasFocus();
        if (showBlink) {
            if (!hasFocus()) {
                p.setPen(style_.caret);
                p.setBrush(Qt::NoBrush);
                p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            } else {
                switch (emulator_->cursorShape()) {
                case CursorShape::Block: {
                    p.fillRect(box, style_.caret);
                    TerminalCell cell = emulator_->cell(r, c);
                    if (!cell.text.isEmpty()) {
                        p.setFont(cell.bold ? boldFont_ : font_);
                        p.setPen(background);
                        p.drawText(QPointF(box.left(), box.top() + ascent_), cell.text);
                    }
                    break;
                }
                case CursorShape::Underline:
                    p.fillRect(QRectF(box.left(), box.bottom() - 2, box.width(), 2), style_.caret);
                    break;
                case CursorShape::Bar:
                    p.fillRect(QRectF(box.left(), box.top(), 2, box.height()), style_.caret);
                    break;
                }
            }
        }
    }
}

// --- Selection and search ----------------------------------------------------------------------

std::pair<KolvenmarkTerminalView::Point, KolvenmarkTerminalView::Point> KolvenmarkTerminalView::orderedSelection() const
{
    if (!selection_)
        return {Point{0, 0}, Point{0, 0}};
    Point a = selection_->anchor, b = selection_->extent;
    if (b < a)
        std::swap(a, b);
    if (selectMode_ == SelectMode::Line) {
        a.column = 0;
        b.column = emulator_->columns();
    }
    return {a, b};
}

bool KolvenmarkTerminalView::isWordCharacter(const QString& text) const
{
    if (text.isEmpty() || text == QLatin1String(" "))
        return false;
    static const QString delimiters = QStringLiteral("\"'`()[]{}<>|;,\t");
    return !(text.size() == 1 && delimiters.contains(text.at(0)));
}

void KolvenmarkTerminalView::selectWordAt(int line, int column)
{
    if (!isWordCharacter(emulator_->cell(line, column).text)) {
        selection_ = Selection{Point{emulator_->absoluteLine(line), column}, Point{emulator_->absoluteLine(line), column + 1}};
        update();
        return;
    }
    int start = column, end = column;
    while (start > 0) {
        TerminalCell prev = emulator_->cell(line, start - 1);
        if (prev.width == 0 && start > 1) {
            --start;
            continue;
        }
        if (!isWordCharacter(prev.text))
            break;
        --start;
    }
    while (end + 1 < emulator_->columns()) {
        TerminalCell next = emulator_->cell(line, end + 1);
        if (next.width != 0 && !isWordCharacter(next.text))
            break;
        ++end;
    }
    const int64_t abs = emulator_->absoluteLine(line);
    selection_ = Selection{Point{abs, start}, Point{abs, end + 1}};
    update();
}

void KolvenmarkTerminalView::selectLineAt(int line)
{
    const int64_t abs = emulator_->absoluteLine(line);
    selection_ = Selection{Point{abs, 0}, Point{abs, emulator_->columns()}};
    update();
}

void KolvenmarkTerminalView::selectAll()
{
    selectMode_ = SelectMode::Character;
    selection_ = Selection{Point{emulator_->absoluteLine(-emulator_->scrollbackSize()), 0},
                           Point{emulator_->absoluteLine(emulator_->rows() - 1), emulator_->columns()}};
    update();
}

void KolvenmarkTerminalView::clearSelection()
{
    selection_.reset();
    update();
}

QString KolvenmarkTerminalView::selectedText() const
{
    if (!selection_)
        return {};
    const auto [start, end] = orderedSelection();
    QStringList lines;
    for (int64_t abs = start.line; abs <= end.line; ++abs) {
        const int line = emulator_->lineFromAbsolute(abs);
        if (line < -emulator_->scrollbackSize() || line >= emulator_->rows())
            continue;
        const int from = abs == start.line ? start.column : 0;
        const int to = abs == end.line ? end.column : emulator_->columns();
        QString text;
        for (int c = from; c < to && c < emulator_->columns(); ++c) {
            TerminalCell cell = emulator_->cell(line, c);
            if (cell.width == 0)
                continue;
            text += cell.text.isEmpty() ? QStringLiteral(" ") : cell.text;
        }
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        lines << text;
    }
    return lines.join(QLatin1Char('\n'));
}

bool KolvenmarkTerminalView::find(const QString& text, bool backwards)
{
    if (text.isEmpty())
        return false;
    const int first = -emulator_->scrollbackSize();
    const int last = emulator_->rows() - 1;
    // Start just before (or after) the current match, else from the bottom (or the top).
    int line = backwards ? last : first;
    int from = -1;
    if (selection_) {
        const auto [s, e] = orderedSelection();
        line = emulator_->lineFromAbsolute(s.line);
        from = s.column;
    }
    for (int step = 0; step <= last - first + 1; ++step) {
        if (line < first || line > last)
            break;
        const QString content = emulator_->lineText(line);
        qsizetype at = -1;
        if (backwards)
            at = from < 0 ? content.lastIndexOf(text, -1, Qt::CaseInsensitive)
                          : (from == 0 ? -1 : content.lastIndexOf(text, from - 1, Qt::CaseInsensitive));
        else
            at = content.indexOf(text, from < 0 ? 0 : from + 1, Qt::CaseInsensitive);
        if (at >= 0) {
            // Columns: count cells up to the string index (wide characters take two).
            int column = 0;
            qsizetype index = 0;
            for (int c = 0; c < emulator_->columns() && index < at; ++c) {
                TerminalCell cell = emulator_->cell(line, c);
                if (cell.width == 0)
                    continue;
                index += cell.text.isEmpty() ? 1 : cell.text.size();
                column = c + std::max(1, cell.width);
            }
            const int64_t abs = emulator_->absoluteLine(line);
            selectMode_ = SelectMode::Character;
            selection_ = Selection{Point{abs, column}, Point{abs, column + int(text.size())}};
            if (line < -scrollOffset_ || line >= emulator_->rows() - scrollOffset_)
                scrollOffset_ = std::clamp(-line + emulator_->rows() / 2, 0, emulator_->scrollbackSize());
            updateScrollBar();
            return true;
        }
        line += backwards ? -1 : 1;
        from = -1;
    }
    return false;
}

} // namespace kol
