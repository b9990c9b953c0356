#pragma once
// The rows of the sessions sidebar: the "Favoris" section (only with favourites), then the
// "Mes sessions" section holding the folder tree, then the sections of team sharing as the team
// views hand them over. The personal part is rebuilt whole on every change and its rows are found
// again by their tag; the team part is brought to each new list of rows row by row, by tag, so a
// refresh of a shared folder of thousands of sessions touches only the rows that changed and the
// view keeps its selection, open rows and row widgets without being told.

#include "model/Session.h"
#include "model/SessionTree.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <memory>
#include <vector>

namespace kol {

class SessionsTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // note: a line of text that is neither selected nor dragged (team notices, join requests…).
    enum class Kind { section, folder, session, note };
    enum Role {
        TagRole = Qt::UserRole + 1,  // the row's tag; "" for the favourites header
        KindRole,                    // Kind as int
        CountRole,                   // folders: sessions inside, subfolders included
        HintRole,                    // section header showing the favourites hint
        DraggableRole,               // session rows of the tree
        DragTextRole,                // team rows: the text they carry when dragged
        DropRole,                    // team rows that take dropped texts
    };

    // A row of the team part, with its children.
    struct TeamRow {
        Kind kind = Kind::note;
        QString tag;
        QString title;
        QString toolTip;
        QIcon icon;
        int count = 0;
        QString dragText;       // empty: not dragged
        bool dropTarget = false;
        std::vector<TeamRow> children;
    };

    explicit SessionsTreeModel(QObject* parent = nullptr);

    // Replaces every personal row; the team rows follow "Mes sessions" as they are.
    void rebuild(const QList<Session>& favorites, const std::vector<SessionNode>& tree);
    // Brings the team part (top-level rows, usually sections) to `rows`. A row whose tag is
    // already under the same parent stays the same row of the model (it may move or change);
    // rows no longer given are removed, new ones inserted with their children. Equal tags under
    // one parent are not expected (one of the rows is found by the tag).
    void setTeamRows(std::vector<TeamRow> rows);

    QModelIndex indexOfTag(const QString& tag) const;
    QModelIndex rootHeader() const;  // the "Mes sessions" row

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Row {
        Kind kind = Kind::session;
        QString tag;
        QString title;
        QString toolTip;
        QIcon icon;
        int count = 0;
        bool hint = false;
        bool draggable = false;
        QString dragText;
        bool dropTarget = false;
        Row* parent = nullptr;
        int position = 0;
        std::vector<std::unique_ptr<Row>> children;
    };
    Row* rowOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Row* row) const;
    Row* add(Row* parent, std::unique_ptr<Row> row);
    void addNodes(Row* parent, const std::vector<SessionNode>& nodes);
    int firstTeamRow() const;
    std::unique_ptr<Row> teamRow(TeamRow&& from);
    bool takeTeamFields(Row& row, TeamRow& from);
    void syncTeamLevel(Row* parent, int first, std::vector<TeamRow>& wanted);
    void removeTeamRows(Row* parent, int first, int last);
    void forgetTeamTags(const Row& row);
    static void renumber(Row* parent, int from, int to);

    Row root_;
    QHash<QString, Row*> byTag_;      // personal rows, made again by every rebuild
    QHash<QString, Row*> teamByTag_;  // team rows, kept across rebuilds
};

} // namespace kol
