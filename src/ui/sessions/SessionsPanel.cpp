/*
 * Shows the sidebar of sessions and folders and turns gestures on it into calls to the store, the
 * settings or the host. The view passes clicks, keys, drags and menus to the panel, which works
 * with string tags rather than indexes, since tags outlast a rebuild. A change in the store or
 * settings leads to rebuild(), which refills the model and then puts back open rows, selection,
 * current row and scroll position. The panel's selection_ and the stored open rows are the
 * reference; restoring_ is set while they are copied to the view, so that the view's signals are
 * not taken for user actions.
 */
#include "ui/sessions/SessionsPanel.h"

#include "model/AppSettings.h"
#include "model/FavoriteSessions.h"
#include "model/Json.h"
#include "model/SessionStore.h"
#include "model/SessionTree.h"
#include "model/Text.h"
#include "platform/SettingsStore.h"
#include "platform/SymbolIcons.h"
#include "ui/sessions/MenuText.h"
#include "ui/sessions/SessionRow.h"
#include "ui/sessions/SessionsHost.h"
#include "ui/sessions/SessionsTreeModel.h"
#include "ui/sessions/TextPrompt.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

namespace kol {

namespace {

const QString kExpandedKey = QStringLiteral("expandedFolders");
// Tag prefix of a personal folder; the rest is its path, so "folder:a/b" stands for "a/b".
const QLatin1String kFolderPrefix("folder:");

QString hintText()
{
    return QCoreApplication::translate("SessionsPanel", "Clic droit sur une session, puis « Ajouter aux favoris ».");
}

// An invalid index has no data and reads as the kind numbered 0, so code that may get one must
// also look at the index or its tag, as dropFolderAt() does.
SessionsTreeModel::Kind kindOf(const QModelIndex& index)
{
    return static_cast<SessionsTreeModel::Kind>(index.data(SessionsTreeModel::KindRole).toInt());
}

// Gives an empty string for an invalid index, such as a point below the last row.
QString tagOf(const QModelIndex& index) { return index.data(SessionsTreeModel::TagRole).toString(); }

bool isTeamTag(const QString& tag) { return tag.startsWith(QLatin1String("team:")); }

// Where the favourites hint sits in a section header.
QRect hintRect(const QRect& row) { return QRect(row.right() - 22, row.center().y() - 8, 16, 16); }

// Draws the rows by hand: section titles in small capitals, folders with a count at the right,
// notes in small quiet type. It also draws the ring around the row under a drag, which the view
// sets through dropTarget.
class SessionsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Persistent, because the model can change during a drag: it follows its row, or becomes
    // invalid when the row goes, and paint() then draws no ring.
    QPersistentModelIndex dropTarget;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // At least 10 pixels more than the text height, so rows keep some air even where the style
        // asks for less.
        size.setHeight(std::max(size.height(), option.fontMetrics.height() + 10));
        if (kindOf(index) == SessionsTreeModel::Kind::section) {
            // A section without a title (the team notices, the waiting join requests) is only the
            // gap that sets it apart, not an empty line.
            if (index.data(Qt::DisplayRole).toString().isEmpty())
                return QSize(size.width(), 8);
            size.setHeight(size.height() + 4);
        }
        return size;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QColor secondary = opt.palette.color(QPalette::PlaceholderText);
        painter->save();
        const auto kind = kindOf(index);
        if (kind == SessionsTreeModel::Kind::section) {
            QFont font = opt.font;
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setWeight(QFont::DemiBold);
            font.setCapitalization(QFont::AllUppercase);
            painter->setFont(font);
            painter->setPen(secondary);
            // The title stops 28 pixels before the right edge, while the hint icon begins 22
            // before it, so a long title does not run under the icon.
            QRect text = opt.rect.adjusted(4, 4, -28, 0);
            painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, opt.text);
            if (index.data(SessionsTreeModel::HintRole).toBool()) {
                const QIcon info = SessionRow::icon(QStringLiteral("info.circle"), secondary);
                info.paint(painter, hintRect(opt.rect));
            }
        } else {
            opt.text.clear();
            opt.icon = QIcon();
            // The style paints only the panel of the row, with its selection; icon, count and name
            // are drawn below, so that each can have its own place, font and colour.
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
            const bool selected = opt.state & QStyle::State_Selected;
            const QColor textColour = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
            QRect area = opt.rect.adjusted(4, 0, -6, 0);
            const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
            const QRect iconRect(area.left(), area.center().y() - 8, 16, 16);
            icon.paint(painter, iconRect, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);
            // right() is the last pixel inside a QRect. With an icon from 4 to 19 the text starts
            // at 26, which leaves a gap of 6 pixels.
            area.setLeft(iconRect.right() + 7);
            if (kind == SessionsTreeModel::Kind::folder) {
                QFont caption = opt.font;
                caption.setPointSizeF(caption.pointSizeF() * 0.85);
                const QString count = QString::number(index.data(SessionsTreeModel::CountRole).toInt());
                painter->setFont(caption);
                painter->setPen(selected ? textColour : secondary);
                const int width = QFontMetrics(caption).horizontalAdvance(count);
                painter->drawText(area, Qt::AlignRight | Qt::AlignVCenter, count);
                // The count is drawn first and its width, plus 4, taken off the area, so a long
                // folder name is shortened before it reaches the number.
                area.setRight(area.right() - width - 4);
                QFont name = opt.font;
                name.setWeight(QFont::DemiBold);
                opt.font = name;
            }
            // A line of information (team rows that are neither sessions nor folders) reads smaller
            // and quieter than the rows one acts on.
            if (kind == SessionsTreeModel::Kind::note)
                opt.font.setPointSizeF(opt.font.pointSizeF() * 0.85);
            painter->setFont(opt.font);
            painter->setPen(kind == SessionsTreeModel::Kind::note ? secondary : textColour);
            const QString name = index.data(Qt::DisplayRole).toString();
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                              QFontMetrics(opt.font).elidedText(name, Qt::ElideRight, area.width()));
        }
        // Outside the branches above because a section title can be a target too: the one tagged
        // "root" takes drops for the top level. The ring is inset by 1 so that its 2 pixel pen
        // stays inside the row.
        if (dropTarget.isValid() && dropTarget == index) {
            QColor ring = opt.palette.color(QPalette::Highlight);
            painter->setPen(QPen(ring, 2));
            painter->setBrush(Qt::NoBrush);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->drawRoundedRect(QRectF(opt.rect).adjusted(1, 1, -1, -1), 4, 4);
        }
        painter->restore();
    }
};

} // namespace

