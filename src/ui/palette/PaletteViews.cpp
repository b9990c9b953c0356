/*
 * Builds the command palette overlay and the launcher button that opens it. Typed text goes from
 * the search field to the model, and the model's signals rebuild the rows and keep the selected
 * one in view. Keys come in through an application-wide filter, so the palette can be steered
 * while another widget of the window still has the focus. Choosing an entry or dismissing stops
 * that filter, asks the host to hide the palette, and leaves the remaining work to a later turn of
 * the event loop, where it relies on the host alone and not on the overlay.
 */
#include "ui/palette/PaletteViews.h"

#include "model/Text.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/palette/PaletteCatalogBuilder.h"
#include "ui/palette/PaletteCommandRunner.h"

#include <QApplication>
#include <QGuiApplication>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBoundaryFinder>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace kol {

namespace {

constexpr int panelWidth = 600;
constexpr int panelTop = 90;
// Beyond this height the rows scroll; below it the panel shrinks to fit them.
constexpr int resultsMaxHeight = 420;

// The alpha is set, not multiplied, so deriving the colour again from its own result still gives
// 0.6.
QColor secondaryText(const QWidget* widget)
{
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6);
    return c;
}

// The magnifier before a search field, drawn in the secondary text colour of the moment: a pixmap
// tinted once would keep the colours of the appearance it was made in when Sombre or Clair is
// chosen live (light grey on white).
class SearchGlass : public QWidget {
public:
    SearchGlass(int size, QWidget* parent) : QWidget(parent), size_(size)
    {
        setObjectName(QStringLiteral("searchGlass"));
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        SymbolIcons::tinted(QStringLiteral("magnifyingglass"), secondaryText(this), size_).paint(&painter, rect());
    }

private:
    int size_;
};

QColor primaryAt(const QWidget* widget, double alpha)
{
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(alpha);
    return c;
}

// Copies the colour into the label's palette once, at the time of the call. A pointSize of 0 keeps
// the label's size, but the weight is written on each call: leaving out bold resets a bold label
// to normal.
void setSecondary(QLabel* label, int pointSize = 0, bool bold = false)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, secondaryText(label));
    label->setPalette(p);
    QFont f = label->font();
    if (pointSize > 0)
        f.setPointSize(pointSize);
    f.setBold(bold);
    label->setFont(f);
}

// Sessions are drawn as in the sessions list, keeping the inner drawing of filled symbols; the
// others in one colour, as in the ribbon's menus.
QLabel* symbolLabel(const QString& symbol, const QColor& tint, int size, bool session, QWidget* parent)
{
    auto* label = new QLabel(parent);
    const QIcon icon = session ? SymbolIcons::shaded(symbol, tint, size) : SymbolIcons::tinted(symbol, tint, size);
    label->setPixmap(icon.pixmap(size, size));
    label->setFixedWidth(20);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Empty both when the item has no action and when the action has no key combination; callers read
// empty as "nothing to show".
QString shortcutText(const ShortcutMap& shortcuts, const std::optional<ShortcutAction>& action)
{
    if (!action)
        return {};
    const std::optional<KeyCombo> combo = shortcuts.combo(*action);
    return combo ? combo->text() : QString();
}

const QString openHint = QStringLiteral("↩ ouvrir   Ctrl+↩ nouvel onglet");

} // namespace

// A leading # hands the whole string to QColor's own parser; a name that matches none of the cases
// ends in gray.
QColor paletteTint(const QString& tint)
{
    if (tint.startsWith(QLatin1Char('#')))
        return QColor(tint);
    if (tint == QLatin1String("accent"))
        return Brand::accent(QGuiApplication::palette());
    if (tint == QLatin1String("blue"))
        return StandardColour::blue();
    if (tint == QLatin1String("purple"))
        return StandardColour::purple();
    if (tint == QLatin1String("red"))
        return StandardColour::red();
    if (tint == QLatin1String("teal"))
        return StandardColour::teal();
    if (tint == QLatin1String("yellow"))
        return StandardColour::yellow();
    return StandardColour::gray();
}

