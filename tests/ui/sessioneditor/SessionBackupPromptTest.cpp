// The backup question driven by a sessions.json that cannot be read and a good sessions.json.bak:
// restoring, a restore that fails, and leaving the copy aside.
#include "model/SessionStore.h"
#include "ui/sessioneditor/SessionBackupPrompt.h"

#include "support/Screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kol;

namespace {

// Replaces the whole content of a file. The assertion leaves only this helper, so a file that
// cannot be opened marks the test as failed but lets the caller go on. The data is flushed when f
// goes out of scope.
void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Builds a valid sessions file by hand, one session per name and in the same order, with no
// folders. Going through Session::toJson keeps the entries in the format the store reads.
QByteArray backupWith(const QStringList& names)
{
    nlohmann::json sessions = nlohmann::json::array();
    for (const QString& n : names) {
        Session s;
        s.name = n;
        s.host = "h";
        sessions.push_back(s.toJson());
    }
    return QByteArray::fromStdString(
        nlohmann::json{{"version", 1}, {"folders", nlohmann::json::array()}, {"sessions", sessions}}.dump());
}

// Sets up the one situation that raises the question, an unreadable sessions file beside a good
// copy, then opens the store, the window and the prompt in that order.
struct Scene {
    QTemporaryDir dir;
    QWidget window;
    std::unique_ptr<SessionStore> store;
    SessionBackupPrompt* prompt = nullptr;

    Scene()
    {
        // Both files must be in place before the store is built, since it finds the damage and the
        // copy while it opens.
        put(dir.path() + "/sessions.json", "{ pas du JSON");
        put(dir.path() + "/sessions.json.bak", backupWith({"web", "base"}));
        store = std::make_unique<SessionStore>(dir.path());
        window.resize(640, 420);
        window.show();
        // The offer is open before the prompt exists: the prompt asks without being told.
        prompt = new SessionBackupPrompt(*store, &window);
    }

    // Looks in the alert on screen at the time of the call, since the question and the failure
    // message are different boxes. Without an alert it returns null, so tests check alert() before
    // they click.
    QPushButton* button(const char* name) const
    {
        return prompt->alert() ? prompt->alert()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
    }
};

} // namespace

TEST(SessionBackupPrompt, Texts)
{
    // A fixed local time, so the text can be compared whatever the machine's time zone.
    const QDateTime date(QDate(2026, 3, 14), QTime(9, 30), Qt::LocalTime);
    const QString text = SessionBackupPrompt::questionText(1, date);
    EXPECT_TRUE(text.startsWith("Vos sessions ne sont plus à leur place ou ne peuvent pas être lues, mais une copie de "
                                "sauvegarde existe : 1 session(s), du "))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(". La restaurer vous les rend. Sinon, elle est gardée à part dans le dossier des données."));
    // The month is written in French words and the time on 24 hours, and the sentence's full stop
    // follows directly.
    EXPECT_TRUE(text.contains("du 14 mars 2026 à 09:30.")) << text.toStdString();
    // The store's own failure text already carries the words: they are shown once.
    const QString prefix = "La copie n'a pas pu être restaurée : ";
    EXPECT_EQ(SessionBackupPrompt::failureTitle(prefix + "disque plein"), prefix + "disque plein");
    EXPECT_EQ(SessionBackupPrompt::failureTitle("disque plein"), prefix + "disque plein");
    // An empty reason still gives the opening words, not an empty title.
    EXPECT_EQ(SessionBackupPrompt::failureTitle(QString()), prefix);
}

TEST(SessionBackupPrompt, RestoreSucceeds)
{
    Scene scene;
    ASSERT_TRUE(scene.prompt->alert());
    EXPECT_EQ(scene.prompt->alert()->objectName(), "backupQuestion");
    // The count comes from the copy itself, which holds "web" and "base".
    EXPECT_TRUE(scene.prompt->alert()->informativeText().contains(" 2 session(s), du "));
    // Return therefore restores, the choice that loses nothing.
    EXPECT_EQ(scene.prompt->alert()->defaultButton(), scene.button("backupRestore"));
    test::saveScreenshot(scene.prompt->alert(), QStringLiteral("session-backup-question"));
    // Centred on the window, and still so once the window has moved and grown.
    const auto centred = [&] {
        const QPoint middle = scene.window.mapToGlobal(scene.window.rect().center());
        const QRect alert = scene.prompt->alert()->geometry();
        return (alert.center() - middle).manhattanLength() <= 8;  // a window frame's few pixels
    };
    EXPECT_TRUE(centred());
    scene.window.setGeometry(300, 200, 900, 700);
    // Lets the move and resize reach the alert before it is measured again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(centred());
    scene.button("backupRestore")->click();
    EXPECT_FALSE(scene.prompt->alert());
    // The store's offer must end along with the alert; otherwise the question could come back.
    EXPECT_FALSE(scene.store->restorableBackup());
    ASSERT_EQ(scene.store->sessions().size(), 2);
    EXPECT_EQ(scene.store->sessions()[0].name, "web");
}

TEST(SessionBackupPrompt, RestoreFails)
{
    Scene scene;
    ASSERT_TRUE(scene.prompt->alert());
    // The copy cannot be read any more when the user answers.
    QFile::remove(scene.dir.path() + "/sessions.json.bak");
    // A folder now stands under the copy's name: the path still exists but cannot be read as a
    // file. This is done after the question is up, so the failure happens during the restore.
    ASSERT_TRUE(QDir().mkdir(scene.dir.path() + "/sessions.json.bak"));
    scene.button("backupRestore")->click();
    ASSERT_TRUE(scene.prompt->alert());
    // Asked for again, because the question has been replaced by another box.
    QMessageBox* failure = scene.prompt->alert();
    EXPECT_EQ(failure->objectName(), "backupFailure");
    const QString prefix = "La copie n'a pas pu être restaurée : ";
    EXPECT_TRUE(failure->text().startsWith(prefix)) << failure->text().toStdString();
    // Looks past the first occurrence. A reason that already began with the same words would
    // otherwise show them twice.
    EXPECT_FALSE(failure->text().mid(prefix.size()).contains(prefix)) << "the words appear once";
    EXPECT_GT(failure->text().size(), prefix.size()) << "the store's reason follows";
    test::saveScreenshot(failure, QStringLiteral("session-backup-failure"));

    scene.button("backupFailureOk")->click();
    EXPECT_FALSE(scene.prompt->alert()) << "the offer is withdrawn: no question again";
    // The failed copy is no longer offered either, so closing the message is the end of it.
    EXPECT_FALSE(scene.store->restorableBackup());
}

TEST(SessionBackupPrompt, NotRestoring)
{
    Scene scene;
    scene.button("backupKeepAside")->click();
    EXPECT_FALSE(scene.prompt->alert());
    EXPECT_FALSE(scene.store->restorableBackup());
    // The main file was unreadable and the copy was refused, so the application starts with no
    // sessions.
    EXPECT_TRUE(scene.store->sessions().isEmpty());
    // The copy is renamed, not deleted. The pattern leaves the suffix open, and the filter counts
    // files only.
    QStringList aside = QDir(scene.dir.path()).entryList({"sessions.json.ancien-*"}, QDir::Files);
    EXPECT_EQ(aside.size(), 1) << "the copy is kept aside in the data folder";
}
