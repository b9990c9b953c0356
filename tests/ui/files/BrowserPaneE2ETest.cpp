// The browser pane over a real sftp-server: navigation by the path bar and the ".." row, drops of
// local files (with both conflict questions), rename through the prompt, delete after the
// confirmation, a failure on the banner, the permissions sheet, the transfers list, the context
// menus, and a drag out whose file list holds the fetched copies.
#include "files/SFTPBrowserModel.h"
#include "files/SFTPClient.h"
#include "files/SFTPDrag.h"
#include "peers/MemoryPasteboard.h"
#include "platform/SettingsStore.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/files/PermissionsSheet.h"
#include "ui/files/SFTPBrowserView.h"
#include "ui/files/SFTPFileTable.h"
#include "ui/files/TransfersView.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTreeView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>

using namespace kol;
using kol::test::waitUntil;

// Lets GoogleTest print a QString as quoted text in failure messages. It stays outside the unnamed
// namespace, in the global one where QString lives, so that argument-dependent lookup finds it.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Works on the local disk, not through the pane. The served folder is on this machine too, so a
// test can change it behind the model's back, and must then refresh or navigate for the rows to
// follow.
void write(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

// A file that is missing or cannot be opened reads as empty, which lets a wait poll for content
// before the file exists. It cannot tell a missing file from an empty one.
QByteArray read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the next modal dialog of the pane once it runs.
void answerNext(std::function<void(QWidget*)> act)
{
    SFTPBrowserView::dialogShown() = [act](QWidget* dialog) {
        SFTPBrowserView::dialogShown() = nullptr;
        QPointer<QWidget> guard(dialog);
        // The action waits for the next turn of the event loop, when the dialog is running and can
        // react to a click.
        QTimer::singleShot(0, dialog, [guard, act] {
            if (guard)
                act(guard);
        });
    };
}

// A wrong object name fails with that name instead of dereferencing null. The assertion leaves
// only this helper, not the calling test.
void click(QWidget* dialog, const char* button)
{
    auto* b = dialog->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(b, nullptr) << button;
    b->click();
}

// A pane on a temporary folder holding "a.txt" (5 bytes) and "sub/b.txt" (4 bytes), with its own
// settings file and an in-memory clipboard. The model is given pointers to the board and the
// settings, which are declared before it so that they are destroyed after it.
struct Pane {
    QTemporaryDir folder;
    QString root;
    QTemporaryDir settingsFolder;
    SettingsStore settings{settingsFolder.path() + QStringLiteral("/s.conf")};
    test::MemoryPasteboard board;
    std::unique_ptr<SFTPBrowserModel> model;
    std::unique_ptr<SFTPBrowserView> view;
    // Each question put to the text prompt, as "title | message | proposed value".
    QStringList asked;
    // Replies for the text prompt, used up from the front, one per question. An empty optional
    // cancels, and so does an empty queue.
    std::deque<std::optional<QString>> answers;

    Pane()
    {
        // Paths are compared as plain text with those the server reports, so symbolic links in the
        // temporary path are resolved beforehand.
        root = QFileInfo(folder.path()).canonicalFilePath();
        QDir(root).mkdir("sub");
        write(root + "/a.txt", "alpha");
        write(root + "/sub/b.txt", "beta");
        // A copy for the connection function, which then needs nothing from the Pane itself.
        const QString start = root;
        model = std::make_unique<SFTPBrowserModel>(
            QStringLiteral("srv"), QStringLiteral("SFTP"),
            [start](std::stop_token) -> std::shared_ptr<RemoteFileClient> {
                // The server program is started directly, with no ssh in between, so these tests
                // need it installed at this path. Its working directory is what makes the pane
                // open on `root`.
                SpawnOptions transport;
                transport.program = "/usr/lib/openssh/sftp-server";
                transport.workingDirectory = start.toStdString();
                return SFTPClient::connect(transport, 10);
            },
            &board, &settings);
        SFTPPaneHooks hooks;
        // Takes the place of the text prompt: it records the question and returns at once, so no
        // dialog has to be driven for names.
        hooks.text = [this](QWidget*, const QString& title, const QString& message, const QString& value) {
            asked << title + " | " + message + " | " + value;
            std::optional<QString> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return answer;
        };
        view = std::make_unique<SFTPBrowserView>(model.get(), hooks);
        view->resize(380, 560);
        view->show();
        model->start();
        // The connection and first listing finish later, so each test starts only once the rows
        // are there. EXPECT is used because the fatal ASSERT macros contain a return and cannot be
        // used in a constructor.
        EXPECT_TRUE(waitUntil([&] { return ready() && model->path() == root; }, 20000));
    }
    ~Pane()
    {
        // The hook is shared by all panes, so a handler that was never used must not reach the
        // next test. The view goes before the model it points to, and the model is closed last.
        SFTPBrowserView::dialogShown() = nullptr;
        view.reset();
        model->close();
    }
    // Connected and not listing. This says nothing about which folder is shown, so waits after a
    // navigation also compare the path.
    bool ready() const { return model->state() == SFTPBrowserModel::State::ready() && !model->isLoading(); }
    // No transfer is active and the listing is done. It is also true before a transfer has been
    // queued, so waits pair it with the expected file or content. A failed transfer does not keep
    // it false.
    bool settled() const
    {
        for (const SFTPTransfer& t : model->queue().snapshot())
            if (t.state.isActive())
                return false;
        return ready();
    }
    SFTPFileTable* table() const { return view->table(); }
    // The parent row has no entry and is given as "..", so positions in this list match the
    // table's row numbers.
    QStringList rowNames() const
    {
        QStringList names;
        for (const SFTPRow& row : table()->rows())
            names << (row.entry() ? row.entry()->name : QStringLiteral(".."));
        return names;
    }
    // Gives -1 for a name that is not listed, the same value the drop tests pass for no row.
    int rowOf(const QString& name) const { return int(rowNames().indexOf(name)); }
    // An unknown name fails the test but returns an empty entry so that it can continue. Inside a
    // polling wait the name must therefore be listed from the first pass, as one miss is enough to
    // fail.
    SFTPEntry entry(const QString& name) const
    {
        const std::vector<SFTPEntry> found = model->entriesNamed({name});
        if (found.empty()) {
            ADD_FAILURE() << "no entry " << name.toStdString();
            return {};
        }
        return found.front();
    }
    // Sets the selection in the model; the table is expected to follow.
    void select(const QStringList& names) { model->setSelection(QSet<QString>(names.begin(), names.end())); }
};

// The caller owns the result; the tests put it in a unique_ptr.
QMimeData* localFiles(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

} // namespace

TEST(BrowserPaneE2E, NavigatesByPathBarAndParentRow)
{
    Pane pane;
    // Folders come before files: "sub" precedes "a.txt" despite the alphabet.
    EXPECT_EQ(pane.rowNames(), (QStringList{"..", "sub", "a.txt"}));
    EXPECT_EQ(pane.view->pathField()->text(), pane.root);
    EXPECT_FALSE(pane.view->emptyOverlay()->isVisible());
    const QModelIndex file = pane.table()->rowModel()->index(pane.rowOf("a.txt"), 0);
    EXPECT_TRUE(file.data(Qt::ToolTipRole).toString().contains("-rw")) << "the tooltip shows the details";
    // Column 1 holds the size: "alpha" is 5 bytes.
    EXPECT_EQ(pane.table()->rowModel()->index(pane.rowOf("a.txt"), 1).data().toString(), "5 octets");
    test::saveScreenshot(pane.view.get(), "sftp-pane-ready");

    // A bare name is taken from the folder shown.
    pane.view->pathField()->setText("sub");
    QTest::keyClick(pane.view->pathField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root + "/sub" && pane.ready(); }, 20000));
    EXPECT_EQ(pane.rowNames(), (QStringList{"..", "b.txt"}));
    EXPECT_EQ(pane.view->pathField()->text(), pane.root + "/sub");
    EXPECT_TRUE(pane.view->toolButton("sftpBack")->isEnabled());

    // Escape puts the shown folder back.
    pane.view->pathField()->setFocus();
    // Typed but not confirmed, so the model's path has not moved and Escape has something to
    // restore.
    pane.view->pathField()->setText("/elsewhere");
    QTest::keyClick(pane.view->pathField(), Qt::Key_Escape);
    EXPECT_EQ(pane.view->pathField()->text(), pane.root + "/sub");

    // The ".." row goes up.
    pane.table()->doubleClicked(0);
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root && pane.ready(); }, 20000));

    // Keys: Return opens the selected folder, Ctrl+Up goes back up.
    pane.select({"sub"});
    // Keys are sent to the inner view, which holds the rows, and not to the table widget around
    // it.
    QTest::keyClick(pane.table()->view(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root + "/sub" && pane.ready(); }, 20000));
    QTest::keyClick(pane.table()->view(), Qt::Key_Up, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root && pane.ready(); }, 20000));

    // A parent path with ".." is normalised before it is listed.
    pane.view->pathField()->setText("sub/../sub");
    QTest::keyClick(pane.view->pathField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root + "/sub" && pane.ready(); }, 20000));
}

