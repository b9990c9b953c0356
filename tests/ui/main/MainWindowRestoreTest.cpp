// What the main window brings back at start: the tabs of the last run with their side file
// browsers, and the sessions from their backup with everything kept per session.
#include "support/Screenshot.h"
#include "support/StateSetup.h"
#include "support/Wait.h"
#include "app/AppState.h"
#include "app/OpenTab.h"
#include "model/AppSettings.h"
#include "model/QtPrinters.h"
#include "model/SessionStore.h"
#include "monitoring/LastMeasureStore.h"
#include "terminal/KolvenmarkTerminalView.h"
#include "terminal/TerminalController.h"
#include "terminal/TerminalEmulator.h"
#include "ui/files/SFTPBrowserView.h"
#include "ui/files/SFTPPanel.h"
#include "ui/main/MainWindow.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace kol;
using kol::test::setupIn;
using kol::test::waitUntil;

namespace {

// A stored SSH session to a loopback port nobody listens on: its tab stays at "waiting".
Session sshSession(const QString& name)
{
    Session s;
    s.name = name;
    s.host = QStringLiteral("127.0.0.1");
    s.port = 1;
    s.username = QStringLiteral("personne");
    return s;
}

// Waits as the running program does, inside its event loop: there, a deletion posted while the
// window was first shown (before the loop started) never comes.
bool waitInLoop(const std::function<bool()>& condition, int ceilingMs)
{
    QEventLoop loop;
    bool met = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(ceilingMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return met;
}

// A sessions.json that does not decode.
void damageSessions(const QTemporaryDir& dir)
{
    QFile damaged(dir.path() + "/sessions.json");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{ pas du JSON");
}

QList<SFTPBrowserView*> shownPanes(const SFTPPanel& panel)
{
    QList<SFTPBrowserView*> shown;
    for (SFTPBrowserView* pane : panel.findChildren<SFTPBrowserView*>(Qt::FindDirectChildrenOnly))
        if (pane->isVisibleTo(&panel))
            shown << pane;
    return shown;
}

} // namespace

TEST(MainWindowRestore, RestoredSshTabsShowOneFilesPane)
{
    QTemporaryDir dir;
    {
        AppState earlier(setupIn(dir));
        earlier.settings().setRestoreTabs(true);
        earlier.restoreTabsIfNeeded(); // nothing saved yet; from here the tabs are saved
        for (const QString& name : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
            Session s = sshSession(name);
            ASSERT_TRUE(earlier.store().upsert(s));
            earlier.open(s, true);
        }
        ASSERT_EQ(earlier.currentSavedTabs().tabs.size(), 2);
        earlier.prepareForQuit();
    }

    AppState state(setupIn(dir));
    state.setSidebarMode(SidebarMode::sftp);
    MainWindow window(state);
    window.resize(1400, 900);
    window.show(); // the restore runs here, before any event is handled
    ASSERT_EQ(state.tabs().size(), 2);
    auto* panel = window.findChild<SFTPPanel*>();
    ASSERT_NE(panel, nullptr);
    const auto oneWaitingPane = [&] {
        const QList<SFTPBrowserView*> shown = shownPanes(*panel);
        if (shown.size() != 1 || shown.first() != panel->pane())
            return false;
        // The panes of the tabs shown before are gone, not merely hidden.
        if (panel->findChildren<SFTPBrowserView*>().size() != 1)
            return false;
        const std::optional<SFTPBrowserView::StatusText> status =
            SFTPBrowserView::statusText(*state.selectedTab()->sidebarBrowser()->model());
        return status && status->text == QStringLiteral("En attente de la connexion SSH…");
    };
    EXPECT_TRUE(waitInLoop(oneWaitingPane, 3000))
        << shownPanes(*panel).size() << " volets affichés, " << panel->findChildren<SFTPBrowserView*>().size() << " en tout";
    test::saveScreenshot(&window, "main-window-restored-ssh-tabs-files");

    // Going from tab to tab keeps one pane, the selected tab's.
    for (OpenTab* tab : state.tabs()) {
        state.setSelectedTabID(tab->id);
        EXPECT_TRUE(waitInLoop([&] {
            const QList<SFTPBrowserView*> shown = shownPanes(*panel);
            return shown.size() == 1 && shown.first() == panel->pane();
        }, 3000)) << shownPanes(*panel).size() << " volets affichés";
    }
}

TEST(MainWindowRestore, MeasuresAndAlertsSurviveTheBackupQuestion)
{
    QTemporaryDir source;
    Session web = sshSession(QStringLiteral("web"));
    Session base = sshSession(QStringLiteral("base"));
    {
        SessionStore earlier(source.path());
        earlier.upsert(web);
        earlier.upsert(base); // the second save leaves the first list as the backup
        earlier.upsert(sshSession(QStringLiteral("troisième")));
    }
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(source.path() + "/sessions.json.bak", dir.path() + "/sessions.json.bak"));
    damageSessions(dir);
    QHash<QUuid, LastMeasure> measures;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 600, Qt::UTC);
    measures.insert(web.id, LastMeasure{when, QStringLiteral("/"), 97.0, 40.0});
    measures.insert(base.id, LastMeasure{when, std::nullopt, std::nullopt, 98.0});
    const QByteArray measuresFile = LastMeasureStore::encode(measures);
    {
        QFile file(dir.path() + "/last-measures.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(measuresFile);
    }

    AppState state(setupIn(dir));
    ASSERT_TRUE(state.store().restorableBackup());
    MainWindow window(state);
    window.resize(1400, 900);
    window.show();
    QMessageBox* offer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        offer = window.findChild<QMessageBox*>("backupQuestion");
        return offer && offer->isVisible();
    }));
    // The home page is up behind the question, its session list still empty.
    EXPECT_EQ(state.lastMeasures().measures(), measures);
    QFile onDisk(dir.path() + "/last-measures.json");
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    EXPECT_EQ(onDisk.readAll(), measuresFile);
    onDisk.close();

    offer->findChild<QPushButton*>("backupRestore")->click();
    ASSERT_TRUE(waitUntil([&] { return state.store().sessions().size() == 2; }));
    EXPECT_EQ(state.lastMeasures().measures(), measures);
    // "À regarder" shows both servers.
    QStringList titles;
    EXPECT_TRUE(waitUntil([&] {
        titles.clear();
        for (QWidget* card : window.findChildren<QWidget*>("alertCard"))
            if (card->isVisible())
                titles << card->findChild<QLabel*>("cardTitle")->text();
        return titles.size() == 2;
    })) << titles.join(" | ").toStdString();
    EXPECT_TRUE(titles.join(" | ").contains("web : disque / plein à 97 %")) << titles.join(" | ").toStdString();
    test::saveScreenshot(&window, "main-window-restored-backup-alerts");

    // Once the list is whole again, a deleted session's measure goes at the next visit.
    state.store().deleteSessions({base.id});
    state.openLocalTerminal();
    state.setSelectedTabID(std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return state.lastMeasures().measures().size() == 1; }));
}