// The list of the panel: every gesture is handed to the panel, which decides with the tags.
class SessionsTreeView : public QTreeView {
public:
    // setItemDelegate() does not take ownership: the delegate belongs to the panel that created
    // it. The view keeps its own typed pointer in order to set dropTarget.
    SessionsTreeView(SessionsPanel& panel, SessionsDelegate* delegate) : QTreeView(&panel), panel_(panel), delegate_(delegate)
    {
        setItemDelegate(delegate);
    }

    // The folder a drop at `pos` (viewport coordinates) lands in: a folder row, or the
    // "Mes sessions" title for the top level; session rows are no drop targets.
    std::optional<QString> dropFolderAt(const QPoint& pos, QModelIndex* row = nullptr) const
    {
        const QModelIndex index = indexAt(pos);
        if (row)
            *row = index;
        const QString tag = tagOf(index);
        // The empty string is a valid answer, the top level, and differs from the empty optional
        // below, which refuses the drop. Callers must test the optional and not the text.
        if (tag == QLatin1String("root"))
            return QString();
        if (kindOf(index) == SessionsTreeModel::Kind::folder && tag.startsWith(kFolderPrefix))
            return tag.mid(kFolderPrefix.size());
        return std::nullopt;
    }

protected:
    // A press on the hint icon stops here: it toggles the popover without reaching the tree, so it
    // neither changes the selection nor begins a drag.
    void mousePressEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid() && index.data(SessionsTreeModel::HintRole).toBool()
            && hintRect(visualRect(index)).contains(event->position().toPoint())) {
            panel_.toggleFavoritesHint();
            return;
        }
        QTreeView::mousePressEvent(event);
    }

    // The base class is not called, so what a double click does is decided by activate() alone.
    // Rows that cannot be selected, such as the blank area, do nothing.
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        const QModelIndex index = indexAt(event->position().toPoint());
        if (!index.isValid() || !(index.flags() & Qt::ItemIsSelectable))
            return;
        const QString tag = tagOf(index);
        // The whole selection when the clicked row is part of it, else the row alone.
        panel_.activate(selectionModel()->isSelected(index) ? panel_.selection() : QSet<QString>{tag});
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on the numeric keypad arrives with KeypadModifier set, so it is let through
            // like a plain Return. With other modifiers the key goes on to the base class. When
            // activate() finds nothing to open, the event is ignored so that a parent widget may
            // use it.
            if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
                if (panel_.activate(panel_.selection()))
                    event->accept();
                else
                    event->ignore();
                return;
            }
            break;
        case Qt::Key_Delete:
        case Qt::Key_Backspace:
            panel_.deleteSelection();
            event->accept();
            return;
        default: break;
        }
        QTreeView::keyPressEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        QPoint pos = event->pos();
        // A menu asked for by the keyboard has no useful pointer position, so it opens on the
        // current row. Without a current row the position of the event is kept.
        if (event->reason() == QContextMenuEvent::Keyboard && currentIndex().isValid())
            pos = visualRect(currentIndex()).center();
        const QModelIndex index = indexAt(pos);
        const QString tag = tagOf(index);
        // An empty tag, from blank space or a row without a tag, becomes an empty optional, which
        // stands for the background of the list.
        panel_.showContextMenu(tag.isEmpty() ? std::nullopt : std::optional<QString>(tag),
                               viewport()->mapToGlobal(pos));
    }

    // The hint's tooltip appears only over the icon itself; elsewhere the base class shows the
    // row's own tooltip.
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = indexAt(help->pos());
            if (index.isValid() && index.data(SessionsTreeModel::HintRole).toBool()
                && hintRect(visualRect(index)).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), SessionRow::plainToolTip(hintText()), viewport());
                return true;
            }
        }
        return QTreeView::viewportEvent(event);
    }

    // A team row that takes dropped texts, under `pos`.
    QModelIndex teamDropRowAt(const QPoint& pos) const
    {
        const QModelIndex index = indexAt(pos);
        return index.data(SessionsTreeModel::DropRole).toBool() ? index : QModelIndex();
    }

    // Replaces the base drag, which would carry model data: here the payload is plain text, which
    // dropEvent() reads back. The current row decides whether there is a drag, even when several
    // rows are selected.
    void startDrag(Qt::DropActions) override
    {
        const QModelIndex index = currentIndex();
        if (!index.data(SessionsTreeModel::DraggableRole).toBool())
            return;
        auto* mime = new QMimeData;
        // A shared session carries its own text: its folder travels with it.
        const QString teamText = index.data(SessionsTreeModel::DragTextRole).toString();
        if (!teamText.isEmpty()) {
            mime->setText(teamText);
        } else {
            const auto id = json::parseUuid(tagOf(index));
            if (!id) {
                // No QDrag owns the data yet, so it has to be freed here; after setMimeData()
                // below, the drag owns it.
                delete mime;
                return;
            }
            // The payload is made from the dragged session and the current selection, so one
            // gesture can carry several sessions.
            mime->setText(SidebarSelection::dragPayload(*id, panel_.selectedIDs()));
        }
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->setPixmap(index.data(Qt::DecorationRole).value<QIcon>().pixmap(16, 16));
        // The drop target moves the sessions through the store; nothing is removed here.
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    }

    // Text is accepted wherever it enters, because Qt sends no move events to a widget that
    // refused the entry. Whether the row under the pointer takes the drop is settled in
    // dragMoveEvent().
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->mimeData()->hasText())
            event->acceptProposedAction();
        else
            event->ignore();
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        QModelIndex row;
        const auto folder = dropFolderAt(event->position().toPoint(), &row);
        const QModelIndex team = teamDropRowAt(event->position().toPoint());
        // Updated before the event is accepted or refused: over a row that takes nothing, the
        // index is invalid and the earlier ring disappears.
        setDropTarget(folder ? row : team);
        if ((folder || team.isValid()) && event->mimeData()->hasText())
            event->acceptProposedAction();
        else
            event->ignore();
    }

    void dragLeaveEvent(QDragLeaveEvent* event) override
    {
        setDropTarget({});
        event->accept();
    }

    // The ring is cleared first because no leave event follows a drop. A team row goes to the host
    // and ends there, whatever the host answers; otherwise the text goes to the panel with the
    // folder's path. The drop is accepted only when the receiver says it took it.
    void dropEvent(QDropEvent* event) override
    {
        setDropTarget({});
        const auto folder = dropFolderAt(event->position().toPoint());
        const QModelIndex team = teamDropRowAt(event->position().toPoint());
        if (team.isValid() && event->mimeData()->hasText()) {
            if (panel_.host_.teamDrop({event->mimeData()->text()}, tagOf(team)))
                event->acceptProposedAction();
            else
                event->ignore();
            return;
        }
        if (folder && event->mimeData()->hasText() && panel_.dropTexts({event->mimeData()->text()}, *folder))
            event->acceptProposedAction();
        else
            event->ignore();
    }