TEST(BrowserPaneE2E, HiddenOnlyFolderIsEmpty)
{
    Pane pane;
    // Made after the first listing, which does not matter here: navigating into the folder lists
    // it afresh.
    QDir(pane.root).mkdir("quiet");
    write(pane.root + "/quiet/.profile", "p");
    pane.model->setShowHidden(false);
    pane.model->navigate(pane.root + "/quiet");
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root + "/quiet" && pane.ready(); }, 20000));
    EXPECT_EQ(pane.rowNames(), QStringList{".."});
    // The parent row does not count: with ".." alone the folder is reported as empty.
    EXPECT_TRUE(pane.view->emptyOverlay()->isVisible());
    pane.model->setShowHidden(true);
    // Checked without a wait: changing the setting must update the rows during the call itself.
    EXPECT_EQ(pane.rowNames(), (QStringList{"..", ".profile"}));
    EXPECT_FALSE(pane.view->emptyOverlay()->isVisible());
}

TEST(BrowserPaneE2E, SelectionFollowsBothWaysAndReloadsOnlyOnChange)
{
    Pane pane;
    pane.select({"a.txt"});
    // Read from Qt's own selection model, to compare what the table highlights with what the
    // browser model holds.
    const auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex& index : pane.table()->view()->selectionModel()->selectedRows())
            rows << index.row();
        return rows;
    };
    EXPECT_EQ(selectedRows(), QList<int>{pane.rowOf("a.txt")});
    // The ".." row alone gives the model no selection.
    pane.table()->view()->selectRow(0);
    EXPECT_TRUE(pane.model->selection().isEmpty());
    EXPECT_TRUE(pane.table()->selectedEntries().empty());

    const int reloads = pane.table()->reloadCount();
    pane.model->refresh(false);
    ASSERT_TRUE(waitUntil([&] { return pane.ready(); }, 20000));
    // Gives a late, unwanted reload time to happen; the equality below could otherwise pass too
    // early.
    QTest::qWait(50);
    EXPECT_EQ(pane.table()->reloadCount(), reloads) << "the same rows are not loaded again";
    write(pane.root + "/c.txt", "c");
    pane.model->refresh(false);
    ASSERT_TRUE(waitUntil([&] { return pane.rowNames().contains("c.txt"); }, 20000));
    // One new file costs exactly one reload.
    EXPECT_EQ(pane.table()->reloadCount(), reloads + 1);
}

