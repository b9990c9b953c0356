#pragma once
// The file list of a remote browser pane: a table over the model's folder with its ".." row,
// selection kept in step with the model both ways, the keys and context menu of a file manager,
// and drags in and out (see FileTableRules for what each of them means).

#include "ui/files/FileTableRules.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QMimeData>
#include <QUrl>
#include <QPointer>
#include <QTableView>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMenu;

namespace kol {

class SFTPBrowserModel;
class TransferItem;

// The rows as the table view reads them.
class SFTPRowModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { nameColumn, sizeColumn };
    explicit SFTPRowModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    void setRows(std::vector<SFTPRow> rows);
    const std::vector<SFTPRow>& rows() const { return rows_; }
    // Tooltips show permissions except on S3.
    void setShowPermissions(bool value) { showPermissions_ = value; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QIcon icon(const QString& symbol, const QColor& colour) const;

    std::vector<SFTPRow> rows_;
    bool showPermissions_ = true;
    mutable QHash<QString, QIcon> icons_;
};

// The table view: keys, edit commands and drag and drop go to the owner's callbacks.
class SFTPTableView : public QTableView {
    Q_OBJECT
public:
    explicit SFTPTableView(QWidget* parent = nullptr);

    std::function<void()> onCopy, onCut, onPaste, onDelete, onOpenSelection, onGoUp;
    std::function<bool()> canPaste = [] { return false; };
    std::function<bool()> hasRealSelection = [] { return false; };
    // A drag of the selected rows begins: the data to carry, none when nothing can be dragged.
    std::function<QMimeData*()> dragData;
    // A drag moves over a row (-1 outside the rows), on it or between rows: the action offered,
    // and the row to highlight (-1 for the whole table).
    std::function<FileTableRules::DropAction(const QMimeData*, int row, bool onRow, bool copy, int* highlight)> dropCheck;
    // The drop itself; true when taken.
    std::function<bool(const QMimeData*, int row, bool onRow, bool copy, bool sourceAllowsMove)> dropAccept;

    // The row and placement under a point of the viewport: on a row, or between rows.
    std::pair<int, bool> dropPlace(const QPoint& position) const;
    // The highlighted drop place: -2 none, -1 the whole table, else a row.
    int dropHighlight() const { return dropHighlight_; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHighlight(int row);
    int dropHighlight_ = -2;
};

// Drag data for the rows dragged out: our own record at once, and the files themselves as
// text/uri-list. The files start coming down into the pane's working folder when the drag starts
// (a file manager asks for them at the drop, and cannot be kept waiting long); a reader gets the
// files that are in place, waiting a bounded time for the others without running an event loop,
// and the pane says which ones it had to leave out.
class SFTPDragData : public QMimeData {
    Q_OBJECT
public:
    // Together the entries of one drag bring at most this much down.
    static constexpr int64_t fetchLimit = int64_t(1) << 30;
    // How long a reader waits at most for the downloads still running.
    static constexpr std::chrono::milliseconds readyWait{15000};

    SFTPDragData(SFTPBrowserModel* model, const QString& directory, std::vector<SFTPEntry> entries);

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // Starts bringing the entries down (once); the first reader starts it when the drag did not.
    void startFetch() const;
    // The drop went to this application or nowhere: downloads still running are cancelled.
    void cancelUnfinished();
    bool fetchStarted() const { return fetch_ != nullptr; }
    // The local copies in place after waiting at most `wait` for the others; those left out are
    // named on the pane's banner (failed ones also keep their own error in the transfers list).
    QList<QUrl> fetchedUrls(std::chrono::milliseconds wait = readyWait) const;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QPointer<SFTPBrowserModel> model_;
    QString directory_;
    std::vector<SFTPEntry> entries_;
    // One download per entry, each done only once its file is in place.
    struct Fetch {
        std::vector<QString> destinations;
        std::vector<std::shared_ptr<TransferItem>> items; // null where none could start
    };
    mutable std::shared_ptr<Fetch> fetch_;
    // The answer once every download has ended.
    mutable std::optional<QList<QUrl>> fetched_;
};

class SFTPFileTable : public QWidget {
    Q_OBJECT
public:
    SFTPFileTable(SFTPBrowserModel* model, QWidget* parent = nullptr);

    void setActions(SFTPTableActions actions) { actions_ = std::move(actions); }
    // Pushes the model's listing and selection into the table; rows are reloaded only when they
    // differ, and the scroll position is kept within one folder.
    void sync();

    SFTPTableView* view() const { return view_; }
    SFTPRowModel* rowModel() const { return rows_; }
    const std::vector<SFTPRow>& rows() const { return rows_->rows(); }
    std::vector<SFTPEntry> selectedEntries() const;
    // How many times the rows were reloaded.
    int reloadCount() const { return reloads_; }

    // The context menu for a click at `row` (-1 below the rows): an unselected row becomes the
    // selection first.
    std::vector<FileTableRules::MenuItem> menuFor(int row);
    // The menu widget of those items; its actions run the commands.
    QMenu* makeMenu(const std::vector<FileTableRules::MenuItem>& items, QWidget* parent);
    void run(FileTableRules::MenuCommand command, const std::vector<SFTPEntry>& selection);
    void doubleClicked(int row);

    // Drag and drop, as the view asks.
    QMimeData* dragData();
    FileTableRules::DropAction dropCheck(const QMimeData* data, int row, bool onRow, bool copy, int* highlight);
    bool dropAccept(const QMimeData* data, int row, bool onRow, bool copy, bool sourceAllowsMove);

private:
    void selectionFromTable();
    void showMenu(const QPoint& position);

    QPointer<SFTPBrowserModel> model_;
    SFTPTableActions actions_;
    SFTPTableView* view_ = nullptr;
    SFTPRowModel* rows_ = nullptr;
    bool syncing_ = false;
    std::optional<QString> shownPath_;
    int reloads_ = 0;
};

} // namespace kol