private:
    // Move events come in numbers over the same row, so nothing is repainted unless the target
    // changes. The whole viewport is updated because the old row loses its ring as the new one
    // gains it.
    void setDropTarget(const QModelIndex& index)
    {
        if (delegate_->dropTarget == index)
            return;
        delegate_->dropTarget = index;
        viewport()->update();
    }

    SessionsPanel& panel_;
    SessionsDelegate* delegate_;
};

// Builds the list, the notice above it, the footer and the hint popover, then connects and fills
// them. The model must be set before the selection is connected, since setModel() gives the view a
// new selection model. The first rebuild() comes last, when the widgets it uses exist.
SessionsPanel::SessionsPanel(SessionsHost& host, SessionStore& store, AppSettings& settings, QWidget* parent)
    : QWidget(parent), host_(host), store_(store), settings_(settings)
{
    setObjectName(QStringLiteral("sessionsPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    model_ = new SessionsTreeModel(this);
    auto* delegate = new SessionsDelegate(this);
    view_ = new SessionsTreeView(*this, delegate);
    view_->setObjectName(QStringLiteral("sessionsList"));
    view_->setAccessibleName(tr("Sessions"));
    view_->setModel(model_);
    view_->setHeaderHidden(true);
    view_->setRootIsDecorated(false);
    // Heights differ: a section without a title is 8 pixels high, other rows at least the text
    // height plus 10.
    view_->setUniformRowHeights(false);
    view_->setExpandsOnDoubleClick(false);
    view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setDragEnabled(true);
    view_->setAcceptDrops(true);
    view_->viewport()->setAcceptDrops(true);
    view_->setDragDropMode(QAbstractItemView::DragDrop);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setIndentation(14);
    view_->setMouseTracking(true);

    // Sessions that could not be read are said above the list, until the user closes the notice.
    notice_ = new QFrame(this);
    notice_->setObjectName(QStringLiteral("sessionsNotice"));
    notice_->setFrameShape(QFrame::StyledPanel);
    notice_->setAutoFillBackground(true);
    {
        QPalette shade = notice_->palette();
        shade.setColor(QPalette::Window, shade.color(QPalette::AlternateBase));
        notice_->setPalette(shade);
    }
    auto* noticeLayout = new QVBoxLayout(notice_);
    noticeLayout->setContentsMargins(10, 8, 10, 8);
    noticeLayout->setSpacing(6);
    noticeText_ = new QLabel(notice_);
    noticeText_->setObjectName(QStringLiteral("sessionsNoticeText"));
    noticeText_->setTextFormat(Qt::PlainText);
    noticeText_->setWordWrap(true);
    noticeText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    noticeLayout->addWidget(noticeText_);
    auto* dismiss = new QPushButton(tr("Fermer"), notice_);
    dismiss->setObjectName(QStringLiteral("sessionsNoticeDismiss"));
    dismiss->setAccessibleName(tr("Fermer l'avertissement"));
    // Closing remembers the text and not just a flag. updateNotice() then hides that text and
    // shows the notice again as soon as the store gives a different one.
    connect(dismiss, &QPushButton::clicked, this, [this] {
        dismissedNotice_ = noticeText_->text();
        updateNotice();
    });
    noticeLayout->addWidget(dismiss, 0, Qt::AlignRight);
    layout->addWidget(notice_);
    layout->addWidget(view_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("sessionsFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(8);
    newSession_ = new QPushButton(tr("Nouvelle session"), footer);
    newSession_->setObjectName(QStringLiteral("newSessionButton"));
    newSession_->setAccessibleName(tr("Nouvelle session"));
    newSession_->setMinimumHeight(30);
    // The prominent button of the footer, in the accent colour.
    newSession_->setStyleSheet(QStringLiteral(
        "QPushButton#newSessionButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 5px; padding: 6px 12px; }"
        "QPushButton#newSessionButton:pressed { background: palette(dark); }"));
    connect(newSession_, &QPushButton::clicked, this, [this] { host_.newSession(SessionType::ssh, QString()); });
    row->addWidget(newSession_, 1);

    newFolder_ = new QToolButton(footer);
    newFolder_->setObjectName(QStringLiteral("newFolderButton"));
    newFolder_->setIcon(SymbolIcons::icon(QStringLiteral("folder.badge.plus")));
    newFolder_->setIconSize(QSize(22, 22));
    newFolder_->setToolTip(tr("Nouveau dossier"));
    newFolder_->setAccessibleName(tr("Nouveau dossier"));
    connect(newFolder_, &QToolButton::clicked, this, &SessionsPanel::newFolder);
    row->addWidget(newFolder_);

    import_ = new QToolButton(footer);
    import_->setObjectName(QStringLiteral("importButton"));
    import_->setIcon(SymbolIcons::icon(QStringLiteral("square.and.arrow.down")));
    import_->setIconSize(QSize(22, 22));
    import_->setToolTip(tr("Importer des sessions (MobaXterm, Termius, fichiers RDP, .kolvenmark)"));
    import_->setAccessibleName(tr("Importer des sessions"));
    import_->setPopupMode(QToolButton::InstantPopup);
    import_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    auto* importMenu = new QMenu(import_);
    importMenu->setObjectName(QStringLiteral("importMenu"));
    importMenu->addAction(SidebarMenu::title(SidebarMenuEntry::importMobaXterm), this, [this] { host_.importMobaXterm(); });
    importMenu->addAction(SidebarMenu::title(SidebarMenuEntry::importTermius), this, [this] { host_.importTermius(); });
    importMenu->addAction(SidebarMenu::title(SidebarMenuEntry::importRDP), this, [this] { host_.importRDPFiles(); });
    importMenu->addSeparator();
    importMenu->addAction(SidebarMenu::title(SidebarMenuEntry::importArchive), this, [this] { host_.importArchive(); });
    import_->setMenu(importMenu);
    row->addWidget(import_);
    layout->addWidget(footer);

    hintPopover_ = new QFrame(this, Qt::Popup);
    hintPopover_->setObjectName(QStringLiteral("favoritesHintPopover"));
    hintPopover_->setFrameShape(QFrame::StyledPanel);
    auto* hintLayout = new QVBoxLayout(hintPopover_);
    hintLayout->setContentsMargins(10, 10, 10, 10);
    auto* hintLabel = new QLabel(hintText(), hintPopover_);
    hintLabel->setTextFormat(Qt::PlainText);
    hintLabel->setWordWrap(true);
    // A short hint gets its own width plus 2, a long one wraps at 240: a text of 180 gives 182,
    // one of 400 gives 240.
    hintLabel->setFixedWidth(std::min(240, hintLabel->fontMetrics().horizontalAdvance(hintText()) + 2));
    hintLayout->addWidget(hintLabel);

    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SessionsPanel::readViewSelection);
    // Records a folder the user opened. While restoring_ is set the change came from the panel
    // itself, and writing it back would be pointless or would start a loop. Sections are left out
    // because their state is not stored.
    connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!restoring_ && kindOf(index) == SessionsTreeModel::Kind::folder)
            setFolderExpanded(tagOf(index), true);
    });
    connect(view_, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (restoring_)
            return;
        // Expanding again emits expanded(), which the handler above ignores for a section, so this
        // does not go round in circles.
        if (kindOf(index) == SessionsTreeModel::Kind::section)
            view_->expand(index);  // the sections stay open
        else
            setFolderExpanded(tagOf(index), false);
    });
    connect(&store_, &SessionStore::changed, this, &SessionsPanel::rebuild);
    connect(&store_, &SessionStore::changed, this, &SessionsPanel::updateNotice);
    connect(&settings_, &AppSettings::changed, this, &SessionsPanel::rebuild);
    connect(&host_, &SessionsHost::teamSelectionChanged, this, &SessionsPanel::onTeamSelectionChanged);
    rebuild();
    updateNotice();
}