// Walks the title one grapheme at a time, so that an accented letter or emoji made of several code
// units counts as one position. With "a&b" and highlight [1], the result is a, then &amp; inside a
// coloured span, then b. An empty title gives an empty string.
QString highlightedTitle(const QString& title, const QList<int>& highlight, const QColor& accent)
{
    QString html;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    qsizetype start = 0;
    int position = 0;
    while (finder.toNextBoundary() != -1) {
        // Escaped after cutting: escaping the whole title first would turn & into five characters
        // and shift the positions after it.
        const QString cluster = title.mid(start, finder.position() - start).toHtmlEscaped();
        // The two-argument arg() fills both markers in one pass, so a %1 typed in a title is not
        // taken for a marker.
        if (highlight.contains(position))
            html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(accent.name(), cluster);
        else
            html += cluster;
        start = finder.position();
        ++position;
    }
    return html;
}

// MARK: KeyPill

KeyPill::KeyPill(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setSecondary(this, 8);
    setContentsMargins(6, 2, 6, 2);
    // Fixed both ways, so a layout keeps the cap at the size of its text plus margins instead of
    // stretching it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyPill::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(primaryAt(this, 0.08));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    // Ended before the label draws its text: QLabel opens its own painter on this widget, and a
    // paint device takes one active painter at a time.
    painter.end();
    QLabel::paintEvent(event);
}

// MARK: PaletteRowView

PaletteRowView::PaletteRowView(const PaletteRow& row, bool selected, const std::optional<QString>& shortcut,
                               QWidget* parent)
    : QWidget(parent), row_(row), selected_(selected)
{
    // A row is built for one state: the selection and the trailing text are settled here and have
    // no setter, so a change of selection means a new row.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel(row.item.symbol, paletteTint(row.item.tint), 16,
                                  row.item.command.kind == PaletteCommand::Kind::openSession, this));
    auto* title = new QLabel(this);
    // The title is the one rich text label of the row, its content having been escaped by
    // highlightedTitle(); the others are plain text, so markup in a name or subtitle shows as
    // typed.
    title->setTextFormat(Qt::RichText);
    title->setText(highlightedTitle(row.item.title, row.highlight, Brand::accent(palette())));
    QFont f = title->font();
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    layout->addWidget(title);
    if (row.item.subtitle) {
        auto* subtitle = new QLabel(*row.item.subtitle, this);
        subtitle->setTextFormat(Qt::PlainText);
        setSecondary(subtitle);
        // Ignored makes the layout disregard the subtitle's own width: it gets the space left
        // over, and a long one cannot widen the row or push out the trailing text.
        subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(subtitle, 1);
    } else {
        layout->addStretch(1);
    }
    layout->addSpacing(8);
    QString trailing;
    // First match wins: the opening hint, then the shortcut, then the item's own trailing text. A
    // selected session shows the hint even if it has a shortcut; the entry "quick", though in the
    // sessions group, goes on to the other two.
    if (selected && row.item.group == PaletteGroup::sessions && row.item.id != QLatin1String("quick"))
        trailing = openHint;
    else if (shortcut)
        trailing = *shortcut;
    else if (row.item.trailing)
        trailing = *row.item.trailing;
    trailing_ = new QLabel(trailing, this);
    trailing_->setTextFormat(Qt::PlainText);
    setSecondary(trailing_, 8);
    layout->addWidget(trailing_);
    setAccessibleName(row.item.title);
}

QString PaletteRowView::trailingText() const
{
    return trailing_->text();
}

