/*
 * Draws the transfers strip of a browser pane from the board of its SFTPBrowserModel. The board
 * holds the state: its itemsChanged and collapsedChanged signals both lead to
 * TransfersView::refresh, which recomputes the header and matches one TransferRow to each item by
 * id. The buttons do not touch the widgets themselves; they act on the model's queue or board, and
 * the new state comes back through refresh. Each row keeps its own copy of its transfer, replaced
 * at every refresh, and its button decides from that copy. The model is held through a QPointer,
 * so a refresh or a click after its end does nothing.
 */
#include "ui/files/TransfersView.h"

#include "files/SFTPBrowserModel.h"
#include "platform/SymbolIcons.h"
#include "ui/brand/Brand.h"
#include "ui/files/PaneStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace kol {

using Phase = SFTPTransfer::State::Phase;

TransferBar::TransferBar(QWidget* parent) : QWidget(parent)
{
    // The height matches sizeHint; only the width follows the layout.
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Values outside 0 to 1 are pulled to the nearest end, so 1.3 is kept as 1.0 and paintEvent can
// multiply the width by it without drawing past the track. An unchanged value schedules no
// repaint, which matters because a board change may bring the same fraction again.
void TransferBar::setFraction(double fraction)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == fraction_)
        return;
    fraction_ = fraction;
    update();
}

void TransferBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = palette().color(QPalette::WindowText);
    // The text colour at 12 % opacity gives a faint track on light and dark palettes alike.
    track.setAlphaF(0.12f);
    const QRectF all(rect());
    // Half the height as radius makes the ends round: 2 for a bar 4 high.
    const qreal radius = all.height() / 2;
    painter.setBrush(track);
    painter.drawRoundedRect(all, radius, radius);
    // At 0 only the track shows; at 0.25 a bar 200 wide gets its first 50 filled.
    if (fraction_ > 0) {
        painter.setBrush(Brand::accent(palette()));
        painter.drawRoundedRect(QRectF(all.left(), all.top(), all.width() * fraction_, all.height()), radius, radius);
    }
}

namespace {

// The tip is also the accessible name, since the button shows an icon and no text. Code that
// changes the tooltip later has to change the name with it, as setTransfer and refresh do.
QToolButton* flatButton(const QString& symbol, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(12, 12));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

QLabel* smallLabel(QWidget* parent)
{
    QLabel* label = PaneStyle::plainLabel(QString(), parent);
    label->setFont(PaneStyle::caption2());
    PaneStyle::setColour(label, PaneStyle::secondary(label->palette()));
    return label;
}

} // namespace

// A transfer that has ended shows how it ended, whatever its kind; a queued or running one shows
// what it does. A failed upload thus gets the exclamation mark, a queued upload the arrow.
QString TransferRow::symbol(const SFTPTransfer& t)
{
    switch (t.state.phase) {
    case Phase::done:
        return QStringLiteral("checkmark.circle.fill");
    case Phase::cancelled:
        return QStringLiteral("slash.circle");
    case Phase::failed:
        return QStringLiteral("exclamationmark.circle.fill");
    case Phase::queued:
    case Phase::running:
        break;
    }
    switch (t.kind) {
    case SFTPTransfer::Kind::upload:
        return QStringLiteral("arrow.up.doc");
    case SFTPTransfer::Kind::download:
        return QStringLiteral("arrow.down.doc");
    case SFTPTransfer::Kind::copy:
        return QStringLiteral("doc.on.doc");
    case SFTPTransfer::Kind::move:
        return QStringLiteral("arrow.turn.down.left");
    case SFTPTransfer::Kind::deletion:
        return QStringLiteral("trash");
    case SFTPTransfer::Kind::other:
        return QStringLiteral("hourglass");
    }
    // Reached only by a value outside the kinds listed above.
    return QStringLiteral("hourglass");
}

