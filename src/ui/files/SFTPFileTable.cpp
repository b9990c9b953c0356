/*
 * Shows a remote folder as a two-column table and turns keys, menus, double clicks and drag and
 * drop into work on the browser model or calls to the owner's actions. The model holds the path,
 * entries and selection: its signals lead to sync(), which refills the rows and reselects by name,
 * while a selection made in the table goes back through selectionFromTable(). The view itself
 * knows no model of the server; it reaches the table through callbacks set in the table's
 * constructor. A drag carries both a record of the entries, for a drop in the table, and a file
 * list whose downloads start with the drag.
 */
#include "ui/files/SFTPFileTable.h"

#include "files/BrowserRules.h"
#include "files/SFTPBrowserModel.h"
#include "files/SFTPPath.h"
#include "platform/SymbolIcons.h"
#include "ui/files/PaneStyle.h"
#include "ui/files/SFTPBrowserView.h"

#include <algorithm>
#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

namespace kol {

using namespace FileTableRules;

// --- Rows ----------------------------------------------------------------------------------------

void SFTPRowModel::setRows(std::vector<SFTPRow> rows)
{
    // A reset makes attached views drop their selection and current cell, so the caller has to put
    // the selection back afterwards, as sync() does.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int SFTPRowModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int SFTPRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

// Tinted icons are kept by symbol and colour, because data() asks for them on repaint. The colour
// is part of the key with its alpha, as in "arrow.turn.left.up|#80000000", so a palette change
// makes a new icon instead of returning the old tint.
QIcon SFTPRowModel::icon(const QString& symbol, const QColor& colour) const
{
    const QString key = symbol + QLatin1Char('|') + colour.name(QColor::HexArgb);
    auto found = icons_.constFind(key);
    if (found != icons_.constEnd())
        return *found;
    const QIcon made = SymbolIcons::tinted(symbol, colour, 16);
    icons_.insert(key, made);
    return made;
}

QVariant SFTPRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= rows_.size())
        return {};
    const SFTPRow& row = rows_[size_t(index.row())];
    const QPalette palette = QApplication::palette();
    const bool name = index.column() == nameColumn;
    // A null entry marks the ".." row, which has no size, no tooltip and a fixed icon; the cases
    // below test for it before reading the entry.
    const SFTPEntry* entry = row.entry();
    switch (role) {
    case Qt::DisplayRole:
        if (name)
            return entry ? entry->name : QStringLiteral("..");
        return entry ? sizeText(*entry) : QString();
    case Qt::DecorationRole:
        if (!name)
            return {};
        return entry ? icon(SFTPBrowserView::symbol(*entry), tint(*entry, palette))
                     : icon(QStringLiteral("arrow.turn.left.up"), palette.color(QPalette::PlaceholderText));
    case Qt::ToolTipRole:
        if (!entry)
            return {};
        // Tooltips render text that looks like HTML. Converting it first keeps a remote name such
        // as "<b>x" literal.
        return Qt::convertFromPlainText(SFTPBrowserView::details(*entry, showPermissions_));
    case Qt::TextAlignmentRole:
        return name ? QVariant(Qt::AlignLeft | Qt::AlignVCenter) : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        // An empty variant leaves the name in the view's normal text colour; the size is dimmed.
        return name ? QVariant() : QVariant(palette.color(QPalette::PlaceholderText));
    case Qt::FontRole:
        return name ? PaneStyle::font(13) : PaneStyle::caption2();
    case Qt::AccessibleTextRole:
        // A screen reader gets words for the parent row instead of two dots.
        return name ? (entry ? entry->name : QObject::tr("Dossier parent")) : QVariant();
    default:
        return {};
    }
}

// The ".." row can be selected and dropped on but carries no drag flag, so a drag cannot begin on
// it. An invalid index stands for the empty area, which accepts drops too.
Qt::ItemFlags SFTPRowModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    if (size_t(index.row()) < rows_.size() && rows_[size_t(index.row())].entry())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

