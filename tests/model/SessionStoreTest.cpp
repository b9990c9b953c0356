/*
 * Tests SessionStore against real files in temporary folders: loading sessions.json, rotating it
 * into sessions.json.bak on each later save, offering that backup when the main file is missing or
 * unreadable, and moving files aside instead of overwriting them. Most tests plant bytes with
 * put(), open a store, make one change, then compare lastError() and the offer with what is on
 * disk. The disk is read back through helpers that do not use the store, so memory and file are
 * checked separately. The fixture's shared clock must be in place before a store moves anything
 * aside, since the expected names are built from its fixed time. User-visible messages are matched
 * by their French opening words.
 */
#include "model/AppPaths.h"
#include "model/SessionStore.h"
#include "model/SessionSafety.h"
#include "model/SessionTree.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "FolderFlags.h"
#include <linux/fs.h>
#include <nlohmann/json.hpp>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;
using kol::test::lockFolder;

namespace {

// Set-aside names carry the local time; a fixed clock makes them known in advance.
class StoreTest : public ::testing::Test {
protected:
    // The time zone comes first because the set-aside names use local time: with UTC, 09:30:12 on
    // 14 March 2026 becomes the suffix 20260314-093012 on every machine. Another zone would shift
    // the hour and break illisible() and ancien().
    void SetUp() override
    {
        qputenv("TZ", "UTC");
        // Makes the C library take up the new TZ value, which it may have cached already.
        tzset();
        clock.set(QDateTime(QDate(2026, 3, 14), QTime(9, 30, 12), Qt::UTC));
        Clock::setShared(&clock);
    }
    // The shared clock points at a member of this fixture, so it is withdrawn before the fixture
    // is destroyed; otherwise the next user of Clock would follow a dangling pointer.
    void TearDown() override { Clock::setShared(nullptr); }

    QString path(const QString& name) const { return dir.path() + "/" + name; }
    // Where an unreadable sessions.json goes; ancien() is the counterpart for a backup whose offer
    // was declined. Both suffixes must match the time given in SetUp().
    QString illisible() const { return path("sessions.json.illisible-20260314-093012"); }
    QString ancien() const { return path("sessions.json.ancien-20260314-093012"); }

    // Hidden files are included so that a leftover temporary file, whose name starts with a dot,
    // makes an exact comparison fail. Folders are not listed.
    QStringList files() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    ManualClock clock;
    QTemporaryDir dir;
};

// The id is left as Session creates it; tests that look a session up again keep the returned
// object and use its id.
Session makeSession(const QString& name, const QString& folder = {}, const QString& host = "h.example")
{
    Session s;
    s.name = name;
    s.folder = folder;
    s.host = host;
    return s;
}

// Builds a store file without SessionStore, so tests can plant content the store would not write
// itself. Folders go in as given, neither sorted, normalised nor completed with the sessions' own
// folders.
QByteArray storeBytes(const QList<Session>& sessions, const QStringList& folders = {}, int version = 1)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Session& s : sessions)
        list.push_back(s.toJson());
    nlohmann::json f = nlohmann::json::array();
    for (const QString& x : folders)
        f.push_back(x.toStdString());
    return QByteArray::fromStdString(nlohmann::json{{"version", version}, {"folders", f}, {"sessions", list}}.dump(2));
}

// Returns void because ASSERT_TRUE needs it; a failure here leaves only this helper, not the
// calling test. The parent folder must exist already. The file is closed, and so flushed, on
// return, before a store opens it.
void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The marker keeps a missing file apart from an empty one, which reads as an empty array.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QStringList names(const QList<Session>& sessions)
{
    QStringList out;
    for (const Session& s : sessions)
        out << s.name;
    return out;
}

// Reads names from disk, not from a store. An empty result therefore means a valid file without
// sessions, while a missing or broken file gives "<unreadable>".
QStringList storedNames(const QString& file)
{
    QStringList out;
    // The last argument turns exceptions off: bad input gives a discarded value, tested on the
    // next line, instead of ending the test with a throw.
    const auto json = nlohmann::json::parse(readAll(file).toStdString(), nullptr, false);
    if (json.is_discarded() || !json.contains("sessions"))
        return {"<unreadable>"};
    for (const auto& s : json["sessions"])
        out << QString::fromStdString(s.value("name", ""));
    return out;
}

// The mask keeps the permission bits and drops the file type, so results compare directly with
// 0600 or 0700. A failed stat gives 0, which matches neither.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

const QByteArray kGarbage = "{ this is not json";

} // namespace

