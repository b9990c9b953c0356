// What the main window shows for three flows of the state: the X11 notice (once per run), the
// alert when output logging cannot start, and the question that names a recorded macro.
#include "app/AppState.h"
#include "credentials/SecretStorage.h"
#include "launch/SessionLauncher.h"
#include "support/StateSetup.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/macros/MacroStore.h"
#include "ui/main/MainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::waitUntil;

namespace {

// Takes the shared test setup and replaces just its launch context, so each test has a state on
// its own temporary directory and no X11 display to find.
AppStateSetup setupIn(const QTemporaryDir& dir)
{
    // The qualifier is needed: a bare setupIn(dir) would name this very function and call itself
    // without end.
    AppStateSetup s = test::setupIn(dir);
    // No X server here, whatever the machine running the tests has.
    s.launchContext = [] {
        LaunchContext context = LaunchContext::system();
        // An empty optional is the answer for any environment passed in, so a DISPLAY set on the
        // machine changes nothing.
        context.x11Display = [](const Environment&) { return std::optional<QString>(); };
        return context;
    };
    return s;
}

// Polls for up to ten seconds and returns null when no box appears, so callers must assert on the
// result before using it.
QMessageBox* shownAlert(MainWindow& window)
{
    QMessageBox* box = nullptr;
    waitUntil([&] {
        // findChildren also returns hidden boxes, hence the visibility test.
        for (QMessageBox* b : window.findChildren<QMessageBox*>("stateAlert"))
            if (b->isVisible())
                box = b;
        return box != nullptr;
    }, 10000);
    return box;
}

} // namespace

TEST(StateNotices, X11NoticeOnlyForTheFirstSessionOfTheRun)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.show();
    Session s;
    s.name = QStringLiteral("Calcul");
    s.type = SessionType::ssh;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 1; // nothing listens: the terminal only has to open
    s.username = QStringLiteral("alice");
    s.ssh.x11Forwarding = true;

    // The alert is read right after open() with no wait, so it must be set by the time the call
    // returns. The box on screen may come later, which is why it is polled for.
    state.open(s, false);
    ASSERT_TRUE(state.alert().has_value());
    EXPECT_EQ(state.alert()->title, QStringLiteral("Le serveur X11 ne démarre pas"));
    EXPECT_TRUE(state.alert()->message.startsWith(QStringLiteral("La session « Calcul » demande le X11 forwarding")));
    QMessageBox* box = shownAlert(window);
    ASSERT_TRUE(box);
    EXPECT_FALSE(test::saveScreenshot(box, "x11-notice").isEmpty());
    box->accept();
    // Without this the first alert would still be there and the check after the second open could
    // not tell the two apart.
    state.clearAlert();

    // The copy keeps the forwarding option, so the second session meets the same condition; the
    // new id makes it a session of its own.
    Session second = s;
    second.id = QUuid::createUuid();
    second.name = QStringLiteral("Calcul 2");
    state.open(second, false);
    EXPECT_FALSE(state.alert().has_value());
    // The notice does not stop a session from opening: both have their tab.
    EXPECT_EQ(state.tabs().size(), 2);
}

// A plain file stands where the Kolvenmark folder would be, so nothing can be created below that
// path and logging has to fail.
TEST(StateNotices, LogThatCannotStartIsSaid)
{
    QTemporaryDir dir;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(documents);
    QDir(documents + QStringLiteral("/Kolvenmark")).removeRecursively();
    QFile blocker(documents + QStringLiteral("/Kolvenmark"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // The file stays on disk, empty; its presence alone is the obstacle.
    blocker.close();

    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(900, 560);
    window.show();
    state.openLocalTerminal();
    state.toggleLogging();
    QMessageBox* box = shownAlert(window);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), QStringLiteral("Impossible d'enregistrer la sortie"));
    EXPECT_FALSE(test::saveScreenshot(box, "log-alert").isEmpty());
    box->accept();
    QFile::remove(blocker.fileName());
}

TEST(StateNotices, RecordedMacroIsNamedInTheWindowsQuestion)
{
    QTemporaryDir dir;
    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(900, 560);
    window.show();
    state.openLocalTerminal();
    OpenTab* tab = state.selectedTab();
    // Keys typed before the shell runs might not reach it, so the test waits for the process
    // first.
    ASSERT_TRUE(waitUntil([&] { return tab->terminal()->state().running; }));
    state.startMacroRecording();
    QTest::keyClicks(tab->terminal()->view(), QStringLiteral("uptime"));
    QTest::keyClick(tab->terminal()->view(), Qt::Key_Return);
    // Six letters and Return make one step, not seven.
    ASSERT_EQ(state.recorder()->steps.size(), 1);

    QString message;
    // Must be armed before stopMacroRecording(), which stays in the modal dialog until it is
    // answered. The timer fires inside the dialog's event loop, and the locals captured by
    // reference are still alive because the call has not returned.
    QTimer::singleShot(100, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Nom de la macro")))
                message = label->text();
        auto* field = dialog->findChild<QLineEdit*>("promptField");
        ASSERT_NE(field, nullptr);
        // With no macro stored yet, the name proposed is number 1.
        EXPECT_EQ(field->text(), QStringLiteral("Macro 1"));
        test::saveScreenshot(dialog, "macro-name-prompt");
        field->setText(QStringLiteral("Charge"));
        dialog->findChild<QPushButton*>("promptOK")->click();
    });
    state.stopMacroRecording();
    EXPECT_EQ(message, QStringLiteral("Nom de la macro (1 étape) :"));
    ASSERT_EQ(state.macros().macros().size(), 1);
    EXPECT_EQ(state.macros().macros()[0].name, QStringLiteral("Charge"));
    // Return is kept in the step as a carriage return, after the text it ended.
    EXPECT_EQ(state.macros().macros()[0].steps[0].text, QStringLiteral("uptime\r"));
}
