/*
 * Checks writing through AppPaths on a real file system, comparing three things after a write: the
 * bytes, the permission bits and what else lies in the folder. The small helpers return a fallback
 * value when a path cannot be read, so a missing file shows up as a failed comparison. Most tests
 * work inside a QTemporaryDir, while the two about our own data folder use the path AppPaths
 * reports. Two tests fork a child that writes the same file, to see what a reader finds when the
 * writer dies or is still busy.
 */
#include "model/AppPaths.h"
#include "platform/Error.h"
#include "platform/PlatformDirs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>

#include "FolderFlags.h"
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;
using kol::test::lockFolder;

namespace {

// The mask keeps the set-id and sticky bits beside the nine permission bits and drops the file
// type. A path that stat cannot reach gives 0, which no comparison with 0600 or 0700 accepts.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

void setMode(const QString& path, unsigned mode) { ::chmod(QFile::encodeName(path).constData(), mode); }

// The marker keeps a file that cannot be opened apart from an empty one.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A failed ASSERT_TRUE leaves only this helper; the calling test is marked as failed but runs on.
void writePlain(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Hidden entries are listed too, so a leftover whose name starts with a dot is still counted.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(AppPaths, DataFolderIsTheXdgOneAndFindingItCreatesNothing)
{
    EXPECT_EQ(AppPaths::applicationData(), PlatformDirs::applicationData());
    // Needs the folder to be absent, which is why ExistingFoldersOfOursAreTightened deletes it
    // when it ends.
    EXPECT_FALSE(QFileInfo::exists(AppPaths::applicationData()));
}

TEST(AppPaths, CreatesMissingFoldersPrivateAndTheFileOwnerOnly)
{
    QTemporaryDir root;
    // QTemporaryDir makes its folder 0700, so without this a wrongly tightened root would look
    // untouched.
    setMode(root.path(), 0755);
    const QString file = root.path() + "/a/b/c/data.json";
    AppPaths::write("{\"x\":1}", file);

    EXPECT_EQ(readAll(file), "{\"x\":1}");
    EXPECT_EQ(modeOf(file), 0600u);
    for (const char* folder : {"/a", "/a/b", "/a/b/c"})
        EXPECT_EQ(modeOf(root.path() + folder), 0700u) << folder;
    // A folder that was there before, outside our data folder, is not ours to change.
    EXPECT_EQ(modeOf(root.path()), 0755u);
    // Nothing but the file is left behind.
    EXPECT_EQ(entries(root.path() + "/a/b/c"), QStringList{"data.json"});
}

TEST(AppPaths, ReplacesAnOpenFileAndRestrictsIt)
{
    QTemporaryDir root;
    const QString file = root.path() + "/sessions.json";
    // The old text is longer than "new", so overwriting in place without truncating would leave a
    // visible tail.
    writePlain(file, "old content that is longer than the new one");
    setMode(file, 0644);
    AppPaths::write("new", file);
    EXPECT_EQ(readAll(file), "new");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(AppPaths, ExistingFoldersOfOursAreTightened)
{
    const QString data = AppPaths::applicationData();
    ASSERT_TRUE(QDir().mkpath(data + "/sub"));
    setMode(data, 0755);
    setMode(data + "/sub", 0775);
    AppPaths::write("x", data + "/sub/file.json");
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(data + "/sub"), 0700u);
    EXPECT_EQ(modeOf(data + "/sub/file.json"), 0600u);
    QDir(data).removeRecursively();
}

TEST(AppPaths, FolderThatCannotBeMadeThrowsAndWritesNothing)
{
    QTemporaryDir root;
    writePlain(root.path() + "/blocker", "i am a file");
    try {
        AppPaths::write("x", root.path() + "/blocker/inner/file.json");
        FAIL() << "expected a FileError";
    } catch (const FileError& e) {
        // The parent "blocker" is a regular file, so the system refuses a folder below it with
        // ENOTDIR, and the exception carries that errno.
        EXPECT_EQ(e.code(), ENOTDIR);
        EXPECT_TRUE(e.message().contains("blocker")) << e.what();
    }
    EXPECT_EQ(readAll(root.path() + "/blocker"), "i am a file");
    EXPECT_EQ(entries(root.path()), QStringList{"blocker"});
}

TEST(AppPaths, FolderThatRefusesWritesThrowsAndKeepsTheOldFile)
{
    QTemporaryDir root;
    const QString file = root.path() + "/store/data.json";
    AppPaths::write("old", file);
    if (!lockFolder(root.path() + "/store", true))
        GTEST_SKIP() << "the folder cannot be made to refuse changes";
    // EXPECT rather than ASSERT, so that the unlocking below runs even when nothing is thrown; a
    // folder left locked could not be removed with the temporary root.
    EXPECT_THROW(AppPaths::write("new", file), FileError);
    lockFolder(root.path() + "/store", false);
    EXPECT_EQ(readAll(file), "old");
    EXPECT_EQ(entries(root.path() + "/store"), QStringList{"data.json"});
}

// A writer killed after its temporary file is written, before the rename: the destination still
// holds the old file whole, and the next write puts the new one in place.
TEST(AppPaths, WriterKilledBeforeTheRenameLeavesTheOldFileWhole)
{
    QTemporaryDir root;
    const QString file = root.path() + "/sessions.json";
    const QByteArray oldBytes(100000, 'o');
    const QByteArray newBytes(150000, 'n');
    AppPaths::write(oldBytes, file);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AppPaths::PendingWrite pending(file);
        // Only 70000 of the 150000 bytes are handed over, and SIGKILL runs no destructor, so
        // pending gets no chance to tidy up.
        pending.append(newBytes.left(70000));
        ::raise(SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Had the child survived the signal it would have exited with 3, and this would fail.
    ASSERT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(readAll(file), oldBytes);
    EXPECT_EQ(entries(root.path()).size(), 2) << "the dead writer's temporary file stays beside it";

    AppPaths::write(newBytes, file);
    EXPECT_EQ(readAll(file), newBytes);
    EXPECT_EQ(modeOf(file), 0600u);
}

// While another process rewrites the file again and again, every read sees one whole version.
TEST(AppPaths, ReadersNeverSeeAPartialFile)
{
    QTemporaryDir root;
    const QString file = root.path() + "/data.json";
    const QByteArray a(64 * 1024, 'a');
    const QByteArray b(96 * 1024, 'b');
    AppPaths::write(a, file);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Even rounds write b and odd ones a. The last round is 199, so the file must end up
        // holding a.
        for (int i = 0; i < 200; ++i)
            AppPaths::write(i % 2 ? a : b, file);
        ::_exit(0);
    }
    int reads = 0;
    int status = 0;
    // With WNOHANG the call returns 0 as long as the child is running, so the reads overlap its
    // writes.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        const QByteArray seen = readAll(file);
        // A moment without any file would fail here too, since "<missing>" equals neither version.
        ASSERT_TRUE(seen == a || seen == b) << "read " << seen.size() << " bytes";
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(readAll(file), a);
}

TEST(AppPaths, ManyFilesAtOnceAreWrittenWholeAndOneThatCannotBeLeavesTheOthers)
{
    QTemporaryDir root;
    const QString kept = root.path() + "/copies";
    writePlain(root.path() + "/plain", "a file where a folder is asked for");
    ASSERT_TRUE(QDir().mkpath(kept));
    writePlain(kept + "/b", "old content of b");
    setMode(kept + "/b", 0644);
    const QList<std::pair<QString, QByteArray>> files{
        {kept + "/a", "bytes of a"},
        {root.path() + "/plain/x", "cannot be written"},
        {kept + "/b", "new b"},
        {root.path() + "/other/c", "in a folder of its own"},
    };
    // The entry that fails is the second of four, so a count of 3 shows that the ones after it
    // were still attempted.
    EXPECT_EQ(AppPaths::writeMany(files), 3);
    EXPECT_EQ(readAll(kept + "/a"), "bytes of a");
    EXPECT_EQ(readAll(kept + "/b"), "new b");
    EXPECT_EQ(readAll(root.path() + "/other/c"), "in a folder of its own");
    for (const QString& path : {kept + "/a", kept + "/b", root.path() + "/other/c"})
        EXPECT_EQ(modeOf(path), 0600u) << path.toStdString();
    EXPECT_EQ(modeOf(root.path() + "/other"), 0700u);
    // No temporary file stays behind, written or not.
    EXPECT_EQ(entries(kept), (QStringList{"a", "b"}));
    EXPECT_EQ(entries(root.path() + "/other"), QStringList{"c"});
    EXPECT_EQ(AppPaths::writeMany({}), 0);
}