// Follows the backup as it stays one save behind: the first save has nothing to rotate, the second
// leaves "one" in the .bak, and the third leaves "one" and "two" there while the main file holds
// all three.
TEST_F(StoreTest, FirstStartThenOneSaveBackRotation)
{
    const QString folder = path("new/store");
    SessionStore store(folder);
    EXPECT_TRUE(store.sessions().isEmpty());
    EXPECT_TRUE(store.folders().isEmpty());
    EXPECT_FALSE(store.restorableBackup());
    EXPECT_TRUE(store.lastError().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder)) << "creating the store creates nothing";

    store.add({makeSession("one")});
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/sessions.json"), 0600u);
    EXPECT_FALSE(QFileInfo::exists(folder + "/sessions.json.bak"));

    store.add({makeSession("two")});
    EXPECT_EQ(storedNames(folder + "/sessions.json.bak"), QStringList{"one"});
    store.add({makeSession("three")});
    EXPECT_EQ(storedNames(folder + "/sessions.json.bak"), (QStringList{"one", "two"}));
    EXPECT_EQ(modeOf(folder + "/sessions.json.bak"), 0600u);
    EXPECT_EQ(storedNames(folder + "/sessions.json"), (QStringList{"one", "two", "three"}));

    // A second store on the same folder proves that the list survives through the file and not
    // only in the first store's memory.
    SessionStore reread(folder);
    EXPECT_EQ(reread.sessions(), store.sessions());
}

// Only the path is asked for. This store does not use the fixture's folder, so the test makes no
// change that would save through it.
TEST_F(StoreTest, DefaultFolderIsTheApplicationDataFolder)
{
    SessionStore store;
    EXPECT_EQ(store.filePath(), AppPaths::applicationData() + "/sessions.json");
}

TEST_F(StoreTest, FileFormatAndFolderOrder)
{
    SessionStore store(dir.path());
    // Shows two rules at once: the empty folder name is dropped, and the order is case-sensitive,
    // so "Zeta" comes before "alpha" because capital letters sort before small ones.
    store.add({}, {"alpha", "Zeta", "beta", ""});
    const QByteArray bytes = readAll(path("sessions.json"));
    const auto json = nlohmann::json::parse(bytes.toStdString());
    EXPECT_EQ(json["folders"], (nlohmann::json{"Zeta", "alpha", "beta"}));
    EXPECT_EQ(json["version"], 1);
    // Key order is checked by position in the raw bytes, because the parsed object sorts its keys
    // and cannot show how the file was laid out.
    EXPECT_TRUE(bytes.indexOf("\"folders\"") < bytes.indexOf("\"sessions\"")
                && bytes.indexOf("\"sessions\"") < bytes.indexOf("\"version\""));
    EXPECT_TRUE(bytes.contains('\n')) << "pretty-printed";
}