// --- The view ------------------------------------------------------------------------------------

SFTPTableView::SFTPTableView(QWidget* parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("sftpTable"));
    setAccessibleName(tr("Fichiers distants"));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(22);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // No sideways scrolling is needed: the table stretches the name column to the width left over,
    // and long names are elided in the middle.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Per-pixel scrolling also makes the scroll bar value a pixel offset, which sync() saves and
    // restores.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setIconSize(QSize(18, 16));
    setDragEnabled(true);
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Qt's own indicator is off because paintEvent() draws the drop frame.
    setDropIndicatorShown(false);
    // This policy makes Qt emit customContextMenuRequested, which the table connects to
    // showMenu().
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Tab leaves the table for the next widget instead of walking through the cells.
    setTabKeyNavigation(false);
}

bool SFTPTableView::event(QEvent* event)
{
    // The edit shortcuts act on the table while it has the focus, before any menu shortcut.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt send the key on as an ordinary key press, so it reaches
        // keyPressEvent(). The keys tested here must stay the same as those handled there, or a
        // menu shortcut may take one first.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Paste)
            || keyCommand(key->keyCombination()) != KeyCommand::none) {
            event->accept();
            return true;
        }
    }
    return QTableView::event(event);
}

// The standard edit keys are tried first, then keyCommand(), and what is left, such as the arrows,
// goes to the base class. hasRealSelection and canPaste are called without a test, so both must be
// set before a key arrives.
void SFTPTableView::keyPressEvent(QKeyEvent* event)
{
    // Calling an empty std::function throws, so callbacks that were not set are skipped.
    auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    // The key is consumed even when no entry is selected. Passed on, it would let the base class
    // put the current cell's text on the clipboard.
    if (event->matches(QKeySequence::Copy)) {
        if (hasRealSelection())
            call(onCopy);
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        if (hasRealSelection())
            call(onCut);
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        if (canPaste())
            call(onPaste);
        return;
    }
    switch (keyCommand(event->keyCombination())) {
    case KeyCommand::openSelection:
        call(onOpenSelection);
        return;
    case KeyCommand::remove:
        call(onDelete);
        return;
    case KeyCommand::goUp:
        call(onGoUp);
        return;
    case KeyCommand::none:
        break;
    }
    QTableView::keyPressEvent(event);
}

// Replaces Qt's drag, which would build its data from the item model. A null result from dragData
// means there is nothing to drag.
void SFTPTableView::startDrag(Qt::DropActions)
{
    QMimeData* data = dragData ? dragData() : nullptr;
    if (!data)
        return;
    auto* drag = new QDrag(this);
    // The drag object takes ownership of the data from here on.
    drag->setMimeData(data);
    drag->setPixmap(QIcon(SymbolIcons::icon(QStringLiteral("doc.on.doc"))).pixmap(24, 24));
    // The files come down while the pointer travels, so they are ready (or nearly) at the drop.
    QPointer<SFTPDragData> files = qobject_cast<SFTPDragData*>(data);
    // The fetch must start before exec(), which returns only when the drag is over. The guarded
    // pointer is there because the data belongs to the drag and may be gone by then.
    if (files)
        files->startFetch();
    // A file manager copies; only this table can move entries on the server.
    const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    // Dropped within this application (which asked for the files already if it wanted them) or
    // nowhere: what is still coming down is of no use.
    if (files && (result == Qt::IgnoreAction || drag->target()))
        files->cancelUnfinished();
}

// Finds the row under the pointer from its height alone and tells whether the pointer is on the
// row or in a gap. With a 22-pixel row whose top is at 44, y from 47 to 62 is on it; 44 to 46 and
// 63 to 65 return the same row with false. Below the last row the result is -1 and false.
std::pair<int, bool> SFTPTableView::dropPlace(const QPoint& position) const
{
    const int row = rowAt(position.y());
    if (row < 0)
        return {-1, false};
    const int top = rowViewportPosition(row);
    const int height = rowHeight(row);
    // The edges of a row are the gaps between rows.
    const int margin = 3;
    const bool on = position.y() >= top + margin && position.y() < top + height - margin;
    return {row, on};
}