TEST(BrowserPaneE2E, DropsOfLocalFilesUpload)
{
    Pane pane;
    QTemporaryDir local;
    write(local.path() + "/new.txt", "nouveau");
    QDir(local.path()).mkdir("tree");
    write(local.path() + "/tree/leaf.txt", "feuille");
    std::unique_ptr<QMimeData> files(localFiles({local.path() + "/new.txt", local.path() + "/tree"}));
    // Neither a row nor -1, so the checks below prove that dropCheck wrote the value.
    int highlight = -2;
    // Between rows, or on a file: the folder shown, the whole table highlighted.
    EXPECT_EQ(pane.table()->dropCheck(files.get(), pane.rowOf("a.txt"), true, false, &highlight),
              FileTableRules::DropAction::copy);
    EXPECT_EQ(highlight, -1);
    ASSERT_TRUE(pane.table()->dropAccept(files.get(), pane.rowOf("a.txt"), true, false, true));
    // The leaf appearing does not tell whether "new.txt" is complete; settled() covers the rest of
    // the drop.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(pane.root + "/tree/leaf.txt") && pane.settled(); }, 20000));
    EXPECT_EQ(read(pane.root + "/new.txt"), "nouveau");
    EXPECT_EQ(read(pane.root + "/tree/leaf.txt"), "feuille");

    // On a folder row: into that folder.
    write(local.path() + "/deep.txt", "profond");
    std::unique_ptr<QMimeData> one(localFiles({local.path() + "/deep.txt"}));
    EXPECT_EQ(pane.table()->dropCheck(one.get(), pane.rowOf("sub"), true, false, &highlight), FileTableRules::DropAction::copy);
    // The folder's own row is highlighted, where the drop on a file gave -1 for the whole table.
    EXPECT_EQ(highlight, pane.rowOf("sub"));
    ASSERT_TRUE(pane.table()->dropAccept(one.get(), pane.rowOf("sub"), true, false, true));
    ASSERT_TRUE(waitUntil([&] { return read(pane.root + "/sub/deep.txt") == "profond" && pane.settled(); }, 20000));

    // Nothing droppable.
    QMimeData text;
    text.setText("bonjour");
    EXPECT_EQ(pane.table()->dropCheck(&text, -1, false, false, &highlight), FileTableRules::DropAction::none);
    // The drop itself refuses the data too, without relying on an earlier dropCheck.
    EXPECT_FALSE(pane.table()->dropAccept(&text, -1, false, false, true));
}

TEST(BrowserPaneE2E, ConflictQuestionsOfADrop)
{
    Pane pane;
    QTemporaryDir local;
    // Same name as the file every Pane starts with, so the upload must stop and ask.
    write(local.path() + "/a.txt", "remplacé");
    std::unique_ptr<QMimeData> file(localFiles({local.path() + "/a.txt"}));
    ASSERT_TRUE(pane.table()->dropAccept(file.get(), -1, false, false, true));
    QMessageBox* box = nullptr;
    // dropAccept has already returned when the question appears, so the box is found by polling
    // rather than through answerNext. The assignment inside the condition is intended: it keeps
    // the box for the checks below.
    ASSERT_TRUE(waitUntil([&] { return (box = pane.view->findChild<QMessageBox*>("uploadConflictAlert")) && box->isVisible(); },
                          20000));
    EXPECT_EQ(box->text(), "« a.txt » existe déjà dans " + pane.root + ".");
    EXPECT_EQ(box->checkBox(), nullptr) << "one file: nothing more to apply the answer to";
    EXPECT_NE(box->findChild<QPushButton*>("conflictReplace"), nullptr);
    // File names are part of the text, and plain text keeps any markup in them from being
    // rendered.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    test::saveScreenshot(box, "sftp-conflict-file");
    click(box, "conflictReplace");
    ASSERT_TRUE(waitUntil([&] { return read(pane.root + "/a.txt") == "remplacé" && pane.settled(); }, 20000));

    // A folder onto a file: keep both or cancel, and the answer may cover the rest.
    write(pane.root + "/docs", "un fichier");
    QDir(local.path()).mkdir("docs");
    write(local.path() + "/docs/x.txt", "x");
    std::unique_ptr<QMimeData> folder(localFiles({local.path() + "/docs"}));
    ASSERT_TRUE(pane.table()->dropAccept(folder.get(), -1, false, false, true));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The box answered earlier may still be a child of the view, so the right one is
            // picked by being visible and by naming "docs".
            for (QMessageBox* b : pane.view->findChildren<QMessageBox*>("uploadConflictAlert"))
                if (b->isVisible() && b->text().contains("docs"))
                    return (box = b) != nullptr;
            return false;
        },
        20000));
    EXPECT_EQ(box->findChild<QPushButton*>("conflictReplace"), nullptr);
    // Here the checkbox is present although a single folder was dropped; the single file above had
    // none.
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), "Appliquer à tous");
    test::saveScreenshot(box, "sftp-conflict-folder");
    click(box, "conflictKeepBoth");
    // Keeping both puts the folder beside the file under a numbered name, and the next check shows
    // that the file was not touched.
    ASSERT_TRUE(waitUntil([&] { return read(pane.root + "/docs (1)/x.txt") == "x" && pane.settled(); }, 20000));
    EXPECT_EQ(read(pane.root + "/docs"), "un fichier");
}