// Only the selected row paints a background; the labels are child widgets and draw themselves
// above it.
void PaletteRowView::paintEvent(QPaintEvent*)
{
    if (!selected_)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = Brand::accent(palette());
    fill.setAlphaF(0.22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void PaletteRowView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    Q_EMIT clicked();
}

// MARK: PaletteKeyMonitor

PaletteKeyMonitor::~PaletteKeyMonitor()
{
    stop();
}

// Stopping first lets a second start() replace the handler and scope of the first. The handler
// doubles as the started flag, so an empty one would leave stop() with nothing to do and the
// filter installed.
void PaletteKeyMonitor::start(Handler handler, QWidget* scope)
{
    stop();
    handler_ = std::move(handler);
    scope_ = scope;
    qApp->installEventFilter(this);
}

void PaletteKeyMonitor::stop()
{
    if (!handler_)
        return;
    qApp->removeEventFilter(this);
    handler_ = nullptr;
}

bool PaletteKeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    // Qt hands a key to the native window object before the focused widget; skipping receivers
    // that are not widgets keeps one press from being handled twice.
    if (!handler_ || !watched->isWidgetType())
        return false;
    // The scope is a guarded pointer: if it was never given or has been destroyed, this test is
    // passed over and all windows count.
    if (scope_ && static_cast<QWidget*>(watched)->window() != scope_->window())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the palette takes must not fire a menu shortcut first (Ctrl+N is "new session").
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers();
        // Keep this list in step with the keys CommandPaletteView::handle() takes. A key handled
        // there but absent here would go to a menu shortcut bound to it and never arrive as a
        // press.
        const bool ours = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Escape
                          || key->key() == Qt::Key_Up || key->key() == Qt::Key_Down
                          || ((mods & Qt::ControlModifier) && (key->key() == Qt::Key_N || key->key() == Qt::Key_P));
        // Accepting the override tells Qt to deliver the key as an ordinary KeyPress, which comes
        // back through this filter and reaches the handler below.
        if (ours)
            event->accept();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    return handler_(static_cast<QKeyEvent*>(event));
}

// MARK: CommandPaletteView

