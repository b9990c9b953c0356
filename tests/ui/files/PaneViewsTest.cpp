// The pane's smaller views and their rules: the state screens in SSH and FTP/S3 wording, the
// permissions sheet and its two octal rules, the upload-conflict alert, the presigned-link alert,
// the sidebar panel with its placeholder, and both places of the application that show a pane.
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "files/SFTPBrowserModel.h"
#include "files/SFTPClient.h"
#include "files/TreeRun.h"
#include "platform/Cancelled.h"
#include "platform/SettingsStore.h"
#include "support/StateSetup.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "ui/files/PermissionsSheet.h"
#include "ui/files/SFTPBrowserView.h"
#include "ui/files/SFTPPanel.h"
#include "ui/files/TransfersView.h"
#include "ui/files/UploadConflictAlert.h"
#include "ui/main/MainWindow.h"
#include "ui/main/Sidebar.h"

#include <QAction>
#include <QApplication>
#include <QScrollArea>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <condition_variable>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

// GoogleTest finds this overload through the namespace of QString, so it stays outside the unnamed
// namespace below, where that lookup would miss it. With it a failed comparison prints the text
// itself instead of a list of characters.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

constexpr uint32_t dir = 0040755, file = 0100644, lnk = 0120777;

// Passing nullopt as mode gives an entry whose permissions are unknown. The link flag is separate
// because the mode of a link says only that it is a link, not whether a folder lies behind it.
SFTPEntry entry(const QString& name, std::optional<uint32_t> mode = file, bool linkToFolder = false)
{
    SFTPEntry e;
    e.name = name;
    e.attributes.permissions = mode;
    e.linkTargetIsDirectory = linkToFolder;
    return e;
}

// Runs OpenSSH's sftp-server directly as a child process, so the tests speak real SFTP without an
// SSH connection. The working directory is what makes a session begin in the given folder. Tests
// that compare the model's path with that folder pass its canonical form, because the server
// resolves symbolic links in the paths it reports.
std::shared_ptr<SFTPClient> sftpServer(const QString& folder)
{
    SpawnOptions transport;
    transport.program = "/usr/lib/openssh/sftp-server";
    transport.workingDirectory = folder.toStdString();
    return SFTPClient::connect(transport, 10);
}

// A real client whose first question may be held back, and which may hand out links.
class Wrapped final : public RemoteFileClient, public PresignedLinks {
public:
    // The links flag changes only what presignedURL() does. The class implements PresignedLinks
    // either way, so a caller that looks for the interface finds it even when no link can be made.
    Wrapped(std::shared_ptr<SFTPClient> inner, bool links) : inner_(std::move(inner)), links_(links) {}
    void setOnClose(CloseHandler handler) override { inner_->setOnClose(std::move(handler)); }
    void close() override
    {
        // A realPath() call may be waiting on given_, so it is let go before the inner client
        // closes. Without this, closing a held client would leave that call asleep.
        release();
        inner_->close();
    }
    QString realPath(const QString& path, std::stop_token stop) override
    {
        std::unique_lock guard(lock_);
        // The stop token is looked at only when the wait begins or is woken, and a stop request
        // does not notify given_ by itself. The wake comes from release(), which close() calls
        // too.
        given_.wait(guard, [&] { return !holding_ || stop.stop_requested(); });
        // The lock covers the flag only. Kept during the server's answer, it would make hold(),
        // release() and close() wait for that answer.
        guard.unlock();
        return inner_->realPath(path, stop);
    }
    SFTPAttributes stat(const QString& p, bool follow, std::stop_token s) override { return inner_->stat(p, follow, s); }
    std::vector<SFTPEntry> list(const QString& p, std::stop_token s) override { return inner_->list(p, s); }
    void makeDirectory(const QString& p, uint32_t m, std::stop_token s) override { inner_->makeDirectory(p, m, s); }
    void removeFile(const QString& p, std::stop_token s) override { inner_->removeFile(p, s); }
    void removeDirectory(const QString& p, std::stop_token s) override { inner_->removeDirectory(p, s); }
    void rename(const QString& f, const QString& t, std::stop_token s) override { inner_->rename(f, t, s); }
    void renameReplacing(const QString& f, const QString& t, std::stop_token s) override { inner_->renameReplacing(f, t, s); }
    void setPermissions(const QString& p, uint32_t m, std::stop_token s) override { inner_->setPermissions(p, m, s); }
    void createFile(const QString& p, uint32_t m, std::stop_token s) override { inner_->createFile(p, m, s); }
    void download(const QString& r, const QString& l, const ProgressHandler& p, std::stop_token s) override
    {
        inner_->download(r, l, p, s);
    }
    void upload(const QString& l, const QString& r, const ProgressHandler& p, std::stop_token s) override
    {
        inner_->upload(l, r, p, s);
    }
    int parallelTransfers() const override { return 1; }
    QUrl presignedURL(const QString& path, qint64 expires) const override
    {
        // Plays a connection that has no key to sign with. The pane is expected to turn this
        // exception into a message that names the file.
        if (!links_)
            throw SFTPError::closed(QStringLiteral("pas de clé"));
        // The path begins with a slash, so none stands before %1: "/tmp/x/rapport.pdf" with 60
        // ends in "b/tmp/x/rapport.pdf?X-Amz-Expires=60". Both the path and the lifetime can thus
        // be checked from the copied text.
        return QUrl(QStringLiteral("https://s3.example/b%1?X-Amz-Expires=%2").arg(path).arg(expires));
    }
    void hold()
    {
        std::lock_guard guard(lock_);
        holding_ = true;
    }
    void release()
    {
        std::lock_guard guard(lock_);
        holding_ = false;
        // Notifies all waiters, not one, since several calls may be held at once. With nobody
        // waiting it does nothing, so calling release() on a client that was never held is fine.
        given_.notify_all();
    }

private:
    std::shared_ptr<SFTPClient> inner_;
    bool links_;
    // Guards holding_, which the test sets from its own thread while a connecting thread may be
    // reading it in realPath().
    std::mutex lock_;
    std::condition_variable given_;
    bool holding_ = false;
};

