// A local file as the editor reads and writes it: the size limit, a save through a link, mode,
// owner and group kept, a shared (hard-linked) file and a folder that takes no temporary file
// written in place, a deleted file.
#include "editor/EditorFileIO.h"

#include "files/SFTPError.h"
#include "platform/Error.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kol;

namespace {

// One number serves as both user and group: it is the owner and group passed to chown below, and
// writeAs switches a child process to it.
constexpr uid_t nobody = 65534;

// The mode is set by chmod after the bytes are written, so the umask cannot alter it and even a
// 0444 file gets its content first. A failed open ends only this helper, with the failure
// recorded; the calling test goes on.
void put(const QString& path, const QByteArray& data, int mode = 0644)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// A file that cannot be opened gives a marker text instead of empty bytes, so a lost file is never
// mistaken for an emptied one.
QByteArray content(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
}

// lstat does not follow a link, which lets a test see whether the link itself survived a save. If
// the call fails, the fields stay zero.
struct stat statOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

struct Read {
    std::optional<EditorFileIO::ReadResult> result;
    std::exception_ptr error;
};

// Turns the callback interface into a plain call: the callback fills the locals by reference, and
// the wait holds them alive until it has run.
Read readWith(const EditorFileIO& io, std::optional<uint64_t> limit)
{
    Read out;
    bool done = false;
    io.read(limit, [&](std::optional<EditorFileIO::ReadResult> r, std::exception_ptr e) {
        out = {std::move(r), e};
        done = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
    return out;
}

// Returns null when the write succeeded, so EXPECT_FALSE(writeWith(...)) reads as "no error". The
// date, when asked for, is overwritten even by an empty one.
std::exception_ptr writeWith(const EditorFileIO& io, const QByteArray& data, std::optional<QDateTime>* date = nullptr)
{
    std::exception_ptr error;
    bool done = false;
    io.write(data, [&](std::optional<QDateTime> d, std::exception_ptr e) {
        error = e;
        if (date)
            *date = d;
        done = true;
    });
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
    return error;
}

// Runs the write in a child process with the identity of `uid`; true when it wrote.
bool writeAs(uid_t uid, const QString& path, const QByteArray& data)
{
    // Only the child gives up its identity; the test process stays root and can still inspect and
    // clean up the files.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once setuid has dropped root, the process may no longer change its
        // group.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(3);
        // No exception may leave the child, or it would carry on running the tests as a second
        // copy. _exit also skips destructors, so the child does not delete the parent's temporary
        // folder.
        try {
            EditorFileIO::writeLocalFile(path, data);
            ::_exit(0);
        } catch (...) {
            ::_exit(1);
        }
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as a failure too, as do the exit codes 1 and 3.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(EditorFileIO, SizeLimitOfALocalRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    put(path, QByteArray(1000, 'a'));
    const EditorFileIO io = EditorFileIO::local(path);

    // The limit is inclusive: 1000 bytes pass with a limit of 1000 and fail with 999. No limit at
    // all reads the whole file.
    EXPECT_EQ(readWith(io, 1000).result->data.size(), 1000);
    EXPECT_EQ(readWith(io, std::nullopt).result->data.size(), 1000);
    const Read over = readWith(io, 999);
    ASSERT_FALSE(over.result);
    try {
        std::rethrow_exception(over.error);
    } catch (const RemoteFileError& e) {
        EXPECT_EQ(e.kind(), RemoteFileError::Kind::tooLarge);
        EXPECT_EQ(e.size(), 1000u);
        EXPECT_EQ(e.limit(), 999u);
    }
    const Read missing = readWith(EditorFileIO::local(dir.filePath("absent")), std::nullopt);
    EXPECT_FALSE(missing.result);
    EXPECT_TRUE(missing.error);
}

TEST(EditorFileIO, SaveKeepsLinksModesAndTheFormerFileWholeUntilTheRename)
{
    QTemporaryDir dir;
    // Modes as they were; the link stays a link and its target gets the bytes.
    for (int mode : {0600, 0640, 0755, 0444}) {
        SCOPED_TRACE(mode);
        // The mode is printed in base 8, so 0640 gives target-640 and link-640, a separate pair
        // for each round.
        const QString target = dir.filePath(QStringLiteral("target-%1").arg(mode, 0, 8));
        put(target, "old\n", mode);
        const QString link = dir.filePath(QStringLiteral("link-%1").arg(mode, 0, 8));
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
        const ino_t before = statOf(target).st_ino;
        std::optional<QDateTime> date;
        // Renaming a new file over this one would need write permission on the folder only, which
        // the user has here. The refusal therefore has to come from the mode of the file itself.
        // Root is not bound by that mode and takes the normal path below.
        if (mode == 0444 && ::geteuid() != 0) {
            EXPECT_TRUE(writeWith(EditorFileIO::local(link), "new\n")); // refused to its user, like any write
            continue;
        }
        EXPECT_FALSE(writeWith(EditorFileIO::local(link), "new\n", &date));
        EXPECT_TRUE(S_ISLNK(statOf(link).st_mode));
        EXPECT_EQ(content(target), "new\n");
        EXPECT_EQ(statOf(target).st_mode & 07777, mode_t(mode));
        // The former file still exists while its replacement is created, so the two cannot share
        // an inode number. An equal number would mean the old bytes were overwritten.
        EXPECT_NE(statOf(target).st_ino, before); // replaced, not overwritten
        EXPECT_EQ(date, EditorFileIO::localModificationDate(target));
    }
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).filter(".kol-").size(), 0);
}

// Replacing the file by a rename would move only one name to the new inode and leave the other
// with the old bytes. Reading through b after saving through a shows that both names still lead to
// one file.
TEST(EditorFileIO, AFileWithSeveralNamesIsWrittenInPlace)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.conf"), b = dir.filePath("b.conf");
    put(a, "one\n");
    ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
    EXPECT_FALSE(writeWith(EditorFileIO::local(a), "two\n"));
    EXPECT_EQ(content(b), "two\n");
    EXPECT_EQ(statOf(a).st_ino, statOf(b).st_ino);
}

namespace {

// A small tmpfs of its own, unmounted with the object.
struct SmallDisk {
    QTemporaryDir dir;
    // Stays false when mount fails, so the destructor does not try to unmount a plain folder.
    bool mounted = false;
    explicit SmallDisk(const char* size)
    {
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                          options.constData())
                  == 0;
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Fills what is left, then frees `spare` bytes of it.
    void fill(qsizetype spare) const
    {
        const int fd = ::open(QFile::encodeName(path("filler")).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const QByteArray block(4096, 'f');
        off_t size = 0;
        // Writes until the disk refuses. A short last write is counted as well, so size is the
        // real length of the filler.
        for (ssize_t n; (n = ::write(fd, block.constData(), size_t(block.size()))) > 0;)
            size += n;
        // The clamp keeps the length from going negative when less than `spare` was written. tmpfs
        // hands out whole pages, so cutting less than a page shortens the filler without giving
        // its last page back.
        EXPECT_EQ(::ftruncate(fd, std::max<off_t>(0, size - off_t(spare))), 0);
        ::close(fd);
    }
    // The body runs before the members are destroyed, so the disk is unmounted before
    // QTemporaryDir removes the folder it was mounted on. MNT_DETACH lets this work even if a file
    // there is still open.
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
};

// Numbering makes each line different, so a cut or shifted text cannot compare equal to the
// expected one.
QByteArray lines(int count, const char* word)
{
    QByteArray text;
    for (int i = 1; i <= count; ++i)
        text += QByteArray(word) + ' ' + QByteArray::number(i) + " ......................................\n";
    return text;
}

} // namespace

// A file with two names is written in place: on a full disk it keeps its old bytes under both
// names, and the message says the file is intact; what fits is written as before.
TEST(EditorFileIO, AnInPlaceSaveOnAFullDiskNeverCutsTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QByteArray old = lines(1000, "old"); // about 48 KiB
    // The first case shifts every old byte, so a write that stopped halfway would spoil the file
    // from its start. The second keeps the old text as a prefix and needs room only at the end.
    // The last two need no more room than the file already holds; "new" has the length of "old".
    const struct {
        const char* name;
        QByteArray saved;
        bool fits;
    } cases[] = {
        {"longer by 40 KiB", QByteArray("new first line\n") + old + lines(800, "tail"), false},
        {"one page longer", old + QByteArray(5000, 'x'), false},
        {"shorter", lines(10, "short"), true},
        {"as long", QByteArray(old).replace("old", "new"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new disk for each round, so the filler and files of one case do not take room from the
        // next.
        SmallDisk disk("256k");
        ASSERT_TRUE(disk.mounted) << std::strerror(errno);
        const QString a = disk.path("a.conf"), b = disk.path("b.conf");
        put(a, old);
        ASSERT_EQ(::link(QFile::encodeName(a).constData(), QFile::encodeName(b).constData()), 0);
        // Must follow put and link: on a disk already full, the old text could not be written in
        // the first place.
        disk.fill(1024);
        const std::exception_ptr error = writeWith(EditorFileIO::local(a), c.saved);
        if (c.fits) {
            EXPECT_FALSE(error);
            EXPECT_EQ(content(a), c.saved);
        } else {
            ASSERT_TRUE(error);
            try {
                std::rethrow_exception(error);
            } catch (const Error& e) {
                EXPECT_TRUE(e.message().contains(QStringLiteral("plus de place sur le disque"))) << e.what();
                EXPECT_TRUE(e.message().contains(QStringLiteral("le fichier sur le disque est intact"))) << e.what();
            }
            EXPECT_EQ(content(a), old);
        }
        // Checked after success and failure alike, together with the inode and the link count of
        // 2: neither outcome may separate the two names.
        EXPECT_EQ(content(b), content(a));
        EXPECT_EQ(statOf(a).st_ino, statOf(b).st_ino);
        EXPECT_EQ(statOf(a).st_nlink, 2u);
    }
}

TEST(EditorFileIO, OwnerAndGroupOfAnotherAccountAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another account";
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.conf");
    put(path, "old\n", 0660);
    // The test runs as root, so a replacement file would belong to root unless the save hands it
    // back to this account.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    EXPECT_FALSE(writeWith(EditorFileIO::local(path), "new\n"));
    const struct stat st = statOf(path);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(content(path), "new\n");
}

TEST(EditorFileIO, AFolderThatTakesNoTemporaryFileIsSavedInPlace)
{
    // Outside the test's private home, which another account cannot enter.
    QTemporaryDir dir(QStringLiteral("/tmp/kol-editor-XXXXXX"));
    const QString folder = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/app.conf");
    // Mode 0666 lets any account write the file, while the folder's mode decides who may create
    // another one beside it.
    put(path, "old\n", 0666);
    const ino_t before = statOf(path).st_ino;
    // QTemporaryDir makes its folder private to its owner, so the outer folder is opened to let
    // the other account reach the file. The inner one stays writable by root alone.
    if (::geteuid() == 0) {
        // Root creates files anywhere: the write runs as an account that may write the file only.
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        EXPECT_TRUE(writeAs(nobody, path, "new\n"));
    } else {
        // Without the write bit, the folder's own owner cannot create files in it. The bit is put
        // back after the save so that the temporary folder can be removed.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        EXPECT_FALSE(writeWith(EditorFileIO::local(path), "new\n"));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    EXPECT_EQ(content(path), "new\n");
    // The same inode shows that the bytes went into the existing file; the listing, hidden files
    // included, shows that nothing was left beside it.
    EXPECT_EQ(statOf(path).st_ino, before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Hidden | QDir::Files), QStringList{"app.conf"});
}

TEST(EditorFileIO, ADeletedFileHasNoDateAndIsWrittenAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.txt");
    put(path, "x");
    const EditorFileIO io = EditorFileIO::local(path);
    QFile::remove(path);
    // Starts with a real date, so the empty value checked below can only come from the callback.
    std::optional<QDateTime> date = QDateTime::currentDateTime();
    bool done = false;
    io.modified([&](std::optional<QDateTime> d) {
        date = d;
        done = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(date, std::nullopt);
    // The access made before the deletion still works: it writes to the path and creates the file
    // anew.
    EXPECT_FALSE(writeWith(io, "back\n"));
    EXPECT_EQ(content(path), "back\n");
}