CommandPaletteView::CommandPaletteView(PaletteHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    setAttribute(Qt::WA_StyledBackground, false);
    setFocusPolicy(Qt::NoFocus);

    panel_ = new QWidget(this);
    panel_->setAccessibleName(tr("Palette de commandes"));
    panel_->setFixedWidth(panelWidth);
    // The panel's background is painted in eventFilter() with rounded corners; an automatic fill
    // would put a full rectangle there.
    panel_->setAutoFillBackground(false);
    panel_->installEventFilter(this);
    auto* shadow = new QGraphicsDropShadowEffect(panel_);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 12);
    shadow->setColor(QColor(0, 0, 0, 89));
    panel_->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(16, 14, 16, 14);
    searchRow->setSpacing(10);
    searchRow->addWidget(new SearchGlass(16, panel_));
    search_ = new QLineEdit(panel_);
    search_->setFrame(false);
    search_->setPlaceholderText(tr("Rechercher ou se connecter…"));
    QFont big = search_->font();
    // Scaled from the platform's font: a 13 point default becomes 17, a 10 point one about 13.1.
    big.setPointSizeF(big.pointSizeF() * 17.0 / 13.0);
    search_->setFont(big);
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(new KeyPill(tr("échap"), panel_));
    column->addLayout(searchRow);

    // Each call makes a new line, since a widget can sit in one place of the layout only. The
    // colour is taken from the palette at that moment.
    const auto divider = [this] {
        auto* line = new QWidget(panel_);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette p = line->palette();
        p.setColor(QPalette::Window, primaryAt(this, 0.12));
        line->setPalette(p);
        return line;
    };
    column->addWidget(divider());

    scroll_ = new QScrollArea(panel_);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The rows take the width of the viewport, which is why no horizontal scroll bar is needed.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(resultsMaxHeight);
    scroll_->viewport()->setAutoFillBackground(false);
    results_ = new QWidget;
    results_->setAutoFillBackground(false);
    resultsLayout_ = new QVBoxLayout(results_);
    resultsLayout_->setContentsMargins(8, 0, 8, 8);
    resultsLayout_->setSpacing(0);
    scroll_->setWidget(results_);
    column->addWidget(scroll_);
    empty_ = new QLabel(panel_);
    empty_->setTextFormat(Qt::PlainText); // it repeats what was typed
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 28, 0, 28);
    setSecondary(empty_);
    // Text height plus the two 28 pixel margins, so a 16 pixel line reserves 72 and the panel
    // cannot squeeze the message.
    empty_->setMinimumHeight(empty_->fontMetrics().height() + 2 * 28);
    column->addWidget(empty_);

    column->addWidget(divider());
    // Its tint is painted with the panel, inside the rounded corners.
    auto* footer = new QWidget(panel_);
    footer_ = footer;
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 9, 16, 9);
    footerRow->setSpacing(16);
    for (const char* hint : {"↑↓ choisir", "↩ ouvrir", "Ctrl+↩ nouvel onglet"}) {
        auto* label = new QLabel(tr(hint), footer);
        setSecondary(label, 8);
        footerRow->addWidget(label);
    }
    footerRow->addStretch(1);
    auto* actionsOnly = new QLabel(tr("« > » pour les actions seules"), footer);
    setSecondary(actionsOnly, 8);
    footerRow->addWidget(actionsOnly);
    column->addWidget(footer);

    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_.setText(text); });
    // Connected before the catalogue and the text are handed over, so that what the model signals
    // at that point already reaches the rows.
    connect(&model_, &PaletteModel::sectionsChanged, this, &CommandPaletteView::rebuildRows);
    connect(&model_, &PaletteModel::selectionChanged, this, &CommandPaletteView::updateSelection);
    // The parent is watched for its resizes, which place() follows.
    if (parent)
        parent->installEventFilter(this);

    // Showing: a fresh catalogue, the opener's text, the first row selected, the keys watched,
    // and the search field focused once the overlay is on screen.
    if (host_) {
        // Read before the catalogue is set, because rebuildRows() takes the shortcut texts from
        // this copy.
        shortcuts_ = host_->shortcuts();
        model_.setCatalog(PaletteCatalogBuilder::catalog(*host_));
        const QString initial = host_->paletteInitialText();
        search_->setText(initial);
        // Set directly as well: the field emits textChanged only when its text really changes, so
        // an empty initial text would not get to the model through the connection.
        model_.setText(initial);
    }
    model_.refresh();
    // The monitor is a member and stops itself when destroyed, so the captured this is not called
    // once the overlay is gone.
    keys_.start([this](QKeyEvent* event) { return handle(event); }, this);
    const QPointer<QLineEdit> field = search_;
    QTimer::singleShot(0, this, [field] { if (field) field->setFocus(Qt::OtherFocusReason); });
    // A second request takes the focus back if something else claimed it during the first 100 ms.
    // Both timers are tied to this overlay and lapse with it.
    QTimer::singleShot(100, this, [field] { if (field) field->setFocus(Qt::OtherFocusReason); });
    // The parent's resize event comes only with a later change of size, so the first placement is
    // made here.
    place();
}

// Children are found in the order they were created, which is the order of the list. Section
// headers are plain labels and are not matched.
QList<PaletteRowView*> CommandPaletteView::rowViews() const
{
    return results_->findChildren<PaletteRowView*>();
}

// The label keeps its last message while hidden, so the sections decide whether it counts.
QString CommandPaletteView::emptyText() const
{
    return model_.sections().isEmpty() ? empty_->text() : QString();
}

bool CommandPaletteView::handle(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // Enter is consumed even with nothing selected; activateSelection() then returns and the
        // palette stays open.
        activateSelection(mods & Qt::ControlModifier);
        return true;
    }
    if (key == Qt::Key_Escape) {
        dismiss();
        return true;
    }
    if (key == Qt::Key_Down) {
        model_.move(+1);
        return true;
    }
    if (key == Qt::Key_Up) {
        model_.move(-1);
        return true;
    }
    // Other Ctrl combinations fall through to the end and go on to the focused widget.
    if (mods & Qt::ControlModifier) {
        if (key == Qt::Key_N) {
            model_.move(+1);
            return true;
        }
        if (key == Qt::Key_P) {
            model_.move(-1);
            return true;
        }
    }
    // Typing that reaches another widget of the window (the terminal that had the focus, before
    // the search field takes it on the next turn of the event loop) is the user's search.
    const bool typing = !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
                        && ((!event->text().isEmpty() && event->text().at(0).isPrint()) || key == Qt::Key_Backspace);
    // Shift is left out of the excluded modifiers so that capitals count as typing, and Backspace
    // is named because its text is not printable. Once the search field has the focus, the press
    // is left to reach it normally.
    const QWidget* focus = QApplication::focusWidget();
    if (typing && search_ && focus && focus != search_ && focus->window() == window()) {
        // The focus must move before the copy is sent: the copy passes through the application
        // filter and handle() again, and is let through there because the field is now the focused
        // widget.
        search_->setFocus(Qt::OtherFocusReason);
        QKeyEvent copy(event->type(), key, mods, event->nativeScanCode(), event->nativeVirtualKey(),
                       event->nativeModifiers(), event->text(), event->isAutoRepeat(), ushort(event->count()));
        QCoreApplication::sendEvent(search_, &copy);
        return true;
    }
    return false;
}

