// The tunnels window, the editor sheet and the password question, driven as a user would, over a
// real tunnel manager (its ssh replaced by a script that waits) and credentials in memory.
#include "tunnels/TunnelManager.h"
#include "ui/tunnels/TunnelEditor.h"
#include "ui/tunnels/TunnelPasswordPrompt.h"
#include "ui/tunnels/TunnelsView.h"

#include "model/QtPrinters.h"
#include "platform/Clock.h"
#include "support/Screenshot.h"
#include "support/Wait.h"
#include "tunnels/FakeCredentials.h"

#include <QApplication>
#include <QCheckBox>
#include <QLayout>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::FakeCredentials;

namespace {

// Keeps the event loop turning for at least `ms` milliseconds, even when nothing is pending, so
// that work the interface puts off (layouts, repaints, queued signals) has run before a test looks
// at widgets. The time is real and has no link with the fixture's ManualClock.
void settle(int ms = 30)
{
    QElapsedTimer timer;
    timer.start();
    // Each turn handles events for about 5 ms at most, so a stream of new events cannot hold the
    // loop far beyond `ms`.
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The member order matters: members are destroyed in reverse, so the manager goes first, while the
// clock it points to and the folder holding its script still exist. A new member that the manager
// uses must be declared above it.
struct Fixture {
    QTemporaryDir dir;
    ManualClock clock;
    FakeCredentials credentials;
    std::unique_ptr<TunnelManager> manager;

    // `body`: what the stand-in for ssh does.
    explicit Fixture(const QByteArray& body = "sleep 30\n")
    {
        const QString script = dir.path() + QStringLiteral("/fake-ssh");
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        // `body` is shell text placed after the interpreter line: the default gives a script of
        // two lines, "#!/bin/sh" and "sleep 30", a process that stays alive and says nothing.
        f.write("#!/bin/sh\n" + body);
        // Closed before anything runs it: the text must be flushed to disk, and Linux refuses to
        // execute a file that is still open for writing.
        f.close();
        // The file is launched as a program, so the owner needs the execute bit, which a newly
        // created file does not have.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TunnelManager::Options options;
        options.program = script;
        // Time seen through this clock moves only when a test calls advance(), so a test decides
        // when a start is old enough to count as running.
        options.clock = &clock;
        // The environment holds PATH alone, which is what the script bodies need to find sleep and
        // cat.
        manager = std::make_unique<TunnelManager>(dir.path(), [] {
            Environment env;
            env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
            return env;
        }, options);
    }
    // Runs before any member is destroyed, so the tunnels are stopped while the manager, clock and
    // folder are all still there.
    ~Fixture() { manager->stopAll(); }
    // Stores a tunnel with its SSH server filled in and its ports left at their defaults. The
    // caller gets a copy: changing it has no effect on the manager until it goes through upsert()
    // again, as RowsInFourStatuses does with `broken`.
    Tunnel add(const QString& name, TunnelKind kind = TunnelKind::local)
    {
        Tunnel t;
        t.name = name;
        t.kind = kind;
        t.sshHost = QStringLiteral("bastion.exemple.fr");
        t.sshUser = QStringLiteral("admin");
        manager->upsert(t);
        return t;
    }
};

// Finds a button by object name at any depth below `w`. The result is null when no button has that
// name, and callers use it directly, so renaming a button in the interface means renaming it here
// too.
QPushButton* button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(QString::fromLatin1(name)); }

} // namespace

TEST(TunnelsView, EmptyWindow)
{
    Fixture f;
    TunnelsView view(*f.manager, f.credentials);
    // Shown before the checks because isVisible() is false for every child of a window that is not
    // itself on screen.
    view.show();
    settle();
    EXPECT_EQ(view.size(), QSize(860, 480));
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("tunnelsEmpty"))->isVisible());
    // With no tunnel there is nothing to start or stop, so both buttons are off, while creating a
    // tunnel and closing the window stay possible.
    EXPECT_FALSE(button(&view, "startAll")->isEnabled());
    EXPECT_FALSE(button(&view, "stopAll")->isEnabled());
    EXPECT_TRUE(button(&view, "newTunnel")->isEnabled());
    EXPECT_TRUE(button(&view, "closeTunnels")->isEnabled());
    test::saveScreenshot(&view, QStringLiteral("tunnels-empty"));
}

