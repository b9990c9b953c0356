// open-tabs.json: what is worth saving, the file itself, and the restore at the next launch.
#include "AppStateHelpers.h"

#include "model/AppSettings.h"
#include "model/QtPrinters.h"
#include "model/SessionStore.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kol;
using namespace kol::test;

namespace {

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure therefore
// ends only this helper, not the test that called it. The QFile closes on return, so the bytes are
// on disk before the caller goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(TabRestore, RoundTripRestoresTheTabsAndTheSelection)
{
    // The folder outlives both fixtures: f and then g use it as two successive launches of the
    // application.
    QTemporaryDir dir;
    Session stored;
    Session quick;
    {
        StateFixture f(dir.path());
        f.state->settings().setRestoreTabs(true);
        // The restore step must run even with no file, since it is what marks the tabs state as
        // ready.
        f.state->restoreTabsIfNeeded(); // nothing saved yet
        ASSERT_TRUE(f.state->tabsStateReady());
        stored = f.saved(QStringLiteral("web"));
        quick = *AppState::quickConnectSession(QStringLiteral("bob@127.0.0.1:1"), {}, false);
        f.state->openLocalTerminal();
        f.state->open(stored, true);
        f.state->runInTerminal(QStringLiteral("une commande"), QStringLiteral("true")); // not saved
        f.state->open(quick, false);
        // Index 3 is the quick-connect tab, after the local terminal, the stored session and the
        // command tab.
        f.state->setSelectedTabID(f.state->tabs()[3]->id);

        const SavedTabs saved = f.state->currentSavedTabs();
        ASSERT_EQ(saved.tabs.size(), 3);
        // A local terminal has no session to record, so it is saved as an entry with no fields.
        EXPECT_EQ(saved.tabs[0], SavedTab{});
        EXPECT_EQ(saved.tabs[1].stored, std::optional<bool>(true));
        EXPECT_EQ(saved.tabs[2].stored, std::optional<bool>(false));
        // The selection is an index into the saved tabs, not the open ones. With the command tab
        // left out, open tab 3 becomes saved tab 2.
        EXPECT_EQ(saved.selected, std::optional<qint64>(2));
        // Must have written the file by the time it returns: the checks below read it without
        // waiting.
        f.state->prepareForQuit();
        EXPECT_EQ(QFileInfo(f.state->tabRestore().fileURL()).permissions() & 0077, 0);
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(f.state->tabRestore().fileURL()).constData(), &st), 0);
        // The mask keeps the nine permission bits and drops the file type. Only the owner may read
        // or write the file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // The stored session was renamed meanwhile: the edited version opens.
    {
        // A separate store on the same folder makes the change between the two launches. The id is
        // kept, so upsert replaces the session instead of adding one.
        SessionStore store(dir.path());
        Session renamed = *store.session(stored.id);
        renamed.name = QStringLiteral("web-renommé");
        store.upsert(renamed);
    }
    StateFixture g(dir.path());
    g.state->restoreTabsIfNeeded();
    ASSERT_EQ(g.state->tabs().size(), 3);
    EXPECT_EQ(g.state->tabs()[0]->baseTitle(), "Terminal local");
    // The title comes from the store, looked up by id, and not from the copy of the session saved
    // with the tabs.
    EXPECT_EQ(g.state->tabs()[1]->baseTitle(), QString::fromUtf8("web-renommé"));
    EXPECT_TRUE(g.state->tabs()[1]->openedFromStore);
    EXPECT_EQ(g.state->tabs()[2]->session->username, "bob");
    EXPECT_EQ(g.state->selectedTabID(), g.state->tabs()[2]->id);
    // Restoring is no use of the session.
    EXPECT_EQ(g.state->store().session(stored.id)->lastUsed, g.onDisk(stored.id)->lastUsed);
    // Once.
    g.state->restoreTabsIfNeeded();
    EXPECT_EQ(g.state->tabs().size(), 3);
}

TEST(TabRestore, DeletedStoredSessionsAreNeitherSavedNorRestored)
{
    StateFixture f;
    f.state->settings().setRestoreTabs(true);
    const Session gone = f.saved(QStringLiteral("parti"));
    f.state->open(gone, true);
    // The tab is still open when its session is deleted, and must then drop out of what would be
    // saved.
    f.state->store().deleteSessions({gone.id});
    EXPECT_TRUE(f.state->currentSavedTabs().tabs.isEmpty());

    SavedTabs file;
    // Written by hand because currentSavedTabs() leaves the deleted session out. This stands for a
    // session deleted after the tabs were saved, with the local terminal behind it selected.
    file.tabs = {SavedTab{gone, true}, SavedTab{}};
    file.selected = 1;
    writeFile(f.state->tabRestore().fileURL(), file.encode());
    // The setting isn't turned on again here: g finds it in the folder it shares with f.
    StateFixture g(f.folder);
    g.state->restoreTabsIfNeeded();
    ASSERT_EQ(g.state->tabs().size(), 1);
    EXPECT_EQ(g.state->tabs()[0]->baseTitle(), "Terminal local");
    // "selected" 1 now points past the tabs opened: the home page.
    EXPECT_FALSE(g.state->selectedTabID().has_value());
}