// Owns a model together with the settings it writes to, and closes it at the end of the test. The
// settings are declared before the model because the constructor passes their address. Tests
// declare this before any view on the model, so that the view is destroyed first.
struct Model {
    QTemporaryDir settingsFolder;
    SettingsStore settings{settingsFolder.path() + QStringLiteral("/s.conf")};
    std::unique_ptr<SFTPBrowserModel> model;
    Model(const QString& protocol, SFTPBrowserModel::Connector connector)
        : model(std::make_unique<SFTPBrowserModel>("srv", protocol, std::move(connector), nullptr, &settings))
    {
    }
    ~Model() { model->close(); }
};

// Blocks until stopped: the model stays waiting.
std::shared_ptr<RemoteFileClient> neverConnects(std::stop_token stop)
{
    // Polls every 5 ms instead of blocking for good, so the connecting thread can end once it is
    // asked to stop. There is no client to return, so the function can only leave by throwing.
    while (!stop.stop_requested())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    throw SFTPError::closed(QString());
}

// Lets a tab own a browser model through the TabFileBrowser interface. Every call goes straight to
// the model, and nothing here starts it: the test calls start() itself.
class ModelBrowser : public TabFileBrowser {
public:
    explicit ModelBrowser(std::unique_ptr<SFTPBrowserModel> model) : model_(std::move(model)) {}
    bool isReady() const override { return model_->state() == SFTPBrowserModel::State::ready(); }
    QString path() const override { return model_->path(); }
    QList<SFTPEntry> entries() const override
    {
        // The interface returns a QList by value, so the model's entries are copied at each call,
        // and the result does not follow later listings.
        return QList<SFTPEntry>(model_->entries().begin(), model_->entries().end());
    }
    SFTPBrowserModel* model() override { return model_.get(); }
    void close() override { model_->close(); }

private:
    std::unique_ptr<SFTPBrowserModel> model_;
};

// Makes a model that the caller can move into a ModelBrowser. The connector runs later, so it
// captures the folder by value, while the settings are passed by address and have to outlive the
// model.
std::unique_ptr<SFTPBrowserModel> serverModel(const QString& protocol, const QString& folder, SettingsStore& settings)
{
    return std::make_unique<SFTPBrowserModel>(
        "srv", protocol, [folder](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return sftpServer(folder); },
        nullptr, &settings);
}

} // namespace

TEST(BrowserPane, StateScreens)
{
    using Text = SFTPBrowserView::StatusText;
    const QString tri = "exclamationmark.triangle.fill", bolt = "bolt.slash.fill";
    // One row for each screen: reach brings the model to the state, and expected holds the symbol,
    // the text, the detail and the label of the button. An empty label means that no button may be
    // visible.
    struct Case {
        const char* shot;
        QString protocol;
        std::function<void(Model&, std::shared_ptr<Wrapped>&)> reach;
        Text expected;
    };
    const QString home = QFileInfo(QDir::tempPath()).canonicalFilePath();
    std::vector<Case> cases = {
        {"sftp-state-waiting", "SFTP", [](Model& m, auto&) { m.model->start(); },
         Text{std::nullopt, "En attente de la connexion SSH…", "Le navigateur s'ouvre dès que le terminal est authentifié.", {}}},
        {"ftp-state-waiting", "FTP", [](Model& m, auto&) { m.model->start(); },
         Text{std::nullopt, "Connexion au serveur FTP…", std::nullopt, {}}},
        {"sftp-state-connecting", "SFTP",
         [](Model& m, std::shared_ptr<Wrapped>& held) {
             // Here the connector returns its client at once, and the held realPath() keeps the
             // model from going further. That is the difference from waiting, where the connector
             // itself has not returned. The hold comes before start(), or the model could be past
             // this state before anyone looks.
             held->hold();
             m.model->start();
             // A failed ASSERT inside a lambda leaves only the lambda. The checks in the loop
             // still run and report the state that was really reached.
             ASSERT_TRUE(waitUntil([&] { return m.model->state().kind == SFTPBrowserModel::State::Kind::connecting; }));
         },
         Text{std::nullopt, "Ouverture du canal SFTP…", std::nullopt, {}}},
        {"s3-state-connecting", "S3",
         [](Model& m, std::shared_ptr<Wrapped>& held) {
             held->hold();
             m.model->start();
             ASSERT_TRUE(waitUntil([&] { return m.model->state().kind == SFTPBrowserModel::State::Kind::connecting; }));
         },
         Text{std::nullopt, "Connexion à S3…", std::nullopt, {}}},
        {"sftp-state-failed", "SFTP",
         [](Model& m, auto&) {
             m.model->start();
             ASSERT_TRUE(waitUntil([&] { return m.model->state().kind == SFTPBrowserModel::State::Kind::failed; }));
         },
         Text{tri, "SFTP indisponible", "Connexion SFTP fermée : hôte injoignable", "Réessayer"}},
        {"sftp-state-closed", "SFTP", [](Model& m, auto&) { m.model->close(); },
         Text{bolt, "Connexion SFTP fermée", "La session SSH est terminée.", "Reconnecter"}},
        {"s3-state-closed", "S3", [](Model& m, auto&) { m.model->close(); },
         Text{bolt, "Connexion S3 fermée", "La connexion a été interrompue.", "Reconnecter"}},
    };
    for (Case& c : cases) {
        // The name of the screenshot also chooses the connector: "failed" gives one that throws,
        // "connecting" one that returns the held client, and other names one that never connects.
        // Renaming a case can therefore change what it tests.
        const bool failing = QString::fromUtf8(c.shot).contains("failed");
        const bool connecting = QString::fromUtf8(c.shot).contains("connecting");
        auto held = std::make_shared<Wrapped>(sftpServer(home), false);
        SFTPBrowserModel::Connector connector = neverConnects;
        if (failing)
            connector = [](std::stop_token) -> std::shared_ptr<RemoteFileClient> {
                throw SFTPError::closed(QStringLiteral("hôte injoignable"));
            };
        else if (connecting)
            connector = [held](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return held; };
        Model m(c.protocol, connector);
        SFTPBrowserView view(m.model.get());
        view.resize(320, 420);
        view.show();
        // The view is already on screen when the state changes, so the checks below also prove
        // that it follows the model, not only that it starts with the right text.
        c.reach(m, held);
        EXPECT_EQ(SFTPBrowserView::statusText(*m.model), c.expected) << c.shot;
        EXPECT_TRUE(view.status()->isVisible()) << c.shot;
        EXPECT_EQ(view.status()->text()->text(), c.expected.text) << c.shot;
        EXPECT_EQ(view.status()->action()->isVisible(), !c.expected.action.isEmpty()) << c.shot;
        test::saveScreenshot(&view, QString::fromUtf8(c.shot));
        // Frees a realPath() that is still waiting, so the connecting cases can finish when the
        // model is closed.
        held->release();
        if (!c.expected.action.isEmpty()) {
            // Both buttons connect again.
            view.status()->action()->click();
            // Read right after the click, without a wait. In the failed case the connector throws
            // again, so a later look could find the model back in failed.
            EXPECT_EQ(m.model->state().kind, SFTPBrowserModel::State::Kind::waiting) << c.shot;
        }
    }
}