TEST(BrowserPaneE2E, RenameThroughThePrompt)
{
    Pane pane;
    // The actions are called directly, so the test depends on no menu.
    SFTPTableActions actions = pane.view->tableActions();
    // The first question is cancelled: it must be asked, with the current name as the proposed
    // value, and change nothing. The second rename relies on "a.txt" still being listed.
    pane.answers = {std::nullopt};
    actions.rename(pane.entry("a.txt"));
    EXPECT_EQ(pane.asked.last(), "Renommer | Nouveau nom pour « a.txt » : | a.txt");
    pane.answers = {QStringLiteral("renamed.txt")};
    actions.rename(pane.entry("a.txt"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(pane.root + "/renamed.txt") && pane.settled(); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(pane.root + "/a.txt"));
    // The file has its new name on disk before the listing shows it, so the row needs a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return pane.rowNames().contains("renamed.txt"); }, 20000));

    // New folder and new file ask where they go.
    pane.answers = {QStringLiteral("made")};
    actions.newFolder();
    // The question is put during the call, so it can be checked at once. The proposed value is
    // empty, hence the trailing separator.
    EXPECT_EQ(pane.asked.last(), "Nouveau dossier | Créer dans " + pane.root + " : | ");
    pane.answers = {QStringLiteral("empty.conf")};
    actions.newFile();
    EXPECT_EQ(pane.asked.last(), "Nouveau fichier | Créer un fichier vide dans " + pane.root + " : | ");
    // The two creations finish later and are awaited together; the order in which they end does
    // not matter.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(pane.root + "/made").isDir() && QFileInfo::exists(pane.root + "/empty.conf"); },
                          20000));
}

TEST(BrowserPaneE2E, DeleteAfterTheConfirmationAndFailureOnTheBanner)
{
    Pane pane;
    SFTPTableActions actions = pane.view->tableActions();
    // Installed before remove() is called, since it is that call which brings up the confirmation.
    answerNext([](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Supprimer 2 éléments du serveur ?");
        test::saveScreenshot(box, "sftp-delete-alert");
        click(box, "deleteCancel");
    });
    actions.remove({pane.entry("a.txt"), pane.entry("sub")});
    // Nothing can be polled for when nothing should happen, so the test allows time for a wrongly
    // started deletion to show.
    QTest::qWait(100);
    EXPECT_TRUE(QFileInfo::exists(pane.root + "/a.txt"));
    answerNext([](QWidget* dialog) { click(dialog, "deleteConfirm"); });
    // "sub" still contains "b.txt", so this also covers deleting a folder with its contents.
    actions.remove({pane.entry("a.txt"), pane.entry("sub")});
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(pane.root + "/sub") && pane.settled(); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(pane.root + "/a.txt"));
    ASSERT_TRUE(waitUntil([&] { return pane.rowNames() == QStringList{".."}; }, 20000));
    EXPECT_TRUE(pane.view->emptyOverlay()->isVisible());
    test::saveScreenshot(pane.view.get(), "sftp-pane-empty");

    // A folder that is not there: the banner says so, and its button clears it.
    pane.view->pathField()->setText(pane.root + "/absent");
    QTest::keyClick(pane.view->pathField(), Qt::Key_Return);
    // The failed listing must end with the pane usable again, not only with a message.
    ASSERT_TRUE(waitUntil([&] { return pane.model->message().has_value() && pane.ready(); }, 20000));
    EXPECT_TRUE(pane.view->banner()->isVisible());
    EXPECT_TRUE(pane.view->banner()->findChild<QLabel*>("sftpBannerText")->text().contains("absent"));
    test::saveScreenshot(pane.view.get(), "sftp-pane-banner");
    pane.view->banner()->findChild<QToolButton*>("sftpBannerClose")->click();
    // The button clears the message in the model, and the banner's visibility follows from that.
    EXPECT_FALSE(pane.model->message().has_value());
    EXPECT_FALSE(pane.view->banner()->isVisible());
}

TEST(BrowserPaneE2E, PermissionsSheetSetsTheMode)
{
    Pane pane;
    // Gives a known starting mode, whatever the umask made of the file when it was written.
    ASSERT_EQ(::chmod(QFile::encodeName(pane.root + "/a.txt").constData(), 0640), 0);
    pane.model->refresh(false);
    // The server's value includes the file type: 0100000 for a regular file plus 0640. The sheet
    // shows just the last three digits.
    ASSERT_TRUE(waitUntil([&] { return pane.entry("a.txt").attributes.permissions == 0100640u; }, 20000));
    pane.view->tableActions().permissions({pane.entry("a.txt")});
    PermissionsSheet* sheet = pane.view->permissionsSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->octalField()->text(), "640");
    // Typing then replaces the old digits instead of adding to them.
    sheet->octalField()->selectAll();
    QTest::keyClicks(sheet->octalField(), "666");
    // With 666 everyone may write to the file, and that brings up the warning before anything is
    // applied.
    EXPECT_TRUE(sheet->findChild<QWidget*>("permissionsWarning")->isVisible());
    EXPECT_EQ(sheet->findChild<QLabel*>("permissionsSymbolic")->text(), "-rw-rw-rw-");
    EXPECT_EQ(sheet->findChild<QWidget*>("permissionsScope"), nullptr) << "a file alone has no scope";
    test::saveScreenshot(sheet, "sftp-permissions-warning");
    click(sheet, "permissionsApply");
    // Read from the disk rather than from the listing. The mask 07777 removes the file type and
    // keeps the permission bits.
    ASSERT_TRUE(waitUntil([&] {
        struct stat st {};
        return ::stat(QFile::encodeName(pane.root + "/a.txt").constData(), &st) == 0 && (st.st_mode & 07777) == 0666;
    }, 20000));
}