// Builds one tunnel per status, in the order the rows are then read: 0 running, 1 never started, 2
// with incomplete settings, 3 still starting. It then acts on those rows through the stop control
// and the menu, so the later steps depend on what the earlier ones left.
TEST(TunnelsView, RowsInFourStatuses)
{
    Fixture f;
    const Tunnel running = f.add(QStringLiteral("Base clients"));
    Tunnel socks;
    socks.kind = TunnelKind::dynamic;
    socks.listenPort = 1080;
    socks.sshHost = QStringLiteral("rebond");
    // The tunnel has no user of its own, only this credential, so the server column has to fetch
    // "ops" from the store.
    const TunnelCredential ops = f.credentials.make(QStringLiteral("Ops"), QStringLiteral("ops"));
    socks.credentialID = ops.id;
    f.manager->upsert(socks);
    Tunnel broken = f.add(QStringLiteral("Intranet"), TunnelKind::remote);
    broken.listenPort = 0;
    // Same identity as the tunnel stored two lines up, so this replaces it instead of adding a
    // row: the table still counts 4.
    f.manager->upsert(broken);
    const Tunnel starting = f.add(QString());
    f.manager->start(running);
    // The clock moves after the first start and before the last one. Only `running` is 2000 ms old
    // when checkWatches() looks, so it becomes active; `starting` is launched afterwards at an
    // unmoving time and stays at "Démarrage…". Moving this line below the other starts would lose
    // that difference.
    f.clock.advance(2000);
    f.manager->checkWatches();
    // Port 0 is not a usable listening port, so this start ends in the "Réglages incomplets."
    // status that row 2 shows.
    f.manager->start(broken);
    f.manager->start(starting);
    TunnelsView view(*f.manager, f.credentials);
    view.show();
    settle();
    QTableWidget* table = view.table();
    ASSERT_EQ(table->rowCount(), 4);
    const auto cell = [&](int row, int column) { return table->item(row, column)->text(); };
    EXPECT_EQ(cell(0, 5), QStringLiteral("Actif"));
    EXPECT_EQ(cell(1, 5), QStringLiteral("Arrêté"));
    EXPECT_EQ(cell(2, 5), QStringLiteral("Réglages incomplets."));
    EXPECT_EQ(cell(3, 5), QStringLiteral("Démarrage…"));
    EXPECT_EQ(cell(3, 1), starting.summary());  // no name: the summary
    EXPECT_EQ(cell(1, 2), QStringLiteral("SOCKS"));
    EXPECT_EQ(cell(2, 2), QStringLiteral("Distant"));
    EXPECT_EQ(cell(1, 4), QStringLiteral("ops@rebond"));  // the credential's user
    EXPECT_EQ(cell(0, 4), QStringLiteral("admin@bastion.exemple.fr"));
    EXPECT_TRUE(button(&view, "stopAll")->isEnabled());
    // The button in column 0 changes with the status: a tunnel that is starting can already be
    // stopped, while one that failed offers to start again.
    EXPECT_EQ(qobject_cast<QToolButton*>(table->cellWidget(3, 0))->toolTip(), QStringLiteral("Arrêter"));
    EXPECT_EQ(qobject_cast<QToolButton*>(table->cellWidget(2, 0))->toolTip(), QStringLiteral("Démarrer"));
    test::saveScreenshot(&view, QStringLiteral("tunnels-statuses"));

    // The stop control of a starting tunnel stops it.
    qobject_cast<QToolButton*>(table->cellWidget(3, 0))->click();
    settle();
    // The manager is asked as well as the table: the first shows that the click reached the
    // tunnel, the second that the row followed.
    EXPECT_EQ(f.manager->state(starting).state, TunnelStatus::State::stopped);
    EXPECT_EQ(table->item(3, 5)->text(), QStringLiteral("Arrêté"));

    // Menu: duplicate after the summary of an unnamed tunnel, delete without a question.
    QMenu menu;
    // The menu is filled without being opened, so its actions can be read and triggered without a
    // popup blocking the test.
    view.fillContextMenu(menu, 3);
    QStringList titles;
    for (QAction* a : menu.actions())
        titles.append(a->isSeparator() ? QStringLiteral("—") : a->text());
    // The order is checked first because the steps below pick actions by position, the separator
    // included: 1 duplicates and 3 deletes.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Modifier…"), QStringLiteral("Dupliquer"), QStringLiteral("—"),
                                   QStringLiteral("Supprimer")}));
    menu.actions()[1]->trigger();
    ASSERT_EQ(f.manager->tunnels().size(), 5);
    // The copy is appended at the end. The original has no name, so the copy's name is built from
    // its summary and is no longer empty.
    EXPECT_EQ(f.manager->tunnels().last().name, starting.summary() + QStringLiteral(" (copie)"));
    QMenu none;
    // Row -1 stands for a click outside the rows: no action applies, and the menu stays empty.
    view.fillContextMenu(none, -1);
    EXPECT_TRUE(none.isEmpty());
    QMenu again;
    view.fillContextMenu(again, 0);
    // Row 0 is the active tunnel, so this deletes one that is running. It must be stopped as well
    // as removed: its state then reads as stopped, and the table goes from 5 rows back to 4.
    again.actions()[3]->trigger();
    settle();
    EXPECT_EQ(f.manager->state(running).state, TunnelStatus::State::stopped);
    EXPECT_EQ(table->rowCount(), 4);

    // The error is put straight into the manager, with no failing disk needed; the open window has
    // to show it without being reopened.
    f.manager->setLastError(QStringLiteral("Enregistrement des tunnels impossible : disque plein"));
    settle();
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("tunnelsError"))->isVisible());
}