TEST(TabRestore, DamagedOrForeignFilesRestoreNothing)
{
    // The damage goes one level deeper each time: not JSON, no tabs key, tabs that are not an
    // array, an entry that is not an object, and a session of unknown type.
    const QByteArray files[] = {"pas du json", "{}", "{\"selected\": 0}", "{\"tabs\": {}}", "{\"tabs\": [1]}",
                                "{\"tabs\": [{\"session\": {\"type\": \"inconnu\"}}]}"};
    for (const QByteArray& bytes : files) {
        SCOPED_TRACE(bytes.toStdString());
        StateFixture f;
        f.state->settings().setRestoreTabs(true);
        writeFile(f.state->tabRestore().fileURL(), bytes);
        f.state->restoreTabsIfNeeded();
        EXPECT_TRUE(f.state->tabs().isEmpty());
        // The state must become ready even when nothing could be read. Since nothing is written
        // before the restore step, a state that never got ready would never save its tabs.
        EXPECT_TRUE(f.state->tabsStateReady());
        EXPECT_TRUE(QFile::exists(f.state->tabRestore().fileURL()));
    }
}

TEST(TabRestore, OneEmptyEntryIsALocalTerminal)
{
    StateFixture f;
    f.state->settings().setRestoreTabs(true);
    // An empty object is a valid entry, unlike the number 1 in the damaged files.
    writeFile(f.state->tabRestore().fileURL(), "{\"selected\": 0, \"tabs\": [{}]}");
    f.state->restoreTabsIfNeeded();
    ASSERT_EQ(f.state->tabs().size(), 1);
    EXPECT_EQ(f.state->tabs()[0]->baseTitle(), "Terminal local");
    EXPECT_EQ(f.state->selectedTabID(), f.state->tabs()[0]->id);
}

TEST(TabRestore, FileFollowsTheSettingOnceTheRestoreHasRun)
{
    StateFixture f;
    const QString file = f.state->tabRestore().fileURL();
    writeFile(file, "{\"tabs\": []}");
    // Before the restore step nothing is written or removed.
    f.state->openLocalTerminal();
    // Longer than the 500 ms write delay, so a write that had been scheduled would have happened
    // by now.
    spin(700);
    EXPECT_TRUE(QFile::exists(file));

    f.state->restoreTabsIfNeeded(); // setting off: nothing restored
    EXPECT_EQ(f.state->tabs().size(), 1);
    // A change after the restore step schedules the delayed update. With the setting off, that
    // update removes the file instead of writing it.
    f.state->setSelectedTabID(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(file); }));

    f.state->settings().setRestoreTabs(true);
    // No event loop runs between the setter and this check, so switching the setting has to act
    // directly and not through the delayed write.
    EXPECT_TRUE(QFile::exists(file)); // at once
    f.state->settings().setRestoreTabs(false);
    EXPECT_FALSE(QFile::exists(file)); // at once
}

TEST(TabRestore, ABurstOfChangesIsWrittenOnce)
{
    StateFixture f;
    f.state->settings().setRestoreTabs(true);
    f.state->restoreTabsIfNeeded();
    const QString file = f.state->tabRestore().fileURL();
    Session s;
    s.type = SessionType::vnc;
    for (int i = 0; i < 5; ++i)
        f.state->addExternalTab(s, QStringLiteral("x"));
    // External VNC tabs are not saved: the file holds no tab, written 500 ms after the last change.
    EXPECT_FALSE(QFile::exists(file));
    // Still well within the 500 ms delay, so the file must not be there yet.
    spin(200);
    EXPECT_FALSE(QFile::exists(file));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, 2000));
    // Deleting the file makes a second write visible: if the burst had scheduled more than one,
    // the file would come back during the 700 ms wait.
    QFile::remove(file);
    spin(700);
    EXPECT_FALSE(QFile::exists(file));
}

TEST(SavedTabs, EncodingWritesOnlyPresentFieldsInSortedOrder)
{
    SavedTabs saved;
    saved.tabs = {SavedTab{}};
    EXPECT_EQ(saved.encode(), QByteArray("{\n  \"tabs\": [\n    {}\n  ]\n}"));
    // 0 is a real selection, the first tab, and must be written. Only an absent selection is left
    // out, as in the line checked above.
    saved.selected = 0;
    EXPECT_TRUE(saved.encode().startsWith("{\n  \"selected\": 0,\n  \"tabs\""));
    EXPECT_EQ(SavedTabs::decode(saved.encode()), saved);
}