TEST(BrowserPaneE2E, DragOutFetchesTheEntries)
{
    Pane pane;
    pane.select({"a.txt", "sub"});
    std::unique_ptr<QMimeData> data(pane.table()->dragData());
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->formats().contains(SFTPDrag::type));
    // Two forms travel together: the pane's own type, which carries the model and the entry names,
    // and a file list that other programs understand.
    EXPECT_TRUE(data->formats().contains("text/uri-list"));
    const std::optional<SFTPDrag::Payload> payload = SFTPDrag::decode(data.get());
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->modelID, pane.model->id());
    EXPECT_EQ(payload->directory, pane.root);
    // In the order of the table, not that of the selection: the folder first. The URLs below
    // follow the same order, so 0 is "sub" and 1 is "a.txt".
    EXPECT_EQ(payload->names, (QStringList{"sub", "a.txt"}));
    EXPECT_EQ(pane.model->queue().snapshot().size(), 0u) << "nothing is fetched before it is asked for";

    // Asking for the list starts the downloads and returns once the copies are on disk.
    const QList<QUrl> urls = data->urls(); // what a file manager asks for at the drop
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(read(urls[1].toLocalFile()), "alpha");
    EXPECT_EQ(QFileInfo(urls[1].toLocalFile()).fileName(), "a.txt");
    EXPECT_EQ(read(urls[0].toLocalFile() + "/b.txt"), "beta");
    EXPECT_TRUE(urls[0].toLocalFile().startsWith(pane.model->cacheDirectory()));
    // Equal URLs mean that the second request reuses the copies already fetched.
    EXPECT_EQ(data->urls(), urls) << "fetched once";
    // The downloads went through the transfer list.
    EXPECT_FALSE(pane.model->board().items().empty());

    // Dropped back onto a folder row of the same pane: moved on the server.
    pane.select({"a.txt"});
    std::unique_ptr<QMimeData> own(pane.table()->dragData());
    int highlight = -2;
    // Within the same pane a drop on a folder is a move, not an upload.
    EXPECT_EQ(pane.table()->dropCheck(own.get(), pane.rowOf("sub"), true, false, &highlight), FileTableRules::DropAction::move);
    // With no row the target would be the folder the entries are already in, so there is nothing
    // to do.
    EXPECT_EQ(pane.table()->dropCheck(own.get(), -1, false, false, &highlight), FileTableRules::DropAction::none);
    ASSERT_TRUE(pane.table()->dropAccept(own.get(), pane.rowOf("sub"), true, false, true));
    ASSERT_TRUE(waitUntil([&] { return read(pane.root + "/sub/a.txt") == "alpha" && pane.settled(); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(pane.root + "/a.txt"));
}

TEST(BrowserPaneE2E, DragOutReadersWhileTheFilesComeDown)
{
    Pane pane;
    pane.select({"a.txt", "sub"});
    std::unique_ptr<QMimeData> data(pane.table()->dragData());
    // A reader waits without running the window's events: nothing pending (a second reader of the
    // same drop, the drag's deletion) can run inside it.
    bool ranInside = false;
    // A probe: any event loop run while the reader waits would fire this timer.
    QTimer::singleShot(0, [&] { ranInside = true; });
    const QList<QUrl> first = data->urls();
    EXPECT_FALSE(ranInside);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(read(first[1].toLocalFile()), "alpha");
    EXPECT_EQ(read(first[0].toLocalFile() + "/b.txt"), "beta");
    EXPECT_EQ(data->urls(), first) << "a second reader gets the same files";
    // The timer does fire now, which proves that it was pending during the wait and not simply
    // lost.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ranInside);

    // A file still coming down when the reader gives up is left out, and the pane says so; a later
    // reader gets it once it is in place.
    const QString big = pane.root + "/big.bin";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Sets the size without writing data: 48 << 20 is 50,331,648 bytes, too much to arrive in
        // the zero wait used below.
        ASSERT_TRUE(file.resize(qint64(48) << 20));
    }
    pane.model->refresh(false);
    ASSERT_TRUE(waitUntil([&] { return pane.rowNames().contains("big.bin") && pane.ready(); }, 20000));
    pane.select({"big.bin"});
    // startFetch and fetchedUrls belong to SFTPDragData, hence the cast from the general MIME
    // type.
    std::unique_ptr<SFTPDragData> late(qobject_cast<SFTPDragData*>(pane.table()->dragData()));
    ASSERT_NE(late, nullptr);
    late->startFetch();
    // A wait of zero plays the reader who gives up at once. The unfinished file is missing from
    // the list rather than given as a partial one.
    EXPECT_TRUE(late->fetchedUrls(std::chrono::milliseconds(0)).isEmpty());
    ASSERT_TRUE(pane.model->message().has_value());
    EXPECT_EQ(*pane.model->message(),
              "« big.bin » n'était pas encore téléchargé au moment du dépôt : utilisez « Télécharger… ».");
    QCoreApplication::processEvents();
    test::saveScreenshot(pane.view.get(), "sftp-pane-drag-late");
    // Without an argument the call does wait, and it returns the same download now complete.
    const QList<QUrl> arrived = late->fetchedUrls();
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(QFileInfo(arrived[0].toLocalFile()).size(), qint64(48) << 20);

    // A drag dropped nowhere stops what is still coming down.
    std::unique_ptr<SFTPDragData> dropped(qobject_cast<SFTPDragData*>(pane.table()->dragData()));
    dropped->startFetch();
    dropped->cancelUnfinished();
    ASSERT_TRUE(waitUntil([&] { return pane.settled(); }, 20000));
    bool cancelled = false;
    // The queue's snapshot may also hold the earlier downloads, so one cancelled item anywhere is
    // enough.
    for (const SFTPTransfer& item : pane.model->queue().snapshot())
        cancelled = cancelled || item.state.phase == SFTPTransfer::State::Phase::cancelled;
    EXPECT_TRUE(cancelled);
}

