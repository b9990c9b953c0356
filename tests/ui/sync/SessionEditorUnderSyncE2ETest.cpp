// An editor open on a session of computer B while A's edit of that session arrives through sync:
// "Enregistrer" asks before replacing the change made underneath, and "Annuler" keeps both the
// received change in the store and the user's edits in the open editor.
#include "sync/RelaySyncComputer.h"

#include "model/SessionStore.h"
#include "peers/FakeRelay.h"
#include "support/Screenshot.h"
#include "ui/sessioneditor/SessionEditorDialog.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace kol;
using namespace kol::test;

TEST(SessionEditorUnderSyncE2ETest, SavingOverAReceivedChangeAsksFirst)
{
    FakeRelay& relay = FakeRelay::fresh();
    RelaySyncComputer a(relay), b(relay);
    b.clock.set(a.clock.now());
    a.add(QStringLiteral("alpha"));
    ASSERT_FALSE(b.join(a.startNewBox()));

    SessionEditorDialog::Services services;
    services.store = &b.state->store();
    SessionEditorDialog editor(services, *b.session(QStringLiteral("alpha")), false);
    editor.show();
    auto* host = editor.findChild<QLineEdit*>(QStringLiteral("host"));
    ASSERT_TRUE(host);
    host->clear();
    QTest::keyClicks(host, QStringLiteral("edited-on-b.example"));

    // A's rename reaches B's store while the editor is open.
    a.rename(QStringLiteral("alpha"), QStringLiteral("alpha-from-a"));
    a.pass();
    b.pass();
    ASSERT_TRUE(b.session(QStringLiteral("alpha-from-a")));

    auto* save = editor.findChild<QPushButton*>(QStringLiteral("primary"));
    QTest::mouseClick(save, Qt::LeftButton);
    auto* ask = editor.findChild<QMessageBox*>(QStringLiteral("changedUnderneath"));
    ASSERT_TRUE(ask) << "the editor saved over the received change without asking";
    EXPECT_TRUE(ask->isVisible());
    saveScreenshot(ask, QStringLiteral("session-editor-changed-underneath"));
    EXPECT_TRUE(b.session(QStringLiteral("alpha-from-a"))) << "nothing is written before the answer";

    ask->findChild<QPushButton*>(QStringLiteral("keepEditing"))->click();
    QApplication::processEvents();
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(host->text(), QStringLiteral("edited-on-b.example"));
    EXPECT_TRUE(b.session(QStringLiteral("alpha-from-a")));

    // Asked again, "Remplacer" writes the editor's copy.
    QTest::mouseClick(save, Qt::LeftButton);
    ask = editor.findChild<QMessageBox*>(QStringLiteral("changedUnderneath"));
    ASSERT_TRUE(ask);
    ask->findChild<QPushButton*>(QStringLiteral("replaceChange"))->click();
    QApplication::processEvents();
    EXPECT_FALSE(editor.isVisible());
    ASSERT_TRUE(b.session(QStringLiteral("alpha")));
    EXPECT_EQ(b.session(QStringLiteral("alpha"))->host, QStringLiteral("edited-on-b.example"));

    // With nothing changed underneath, saving asks nothing.
    SessionEditorDialog again(services, *b.session(QStringLiteral("alpha")), false);
    again.show();
    QTest::mouseClick(again.findChild<QPushButton*>(QStringLiteral("primary")), Qt::LeftButton);
    EXPECT_FALSE(again.findChild<QMessageBox*>(QStringLiteral("changedUnderneath")));
    EXPECT_FALSE(again.isVisible());
}