// Terminals of restored tabs that are not shown start at the size they will be shown at, the tab
// area's: what they print at connection is laid out for it.
TEST(MainWindowRestore, TerminalsOfTabsNotShownStartAtTheTabAreasSize)
{
    QTemporaryDir dir;
    {
        AppState earlier(setupIn(dir));
        earlier.settings().setRestoreTabs(true);
        earlier.restoreTabsIfNeeded(); // nothing saved yet; from here the tabs are saved
        for (const QString& name : {QStringLiteral("un"), QStringLiteral("deux"), QStringLiteral("trois")}) {
            Session s;
            s.type = SessionType::shell;
            s.name = name;
            s.ssh.remoteCommand = QStringLiteral("stty size; exec sleep 30");
            ASSERT_TRUE(earlier.store().upsert(s));
            earlier.open(s, true);
        }
        ASSERT_EQ(earlier.currentSavedTabs().tabs.size(), 3);
        earlier.prepareForQuit();
    }

    AppState state(setupIn(dir));
    MainWindow window(state);
    window.resize(1400, 900);
    window.show();
    ASSERT_EQ(state.tabs().size(), 3);
    const auto printed = [](const OpenTab* tab) {
        return tab->terminal()->view()->emulator().lineText(0).trimmed();
    };
    ASSERT_TRUE(waitInLoop([&] {
        for (const OpenTab* tab : state.tabs())
            if (printed(tab).isEmpty())
                return false;
        return true;
    }, 10000));
    const TerminalEmulator& shown = state.selectedTab()->terminal()->view()->emulator();
    ASSERT_TRUE(waitInLoop([&] { return shown.columns() > 100; }, 3000)) << shown.columns();
    const QString size = QStringLiteral("%1 %2").arg(shown.rows()).arg(shown.columns());
    for (const OpenTab* tab : state.tabs()) {
        if (tab != state.selectedTab()) {
            EXPECT_EQ(printed(tab), size) << tab->title().toStdString();
        }
    }
}