// Builds the widgets once; the setTransfer call at the end fills them and hides those with nothing
// to show, and later updates go through the same method.
TransferRow::TransferRow(SFTPBrowserModel& model, const SFTPTransfer& transfer, QWidget* parent)
    : QWidget(parent), model_(&model), transfer_(transfer)
{
    setObjectName(QStringLiteral("transferRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setFixedWidth(14);
    top->addWidget(icon_);
    title_ = new ElidedLabel(Qt::ElideMiddle, this);
    title_->setObjectName(QStringLiteral("transferTitle"));
    title_->setFont(PaneStyle::caption());
    // Ignored drops the title's own width from the layout's reckoning: a long name is elided in
    // the space left over instead of widening the pane.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    top->addWidget(title_, 1);
    button_ = flatButton(QStringLiteral("xmark.circle.fill"), tr("Annuler"), this);
    button_->setObjectName(QStringLiteral("transferButton"));
    // One button serves both purposes. The handler reads transfer_ at the time of the click, not a
    // captured copy, so it cancels while the transfer is active and dismisses the entry once it is
    // not.
    connect(button_, &QToolButton::clicked, this, [this] {
        if (!model_)
            return;
        if (transfer_.state.isActive())
            model_->queue().cancel(transfer_.id);
        else
            model_->queue().dismiss(transfer_.id);
        // Comes after the queue call so that it works on the changed queue.
        model_->syncTransfers();
    });
    top->addWidget(button_);
    column->addLayout(top);
    bar_ = new TransferBar(this);
    column->addWidget(bar_);
    figures_ = new QWidget(this);
    auto* figures = new QHBoxLayout(figures_);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(8);
    left_ = smallLabel(figures_);
    left_->setObjectName(QStringLiteral("transferLeft"));
    // As for the title: the left figure gives way, and the right one keeps its full width.
    left_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    right_ = smallLabel(figures_);
    right_->setObjectName(QStringLiteral("transferRight"));
    figures->addWidget(left_, 1);
    figures->addWidget(right_);
    column->addWidget(figures_);
    files_ = smallLabel(this);
    files_->setObjectName(QStringLiteral("transferFiles"));
    column->addWidget(files_);
    failure_ = PaneStyle::plainLabel(QString(), this);
    failure_->setObjectName(QStringLiteral("transferFailure"));
    failure_->setFont(PaneStyle::caption2());
    // An error message can run long and be worth copying, so it wraps and can be selected with the
    // mouse.
    failure_->setWordWrap(true);
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PaneStyle::setColour(failure_, PaneStyle::red());
    column->addWidget(failure_);
    setTransfer(transfer);
}

// Brings every widget of the row in line with the transfer, so a row can be reused through all its
// phases. The copy is stored too, because the button's handler decides from it.
void TransferRow::setTransfer(const SFTPTransfer& t)
{
    transfer_ = t;
    const QColor colour = t.state.phase == Phase::done     ? PaneStyle::green()
                          : t.state.phase == Phase::failed ? PaneStyle::red()
                                                           : PaneStyle::secondary(palette());
    icon_->setPixmap(SymbolIcons::tinted(symbol(t), colour, 12).pixmap(12, 12));
    // A name may hold line breaks and other controls: the row stays one line, showing where they are.
    QString line = t.title;
    // Line breaks must be tested first: \n and \r are control characters themselves and would
    // otherwise end as U+FFFD. A title "a\nb\tc" shows the line feed symbol between a and b and
    // the replacement character between b and c.
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r' || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            c = QChar(0x2424); // ␤
        else if (c.category() == QChar::Other_Control)
            c = QChar(0xFFFD);
    title_->setFullText(line);
    title_->setToolTip(Qt::convertFromPlainText(t.title)); // a tooltip would read markup in a name
    // The same test picks the icon, the tooltip and, in the click handler, the action, so the
    // button does what it shows.
    const bool active = t.state.isActive();
    button_->setIcon(SymbolIcons::icon(active ? QStringLiteral("xmark.circle.fill") : QStringLiteral("xmark")));
    button_->setToolTip(active ? tr("Annuler") : tr("Fermer"));
    button_->setAccessibleName(button_->toolTip());
    // A bar needs a known total that is not zero, which also keeps the division below defined.
    // Queued and ended transfers have none.
    const bool showBar = t.state.phase == Phase::running && t.total && *t.total != 0;
    bar_->setVisible(showBar);
    // 50 done of 200 gives 0.25; a count that has passed the total stays at 1.0.
    if (showBar)
        bar_->setFraction(std::min(1.0, double(t.done) / double(*t.total)));
    const QString left = TransferText::left(t);
    const QString right = TransferText::right(t);
    // The container is hidden as a whole when both figures are empty, so the column leaves no gap
    // for it.
    figures_->setVisible(!left.isEmpty() || !right.isEmpty());
    left_->setText(left);
    right_->setText(right);
    // Without a files text the label is emptied as well as hidden, so nothing stale stays in it.
    const std::optional<QString> files = TransferText::files(t);
    files_->setVisible(files.has_value());
    files_->setText(files.value_or(QString()));
    failure_->setVisible(t.state.phase == Phase::failed);
    failure_->setText(t.state.failure);
}

// With 0 or 1 active the plain word is used; 3 active give "3 transferts".
QString TransfersView::title(const TransferOverview& overview)
{
    return overview.active < 2 ? tr("Transferts") : tr("%1 transferts").arg(overview.active);
}

// A single transfer shows its progress in its own row while the list is open, so the header gives
// a figure for it only when folded. With none active the result is empty even if a fraction
// exists.
QString TransfersView::percent(const TransferOverview& overview, bool collapsed)
{
    if (!overview.fraction || !(overview.active >= 2 || (overview.active == 1 && collapsed)))
        return {};
    return QStringLiteral("· ") + TransferText::percent(*overview.fraction);
}

// Lays out the header, the overall bar and the scrolling list, all without data; the refresh at
// the end fills them from what the board already holds.
TransfersView::TransfersView(SFTPBrowserModel& model, QWidget* parent) : QWidget(parent), model_(&model)
{
    setObjectName(QStringLiteral("transfersView"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    column->addWidget(line);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 4, 8, 0);
    header->setSpacing(4);
    fold_ = flatButton(QStringLiteral("chevron.down"), tr("Replier les transferts"), this);
    fold_->setObjectName(QStringLiteral("transfersFold"));
    fold_->setFixedWidth(16);
    // Only the board's flag is flipped here. The icon, the list and the overall bar follow when
    // collapsedChanged calls refresh.
    connect(fold_, &QToolButton::clicked, this, [this] {
        if (model_)
            model_->board().setCollapsed(!model_->board().collapsed());
    });
    header->addWidget(fold_);
    title_ = PaneStyle::plainLabel(QString(), this);
    title_->setObjectName(QStringLiteral("transfersTitle"));
    title_->setFont(PaneStyle::caption(true));
    header->addWidget(title_);
    percent_ = PaneStyle::plainLabel(QString(), this);
    percent_->setObjectName(QStringLiteral("transfersPercent"));
    percent_->setFont(PaneStyle::caption());
    PaneStyle::setColour(percent_, PaneStyle::secondary(palette()));
    header->addWidget(percent_);
    header->addStretch(1);
    clear_ = new QToolButton(this);
    clear_->setObjectName(QStringLiteral("transfersClear"));
    clear_->setAutoRaise(true);
    clear_->setText(tr("Effacer"));
    clear_->setAccessibleName(tr("Effacer"));
    clear_->setFont(PaneStyle::caption());
    connect(clear_, &QToolButton::clicked, this, [this] {
        if (!model_)
            return;
        model_->queue().clearFinished();
        model_->syncTransfers();
    });
    header->addWidget(clear_);
    column->addLayout(header);

    overallRow_ = new QWidget(this);
    auto* overall = new QHBoxLayout(overallRow_);
    overall->setContentsMargins(8, 3, 8, 5);
    overall_ = new TransferBar(overallRow_);
    overall_->setObjectName(QStringLiteral("transfersOverall"));
    overall->addWidget(overall_);
    column->addWidget(overallRow_);

    list_ = new QScrollArea(this);
    list_->setObjectName(QStringLiteral("transfersList"));
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMaximumHeight(maxListHeight);
    list_->viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget(list_);
    inner->setAutoFillBackground(false);
    rowsLayout_ = new QVBoxLayout(inner);
    rowsLayout_->setContentsMargins(8, 8, 8, 8);
    rowsLayout_->setSpacing(6);
    // This stretch stays the last item of the layout and keeps the rows at the top; refresh
    // inserts rows just before it.
    rowsLayout_->addStretch(1);
    // The inner widget gets its layout before it is handed to the scroll area, as QScrollArea
    // requires for it to be shown.
    list_->setWidget(inner);
    column->addWidget(list_);

    connect(&model.board(), &TransferBoard::itemsChanged, this, &TransfersView::refresh);
    connect(&model.board(), &TransferBoard::collapsedChanged, this, &TransfersView::refresh);
    refresh();
}

// Safe to call at any time and as often as wanted: it reads the whole board again and reuses the
// rows whose transfers are still there.
void TransfersView::refresh()
{
    if (!model_)
        return;
    const std::vector<SFTPTransfer>& items = model_->board().items();
    setVisible(!items.empty());
    if (items.empty()) {
        // Deletion is deferred because a refresh may run inside the click handler of a button in
        // one of these rows.
        for (auto& [id, row] : rows_)
            row->deleteLater();
        rows_.clear();
        // Must be emptied together with rows_. If the old order stayed, the same ids coming back
        // would compare equal, no rows would be made, and the update loop below would meet null
        // pointers.
        order_.clear();
        return;
    }
    const bool collapsed = model_->board().collapsed();
    const TransferOverview overview = TransferOverview::of(items);
    fold_->setIcon(SymbolIcons::icon(collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down")));
    fold_->setToolTip(collapsed ? tr("Déplier les transferts") : tr("Replier les transferts"));
    fold_->setAccessibleName(fold_->toolTip());
    title_->setText(title(overview));
    percent_->setText(percent(overview, collapsed));
    percent_->setVisible(!percent_->text().isEmpty());
    // With no finished transfer there is nothing to clear, so the button is hidden.
    clear_->setVisible(std::any_of(items.begin(), items.end(), [](const SFTPTransfer& t) { return t.state.isFinal(); }));
    // The overall bar stands in for the rows' own bars, so it shows only while they are folded
    // away.
    overallRow_->setVisible(collapsed && overview.fraction.has_value());
    if (overview.fraction)
        overall_->setFraction(*overview.fraction);
    list_->setVisible(!collapsed);

    std::vector<QUuid> order;
    for (const SFTPTransfer& t : items)
        order.push_back(t.id);
    // Progress alone leaves the ids and their order as they were; the layout is then left
    // untouched and only the row contents are updated.
    if (order != order_) {
        // Rows are kept by id and only put back in the board's order.
        std::map<QUuid, TransferRow*> kept;
        // Rows still needed move from rows_ to kept, and new ones are created. With rows A and B
        // and items B and C, B is moved, C is made, and A is left behind in rows_ for the loop
        // below to delete.
        for (const SFTPTransfer& t : items) {
            auto found = rows_.find(t.id);
            TransferRow* row = nullptr;
            if (found != rows_.end()) {
                row = found->second;
                rows_.erase(found);
            } else {
                row = new TransferRow(*model_, t, list_->widget());
                row->show(); // now, so the list's height below counts it
            }
            kept[t.id] = row;
        }
        for (auto& [id, row] : rows_)
            row->deleteLater();
        rows_ = std::move(kept);
        // Each row in turn is taken out and put back just before the stretch, which yields the
        // board's order. For the order B, A, the layout A, B, stretch stays so after B and becomes
        // B, A, stretch after A. Removing a new row that is not in the layout yet does nothing.
        for (const SFTPTransfer& t : items) {
            rowsLayout_->removeWidget(rows_[t.id]);
            rowsLayout_->insertWidget(rowsLayout_->count() - 1, rows_[t.id]);
        }
        order_ = std::move(order);
    }
    // Each id has a row by now, since rows_ and order_ were brought to the same set of ids.
    for (const SFTPTransfer& t : items)
        rows_[t.id]->setTransfer(t);
    // As tall as the rows, up to the limit; then the list scrolls.
    list_->widget()->adjustSize();
    // Rows that want 90 get a list 90 high; rows that want 400 get maxListHeight, 260.
    const int wanted = list_->widget()->sizeHint().height();
    list_->setFixedHeight(std::min(maxListHeight, wanted));
}

} // namespace kol