TEST(PermissionsSheet, OctalFieldAndBitsFollowEachOther)
{
    auto with = [](uint32_t mode) { return PermissionEditing::initial({entry("f", mode)}); };
    // The file type bits are dropped, so 0100755 reads "755". The special bits are kept as a
    // fourth digit when they are set, so 0104755 reads "4755".
    EXPECT_EQ(with(0100755).octalText, "755");
    EXPECT_EQ(with(0104755).octalText, "4755");
    // An entry whose mode is unknown starts from 0644.
    EXPECT_EQ(PermissionEditing::initial({entry("f", std::nullopt)}).bits.mode, 0644u);
    // With several entries the first one decides: 0600 is taken although two of the three have
    // 0777.
    EXPECT_EQ(PermissionEditing::initial({entry("a", 0100600), entry("b", 0100777), entry("c", 0100777)}).bits.mode, 0600u);

    // The rows with three or four octal digits change the bits, and spaces around them do not
    // matter. "75" is too short, "8" is no octal digit and "1234567" is too long, so those leave
    // 0644 in place. The field keeps what was typed in every row, so that typing is never
    // rewritten under the user's hands.
    const struct {
        const char* typed;
        uint32_t mode;     // the bits after typing, from 0644
        const char* text;  // the field after typing
    } typing[] = {
        {"0750", 0750, "0750"}, {" 700 ", 0700, " 700 "}, {"75", 0644, "75"}, {"8", 0644, "8"},
        {"7777", 07777, "7777"}, {"1234567", 0644, "1234567"}, {"", 0644, ""},
    };
    for (const auto& t : typing) {
        PermissionEditing editing = with(0100644);
        editing.typeOctal(QString::fromUtf8(t.typed));
        EXPECT_EQ(editing.bits.mode, t.mode) << t.typed;
        EXPECT_EQ(editing.octalText, QString::fromUtf8(t.text)) << t.typed;
    }
    // 0750 typed is kept; a box ticked afterwards rewrites the field.
    PermissionEditing editing = with(0100644);
    editing.typeOctal("0750");
    PermissionBits more = editing.bits;
    // Group write is 0020, so 0750 becomes 0770. setMode() then writes the field anew, without the
    // leading zero that typeOctal() had left alone.
    more.set(PermissionBits::Role::group, PermissionBits::Permission::write, true);
    editing.setMode(more.mode);
    EXPECT_EQ(editing.octalText, "770");
    editing.setMode(0700); // a preset
    EXPECT_EQ(editing.octalText, "700");
}

