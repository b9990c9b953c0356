#pragma once
// The rows of the sessions sidebar: the "Favoris" section (only with favourites), then the
// "Mes sessions" section holding the folder tree, then the sections of team sharing as the team
// views hand them over. Rebuilt whole on every change; rows are found again by their tag, so the
// view keeps its selection and open folders.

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

    // Replaces every row; the team sections last given follow "Mes sessions".
    void rebuild(const QList<Session>& favorites, const std::vector<SessionNode>& tree);
    // The team sections for the next rebuild (top-level rows, usually sections).
    void setTeamRows(std::vector<TeamRow> rows) { teamRows_ = std::move(rows); }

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
    Row* add(Row* parent, std::unique_ptr<Row> row);
    void addNodes(Row* parent, const std::vector<SessionNode>& nodes);
    void addTeamRows(Row* parent, const std::vector<TeamRow>& rows);

    Row root_;
    QHash<QString, Row*> byTag_;
    std::vector<TeamRow> teamRows_;
};

} // namespace kol