SessionsPanel::~SessionsPanel() = default;

void SessionsPanel::updateNotice()
{
    // A notice closed comes back only with news (the file set aside since).
    const QString text = store_.unreadableNotice();
    // The label is set even when the notice stays hidden, since the close button reads the text
    // from it.
    noticeText_->setText(text);
    notice_->setAccessibleName(text);
    notice_->setVisible(!text.isEmpty() && text != dismissedNotice_);
}

// Refills the personal part of the list after a change in the store or the settings. What the view
// alone knows, the scroll position and the current row, is saved first; open rows and selection
// come back from the panel's own records.
void SessionsPanel::rebuild()
{
    const int scroll = view_->verticalScrollBar()->value();
    const QString current = tagOf(view_->currentIndex());
    // Replacing rows can make the view drop its selection or open state. With the flag set, those
    // signals do not overwrite selection_ or the stored folders.
    restoring_ = true;
    model_->rebuild(FavoriteSessions::favorites(store_.sessions(), settings_.favoriteSessionIDs()),
                    SessionTree::tree(store_.sessions(), store_.folders(), QString()));
    restoring_ = false;
    applyExpansion();
    applySelection();
    // The current row is put back for the keyboard with NoUpdate, so the selection just applied
    // stays as it is. A row that has gone leaves the view without this step.
    if (!current.isEmpty()) {
        const QModelIndex index = model_->indexOfTag(current);
        if (index.isValid())
            view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    }
    // Comes last, since opening rows and setting the current one can both scroll the view.
    view_->verticalScrollBar()->setValue(scroll);
    Q_EMIT rowsChanged();
}

void SessionsPanel::setTeamRows(std::vector<SessionsTreeModel::TeamRow> rows)
{
    // Rows that stay keep, in the view, their selection, open state and place; the rows that come
    // in take theirs from the selection and the stored open rows. A selected row that goes leaves
    // the selection without a word to the host: nobody chose anything. (A selected tag that had no
    // row yet, such as a folder whose page opened before its row came, stays for the row to come.)
    QSet<QString> listed;
    // Notes which selected team tags have a row before the change. Only these can be removed
    // further down; a tag that never had a row is not taken for one that went.
    for (const QString& tag : std::as_const(selection_))
        if (isTeamTag(tag) && model_->indexOfTag(tag).isValid())
            listed.insert(tag);
    restoring_ = true;
    model_->setTeamRows(std::move(rows));
    restoring_ = false;
    applyExpansion(model_->rootHeader().row() + 1);  // the team part
    // The loop runs over the copy, so removing from selection_ does not disturb it.
    for (const QString& tag : std::as_const(listed))
        if (!model_->indexOfTag(tag).isValid())
            selection_.remove(tag);
    applySelection();
    Q_EMIT rowsChanged();
}

