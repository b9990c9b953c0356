/*
 * Holds the sidebar's rows as a tree owned from root_ and answers Qt's views from it. An index
 * carries a raw Row pointer and the row's position, so position has to match the row's place among
 * its parent's children whenever a view can ask. rebuild() makes the personal rows inside a model
 * reset and carries the team rows over, while setTeamRows() edits the rows after them through
 * remove, move, insert and dataChanged signals. Tags lead back to rows through two hashes of raw
 * pointers, which have to follow the creation and destruction of rows.
 */
#include "ui/sessions/SessionsTreeModel.h"

#include "model/Json.h"
#include "ui/sessions/SessionRow.h"

#include <QColor>
#include <QSet>
#include <algorithm>
#include <iterator>

namespace kol {

namespace {

const QColor kFolderColour = QColor::fromRgbF(0.95f, 0.75f, 0.3f, 1.0f);

} // namespace

SessionsTreeModel::SessionsTreeModel(QObject* parent) : QAbstractItemModel(parent) { root_.kind = Kind::section; }

// Appends a personal row and returns its raw pointer, since the caller's unique_ptr is empty after
// the move. It emits no signals, so it has to run inside the reset of rebuild().
SessionsTreeModel::Row* SessionsTreeModel::add(Row* parent, std::unique_ptr<Row> row)
{
    row->parent = parent;
    row->position = static_cast<int>(parent->children.size());
    Row* raw = row.get();
    parent->children.push_back(std::move(row));
    // Untagged rows, such as the favourites header, stay out of the hash and cannot be found by
    // tag.
    if (!raw->tag.isEmpty())
        byTag_.insert(raw->tag, raw);
    return raw;
}

// Adds the nodes depth first, using the pointer from add() as the parent of the next level. A node
// with neither a session nor children gets no row.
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

void SessionsTreeModel::rebuild(const QList<Session>& favorites, const std::vector<SessionNode>& tree)
{
    beginResetModel();
    // The team rows are kept as they are: only the personal part is made again.
    std::vector<std::unique_ptr<Row>> team;
    // Has to be read before byTag_ is cleared, because it looks up the "root" row: 2 when a
    // favourites section stands above it, 1 without one, 0 before the first rebuild.
    const int first = firstTeamRow();
    team.insert(team.end(), std::make_move_iterator(root_.children.begin() + first),
                std::make_move_iterator(root_.children.end()));
    // Destroys the personal rows and drops the emptied slots of the team rows. The pointers in
    // byTag_ dangle from here until the next line clears them.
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
            // The prefix marks the row as the favourite copy of the session. draggable stays
            // false, so flags() lets no drag start from it.
            row->tag = QStringLiteral("fav:") + json::uuidText(s.id);
            row->title = s.displayName();
            row->toolTip = SessionRow::helpText(s);
            row->icon = SessionRow::icon(s);
            add(section, std::move(row));
        }
    }
    auto header = std::make_unique<Row>();
    header->kind = Kind::section;
    // firstTeamRow() and rootHeader() find the section by this tag. Changing it here alone would
    // make the team part start at 0 and mix it with the personal rows.
    header->tag = QStringLiteral("root");
    header->title = tr("Mes sessions");
    header->hint = favorites.isEmpty();
    addNodes(add(&root_, std::move(header)), tree);
    // Moving the unique_ptrs leaves the Row objects at their addresses, so teamByTag_ and the
    // parent pointers of the children stay valid. The position alone needs refreshing, since the
    // favourites section may have come or gone above.
    for (std::unique_ptr<Row>& row : team) {
        row->position = static_cast<int>(root_.children.size());
        root_.children.push_back(std::move(row));
    }
    endResetModel();
}

int SessionsTreeModel::firstTeamRow() const
{
    const Row* header = byTag_.value(QStringLiteral("root"));
    return header ? header->position + 1 : 0;
}

