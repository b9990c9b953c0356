/*
 * Lays out terminal tabs in nested splitters and keeps their panes in step with the host. The
 * wanted arrangement and the host's two change signals lead to the same sync(), which filters the
 * ids, rebuilds the splitters when the filtered result differs from what stands, and then hands
 * each pane its current row. Clicks travel the other way: an application-wide event filter finds
 * the pane under a press and asks the host to select its tab, and the host's signal brings the new
 * focus look back through sync(). The host is held weakly and may go first.
 */
#include "ui/tabs/MosaicView.h"

#include "platform/SymbolIcons.h"
#include "terminal/TerminalController.h"
#include "ui/brand/Brand.h"
#include "ui/tabs/TabLook.h"
#include "ui/terminal/TerminalPane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

namespace {

// Takes the colour by value, so the caller's own colour keeps its alpha.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// The focus border, drawn inside the pane's edges over everything, never taking a click.
class PaneBorder : public QWidget {
public:
    explicit PaneBorder(QWidget* parent) : QWidget(parent)
    {
        // The overlay covers the whole pane, so without this attribute it would swallow the clicks
        // meant for the terminal and the remove button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    bool focused = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!focused)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Brand::accent(palette()), 1.5));
        // The 1.5 wide pen is centred on the path; an inset of half that, 0.75, keeps the full
        // stroke inside the widget.
        p.drawRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
};

} // namespace

MosaicPane::MosaicPane(TabHost* host, const TabRow& row, TerminalController* terminal, bool focused, QWidget* parent)
    : QWidget(parent), host_(host), row_(row), focused_(focused)
{
    setObjectName(QStringLiteral("mosaicPane"));
    setMinimumSize(minimum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    titleBar_ = new QWidget(this);
    titleBar_->setObjectName(QStringLiteral("mosaicPaneTitle"));
    titleBar_->setFixedHeight(22);
    titleBar_->setAutoFillBackground(true);
    auto* bar = new QHBoxLayout(titleBar_);
    bar->setContentsMargins(8, 0, 8, 0);
    bar->setSpacing(6);
    symbol_ = new QLabel(titleBar_);
    title_ = new QLabel(titleBar_);
    title_->setObjectName(QStringLiteral("mosaicPaneTitleText"));
    title_->setTextFormat(Qt::PlainText);
    ended_ = new QLabel(titleBar_);
    ended_->setObjectName(QStringLiteral("mosaicPaneEnded"));
    ended_->setPixmap(SymbolIcons::tinted(QStringLiteral("exclamationmark.circle.fill"), StandardColour::orange(), 12).pixmap(12, 12));
    ended_->setToolTip(tr("Session terminée"));
    remove_ = new QToolButton(titleBar_);
    remove_->setObjectName(QStringLiteral("mosaicPaneRemove"));
    remove_->setIcon(SymbolIcons::icon(QStringLiteral("rectangle.badge.minus")));
    remove_->setIconSize(QSize(14, 14));
    remove_->setAutoRaise(true);
    remove_->setToolTip(tr("Retirer de la mosaïque"));
    remove_->setAccessibleName(tr("Retirer de la mosaïque"));
    connect(remove_, &QToolButton::clicked, this, [this] {
        if (host_)
            host_->removeFromMosaic(row_.id);
    });
    bar->addWidget(symbol_);
    bar->addWidget(title_);
    bar->addWidget(ended_);
    bar->addStretch(1);
    bar->addWidget(remove_);
    column->addWidget(titleBar_);

    // The initial focus flag goes to the terminal pane here. setRow() acts on a later change from
    // unfocused to focused, so it does not treat a pane built as focused as a gain.
    terminal_ = new TerminalPane(terminal, focused, this);
    column->addWidget(terminal_, 1);
    border_ = new PaneBorder(this);
    // Must come last: refresh() writes to the labels, the title bar and the border without null
    // checks.
    refresh();
}

void MosaicPane::setRow(const TabRow& row, bool focused)
{
    // Worked out before focused_ is overwritten. sync() calls this on each tab change, so taking
    // the keyboard on the transition alone keeps a mere retitling from pulling focus out of
    // another widget.
    const bool gainsFocus = focused && !focused_;
    row_ = row;
    focused_ = focused;
    refresh();
    if (gainsFocus && host_) {
        // The selected pane's terminal takes the keys, as a freshly attached one does.
        if (TerminalController* terminal = host_->terminal(row_.id)) {
            // The controller's view may sit under another parent than this pane; focus is then
            // left alone, as it is while the window is hidden.
            if (QWidget* view = terminal->view(); view && isAncestorOf(view) && window()->isVisible())
                view->setFocus(Qt::OtherFocusReason);
        }
    }
}

void MosaicPane::refresh()
{
    // A glyph may come without a tint, in which case the placeholder text colour stands in.
    const TabLook::Glyph glyph = TabLook::contentGlyph(row_);
    symbol_->setPixmap(SymbolIcons::shaded(glyph.symbol, glyph.tint.value_or(palette().color(QPalette::PlaceholderText)), 14)
                           .pixmap(14, 14));
    QFont font = title_->font();
    font.setPixelSize(11);
    font.setWeight(focused_ ? QFont::DemiBold : QFont::Normal);
    title_->setFont(font);
    title_->setText(TabLook::numberedTitle(row_));
    ended_->setVisible(!row_.running && !row_.endedWell);
    QPalette bar = titleBar_->palette();
    const QColor base = palette().color(QPalette::Window);
    const QColor tint = focused_ ? withAlpha(Brand::accent(palette()), 0.22) : withAlpha(palette().color(QPalette::WindowText), 0.06);
    // Blend the tint over the window colour: the bar paints opaque.
    const double a = tint.alphaF();
    // Each channel is base * (1 - a) + tint * a. A white window with black text at 0.06 gives 1.0
    // * 0.94 + 0.0 * 0.06 = 0.94, a light grey.
    bar.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * (1 - a) + tint.redF() * a, base.greenF() * (1 - a) + tint.greenF() * a,
                                                    base.blueF() * (1 - a) + tint.blueF() * a));
    titleBar_->setPalette(bar);
    setAccessibleName(TabLook::numberedTitle(row_));
    // The header declares the border as a plain QWidget; the cast holds because the constructor
    // always creates a PaneBorder.
    auto* border = static_cast<PaneBorder*>(border_);
    border->focused = focused_;
    border->raise();
    border->update();
}

void MosaicPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The border is in no layout, since it overlaps the other children, so its size has to follow
    // the pane by hand.
    border_->setGeometry(rect());
    border_->raise();
}

// --- MosaicView ------------------------------------------------------------------------------------

MosaicView::MosaicView(TabHost* host, QWidget* parent) : QWidget(parent), host_(host)
{
    setObjectName(QStringLiteral("mosaicView"));
    setAccessibleName(tr("Mosaïque"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (host_) {
        connect(host_, &TabHost::tabsChanged, this, &MosaicView::sync);
        connect(host_, &TabHost::selectionChanged, this, &MosaicView::sync);
    }
    // A click in a pane selects its tab, also when it lands in the terminal, which keeps it.
    qApp->installEventFilter(this);
}

// Pairs with the installation in the constructor, so the application no longer calls a filter that
// is being torn down.
MosaicView::~MosaicView() { qApp->removeEventFilter(this); }

void MosaicView::setRows(const QList<QList<QUuid>>& rows)
{
    // The rows are kept unfiltered: an id that has no terminal now gets its pane in a later sync()
    // once the host reports one.
    rows_ = rows;
    sync();
}

// Returns a copy, because the list from tabs() is a temporary that ends with the loop.
std::optional<TabRow> MosaicView::rowOf(const QUuid& id) const
{
    if (!host_)
        return std::nullopt;
    for (const TabRow& row : host_->tabs()) {
        if (row.id == id)
            return row;
    }
    return std::nullopt;
}

QList<QList<QUuid>> MosaicView::shownRows() const
{
    // An id whose tab is gone or is no terminal takes no place; nor does a row left empty.
    QList<QList<QUuid>> shown;
    // With rows {A, B} and {C}, where C is an editor tab, the result is the single row {A, B}.
    for (const QList<QUuid>& row : rows_) {
        QList<QUuid> ids;
        for (const QUuid& id : row) {
            const std::optional<TabRow> tab = rowOf(id);
            if (tab && tab->kind == TabContentKind::terminal && host_->terminal(id))
                ids.append(id);
        }
        if (!ids.isEmpty())
            shown.append(ids);
    }
    return shown;
}

void MosaicView::sync()
{
    const QList<QList<QUuid>> shown = shownRows();
    const std::optional<QUuid> selected = host_ ? host_->selectedTabID() : std::nullopt;
    // Compares filtered with filtered, so a retitled tab or a new selection leaves the splitters,
    // and the sizes the user dragged them to, untouched.
    if (shown != built_) {
        // The arrangement changed: build the splits afresh (their sizes start equal).
        // The old splits go on the next turn: a pane's own button may be what changed the mosaic.
        panes_.clear();
        // The old splitter is only scheduled for deletion, so it leaves the layout and is hidden
        // at once to make way for the new one.
        if (outer_) {
            layout()->removeWidget(outer_);
            outer_->hide();
            outer_->deleteLater();
        }
        outer_ = new QSplitter(Qt::Vertical, this);
        outer_->setObjectName(QStringLiteral("mosaicRows"));
        outer_->setChildrenCollapsible(false);
        layout()->addWidget(outer_);
        for (const QList<QUuid>& ids : shown) {
            auto* row = new QSplitter(Qt::Horizontal, outer_);
            row->setObjectName(QStringLiteral("mosaicRow"));
            row->setChildrenCollapsible(false);
            for (const QUuid& id : ids) {
                // Dereferencing rowOf() relies on shownRows() having just found a tab and a
                // terminal for each id it kept.
                auto* pane = new MosaicPane(host_, *rowOf(id), host_->terminal(id), selected == id, row);
                row->addWidget(pane);
                panes_.append(pane);
            }
            // The numbers are weights rather than pixels: QSplitter shares out its real width in
            // proportion, so three panes of 1000 get a third each.
            QList<int> equal(ids.size(), 1000);
            row->setSizes(equal);
            outer_->addWidget(row);
        }
        outer_->setSizes(QList<int>(shown.size(), 1000));
        built_ = shown;
    }
    for (MosaicPane* pane : std::as_const(panes_)) {
        if (const std::optional<TabRow> tab = rowOf(pane->tabID()))
            pane->setRow(*tab, selected == pane->tabID());
    }
}

MosaicPane* MosaicView::pane(const QUuid& id) const
{
    for (MosaicPane* pane : panes_) {
        if (pane->tabID() == id)
            return pane;
    }
    return nullptr;
}

QList<MosaicPane*> MosaicView::panes() const { return panes_; }

// Reads the built arrangement, not the requested one: rows {A, B} and {C} on screen give {2, 1}.
QList<int> MosaicView::shape() const
{
    QList<int> counts;
    for (const QList<QUuid>& row : built_)
        counts.append(int(row.size()));
    return counts;
}

bool MosaicView::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the events of the whole application; the type test comes first because the
    // cast to QMouseEvent below is valid for mouse events alone.
    if (event->type() != QEvent::MouseButtonPress || !host_)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    for (MosaicPane* pane : std::as_const(panes_)) {
        if (pane == widget || pane->isAncestorOf(widget)) {
            if (host_->selectedTabID() != pane->tabID())
                host_->select(pane->tabID());
            // Selecting can run sync() at once through the host's signal and refill panes_, so the
            // loop must not go on afterwards.
            break;
        }
    }
    // False lets the press continue to the widget that was hit.
    return false;
}

} // namespace kol