// Copies the stored open state to the view, walking the tree from the top. firstTopRow limits only
// the top level, so setTeamRows() can skip the personal part; children are walked from row 0. On
// return restoring_ is false whatever it was before, so a caller that still needs the flag has to
// set it again.
void SessionsPanel::applyExpansion(int firstTopRow)
{
    restoring_ = true;
    const QSet<QString> open = expanded();
    // Sections first, then every folder row (the view keeps hidden rows' state too). The stored
    // open rows decide, also for rows that were there already: a menu action or a drop may have
    // opened one.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = parent.isValid() ? 0 : firstTopRow; r < model_->rowCount(parent); ++r) {
            const QModelIndex index = model_->index(r, 0, parent);
            const auto kind = kindOf(index);
            if (kind == SessionsTreeModel::Kind::section)
                view_->setExpanded(index, true);
            else if (kind == SessionsTreeModel::Kind::folder && isTeamTag(tagOf(index)))
                view_->setExpanded(index, host_.teamExpanded(tagOf(index)));
            else if (kind == SessionsTreeModel::Kind::folder)
                view_->setExpanded(index, open.contains(tagOf(index)));
            if (model_->rowCount(index) > 0)
                walk(index);
        }
    };
    walk(QModelIndex());
    restoring_ = false;
}

// Copies selection_ to the view. Tags without a row, or whose row cannot be selected, are skipped
// here but stay in selection_, so they take effect if their row comes later.
void SessionsPanel::applySelection()
{
    restoring_ = true;
    QItemSelection rows;
    for (const QString& tag : std::as_const(selection_)) {
        const QModelIndex index = model_->indexOfTag(tag);
        if (index.isValid() && (index.flags() & Qt::ItemIsSelectable))
            rows.select(index, index);
    }
    // One call replaces the whole selection; the flag keeps readViewSelection() from reading it
    // back and dropping the tags that were skipped.
    view_->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    restoring_ = false;
}

// The opposite way: the user changed the view's selection, so selection_ is replaced by the tags
// of the selected rows. Tags waiting for a row are lost at this point, since the user has chosen
// something else.
void SessionsPanel::readViewSelection()
{
    if (restoring_)
        return;
    QSet<QString> tags;
    for (const QModelIndex& index : view_->selectionModel()->selectedIndexes()) {
        const QString tag = tagOf(index);
        if (!tag.isEmpty())
            tags.insert(tag);
    }
    if (tags == selection_)
        return;
    selection_ = tags;
    // The host hears of a team row only when it is the sole selection; a mix of rows has no single
    // page to show.
    if (selection_.size() == 1 && selection_.cbegin()->startsWith(QLatin1String("team:")))
        host_.teamSelect(*selection_.cbegin());
}

// Sets the selection from code. The view's signal is held back while it is applied, so the host is
// not told, unlike after a click.
void SessionsPanel::setSelection(const QSet<QString>& tags)
{
    selection_ = tags;
    applySelection();
}

// Follows the host's choice of shared folder. With a folder "x" the selection becomes just
// "team:f:x", even if its row does not exist yet. With none, only the shared folder tags are taken
// out and the other selected rows stay.
void SessionsPanel::onTeamSelectionChanged()
{
    if (const auto folder = host_.teamSelection()) {
        selection_ = {QStringLiteral("team:f:") + *folder};
    } else {
        QSet<QString> kept;
        for (const QString& tag : std::as_const(selection_)) {
            const auto kind = TeamTag::parse(tag);
            if (!kind || !std::holds_alternative<TeamTag::Folder>(*kind))
                kept.insert(tag);
        }
        selection_ = kept;
    }
    applySelection();
}

QList<QUuid> SessionsPanel::selectedIDs() const { return SidebarSelection::sessionIDs(selection_, store_.sessions()); }

// Goes through the store's list and not through the ids, so the result follows the order of the
// store and leaves out sessions that no longer exist.
QList<Session> SessionsPanel::selectedSessions() const
{
    const QList<QUuid> ids = selectedIDs();
    const QSet<QUuid> wanted(ids.cbegin(), ids.cend());
    QList<Session> result;
    for (const Session& s : store_.sessions()) {
        if (wanted.contains(s.id))
            result.append(s);
    }
    return result;
}

QSet<QString> SessionsPanel::expanded() const
{
    return SidebarExpansion::read(settings_.defaults().stringValue(kExpandedKey));
}

// Writes the set first, because applyExpansion() reads it back from the settings and not from an
// argument.
void SessionsPanel::setExpanded(const QSet<QString>& tags)
{
    settings_.defaults().setValue(kExpandedKey, SidebarExpansion::write(tags));
    applyExpansion();
}

// Two places keep the open state: the host for team rows, the settings for personal folders. Team
// tags return early and so are not added to the stored set.
void SessionsPanel::setFolderExpanded(const QString& tag, bool open)
{
    if (isTeamTag(tag)) {
        host_.setTeamExpanded(tag, open);
        return;
    }
    QSet<QString> set = expanded();
    if (open)
        set.insert(tag);
    else
        set.remove(tag);
    setExpanded(set);
}