// Builds a row and its whole subtree outside the model, emptying `from` on the way. The parent of
// the topmost row stays null until the caller sets it.
std::unique_ptr<SessionsTreeModel::Row> SessionsTreeModel::teamRow(TeamRow&& from)
{
    auto row = std::make_unique<Row>();
    row->tag = std::move(from.tag);
    takeTeamFields(*row, from);
    row->children.reserve(from.children.size());
    for (TeamRow& child : from.children) {
        std::unique_ptr<Row> made = teamRow(std::move(child));
        made->parent = row.get();
        made->position = static_cast<int>(row->children.size());
        row->children.push_back(std::move(made));
    }
    teamByTag_.insert(row->tag, row.get());
    return row;
}

// Copies over the fields that differ and tells whether any did, so that unchanged rows cause no
// dataChanged. Tag and children are left out: the tag is what matched the two rows, and the
// children are synchronised on their own.
bool SessionsTreeModel::takeTeamFields(Row& row, TeamRow& from)
{
    bool changed = false;
    auto take = [&changed](auto& field, auto& value) {
        if (!(field == value)) {
            field = std::move(value);
            changed = true;
        }
    };
    take(row.kind, from.kind);
    take(row.title, from.title);
    take(row.toolTip, from.toolTip);
    take(row.count, from.count);
    take(row.dragText, from.dragText);
    take(row.dropTarget, from.dropTarget);
    // The sidebar's icons come from one cache: the same picture is the same icon.
    if (row.icon.cacheKey() != from.icon.cacheKey()) {
        row.icon = std::move(from.icon);
        changed = true;
    }
    // Derived from dragText, whose change has already been counted above.
    row.draggable = !row.dragText.isEmpty();
    return changed;
}

// Both ends are included, and an empty range (from greater than to) does nothing. Callers run it
// before the matching end call, because views may ask for indexes as soon as that call signals
// them.
void SessionsTreeModel::renumber(Row* parent, int from, int to)
{
    for (int i = from; i <= to; ++i)
        parent->children[i]->position = i;
}

void SessionsTreeModel::forgetTeamTags(const Row& row)
{
    // The tag may already belong to another row: when a row changes parent, its replacement can be
    // registered before the old one is removed. Comparing the pointer keeps that newer entry.
    const auto found = teamByTag_.constFind(row.tag);
    if (found != teamByTag_.cend() && *found == &row)
        teamByTag_.erase(found);
    for (const std::unique_ptr<Row>& child : row.children)
        forgetTeamTags(*child);
}

// Removes first to last, both included. The tags go first, while the rows still exist. Removing 2
// to 3 of six rows leaves four, and the former rows 4 and 5 are renumbered 2 and 3.
void SessionsTreeModel::removeTeamRows(Row* parent, int first, int last)
{
    auto& kids = parent->children;
    beginRemoveRows(indexOf(parent), first, last);
    for (int r = first; r <= last; ++r)
        forgetTeamTags(*kids[r]);
    kids.erase(kids.begin() + first, kids.begin() + last + 1);
    renumber(parent, first, static_cast<int>(kids.size()) - 1);
    endRemoveRows();
}