// ssh refused the server's key: the advice of what to do is read in the row itself, wrapped in
// the status column, while the names keep the spare width.
TEST(TunnelsView, AFailureShowsItsAdviceInTheRow)
{
    // The script says what ssh says on its error output, then exits with 255, the status ssh uses
    // for its own failures.
    Fixture f("echo 'Host key verification failed.' >&2\nexit 255\n");
    const Tunnel t = f.add(QStringLiteral("Base clients"));
    f.manager->start(t);
    // The failure comes from a real process ending, at a moment the manual clock does not control,
    // so the test waits for the state itself and not for a fixed delay.
    ASSERT_TRUE(kol::test::waitUntil([&] { return f.manager->state(t).state == TunnelStatus::State::failed; }));
    TunnelsView view(*f.manager, f.credentials);
    view.show();
    settle();
    QTableWidget* table = view.table();
    ASSERT_EQ(table->rowCount(), 1);
    const QString shown = table->item(0, 5)->text();
    EXPECT_TRUE(shown.contains(QStringLiteral("ouvrez une fois la session SSH pour la vérifier"))) << shown.toStdString();
    // Every wrapped line of it fits in the row, at the column's width.
    const int needed =
        table->fontMetrics().boundingRect(QRect(0, 0, table->columnWidth(5) - 10, 100000), Qt::TextWordWrap, shown).height();
    // The measuring rectangle is 100000 high, so only the column's width limits the text and
    // `needed` is the height of all its wrapped lines.
    EXPECT_GE(table->rowHeight(0), needed);
    // Strictly more than two line heights: with a spacing of 17 pixels, a row of 34 would not
    // pass.
    EXPECT_GT(table->rowHeight(0), 2 * table->fontMetrics().lineSpacing()) << "the advice is not cut to one line";
    // The names are wider than the status.
    EXPECT_GT(table->columnWidth(1), table->columnWidth(5));
    EXPECT_GT(table->columnWidth(4), table->columnWidth(5));
    EXPECT_GE(table->columnWidth(1), 120);
    EXPECT_GE(table->columnWidth(4), 100);
    test::saveScreenshot(&view, QStringLiteral("tunnels-failed-with-advice"));

    // The advice names the synchronisation page; the row's menu leads there.
    EXPECT_TRUE(table->item(0, 5)->toolTip().contains(QStringLiteral("Réglages › Synchronisation")));
    int opened = 0;
    // The view only calls this function; what opens the settings is supplied from outside, so a
    // counter is enough to see the action arrive.
    view.openSyncSettings = [&] { ++opened; };
    QMenu menu;
    view.fillContextMenu(menu, 0);
    QAction* toSync = nullptr;
    // Looked up by its text, since this entry comes on top of the usual ones and its position is
    // not part of what is checked.
    for (QAction* action : menu.actions())
        if (action->text() == QStringLiteral("Ouvrir Réglages › Synchronisation"))
            toSync = action;
    ASSERT_NE(toSync, nullptr);
    toSync->trigger();
    EXPECT_EQ(opened, 1);

    // A long failure keeps its first line and its advice, in two lines.
    TunnelStatus chatty = TunnelStatus::failed(QStringLiteral("un\ndeux\ntrois\nQue faire."));
    // Four lines become two: "deux" and "trois" go, the ellipsis on "un" marks the cut, and the
    // last line is kept because it carries the advice.
    EXPECT_EQ(TunnelsView::shownStatus(chatty), QStringLiteral("un…\nQue faire."));
    // Two lines already fit, so nothing is dropped and no ellipsis is added.
    EXPECT_EQ(TunnelsView::shownStatus(TunnelStatus::failed(QStringLiteral("un\ndeux"))), QStringLiteral("un\ndeux"));
}

