#include "ui/sessions/SessionsTreeModel.h"

#include "model/Json.h"
#include "ui/sessions/SessionRow.h"

#include <QColor>

namespace kol {

namespace {

const QColor kFolderColour = QColor::fromRgbF(0.95f, 0.75f, 0.3f, 1.0f);

} // namespace

SessionsTreeModel::SessionsTreeModel(QObject* parent) : QAbstractItemModel(parent) { root_.kind = Kind::section; }

SessionsTreeModel::Row* SessionsTreeModel::add(Row* parent, std::unique_ptr<Row> row)
{
    row->parent = parent;
    row->position = static_cast<int>(parent->children.size());
    Row* raw = row.get();
    parent->children.push_back(std::move(row));
    if (!raw->tag.isEmpty())
        byTag_.insert(raw->tag, raw);
    return raw;
}

void SessionsTreeModel::addNodes(Row* parent, const std::vector<SessionNode>& nodes)
{
    for (const SessionNode& node : nodes) {
        auto row = std::make_unique<Row>();
        row->tag = node.id;
        row->title = node.name;
        if (const Session* s = node.session()) {
            row->kind = Kind::session;
            row->title = s->displayName();
            row->toolTip = SessionRow::helpText(*s);
            row->icon = SessionRow::icon(*s);
            row->draggable = true;
            add(parent, std::move(row));
        } else if (node.children) {
            row->kind = Kind::folder;
            row->count = node.sessionCount();
            row->icon = SessionRow::icon(QStringLiteral("folder.fill"), kFolderColour);
            addNodes(add(parent, std::move(row)), *node.children);
        }
    }
}

void SessionsTreeModel::addTeamRows(Row* parent, const std::vector<TeamRow>& rows)
{
    for (const TeamRow& team : rows) {
        auto row = std::make_unique<Row>();
        row->kind = team.kind;
        row->tag = team.tag;
        row->title = team.title;
        row->toolTip = team.toolTip;
        row->icon = team.icon;
        row->count = team.count;
        row->dragText = team.dragText;
        row->draggable = !team.dragText.isEmpty();
        row->dropTarget = team.dropTarget;
        addTeamRows(add(parent, std::move(row)), team.children);
    }
}

void SessionsTreeModel::rebuild(const QList<Session>& favorites, const std::vector<SessionNode>& tree)
{
    beginResetModel();
    root_.children.clear();
    byTag_.clear();
    if (!favorites.isEmpty()) {
        auto header = std::make_unique<Row>();
        header->kind = Kind::section;
        header->title = tr("Favoris");
        Row* section = add(&root_, std::move(header));
        for (const Session& s : favorites) {
            auto row = std::make_unique<Row>();
            row->kind = Kind::session;
            row->tag = QStringLiteral("fav:") + json::uuidText(s.id);
            row->title = s.displayName();
            row->toolTip = SessionRow::helpText(s);
            row->icon = SessionRow::icon(s);
            add(section, std::move(row));
        }
    }
    auto header = std::make_unique<Row>();
    header->kind = Kind::section;
    header->tag = QStringLiteral("root");
    header->title = tr("Mes sessions");
    header->hint = favorites.isEmpty();
    addNodes(add(&root_, std::move(header)), tree);
    addTeamRows(&root_, teamRows_);
    endResetModel();
}

SessionsTreeModel::Row* SessionsTreeModel::rowOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Row*>(index.internalPointer()) : const_cast<Row*>(&root_);
}

QModelIndex SessionsTreeModel::indexOfTag(const QString& tag) const
{
    Row* row = byTag_.value(tag);
    return row ? createIndex(row->position, 0, row) : QModelIndex();
}

QModelIndex SessionsTreeModel::rootHeader() const { return indexOfTag(QStringLiteral("root")); }

QModelIndex SessionsTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Row* p = rowOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size()))
        return {};
    return createIndex(row, 0, p->children[row].get());
}

QModelIndex SessionsTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    Row* p = rowOf(child)->parent;
    if (!p || p == &root_)
        return {};
    return createIndex(p->position, 0, p);
}

int SessionsTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(rowOf(parent)->children.size());
}

int SessionsTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SessionsTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const Row* row = rowOf(index);
    switch (role) {
    case Qt::DisplayRole: return row->title;
    case Qt::AccessibleTextRole:
        return row->kind == Kind::folder ? tr("Dossier %1, %2 session(s)").arg(row->title).arg(row->count) : row->title;
    case Qt::DecorationRole: return row->icon.isNull() ? QVariant() : QVariant(row->icon);
    case Qt::ToolTipRole: return SessionRow::plainToolTip(row->toolTip);
    case TagRole: return row->tag;
    case KindRole: return static_cast<int>(row->kind);
    case CountRole: return row->count;
    case HintRole: return row->hint;
    case DraggableRole: return row->draggable;
    case DragTextRole: return row->dragText;
    case DropRole: return row->dropTarget;
    default: return {};
    }
}

Qt::ItemFlags SessionsTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Row* row = rowOf(index);
    if (row->kind == Kind::section || row->kind == Kind::note)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (row->draggable)
        f |= Qt::ItemIsDragEnabled;
    return f;
}

} // namespace kol