TEST(BrowserPaneE2E, ContextMenusAndTransfers)
{
    Pane pane;
    const int fileRow = pane.rowOf("a.txt");
    // A right-click on an unselected row selects it alone first.
    pane.select({"sub"});
    // Building the item list is what changes the selection, before any menu exists.
    const auto items = pane.table()->menuFor(fileRow);
    EXPECT_EQ(pane.model->selection(), QSet<QString>{"a.txt"});
    std::unique_ptr<QMenu> menu(pane.table()->makeMenu(items, pane.view.get()));
    menu->adjustSize();
    test::saveScreenshot(menu.get(), "sftp-menu-file");
    // -1 stands for the area below the rows. The selection is kept there, and cleared below to get
    // the other form of this menu.
    std::unique_ptr<QMenu> below(pane.table()->makeMenu(pane.table()->menuFor(-1), pane.view.get()));
    test::saveScreenshot(below.get(), "sftp-menu-keeps-selection");
    pane.table()->view()->clearSelection();
    std::unique_ptr<QMenu> empty(pane.table()->makeMenu(pane.table()->menuFor(-1), pane.view.get()));
    test::saveScreenshot(empty.get(), "sftp-menu-empty");
    // "Actualiser" of the menu runs the model's refresh.
    for (QAction* action : empty->actions())
        if (action->text() == "Actualiser")
            action->trigger();
    ASSERT_TRUE(waitUntil([&] { return pane.ready(); }, 20000));

    // The transfers list: a running transfer with its bar, a failed one, then folded.
    std::atomic<bool> release{false};
    // Both items are made by hand and transfer nothing, so their progress and outcome are fixed
    // whatever the speed of the machine.
    auto running = std::make_shared<TransferItem>(SFTPTransfer::Kind::upload, "rapport-annuel-2026-version-finale.pdf", false,
                                                  [&](TransferItem& item, std::stop_token stop) {
                                                      // Three files and 4 MiB planned, 1 MiB done: this is
                                                      // where the 25 % checked further down comes from.
                                                      item.filesPlanned(3, 4 << 20);
                                                      item.addDone(1 << 20);
                                                      item.fileFinished();
                                                      while (!release && !stop.stop_requested())
                                                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                                  });
    auto failing = std::make_shared<TransferItem>(SFTPTransfer::Kind::download, "journal.log", false,
                                                  [](TransferItem&, std::stop_token) {
                                                      // The path given here opens the failure text that
                                                      // the row must show.
                                                      throw SFTPError::status(3, QString(), QStringLiteral("/var/log/journal.log"));
                                                  });
    pane.model->queue().enqueue(running);
    pane.model->queue().enqueue(failing);
    TransfersView* transfers = pane.view->transfers();
    // The jobs run in the background. Waiting for done > 0 makes sure that progress has been
    // reported before the labels are read.
    ASSERT_TRUE(waitUntil([&] {
        const auto& items = pane.model->board().items();
        return items.size() == 2 && items[0].state.phase == SFTPTransfer::State::Phase::running && items[0].done > 0
               && items[1].state.phase == SFTPTransfer::State::Phase::failed;
    }));
    EXPECT_TRUE(transfers->isVisible());
    EXPECT_EQ(transfers->findChild<QLabel*>("transfersTitle")->text(), "Transferts");
    EXPECT_TRUE(transfers->findChild<QToolButton*>("transfersClear")->isVisible());
    QStringList failures;
    // Rows without a failure have an empty label of the same name, so only labels with text are
    // collected.
    for (QLabel* label : transfers->findChildren<QLabel*>("transferFailure"))
        if (!label->text().isEmpty())
            failures << label->text();
    EXPECT_EQ(failures, QStringList{"/var/log/journal.log : permission refusée"});
    test::saveScreenshot(pane.view.get(), "sftp-pane-transfers");
    transfers->findChild<QToolButton*>("transfersFold")->click();
    EXPECT_TRUE(pane.model->board().collapsed());
    EXPECT_FALSE(transfers->list()->isVisible());
    // Folded, the list still gives the overall progress: 1 of 4 MiB. The failed item planned no
    // bytes and does not change the figure.
    EXPECT_EQ(transfers->findChild<QLabel*>("transfersPercent")->text(), "· 25 %");
    QTest::qWait(20); // the layout settles
    EXPECT_LT(transfers->height(), 60) << "folded: the header and the overall bar only";
    test::saveScreenshot(pane.view.get(), "sftp-pane-transfers-folded");
    transfers->findChild<QToolButton*>("transfersFold")->click();
    // "Effacer" takes the failed one away; the running one stays.
    transfers->findChild<QToolButton*>("transfersClear")->click();
    EXPECT_EQ(pane.model->board().items().size(), 1u);
    // Lets the running job leave its loop and finish normally.
    release = true;
    // A finished item may have left the board or may still be on it in a final state; both are
    // accepted.
    ASSERT_TRUE(waitUntil([&] { return pane.model->board().items().empty() || pane.model->board().items()[0].state.isFinal(); }));
}