// Carries out a double click or Enter. A single folder is opened or closed, another single team
// row is passed to the host, and anything else opens the sessions the tags stand for. Returns
// false when there was nothing to act on, which lets the key handler pass the key on.
bool SessionsPanel::activate(const QSet<QString>& tags)
{
    if (tags.size() == 1) {
        const QString& tag = *tags.cbegin();
        if (isTeamTag(tag)) {
            const QModelIndex index = model_->indexOfTag(tag);
            // A shared folder or subfolder opens or closes like a personal one.
            if (index.isValid() && kindOf(index) == SessionsTreeModel::Kind::folder) {
                const bool open = !host_.teamExpanded(tag);
                host_.setTeamExpanded(tag, open);
                // The host already has the new state; without the flag the expanded() handler
                // would send it a second time.
                restoring_ = true;
                view_->setExpanded(index, open);
                restoring_ = false;
                return true;
            }
            host_.teamActivate(tag);
            return true;
        }
        const SidebarTarget target = SidebarTarget::fromTag(tag);
        const auto* folder = std::get_if<SidebarTarget::Folder>(&target.value);
        // Only a tag with the folder prefix and a path that is not empty toggles here; the top
        // level, whose path is empty, goes on to the sessions below.
        if (folder && !folder->path.isEmpty() && tag.startsWith(kFolderPrefix)) {
            setFolderExpanded(tag, !expanded().contains(tag));
            return true;
        }
    }
    const QList<QUuid> ids = SidebarSelection::sessionIDs(tags, store_.sessions());
    if (ids.isEmpty())
        return false;
    QList<Session> sessions;
    for (const QUuid& id : ids) {
        // A session deleted in the meantime is passed over without a message.
        if (const auto s = store_.session(id))
            sessions.append(*s);
    }
    openAll(sessions);
    return true;
}

// Up to 10 sessions open at once; from 11 on the user is asked first.
void SessionsPanel::openAll(const QList<Session>& sessions)
{
    if (sessions.isEmpty())
        return;
    // Ids only across the question: the sessions are looked up again once it is answered.
    QList<QUuid> ids;
    for (const Session& s : sessions)
        ids.append(s.id);
    // The ids are captured by value because confirm() returns before the user answers, when the
    // locals of this call are gone.
    auto openThem = [this, ids] {
        for (const QUuid& id : ids) {
            if (const auto s = store_.session(id))
                host_.open(*s);
        }
    };
    if (sessions.size() <= 10) {
        openThem();
        return;
    }
    confirm(tr("Ouvrir %1 sessions ?").arg(sessions.size()), tr("Chacune s'ouvre dans un nouvel onglet."), tr("Ouvrir"),
            openThem);
}

void SessionsPanel::confirmDelete(const QList<Session>& sessions)
{
    if (sessions.isEmpty())
        return;
    // A set, so a session that appears twice in the list is deleted once.
    QSet<QUuid> ids;
    for (const Session& s : sessions)
        ids.insert(s.id);
    // Runs only after the user agrees. A session can be selected as an ordinary row and as a
    // favourite, under its id and under "fav:" plus its id, so both tags leave selection_;
    // otherwise they would linger there without a row.
    const auto remove = [this, ids] {
        store_.deleteSessions(ids);
        for (const QUuid& id : ids) {
            selection_.remove(json::uuidText(id));
            selection_.remove(QStringLiteral("fav:") + json::uuidText(id));
        }
        applySelection();
    };
    const QString definitive = tr("Cette action est définitive.");
    if (sessions.size() == 1) {
        confirm(tr("Supprimer la session « %1 » ?").arg(sessions.first().displayName()), definitive, tr("Supprimer"),
                remove);
        return;
    }
    QStringList lines;
    // Names at most ten sessions, so the box stays readable: with 12, ten lines are followed by
    // one that counts the other 2.
    for (qsizetype i = 0; i < std::min<qsizetype>(sessions.size(), 10); ++i)
        lines.append(QStringLiteral("• ") + sessions[i].displayName());
    if (sessions.size() > 10)
        lines.append(tr("… et %1 autre(s)").arg(sessions.size() - 10));
    confirm(tr("Supprimer ces %1 sessions ?").arg(sessions.size()),
            lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + definitive, tr("Supprimer"), remove);
}

// Asks without blocking: the box is handed to the host and this returns at once, so onAction must
// hold its own copies of what it needs. Cancel is both the default and the Escape button, so a
// stray Return confirms nothing. The box deletes itself on closing.
void SessionsPanel::confirm(const QString& message, const QString& informative, const QString& action,
                            std::function<void()> onAction)
{
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("sessionsConfirm"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);  // names are the user's own text
    box->setText(message);
    box->setInformativeText(informative);
    QPushButton* yes = box->addButton(action, QMessageBox::DestructiveRole);
    yes->setObjectName(QStringLiteral("confirmAction"));
    QPushButton* no = box->addButton(tr("Annuler"), QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("confirmCancel"));
    box->setDefaultButton(no);
    box->setEscapeButton(no);
    // The clicked button is compared rather than the result code, because with custom buttons the
    // code does not tell whether the action was chosen.
    connect(box, &QMessageBox::finished, this, [box, yes, onAction = std::move(onAction)] {
        if (box->clickedButton() == yes)
            onAction();
    });
    host_.present(box);
}

void SessionsPanel::newFolder()
{
    TextPrompt::ask(host_, this, tr("Nouveau dossier"), tr("Nom du dossier :"), QString(),
                    [this](const QString& name) { store_.addFolder(name); });
}

// A right click on one of several selected sessions acts on the whole selection; on a session
// outside it, or when it is the only one, on that session alone. With A and B selected, a click on
// A gives both and a click on C gives only C. The selection itself is not changed.
SidebarTarget SessionsPanel::menuTarget(const std::optional<QString>& tag) const
{
    const SidebarTarget target = SidebarTarget::fromTag(tag);
    if (const auto* s = std::get_if<SidebarTarget::SessionTarget>(&target.value)) {
        const QList<QUuid> ids = selectedIDs();
        if (ids.size() > 1 && ids.contains(s->id))
            return SidebarTarget::Selection{ids};
    }
    return target;
}

// popup() returns while the menu is still open, so the menu lives on the heap and deletes itself
// when closed. An empty one is never shown, never closes, and so is deleted by hand.
void SessionsPanel::showContextMenu(const std::optional<QString>& tag, const QPoint& globalPos)
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sessionsContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    fillContextMenu(*menu, tag);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    menu->popup(globalPos);
}