// The highlight is a row number, -1 for a frame around the whole viewport, or -2 for no frame.
// Drag moves come in quick succession, so an unchanged value causes no repaint.
void SFTPTableView::setHighlight(int row)
{
    if (dropHighlight_ == row)
        return;
    dropHighlight_ = row;
    viewport()->update();
}

void SFTPTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // An enter event is also a move event, so the same check decides whether the drag is welcome
    // from the start.
    dragMoveEvent(event);
}

void SFTPTableView::dragMoveEvent(QDragMoveEvent* event)
{
    const auto [row, on] = dropPlace(event->position().toPoint());
    // Starts at "no frame", so a check that leaves the value alone shows nothing.
    int highlight = -2;
    const DropAction action = dropCheck ? dropCheck(event->mimeData(), row, on, event->modifiers() & Qt::ControlModifier, &highlight)
                                        : DropAction::none;
    if (action == DropAction::none) {
        setHighlight(-2);
        event->ignore();
        return;
    }
    setHighlight(highlight);
    const Qt::DropAction wanted = action == DropAction::copy ? Qt::CopyAction : Qt::MoveAction;
    // The action set here must be one the source offers. If the check says move but the source
    // offers only copy, the drag is accepted as a copy; if neither is offered, it is refused.
    if (event->possibleActions() & wanted) {
        event->setDropAction(wanted);
        event->accept();
    } else if (event->possibleActions() & Qt::CopyAction) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SFTPTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    setHighlight(-2);
    event->accept();
}

void SFTPTableView::dropEvent(QDropEvent* event)
{
    // No leave event follows a drop, so the frame has to be cleared here.
    setHighlight(-2);
    const auto [row, on] = dropPlace(event->position().toPoint());
    const bool copy = event->modifiers() & Qt::ControlModifier;
    // The target is worked out again from the drop position rather than taken from the last move.
    // Whether the source offers a move is passed along, since it helps decide between moving and
    // copying.
    const bool taken = dropAccept && dropAccept(event->mimeData(), row, on, copy, event->possibleActions() & Qt::MoveAction);
    if (!taken) {
        event->ignore();
        return;
    }
    // Nothing for the source to remove: the server moved or copied the entries itself.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void SFTPTableView::paintEvent(QPaintEvent* event)
{
    // The rows are painted first so that the frame lies on top of them.
    QTableView::paintEvent(event);
    if (dropHighlight_ < -1)
        return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    painter.setPen(pen);
    QRect area = viewport()->rect();
    if (dropHighlight_ >= 0)
        area = QRect(0, rowViewportPosition(dropHighlight_), viewport()->width(), rowHeight(dropHighlight_));
    // A 2-pixel pen reaches 1 pixel to each side of its path, so the inset keeps the stroke inside
    // the area. A row at y 44, 22 pixels tall, gets a path from 45 to 65 and a stroke from 44 to
    // 66.
    painter.drawRoundedRect(QRectF(area).adjusted(1, 1, -1, -1), 4, 4);
}

// --- Drag data -----------------------------------------------------------------------------------

SFTPDragData::SFTPDragData(SFTPBrowserModel* model, const QString& directory, std::vector<SFTPEntry> entries)
    : model_(model), directory_(directory), entries_(std::move(entries))
{
    // One record is encoded per entry and joined by line feeds, so three entries give three
    // records and two separators. The loop must read the member entries_, because the parameter
    // has already been moved from.
    QByteArray payload;
    for (const SFTPEntry& entry : entries_) {
        if (!payload.isEmpty())
            payload += '\n';
        payload += SFTPDrag::encode({model ? model->id() : QUuid(), directory, {entry.name}});
    }
    setData(SFTPDrag::type, payload);
}

QStringList SFTPDragData::formats() const
{
    // The file list is announced although no data is set for it: it is built in retrieveData()
    // when somebody reads it.
    return {SFTPDrag::type, QStringLiteral("text/uri-list")};
}

bool SFTPDragData::hasFormat(const QString& mimeType) const
{
    // Answered from the names alone, so asking whether files are present starts no download and
    // does not wait.
    return formats().contains(mimeType);
}

// Reading the file list may block until the downloads end or the wait runs out. Other formats,
// including the entries' own record, come straight from the stored data.
QVariant SFTPDragData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType != QLatin1String("text/uri-list"))
        return QMimeData::retrieveData(mimeType, type);
    const QList<QUrl> urls = fetchedUrls();
    // A request for bytes or a string gets one encoded URL per line, ended by CR LF as the format
    // requires; other types get a list of URL values.
    if (type.id() == QMetaType::QByteArray || type.id() == QMetaType::QString) {
        QByteArray text;
        for (const QUrl& url : urls)
            text += url.toEncoded() + "\r\n";
        return type.id() == QMetaType::QString ? QVariant(QString::fromUtf8(text)) : QVariant(text);
    }
    QVariantList list;
    for (const QUrl& url : urls)
        list << url;
    return list;
}

