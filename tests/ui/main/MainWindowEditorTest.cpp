// An editor tab in the main window: the File menu's command opens local files in tabs whose
// content is the editor, and the save command writes the selected one.
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "editor/EditorDocument.h"
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/editor/EditorTabView.h"
#include "ui/editor/EditorLineView.h"
#include "ui/main/DialogPrompts.h"
#include "ui/main/MainWindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

// The path runs from the menu action through the open panel to a tab, then from an edit in the
// buffer through the save action back to the disk. Actions are found by their visible French text,
// so renaming a menu entry breaks the lookup.
TEST(MainWindowEditor, OpenFromTheFileMenuEditAndSave)
{
    QTemporaryDir dir;
    AppStateSetup setup;
    setup.dataDirectory = dir.path();
    setup.settingsFile = dir.path() + "/settings.conf";
    setup.credentialSecrets = std::make_shared<MemorySecrets>();
    AppState state(setup);
    MainWindow window(state);
    window.resize(1200, 760);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    const QString path = dir.path() + "/sshd_config";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Port 22\nPermitRootLogin no\nPasswordAuthentication no\n");
    file.close();

    // The menu command runs the open panel; the test picks the file in it.
    window.prompts().aboutToShow = [path](QWidget* dialog) {
        // The hook may be given other dialogs, and only a file dialog is answered. The zero timer
        // leaves the choice until the panel's event loop is running.
        if (auto* panel = qobject_cast<QFileDialog*>(dialog))
            QTimer::singleShot(0, panel, [panel, path] {
                panel->selectFile(path);
                QMetaObject::invokeMethod(panel, "accept");
            });
    };
    QAction* open = nullptr;
    // The prefix match leaves room for whatever follows the words in the label, such as an
    // ellipsis.
    for (QAction* a : window.menuBar()->findChildren<QAction*>())
        if (a->text().startsWith(QString::fromUtf8("Ouvrir un fichier dans l'éditeur")))
            open = a;
    ASSERT_TRUE(open);
    open->trigger();
    // The tab must exist as soon as trigger() returns, while its content may still be loading.
    // That is why the document's state is waited for and the tab count is not.
    ASSERT_EQ(state.tabs().size(), 1);
    auto* document = qobject_cast<EditorDocument*>(state.tabs()[0]->document());
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitUntil([&] { return document->loadState().kind == EditorDocument::LoadState::Kind::ready; }));
    auto* view = window.findChild<EditorTabView*>();
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitUntil([&] { return window.findChild<EditorLineView*>() != nullptr; }));

    // Connected only after loading has finished, so changes signalled while loading are not
    // counted.
    int tabChanges = 0;
    QObject::connect(state.tabs()[0], &OpenTab::changed, [&tabChanges] { ++tabChanges; });
    // One insertion at each end of the text: the final comparison then shows that the original
    // lines stay untouched between them.
    document->buffer().insert(0, QStringLiteral("# édité\n"));
    document->buffer().insert(document->buffer().size(), QStringLiteral("#")); // the mark stays: no news
    EXPECT_EQ(tabChanges, 1);            // the tab strip heard of the unsaved mark once
    QTest::qWait(150);
    EXPECT_FALSE(test::saveScreenshot(&window, "main-window-editor-tab").isEmpty());
    QAction* save = nullptr;
    for (QAction* a : window.menuBar()->findChildren<QAction*>())
        if (a->text() == QStringLiteral("Enregistrer"))
            save = a;
    ASSERT_TRUE(save);
    save->trigger();
    // The write may finish after trigger() returns. The cleared modified mark is the sign that the
    // file can be read back.
    ASSERT_TRUE(waitUntil([&] { return !document->isModified(); }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The accented letters are compared as UTF-8 bytes. The last "#" has no line break after it,
    // so the save must not add one.
    EXPECT_EQ(file.readAll(), QByteArray("# édité\nPort 22\nPermitRootLogin no\nPasswordAuthentication no\n#"));
}

// "Tout enregistrer et quitter" with a file that cannot be written: the window stays, and an alert
// names the file and what the write said; a file that could be written is written.
TEST(MainWindowEditor, QuitWithAFileThatCannotBeSavedSaysWhy)
{
    QTemporaryDir dir;
    AppState state(kol::test::setupIn(dir));
    MainWindow window(state);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    const QString gone = dir.path() + "/parti";
    ASSERT_TRUE(QDir().mkpath(gone));
    // The order matters: the first path lies in the folder that is removed later, and the second,
    // checked through paths[1], stays writable.
    const QStringList paths = {gone + "/perdu.conf", dir.path() + "/garde.conf"};
    for (const QString& path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ligne\n");
        file.close();
        state.openLocalFileInEditor(path);
    }
    ASSERT_EQ(state.tabs().size(), 2);
    for (OpenTab* tab : state.tabs()) {
        auto* document = qobject_cast<EditorDocument*>(tab->document());
        ASSERT_TRUE(document);
        // Each document has to be loaded before it is edited. Both are modified before the folder
        // is removed, so the quit finds two files to save.
        ASSERT_TRUE(waitUntil([&] { return document->loadState().kind == EditorDocument::LoadState::Kind::ready; }));
        document->buffer().insert(0, QStringLiteral("modifié\n"));
    }
    // The first file's folder goes away under it: its save cannot write.
    ASSERT_TRUE(QDir(gone).removeRecursively());

    // Button 0 of the quit question is the one that saves everything. Dialogs without such a
    // button are left alone, and the timer delays the click until the dialog is running.
    window.prompts().aboutToShow = [](QWidget* dialog) {
        QTimer::singleShot(0, dialog, [dialog] {
            if (auto* saveAll = dialog->findChild<QPushButton*>("questionButton0"))
                saveAll->click();
        });
    };
    window.close();
    QMessageBox* alert = nullptr;
    // The alert is awaited, since it may come after close() has returned. It is picked by
    // visibility and text because several boxes can bear the same object name.
    ASSERT_TRUE(waitUntil([&] {
        for (QMessageBox* box : window.findChildren<QMessageBox*>("stateAlert"))
            if (box->isVisible() && box->text() == QString::fromUtf8("Fermeture annulée"))
                alert = box;
        return alert != nullptr;
    }));
    EXPECT_TRUE(window.isVisible());
    // The details are read from the informative text when there is one, otherwise from the main
    // text.
    const QString told = alert->informativeText().isEmpty() ? alert->text() : alert->informativeText();
    EXPECT_TRUE(told.contains(QString::fromUtf8("• perdu.conf : Enregistrement impossible"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("garde.conf"))) << told.toStdString();
    EXPECT_FALSE(test::saveScreenshot(alert, "main-window-quit-files-not-saved").isEmpty());
    QFile kept(paths[1]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // One failed save must not stop the other: "modifié" now stands before the original "ligne" in
    // the file that could be written.
    EXPECT_EQ(kept.readAll(), QByteArray("modifié\nligne\n"));
    // The hook is cleared first, so that no dialog shown from here on gets the save-all click.
    window.prompts().aboutToShow = {};
    alert->accept();
}