TEST_F(StoreTest, WhatAFileMustHoldToBeRead)
{
    Session dated = makeSession("dated");
    nlohmann::json fractional = dated.toJson();
    // One date with a fraction is enough for the whole file to be refused; the session is not
    // simply skipped or its date rounded.
    fractional["lastUsed"] = "2025-03-14T09:30:12.250Z";
    struct Case {
        const char* name;
        QByteArray bytes;
        bool readable;
    };
    const Case cases[] = {
        {"version 2 reads like 1", storeBytes({makeSession("a")}, {"F"}, 2), true},
        {"invalid JSON", kGarbage, false},
        {"no version", R"({"folders":[],"sessions":[]})", false},
        {"no folders", R"({"version":1,"sessions":[]})", false},
        {"null sessions", R"({"version":1,"folders":[],"sessions":null})", false},
        {"folders not strings", R"({"version":1,"folders":[1],"sessions":[]})", false},
        {"not an object", "[]", false},
        {"a date with a fraction of a second", QByteArray::fromStdString(
             nlohmann::json{{"version", 1}, {"folders", nlohmann::json::array()}, {"sessions", {fractional}}}.dump()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        put(folder.path() + "/sessions.json", c.bytes);
        SessionStore store(folder.path());
        // The readable branch expects exactly one session "a" and the folder "F", so a new
        // readable row must contain those, or these checks must be widened.
        if (c.readable) {
            EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
            EXPECT_EQ(names(store.sessions()), QStringList{"a"});
            EXPECT_EQ(store.folders(), QSet<QString>{"F"});
        } else {
            // Only the part before the cause is fixed; the text after the colon depends on what
            // went wrong.
            EXPECT_TRUE(store.lastError().startsWith("Lecture de " + folder.path() + "/sessions.json impossible : "))
                << store.lastError().toStdString();
            EXPECT_TRUE(store.sessions().isEmpty());
        }
        EXPECT_FALSE(store.restorableBackup());
    }
}

// An offer needs both conditions: a main file that is missing or unreadable, and a backup that
// reads well and holds at least one session. A readable main file wins even when it is empty and
// the backup has three sessions.
TEST_F(StoreTest, WhichBackupsAreOffered)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> main, backup;
        int offered; // 0: no offer
    };
    const QByteArray three = storeBytes({makeSession("a"), makeSession("b"), makeSession("c")});
    const Case cases[] = {
        {"main missing, backup with three sessions", std::nullopt, three, 3},
        {"main unreadable", kGarbage, three, 3},
        {"main readable", storeBytes({}), three, 0},
        {"backup without sessions", std::nullopt, storeBytes({}), 0},
        {"backup unreadable", std::nullopt, kGarbage, 0},
        {"no backup", kGarbage, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        if (c.main)
            put(folder.path() + "/sessions.json", *c.main);
        if (c.backup) {
            put(folder.path() + "/sessions.json.bak", *c.backup);
            // The offer's date must come from the file's modification time, so it is set to a day
            // far from the fixture's clock. QFile can change the time only while the file is open.
            QFile bak(folder.path() + "/sessions.json.bak");
            bak.open(QIODevice::ReadWrite);
            bak.setFileTime(QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC), QFileDevice::FileModificationTime);
        }
        SessionStore store(folder.path());
        if (!c.offered) {
            EXPECT_FALSE(store.restorableBackup());
            continue;
        }
        ASSERT_TRUE(store.restorableBackup());
        EXPECT_EQ(store.restorableBackup()->sessionCount, c.offered);
        EXPECT_EQ(store.restorableBackup()->date, QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // A missing main file is no error, as on a first start; an unreadable one is. In the rows
        // that reach this line, a main file that is present is always garbage.
        EXPECT_EQ(store.lastError().isEmpty(), !c.main.has_value());
    }
}

TEST_F(StoreTest, AChangeDeclinesTheOfferAndMovesBothFilesAside)
{
    const QByteArray backup = storeBytes({makeSession("old1"), makeSession("old2")});
    put(path("sessions.json"), kGarbage);
    put(path("sessions.json.bak"), backup);
    SessionStore store(dir.path());
    ASSERT_TRUE(store.restorableBackup());

    // Any saved change counts as declining. The backup goes to the "ancien" name, the garbage to
    // the "illisible" name, and only then does the new list take the freed sessions.json.
    store.add({makeSession("new")});
    EXPECT_FALSE(store.restorableBackup());
    EXPECT_EQ(readAll(ancien()), backup);
    EXPECT_EQ(readAll(illisible()), kGarbage);
    EXPECT_EQ(storedNames(path("sessions.json")), QStringList{"new"});
    EXPECT_EQ(files(), (QStringList{"sessions.json", "sessions.json.ancien-20260314-093012",
                                    "sessions.json.illisible-20260314-093012"}))
        << "no backup is made in that save";
}

TEST_F(StoreTest, AnUnreadableFileIsMovedAsideNotOverwritten)
{
    const QByteArray oldBackup = storeBytes({makeSession("kept")});
    put(path("sessions.json"), kGarbage);
    // A backup without sessions gives no offer, so there is nothing to decline and the save leaves
    // it in place, unlike in the previous test.
    put(path("sessions.json.bak"), storeBytes({}));
    SessionStore store(dir.path());
    EXPECT_FALSE(store.restorableBackup());
    store.addFolder("Clients");
    EXPECT_EQ(readAll(illisible()), kGarbage);
    // An empty list here still proves a valid file was written, since a missing or broken one
    // would give "<unreadable>".
    EXPECT_EQ(storedNames(path("sessions.json")), QStringList{});
    EXPECT_EQ(readAll(path("sessions.json.bak")), storeBytes({})) << "the backup is left as it was";
    EXPECT_TRUE(store.lastError().startsWith("Lecture de ")) << "the read error stays until restored";
}

// Something at the file's name that cannot even be read is moved aside too, not replaced.
TEST_F(StoreTest, AnUnreadableEntryIsMovedAsideToo)
{
    // A folder stands where the file should be. Loading reports no error for it, yet the first
    // save must still move it away, and the file inside must travel with it.
    ASSERT_TRUE(QDir().mkpath(path("sessions.json")));
    put(path("sessions.json/inside"), "precious");
    SessionStore store(dir.path());
    EXPECT_TRUE(store.lastError().isEmpty());
    store.add({makeSession("new")});
    EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
    EXPECT_EQ(readAll(illisible() + "/inside"), "precious");
    EXPECT_EQ(storedNames(path("sessions.json")), QStringList{"new"});
}

// When the unreadable file cannot be moved aside, nothing is written over it and the failure is
// reported; in the same way a restore does not copy over a file it could not move.
TEST_F(StoreTest, AFailedSetAsideStopsTheSave)
{
    struct Case {
        const char* name;
        bool lockedFolder; // else: a file already has the set-aside name
    };
    // The locked case comes last on purpose: GTEST_SKIP leaves the whole test, so by then the
    // "name taken" case has already run.
    for (const Case c : {Case{"name taken", false}, Case{"folder refuses renames", true}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString main = folder.path() + "/sessions.json";
        const QString taken = folder.path() + "/sessions.json.illisible-20260314-093012";
        put(main, kGarbage);
        if (!c.lockedFolder)
            put(taken, "someone else's file");
        // Opened before the folder is locked, so that only the save meets the refusal and not the
        // load.
        SessionStore store(folder.path());
        if (c.lockedFolder && !lockFolder(folder.path(), true))
            GTEST_SKIP() << "the folder cannot be made to refuse changes";
        int changed = 0;
        QObject::connect(&store, &SessionStore::changed, [&] { ++changed; });
        store.add({makeSession("new")});
        // Unlocked before the checks and before QTemporaryDir goes out of scope, since it must be
        // able to delete the folder's contents.
        if (c.lockedFolder)
            lockFolder(folder.path(), false);

        EXPECT_TRUE(store.lastError().startsWith("Enregistrement des sessions impossible : "))
            << store.lastError().toStdString();
        EXPECT_EQ(readAll(main), kGarbage);
        if (!c.lockedFolder) {
            EXPECT_EQ(readAll(taken), "someone else's file");
        }
        EXPECT_EQ(names(store.sessions()), QStringList{"new"}) << "the change stays in memory";
        // The signal reports the change in memory, so it comes once even though the save failed.
        EXPECT_EQ(changed, 1);
    }
}

TEST_F(StoreTest, RestoreAndDismissThatCannotMoveAsideKeepTheOffer)
{
    const QByteArray backup = storeBytes({makeSession("b")});
    put(path("sessions.json"), kGarbage);
    put(path("sessions.json.bak"), backup);
    // Both set-aside names are taken, so neither the main file nor the backup can be moved.
    // Restoring and dismissing must each stop, report their own message and leave both files and
    // the offer as they were.
    put(illisible(), "taken");
    put(ancien(), "taken");
    SessionStore store(dir.path());
    ASSERT_TRUE(store.restorableBackup());

    store.restoreBackup();
    EXPECT_TRUE(store.lastError().startsWith("La copie n'a pas pu être restaurée : ")) << store.lastError().toStdString();
    EXPECT_TRUE(store.restorableBackup());
    EXPECT_EQ(readAll(path("sessions.json")), kGarbage);

    store.dismissBackup();
    EXPECT_TRUE(store.lastError().startsWith("Mise de côté impossible : ")) << store.lastError().toStdString();
    EXPECT_TRUE(store.restorableBackup());
    EXPECT_EQ(readAll(path("sessions.json.bak")), backup);
    EXPECT_EQ(readAll(ancien()), "taken");
}

// A successful restore moves the garbage aside, copies the backup into place without consuming it,
// and clears the read error.
TEST_F(StoreTest, RestoreBackupLifecycle)
{
    const QByteArray backup = storeBytes({makeSession("b1", "F"), makeSession("b2")}, {"Empty"});
    put(path("sessions.json"), kGarbage);
    put(path("sessions.json.bak"), backup);
    SessionStore store(dir.path());
    ASSERT_TRUE(store.restorableBackup());
    ASSERT_FALSE(store.lastError().isEmpty());

    store.restoreBackup();
    EXPECT_FALSE(store.restorableBackup());
    EXPECT_TRUE(store.lastError().isEmpty());
    EXPECT_EQ(names(store.sessions()), (QStringList{"b1", "b2"}));
    // "F" is missing although b1 is in it: a restore takes the stored folder list as it stands,
    // whereas add() also puts the sessions' own folders in the set.
    EXPECT_EQ(store.folders(), QSet<QString>{"Empty"});
    EXPECT_EQ(readAll(illisible()), kGarbage);
    EXPECT_EQ(readAll(path("sessions.json.bak")), backup);
    // The planted files got default permissions from put(), so 0600 shows that the restored file
    // is given its own mode.
    EXPECT_EQ(modeOf(path("sessions.json")), 0600u);

    // The restored file is readable: the next change rotates it into the backup.
    store.add({makeSession("b3")});
    EXPECT_EQ(storedNames(path("sessions.json.bak")), (QStringList{"b1", "b2"}));
}

TEST_F(StoreTest, DismissingMovesBothAsideAndEndsTheOffer)
{
    put(path("sessions.json.bak"), storeBytes({makeSession("b")}));
    SessionStore store(dir.path());
    ASSERT_TRUE(store.restorableBackup());
    store.dismissBackup();
    EXPECT_FALSE(store.restorableBackup());
    EXPECT_TRUE(store.lastError().isEmpty());
    // With no main file there is only the backup to move; the absent file is not an error and no
    // new sessions.json is written.
    EXPECT_EQ(files(), QStringList{"sessions.json.ancien-20260314-093012"});
}

// Declining moves two files aside. When the second move fails, the first one must not have cost
// the offer: the backup is still where the offer points and can be restored.
TEST_F(StoreTest, DecliningThatFailsHalfWayKeepsTheOffer)
{
    for (const bool byDismissing : {false, true}) {
        SCOPED_TRACE(byDismissing ? "dismissed" : "declined by a change");
        QTemporaryDir folder;
        const auto at = [&](const char* name) { return folder.path() + "/" + name; };
        const QByteArray backup = storeBytes({makeSession("b")});
        put(at("sessions.json"), kGarbage);
        put(at("sessions.json.bak"), backup);
        // Only the backup's set-aside name is taken, so the unreadable main file moves first and
        // succeeds, then the backup's move fails. That is the half-way state under test.
        put(at("sessions.json.ancien-20260314-093012"), "taken");
        SessionStore store(folder.path());
        ASSERT_TRUE(store.restorableBackup());

        if (byDismissing)
            store.dismissBackup();
        else
            store.add({makeSession("new")});
        EXPECT_FALSE(store.lastError().isEmpty());
        EXPECT_TRUE(store.lastError().contains("sessions.json.ancien-20260314-093012")) << store.lastError().toStdString();
        EXPECT_TRUE(store.restorableBackup()) << "the offer stays";
        EXPECT_EQ(readAll(at("sessions.json.bak")), backup);
        EXPECT_EQ(readAll(at("sessions.json.ancien-20260314-093012")), "taken");
        EXPECT_EQ(readAll(at("sessions.json.illisible-20260314-093012")), kGarbage) << "the unreadable file is kept";

        // The main file is already aside, so the restore has nothing to move and only copies the
        // backup into place.
        store.restoreBackup();
        EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
        EXPECT_FALSE(store.restorableBackup());
        // Restoring replaces the list in memory: in the pass that added "new", only "b" remains.
        EXPECT_EQ(names(store.sessions()), QStringList{"b"});
        EXPECT_EQ(readAll(at("sessions.json")), backup);
    }
}

// A writer killed between its temporary file and the rename leaves ".<name>.XXXXXX" behind; opening
// the store clears those of an earlier run and nothing else.
TEST_F(StoreTest, StaleTemporaryFilesOfTheWriterAreRemovedAtStart)
{
    // The order matters: put() would reset the modification time, so the age is set last. The mode
    // is set explicitly because the one from put() depends on the umask. Ages count back from the
    // system time, not from the fixture's clock.
    const auto make = [&](const QString& name, unsigned mode, qint64 ageSeconds) {
        put(path(name), "partial");
        ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), mode), 0);
        const struct timespec when {::time(nullptr) - ageSeconds, 0};
        const struct timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path(name)).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    make(".sessions.json.Ab3dE9", 0600, 3600);        // stale: removed
    make(".macros.json.ZZ0000", 0600, 86400);         // stale, for another file of ours: removed
    make(".sessions.json.fr35h1", 0600, 0);           // a writer of now: kept
    make(".sessions.json.Ab3dE", 0600, 3600);         // five characters: not our name
    make(".sessions.json.Ab-dE9", 0600, 3600);        // not mkostemp's characters
    make("sessions.json.Ab3dE9", 0600, 3600);         // no leading dot
    make(".notes.txt.backup", 0644, 3600);            // the name fits, the mode is not the writer's
    ASSERT_TRUE(QDir().mkdir(path(".folder.Ab3dE9"))); // not a regular file
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(path(".link.Ab3dE9")).constData()), 0);

    SessionStore store(dir.path());
    // The filter must show hidden entries, folders and links, or a wrongly deleted one would go
    // unnoticed. Nine entries were made and two are stale temporary files, so seven remain.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{".folder.Ab3dE9", ".link.Ab3dE9", ".notes.txt.backup", ".sessions.json.Ab-dE9",
                           ".sessions.json.Ab3dE", ".sessions.json.fr35h1", "sessions.json.Ab3dE9"}));
    EXPECT_TRUE(store.lastError().isEmpty());
}

