// "Quitter Kolvenmark" on the required-update panel goes through the application's ordinary quit:
// with an editor file not saved, the question comes above the panel, and "Annuler" leaves both
// the main window and a working panel.
#include "ui/updates/UpdateCoordinator.h"

#include "UpdateWindowHelpers.h"
#include "app/AppState.h"
#include "editor/EditorDocument.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "ui/main/DialogPrompts.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

// Closing the window is what raises the question here, so the test needs one really edited file
// and a quit hook that closes the window. The question is answered from inside its own event loop,
// and what it saw is checked afterwards.
TEST(RequiredPanelQuitTest, TheUnsavedFileQuestionComesAboveThePanelAndCancelLeavesItWorking)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(1000, 700);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    const QString path = dir.path() + "/notes.txt";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("à garder\n");
    file.close();
    state.openLocalFileInEditor(path);
    ASSERT_EQ(state.tabs().size(), 1);
    auto* document = qobject_cast<EditorDocument*>(state.tabs()[0]->document());
    ASSERT_TRUE(document);
    ASSERT_TRUE(waitUntil([&] { return document->loadState().kind == EditorDocument::LoadState::Kind::ready; }));
    // Inserted only once the document is ready, so that this is an edit of the loaded text. The
    // count of one below makes sure the close has something to ask about.
    document->buffer().insert(0, QStringLiteral("pas encore enregistré\n"));
    ASSERT_EQ(state.unsavedDocuments().size(), 1);

    UpdateSetup updates(nullptr, "1.0", dir.path() + "/updates.conf");
    UpdateCoordinator::Hooks hooks;
    hooks.window = [&]() -> QWidget* { return &window; };
    // Closing the window stands for quitting: the test process goes on, and its state can still be
    // examined after "Annuler".
    hooks.quit = [&] { window.close(); };
    UpdateCoordinator coordinator(*updates.checker, *updates.installer, hooks);
    UpdateRelease release;
    release.version = "2.0";
    release.url = "https://example.invalid/versions/2.0";
    release.archiveURL = "https://127.0.0.1:9/kolvenmark-2.0.tar.gz";
    release.archiveSHA256 = QString(64, 'a');
    coordinator.presentRequired(RequiredUpdate{"1.0", release});
    QDialog* panel = coordinator.requiredPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }, 5'000));

    QString asked;
    bool panelShownBehind = false;
    QWidget* modalWhileAsked = nullptr;
    window.prompts().aboutToShow = [&](QWidget* dialog) {
        // The zero timer fires at the next turn of the event loop, when the question is up and
        // waiting. With the dialog as its context, it is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, dialog, [&, dialog] {
            asked = dialog->findChild<QPushButton*>("questionButton2") ? static_cast<QMessageBox*>(dialog)->text() : QString();
            panelShownBehind = panel->isVisible();
            // Recorded while the question is open; once it is answered, the panel may be the
            // active modal again.
            modalWhileAsked = QApplication::activeModalWidget();
            if (auto* cancel = dialog->findChild<QPushButton*>("questionButton2"))
                cancel->click();
        });
    };
    // The values are read right after this line without a wait, so the click must return only once
    // the question has been answered.
    panel->findChild<QPushButton*>("quitButton")->click();
    EXPECT_EQ(asked, "Un fichier n'est pas enregistré");
    EXPECT_TRUE(panelShownBehind);
    EXPECT_NE(modalWhileAsked, panel) << "the question is the modal on top";
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(state.unsavedDocuments().size(), 1);

    // The panel still works: its main button starts the download.
    auto* main = panel->findChild<QPushButton*>("mainButton");
    ASSERT_TRUE(main->isEnabled());
    main->click();
    // Failure is the expected end, as the archive address is a loopback port with no server set up
    // by the test. Reaching it proves that the click started an install.
    EXPECT_TRUE(waitUntil([&] { return updates.installer->phase().kind == UpdateInstaller::Phase::Kind::failed; }, 30'000))
        << "the panel's install did not run";
}
