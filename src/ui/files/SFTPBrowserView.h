#pragma once
// The pane of one remote file browser model: the connection state while the remote side is not
// usable; once it is, the toolbar, the path bar, the file table, the error banner and the
// transfers. It also answers the model's upload-conflict question and opens the permissions sheet.

#include "files/SFTPWire.h"
#include "ui/files/FileTableRules.h"
#include "ui/files/PermissionsSheet.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace kol {

class PermissionsSheet;
class SFTPBrowserModel;
class SFTPFileTable;
class TransfersView;

// What the pane asks of the rest of the application.
struct SFTPPaneHooks {
    // A line of text (the application's text prompt); none when cancelled or empty.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& message,
                                         const QString& defaultValue)>
        text;
    // A program chosen by the user to open a file with; none when cancelled. Without it "Autre
    // programme…" does nothing.
    std::function<std::optional<QString>(QWidget* parent)> chooseApplication;
    // Whether Réglages › Général lets panes follow the shell's folder; without it, always.
    std::function<bool()> followsShellDirectory;
};

// The centred state screens: a symbol (or a turning indicator), a line, a detail and an action.
class StatusMessage : public QWidget {
    Q_OBJECT
public:
    StatusMessage(QWidget* parent = nullptr);
    // No symbol: the busy indicator stands in its place. No action title: no button.
    void set(const std::optional<QString>& symbol, const QString& text, const std::optional<QString>& detail,
             const QString& actionTitle = {});

    QLabel* text() const { return text_; }
    QLabel* detail() const { return detail_; }
    QPushButton* action() const { return action_; }

Q_SIGNALS:
    void actionClicked();

private:
    QLabel* symbol_ = nullptr;
    QWidget* busy_ = nullptr;
    QLabel* text_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* action_ = nullptr;
};

class SFTPBrowserView : public QWidget {
    Q_OBJECT
public:
    SFTPBrowserView(SFTPBrowserModel* model, SFTPPaneHooks hooks = {}, QWidget* parent = nullptr);

    // The symbol name of an entry's icon.
    static QString symbol(const SFTPEntry& entry);
    // "-rw-r--r-- · 1,2 Ko · 3 déc. 2026 14:05": permissions (when asked), size (not for folders),
    // modification time; each part only when known.
    static QString details(const SFTPEntry& entry, bool showPermissions);

    // What a state screen says: symbol (none: busy), text, detail, action title (none: no button).
    struct StatusText {
        std::optional<QString> symbol;
        QString text;
        std::optional<QString> detail;
        QString action;
        bool operator==(const StatusText&) const = default;
    };
    // None in the ready state.
    static std::optional<StatusText> statusText(const SFTPBrowserModel& model);

    // The paths copied by "Copier le chemin": one line per entry, "s3:/" before each on S3.
    static QString pathsText(const QString& protocolName, const QString& path, const std::vector<SFTPEntry>& entries);
    // The delete confirmation: message, informative text, first button.
    struct DeleteQuestion {
        QString message, informative, button;
    };
    static DeleteQuestion deleteQuestion(const QString& protocolName, const QString& path,
                                         const std::vector<SFTPEntry>& entries);
    // The lifetimes offered for presigned links.
    static const QList<std::pair<QString, int>>& linkLifetimes();

    SFTPBrowserModel* model() const;
    SFTPFileTable* table() const { return table_; }
    StatusMessage* status() const { return status_; }
    QLineEdit* pathField() const { return pathField_; }
    QWidget* banner() const { return banner_; }
    TransfersView* transfers() const { return transfers_; }
    QLabel* emptyOverlay() const { return empty_; }
    PermissionsSheet* permissionsSheet() const { return sheet_; }
    QToolButton* toolButton(const QString& objectName) const;
    SFTPTableActions tableActions();

    // The actions of the toolbar and the table (each asks modally first).
    void chooseUploads();
    void chooseDownloadFolder(const std::vector<SFTPEntry>& entries);
    void newFolder();
    void newFile();
    void confirmDelete(const std::vector<SFTPEntry>& entries);
    void rename(const SFTPEntry& entry);
    void copyPresignedLink(const SFTPEntry& entry);
    void copyPaths(const std::vector<SFTPEntry>& entries);
    void editPermissions(const std::vector<SFTPEntry>& entries);

    // Called with every modal dialog of the pane before it runs (tests answer them there).
    static std::function<void(QWidget* dialog)>& dialogShown();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeToolbar(QWidget* parent);
    QWidget* makePathBar(QWidget* parent);
    QWidget* makeBanner(QWidget* parent);
    void refreshState();
    void refreshToolbar();
    void refreshBanner();
    void refreshEmpty();
    void installConflictQuestion();
    QString newFolderTitle() const;
    bool s3() const;
    bool s3Root() const;
    int runModal(QWidget* dialog);
    std::vector<SFTPEntry> selectedEntries() const;

    QPointer<SFTPBrowserModel> model_;
    SFTPPaneHooks hooks_;
    QStackedLayout* pages_ = nullptr;
    StatusMessage* status_ = nullptr;
    QWidget* ready_ = nullptr;
    SFTPFileTable* table_ = nullptr;
    QLabel* empty_ = nullptr;
    QLineEdit* pathField_ = nullptr;
    QLabel* pathIcon_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    TransfersView* transfers_ = nullptr;
    QPointer<PermissionsSheet> sheet_;
    QToolButton* newFolderButton_ = nullptr;
    QAction* hiddenAction_ = nullptr;
    QAction* followAction_ = nullptr;
    QAction* copyPathAction_ = nullptr;
};

} // namespace kol