// A writer killed after its temporary file: the store reads the old file whole and saves anew.
TEST_F(StoreTest, WriterKilledMidSaveLeavesTheOldFileWhole)
{
    SessionStore first(dir.path());
    first.add({makeSession("before")});
    const QByteArray before = readAll(path("sessions.json"));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // SIGKILL lets no destructor run, so PendingWrite can neither finish nor tidy up, as in a real
    // crash. The 40 bytes are a cut-off piece of JSON that must not reach sessions.json. Should
    // raise() return, _exit ends the child without running the test program's own exit steps.
    if (child == 0) {
        AppPaths::PendingWrite pending(path("sessions.json"));
        pending.append(storeBytes({makeSession("half")}).left(40));
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    // The child must be gone before the store is opened again, otherwise the test would race with
    // its write.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    SessionStore second(dir.path());
    EXPECT_EQ(readAll(path("sessions.json")), before);
    EXPECT_TRUE(second.lastError().isEmpty());
    EXPECT_EQ(names(second.sessions()), QStringList{"before"});
    second.add({makeSession("after")});
    EXPECT_EQ(storedNames(path("sessions.json")), (QStringList{"before", "after"}));
    EXPECT_EQ(readAll(path("sessions.json.bak")), before);
}

TEST_F(StoreTest, OperationsThatChangeNothingSaveNothing)
{
    SessionStore store(dir.path());
    store.add({makeSession("a")});
    store.add({makeSession("b")});
    // The backup is the telling witness. A needless save could rewrite sessions.json with the same
    // bytes, but it would also rotate it, changing the .bak from "a" alone to "a" and "b".
    const QByteArray bak = readAll(path("sessions.json.bak"));
    const QByteArray main = readAll(path("sessions.json"));
    store.markUsed(QUuid::createUuid());
    store.deleteSessions({});
    // Each call is empty in its own way: unknown ids, empty lists, an id that does not parse, and
    // folder names such as "  " or " / " that normalise to nothing.
    store.renameFolder("A", "  ");
    EXPECT_FALSE(store.duplicate(QUuid::createUuid()));
    EXPECT_FALSE(store.moveSessions({"not-a-uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)}, "X"));
    store.applySynced({}, {}, {}, {});
    store.addFolder(" / ");
    EXPECT_EQ(readAll(path("sessions.json.bak")), bak);
    EXPECT_EQ(readAll(path("sessions.json")), main);
}

TEST_F(StoreTest, SessionOperations)
{
    SessionStore store(dir.path());
    Session a = makeSession("a", "F");
    Session nameless = makeSession("", "", "srv.example");
    nameless.username = "root";
    // The folder set gathers the given folders and those of the added sessions: "F" comes from a,
    // "Extra" from the list, and the empty names are dropped.
    store.add({a, nameless}, {"", "Extra"});
    EXPECT_EQ(store.folders(), (QSet<QString>{"F", "Extra"}));

    // Mark used: the current time, whole seconds.
    clock.set(QDateTime(QDate(2026, 5, 1), QTime(8, 0, 0, 700), Qt::UTC));
    store.markUsed(a.id);
    // The clock stands at 8:00:00.700 and the 700 ms are cut off. This agrees with the loader,
    // which refuses a file whose lastUsed has a fraction.
    EXPECT_EQ(store.session(a.id)->lastUsed, QDateTime(QDate(2026, 5, 1), QTime(8, 0, 0), Qt::UTC));

    // Duplicate: a new id, the display name with " (copie)", no last use; the original keeps its empty name.
    std::optional<Session> copy = store.duplicate(nameless.id);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->id, nameless.id);
    EXPECT_EQ(copy->name, "root@srv.example (copie)");
    EXPECT_EQ(store.session(nameless.id)->name, "");
    // Session a was just marked as used, so an empty lastUsed in its copy shows that it was
    // cleared; the nameless session had none to lose.
    std::optional<Session> copyOfA = store.duplicate(a.id);
    EXPECT_FALSE(copyOfA->lastUsed);
    EXPECT_EQ(names(store.sessions()), (QStringList{"a", "", "root@srv.example (copie)", "a (copie)"}));

    // Upsert replaces in place.
    Session changed = *store.session(a.id);
    changed.host = "other.example";
    // Built from the stored session, because the local a dates from before markUsed() and has no
    // lastUsed.
    store.upsert(changed);
    EXPECT_EQ(store.sessions().first().host, "other.example");

    // Move: normalised target, ids in either case, a session already there is not moved.
    EXPECT_TRUE(store.moveSessions({a.id.toString(QUuid::WithoutBraces).toLower(), "junk"}, "  a / b "));
    EXPECT_EQ(store.session(a.id)->folder, "a/b");
    EXPECT_TRUE(store.folders().contains("a/b"));
    // The result tells whether a session really moved: "junk" did not spoil the call above, and
    // here the only session is already in "a/b".
    EXPECT_FALSE(store.moveSessions({a.id.toString(QUuid::WithoutBraces)}, "a/b"));

    store.deleteSessions({a.id, copy->id});
    EXPECT_EQ(names(store.sessions()), (QStringList{"", "a (copie)"}));
    EXPECT_TRUE(store.folders().contains("a/b")) << "deleting sessions leaves the folders";

    SessionStore reread(dir.path());
    EXPECT_EQ(reread.sessions(), store.sessions());
    EXPECT_EQ(reread.folders(), store.folders());
}

TEST_F(StoreTest, FolderOperations)
{
    struct Case {
        const char* name;
        QStringList folders;
        QStringList sessionFolders;
        std::function<void(SessionStore&)> change;
        QSet<QString> foldersAfter;
        QStringList sessionFoldersAfter;
    };
    // Renaming changes one level only: "A/B" to "C/D" gives "A/C-D", the slash becoming a dash so
    // that no level is added. "A/Bee" stays, since sharing the first letters does not put it
    // inside "A/B". Deleting "A/B" turns "A/B/C" into "A/C" and moves its sessions to "A", without
    // adding "A" to the set. At the top level they land in the empty folder.
    const Case cases[] = {
        {"rename with a slash in the new name", {"A/B", "A/B/x", "A/Bee"}, {"A/B/x", "A/B", "A/Bee"},
         [](SessionStore& s) { s.renameFolder("A/B", "C/D"); },
         {"A/C-D", "A/C-D/x", "A/Bee"}, {"A/C-D/x", "A/C-D", "A/Bee"}},
        {"rename onto an existing folder merges", {"A", "B", "A/x"}, {"A"},
         [](SessionStore& s) { s.renameFolder("A", " B\t"); }, {"B", "B/x"}, {"B"}},
        {"delete moves the inside up one level", {"A/B", "A/B/C"}, {"A/B", "A/B/C/D"},
         [](SessionStore& s) { s.deleteFolder("A/B"); }, {"A/C"}, {"A", "A/C/D"}},
        {"delete at the top level", {"A", "A/x"}, {"A", "A/x"},
         [](SessionStore& s) { s.deleteFolder("A"); }, {"x"}, {"", "x"}},
        {"add normalises", {}, {}, [](SessionStore& s) { s.addFolder("/ a //b / "); }, {"a/b"}, {}},
        {"sync: removals first", {"Old", "Both"}, {"Old"},
         [](SessionStore& s) {
             Session up = s.sessions().first();
             up.name = "updated";
             Session fresh = makeSession("fresh", "Used");
             // The arguments are sessions to upsert, ids to delete, folders to add and folders to
             // remove. Removals run first, so "Both" returns from the list of additions, and "Old"
             // and "Used" return because the upserted sessions are in them.
             s.applySynced({up, fresh}, {up.id}, {"Both", "New", ""}, {"Old", "Both", "Used"});
         },
         {"Both", "New", "Old", "Used"}, {"Old", "Used"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        SessionStore store(folder.path());
        QList<Session> sessions;
        for (const QString& f : c.sessionFolders)
            sessions << makeSession("s" + f, f);
        // Example from the third row: this also stores "A/B/C/D", taken from a session. The
        // applySynced() call then removes that folder from the set, while the session in it keeps
        // its path.
        store.add(sessions, c.folders);
        // The add put session folders in the set; start from exactly the given set.
        store.applySynced({}, {}, c.folders, QSet<QString>(store.folders()).subtract(QSet<QString>(c.folders.begin(), c.folders.end())));
        c.change(store);
        EXPECT_EQ(store.folders(), c.foldersAfter);
        // Kept as a list, not a set, so the comparison also covers the order of the sessions.
        QStringList after;
        for (const Session& s : store.sessions())
            after << s.folder;
        EXPECT_EQ(after, c.sessionFoldersAfter);
    }
}

TEST_F(StoreTest, SyncingADeletedAndUpsertedSessionAppendsIt)
{
    SessionStore store(dir.path());
    Session a = makeSession("a");
    Session b = makeSession("b");
    store.add({a, b});
    a.name = "a2";
    // The id is in both lists. Deletion comes first, so a loses its first place and returns at the
    // end as "a2"; the other order would leave only "b".
    store.applySynced({a}, {a.id}, {}, {});
    EXPECT_EQ(names(store.sessions()), (QStringList{"b", "a2"}));
}

// A stored folder far deeper than any real tree (a hand edit, an older import) would make every
// start build a tree as deep as the text: the folder is left out and a session in it keeps the
// levels that fit. Everything else reads as stored.
TEST_F(StoreTest, FoldersBeyondTheLimitsAreLeftOutOnLoad)
{
    // Builds "n0/n1/.../n9/n0/..." with 16000 levels; the last slash is chopped off below so that
    // the path does not end in an empty level.
    QString deep;
    for (int i = 0; i < 16000; ++i)
        deep += QStringLiteral("n%1/").arg(i % 10);
    deep.chop(1);
    // One character over the limit, so the name itself is refused while its parent "A" stays
    // usable.
    const QString longName(SessionSafety::maxFolderLength + 1, u'x');
    put(path("sessions.json"), storeBytes({makeSession("deep", deep), makeSession("long", "A/" + longName), makeSession("ok", "A/B")},
                                          {deep, "A/" + longName, " Clients / Paris ", "A/B"}));
    SessionStore store(dir.path());
    EXPECT_TRUE(store.lastError().isEmpty()) << store.lastError().toStdString();
    EXPECT_EQ(store.folders(), (QSet<QString>{"Clients/Paris", "A/B"}));
    ASSERT_EQ(store.sessions().size(), 3);
    const QString kept = store.sessions()[0].folder;
    EXPECT_EQ(kept.count(u'/') + 1, SessionSafety::maxFolderDepth);
    // The added slash proves that the cut falls between two levels and not inside a name.
    EXPECT_TRUE(deep.startsWith(kept + "/"));
    EXPECT_EQ(store.sessions()[1].folder, "A");
    EXPECT_EQ(store.sessions()[2].folder, "A/B");
    // Bounds the tree that would be built: at most maxFolderDepth paths for the shortened folder
    // and its parents, plus the four "Clients", "Clients/Paris", "A" and "A/B".
    EXPECT_LE(SessionTree::allFolderPaths(store.folders(), store.sessions()).size(), SessionSafety::maxFolderDepth + 4);
}

// Whether the sessions in memory are the user's whole list (what is kept per session is pruned
// only against a whole list).
TEST_F(StoreTest, TheListIsCompleteOnlyOnceTheFileWasReadOrRestored)
{
    const QByteArray backup = storeBytes({makeSession("b1")});
    const struct {
        const char* name;
        std::optional<QByteArray> main;
        std::optional<QByteArray> bak;
        // A missing file counts as complete only when no backup is offered: then it is a first
        // start. With an offer, sessions are known to exist that are not in memory, so the list
        // stays incomplete until they are restored.
        bool complete;
    } cases[] = {
        {"first start, no file", std::nullopt, std::nullopt, true},
        {"a readable file", storeBytes({makeSession("a")}), backup, true},
        {"unreadable, no backup to offer", kGarbage, std::nullopt, false},
        {"unreadable, backup offered", kGarbage, backup, false},
        {"missing, backup offered", std::nullopt, backup, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one folder, so it is emptied each time; files from one row would
        // otherwise change what the next store finds.
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        if (c.main)
            put(path("sessions.json"), *c.main);
        if (c.bak)
            put(path("sessions.json.bak"), *c.bak);
        SessionStore store(dir.path());
        EXPECT_EQ(store.complete(), c.complete);
        if (store.restorableBackup()) {
            store.restoreBackup();
            EXPECT_TRUE(store.complete()) << "restored";
        }
    }
}

// What the sessions list says of a file that cannot be read: nothing while it reads well, is
// missing, or while its backup is offered; otherwise the failure and where the file is or went.
TEST_F(StoreTest, TheNoticeOfAnUnreadableFileSaysWhereItIs)
{
    const QString read = "Lecture de " + path("sessions.json") + " impossible";
    {
        SessionStore missing(dir.path());
        EXPECT_TRUE(missing.unreadableNotice().isEmpty());
    }
    put(path("sessions.json"), kGarbage);
    {
        SessionStore damaged(dir.path());
        // Nothing has been moved yet, so the notice can only give the pattern with "<date>". Once
        // the save below has moved the file, it gives the real path, and the read failure stays in
        // the text.
        const QString before = damaged.unreadableNotice();
        EXPECT_TRUE(before.contains(read)) << before.toStdString();
        EXPECT_TRUE(before.contains("sessions.json.illisible-<date>")) << before.toStdString();
        damaged.upsert(makeSession("nouvelle"));
        const QString after = damaged.unreadableNotice();
        EXPECT_TRUE(after.contains(read)) << after.toStdString();
        EXPECT_TRUE(after.contains(illisible())) << after.toStdString();
        EXPECT_EQ(readAll(illisible()), kGarbage);
    }
    // The fixed clock would give the second set-aside the same name as the first, and a taken name
    // stops the move, so the folder is emptied.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    put(path("sessions.json"), kGarbage);
    put(path("sessions.json.bak"), storeBytes({makeSession("b")}));
    SessionStore offered(dir.path());
    EXPECT_TRUE(offered.unreadableNotice().isEmpty()) << "the backup's question says it";
    // With the offer gone, nothing else tells the user about the damaged file, so the notice
    // appears and names the place to which dismissing moved it.
    offered.dismissBackup();
    EXPECT_TRUE(offered.unreadableNotice().contains(illisible())) << offered.unreadableNotice().toStdString();
}