TEST(PermissionsSheet, ScopeTitleAndApply)
{
    // An optional tells "never applied" from any mode that was applied, including 0. All three
    // sheets below share it through the callback.
    std::optional<std::pair<quint32, PermissionScope>> applied;
    auto apply = [&](quint32 mode, PermissionScope scope) { applied = {mode, scope}; };
    {
        // The sheet takes its bits from the first entry, 0600: owner write is ticked, group read
        // is not. The one folder among the three is enough for the scope choice to appear, while
        // the symbolic text begins with a dash because not all of them are folders.
        PermissionRequest request{QUuid::createUuid(), {entry("a", 0100600), entry("www", 0040777), entry("x", 0100777)}};
        PermissionsSheet sheet(request, apply);
        EXPECT_EQ(sheet.findChild<QLabel*>("permissionsTitle")->text(), "Droits de 3 éléments");
        EXPECT_NE(sheet.findChild<QLabel*>("permissionsManyNote"), nullptr);
        EXPECT_TRUE(sheet.box(PermissionBits::Role::owner, PermissionBits::Permission::write)->isChecked());
        EXPECT_FALSE(sheet.box(PermissionBits::Role::group, PermissionBits::Permission::read)->isChecked());
        EXPECT_EQ(sheet.findChild<QLabel*>("permissionsSymbolic")->text(), "-rw-------");
        auto* scope = sheet.findChild<QComboBox*>("permissionsScope");
        ASSERT_NE(scope, nullptr);
        EXPECT_EQ(scope->count(), 3);
        EXPECT_EQ(scope->itemText(2), "Et tout son contenu (fichiers et dossiers)");
        // A child of a hidden window always reports that it is not visible. Showing the sheet
        // first gives the next check on the note a meaning.
        sheet.show();
        EXPECT_FALSE(sheet.findChild<QLabel*>("permissionsScopeNote")->isVisible());
        scope->setCurrentIndex(2);
        EXPECT_TRUE(sheet.findChild<QLabel*>("permissionsScopeNote")->isVisible());
        // A ticked box rewrites the field.
        sheet.box(PermissionBits::Role::group, PermissionBits::Permission::read)->click();
        // Group read adds 0040 to the 0600 the sheet began with, hence "640" here and 0640 in the
        // callback.
        EXPECT_EQ(sheet.octalField()->text(), "640");
        test::saveScreenshot(&sheet, "sftp-permissions-many");
        sheet.findChild<QPushButton*>("permissionsApply")->click();
        ASSERT_TRUE(applied);
        EXPECT_EQ(applied->first, 0640u);
        EXPECT_EQ(applied->second, PermissionScope::all);
    }
    {
        // Clears the answer of the first sheet, which would otherwise look like one from the
        // cancelled sheet.
        applied.reset();
        // The second entry is a link that leads to a folder, and it counts as one. Both are then
        // folders, so the text begins with "d", followed by the 0755 of the first entry.
        PermissionRequest request{QUuid::createUuid(), {entry("www", 0040755), entry("data", lnk, true)}};
        PermissionsSheet sheet(request, apply);
        EXPECT_EQ(sheet.findChild<QLabel*>("permissionsSymbolic")->text(), "drwxr-xr-x") << "all folders";
        sheet.findChild<QPushButton*>("permissionsCancel")->click();
        EXPECT_FALSE(applied) << "Annuler never applies";
    }
    {
        PermissionRequest request{QUuid::createUuid(), {entry("cur", lnk, false)}};
        PermissionsSheet sheet(request, apply);
        EXPECT_EQ(sheet.findChild<QComboBox*>("permissionsScope"), nullptr) << "a link to a file is no folder";
        EXPECT_EQ(sheet.findChild<QLabel*>("permissionsTitle")->text(), "Droits de « cur »");
        sheet.octalField()->setText("8");
        // QLineEdit emits textEdited only for a user's typing, not for setText(). The test emits
        // it by hand so that the sheet handles "8" as typed text.
        Q_EMIT sheet.octalField()->textEdited("8");
        sheet.findChild<QPushButton*>("permissionsApply")->click();
        // "8" cannot be read as octal, so the sheet keeps the mode it started with: the low bits
        // of the link's 0120777. No scope box exists here, so the scope is none.
        EXPECT_EQ(applied->first, 0777u) << "the last mode that read as one";
        EXPECT_EQ(applied->second, PermissionScope::none);
    }
}

TEST(UploadConflictAlert, ButtonsAndAnswers)
{
    using Choice = UploadConflictChoice;
    // The three flags say, in order, that the arriving item is a folder, that the existing item is
    // a folder, and that the transfer is a download.
    const UploadConflict fileOnFile{"notes.txt", "/srv/data", false, false, false};
    const UploadConflict fileOnFolder{"www", "/srv", false, true, false};
    const UploadConflict folderOnFile{"www", "/srv", true, false, false};
    // "Remplacer" is there when a file meets a file, and missing in the two rows where a file and
    // a folder meet. The offer flag adds the check box that extends the answer to further
    // conflicts, without changing the buttons.
    const struct {
        UploadConflict conflict;
        bool offer;
        QStringList buttons;
    } looks[] = {
        {fileOnFile, false, {"Garder les deux", "Remplacer", "Annuler"}},
        {fileOnFile, true, {"Garder les deux", "Remplacer", "Annuler"}},
        {fileOnFolder, false, {"Garder les deux", "Annuler"}},
        {folderOnFile, true, {"Garder les deux", "Annuler"}},
    };
    for (const auto& l : looks) {
        std::unique_ptr<QMessageBox> box(UploadConflictAlert::make(l.conflict, l.offer));
        QStringList buttons;
        // Buttons are looked up by object name in a fixed order and missing ones are passed over.
        // The comparison thus tests which buttons exist, not where the platform's style places
        // them.
        for (const char* name : {"conflictKeepBoth", "conflictReplace", "conflictCancel"})
            if (auto* b = box->findChild<QPushButton*>(name))
                buttons << b->text();
        EXPECT_EQ(buttons, l.buttons) << l.conflict.name.toStdString();
        EXPECT_EQ(box->checkBox() != nullptr, l.offer);
        EXPECT_EQ(box->defaultButton()->text(), "Garder les deux");
    }
    std::unique_ptr<QMessageBox> box(UploadConflictAlert::make(fileOnFile, false));
    EXPECT_EQ(box->text(), "« notes.txt » existe déjà dans /srv/data.");
    // A download meeting a local file: the same question, told the other way.
    std::unique_ptr<QMessageBox> incoming(UploadConflictAlert::make({"notes.txt", "/home/moi/Téléchargements", false, false, true}, true));
    EXPECT_EQ(incoming->text(), "« notes.txt » existe déjà dans /home/moi/Téléchargements.");
    EXPECT_TRUE(incoming->informativeText().startsWith("Voulez-vous le remplacer par celui que vous téléchargez ?"));
    test::saveScreenshot(incoming.get(), "download-conflict-alert");
    std::unique_ptr<QMessageBox> rich(UploadConflictAlert::make({"<b>x</b>", "/srv", false, false, false}, false));
    // QMessageBox may otherwise detect markup by itself, and a file called "<b>x</b>" would be
    // shown in bold without its tags.
    EXPECT_EQ(rich->textFormat(), Qt::PlainText);

    // The button number counts only the buttons that the conflict offers. So 1 means replace for a
    // file on a file, but cancel for a file on a folder, where "Remplacer" is missing. A value of
    // -1, no button at all, is a cancel too. A ticked box is ignored on cancel: the third row
    // gives false for all.
    const struct {
        UploadConflict conflict;
        int button;
        bool checked;
        Choice choice;
        bool all;
    } answers[] = {
        {fileOnFile, 0, false, Choice::keepBoth, false}, {fileOnFile, 1, true, Choice::replace, true},
        {fileOnFile, 2, true, Choice::cancel, false},    {fileOnFolder, 1, true, Choice::cancel, false},
        {folderOnFile, 0, true, Choice::keepBoth, true}, {fileOnFile, -1, false, Choice::cancel, false},
    };
    for (const auto& a : answers)
        EXPECT_EQ(UploadConflictAlert::answer(a.conflict, a.button, a.checked), std::make_pair(a.choice, a.all))
            << a.button;

    // Without any window the question is still asked, and closing it answers "cancel".
    std::optional<std::pair<Choice, bool>> got;
    // ask() returns before the user has answered, and the answer comes through the callback. That
    // is why the test can look for the open box and press its buttons from the same thread.
    UploadConflictAlert::ask(fileOnFile, true, nullptr, [&](Choice c, bool all) { got = {c, all}; });
    QMessageBox* shown = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; }));
    // The box is ticked before the click, because the click ends the dialog and settles the
    // answer.
    shown->checkBox()->setChecked(true);
    shown->findChild<QPushButton*>("conflictReplace")->click();
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::make_pair(Choice::replace, true));
}