// Brings the children of `parent` from `first` on to `wanted`, then does the same below each kept
// row. With A B C D present and C A E wanted, D and B are removed, C moves before A, and E is
// inserted at the end.
void SessionsTreeModel::syncTeamLevel(Row* parent, int first, std::vector<TeamRow>& wanted)
{
    auto& kids = parent->children;
    const int count = static_cast<int>(wanted.size());
    // When the tags already agree in number and order, the removal pass is skipped and `here`
    // stays empty, as no row below will need looking up.
    bool same = static_cast<int>(kids.size()) - first == count;
    for (int i = 0; same && i < count; ++i)
        same = kids[first + i]->tag == wanted[i].tag;

    // The rows of this level by tag, once the rows no longer wanted (and a second row of one tag)
    // are gone: what stays then only moves, and each new row is inserted where it belongs.
    QHash<QString, Row*> here;
    if (!same) {
        QSet<QString> wantedTags;
        wantedTags.reserve(count);
        for (const TeamRow& row : wanted)
            wantedTags.insert(row.tag);
        std::vector<bool> doomed(kids.size(), false);
        for (int r = first; r < static_cast<int>(kids.size()); ++r) {
            const QString& tag = kids[r]->tag;
            doomed[r] = !wantedTags.contains(tag) || here.contains(tag);
            if (!doomed[r])
                here.insert(tag, kids[r].get());
        }
        // Going from the end keeps the lower indexes in `doomed` valid after each removal.
        // Neighbouring doomed rows go in one call, so the view gets one signal per run.
        for (int r = static_cast<int>(kids.size()) - 1; r >= first; --r) {
            if (!doomed[r])
                continue;
            int start = r;
            while (start - 1 >= first && doomed[start - 1])
                --start;
            removeTeamRows(parent, start, r);
            r = start;
        }
    }

    const QModelIndex parentIndex = indexOf(parent);
    for (int i = 0; i < count; ++i) {
        const int at = first + i;
        Row* row = at < static_cast<int>(kids.size()) ? kids[at].get() : nullptr;
        if (!row || row->tag != wanted[i].tag) {
            // Every row from `at` on is still to be placed.
            auto waiting = [&](const QString& tag) -> Row* {
                // Rows before `at` are already placed, so a tag repeated in `wanted` does not take
                // back the row its first occurrence got.
                Row* found = here.value(tag);
                return found && found->position >= at ? found : nullptr;
            };
            if (Row* found = waiting(wanted[i].tag)) {
                const int from = found->position;
                // `from` is greater than `at` here: the row is not yet placed, and the one at `at`
                // has another tag. Qt refuses a move onto the same place.
                beginMoveRows(parentIndex, from, from, parentIndex, at);
                // Lifts one row up and shifts those between by one: with at 1 and from 3, A B C D
                // becomes A D B C.
                std::rotate(kids.begin() + at, kids.begin() + from, kids.begin() + from + 1);
                renumber(parent, at, from);
                endMoveRows();
                row = found;
            } else {
                // Gathers the following new rows up to the next one that already exists, so that a
                // long list arrives in one insertion. With at 4, i 2 and end 5, rows 4 to 6 are
                // announced.
                int end = i + 1;
                while (end < count && !waiting(wanted[end].tag))
                    ++end;
                std::vector<std::unique_ptr<Row>> made;
                made.reserve(end - i);
                for (int j = i; j < end; ++j) {
                    made.push_back(teamRow(std::move(wanted[j])));
                    made.back()->parent = parent;
                }
                beginInsertRows(parentIndex, at, at + (end - i) - 1);
                kids.insert(kids.begin() + at, std::make_move_iterator(made.begin()),
                            std::make_move_iterator(made.end()));
                renumber(parent, at, static_cast<int>(kids.size()) - 1);
                endInsertRows();
                // The loop adds one, so the next turn starts at `end`. The new rows skip the steps
                // below because teamRow() has already filled their fields and children.
                i = end - 1;
                continue;
            }
        }
        if (takeTeamFields(*row, wanted[i])) {
            const QModelIndex index = indexOf(row);
            Q_EMIT dataChanged(index, index);
        }
        // Runs even when the row itself is unchanged, since a change may lie deeper. Below the top
        // level there are no personal rows to skip, hence 0.
        syncTeamLevel(row, 0, wanted[i].children);
    }
    if (static_cast<int>(kids.size()) > first + count)
        removeTeamRows(parent, first + count, static_cast<int>(kids.size()) - 1);
}

// Takes the list by value because the synchronisation moves its contents out.
void SessionsTreeModel::setTeamRows(std::vector<TeamRow> rows) { syncTeamLevel(&root_, firstTeamRow(), rows); }

QModelIndex SessionsTreeModel::indexOf(const Row* row) const
{
    return row == &root_ ? QModelIndex() : createIndex(row->position, 0, const_cast<Row*>(row));
}

// An invalid index stands for the hidden root. The pointer is taken as it is, so an index to a
// personal row must not be kept across rebuild(), which destroys that row.
SessionsTreeModel::Row* SessionsTreeModel::rowOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Row*>(index.internalPointer()) : const_cast<Row*>(&root_);
}

// Personal rows win when both parts hold the tag; an unknown tag gives an invalid index.
QModelIndex SessionsTreeModel::indexOfTag(const QString& tag) const
{
    Row* row = byTag_.value(tag);
    if (!row)
        row = teamByTag_.value(tag);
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
    // Top-level rows report no parent, as root_ itself is never exposed as an index.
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

// Headers and notes stay enabled but cannot be selected. Drop targets are told through DropRole,
// not through a flag.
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