// ssh's changed-host-key banner becomes the terminal's words in the row: the identity changed,
// and (the line kept when the text is cut) how to check it.
TEST(TunnelsView, AChangedHostKeyIsSaidInFrenchInTheRow)
{
    // The quotes around EOF make the shell pass the banner on unchanged, and cat sends it to the
    // error output, where ssh writes it.
    Fixture f("cat >&2 <<'EOF'\n"
              "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
              "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
              "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
              "The fingerprint for the ED25519 key sent by the remote host is\n"
              "SHA256:u5zFJvQ3GhXQ0OQYdGsUe7R1fOV2Vz1l0m+9o3oR3Xk.\n"
              "Offending ECDSA key in /root/.ssh/known_hosts:3\n"
              "Host key for bastion.exemple.fr has changed and you have requested strict checking.\n"
              "Host key verification failed.\n"
              "EOF\n"
              "exit 255\n");
    const Tunnel t = f.add(QStringLiteral("Base clients"));
    f.manager->start(t);
    ASSERT_TRUE(kol::test::waitUntil([&] { return f.manager->state(t).state == TunnelStatus::State::failed; }));
    TunnelsView view(*f.manager, f.credentials);
    view.resize(1100, 360);
    view.show();
    settle();
    QTableWidget* table = view.table();
    ASSERT_EQ(table->rowCount(), 1);
    const QString shown = table->item(0, 5)->text();
    // The banner's frame must not reach the row; its first line would otherwise be a row of signs
    // that tells the user nothing.
    EXPECT_FALSE(shown.contains(QStringLiteral("@@@"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("L'identité de « Base clients » a changé…\n"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("comparez l'empreinte « Maintenant » avec la sienne"))) << shown.toStdString();
    const QString tip = table->item(0, 5)->toolTip();
    // The tooltip has room for what the row leaves out. The key type is the one of the key just
    // received (ED25519), not that of the offending known_hosts entry (ECDSA), and the full stop
    // ending ssh's sentence is not taken as part of the fingerprint.
    EXPECT_TRUE(tip.contains(QStringLiteral("Maintenant : SHA256:u5zFJvQ3GhXQ0OQYdGsUe7R1fOV2Vz1l0m+9o3oR3Xk (ED25519)")))
        << tip.toStdString();
    // The command carries the tunnel's real host, ready to be copied.
    EXPECT_TRUE(tip.contains(QStringLiteral("ssh-keygen -R bastion.exemple.fr"))) << tip.toStdString();
    test::saveScreenshot(&view, QStringLiteral("tunnels-changed-host-key"));
}

// displayTarget() needs only a tunnel and a credential store, so the cases run with no window and
// no manager.
TEST(TunnelsView, ServerColumn)
{
    FakeCredentials store;
    const TunnelCredential ops = store.make(QStringLiteral("Ops"), QStringLiteral("ops"));
    const TunnelCredential blank = store.make(QStringLiteral("Vide"), QString());
    // The rules the cases cover: port 22 is left out and another one is written; the tunnel's own
    // user wins over the credential's ("moi" over "ops"); and when no user can be found, whether
    // the credential is unknown or has an empty user, the host stands alone with no "@".
    const struct {
        QString user;
        qint64 port;
        std::optional<QUuid> credential;
        QString expected;
    } cases[] = {
        {QStringLiteral("admin"), 22, std::nullopt, QStringLiteral("admin@srv")},
        {QStringLiteral("admin"), 2222, std::nullopt, QStringLiteral("admin@srv:2222")},
        {QString(), 22, std::nullopt, QStringLiteral("srv")},
        {QString(), 22, ops.id, QStringLiteral("ops@srv")},
        {QString(), 22, QUuid::createUuid(), QStringLiteral("srv")},
        {QString(), 22, blank.id, QStringLiteral("srv")},
        {QStringLiteral("moi"), 22, ops.id, QStringLiteral("moi@srv")},
    };
    for (const auto& c : cases) {
        // A new tunnel for each case, so no user, port or credential is carried over from the
        // previous one.
        Tunnel t;
        t.sshHost = QStringLiteral("srv");
        t.sshUser = c.user;
        t.sshPort = c.port;
        t.credentialID = c.credential;
        EXPECT_EQ(TunnelsView::displayTarget(t, store), c.expected);
    }
}

// One editor is taken through the three kinds in turn and then saved, so each step starts from
// what the previous ones typed. A second editor is then opened on the saved tunnel and left
// without saving.
TEST(TunnelEditor, OneScreenshotPerKindAndTheRulesOnScreen)
{
    Fixture f;
    TunnelsView view(*f.manager, f.credentials);
    view.show();
    button(&view, "newTunnel")->click();
    settle();
    TunnelEditor* editor = view.editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->size(), QSize(560, 560));
    QPushButton* save = button(editor, "save");
    EXPECT_FALSE(save->isEnabled());  // no SSH host yet
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("explanation"))->text(),
              QStringLiteral("Les clients de cet ordinateur se connectent à 127.0.0.1:8080 ; le trafic ressort du serveur "
                             "SSH vers localhost:80."));
    EXPECT_EQ(editor->findChild<QGroupBox*>(QStringLiteral("listenGroup"))->title(), QStringLiteral("Écoute sur cet ordinateur"));
    test::saveScreenshot(editor, QStringLiteral("tunnel-editor-local"));

    // Typed key by key, so the field sends the same signals as for a user; setText() would not
    // send textEdited.
    QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("sshHost")), QStringLiteral("bastion"));
    EXPECT_TRUE(save->isEnabled());
    editor->findChild<QToolButton*>(QStringLiteral("kind-remote"))->click();
    EXPECT_EQ(editor->findChild<QGroupBox*>(QStringLiteral("listenGroup"))->title(), QStringLiteral("Écoute sur le serveur SSH"));
    // With the remote kind the listening side is the SSH server, and the local listening address
    // is no longer offered.
    EXPECT_FALSE(editor->findChild<QLineEdit*>(QStringLiteral("listenHost"))->isVisible());
    test::saveScreenshot(editor, QStringLiteral("tunnel-editor-remote"));
    editor->findChild<QToolButton*>(QStringLiteral("kind-dynamic"))->click();
    // A SOCKS client names its destination with each connection, so the dynamic kind has no fixed
    // one to ask for.
    EXPECT_FALSE(editor->findChild<QGroupBox*>(QStringLiteral("destinationGroup"))->isVisible());

    // Password mode with no credential stored: a new password, required.
    QComboBox* auth = editor->findChild<QComboBox*>(QStringLiteral("authentication"));
    auth->setCurrentIndex(1);
    Q_EMIT auth->activated(1);
    QLineEdit* password = editor->findChild<QLineEdit*>(QStringLiteral("password"));
    EXPECT_TRUE(password->isVisible());
    // The note asks for the user first. Saving needs both the user and the password: it is still
    // refused once "admin" is typed, and allowed when the password follows.
    EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("passwordNote"))->text(), QStringLiteral("Indiquez l'utilisateur du serveur SSH."));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("sshUser")), QStringLiteral("admin"));
    EXPECT_FALSE(save->isEnabled());
    QTest::keyClicks(password, QStringLiteral("s3cret"));
    EXPECT_TRUE(save->isEnabled());
    test::saveScreenshot(editor, QStringLiteral("tunnel-editor-dynamic-password"));
    save->click();
    settle();
    ASSERT_EQ(f.manager->tunnels().size(), 1);
    const Tunnel saved = f.manager->tunnels()[0];
    EXPECT_EQ(saved.kind, TunnelKind::dynamic);
    EXPECT_EQ(saved.destinationHost, QStringLiteral("localhost"));  // hidden fields kept
    // Saving did two things: it put the password in the store under a new credential, and it
    // linked the tunnel to that credential by its identifier. The tunnel itself does not carry the
    // password.
    ASSERT_EQ(f.credentials.list.size(), 1);
    EXPECT_EQ(saved.credentialID, f.credentials.list[0].id);
    EXPECT_EQ(f.credentials.passwords.value(saved.credentialID.value()), QStringLiteral("s3cret"));
    EXPECT_EQ(view.editor(), nullptr);

    // A tunnel whose credential was deleted: "Demandé au démarrage".
    Tunnel orphan = saved;
    // A random identifier that no stored credential has, which is what a tunnel is left with when
    // its credential is deleted.
    orphan.credentialID = QUuid::createUuid();
    f.manager->upsert(orphan);
    view.edit(orphan, false);
    settle();
    QComboBox* credential = view.editor()->findChild<QComboBox*>(QStringLiteral("credential"));
    EXPECT_EQ(credential->currentText(), QStringLiteral("Demandé au démarrage"));
    test::saveScreenshot(view.editor(), QStringLiteral("tunnel-editor-missing-credential"));
    QTest::keyClick(view.editor(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(view.editor(), nullptr);
    // Escape leaves the tunnel as it was: the dangling identifier is still there, although the
    // editor displayed the choice to ask at start.
    EXPECT_EQ(f.manager->tunnels()[0].credentialID, orphan.credentialID);
}

// The editor of a new tunnel on the port another one listens on says which one, and cannot save
// until the port is changed.
TEST(TunnelEditor, APortAnotherTunnelUsesIsSaidAndCannotBeSaved)
{
    Fixture f;
    f.add(QStringLiteral("Intranet")); // 127.0.0.1:8080
    TunnelsView view(*f.manager, f.credentials);
    view.show();
    button(&view, "newTunnel")->click();
    settle();
    TunnelEditor* editor = view.editor();
    ASSERT_NE(editor, nullptr);
    // With the host filled in, the port is the one thing left that can hold back the save button.
    QTest::keyClicks(editor->findChild<QLineEdit*>(QStringLiteral("sshHost")), QStringLiteral("bastion"));
    QPushButton* save = button(editor, "save");
    QLabel* note = editor->findChild<QLabel*>(QStringLiteral("portNote"));
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Le port 8080 est déjà celui du tunnel « Intranet » : choisissez-en un autre."));
    test::saveScreenshot(editor, QStringLiteral("tunnel-editor-port-taken"));
    // One port further is free, so the note and the refusal go at once, without trying to save.
    editor->findChild<QSpinBox*>(QStringLiteral("listenPort"))->setValue(8081);
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(note->isVisible());
}

// One unnamed tunnel is asked about several times in a row, each question ending in a different
// way. The credential kept by one question is read again at the end, so the order of the blocks
// matters.
TEST(TunnelPasswordPrompt, AskCancelRememberAndWithdraw)
{
    Fixture f;
    TunnelPasswordPrompt prompt(f.credentials, *f.manager, nullptr, nullptr);
    EXPECT_TRUE(TunnelPasswordPrompt::helperURL().endsWith(QStringLiteral("/kolvenmark-askpass")));
    // The helper is looked for beside the running executable, not through PATH or the current
    // folder.
    EXPECT_EQ(QFileInfo(TunnelPasswordPrompt::helperURL()).absolutePath(), QCoreApplication::applicationDirPath());
    const Tunnel t = f.add(QString());

    // Two levels: the outer one says whether the callback was called, the inner one whether it
    // received a password. A refusal is therefore a filled outer value around an empty inner one,
    // distinct from no answer at all.
    std::optional<std::optional<QString>> got;
    const auto answer = [&](std::optional<SecretText> value) {
        // Both branches build the inner optional by name; a bare std::nullopt would empty the
        // outer level and make a refusal look like a callback that never came.
        got = value ? std::optional<QString>(value->toString()) : std::optional<QString>();
    };
    // Looked up anew at each use, because every ask() opens another dialog and a kept pointer
    // would outlive the one it came from. It needs a question to be open.
    const auto field = [&] { return prompt.question(t.id)->findChild<QLineEdit*>(QStringLiteral("promptPassword")); };

    // ask() returns while the question is still open; the answer comes later through the callback,
    // and question() gives the dialog in the meantime.
    prompt.ask(t, QStringLiteral("admin"), answer);
    QDialog* dialog = prompt.question(t.id);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("promptMessage"))->text(), QStringLiteral("Tunnel « ") + t.summary() + QStringLiteral(" »"));
    // The password first, the choice to keep it under it.
    const QLayout* rows = dialog->layout();
    EXPECT_LT(rows->indexOf(field()), rows->indexOf(dialog->findChild<QCheckBox*>(QStringLiteral("promptKeep"))));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("promptInformative"))->text(),
              QStringLiteral("Aucun mot de passe n'est enregistré pour ce tunnel. Entrez celui de admin@bastion.exemple.fr pour le démarrer."));
    EXPECT_EQ(field()->echoMode(), QLineEdit::Password);
    test::saveScreenshot(dialog, QStringLiteral("tunnel-password-prompt"));
    button(dialog, "promptStart")->click();  // empty field
    ASSERT_TRUE(got.has_value());
    // Starting with an empty field counts as giving no password, not as giving an empty one.
    EXPECT_FALSE(got->has_value());

    // Cleared before each new question, or the previous answer would satisfy the checks that
    // follow.
    got.reset();
    prompt.ask(t, QStringLiteral("admin"), answer);
    prompt.cancel(t.id);
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    prompt.cancel(t.id);  // nothing open: nothing happens

    // A question that goes without an end of its own (its window deleted) answers nothing, once.
    int answers = 0;
    prompt.ask(t, QStringLiteral("admin"), [&](std::optional<SecretText> value) {
        ++answers;
        EXPECT_FALSE(value.has_value());
    });
    delete prompt.question(t.id);
    // Counted, because a callback called twice with the same empty value would not show in the
    // value alone. It has already run when delete returns, with no turn of the event loop.
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(prompt.question(t.id), nullptr);

    got.reset();
    prompt.ask(t, QStringLiteral("admin"), answer);
    field()->setText(QStringLiteral("tapé"));
    prompt.question(t.id)->findChild<QCheckBox*>(QStringLiteral("promptKeep"))->setChecked(true);
    button(prompt.question(t.id), "promptStart")->click();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(**got, QStringLiteral("tapé"));
    // Exactly one: the earlier questions, which ended without a password, stored nothing.
    ASSERT_EQ(f.credentials.list.size(), 1);
    EXPECT_EQ(f.credentials.list[0].name, QStringLiteral("Tunnel « ") + t.summary() + QStringLiteral(" »"));
    EXPECT_EQ(f.credentials.list[0].username, QStringLiteral("admin"));
    // Read back from the manager, since the link is written on its stored tunnel; the local `t`
    // still has no credential.
    EXPECT_EQ(f.manager->tunnel(t.id)->credentialID, f.credentials.list[0].id);

    // The vault refuses: the typed password still serves this start.
    f.credentials.vaultRefuses = true;
    got.reset();
    prompt.ask(t, QStringLiteral("admin"), answer);
    field()->setText(QStringLiteral("encore"));
    prompt.question(t.id)->findChild<QCheckBox*>(QStringLiteral("promptKeep"))->setChecked(true);
    button(prompt.question(t.id), "promptStart")->click();
    // The answer is delivered although storing it failed; the failure is reported apart, through
    // the manager's last error, with the store's own reason at the end.
    EXPECT_EQ(**got, QStringLiteral("encore"));
    EXPECT_EQ(f.manager->lastError(), QStringLiteral("Enregistrement du mot de passe impossible : Trousseau indisponible"));

    // The logins record reads the credential's stored password.
    const TunnelLogins logins = prompt.logins(QStringLiteral("/x/kolvenmark-askpass"));
    EXPECT_EQ(logins.helper, QStringLiteral("/x/kolvenmark-askpass"));
    // Given the manager's tunnel and not `t`, which lacks the credential's identifier.
    const auto info = logins.credential(*f.manager->tunnel(t.id));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->user, QStringLiteral("admin"));
    // Still the first password kept: the refused attempt with "encore" did not replace it.
    EXPECT_EQ(info->password->toString(), QStringLiteral("tapé"));
    Tunnel none = t;
    none.credentialID.reset();
    // No credential gives no record at all, unlike a credential whose password is missing, which
    // gives a record with its user and an empty password.
    EXPECT_FALSE(logins.credential(none).has_value());
}