// The question of a replace that cannot keep the file's mode: what changes, "Annuler" first, and
// a box closed without a click answers no.
TEST(ModeChangeAlert, SaysWhatChangesAndAnswersOnce)
{
    // Each change holds a path, the old mode and the new one. Only the last part of the path is
    // named. In 04755 the set-user-ID bit turns the owner's x into s, giving rwsr-xr-x. Without a
    // known new mode the sentence says what is lost instead of naming a result.
    const struct {
        ModeChange change;
        const char* explanation;
    } looks[] = {
        {{"/srv/app/secret.conf", 0600, 0644},
         "Le serveur refuse de donner au nouveau contenu les droits du fichier remplacé. « secret.conf » passera de "
         "rw------- (600) à rw-r--r-- (644)."},
        {{"/srv/app/run.sh", 04755, std::nullopt},
         "Le serveur refuse de donner au nouveau contenu les droits du fichier remplacé. « run.sh » perdra ses droits "
         "rwsr-xr-x (4755) et prendra ceux que le serveur donne aux nouveaux fichiers."},
    };
    for (const auto& l : looks)
        EXPECT_EQ(ModeChangeAlert::explanation(l.change), QString::fromUtf8(l.explanation));
    std::unique_ptr<QMessageBox> box(ModeChangeAlert::make(looks[0].change));
    EXPECT_EQ(box->text(), "Remplacer quand même ?");
    EXPECT_EQ(box->defaultButton()->objectName(), "modeChangeCancel");
    EXPECT_EQ(box->findChild<QPushButton*>("modeChangeReplace")->text(), "Remplacer");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    test::saveScreenshot(box.get(), "mode-change-alert");

    for (const bool replace : {true, false}) {
        std::optional<bool> got;
        ModeChangeAlert::ask(looks[0].change, nullptr, [&](bool yes) { got = yes; });
        QMessageBox* shown = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; }));
        if (replace)
            shown->findChild<QPushButton*>("modeChangeReplace")->click();
        else
            shown->close();
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, replace);
        // The next round searches for the active modal window. Without this wait it could find the
        // box of this round while it is still closing.
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    }
}

TEST(BrowserPane, S3ToolbarAndPresignedLinks)
{
    QTemporaryDir folder;

    QFile object(folder.path() + "/rapport.pdf");
    // An empty file is enough: the link is made from its path, and nothing reads its content.
    ASSERT_TRUE(object.open(QIODevice::WriteOnly));
    object.close();
    for (bool links : {true, false}) {
        const QString start = QFileInfo(folder.path()).canonicalFilePath();
        // The protocol name alone makes this an S3 pane. The client behind it is still the local
        // sftp-server, with links added or refused by Wrapped.
        Model m("S3", [start, links](std::stop_token) -> std::shared_ptr<RemoteFileClient> {
            return std::make_shared<Wrapped>(sftpServer(start), links);
        });
        SFTPBrowserView view(m.model.get());
        view.resize(360, 400);
        view.show();
        m.model->start();
        // The listing has to be complete before entriesNamed() is used below, since front() on an
        // empty result would be undefined.
        ASSERT_TRUE(waitUntil([&] { return m.model->path() == start && !m.model->isLoading(); }, 20000));
        EXPECT_EQ(view.toolButton("sftpHome")->toolTip(), "Page d'accueil de la session");
        EXPECT_EQ(view.toolButton("sftpNewFolder")->toolTip(), "Nouveau dossier…");
        EXPECT_TRUE(view.tableActions().presign != nullptr);
        QApplication::clipboard()->clear();
        // Has to be set before copyPresignedLink(), because that call returns only after the
        // dialog is closed. The hook removes itself so that it serves one dialog. The zero timer
        // delays the clicks until the dialog's own event loop runs, and having the dialog as
        // context drops them if it is gone.
        SFTPBrowserView::dialogShown() = [](QWidget* dialog) {
            SFTPBrowserView::dialogShown() = nullptr;
            QTimer::singleShot(0, dialog, [dialog] {
                auto* lifetime = dialog->findChild<QComboBox*>("presignLifetime");
                EXPECT_EQ(lifetime->currentText(), "24 heures");
                test::saveScreenshot(dialog, "s3-presign-alert");
                // The third choice is seven days: 7 × 24 × 3600 = 604800 seconds, the number
                // expected in the link. Choosing something other than the preselected 24 hours
                // proves that the choice is used.
                lifetime->setCurrentIndex(2);
                dialog->findChild<QPushButton*>("presignCopy")->click();
            });
        };
        view.copyPresignedLink(m.model->entriesNamed({"rapport.pdf"}).front());
        if (links) {
            EXPECT_EQ(QApplication::clipboard()->text(), "https://s3.example/b" + start + "/rapport.pdf?X-Amz-Expires=604800");
            EXPECT_FALSE(m.model->message().has_value());
        } else {
            // The exception from presignedURL() does not leave the pane. It becomes the model's
            // message, and the file is named in it.
            EXPECT_EQ(m.model->message(), std::optional<QString>("Impossible de créer un lien présigné pour « rapport.pdf » "
                                                                 "(accès anonyme ?)."));
        }
        // At the bucket list the new folder is a bucket, on every level the home is the session's.
        m.model->navigate("/");
        // The path "/" is the real root of the machine as far as the server is concerned, but the
        // S3 pane treats it as the list of buckets. Nothing lies above it, so the button for going
        // up is disabled.
        ASSERT_TRUE(waitUntil([&] { return m.model->path() == "/" && !m.model->isLoading(); }, 20000));
        EXPECT_EQ(view.toolButton("sftpNewFolder")->toolTip(), "Nouveau bucket…");
        EXPECT_FALSE(view.toolButton("sftpUp")->isEnabled());
    }
}