void CommandPaletteView::dismiss()
{
    keys_.stop();
    // Copied to a local because hiding the palette can destroy this overlay and its members; from
    // here on only the local pointer is used.
    const QPointer<PaletteHost> host = host_;
    if (!host)
        return;
    host->setShowPalette(false);
    // Tied to the host, not to the overlay: a timer owned by the overlay would be cancelled when
    // the overlay goes, and the terminal would not get its focus back.
    QTimer::singleShot(0, host, [host] {
        if (host)
            host->focusSelectedTerminal();
    });
}

void CommandPaletteView::activateSelection(bool newTab)
{
    // Held by value, since the model belongs to the overlay and may be gone when the entry runs.
    // Without a selection nothing happens: the palette stays open and goes on watching the keys.
    const std::optional<PaletteItem> item = model_.selectedItem();
    if (!item)
        return;
    keys_.stop();
    const QPointer<PaletteHost> host = host_;
    if (!host)
        return;
    host->setShowPalette(false);
    // The entry runs on a later turn, once the palette is gone.
    QTimer::singleShot(0, host, [host, item, newTab] {
        if (host)
            PaletteCommandRunner::run(*host, *item, newTab);
    });
}

void CommandPaletteView::rebuildRows()
{
    // Deleted at once rather than later: rowViews() and the height measured below must not count
    // old rows. The closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* child = resultsLayout_->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    const QList<PaletteSection>& sections = model_.sections();
    for (const PaletteSection& section : sections) {
        auto* header = new QLabel(title(section.group).toUpper(), results_);
        header->setContentsMargins(18, 10, 18, 4);
        setSecondary(header, 8, true);
        resultsLayout_->addWidget(header);
        header->show(); // counted in the list's height right away, not on a later turn
        for (const PaletteRow& row : section.rows) {
            const QString shortcut = shortcutText(shortcuts_, row.item.shortcut);
            // An empty shortcut is passed as no value; an empty string would count as a shortcut
            // and hide the item's own trailing text.
            auto* view = new PaletteRowView(row, model_.selectedID() == row.item.id,
                                            shortcut.isEmpty() ? std::nullopt : std::optional<QString>(shortcut),
                                            results_);
            const QString id = row.item.id;
            connect(view, &PaletteRowView::clicked, this, [this, id] {
                // The selection is set first because activateSelection() takes its item from the
                // model, not from the clicked row.
                model_.setSelectedID(id);
                activateSelection(QApplication::keyboardModifiers() & Qt::ControlModifier);
            });
            resultsLayout_->addWidget(view);
            view->show();
        }
    }
    // Takes up spare height below the last row, so the rows keep their own height and stay at the
    // top.
    resultsLayout_->addStretch(1);
    const bool none = sections.isEmpty();
    scroll_->setVisible(!none);
    empty_->setVisible(none);
    if (none) {
        // Blank text with no sections means there is nothing to list at all; otherwise the message
        // repeats the search term.
        const QString trimmed = Text::trimmedSpacesAndTabs(model_.text());
        if (trimmed.isEmpty()) {
            empty_->setText(tr("Aucune session ni action."));
        } else {
            // A pasted page would run off both sides: one line, shortened in its middle to the panel.
            QString term = PaletteQuery(model_.text()).term;
            // A term of 5000 characters comes down to 2001, which bounds the measuring done by
            // elidedText() below.
            if (term.size() > 2000) // its two ends are what can be shown
                term = term.left(1000) + QChar(0x2026) + term.right(1000);
            // Line breaks, tabs and other control characters each become one space, so "a\nb"
            // reads "a b" and the label stays on one line.
            for (QChar& c : term)
                if (c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph || c < u' ')
                    c = u' ';
            const QString before = tr("Aucun résultat pour « "), after = tr(" ».");
            const QFontMetrics metrics = empty_->fontMetrics();
            // With 600 pixels of panel and 160 for the fixed words, the term gets 400. The floor
            // of 40 keeps the room positive should a translation or a large font fill the line.
            const int room = std::max(40, panel_->contentsRect().width() - 40 - metrics.horizontalAdvance(before + after));
            empty_->setText(before + metrics.elidedText(term, Qt::ElideMiddle, room) + after);
        }
    }
    // The list is as tall as its rows, up to the limit.
    results_->adjustSize();
    // Rows needing 150 pixels give a list of 150, rows needing 900 give 420 and a scroll bar.
    scroll_->setFixedHeight(std::min(resultsMaxHeight, results_->sizeHint().height()));
    // Lays the panel out now, so that adjustSize() works from the new height and not from the
    // previous one.
    panel_->layout()->activate();
    panel_->adjustSize();
    place();
}