void SFTPDragData::startFetch() const
{
    // The fetch runs once per drag. The record is created before anything can fail, so a failed
    // start is not repeated and fetchedUrls() can rely on fetch_ being set, with no items in it.
    if (fetch_)
        return;
    fetch_ = std::make_shared<Fetch>();
    if (!model_ || entries_.empty())
        return;
    // A folder of its own per drag, inside the pane's working folder (gone when the pane
    // closes): the file manager copies from there after the drop.
    const QString folder = model_->cacheDirectory() + QStringLiteral("/drag-")
                           + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    if (!QDir().mkpath(folder)) {
        model_->setMessage(tr("Glisser-déposer impossible : le dossier de travail ne peut pas être créé."));
        return;
    }
    // Only the owner may enter the folder or read what is downloaded into it.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // One counter is shared by the transfers of the drag, so fetchLimit applies to them together
    // and not to each one separately.
    auto allowance = std::make_shared<std::atomic<int64_t>>(fetchLimit);
    QStringList names;
    for (const SFTPEntry& entry : entries_)
        names << entry.name;
    // The local names are used by position, so they must come back in the order of the entries.
    const QStringList locals = SFTPPath::localNames(names);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const QString destination = folder + QLatin1Char('/') + locals[qsizetype(i)];
        // destinations and items grow in step with entries_; fetchedUrls() uses one index for the
        // three lists.
        fetch_->destinations.push_back(destination);
        fetch_->items.push_back(model_->fulfillPromise(entries_[i], directory_, destination, nullptr, allowance));
    }
}

// Stops just the transfers that are still active; finished files stay where they are. Without a
// fetch or a model there is nothing to do.
void SFTPDragData::cancelUnfinished()
{
    if (!fetch_ || !model_)
        return;
    for (const std::shared_ptr<TransferItem>& item : fetch_->items)
        if (item && item->state().isActive())
            model_->queue().cancel(item->id());
}