TEST(SFTPPanel, PlaceholderAndAFreshPanePerTab)
{
    // Stands in for the part of the application that tells the panel which tab is selected. The
    // test changes the fields freely and then emits the inherited changed(), at which point the
    // panel reads them again. It is declared before the panel, which keeps a reference to it.
    class Source : public SidebarBrowserSource {
    public:
        std::optional<QUuid> tab;
        SFTPBrowserModel* model = nullptr;
        int sessionsShown = 0;
        std::optional<QUuid> selectedTab() const override { return tab; }
        SFTPBrowserModel* sidebarModel() const override { return model; }
        void showSessions() override { ++sessionsShown; }
    } source;
    SFTPPanel panel(source, {});
    panel.resize(290, 480);
    panel.show();
    EXPECT_EQ(panel.pane(), nullptr);
    EXPECT_TRUE(panel.placeholder()->isVisible());
    EXPECT_EQ(panel.findChild<QLabel*>("sftpPlaceholderText")->text(),
              "Le navigateur SFTP s'ouvre avec chaque session SSH. Sélectionnez un onglet SSH pour voir ses fichiers.");
    test::saveScreenshot(&panel, "sftp-sidebar-placeholder");
    panel.findChild<QPushButton*>("sftpShowSessions")->click();
    EXPECT_EQ(source.sessionsShown, 1);

    Model m("SFTP", neverConnects);
    source.tab = QUuid::createUuid();
    source.model = m.model.get();
    Q_EMIT source.changed();
    ASSERT_NE(panel.pane(), nullptr);
    EXPECT_FALSE(panel.placeholder()->isVisible());
    SFTPBrowserView* first = panel.pane();
    Q_EMIT source.changed();
    EXPECT_EQ(panel.pane(), first) << "the same tab keeps its pane";
    // The model stays the same and only the tab's id changes, so this shows that a pane belongs to
    // a tab and not to a model.
    source.tab = QUuid::createUuid();
    Q_EMIT source.changed();
    EXPECT_NE(panel.pane(), first) << "another tab gets a fresh pane";
    // The model m is declared after the panel and is thus destroyed before it. Taking it out of
    // the source here also removes the pane while the model is still alive.
    source.model = nullptr;
    Q_EMIT source.changed();
    EXPECT_EQ(panel.pane(), nullptr);
    EXPECT_TRUE(panel.placeholder()->isVisible());
}

TEST(BrowserPaneInWindow, SidebarAndFTPTabShowThePane)
{
    QTemporaryDir dir;
    QTemporaryDir remote;
    const QString root = QFileInfo(remote.path()).canonicalFilePath();
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. An empty file is all that the listing needs.
    QFile(root + "/index.html").open(QIODevice::WriteOnly);
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();

    // The side browser of a terminal tab, in the sidebar's file mode.
    state.openLocalTerminal();
    OpenTab* terminal = state.tabs().first();
    SettingsStore settings(dir.path() + "/pane.conf");
    auto side = serverModel("SFTP", root, settings);
    // The tab takes ownership of the model two steps on, so a plain pointer is kept for the
    // checks. It stays valid as long as the tab keeps its browser.
    SFTPBrowserModel* sideModel = side.get();
    terminal->sftp = std::make_unique<ModelBrowser>(std::move(side));
    // The browser was put into a tab that is already open, and the signal tells the window to look
    // at the tab again.
    Q_EMIT terminal->changed();
    sideModel->start();
    state.setSidebarMode(SidebarMode::sftp);
    auto* panel = window.sidebar()->findChild<SFTPPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->pane(), nullptr);
    EXPECT_EQ(panel->pane()->model(), sideModel);
    ASSERT_TRUE(waitUntil([&] { return sideModel->path() == root && !sideModel->isLoading(); }, 20000));
    EXPECT_TRUE(panel->pane()->isVisible());
    test::saveScreenshot(&window, "main-window-sftp-sidebar");
    // The narrowest sidebar still holds the pane: what does not fit goes behind the tool bar's arrow.
    auto* split = window.findChild<QSplitter*>("mainSplit");
    // Asks for the sidebar's minimum and leaves the rest of 1280 to the other side. The exact
    // width is checked afterwards, because content with a larger minimum of its own would push the
    // splitter wider.
    split->setSizes({MainWindow::sidebarMinimum, 1280 - MainWindow::sidebarMinimum});
    QTest::qWait(30);
    EXPECT_EQ(window.sidebar()->width(), MainWindow::sidebarMinimum);
    test::saveScreenshot(window.sidebar(), "sftp-sidebar-narrow");

    // An FTP tab shows its browser as its content, and the sidebar has no files for it.
    Session ftp;
    ftp.name = "ftp";
    ftp.type = SessionType::ftp;
    ftp.host = "127.0.0.1";
    OpenTab* tab = state.addExternalTab(ftp, "ftp");
    tab->sftp = std::make_unique<ModelBrowser>(serverModel("FTP", root, settings));
    // Passing through no selection makes the next call a real change even if the new tab was
    // already selected when it was added. The window then builds its content with the browser in
    // place.
    state.setSelectedTabID(std::nullopt);
    state.setSelectedTabID(tab->id);
    SFTPBrowserView* content = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The tab column may hold views that are not on screen, so only a visible one counts as
        // the content.
        for (SFTPBrowserView* view : window.tabColumn()->findChildren<SFTPBrowserView*>())
            if (view->isVisible())
                content = view;
        return content != nullptr;
    }));
    EXPECT_EQ(content->model(), tab->sftp->model());
    // The chosen mode is still sftp from the first half of the test. The effective mode differs
    // from it because an FTP tab shows its files as its own content.
    EXPECT_EQ(Sidebar::effectiveMode(state), SidebarMode::sessions);
    tab->sftp->model()->start();
    ASSERT_TRUE(waitUntil([&] { return tab->sftp->model()->path() == root && !tab->sftp->model()->isLoading(); }, 20000));
    test::saveScreenshot(&window, "main-window-ftp-tab");
}

