// The local side of the transfers: block reads and the creation of download targets.
#include "SftpHelpers.h"

#include "files/SFTPClient.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kol;
using namespace kol::test;

TEST(LocalFileBlocks, ReadBlock)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/data");
    writeFile(path, "0123456789");
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Reads stop at the end of the ten-byte file: offset 6 with a count of 10 gives the four bytes
    // "6789", and offsets 10 and 100 give an empty block, not an error.
    struct Case {
        uint64_t offset;
        size_t count;
        const char* bytes;
    } cases[] = {{0, 4, "0123"}, {6, 10, "6789"}, {10, 5, ""}, {100, 5, ""}, {3, 0, ""}};
    for (auto c : cases) {
        const Bytes block = SFTPClient::readBlock(fd, c.offset, c.count);
        EXPECT_EQ(std::string(block.begin(), block.end()), c.bytes) << c.offset;
    }
    ::close(fd);
    // The descriptor is closed by now, so the read itself fails. It has to throw, since an empty
    // block would look like the end of the file.
    EXPECT_THROW(SFTPClient::readBlock(fd, 0, 1), std::system_error);
}

TEST(LocalFileBlocks, DownloadTargetsNeverFollowPlantedLinks)
{
    QTemporaryDir folder;
    const QString outside = folder.path() + QStringLiteral("/outside");
    writeFile(outside, "keep me");
    const QString target = folder.path() + QStringLiteral("/target");
    // The link sits at the very path the download will write to; opening it the plain way would
    // write into "outside".
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(), target.toLocal8Bit().constData()), 0);

    const int fd = SFTPClient::openLocalForWriting(target);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // While the content is still arriving, only the owner can read the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SFTPClient::setFinalLocalMode(fd);
    ASSERT_EQ(::fstat(fd, &st), 0);
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, for example, the final mode is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
    ::close(fd);

    EXPECT_EQ(readFile(outside), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readFile(target), QByteArray("new"));

    // An existing file is replaced by an empty one.
    const int again = SFTPClient::openLocalForWriting(target);
    ::close(again);
    EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST(LocalFileBlocks, TargetsThatCannotBeCreated)
{
    QTemporaryDir folder;
    QDir().mkdir(folder.path() + QStringLiteral("/sub"));
    // Two causes, a folder already at the path and a missing parent, must give the same error,
    // naming the path asked for.
    for (const QString& path : {folder.path() + QStringLiteral("/sub"), folder.path() + QStringLiteral("/missing/f")}) {
        try {
            ::close(SFTPClient::openLocalForWriting(path));
            ADD_FAILURE() << path.toStdString();
        } catch (const SFTPError& e) {
            EXPECT_EQ(e, SFTPError::status(3, QStringLiteral("création impossible"), path));
        }
    }
}