QList<QUrl> SFTPDragData::fetchedUrls(std::chrono::milliseconds wait) const
{
    // Set once the transfers have ended, so later reads of the same drag return at once.
    if (fetched_)
        return *fetched_;
    startFetch();
    // The downloads run on the queue's own threads and end without this thread's help, so the
    // wait blocks plainly: an event loop here would let a second reader of the same drop (or the
    // drag's own deletion) run inside the first one.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    QList<QUrl> urls;
    QStringList late;
    bool allEnded = true;
    for (size_t i = 0; i < fetch_->items.size(); ++i) {
        const std::shared_ptr<TransferItem>& item = fetch_->items[i];
        if (!item)
            continue;
        // No state means the item was still running at the deadline, and its name is kept for the
        // message. An item that ended without reaching "done" gives no URL but is not counted as
        // late.
        const std::optional<SFTPTransfer::State> state = item->completion(deadline);
        if (!state) {
            allEnded = false;
            late << entries_[i].name;
        } else if (state->phase == SFTPTransfer::State::Phase::done) {
            urls.append(QUrl::fromLocalFile(fetch_->destinations[i]));
        }
    }
    // A partial list is returned but not stored, so a later read waits again and can pick up files
    // that have arrived since.
    if (allEnded)
        fetched_ = urls;
    else if (model_)
        model_->setMessage(late.size() == 1
                               ? tr("« %1 » n'était pas encore téléchargé au moment du dépôt : "
                                    "utilisez « Télécharger… ».").arg(late.front())
                               : tr("%1 éléments n'étaient pas encore téléchargés au moment du dépôt : "
                                    "utilisez « Télécharger… ».").arg(late.size()));
    return urls;
}

// --- The table -----------------------------------------------------------------------------------

SFTPFileTable::SFTPFileTable(SFTPBrowserModel* model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("sftpFileTable"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new SFTPTableView(this);
    rows_ = new SFTPRowModel(this);
    // Tooltips leave out permissions for S3, and show them when there is no model.
    rows_->setShowPermissions(!model || model->protocolName() != QLatin1String("S3"));
    view_->setModel(rows_);
    view_->horizontalHeader()->setSectionResizeMode(SFTPRowModel::nameColumn, QHeaderView::Stretch);
    view_->horizontalHeader()->setSectionResizeMode(SFTPRowModel::sizeColumn, QHeaderView::Fixed);
    view_->horizontalHeader()->setMinimumSectionSize(80);
    view_->setColumnWidth(SFTPRowModel::sizeColumn, 98);
    column->addWidget(view_);

    // The callbacks hold a guarded pointer to the table and do nothing once it is gone; those that
    // use the model or an action test for it as well.
    QPointer<SFTPFileTable> self(this);
    view_->onCopy = [self] {
        if (self && self->model_)
            self->model_->copyToClipboard(self->selectedEntries(), false);
    };
    view_->onCut = [self] {
        if (self && self->model_)
            self->model_->copyToClipboard(self->selectedEntries(), true);
    };
    view_->onPaste = [self] {
        if (self && self->model_)
            self->model_->paste();
    };
    view_->onDelete = [self] {
        if (self && self->actions_.remove)
            self->actions_.remove(self->selectedEntries());
    };
    // Enter-style opening acts on one entry: with several selected, the topmost row is taken.
    view_->onOpenSelection = [self] {
        if (!self || !self->actions_.open)
            return;
        const std::vector<SFTPEntry> selected = self->selectedEntries();
        if (!selected.empty())
            self->actions_.open(selected.front());
    };
    view_->onGoUp = [self] {
        if (self && self->actions_.goUp)
            self->actions_.goUp();
    };
    view_->canPaste = [self] { return self && self->model_ && self->model_->canPaste(); };
    // The ".." row does not count: selected alone, it leaves nothing to copy or cut.
    view_->hasRealSelection = [self] { return self && !self->selectedEntries().empty(); };
    view_->dragData = [self]() -> QMimeData* { return self ? self->dragData() : nullptr; };
    view_->dropCheck = [self](const QMimeData* data, int row, bool on, bool copy, int* highlight) {
        return self ? self->dropCheck(data, row, on, copy, highlight) : DropAction::none;
    };
    view_->dropAccept = [self](const QMimeData* data, int row, bool on, bool copy, bool allowsMove) {
        return self && self->dropAccept(data, row, on, copy, allowsMove);
    };

    connect(view_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { doubleClicked(index.row()); });
    connect(view_, &QWidget::customContextMenuRequested, this, &SFTPFileTable::showMenu);
    // Must come after setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SFTPFileTable::selectionFromTable);
    if (model) {
        // The four signals share one slot because sync() compares the whole state and changes just
        // what differs.
        for (auto signal : {&SFTPBrowserModel::pathChanged, &SFTPBrowserModel::entriesChanged,
                            &SFTPBrowserModel::selectionChanged, &SFTPBrowserModel::showHiddenChanged})
            connect(model, signal, this, &SFTPFileTable::sync);
    }
    sync();
}

// Brings the table in line with the model. It may be called at any time and as often as needed:
// equal rows are not reset and an equal selection is not applied again.
void SFTPFileTable::sync()
{
    if (!model_)
        return;
    std::vector<SFTPRow> fresh = FileTableRules::rows(model_->path(), model_->visibleEntries());
    // Selecting rows below emits selectionChanged at once. While this flag is set,
    // selectionFromTable() ignores it, so the table's own update is not written back to the model.
    syncing_ = true;
    if (fresh != rows_->rows()) {
        const bool folderChanged = !shownPath_ || *shownPath_ != model_->path();
        QScrollBar* bar = view_->verticalScrollBar();
        // The offset is read before the reset disturbs it. A reload of the same folder keeps the
        // place, clamped to the new length: an offset of 440 with a new maximum of 300 becomes
        // 300. Another folder starts at the top.
        const int offset = bar->value();
        rows_->setRows(std::move(fresh));
        ++reloads_;
        if (!folderChanged)
            bar->setValue(std::min(offset, bar->maximum()));
        else
            bar->setValue(0);
        shownPath_ = model_->path();
    }
    // The selection is rebuilt from names, since an entry's row number can change when the list
    // does.
    QItemSelection wanted;
    const QSet<QString>& names = model_->selection();
    const auto& rows = rows_->rows();
    QSet<int> wantedRows;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (const SFTPEntry* entry = rows[i].entry(); entry && names.contains(entry->name)) {
            wantedRows.insert(int(i));
            // Both columns are selected because selectedRows() reports only rows selected across
            // their full width.
            wanted.select(rows_->index(int(i), 0), rows_->index(int(i), 1));
        }
    }
    QSet<int> current;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        current.insert(index.row());
    if (current != wantedRows)
        view_->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
}