TEST(BrowserPane, OverflowMenuFollowsTheProtocol)
{
    for (const char* protocol : {"SFTP", "FTP", "S3"}) {
        // The model is never started. The menu depends on the protocol name alone, so no server is
        // needed.
        Model m(protocol, neverConnects);
        SFTPBrowserView view(m.model.get());
        auto* follow = view.findChild<QAction*>("sftpFollow");
        // Outside SFTP the action does not exist at all, which is more than being disabled. The
        // block further down therefore runs for SFTP only.
        EXPECT_EQ(follow != nullptr, QString(protocol) == "SFTP") << protocol;
        EXPECT_EQ(view.findChild<QAction*>("sftpCopyPath")->text(),
                  QString(protocol) == "S3" ? "Copier l'adresse s3://" : "Copier le chemin");
        auto* hidden = view.findChild<QAction*>("sftpShowHidden");
        hidden->setChecked(false);
        EXPECT_FALSE(m.model->showHidden());
        hidden->setChecked(true);
        EXPECT_TRUE(m.model->showHidden());
        if (follow) {
            EXPECT_TRUE(follow->isEnabled());
            m.model->setTerminalFollowUnavailable(true);
            EXPECT_FALSE(follow->isEnabled());
            EXPECT_EQ(follow->toolTip(),
                      "Ce serveur ne permet pas de suivre le dossier du terminal : il faut un serveur Linux.");
            // A disabled QAction refuses the user's clicks but still accepts setChecked(). This
            // lets the test check the link between action and model in both directions: the action
            // changes the model here, and the model unticks the action below.
            follow->setChecked(true);
            EXPECT_TRUE(m.model->followTerminal());
            m.model->setFollowTerminal(false);
            EXPECT_FALSE(follow->isChecked());
        }
        EXPECT_EQ(view.toolButton("sftpHome")->toolTip(),
                  QString(protocol) == "S3" ? "Page d'accueil de la session" : "Dossier personnel");
    }
}

// A folder upload that met a full disk shows every file it could not send, one per line, under
// its row, the server's words once at the end.
TEST(TransfersView, AFolderUploadShowsEachFileTheServerCouldNotWrite)
{
    Model m("SFTP", neverConnects);
    std::vector<Error> failures;
    // The names are given out of order on purpose for the check: the text below lists them as a,
    // b, c.
    for (const char* name : {"b.bin", "a.bin", "c.bin"})
        failures.push_back(SFTPError::writeRefused(SFTPError::status(4, QStringLiteral("Failure")),
                                                   QStringLiteral("/srv/lot/") + QString::fromUtf8(name)));
    SFTPTransfer transfer;
    transfer.id = QUuid::createUuid();
    transfer.title = QStringLiteral("lot");
    transfer.kind = SFTPTransfer::Kind::upload;
    transfer.state.phase = SFTPTransfer::State::Phase::failed;
    transfer.state.failure = TreeLeftOut({}, failures).message();
    QWidget frame;
    frame.resize(520, 160);
    auto* layout = new QVBoxLayout(&frame);
    auto* row = new TransferRow(*m.model, transfer, &frame);
    layout->addWidget(row);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    auto* failure = row->findChild<QLabel*>("transferFailure");
    ASSERT_TRUE(failure->isVisible());
    const QString plein = QStringLiteral(" » : son disque est probablement plein");
    EXPECT_EQ(failure->text().split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("3 fichiers n'ont pas pu être envoyés :"),
                           QStringLiteral("/srv/lot/a.bin : le serveur n'a pas pu écrire « a.bin") + plein,
                           QStringLiteral("/srv/lot/b.bin : le serveur n'a pas pu écrire « b.bin") + plein,
                           QStringLiteral("/srv/lot/c.bin : le serveur n'a pas pu écrire « c.bin") + plein,
                           QStringLiteral("Détails : Failure")}));
    // One heading, three files and one detail line make five lines. A label lower than that would
    // have the right text but show only a part of it.
    EXPECT_GE(failure->height(), 5 * failure->fontMetrics().lineSpacing());
    test::saveScreenshot(&frame, "sftp-transfer-folder-disk-full");
}