void CommandPaletteView::updateSelection()
{
    // Rows are rebuilt so that the trailing hint follows the selection; the list then scrolls,
    // briefly animated, just far enough to show the selected row.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Remembered because the rebuild empties the list, which can move the bar; it is put back
    // before the animation starts from it.
    const int scrolled = bar->value();
    rebuildRows();
    // Gives the new rows their positions at once; their y() and height() are read below.
    results_->layout()->activate();
    bar->setValue(scrolled);
    // Before the list is on screen its viewport has no height yet: measured against it, the first
    // row would seem hidden and the list would open scrolled.
    if (!scroll_->isVisible())
        return;
    for (PaletteRowView* view : rowViews()) {
        if (!view->isSelected())
            continue;
        // With the list at 100 and 420 visible, a row from 500 to 540 ends past 520 and the target
        // becomes 120. A row starting at 60 gives 60, and one already in full view leaves the list
        // where it is.
        const int top = view->y(), bottom = view->y() + view->height(), visible = scroll_->viewport()->height();
        int target = scrolled;
        if (top < scrolled)
            target = top;
        else if (bottom > scrolled + visible)
            target = bottom - visible;
        if (target != scrolled) {
            // Owned by the bar and deleted when it ends, so nothing here has to keep hold of it.
            auto* animation = new QPropertyAnimation(bar, "value", bar);
            animation->setDuration(80);
            animation->setEasingCurve(QEasingCurve::OutCubic);
            animation->setStartValue(scrolled);
            animation->setEndValue(target);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
        break;
    }
}

// Covers the parent, then centres the panel across it: in a parent 1000 wide the 600 pixel panel
// starts at 200. Called again whenever the parent or the content changes size.
void CommandPaletteView::place()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    panel_->adjustSize();
    panel_->move((width() - panel_->width()) / 2, panelTop);
}

void CommandPaletteView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Black at 71 of 255, about 28 %, so the window stays readable beneath the overlay.
    painter.fillRect(rect(), QColor(0, 0, 0, 71));
}

void CommandPaletteView::mousePressEvent(QMouseEvent* event)
{
    // A press that a widget in the panel does not accept climbs to the overlay as well, so its
    // position has to be checked before dismissing.
    if (!panel_->geometry().contains(event->position().toPoint()))
        dismiss();
}

void CommandPaletteView::hideEvent(QHideEvent* event)
{
    // Put away (not merely its window minimised), the palette no longer takes any key.
    if (isHidden())
        keys_.stop();
    QWidget::hideEvent(event);
}