void SessionsPanel::fillContextMenu(QMenu& menu, const std::optional<QString>& tag)
{
    const SidebarTarget target = menuTarget(tag);
    if (std::holds_alternative<SidebarTarget::Team>(target.value)) {
        // The host fills the menu for team rows; the tag is dereferenced on the understanding that
        // fromTag() gives Team only when there is a tag.
        host_.fillTeamMenu(*tag, menu);
        return;
    }
    std::optional<Session> session;
    std::optional<QString> path;
    std::optional<QString> rowTag;
    SidebarTarget shown = target;
    if (const auto* s = std::get_if<SidebarTarget::SessionTarget>(&target.value)) {
        session = store_.session(s->id);
        // The row may outlive its session for a moment; the menu of the empty background is then
        // shown instead of entries with nothing to act on.
        if (!session)
            shown = SidebarTarget::Background{};
    } else if (const auto* f = std::get_if<SidebarTarget::Folder>(&target.value)) {
        path = f->path;
        rowTag = tag;
    }
    for (const SidebarMenuEntry entry : SidebarMenu::entries(shown))
        addEntry(menu, entry, session, path, rowTag);
}

// Adds one entry with its action. The first switch drops entries whose session, path or tag is
// absent, and the second relies on that when it dereferences them. A new entry that needs one of
// these must be listed in both. Actions capture copies, because the arguments are references that
// end with this call while the menu stays open.
void SessionsPanel::addEntry(QMenu& menu, SidebarMenuEntry entry, const std::optional<Session>& session,
                             const std::optional<QString>& path, const std::optional<QString>& tag)
{
    using E = SidebarMenuEntry;
    // Used in the titles only: the actions on a selection read it again when they are triggered.
    const int count = static_cast<int>(selectedIDs().size());
    const auto add = [&](const QString& title, std::function<void()> action) {
        QAction* a = menu.addAction(title);
        a->setObjectName(QStringLiteral("menuEntry%1").arg(static_cast<int>(entry)));
        if (SidebarMenu::isDestructive(entry)) {
            // Qt menus have no destructive style of their own: the text takes the error colour.
            a->setProperty("destructive", true);
            a->setIcon(SymbolIcons::tinted(QStringLiteral("trash"), QColor(0xFF3B30)));
        }
        connect(a, &QAction::triggered, this, std::move(action));
    };
    const QUuid id = session ? session->id : QUuid();
    switch (entry) {
    case E::separator: menu.addSeparator(); return;
    case E::run:
    case E::edit:
    case E::duplicate:
    case E::toggleFavorite:
    case E::exportSession:
    case E::deleteSession:
    case E::newSessionHere:
        if (!session)
            return;
        break;
    case E::newSessionInFolder:
    case E::exportFolder:
    case E::renameFolder:
    case E::deleteFolder:
        if (!path)
            return;
        break;
    case E::newSubfolder:
        if (!path || !tag)
            return;
        break;
    default: break;
    }
    switch (entry) {
    case E::run:
        // Holds the id and not the session, so the click opens the session as it is then, and does
        // nothing if it has been deleted while the menu was open.
        add(SidebarMenu::title(entry), [this, id] {
            if (const auto s = store_.session(id))
                host_.open(*s);
        });
        break;
    case E::edit:
        add(SidebarMenu::title(entry), [this, id] {
            if (const auto s = store_.session(id))
                host_.edit(*s);
        });
        break;
    case E::duplicate: add(SidebarMenu::title(entry), [this, id] { store_.duplicate(id); }); break;
    case E::toggleFavorite: {
        // Only the wording depends on the state now; the action toggles the list as it stands at
        // the click.
        const bool isFavorite = settings_.favoriteSessionIDs().contains(json::uuidText(id));
        add(SidebarMenu::title(entry, 0, isFavorite), [this, id] {
            settings_.setFavoriteSessionIDs(FavoriteSessions::toggled(id, settings_.favoriteSessionIDs()));
        });
        break;
    }
    case E::exportSession:
        add(SidebarMenu::title(entry), [this, id] {
            if (const auto s = store_.session(id))
                host_.exportSessions({*s}, s->displayName());
        });
        break;
    case E::deleteSession:
        add(SidebarMenu::title(entry), [this, id] {
            if (const auto s = store_.session(id))
                confirmDelete({*s});
        });
        break;
    case E::newSessionHere: {
        const QString folder = session->folder;
        add(SidebarMenu::title(entry), [this, folder] { host_.newSession(SessionType::ssh, folder); });
        break;
    }
    case E::openSelection:
        add(SidebarMenu::title(entry, count), [this] { openAll(selectedSessions()); });
        break;
    case E::moveSelection: addMoveMenu(menu); break;
    case E::favoriteSelection: {
        // The list and the choice of the moment the menu opened are the ones applied.
        const QStringList favorites = settings_.favoriteSessionIDs();
        const bool remove = SidebarMenu::allFavorites(favorites, selectedIDs());
        add(SidebarMenu::title(entry, 0, remove), [this, favorites, remove] {
            settings_.setFavoriteSessionIDs(SidebarMenu::favoritesAfter(favorites, selectedIDs(), remove));
        });
        break;
    }
    case E::exportSelection:
        add(SidebarMenu::title(entry, count),
            [this] { host_.exportSessions(selectedSessions(), tr("Sessions Kolvenmark")); });
        break;
    case E::deleteSelection:
        add(SidebarMenu::title(entry, count), [this] { confirmDelete(selectedSessions()); });
        break;
    case E::newSessionInFolder:
        add(SidebarMenu::title(entry), [this, p = *path] { host_.newSession(SessionType::ssh, p); });
        break;
    case E::exportFolder:
        add(SidebarMenu::title(entry, 0, false, path->isEmpty()), [this, p = *path] {
            // The empty path is the top level: the host then returns all sessions, and the archive
            // gets a general name, as there is no folder to name it after.
            host_.exportSessions(host_.sessionsInFolder(p), p.isEmpty() ? tr("Sessions Kolvenmark") : SessionTree::name(p));
        });
        break;
    case E::newSubfolder:
        add(SidebarMenu::title(entry), [this, p = *path, t = *tag] { newSubfolder(p, t); });
        break;
    case E::renameFolder: add(SidebarMenu::title(entry), [this, p = *path] { renameFolder(p); }); break;
    case E::deleteFolder: add(SidebarMenu::title(entry), [this, p = *path] { deleteFolder(p); }); break;
    case E::newSession:
        add(SidebarMenu::title(entry), [this] { host_.newSession(SessionType::ssh, QString()); });
        break;
    case E::newFolder: add(SidebarMenu::title(entry), [this] { newFolder(); }); break;
    case E::importMobaXterm: add(SidebarMenu::title(entry), [this] { host_.importMobaXterm(); }); break;
    case E::importTermius: add(SidebarMenu::title(entry), [this] { host_.importTermius(); }); break;
    case E::importRDP: add(SidebarMenu::title(entry), [this] { host_.importRDPFiles(); }); break;
    case E::importArchive: add(SidebarMenu::title(entry), [this] { host_.importArchive(); }); break;
    default: break;  // team entries belong to the team views
    }
}