// Returns copies of the selected entries from top to bottom, without the ".." row. The selection
// model promises no order, so the rows are sorted: 4, 0 and 2, with ".." at 0, give the entries of
// rows 2 and 4. Callers rely on this when they take the first one.
std::vector<SFTPEntry> SFTPFileTable::selectedEntries() const
{
    QList<int> picked;
    for (const QModelIndex& index : view_->selectionModel()->selectedRows())
        picked << index.row();
    std::sort(picked.begin(), picked.end());
    std::vector<SFTPEntry> entries;
    const auto& rows = rows_->rows();
    for (int row : picked)
        if (row >= 0 && size_t(row) < rows.size())
            if (const SFTPEntry* entry = rows[size_t(row)].entry())
                entries.push_back(*entry);
    return entries;
}

void SFTPFileTable::selectionFromTable()
{
    if (syncing_ || !model_)
        return;
    QSet<QString> names;
    for (const SFTPEntry& entry : selectedEntries())
        names.insert(entry.name);
    // An unchanged set is not sent, which avoids another round of signals and sync().
    if (names != model_->selection())
        model_->setSelection(names);
}

void SFTPFileTable::doubleClicked(int row)
{
    const auto& rows = rows_->rows();
    if (row < 0 || size_t(row) >= rows.size())
        return;
    if (rows[size_t(row)].isParent()) {
        if (actions_.goUp)
            actions_.goUp();
    } else if (actions_.open) {
        // A row that is not the parent row holds an entry, so the pointer can be followed without
        // a test.
        actions_.open(*rows[size_t(row)].entry());
    }
}