TEST(BrowserPaneE2E, EditKeysCopyAndPasteOnTheServer)
{
    Pane pane;
    SFTPTableView* table = pane.table()->view();
    // Taken from the view once: the same widget receives the keys in every folder visited below.
    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(pane.board.count, 0) << "nothing selected, nothing copied";
    pane.select({"a.txt"});
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    // At least one write, not exactly one, because the copy meant for the file manager may add
    // another.
    EXPECT_GE(pane.board.count, 1);
    ASSERT_TRUE(waitUntil([&] { return pane.settled(); }, 20000)); // the copy for the file manager
    pane.model->navigate(pane.root + "/sub");
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root + "/sub" && pane.ready(); }, 20000));
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    // Waits for the content and not just the name, so a file still being written does not pass.
    ASSERT_TRUE(waitUntil([&] { return read(pane.root + "/sub/a.txt") == "alpha" && pane.settled(); }, 20000));
    EXPECT_EQ(read(pane.root + "/a.txt"), "alpha") << "copied, not moved";
    // The listing that follows the copy, before going anywhere else.
    ASSERT_TRUE(waitUntil([&] { return pane.rowNames().contains("a.txt") && pane.ready(); }, 20000));

    // Cut in the folder, paste in the parent: moved on the server.
    pane.select({"b.txt"});
    // Cutting only marks the entry. The file moves at the paste, after the pane has gone to
    // another folder.
    QTest::keyClick(table, Qt::Key_X, Qt::ControlModifier);
    pane.model->goUp();
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root && pane.ready(); }, 20000));
    QTest::keyClick(table, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return read(pane.root + "/b.txt") == "beta" && pane.settled(); }, 20000));
    EXPECT_FALSE(QFileInfo::exists(pane.root + "/sub/b.txt"));

    // A path copied afterwards replaces the copied entries on the clipboard: nothing to paste.
    ASSERT_TRUE(waitUntil([&] { return pane.rowNames().contains("b.txt") && pane.ready(); }, 20000));
    pane.select({"b.txt"});
    QTest::keyClick(table, Qt::Key_X, Qt::ControlModifier);
    EXPECT_TRUE(pane.model->canPaste());
    // The count rises with each write to the clipboard, so before + 1 means exactly one write.
    const int64_t before = pane.board.count;
    pane.view->tableActions().copyPath({pane.entry("b.txt")});
    EXPECT_EQ(pane.board.count, before + 1);
    // What was cut counts only while it is the latest thing on the clipboard. paste() must refuse
    // as well, and not only the query.
    EXPECT_FALSE(pane.model->canPaste());
    EXPECT_FALSE(pane.model->paste());
}

TEST(BrowserPaneE2E, ScrollKeptWithinAFolder)
{
    Pane pane;
    for (int i = 0; i < 80; ++i)
        write(pane.root + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
    pane.model->refresh(false);
    // 80 new files plus "..", "sub" and "a.txt" make 83 rows.
    ASSERT_TRUE(waitUntil([&] { return pane.table()->rows().size() == 83; }, 20000));
    QScrollBar* bar = pane.table()->view()->verticalScrollBar();
    // A scroll bar limits its value to its maximum, so with fewer rows the 200 set below would
    // silently become something smaller.
    ASSERT_GT(bar->maximum(), 200);
    bar->setValue(200);
    // Sorts after every other name, so the rows above the visible place do not shift.
    write(pane.root + "/zz.txt", "z");
    pane.model->refresh(false);
    ASSERT_TRUE(waitUntil([&] { return pane.table()->rows().size() == 84; }, 20000));
    EXPECT_EQ(bar->value(), 200) << "a refresh of the same folder keeps the place";
    pane.model->navigate(pane.root + "/sub");
    ASSERT_TRUE(waitUntil([&] { return pane.model->path() == pane.root + "/sub" && pane.ready(); }, 20000));
    // Another folder starts at the top instead of inheriting the position.
    EXPECT_EQ(bar->value(), 0);
}

TEST(BrowserPaneE2E, UploadPanelTakesFilesAndFolders)
{
    Pane pane;
    QTemporaryDir local;
    write(local.path() + "/f.txt", "fichier");
    QDir(local.path()).mkdir("g");
    write(local.path() + "/g/h.txt", "dedans");
    const QString localRoot = QFileInfo(local.path()).canonicalFilePath();
    answerNext([localRoot](QWidget* dialog) {
        auto* panel = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowTitle().left(12), "Envoyer vers");
        // Points the panel at the test's own folder, whatever folder it opened in.
        panel->setDirectory(localRoot);
        // "treeView" is the name Qt's own file dialog gives its detail list. A native dialog would
        // have no such child.
        QTreeView* tree = panel->findChild<QTreeView*>("treeView");
        ASSERT_NE(tree, nullptr);
        QAbstractItemModel* files = tree->model();
        QModelIndex folder;
        // The dialog reads the folder in the background, so the root index is fetched again on
        // each pass until both entries, "f.txt" and "g", are there.
        ASSERT_TRUE(waitUntil([&] {
            folder = tree->rootIndex();
            return files->rowCount(folder) == 2;
        }));
        // A file and a folder are selected together, which this panel has to accept in one go.
        for (int row = 0; row < 2; ++row)
            tree->selectionModel()->select(files->index(row, 0, folder), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        test::saveScreenshot(panel, "sftp-upload-panel");
        panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->click();
    });
    pane.view->chooseUploads();
    ASSERT_TRUE(waitUntil([&] { return read(pane.root + "/g/h.txt") == "dedans" && pane.settled(); }, 20000));
    EXPECT_EQ(read(pane.root + "/f.txt"), "fichier");
}

TEST(BrowserPaneE2E, FilesFetchedForADragHaveALimit)
{
    Pane pane;
    // 5 bytes and 4 bytes against 6: whichever claims first comes, the other is refused.
    auto allowance = std::make_shared<std::atomic<int64_t>>(6);
    QTemporaryDir drop;
    int done = 0;
    QStringList failures;
    // Both are started before either has to finish, and the callback counts each end, whether it
    // succeeded or failed.
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("sub")})
        pane.model->fulfillPromise(pane.entry(name), pane.root, drop.path() + "/" + name,
                                   [&](std::exception_ptr error) {
                                       ++done;
                                       if (error)
                                           failures << TransferQueue::describeError(error);
                                   },
                                   allowance);
    ASSERT_TRUE(waitUntil([&] { return done == 2; }, 20000));
    EXPECT_EQ(failures, QStringList{"Trop volumineux pour un glisser-déposer : utilisez « Télécharger… »."});
    // Comparing the two booleans for inequality means that exactly one of the files arrived,
    // without saying which.
    EXPECT_NE(QFileInfo::exists(drop.path() + "/a.txt"), QFileInfo::exists(drop.path() + "/sub/b.txt"));
}