bool CommandPaletteView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // Painted just before the panel handles its own paint event, so this lies beneath its child
    // widgets. The event is passed on, not consumed.
    if (watched == panel_ && event->type() == QEvent::Paint) {
        QPainter painter(panel_);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(panel_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(shape, panel_->palette().color(QPalette::Window));
        // The clip holds the footer's square corners inside the rounded shape. It is lifted before
        // the outline is drawn, otherwise the outer half of the line would be cut off.
        painter.save();
        painter.setClipPath(shape);
        painter.fillRect(footer_->geometry(), primaryAt(this, 0.04));
        painter.restore();
        painter.setPen(QPen(primaryAt(this, 0.18), 1));
        painter.drawPath(shape);
    }
    return QWidget::eventFilter(watched, event);
}

// MARK: PaletteLauncher

PaletteLauncher::PaletteLauncher(Style style, PaletteHost* host, QWidget* parent)
    : QAbstractButton(parent), style_(style), host_(host)
{
    auto* layout = new QHBoxLayout(this);
    if (style == Style::ribbon)
        layout->setContentsMargins(12, 6, 12, 6);
    else
        layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    QFont f = font();
    // From a 13 point default this gives 12 in the ribbon and 20 elsewhere.
    f.setPointSizeF(f.pointSizeF() * (style == Style::ribbon ? 12.0 / 13.0 : 20.0 / 13.0));
    setFont(f);
    const int iconSize = style == Style::ribbon ? 14 : 20;
    layout->addWidget(new SearchGlass(iconSize, this));
    placeholder_ = new QLabel(style == Style::ribbon ? tr("Rechercher ou se connecter…")
                                                     : tr("Rechercher une session ou un serveur…"),
                              this);
    placeholder_->setFont(f);
    setSecondary(placeholder_);
    placeholder_->setFont(f);
    layout->addWidget(placeholder_);
    layout->addStretch(1);
    layout->addSpacing(8);
    pill_ = new KeyPill(QString(), this);
    layout->addWidget(pill_);
    // Presses on the text or the key cap go through to the button beneath, so its whole surface
    // can be clicked.
    for (QLabel* child : findChildren<QLabel*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    setToolTip(tr("Palette de commandes : sessions, actions, réglages, connexion rapide"));
    setAccessibleName(tr("Palette de commandes"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(style == Style::ribbon ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (style == Style::ribbon)
        setMaximumWidth(340);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!host_)
            return;
        // Cleared before showing, because the overlay reads the initial text while it is being
        // constructed.
        host_->setPaletteInitialText(QString());
        host_->setShowPalette(true);
    });
    if (host_)
        connect(host_, &PaletteHost::shortcutsChanged, this, &PaletteLauncher::updatePill);
    updatePill();
}

QString PaletteLauncher::pillText() const
{
    // Asks whether the cap would show if the launcher did, so the answer also holds before the
    // launcher is on screen.
    return pill_->isVisibleTo(this) ? pill_->text() : QString();
}

void PaletteLauncher::updatePill()
{
    const QString text = host_ ? shortcutText(host_->shortcuts(), ShortcutAction::commandPalette) : QString();
    pill_->setText(text);
    // Hidden without a shortcut, as the empty cap would still be painted and take up its margins.
    pill_->setVisible(!text.isEmpty());
}

QSize PaletteLauncher::sizeHint() const
{
    const QSize content = layout()->sizeHint();
    // In the ribbon the width is fixed at the maximum set in the constructor, whatever the text,
    // and may shrink to the 170 of minimumSizeHint(); the height still comes from the layout.
    return style_ == Style::ribbon ? QSize(340, content.height()) : content;
}

QSize PaletteLauncher::minimumSizeHint() const
{
    const QSize content = layout()->minimumSize();
    return style_ == Style::ribbon ? QSize(170, content.height()) : content;
}

void PaletteLauncher::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(palette().color(QPalette::Base));
    painter.setPen(QPen(primaryAt(this, 0.15), 1));
    painter.drawRoundedRect(shape, 8, 8);
}

} // namespace kol