std::vector<MenuItem> SFTPFileTable::menuFor(int row)
{
    if (!model_)
        return {};
    // A right click on an unselected row selects that row alone; on a selected row it keeps the
    // selection, so a menu can act on several entries. A click below the rows, row -1, keeps it
    // too. This must happen before the context reads the selection.
    if (row >= 0 && size_t(row) < rows().size() && !view_->selectionModel()->isRowSelected(row)) {
        view_->selectionModel()->select(QItemSelection(rows_->index(row, 0), rows_->index(row, 1)),
                                        QItemSelectionModel::ClearAndSelect);
    }
    MenuContext context;
    context.selection = selectedEntries();
    context.protocolName = model_->protocolName();
    context.path = model_->path();
    context.canPaste = model_->canPaste();
    context.canPresign = bool(actions_.presign);
    return menu(context);
}

QMenu* SFTPFileTable::makeMenu(const std::vector<MenuItem>& items, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("sftpTableMenu"));
    // The selection is copied when the menu is built and handed to its actions, so a reload while
    // the menu is open does not change what a command acts on.
    const std::vector<SFTPEntry> selection = selectedEntries();
    QPointer<SFTPFileTable> self(this);
    // A named std::function lets the lambda call itself for submenus. It captures by reference,
    // which is fine as it is used only within this call; the action's slot captures by value
    // because it runs later.
    std::function<void(QMenu*, const std::vector<MenuItem>&)> fill = [&](QMenu* into, const std::vector<MenuItem>& list) {
        for (const MenuItem& item : list) {
            if (item.isSeparator()) {
                into->addSeparator();
            } else if (!item.submenu.empty()) {
                QMenu* sub = into->addMenu(item.title);
                fill(sub, item.submenu);
            } else {
                QAction* action = into->addAction(item.title);
                action->setEnabled(item.enabled);
                const MenuCommand command = item.command;
                connect(action, &QAction::triggered, this, [self, command, selection] {
                    if (self)
                        self->run(command, selection);
                });
            }
        }
    };
    fill(menu, items);
    return menu;
}

// Clipboard commands, paste and refresh go to the model, the others to the owner's actions; an
// action that is not set makes its command do nothing. Commands for a single entry use the first
// and skip an empty selection, while download, permissions, copyPath and remove receive the list
// as it is.
void SFTPFileTable::run(MenuCommand command, const std::vector<SFTPEntry>& selection)
{
    if (!model_)
        return;
    auto first = [&]() -> const SFTPEntry* { return selection.empty() ? nullptr : &selection.front(); };
    const SFTPTableActions& a = actions_;
    switch (command) {
    case MenuCommand::open:
        if (first() && a.open)
            a.open(*first());
        break;
    case MenuCommand::openBuiltIn:
        if (first() && a.openWith)
            a.openWith(*first(), FileOpenChoice{FileOpenChoice::Kind::builtIn, std::nullopt});
        break;
    case MenuCommand::openSystem:
        if (first() && a.openWith)
            a.openWith(*first(), FileOpenChoice{FileOpenChoice::Kind::system, std::nullopt});
        break;
    case MenuCommand::openOther:
        if (first() && a.openWithOther)
            a.openWithOther(*first());
        break;
    case MenuCommand::download:
        if (a.download)
            a.download(selection);
        break;
    case MenuCommand::cut:
        model_->copyToClipboard(selection, true);
        break;
    case MenuCommand::copy:
        model_->copyToClipboard(selection, false);
        break;
    case MenuCommand::paste:
        model_->paste();
        break;
    case MenuCommand::rename:
        if (first() && a.rename)
            a.rename(*first());
        break;
    case MenuCommand::permissions:
        if (a.permissions)
            a.permissions(selection);
        break;
    case MenuCommand::copyPath:
        if (a.copyPath)
            a.copyPath(selection);
        break;
    case MenuCommand::presign:
        if (first() && a.presign)
            a.presign(*first());
        break;
    case MenuCommand::remove:
        if (a.remove)
            a.remove(selection);
        break;
    case MenuCommand::upload:
        if (a.upload)
            a.upload();
        break;
    case MenuCommand::newFolder:
        if (a.newFolder)
            a.newFolder();
        break;
    case MenuCommand::newFile:
        if (a.newFile)
            a.newFile();
        break;
    case MenuCommand::refresh:
        model_->refresh(false);
        break;
    case MenuCommand::none:
        break;
    }
}