TEST(BrowserPaneE2E, DownloadPanelOpensInDownloads)
{
    Pane pane;
    QTemporaryDir target;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The folder may not exist on a test machine, and the panel is expected to open in it.
    QDir().mkpath(downloads);
    answerNext([&](QWidget* dialog) {
        auto* panel = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->windowTitle(), "Télécharger 2 éléments");
        // Both sides are resolved, so a symbolic link on the way to the folder makes no
        // difference.
        EXPECT_EQ(QFileInfo(panel->directory().path()).canonicalFilePath(), QFileInfo(downloads).canonicalFilePath());
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        test::saveScreenshot(panel, "sftp-download-panel");
        panel->selectFile(target.path());
        // accept() is protected in QFileDialog but public in QDialog, hence the cast.
        static_cast<QDialog*>(panel)->accept();
    });
    pane.view->tableActions().download({pane.entry("a.txt"), pane.entry("sub")});
    // The file inside the folder shows that the download goes into subfolders; settled() makes
    // sure that "a.txt" is complete too.
    ASSERT_TRUE(waitUntil([&] { return read(target.path() + "/sub/b.txt") == "beta" && pane.settled(); }, 20000));
    EXPECT_EQ(read(target.path() + "/a.txt"), "alpha");
}

// The server's process dies in the middle of an upload: the transfers list keeps the upload as
// failed, with the connection's reason, and its part file goes at the reconnection.
TEST(BrowserPaneE2E, AnUploadCutByTheConnectionStaysListedAsFailed)
{
    Pane pane;
    QTemporaryDir local;
    const QString big = local.path() + "/sauvegarde.tar";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 256 MiB take no room locally yet make the upload long enough to be interrupted.
        ASSERT_TRUE(file.resize(qint64(256) << 20)); // sparse here
    }
    // Uploads are written under a temporary name first. It starts with a dot, so the Hidden filter
    // is needed to see it.
    const auto parts = [&] { return QDir(pane.root).entryList({".kol-*.part"}, QDir::Files | QDir::Hidden); };
    pane.model->upload({big});
    // The part file is the sign that the server has begun to write, so the kill below falls within
    // the upload and not before it.
    ASSERT_TRUE(waitUntil([&] { return !parts().isEmpty(); }, 20000));
    // The process to kill is known to the concrete client only, not to the general interface.
    auto* sftp = dynamic_cast<SFTPClient*>(pane.model->client().get());
    ASSERT_NE(sftp, nullptr);
    ::kill(sftp->processId(), SIGSTOP); // held, then killed: cut in the middle of the file
    ::kill(sftp->processId(), SIGKILL);
    ASSERT_TRUE(waitUntil([&] {
        // The upload must turn to failed by itself: neither the test nor a user cancels it.
        const auto& items = pane.model->board().items();
        return items.size() == 1 && items[0].state.phase == SFTPTransfer::State::Phase::failed;
    }, 20000));
    QStringList failures;
    for (QLabel* label : pane.view->transfers()->findChildren<QLabel*>("transferFailure"))
        if (!label->text().isEmpty())
            failures << label->text();
    // One upload gives one reason, and it has to name the connection rather than the file.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains("connexion SFTP", Qt::CaseInsensitive)) << failures[0].toStdString();
    QTest::qWait(50);
    test::saveScreenshot(pane.view.get(), "sftp-pane-transfer-cut-by-connection");

    // The new connection runs a new server process on the same folder, where the part file was
    // left behind.
    pane.model->reconnect();
    ASSERT_TRUE(waitUntil([&] { return pane.ready(); }, 20000));
    // The cleanup may end after the pane is ready, so it gets its own wait. A failure prints the
    // names still there.
    EXPECT_TRUE(waitUntil([&] { return parts().isEmpty(); }, 20000)) << parts().join(' ').toStdString();
    EXPECT_EQ(pane.model->board().items().size(), 1u) << "still listed until dismissed";
    test::saveScreenshot(pane.view.get(), "sftp-pane-transfer-cut-reconnected");
}