// A damaged sessions.json without a backup: the running window says so above the sessions list
// (what failed, where the file goes or went, what to do) until the notice is closed, and the
// first change moves the file aside where the notice then points.
TEST(MainWindowRestore, ADamagedListWithoutBackupIsSaidInTheSidebar)
{
    QTemporaryDir dir;
    damageSessions(dir);
    AppState state(setupIn(dir));
    ASSERT_FALSE(state.store().restorableBackup());
    MainWindow window(state);
    window.resize(1400, 900);
    window.show();
    QWidget* notice = nullptr;
    ASSERT_TRUE(waitInLoop([&] {
        notice = window.findChild<QWidget*>("sessionsNotice");
        return notice && notice->isVisible();
    }, 5000));
    auto* text = notice->findChild<QLabel*>("sessionsNoticeText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(QStringLiteral("Lecture de %1 impossible").arg(dir.path() + "/sessions.json")))
        << text->text().toStdString();
    EXPECT_TRUE(text->text().contains(QStringLiteral("sessions.json.illisible-"))) << text->text().toStdString();
    test::saveScreenshot(&window, "main-window-damaged-sessions-notice");

    // Closed, it stays closed while nothing new happens.
    notice->findChild<QPushButton*>("sessionsNoticeDismiss")->click();
    EXPECT_FALSE(notice->isVisible());

    // The first change sets the file aside: the notice comes back with its place.
    ASSERT_TRUE(state.store().upsert(sshSession(QStringLiteral("nouvelle"))));
    ASSERT_TRUE(waitInLoop([&] { return notice->isVisible(); }, 3000));
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("sessions.json.illisible-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(text->text().contains(dir.path() + "/" + aside.first())) << text->text().toStdString();
    QFile kept(dir.path() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ pas du JSON"));
    test::saveScreenshot(&window, "main-window-damaged-sessions-set-aside");
}

// The tabs of the last run come back after "Restaurer la copie de sauvegarde": the restore waits
// for the answer instead of leaving out every stored session the empty list did not hold.
TEST(MainWindowRestore, TabsComeBackWithTheRestoredBackup)
{
    QTemporaryDir dir;
    {
        AppState earlier(setupIn(dir));
        earlier.settings().setRestoreTabs(true);
        earlier.restoreTabsIfNeeded();
        for (const QString& name : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
            Session s = sshSession(name);
            ASSERT_TRUE(earlier.store().upsert(s));
            earlier.open(s, true);
        }
        // One more save: the backup then holds both.
        ASSERT_TRUE(earlier.store().upsert(*earlier.store().session(earlier.store().sessions().first().id)));
        ASSERT_EQ(earlier.currentSavedTabs().tabs.size(), 2);
        earlier.prepareForQuit();
    }
    damageSessions(dir);

    AppState state(setupIn(dir));
    ASSERT_TRUE(state.store().restorableBackup());
    MainWindow window(state);
    window.resize(1400, 900);
    window.show();
    QMessageBox* offer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        offer = window.findChild<QMessageBox*>("backupQuestion");
        return offer && offer->isVisible();
    }));
    offer->findChild<QPushButton*>("backupRestore")->click();
    ASSERT_TRUE(waitInLoop([&] { return state.tabs().size() == 2; }, 5000)) << state.tabs().size();
    QStringList names;
    for (const OpenTab* tab : state.tabs())
        names << (tab->session ? tab->session->name : QStringLiteral("(local)"));
    EXPECT_EQ(names, (QStringList{"alpha", "beta"}));
    // And they stay saved for the next start.
    ASSERT_TRUE(waitInLoop([&] { return state.tabsStateReady(); }, 3000));
    EXPECT_EQ(state.currentSavedTabs().tabs.size(), 2);
}