TEST(TransfersView, TitleUsesTheRoomOfItsRowFromTheFirstDraw)
{
    // A short name is whole as soon as the row is shown; a long one is cut in the middle to the
    // width the row gives it, and follows that width when the row grows.
    Model m("SFTP", neverConnects);
    // 139 characters cannot fit a row in a frame 300 pixels wide, so the title has to be
    // shortened. The distinct start and end show that the cut falls in the middle.
    const QString longName = QStringLiteral("rapport-") + QString(120, QLatin1Char('x')) + QStringLiteral("-fin.tar.gz");
    // Covers a lone line feed, a carriage return with a line feed, and a tab. Each break character
    // is replaced separately, so "\r\n" yields two symbols, and the tab becomes the replacement
    // character.
    const QString twoLines = QStringLiteral("notes\nde\r\nservice\t.txt");
    for (const QString& name : {QStringLiteral("readme.txt"), longName, twoLines}) {
        SCOPED_TRACE(name.toStdString());
        SFTPTransfer transfer;
        transfer.id = QUuid::createUuid();
        transfer.title = name;
        transfer.kind = SFTPTransfer::Kind::download;
        QWidget frame;
        frame.resize(300, 60);
        auto* layout = new QVBoxLayout(&frame);
        auto* row = new TransferRow(*m.model, transfer, &frame);
        layout->addWidget(row);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        auto* title = row->findChild<QLabel*>("transferTitle");
        const int room = title->contentsRect().width();
        // Guards the next check: a title squeezed to almost nothing would also fit its room.
        EXPECT_GT(room, 120);
        EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), room);
        if (name == longName) {
            EXPECT_TRUE(title->text().startsWith(QStringLiteral("rapport-"))) << title->text().toStdString();
            EXPECT_TRUE(title->text().endsWith(QStringLiteral("-fin.tar.gz"))) << title->text().toStdString();
            EXPECT_TRUE(title->text().contains(QChar(0x2026)));
            const qsizetype before = title->text().size();
            frame.resize(600, 60);
            // The title is cut again only when the resize has been handled, so the test waits for
            // the text to grow. The width is then measured against the new room.
            ASSERT_TRUE(waitUntil([&] { return title->text().size() > before; }));
            EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->contentsRect().width());
        } else if (name == twoLines) {
            // One line: each line break is shown by its symbol, any other control by a mark.
            EXPECT_EQ(title->text(), QString::fromUtf8("notes\u2424de\u2424\u2424service\uFFFD.txt"));
        } else {
            EXPECT_EQ(title->text(), name);
        }
        // The tooltip keeps the whole name even when the title is cut. Tooltips can interpret rich
        // text, so the name is converted first and any markup in it appears as written.
        EXPECT_EQ(title->toolTip(), Qt::convertFromPlainText(name));
    }
}

TEST(TransfersView, GrowsTo260ThenScrollsAndCancels)
{
    QTemporaryDir folder;
    const QString start = QFileInfo(folder.path()).canonicalFilePath();
    Model m("SFTP", [start](std::stop_token) -> std::shared_ptr<RemoteFileClient> { return sftpServer(start); });
    SFTPBrowserView view(m.model.get());
    view.resize(340, 900);
    view.show();
    m.model->start();
    ASSERT_TRUE(waitUntil([&] { return m.model->path() == start && !m.model->isLoading(); }, 20000));
    TransfersView* transfers = view.findChild<TransfersView*>();
    ASSERT_NE(transfers, nullptr);
    EXPECT_FALSE(transfers->isVisible()) << "no transfer, no room taken";
    std::atomic<bool> release{false};
    // Runs until it is asked to stop, so its row stays active while the others are added. Throwing
    // Cancelled is how the work reports that it was stopped, and the last wait of the test looks
    // for the resulting phase.
    auto blocked = std::make_shared<TransferItem>(SFTPTransfer::Kind::deletion, "Suppression de www", true,
                                                  [&](TransferItem&, std::stop_token stop) {
                                                      while (!release && !stop.stop_requested())
                                                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                                      if (stop.stop_requested())
                                                          throw Cancelled();
                                                  });
    m.model->queue().enqueue(blocked);
    ASSERT_TRUE(waitUntil([&] { return transfers->isVisible(); }));
    // The list gets its height when layout events are handled, so these run before it is measured.
    QTest::qWait(20);
    const int one = transfers->list()->height();
    EXPECT_LT(one, 120);
    EXPECT_EQ(transfers->findChild<QLabel*>("transfersPercent")->isVisible(), false) << "a deletion has no total";
    for (int i = 0; i < 12; ++i)
        m.model->queue().enqueue(std::make_shared<TransferItem>(SFTPTransfer::Kind::download, QStringLiteral("f%1").arg(i),
                                                                false, [](TransferItem&, std::stop_token) {}));
    // The blocked deletion and twelve downloads make 13. The downloads do nothing and may finish
    // at once, but their rows remain and still fill the list.
    ASSERT_TRUE(waitUntil([&] { return m.model->board().items().size() == 13; }));
    QTest::qWait(20);
    // Thirteen rows need more room than the limit, so the height has to be exactly the maximum,
    // with the rest reached by scrolling.
    EXPECT_EQ(transfers->list()->height(), TransfersView::maxListHeight);
    // The active row's button cancels it.
    QToolButton* cancel = nullptr;
    for (auto* row : transfers->findChildren<TransferRow*>())
        if (row->findChild<QLabel*>("transferTitle")->toolTip() == Qt::convertFromPlainText("Suppression de www"))
            cancel = row->findChild<QToolButton*>("transferButton");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->toolTip(), "Annuler");
    cancel->click();
    // The click only requests the stop. The work notices it on its next 5 ms check, in its own
    // thread, so the cancelled phase shows up a little later.
    ASSERT_TRUE(waitUntil([&] {
        const auto& items = m.model->board().items();
        return std::any_of(items.begin(), items.end(), [](const SFTPTransfer& t) {
            return t.title == "Suppression de www" && t.state.phase == SFTPTransfer::State::Phase::cancelled;
        });
    }));
    test::saveScreenshot(&view, "sftp-transfers-scrolling");
}