void SessionsPanel::addMoveMenu(QMenu& menu)
{
    QMenu* sub = menu.addMenu(SidebarMenu::title(SidebarMenuEntry::moveSelection));
    sub->setObjectName(QStringLiteral("moveMenu"));
    // Reads the selection when an entry is chosen, not when the menu is built. The entries capture
    // this function by value, since the local variable is gone by then.
    const auto moveTo = [this](const QString& folder) {
        QStringList ids;
        for (const QUuid& id : selectedIDs())
            ids.append(json::uuidText(id));
        store_.moveSessions(ids, folder);
    };
    sub->addAction(tr("Mes sessions (hors dossier)"), this, [moveTo] { moveTo(QString()); });
    const QList<SidebarMenu::MoveTarget> targets = SidebarMenu::moveTargets(store_.folders());
    if (!targets.isEmpty())
        sub->addSeparator();
    // Folder names are free text, so a name like "R&D" is passed as "R&&D" to be shown as typed.
    for (const SidebarMenu::MoveTarget& t : targets)
        sub->addAction(menuText(t.title), this, [moveTo, path = t.path] { moveTo(path); });
}

void SessionsPanel::newSubfolder(const QString& path, const QString& tag)
{
    TextPrompt::ask(host_, this, tr("Nouveau dossier"), tr("Nom du dossier :"), QString(),
                    [this, path, tag](const QString& name) {
                        // The new folder is added before its parent is marked open, so that once
                        // setExpanded() applies the open rows the new one is in view.
                        store_.addFolder(SessionStore::join(path, name));
                        QSet<QString> set = expanded();
                        set.insert(tag);
                        setExpanded(set);
                    });
}

// Renames a folder and carries its open state, and that of the folders inside it, to the new path.
// The open rows are stored first because the store's change signal rebuilds the list, which reads
// them: in the other order the renamed folder would come back closed.
void SessionsPanel::renameFolder(const QString& path)
{
    TextPrompt::ask(host_, this, tr("Renommer le dossier"), tr("Nouveau nom :"), SessionTree::name(path),
                    [this, path](const QString& answer) {
                        QString cleaned = answer;
                        // The name is cleaned here only to work out the new path: "a/b" becomes
                        // "a-b" and the ends are trimmed. The store is given the raw answer, so
                        // the open state follows only if both arrive at the same name.
                        cleaned.replace(QLatin1Char('/'), QLatin1Char('-'));
                        cleaned = Text::trimmedWhitespace(cleaned);
                        QSet<QString> set = expanded();
                        // With nothing left of the name, the open rows are written back as they
                        // were.
                        if (!cleaned.isEmpty()) {
                            const QString newPath = SessionStore::join(SessionStore::parentPath(path), cleaned);
                            if (newPath != path)
                                set = SidebarExpansion::moved(set, path, newPath);
                        }
                        // Written directly and not through setExpanded(), which would apply the
                        // new paths to rows that still have the old ones, and so close the folder.
                        settings_.defaults().setValue(kExpandedKey, SidebarExpansion::write(set));
                        store_.renameFolder(path, answer);
                        applyExpansion();
                    });
}

void SessionsPanel::deleteFolder(const QString& path)
{
    confirm(tr("Supprimer le dossier « %1 » ?").arg(SessionTree::name(path)),
            tr("Les sessions qu'il contient ne sont pas supprimées : elles remontent dans le dossier parent."),
            tr("Supprimer le dossier"), [this, path] {
                // Same order as in renameFolder(): the open rows are corrected for the missing
                // folder before the store's signal makes the list read them.
                settings_.defaults().setValue(kExpandedKey, SidebarExpansion::write(SidebarExpansion::deleted(expanded(), path)));
                store_.deleteFolder(path);
                applyExpansion();
            });
}

// Returns what the store answers, and dropEvent() accepts or refuses the drop by it. An empty
// folder means the top level.
bool SessionsPanel::dropTexts(const QStringList& texts, const QString& folder)
{
    return store_.moveSessions(SidebarSelection::droppedIDs(texts), folder);
}

void SessionsPanel::toggleFavoritesHint()
{
    if (hintPopover_->isVisible()) {
        hintPopover_->hide();
        return;
    }
    const QModelIndex header = model_->rootHeader();
    const QRect at = hintRect(view_->visualRect(header));
    hintPopover_->adjustSize();
    // The row's rectangle is in viewport coordinates, hence the mapping through the viewport. The
    // popover is centred under the icon with a small gap: for an icon centred at 150 and a popover
    // 200 wide, its left edge is at 50. Its size must be adjusted first, since its width is used
    // here.
    hintPopover_->move(view_->viewport()->mapToGlobal(QPoint(at.center().x() - hintPopover_->width() / 2, at.bottom() + 4)));
    hintPopover_->show();
}

} // namespace kol