// The question of a tunnel whose credential's password the keyring did not give says why, so that
// nobody takes a locked or unreadable keyring for a password never saved.
TEST(TunnelPasswordPrompt, TheQuestionSaysWhyTheStoredPasswordIsNotThere)
{
    using Keyring = test::FakeCredentials::Keyring;
    // One state of the keyring and the exact question it must lead to. `stored` says whether a
    // password is put in the store before the keyring changes state; `name` marks the failing case
    // and names its screenshot.
    struct Case {
        const char* name;
        Keyring keyring;
        bool stored;
        const char* text;
    };
    const Case cases[] = {
        {"nothingStored", Keyring::open, false,
         "Aucun mot de passe n'est enregistré pour ce tunnel. Entrez celui de exploitation@bastion.exemple.fr pour le démarrer."},
        {"locked", Keyring::locked, true,
         "Le trousseau est verrouillé : le mot de passe enregistré pour ce tunnel ne peut pas être lu. "
         "Déverrouillez le trousseau, ou entrez celui de exploitation@bastion.exemple.fr pour le démarrer."},
        {"unreadable", Keyring::unreadable, true,
         "Le trousseau n'a pas pu être lu : le mot de passe enregistré pour ce tunnel n'est pas disponible. "
         "Entrez celui de exploitation@bastion.exemple.fr pour le démarrer."},
    };
    for (const Case& c : cases) {
        // Everything is rebuilt for each case, so no credential or keyring state passes to the
        // next. The prompt is declared after the fixture and so destroyed before it, as it uses
        // the fixture's credentials and manager.
        Fixture f;
        TunnelPasswordPrompt prompt(f.credentials, *f.manager, nullptr, nullptr);
        Tunnel t = f.add(QStringLiteral("Base"));
        // With its own user removed, the tunnel has only the credential's, which is why the
        // expected texts say "exploitation" and not "admin". These changes stay in the local copy:
        // the question is built from the tunnel passed in, not from the stored one.
        t.sshUser.clear();
        t.credentialID = f.credentials.make(QStringLiteral("Bastion"), QStringLiteral("exploitation"),
                                            c.stored ? QStringLiteral("gardé") : QString()).id;
        // Set after the credential is made, so the password is first stored and only then becomes
        // impossible to read.
        f.credentials.keyring = c.keyring;
        const TunnelLogins logins = prompt.logins(QStringLiteral("/x/kolvenmark-askpass"));
        // As the tunnel does once ssh asks: the stored password, else the question.
        const auto info = logins.credential(t);
        ASSERT_TRUE(info.has_value()) << c.name;
        // The password is absent in all three cases, so this value alone cannot tell them apart;
        // the difference has to show in the question's text.
        EXPECT_FALSE(info->password.has_value()) << c.name;
        // Asked through the logins record, with the user it just gave; the dialog still belongs to
        // `prompt`, which is how question() finds it below.
        logins.ask(t, info->user, [](std::optional<SecretText>) {});
        QDialog* dialog = prompt.question(t.id);
        ASSERT_NE(dialog, nullptr) << c.name;
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("promptInformative"))->text(), QString::fromUtf8(c.text)) << c.name;
        test::saveScreenshot(dialog, QStringLiteral("tunnel-password-prompt-") + QLatin1String(c.name));
        // Ends the question while the prompt and the fixture still exist; the callback has nothing
        // to do with the empty answer.
        prompt.cancel(t.id);
    }
}