void SFTPFileTable::showMenu(const QPoint& position)
{
    const int row = view_->rowAt(position.y());
    // menuFor() may change the selection, and it runs before makeMenu() copies it, so the clicked
    // row is included.
    QMenu* menu = makeMenu(menuFor(row), this);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(view_->viewport()->mapToGlobal(position));
}

QMimeData* SFTPFileTable::dragData()
{
    if (!model_)
        return nullptr;
    const std::vector<SFTPEntry> entries = selectedEntries();
    if (entries.empty())
        return nullptr;
    // The caller becomes the owner of the new object; in a drag it passes to QDrag.
    return new SFTPDragData(model_, model_->path(), entries);
}

namespace {

// True if at least one URL is a local file; those paths are appended to the list when one is
// given. Reading the URLs of this application's own drag waits for its downloads, so callers look
// for the drag's own record first.
bool hasLocalFiles(const QMimeData* data, QStringList* files = nullptr)
{
    if (!data || !data->hasUrls())
        return false;
    bool any = false;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            any = true;
            if (files)
                *files << url.toLocalFile();
        }
    }
    return any;
}

} // namespace

// Runs on drag moves and changes nothing in the model; it reports what a drop here would do and
// which row to frame.
DropAction SFTPFileTable::dropCheck(const QMimeData* data, int row, bool onRow, bool copy, int* highlight)
{
    if (!model_)
        return DropAction::none;
    const DropTarget target = dropTarget(rows(), model_->path(), row, onRow);
    const std::optional<SFTPDrag::Payload> payload = SFTPDrag::decode(data);
    // Our own record is read first: asking for the files of our own drag would fetch them.
    const DropAction action =
        validateDrop(payload, !payload && hasLocalFiles(data), model_->id(), model_->path(), target, copy);
    // A target without a row is the folder shown, and -1 frames the whole viewport.
    if (highlight)
        *highlight = target.row.value_or(-1);
    return action;
}

bool SFTPFileTable::dropAccept(const QMimeData* data, int row, bool onRow, bool copy, bool sourceAllowsMove)
{
    if (!model_)
        return false;
    const DropTarget target = dropTarget(rows(), model_->path(), row, onRow);
    const std::optional<SFTPDrag::Payload> payload = SFTPDrag::decode(data);
    // Without a record of our own, the drop comes from outside: its local files are uploaded to
    // the target, and a drop with none is refused.
    if (!payload) {
        QStringList files;
        if (!hasLocalFiles(data, &files))
            return false;
        model_->upload(files, target.path);
        return true;
    }
    // The names are looked up among the entries shown now, so a record from another pane, or from
    // a folder this pane has since left, is refused.
    if (payload->modelID != model_->id() || payload->directory != model_->path())
        return false;
    const QStringList names = payload->names;
    // Names are turned back into current entries; if none of them is found, the drop is refused.
    const std::vector<SFTPEntry> entries = model_->entriesNamed(QSet<QString>(names.begin(), names.end()));
    if (entries.empty())
        return false;
    if (dropOperation(sourceAllowsMove, copy) == DropAction::copy)
        model_->copy(entries, std::nullopt, target.path);
    else
        model_->move(entries, std::nullopt, target.path);
    return true;
}

} // namespace kol
